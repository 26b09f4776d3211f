#pragma once

// Request signing of the storage service (signature version 4, HMAC-SHA256) and the digests it needs. Pure
// functions of their inputs, so they are checked against the published examples of the scheme.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

namespace velmora {

struct RLAwsCredentials
{
  QString accessKeyId;
  // Secret: never logged.
  QString secretKey;
  QString sessionToken;
};

// One request as the signer sees it. `path` is already URI-encoded (each segment encoded, "/" kept); `query` pairs
// are raw and encoded by the signer. Header names may have any case.
struct RLAwsRequestToSign
{
  QByteArray method;
  QByteArray path;
  QList<QPair<QByteArray, QByteArray>> query;
  QList<QPair<QByteArray, QByteArray>> headers;
  // Lower-case hex SHA-256 of the body.
  QByteArray payloadHash;
};

// Encodes every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) as %XY, upper-case; "/" is kept when asked.
QByteArray RLAwsUriEncode(QByteArrayView bytes, bool keepSlash);
QByteArray RLSha256Hex(QByteArrayView bytes);
QByteArray RLHmacSha256(QByteArrayView key, QByteArrayView message);

// Incremental SHA-256 over data that comes in pieces (a file too large to hold).
class RLSha256
{
public:
  RLSha256();
  ~RLSha256();
  RLSha256(const RLSha256 &) = delete;
  RLSha256 &operator=(const RLSha256 &) = delete;
  void addData(QByteArrayView bytes);
  // Lower-case hex; the digest cannot be extended afterwards.
  QByteArray finalHex();

private:
  struct Context;
  std::unique_ptr<Context> m_context;
};

namespace RLAwsSignature {

// "20130524T000000Z"
QByteArray amzDate(const QDateTime &time);
QByteArray canonicalRequest(const RLAwsRequestToSign &request);
// Lower-case header names, sorted, joined by ";".
QByteArray signedHeaders(const RLAwsRequestToSign &request);
QByteArray stringToSign(const QByteArray &amzDate, const QByteArray &scope, const QByteArray &canonicalRequest);
QByteArray signingKey(const QString &secretKey, const QByteArray &date, const QString &region, const QString &service);
// The value of the Authorization header.
QByteArray authorization(const RLAwsRequestToSign &request, const RLAwsCredentials &credentials, const QString &region,
                         const QString &service, const QDateTime &time);

} // namespace RLAwsSignature

} // namespace velmora
