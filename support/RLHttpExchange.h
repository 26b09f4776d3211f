#pragma once

// One HTTP exchange at a time, run to its end on the calling thread: the two support clients send through it. It
// follows no redirect (a credential must never reach another host), bounds every exchange by a total and an idle
// time-out, streams a request body from a file, caps what it reads of a reply, and can be aborted from any thread.

#include "foundation/core/RLResult.h"
#include "foundation/core/RLSynchronized.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace velmora {

// Errors of the transport: the domain of errors for which no HTTP reply came (code: the QNetworkReply error, or
// one of the codes below).
inline const QString RLNetworkErrorDomain = QStringLiteral("RLNetworkErrorDomain");
enum RLNetworkErrorCode : qint64 {
  RLNetworkErrorTimedOut = 10001,
  RLNetworkErrorStalled = 10002,
  RLNetworkErrorRedirected = 10003,
  RLNetworkErrorInsecureURL = 10004,
  RLNetworkErrorReplyTooLarge = 10005,
};

struct RLHttpRequest
{
  QByteArray method;
  QUrl url;
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  // When set, the body is streamed from this regular file instead.
  QString bodyFile;
};

struct RLHttpReply
{
  int statusCode = 0;
  QByteArray body;
  QList<QPair<QByteArray, QByteArray>> headers;
};

// Answers to an HTTP Basic challenge, given only to the one host named (and once per exchange).
struct RLHttpBasicCredentials
{
  QUrl origin;
  QString user;
  QString password;
};

class RLHttpExchange
{
public:
  struct Options
  {
    std::chrono::milliseconds totalTimeout{60000};
    std::chrono::milliseconds idleTimeout{60000};
    bool allowPlainHttp = false;
    QString caCertificatesFile;
    std::optional<RLHttpBasicCredentials> basicCredentials;
    qint64 maxReplyBytes = 16 << 20;
  };

  RLHttpExchange() = default;
  RLHttpExchange(const RLHttpExchange &) = delete;
  RLHttpExchange &operator=(const RLHttpExchange &) = delete;

  // Blocks until the reply is read, the exchange fails or it is aborted. Any HTTP status is a reply; a redirect is an
  // error of RLNetworkErrorRedirected. `uploadProgress` receives sent and total bytes on the calling thread.
  RLResult<RLHttpReply> send(const RLHttpRequest &request, const Options &options,
                             const std::function<void(qint64, qint64)> &uploadProgress = {});

  // Ends the running exchange at once and every later one before it starts; any thread. The error is the
  // user-cancelled error.
  void abort();
  bool isAborted() const;

private:
  struct Running;
  struct State
  {
    bool aborted = false;
    Running *running = nullptr;
  };
  RLSynchronized<State> m_state;
};

} // namespace velmora
