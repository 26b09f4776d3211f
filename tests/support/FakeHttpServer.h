#pragma once

// A small HTTP/1.1 server of the tests' own on a loopback address, running on a thread of its own so the code
// under test may block any other thread. It records every request and answers from handlers keyed by method and
// path; an answer can be a reply, a dropped connection, silence, or a reply trickled out byte by byte.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QSslConfiguration>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace velmora::test {

struct FakeHttpRequest
{
  QByteArray method;
  // The request target as sent: the encoded path and query.
  QByteArray target;
  QByteArray path;
  QByteArray query;
  QList<QPair<QByteArray, QByteArray>> headers;
  // Kept only while the server keeps bodies; size and digest always.
  QByteArray body;
  qint64 bodySize = 0;
  QByteArray bodySha256Hex;

  // The first header of that name (any case), or a null array.
  QByteArray header(const QByteArray &name) const;
};

struct FakeHttpResponse
{
  enum class Kind { Reply, Close, Stall };
  Kind kind = Kind::Reply;
  int status = 200;
  QByteArray body;
  QList<QPair<QByteArray, QByteArray>> headers;
  int delayMs = 0;
  // Above 0: the body goes out one byte per interval.
  int dripIntervalMs = 0;

  static FakeHttpResponse json(int status, const QByteArray &body)
  {
    FakeHttpResponse response;
    response.status = status;
    response.body = body;
    response.headers = {{"Content-Type", "application/json"}};
    return response;
  }
  static FakeHttpResponse of(Kind kind)
  {
    FakeHttpResponse response;
    response.kind = kind;
    return response;
  }
};

class FakeHttpServer
{
public:
  using Handler = std::function<FakeHttpResponse(const FakeHttpRequest &)>;

  // With `tls`, an HTTPS server presenting that configuration's certificate.
  explicit FakeHttpServer(const QHostAddress &address = QHostAddress::LocalHost,
                          std::optional<QSslConfiguration> tls = std::nullopt);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer &) = delete;
  FakeHttpServer &operator=(const FakeHttpServer &) = delete;

  bool isListening() const;
  // "http://<address>:<port>" (or https)
  QUrl url() const;

  // Handlers run on the server's thread. Unrouted requests get 404 with an empty JSON object.
  void route(const QByteArray &method, const QByteArray &path, Handler handler);
  void setKeepBodies(bool keep);
  // The server stops reading a request body once this many bytes of it arrived (the sender's upload stalls);
  // `reached` runs once, on the server's thread, when it does. -1: read everything.
  void stallBodiesAfter(qint64 bytes, std::function<void()> reached = {});

  // Runs on the server's thread after each piece of a request body it reads.
  void setOnBodyPiece(std::function<void()> onPiece);

  QList<FakeHttpRequest> requests() const;
  // Requests whose headers arrived, finished or not.
  int connectionsSeen() const;

private:
  struct Worker;
  std::unique_ptr<Worker> m_worker;
};

} // namespace velmora::test
