/*
 * Re-derives an AWS4-HMAC-SHA256 signature from a request as the fake server saw it and compares
 * it with the one sent. It parses the Authorization header, checks the credential scope against
 * the expected region and service and the date header against the scope. It then rebuilds the
 * canonical request from the received method, path, sorted query, listed headers and body digest,
 * and signs it with a key made by chained HMAC-SHA256. The first problem found is returned as
 * text; an empty string means the signature holds.
 */
#include "SigV4Check.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <algorithm>

namespace velmora::test {

namespace {

// Qt's hash takes the message first; this wrapper puts the key first so the key chain below reads
// in derivation order.
QByteArray hmac(const QByteArray &key, const QByteArray &message)
{
  return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

} // namespace

QString sigV4Problem(const FakeHttpRequest &request, const QByteArray &secretKey, const QByteArray &region,
                     const QByteArray &service)
{
  const QByteArray authorization = request.header("Authorization");
  const QByteArray prefix = "AWS4-HMAC-SHA256 ";
  if (!authorization.startsWith(prefix))
    return "no signature: " + QString::fromLatin1(authorization);
  QByteArray credential, signedHeaders, signature;
  // The offsets 11, 14 and 10 are the lengths of "Credential=", "SignedHeaders=" and "Signature=".
  // Unknown parts are ignored.
  for (QByteArray part : authorization.mid(prefix.size()).split(',')) {
    part = part.trimmed();
    if (part.startsWith("Credential="))
      credential = part.mid(11);
    else if (part.startsWith("SignedHeaders="))
      signedHeaders = part.mid(14);
    else if (part.startsWith("Signature="))
      signature = part.mid(10);
  }
  // The scope must be access key, day, region, service and the literal terminator: exactly five
  // parts.
  const QList<QByteArray> scope = credential.split('/');
  if (scope.size() != 5 || scope[2] != region || scope[3] != service || scope[4] != "aws4_request")
    return "bad credential scope: " + QString::fromLatin1(credential);
  const QByteArray amzDate = request.header("x-amz-date");
  // The request time in x-amz-date must begin with the day named in the scope.
  if (!amzDate.startsWith(scope[1]))
    return "date and scope differ";

  QByteArray canonicalHeaders;
  // Headers go in the order SignedHeaders lists them, with runs of whitespace in values collapsed.
  // A listed header that did not arrive fails at once.
  for (const QByteArray &name : signedHeaders.split(';')) {
    const QByteArray value = request.header(name);
    if (value.isNull())
      return "signed header missing: " + QString::fromLatin1(name);
    canonicalHeaders += name + ':' + value.simplified() + '\n';
  }
  // An empty query gives no parts rather than one empty part. The parts are sorted bytewise as
  // received.
  QList<QByteArray> queryParts = request.query.isEmpty() ? QList<QByteArray>() : request.query.split('&');
  std::sort(queryParts.begin(), queryParts.end());
  const QByteArray payloadHash = request.header("x-amz-content-sha256");
  // bodySha256Hex is the digest of the body actually received, so a body changed after signing is
  // caught here.
  if (payloadHash != request.bodySha256Hex)
    return "the body's digest is not the signed one";
  const QByteArray canonical = request.method + '\n' + request.path + '\n' + queryParts.join('&') + '\n' +
                               canonicalHeaders + '\n' + signedHeaders + '\n' + payloadHash;
  const QByteArray scopeText = scope[1] + '/' + region + '/' + service + "/aws4_request";
  const QByteArray stringToSign = "AWS4-HMAC-SHA256\n" + amzDate + '\n' + scopeText + '\n' +
                                  QCryptographicHash::hash(canonical, QCryptographicHash::Sha256).toHex();
  // The signing key is HMAC of "AWS4" plus the secret over the day, then over region, service and
  // the terminator, in that order.
  const QByteArray key = hmac(hmac(hmac(hmac("AWS4" + secretKey, scope[1]), region), service), "aws4_request");
  const QByteArray expected = hmac(key, stringToSign).toHex();
  if (expected != signature)
    return "signature mismatch; canonical request:\n" + QString::fromLatin1(canonical);
  return {};
}

} // namespace velmora::test
