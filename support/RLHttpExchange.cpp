/*
 * Runs one HTTP request to its end on the caller's thread by spinning a local event loop around a
 * network manager made for this call. send checks the URL, opens any body file and builds the
 * request with caching, cookies and redirects turned off. It then publishes its Running record in
 * the locked state, so abort on another thread can queue an end onto it. Two single-shot timers
 * and a size cap can leave the loop early and record why; after the loop that reason picks the
 * error, otherwise the HTTP status and the collected body become the reply.
 */
#include "support/RLHttpExchange.h"

#include <QAuthenticator>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

namespace {

// Why the loop was left early; None means the reply finished by itself.
enum class EndReason { None, Aborted, TimedOut, Stalled, TooLarge };

RLError networkError(qint64 code, const QString &description)
{
  return RLError(RLNetworkErrorDomain, code, {{NSLocalizedDescriptionKey, description}});
}

QString secondsText(std::chrono::milliseconds duration)
{
  // Seconds to three significant digits, e.g. 60000 ms gives "60" and 1500 ms gives "1.5".
  return QString::number(double(duration.count()) / 1000.0, 'g', 3);
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
  return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
         a.port(a.scheme() == "https" ? 443 : 80) == b.port(b.scheme() == "https" ? 443 : 80);
}

// The request body file, opened once: only a regular file (a pipe or device would never end).
RLResult<std::unique_ptr<QFile>> openBodyFile(const QString &path)
{
  const QByteArray encoded = QFile::encodeName(path);
  const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return RLFailure(RLPOSIXErrorWithPath(errno, path));
  struct stat status = {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    const int error = errno != 0 && !S_ISREG(status.st_mode) ? EINVAL : errno;
    ::close(fd);
    return RLFailure(RLPOSIXErrorWithPath(error == 0 ? EINVAL : error, path));
  }
  auto file = std::make_unique<QFile>();
  // AutoCloseHandle hands the descriptor to the QFile, so closing the file closes it; when the
  // open fails it is closed here instead.
  if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return RLFailure(RLPOSIXErrorWithPath(EIO, path));
  }
  return file;
}

} // namespace

struct RLHttpExchange::Running
{
  // The receiver of every connection and of the queued abort, so destroying Running disconnects
  // the lambdas and drops an end that has not run yet.
  QObject context;
  QEventLoop loop;
  QNetworkReply *reply = nullptr;
  EndReason reason = EndReason::None;

  // The first reason is kept and later ones are ignored. Aborting the reply stops the transfer,
  // and quit leaves the loop.
  void end(EndReason why)
  {
    if (reason == EndReason::None)
      reason = why;
    if (reply && reply->isRunning())
      reply->abort();
    loop.quit();
  }
};

RLResult<RLHttpReply> RLHttpExchange::send(const RLHttpRequest &request, const Options &options,
                                           const std::function<void(qint64, qint64)> &uploadProgress)
{
  const QString scheme = request.url.scheme();
  // Only https, plain http only when the options allow it, and never a URL without a host. The
  // message leaves out user info and the query, so no credential is printed.
  if (!(scheme == "https" || (scheme == "http" && options.allowPlainHttp)) || request.url.host().isEmpty())
    return RLFailure(networkError(RLNetworkErrorInsecureURL,
                                  QStringLiteral("Refusing to send a request to %1: only https is allowed")
                                      .arg(request.url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery))));

  std::unique_ptr<QFile> bodyFile;
  if (!request.bodyFile.isEmpty()) {
    RLResult<std::unique_ptr<QFile>> opened = openBodyFile(request.bodyFile);
    if (!opened)
      return RLFailure(opened.error());
    bodyFile = std::move(*opened);
  }

  QNetworkAccessManager manager;
  // Redirects are turned off on the manager and on the request, so a 3xx arrives as a reply and is
  // turned into an error below.
  manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  QNetworkRequest networkRequest(request.url);
  networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  for (const auto &[name, value] : request.headers)
    networkRequest.setRawHeader(name, value);
  if (bodyFile)
    networkRequest.setHeader(QNetworkRequest::ContentLengthHeader, bodyFile->size());
  if (scheme == "https" && !options.caCertificatesFile.isEmpty()) {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Adds the certificates of that file to the default ones rather than replacing them.
    configuration.addCaCertificates(options.caCertificatesFile);
    networkRequest.setSslConfiguration(configuration);
  }

  Running running;
  // A copy that the handler resets after its first answer, so a second challenge in the same
  // exchange gets no credentials.
  std::optional<RLHttpBasicCredentials> challengeAnswer = options.basicCredentials;
  QObject::connect(&manager, &QNetworkAccessManager::authenticationRequired, &running.context,
                   [&challengeAnswer](QNetworkReply *reply, QAuthenticator *authenticator) {
                     // Answered once, and only for the host the credentials belong to.
                     if (!challengeAnswer || !sameOrigin(reply->url(), challengeAnswer->origin))
                       return;
                     authenticator->setUser(challengeAnswer->user);
                     authenticator->setPassword(challengeAnswer->password);
                     challengeAnswer.reset();
                   });

  {
    auto state = m_state.writeLocked();
    // An abort that came earlier fails this exchange before anything is sent.
    if (state->aborted)
      return RLFailure(RLError::userCancelledError());
    state->running = &running;
  }
  // Clears the published pointer on every way out; it is declared after running, so it runs first
  // and abort never reaches a Running that is gone.
  struct Detach
  {
    RLSynchronized<State> &state;
    ~Detach() { state.writeLocked()->running = nullptr; }
  } detach{m_state};

  if (bodyFile)
    running.reply = manager.sendCustomRequest(networkRequest, request.method, bodyFile.get());
  else if (!request.body.isEmpty() || request.method == "POST" || request.method == "PUT")
    running.reply = manager.sendCustomRequest(networkRequest, request.method, request.body);
  else
    running.reply = manager.sendCustomRequest(networkRequest, request.method);
  // Deletes the reply when send returns, before the manager declared above it is destroyed.
  std::unique_ptr<QNetworkReply> ownedReply(running.reply);

  QTimer idleTimer;
  idleTimer.setSingleShot(true);
  idleTimer.setInterval(options.idleTimeout);
  QTimer totalTimer;
  totalTimer.setSingleShot(true);
  totalTimer.setInterval(options.totalTimeout);
  // Every read and every progress signal restarts the idle timer, so it fires only after
  // idleTimeout with no traffic in either direction.
  QObject::connect(&idleTimer, &QTimer::timeout, &running.context, [&running] { running.end(EndReason::Stalled); });
  QObject::connect(&totalTimer, &QTimer::timeout, &running.context, [&running] { running.end(EndReason::TimedOut); });

  QByteArray body;
  QNetworkReply *reply = running.reply;
  QObject::connect(reply, &QNetworkReply::readyRead, &running.context, [&] {
    idleTimer.start();
    // The body is gathered as it arrives so the cap applies to the running total; with the default
    // 16 << 20 = 16777216 bytes, the first read that passes it ends the exchange.
    body += reply->readAll();
    if (body.size() > options.maxReplyBytes)
      running.end(EndReason::TooLarge);
  });
  QObject::connect(reply, &QNetworkReply::downloadProgress, &running.context, [&idleTimer] { idleTimer.start(); });
  QObject::connect(reply, &QNetworkReply::uploadProgress, &running.context, [&](qint64 sent, qint64 total) {
    idleTimer.start();
    if (uploadProgress)
      uploadProgress(sent, total);
  });
  QObject::connect(reply, &QNetworkReply::finished, &running.loop, &QEventLoop::quit);

  idleTimer.start();
  totalTimer.start();
  // The loop is skipped when the reply has already finished, since it would wait for a signal that
  // has already passed.
  if (!reply->isFinished())
    running.loop.exec();
  idleTimer.stop();
  totalTimer.stop();
  // Leaving the loop with no recorded reason while the reply is still running counts as a cancel.
  if (running.reason == EndReason::None && !reply->isFinished())
    running.reason = EndReason::Aborted;

  switch (running.reason) {
  case EndReason::Aborted:
    return RLFailure(RLError::userCancelledError());
  case EndReason::TimedOut:
    return RLFailure(
        networkError(RLNetworkErrorTimedOut, QStringLiteral("The request to %1 timed out after %2 s")
                                                 .arg(request.url.host(), secondsText(options.totalTimeout))));
  case EndReason::Stalled:
    return RLFailure(
        networkError(RLNetworkErrorStalled, QStringLiteral("The server %1 sent and took nothing for %2 s")
                                                .arg(request.url.host(), secondsText(options.idleTimeout))));
  case EndReason::TooLarge:
    return RLFailure(networkError(
        RLNetworkErrorReplyTooLarge,
        QStringLiteral("The reply of %1 is larger than %2 bytes").arg(request.url.host()).arg(options.maxReplyBytes)));
  case EndReason::None:
    break;
  }

  // No status means no HTTP reply came, so the reply's own error code and text become the error in
  // the network domain.
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid())
    return RLFailure(networkError(reply->error(), reply->errorString()));
  // Picks up whatever arrived after the last readyRead.
  body += reply->readAll();
  RLHttpReply answer;
  answer.statusCode = status.toInt();
  if (answer.statusCode >= 300 && answer.statusCode < 400) {
    // Only the target's host is named in the error, e.g. "(status 302 to example.org)"; with no
    // target the part after the status is left out.
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    return RLFailure(networkError(RLNetworkErrorRedirected,
                                  QStringLiteral("The server %1 redirected the request (status %2%3); redirects are "
                                                 "not followed")
                                      .arg(request.url.host())
                                      .arg(answer.statusCode)
                                      .arg(target.host().isEmpty() ? QString() : " to " + target.host())));
  }
  answer.body = std::move(body);
  for (const auto &[name, value] : reply->rawHeaderPairs())
    answer.headers.append({name, value});
  return answer;
}

void RLHttpExchange::abort()
{
  // The flag stays set, so every later send refuses at once as well.
  auto state = m_state.writeLocked();
  state->aborted = true;
  if (Running *running = state->running)
    // Runs on the exchange's own thread; dropped with the context if the exchange ended meanwhile.
    QMetaObject::invokeMethod(
        &running->context, [running] { running->end(EndReason::Aborted); }, Qt::QueuedConnection);
}

bool RLHttpExchange::isAborted() const
{
  return m_state.readLocked()->aborted;
}

} // namespace velmora
