#pragma once

// The service's side of a connection: a program in the build's libexec folder, started by an XPCConnection with its
// end of a socket pair as descriptor 3. Requests are read one at a time, in the order they arrive; a program either
// answers each before the next is read (XPCServe), or hands requests on and answers them later from any thread, in
// any order (XPCServeAsync): the connection matches each reply to its request by the request's id.

#include "foundation/core/RLResult.h"

#include <QString>
#include <QVariant>

#include <functional>

namespace velmora {

class XPCInterface;

// Answers one request: the reply values by position (invalid for absent ones), or an error that the caller's
// request fails with.
using XPCRequestHandler = std::function<RLResult<QVariantList>(const QString &method, const QVariantList &arguments)>;

// Sends the answer of one request; callable from any thread, and only the first call counts. Replies of concurrent
// senders go out whole, one after another. A reply that comes after the peer left, or after serving ended, is
// dropped.
using XPCReply = std::function<void(RLResult<QVariantList> values)>;
// Takes one request on, on the thread that reads the connection, and answers it through `reply` now or later.
// Whatever it does before returning happens before the next request is read.
using XPCAsyncRequestHandler =
    std::function<void(const QString &method, const QVariantList &arguments, XPCReply reply)>;

// Serves the requests that arrive on `fd` until the peer closes its end (success) or sends what is not a message
// (failure; nothing more is read). Requests the interface does not declare, and arguments of classes it does not
// allow, are answered with an error and never reach the handler; so are reply values that break the interface.
RLResult<> XPCServe(int fd, const XPCInterface &exportedInterface, const XPCRequestHandler &handler,
                    qsizetype maximumMessageBytes = 16 * 1024 * 1024);
// The same with replies that may come later. Serving also ends, failing, when a reply cannot be written for another
// reason than the peer's leaving (a peer that stops reading for 30 seconds). Once it has returned, `fd` is not
// written to again, so the caller may close it while answers are still being worked on.
RLResult<> XPCServeAsync(int fd, const XPCInterface &exportedInterface, const XPCAsyncRequestHandler &handler,
                         qsizetype maximumMessageBytes = 16 * 1024 * 1024);

// The main function of a service program: serves the descriptor the connection handed over. Exit statuses: 0 when
// the peer closed, 1 after a damaged message, 64 when the program was not started by a connection.
int XPCServiceMain(const XPCInterface &exportedInterface, const XPCRequestHandler &handler);
int XPCServiceMainAsync(const XPCInterface &exportedInterface, const XPCAsyncRequestHandler &handler);

} // namespace velmora
