#include "FakeHttpServer.h"

#include <QCryptographicHash>
#include <QMetaObject>
#include <QPointer>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <map>
#include <mutex>

namespace velmora::test {

QByteArray FakeHttpRequest::header(const QByteArray &name) const
{
  for (const auto &[key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0)
      return value;
  }
  return {};
}

namespace {

struct Connection
{
  QByteArray buffer;
  bool headersDone = false;
  qint64 contentLength = 0;
  FakeHttpRequest request;
  QCryptographicHash digest{QCryptographicHash::Sha256};
  bool stalled = false;
  bool answered = false;
};

QByteArray reasonPhrase(int status)
{
  switch (status) {
  case 200:
    return "OK";
  case 201:
    return "Created";
  case 302:
    return "Found";
  case 401:
    return "Unauthorized";
  case 403:
    return "Forbidden";
  case 404:
    return "Not Found";
  default:
    return "Status";
  }
}

} // namespace

struct FakeHttpServer::Worker
{
  QThread thread;
  QTcpServer *server = nullptr; // lives on `thread`
  QUrl url;

  mutable std::mutex mutex;
  std::map<QPair<QByteArray, QByteArray>, Handler> handlers;
  QList<FakeHttpRequest> requests;
  int connectionsSeen = 0;
  bool keepBodies = true;
  qint64 stallAfter = -1;
  std::function<void()> stallReached;
  std::function<void()> onBodyPiece;

  void accept(QTcpSocket *socket)
  {
    // A small buffer, so that a body the server stops reading pushes back on the sender.
    socket->setReadBufferSize(64 * 1024);
    auto connection = std::make_shared<Connection>();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, connection] { read(socket, *connection); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  }

  void read(QTcpSocket *socket, Connection &connection)
  {
    if (connection.stalled || connection.answered)
      return;
    if (!connection.headersDone) {
      connection.buffer += socket->read(64 * 1024);
      const qsizetype end = connection.buffer.indexOf("\r\n\r\n");
      if (end < 0)
        return;
      const QList<QByteArray> lines = connection.buffer.left(end).split('\n');
      const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
      FakeHttpRequest &request = connection.request;
      request.method = requestLine.value(0);
      request.target = requestLine.value(1);
      const qsizetype question = request.target.indexOf('?');
      request.path = question < 0 ? request.target : request.target.left(question);
      request.query = question < 0 ? QByteArray() : request.target.mid(question + 1);
      for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
          request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
      }
      connection.contentLength = request.header("Content-Length").toLongLong();
      connection.headersDone = true;
      connection.buffer.remove(0, end + 4);
      std::lock_guard lock(mutex);
      ++connectionsSeen;
    } else {
      connection.buffer += socket->read(64 * 1024);
    }
    consumeBody(connection);
    if (connection.stalled)
      return;
    if (connection.request.bodySize < connection.contentLength) {
      // More may already wait in the socket's buffer.
      if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(
            socket, [this, socket, &connection] { read(socket, connection); }, Qt::QueuedConnection);
      return;
    }
    connection.answered = true;
    connection.request.bodySha256Hex = connection.digest.result().toHex();
    answer(socket, connection.request);
  }

  void consumeBody(Connection &connection)
  {
    qint64 stall;
    bool keep;
    std::function<void()> onPiece;
    {
      std::lock_guard lock(mutex);
      stall = stallAfter;
      keep = keepBodies;
      onPiece = onBodyPiece;
    }
    QByteArray piece = connection.buffer.left(connection.contentLength - connection.request.bodySize);
    connection.buffer.clear();
    connection.digest.addData(piece);
    connection.request.bodySize += piece.size();
    if (keep)
      connection.request.body += piece;
    if (onPiece)
      onPiece();
    if (stall >= 0 && connection.request.bodySize >= stall && connection.request.bodySize < connection.contentLength) {
      connection.stalled = true;
      std::function<void()> reached;
      {
        std::lock_guard lock(mutex);
        reached = std::move(stallReached);
      }
      if (reached)
        reached();
    }
  }

  void answer(QTcpSocket *socket, const FakeHttpRequest &request)
  {
    Handler handler;
    {
      std::lock_guard lock(mutex);
      requests.append(request);
      if (auto found = handlers.find({request.method, request.path}); found != handlers.end())
        handler = found->second;
    }
    const FakeHttpResponse response = handler ? handler(request) : FakeHttpResponse::json(404, "{}");
    QPointer<QTcpSocket> guarded(socket);
    QTimer::singleShot(response.delayMs, socket, [guarded, response] {
      if (!guarded)
        return;
      switch (response.kind) {
      case FakeHttpResponse::Kind::Close:
        guarded->abort();
        return;
      case FakeHttpResponse::Kind::Stall:
        return;
      case FakeHttpResponse::Kind::Reply:
        break;
      }
      QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) +
                        "\r\nContent-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n";
      for (const auto &[name, value] : response.headers)
        head += name + ": " + value + "\r\n";
      guarded->write(head + "\r\n");
      if (response.dripIntervalMs <= 0) {
        guarded->write(response.body);
        guarded->disconnectFromHost();
        return;
      }
      auto timer = new QTimer(guarded);
      auto sent = std::make_shared<qsizetype>(0);
      QObject::connect(timer, &QTimer::timeout, guarded, [guarded, timer, sent, body = response.body] {
        if (*sent >= body.size()) {
          timer->stop();
          guarded->disconnectFromHost();
          return;
        }
        guarded->write(body.mid((*sent)++, 1));
      });
      timer->start(response.dripIntervalMs);
    });
  }
};

FakeHttpServer::FakeHttpServer(const QHostAddress &address, std::optional<QSslConfiguration> tls)
    : m_worker(std::make_unique<Worker>())
{
  Worker *worker = m_worker.get();
  worker->thread.start();
  QObject context;
  context.moveToThread(&worker->thread);
  QMetaObject::invokeMethod(
      &context,
      [worker, address, tls] {
        if (tls) {
          auto server = new QSslServer();
          server->setSslConfiguration(*tls);
          worker->server = server;
        } else {
          worker->server = new QTcpServer();
        }
        // A TLS server hands a connection over once its handshake is done.
        QObject::connect(worker->server, &QTcpServer::pendingConnectionAvailable, worker->server, [worker] {
          while (QTcpSocket *socket = worker->server->nextPendingConnection())
            worker->accept(socket);
        });
        if (worker->server->listen(address, 0))
          worker->url = QUrl(QStringLiteral("%1://%2:%3")
                                 .arg(tls ? "https" : "http", address.toString())
                                 .arg(worker->server->serverPort()));
      },
      Qt::BlockingQueuedConnection);
}

FakeHttpServer::~FakeHttpServer()
{
  Worker *worker = m_worker.get();
  QObject context;
  context.moveToThread(&worker->thread);
  QMetaObject::invokeMethod(
      &context,
      [worker] {
        // The sockets are the server's children and go with it.
        for (QTcpSocket *socket : worker->server->findChildren<QTcpSocket *>())
          socket->abort();
        delete worker->server;
        worker->server = nullptr;
      },
      Qt::BlockingQueuedConnection);
  worker->thread.quit();
  worker->thread.wait();
}

bool FakeHttpServer::isListening() const
{
  return m_worker->url.isValid() && !m_worker->url.isEmpty();
}

QUrl FakeHttpServer::url() const
{
  return m_worker->url;
}

void FakeHttpServer::route(const QByteArray &method, const QByteArray &path, Handler handler)
{
  std::lock_guard lock(m_worker->mutex);
  m_worker->handlers[{method, path}] = std::move(handler);
}

void FakeHttpServer::setKeepBodies(bool keep)
{
  std::lock_guard lock(m_worker->mutex);
  m_worker->keepBodies = keep;
}

void FakeHttpServer::stallBodiesAfter(qint64 bytes, std::function<void()> reached)
{
  std::lock_guard lock(m_worker->mutex);
  m_worker->stallAfter = bytes;
  m_worker->stallReached = std::move(reached);
}

void FakeHttpServer::setOnBodyPiece(std::function<void()> onPiece)
{
  std::lock_guard lock(m_worker->mutex);
  m_worker->onBodyPiece = std::move(onPiece);
}

QList<FakeHttpRequest> FakeHttpServer::requests() const
{
  std::lock_guard lock(m_worker->mutex);
  return m_worker->requests;
}

int FakeHttpServer::connectionsSeen() const
{
  std::lock_guard lock(m_worker->mutex);
  return m_worker->connectionsSeen;
}

} // namespace velmora::test
