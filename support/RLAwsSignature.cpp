/*
 * Builds the parts of an AWS Signature Version 4 authorization header: SHA-256 and HMAC-SHA-256
 * through OpenSSL, URI encoding, the canonical request, the string to sign, the derived signing
 * key and the final header value. authorization drives the rest. It formats the time, builds the
 * credential scope, hashes the canonical request into the string to sign, and signs that with a
 * key chained through date, region and service. canonicalHeaders alone lowercases and sorts the
 * headers, so the canonical header block and the signed header list always name the same headers
 * in the same order.
 */
#include "support/RLAwsSignature.h"

#include <QTimeZone>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <stdexcept>

namespace velmora {

struct RLSha256::Context
{
  // The context is owned here and freed by the destructor. A failed allocation leaves it null,
  // which the constructor checks.
  EVP_MD_CTX *context = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(context); }
};

RLSha256::RLSha256() : m_context(std::make_unique<Context>())
{
  // Only out of memory fails here.
  if (!m_context->context || EVP_DigestInit_ex(m_context->context, EVP_sha256(), nullptr) != 1)
    throw std::bad_alloc();
}

RLSha256::~RLSha256() = default;

void RLSha256::addData(QByteArrayView bytes)
{
  EVP_DigestUpdate(m_context->context, bytes.data(), size_t(bytes.size()));
}

QByteArray RLSha256::finalHex()
{
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(m_context->context, digest, &length);
  // The digest is returned as lowercase hex, 64 characters for SHA-256.
  return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
}

QByteArray RLSha256Hex(QByteArrayView bytes)
{
  RLSha256 digest;
  digest.addData(bytes);
  return digest.finalHex();
}

QByteArray RLHmacSha256(QByteArrayView key, QByteArrayView message)
{
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Returns the raw 32-byte MAC, not hex, because signingKey uses these raw bytes as the key of
  // the next step.
  if (!HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char *>(message.data()),
            size_t(message.size()), mac, &length))
    throw std::bad_alloc();
  return QByteArray(reinterpret_cast<const char *>(mac), int(length));
}

QByteArray RLAwsUriEncode(QByteArrayView bytes, bool keepSlash)
{
  static constexpr char hex[] = "0123456789ABCDEF";
  QByteArray encoded;
  // Reserves for the worst case, in which every byte is escaped to three characters.
  encoded.reserve(bytes.size() * 3);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    // Example: a space becomes %20, and "/" becomes %2F unless keepSlash is set. Each byte of a
    // multi-byte UTF-8 character is escaped separately.
    if (unreserved || (keepSlash && byte == '/')) {
      encoded += char(byte);
    } else {
      encoded += '%';
      encoded += hex[byte >> 4];
      encoded += hex[byte & 0xF];
    }
  }
  return encoded;
}

namespace RLAwsSignature {

namespace {

QList<QPair<QByteArray, QByteArray>> canonicalHeaders(const RLAwsRequestToSign &request)
{
  QList<QPair<QByteArray, QByteArray>> headers;
  for (const auto &[name, value] : request.headers) {
    // Values are trimmed and inner runs of blanks become one.
    headers.append({name.toLower(), value.simplified()});
  }
  // The sort compares only the lowercased names, and stable_sort keeps repeated headers in the
  // order they were given.
  std::stable_sort(headers.begin(), headers.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  return headers;
}

} // namespace

QByteArray amzDate(const QDateTime &time)
{
  // Example: 14:05:09 at UTC+2 is first converted to UTC, so the result ends in T120509Z.
  return time.toTimeZone(QTimeZone::utc()).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")).toLatin1();
}

QByteArray signedHeaders(const RLAwsRequestToSign &request)
{
  QByteArrayList names;
  for (const auto &[name, value] : canonicalHeaders(request))
    names.append(name);
  return names.join(';');
}

QByteArray canonicalRequest(const RLAwsRequestToSign &request)
{
  QList<QPair<QByteArray, QByteArray>> query;
  for (const auto &[name, value] : request.query)
    query.append({RLAwsUriEncode(name, false), RLAwsUriEncode(value, false)});
  std::sort(query.begin(), query.end());
  QByteArrayList queryParts;
  for (const auto &[name, value] : query)
    queryParts.append(name + '=' + value);

  QByteArray headers;
  for (const auto &[name, value] : canonicalHeaders(request))
    headers += name + ':' + value + '\n';

  // An empty path is sent as "/", and any other path is used as given, without encoding it again.
  // The header block ends with a newline, and the extra newline added here leaves a blank line
  // before the signed names.
  return request.method + '\n' + (request.path.isEmpty() ? QByteArray("/") : request.path) + '\n' +
         queryParts.join('&') + '\n' + headers + '\n' + signedHeaders(request) + '\n' + request.payloadHash;
}

QByteArray stringToSign(const QByteArray &amzDate, const QByteArray &scope, const QByteArray &canonicalRequest)
{
  // The canonical request enters the string to sign as its hex SHA-256, not as raw text.
  return "AWS4-HMAC-SHA256\n" + amzDate + '\n' + scope + '\n' + RLSha256Hex(canonicalRequest);
}

QByteArray signingKey(const QString &secretKey, const QByteArray &date, const QString &region, const QString &service)
{
  // The prefixed secret keys the first step, and the raw MAC of each step keys the next one.
  const QByteArray dateKey = RLHmacSha256("AWS4" + secretKey.toUtf8(), date);
  const QByteArray regionKey = RLHmacSha256(dateKey, region.toUtf8());
  const QByteArray serviceKey = RLHmacSha256(regionKey, service.toUtf8());
  return RLHmacSha256(serviceKey, "aws4_request");
}

QByteArray authorization(const RLAwsRequestToSign &request, const RLAwsCredentials &credentials, const QString &region,
                         const QString &service, const QDateTime &time)
{
  const QByteArray date = amzDate(time);
  // The first eight characters of the date are the day, which goes into both the scope and the
  // signing key.
  const QByteArray day = date.left(8);
  const QByteArray scope = day + '/' + region.toUtf8() + '/' + service.toUtf8() + "/aws4_request";
  const QByteArray toSign = stringToSign(date, scope, canonicalRequest(request));
  // The final signature is hex, while the intermediate keys stay raw bytes.
  const QByteArray signature = RLHmacSha256(signingKey(credentials.secretKey, day, region, service), toSign).toHex();
  return "AWS4-HMAC-SHA256 Credential=" + credentials.accessKeyId.toUtf8() + '/' + scope +
         ",SignedHeaders=" + signedHeaders(request) + ",Signature=" + signature;
}

} // namespace RLAwsSignature

} // namespace velmora
