#pragma once

// The service's side of a connection: a program in the build's libexec folder, started by an XPCConnection with its
// end of a socket pair as descriptor 3. It answers one request at a time, in the order they arrive.

#include "foundation/core/RLResult.h"

#include <QString>
#include <QVariant>

#include <functional>

namespace velmora {

class XPCInterface;

// Answers one request: the reply values by position (invalid for absent ones), or an error that the caller's
// request fails with.
using XPCRequestHandler = std::function<RLResult<QVariantList>(const QString &method, const QVariantList &arguments)>;

// Serves the requests that arrive on `fd` until the peer closes its end (success) or sends what is not a message
// (failure; nothing more is read). Requests the interface does not declare, and arguments of classes it does not
// allow, are answered with an error and never reach the handler; so are reply values that break the interface.
RLResult<> XPCServe(int fd, const XPCInterface &exportedInterface, const XPCRequestHandler &handler,
                    qsizetype maximumMessageBytes = 16 * 1024 * 1024);

// The main function of a service program: serves the descriptor the connection handed over. Exit statuses: 0 when
// the peer closed, 1 after a damaged message, 64 when the program was not started by a connection.
int XPCServiceMain(const XPCInterface &exportedInterface, const XPCRequestHandler &handler);

} // namespace velmora
