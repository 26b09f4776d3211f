/*
 * Uploads one local archive to object storage in three steps. It gets anonymous credentials from
 * an identity pool through two JSON calls, takes the SHA-256 of the file in 1 MiB pieces, then
 * sends one signed PUT streamed from the file. Every request goes through the one RLHttpExchange
 * held in Transfer, so cancel can abort whichever request is running, from another thread. perform
 * checks the configuration and runs the transfer inside a progress segment sized in file bytes,
 * which the upload callback advances. Failures are thrown as RLErrorException, and a reply that
 * fails carries its status as the error code.
 */
#include "support/RLS3UploadOperation.h"

#include "support/RLAwsSignature.h"
#include "support/RLHttpExchange.h"
#include "support/RLSupportClientText.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QXmlStreamReader>

namespace velmora {

namespace {

inline const QString RLCloudUploadErrorDomain = QStringLiteral("RLCloudUploadErrorDomain");

[[noreturn]] void fail(const RLError &error)
{
  throw RLErrorException(error);
}

QString attachmentsText()
{
  return RLSupportClientText(QStringLiteral("attachments"),
                             QStringLiteral("RLS3UploadOperation default upload object name"));
}

// A missing file or a folder gives 0, so the progress segment then has no units.
qint64 fileSize(const QUrl &url)
{
  const QFileInfo info(url.toLocalFile());
  return info.isFile() ? info.size() : 0;
}

// "<host>" or "<host>:<port>", as the Host header carries it.
QByteArray hostHeader(const QUrl &url)
{
  // The default port is left out, e.g. https on 443 gives "host" and http on 8080 gives
  // "host:8080".
  const int defaultPort = url.scheme() == "https" ? 443 : 80;
  const int port = url.port(defaultPort);
  QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
  if (port != defaultPort)
    host += ':' + QByteArray::number(port);
  return host;
}

// The storage service's error reply: "<Error><Code>…</Code><Message>…</Message></Error>".
QString storageErrorText(const QByteArray &body)
{
  QXmlStreamReader reader(body);
  QString code;
  QString message;
  // Keeps the last Code and Message found at any depth; malformed XML ends the loop with what was
  // read so far.
  while (!reader.atEnd()) {
    if (reader.readNext() != QXmlStreamReader::StartElement)
      continue;
    if (reader.name() == u"Code")
      code = reader.readElementText();
    else if (reader.name() == u"Message")
      message = reader.readElementText();
  }
  if (code.isEmpty() && message.isEmpty())
    return {};
  // Code "AccessDenied" and Message "Access Denied" give "AccessDenied: Access Denied"; either one
  // alone is returned as it is, and neither gives an empty string, which statusError then leaves
  // out.
  return message.isEmpty() ? code : code.isEmpty() ? message : code + ": " + message;
}

RLError statusError(const QString &what, int statusCode, const QString &detail)
{
  // E.g. "The upload of the archive", 403 and "X" give "The upload of the archive failed with
  // status 403 (X)".
  const QString description =
      detail.isEmpty() ? QStringLiteral("%1 failed with status %2").arg(what).arg(statusCode)
                       : QStringLiteral("%1 failed with status %2 (%3)").arg(what).arg(statusCode).arg(detail);
  return RLError(RLCloudUploadErrorDomain, statusCode, {{NSLocalizedDescriptionKey, description}});
}

} // namespace

struct RLS3UploadOperation::Transfer
{
  RLHttpExchange exchange;
};

QString RLSupportArchiveObjectName(const QString &customerName, const QDateTime &time)
{
  QString name;
  // Lower-cased and filtered by code point, so letters outside ASCII stay; "A. B/C Shop" becomes
  // "abcshop".
  for (const char32_t c : customerName.toLower().toUcs4()) {
    // Blanks, punctuation (which takes "/" along) and control characters have no place in a key.
    if (QChar::isSpace(c) || QChar::isPunct(c) || !QChar::isPrint(c))
      continue;
    name += QString::fromUcs4(&c, 1);
  }
  quint32 random[2];
  QRandomGenerator::system()->fillRange(random);
  // Eight random bytes give 16 hex digits, of which the first 12 are kept.
  const QByteArray randomPart = QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex().left(12);
  return name + '-' + time.toString(QStringLiteral("yyyy-MM-dd-HHmmss")) + '-' + QString::fromLatin1(randomPart) +
         ".tar.bz2";
}

RLS3UploadOperation::RLS3UploadOperation(RLSupportEndpoints endpoints, QUrl uploadFileURL, QString bucketName,
                                         QString objectName)
    : RLOperation(RLTimingName("RLS3UploadOperation")), m_endpoints(std::move(endpoints)),
      m_uploadFileURL(std::move(uploadFileURL)), m_bucketName(std::move(bucketName)),
      m_objectName(std::move(objectName)), m_uploadFileSize(fileSize(m_uploadFileURL)),
      m_transfer(std::make_unique<Transfer>())
{}

RLS3UploadOperation::~RLS3UploadOperation() = default;

QString RLS3UploadOperation::localizedUploadObjectName() const
{
  // The default is filled in lazily under the lock, so the first read fixes it. Only a null name
  // is replaced, so a name set to an empty non-null string stays empty.
  return m_localizedUploadObjectName.write([](QString &name) {
    if (name.isNull())
      name = attachmentsText();
    return name;
  });
}

void RLS3UploadOperation::setLocalizedUploadObjectName(const QString &name)
{
  m_localizedUploadObjectName.set(name);
}

void RLS3UploadOperation::cancel()
{
  RLOperation::cancel();
  // The exchange stays aborted, so no later request of this operation is sent either.
  m_transfer->exchange.abort();
}

void RLS3UploadOperation::perform()
{
  if (const RLError error = m_endpoints.uploadConfigurationError())
    fail(error);
  updateLocalizedDescription(RLSupportClientText(
      QStringLiteral("Sending %@…"), QStringLiteral("S3 upload progress message"), localizedUploadObjectName()));
  // The segment counts bytes of the file; the upload callback sets how many are sent.
  performSegment("S3Upload", m_uploadFileSize, [this](const std::shared_ptr<RLProgressNode> &) { transferFile(); });
}

void RLS3UploadOperation::transferFile()
{
  // Shared by the two identity calls; the PUT copies them with the transfer time-out.
  RLHttpExchange::Options options;
  options.totalTimeout = m_endpoints.requestTimeout;
  options.idleTimeout = m_endpoints.idleTimeout;
  options.allowPlainHttp = m_endpoints.allowPlainHttp;
  options.caCertificatesFile = m_endpoints.caCertificatesFile;

  // A transport failure is the error as it stands; a cancel is the operation's own cancellation error.
  auto send = [&](const RLHttpRequest &request, const RLHttpExchange::Options &sendOptions,
                  const std::function<void(qint64, qint64)> &progress = {}) {
    // Checked before each request so that none starts after a cancel.
    checkForCancellationAndReturnError();
    RLResult<RLHttpReply> sent = m_transfer->exchange.send(request, sendOptions, progress);
    if (!sent) {
      checkForCancellationAndReturnError();
      fail(sent.error());
    }
    return std::move(*sent);
  };
  auto identityCall = [&](const QByteArray &target, const QJsonObject &body) {
    RLHttpRequest request;
    request.method = "POST";
    request.url = m_endpoints.identityURL;
    request.headers = {{"Content-Type", "application/x-amz-json-1.1"},
                       {"X-Amz-Target", "AWSCognitoIdentityService." + target}};
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const RLHttpReply reply = send(request, options);
    // The body is parsed before the status check so that a failed reply can supply its message; a
    // body that is not JSON gives an empty object.
    const QJsonObject answer = QJsonDocument::fromJson(reply.body).object();
    if (reply.statusCode >= 300)
      fail(statusError(QStringLiteral("The request for upload credentials"), reply.statusCode,
                       answer.value("message").toString(answer.value("Message").toString())));
    return answer;
  };

  // 1. Anonymous credentials of the identity pool.
  const QString identityId =
      identityCall("GetId", QJsonObject{{"IdentityPoolId", m_endpoints.identityPoolId}}).value("IdentityId").toString();
  if (identityId.isEmpty())
    fail(RLError::errorWithDescription(QStringLiteral("The identity service answered no identity")));
  const QJsonObject credentialsReply =
      identityCall("GetCredentialsForIdentity", QJsonObject{{"IdentityId", identityId}})
          .value("Credentials")
          .toObject();
  // A missing session token stays empty, and then no security-token header is added or signed.
  const RLAwsCredentials credentials{credentialsReply.value("AccessKeyId").toString(),
                                     credentialsReply.value("SecretKey").toString(),
                                     credentialsReply.value("SessionToken").toString()};
  if (credentials.accessKeyId.isEmpty() || credentials.secretKey.isEmpty())
    fail(RLError::errorWithDescription(QStringLiteral("The identity service answered no credentials")));

  // 2. The digest of the body, read in pieces (the archive may be larger than memory should hold).
  const QString path = m_uploadFileURL.toLocalFile();
  QByteArray payloadHash;
  {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
      fail(RLPOSIXErrorWithPath(file.error() == QFileDevice::OpenError ? ENOENT : EIO, path));
    RLSha256 digest;
    // One 1 MiB buffer is reused for each piece, and cancellation is checked between pieces.
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
      checkForCancellationAndReturnError();
      const qint64 n = file.read(chunk.data(), chunk.size());
      if (n < 0)
        fail(RLPOSIXErrorWithPath(EIO, path));
      if (n == 0)
        break;
      digest.addData(QByteArrayView(chunk.constData(), n));
    }
    payloadHash = digest.finalHex();
  }

  // 3. One signed PUT, streamed from the file. "If-None-Match: *" refuses to replace an object of the same key.
  QUrl url = m_endpoints.storageURL;
  // The bucket name is encoded with "/" escaped, while the object name keeps "/" as segment
  // separators. The same bytes become both the URL path and the signed path, so the signed path
  // matches the path that is sent.
  const QByteArray objectPath =
      '/' + RLAwsUriEncode(m_bucketName.toUtf8(), false) + '/' + RLAwsUriEncode(m_objectName.toUtf8(), true);
  url.setPath(QString::fromLatin1(objectPath), QUrl::StrictMode);
  RLAwsRequestToSign toSign;
  toSign.method = "PUT";
  toSign.path = objectPath;
  toSign.payloadHash = payloadHash;
  // One timestamp serves both the x-amz-date header and the signature.
  const QDateTime now = QDateTime::currentDateTimeUtc();
  toSign.headers = {{"Content-Type", "application/x-bzip2"},
                    {"Host", hostHeader(url)},
                    {"If-None-Match", "*"},
                    {"x-amz-content-sha256", payloadHash},
                    {"x-amz-date", RLAwsSignature::amzDate(now)}};
  if (!credentials.sessionToken.isEmpty())
    toSign.headers.append({"x-amz-security-token", credentials.sessionToken.toUtf8()});

  RLHttpRequest put;
  put.method = "PUT";
  put.url = url;
  put.bodyFile = path;
  // Host is signed but not sent; the transport writes its own Host header, which hostHeader is
  // built to match.
  for (const auto &header : toSign.headers) {
    if (header.first != "Host")
      put.headers.append(header);
  }
  put.headers.append(
      {"Authorization", RLAwsSignature::authorization(toSign, credentials, m_endpoints.region, "s3", now)});

  RLHttpExchange::Options transferOptions = options;
  transferOptions.totalTimeout = m_endpoints.transferTimeout;
  const QString objectName = localizedUploadObjectName();
  // Starts at -1 so that the first call at 0% is reported.
  int lastPercent = -1;
  const RLHttpReply reply = send(put, transferOptions, [&](qint64 sent, qint64 total) {
    // No total (an empty file, or the transport's closing call): nothing to divide by, nothing to report.
    if (total <= 0)
      return;
    // E.g. 512 of 2048 bytes sent gives 25; the clamp keeps the value within 0 to 100.
    const int percent = int(std::clamp(float(sent) / float(total) * 100.0f, 0.0f, 100.0f));
    if (const std::shared_ptr<RLProgressNode> segment = currentSegmentProgress())
      segment->setCompletedUnitCount(sent);
    // One report per percent: a large archive calls back thousands of times.
    if (percent <= lastPercent)
      return;
    lastPercent = percent;
    const QString text =
        RLSupportClientText(QStringLiteral("Sending %@… (%ld%%)"),
                            QStringLiteral("S3 upload operation progress message"), objectName, qint64(percent));
    updateLocalizedDescription(text);
    logInfoString(text);
  });
  // Only 2xx succeeds; an existing key makes "If-None-Match: *" fail with 412, and that ends up
  // here with the storage service's text.
  if (reply.statusCode < 200 || reply.statusCode >= 300)
    fail(statusError(QStringLiteral("The upload of the archive"), reply.statusCode, storageErrorText(reply.body)));
}

} // namespace velmora
