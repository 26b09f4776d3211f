/*
 * Files a support request at the help desk over its HTTP JSON API. It first uploads each
 * screenshot to get an upload token, then either adds a private comment to an existing ticket or
 * creates a new ticket. A case number is used only when it is in range and the request it names
 * has a requester whose address matches the sender's, ignoring case; otherwise a new ticket is
 * filed. Every call goes through performRequest, which adds authorization, sends on the one shared
 * exchange so that cancel() can abort it, and turns transport failures, empty or non-JSON bodies
 * and statuses of 400 or more into thrown errors.
 */
#include "support/RLZendeskRequestOperation.h"

#include "foundation/core/RLErrorBuilder.h"
#include "support/RLHttpExchange.h"
#include "support/RLSupportClientText.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace velmora {

namespace {

// Ticket numbers of the help desk stay far below this; anything longer was not typed as a case number.
constexpr qint64 kMaxCaseNumber = 999'999'999'999;

// Every failure path in this file throws through here.
[[noreturn]] void fail(const RLError &error)
{
  throw RLErrorException(error);
}

QString noDataText()
{
  return RLSupportClientText(QStringLiteral("No data returned from request"),
                             QStringLiteral("Zendesk request error description"));
}

// Names only the kind of a value, never its content, for use in error texts. Undefined, which a
// missing key yields, reads as null.
QString jsonTypeName(const QJsonValue &value)
{
  switch (value.type()) {
  case QJsonValue::Null:
    return QStringLiteral("null");
  case QJsonValue::Bool:
    return QStringLiteral("a boolean");
  case QJsonValue::Double:
    return QStringLiteral("a number");
  case QJsonValue::String:
    return QStringLiteral("a string");
  case QJsonValue::Array:
    return QStringLiteral("an array");
  case QJsonValue::Object:
    return QStringLiteral("an object");
  case QJsonValue::Undefined:
    break;
  }
  return QStringLiteral("null");
}

// An integral JSON number within the ids' range, or none.
std::optional<qint64> positiveInteger(const QJsonValue &value)
{
  // Rejects non-numbers, values below 1 or above 9e15, and fractions; for example 42.0 gives 42,
  // while 42.5 and 0 give none.
  if (!value.isDouble())
    return std::nullopt;
  const double number = value.toDouble();
  if (!(number >= 1) || number > 9.0e15 || std::floor(number) != number)
    return std::nullopt;
  // Exact here, because the number was checked to be integral and within range.
  return value.toInteger();
}

// An error reply's "details" as the recovery suggestion: objects and arrays as compact JSON, a text as it is,
// other scalars as their JSON text.
QString detailsText(const QJsonValue &details)
{
  if (details.isObject())
    return QString::fromUtf8(QJsonDocument(details.toObject()).toJson(QJsonDocument::Compact));
  if (details.isArray())
    return QString::fromUtf8(QJsonDocument(details.toArray()).toJson(QJsonDocument::Compact));
  if (details.isString())
    return details.toString();
  if (details.isBool())
    return details.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  // Seventeen significant digits, so the double's text round-trips.
  if (details.isDouble())
    return QString::number(details.toDouble(), 'g', 17);
  // Null or missing details give an empty text, which helpDeskError then leaves out.
  return {};
}

// Always sets the domain and status code. The description and recovery suggestion come from the
// reply only when present, so an empty reply yields only the domain and code.
RLError helpDeskError(int statusCode, const QJsonObject &reply)
{
  return RLErrorBuilder::buildErrorWithBlock([&](RLErrorBuilder &builder) {
    builder.setDomain(RLZendeskErrorDomain);
    builder.setCode(statusCode);
    if (const QJsonValue description = reply.value(QStringLiteral("description")); description.isString())
      builder.setLocalizedDescription(description.toString());
    if (const QString details = detailsText(reply.value(QStringLiteral("details"))); !details.isEmpty())
      builder.setLocalizedRecoverySuggestion(details);
  });
}

} // namespace

// One instance serves every request of the operation, so cancel() aborts whichever request is in
// flight.
struct RLZendeskRequestOperation::Exchange
{
  RLHttpExchange exchange;
};

// Accepts surrounding whitespace and one leading '#', then one to twelve ASCII digits with a value
// from 1 to kMaxCaseNumber. For example, " #0042 " gives 42, while "12a", "#", "0" and a
// thirteen-digit run give none.
std::optional<qint64> RLParseSupportCaseNumber(const QString &text)
{
  QStringView digits = QStringView(text).trimmed();
  if (digits.startsWith(u'#'))
    digits = digits.mid(1);
  // Twelve digits at most: a longer run would overflow long before it reached the help desk.
  if (digits.isEmpty() || digits.size() > 12)
    return std::nullopt;
  qint64 number = 0;
  for (const QChar c : digits) {
    // Only ASCII digits pass; other Unicode digits are rejected.
    if (c < u'0' || c > u'9')
      return std::nullopt;
    // Twelve digits keep the value below 10^12, so this cannot overflow qint64.
    number = number * 10 + (c.unicode() - u'0');
  }
  if (number < 1 || number > kMaxCaseNumber)
    return std::nullopt;
  return number;
}

RLZendeskRequestOperation::RLZendeskRequestOperation(RLZendeskRequestContent content,
                                                     std::optional<QString> archiveName, RLSupportEndpoints endpoints)
    : RLOperation(RLTimingName("RLZendeskRequestOperation")), m_content(std::move(content)),
      m_archiveName(std::move(archiveName)), m_endpoints(std::move(endpoints)), m_exchange(std::make_unique<Exchange>())
{}

RLZendeskRequestOperation::~RLZendeskRequestOperation() = default;

void RLZendeskRequestOperation::calculateSegmentCosts()
{
  setCost("uploadAttachments", 90);
  setCost("submitRequest", 10);
}

// Marks the operation cancelled before aborting, so the failed send in performRequest is reported
// as a cancellation.
void RLZendeskRequestOperation::cancel()
{
  RLOperation::cancel();
  m_exchange->exchange.abort();
}

void RLZendeskRequestOperation::perform()
{
  if (const RLError error = m_endpoints.helpDeskConfigurationError())
    fail(error);
  // Uploads run before the ticket is chosen, so the tokens are ready for either path, and an
  // upload failure stops before any ticket is touched.
  const QStringList tokens = uploadAttachments();
  performSegment("submitRequest", 1, [&](const std::shared_ptr<RLProgressNode> &progress) {
    // The range is checked again because the content may come from any caller, not only the
    // parser. A number out of range is logged and treated as absent.
    const std::optional<qint64> caseNumber =
        m_content.caseNumber && *m_content.caseNumber >= 1 && *m_content.caseNumber <= kMaxCaseNumber
            ? m_content.caseNumber
            : std::nullopt;
    if (m_content.caseNumber && !caseNumber)
      logInfoString(QStringLiteral("The case number is out of range; a new ticket is filed"));
    if (!caseNumber) {
      createTicket(tokens);
    } else {
      // This costs two extra GETs: the request, then its requester's user record.
      const QJsonObject request = fetchRequest(*caseNumber);
      if (requestBelongsToSender(request)) {
        updateTicket(request, tokens);
      } else {
        // Someone else's case (or a mistyped number): the message must not land in it.
        logInfoString(QStringLiteral("Case %1 was not opened by the sender; a new ticket is filed").arg(*caseNumber));
        createTicket(tokens);
      }
    }
    progress->setCompletedUnitCount(1);
  });
}

// Message, blank line, system info, then the archive name only when an archive was uploaded.
QString RLZendeskRequestOperation::commentBody() const
{
  QString body = m_content.message + "\n\n" + m_content.systemInfoString + "\n";
  if (m_archiveName)
    body += "Archive name: " + *m_archiveName + "\n";
  return body;
}

QJsonObject RLZendeskRequestOperation::newTicketBody(const QStringList &uploadTokens) const
{
  QJsonObject comment{{"body", commentBody()}};
  if (!uploadTokens.isEmpty())
    comment.insert("uploads", QJsonArray::fromStringList(uploadTokens));
  return QJsonObject{{"ticket", QJsonObject{{"requester", QJsonObject{{"name", m_content.customerName},
                                                                      {"email", m_content.emailAddress}}},
                                            {"comment", comment},
                                            {"subject", m_content.subject}}}};
}

// The comment is posted as the request's requester and as non-public, and the ticket is set to
// open. A missing requester_id sends author_id as null.
QJsonObject RLZendeskRequestOperation::ticketUpdateBody(const QJsonObject &request,
                                                        const QStringList &uploadTokens) const
{
  const QJsonValue requester = request.value("requester_id");
  QJsonObject comment{{"body", commentBody()},
                      {"author_id", requester.isUndefined() ? QJsonValue(QJsonValue::Null) : requester},
                      {"public", false}};
  if (!uploadTokens.isEmpty())
    comment.insert("uploads", QJsonArray::fromStringList(uploadTokens));
  return QJsonObject{{"ticket", QJsonObject{{"comment", comment}, {"status", "open"}}}};
}

namespace {

// Keeps only the scheme, host and port of the configured URL; any path or query in it is replaced.
QUrl helpDeskURLWithPath(const QUrl &base, const QString &path)
{
  QUrl url;
  url.setScheme(base.scheme());
  url.setHost(base.host());
  url.setPort(base.port());
  url.setPath(path);
  return url;
}

} // namespace

QUrl RLZendeskRequestOperation::ticketURL(qint64 ticketId) const
{
  return helpDeskURLWithPath(m_endpoints.helpDeskURL, QStringLiteral("/api/v2/tickets/%1.json").arg(ticketId));
}

// Case numbers are looked up as requests, while updates go to the ticket id that the request
// record reports.
QUrl RLZendeskRequestOperation::requestURL(qint64 caseNumber) const
{
  return helpDeskURLWithPath(m_endpoints.helpDeskURL, QStringLiteral("/api/v2/requests/%1.json").arg(caseNumber));
}

QUrl RLZendeskRequestOperation::userURL(qint64 userId) const
{
  return helpDeskURLWithPath(m_endpoints.helpDeskURL, QStringLiteral("/api/v2/users/%1.json").arg(userId));
}

QUrl RLZendeskRequestOperation::uploadURL(const QString &fileName) const
{
  QUrl url = helpDeskURLWithPath(m_endpoints.helpDeskURL, QStringLiteral("/api/v2/uploads.json"));
  // Everything but the unreserved characters is encoded: a "+" or "&" in a name must reach the server as itself.
  url.setQuery("filename=" + QString::fromLatin1(QUrl::toPercentEncoding(fileName)), QUrl::StrictMode);
  return url;
}

QJsonObject RLZendeskRequestOperation::fetchRequest(qint64 caseNumber)
{
  // A GET with no body; a failing status throws inside performRequest.
  const QJsonObject reply = performRequest(requestURL(caseNumber), "GET", std::nullopt);
  const QJsonValue request = reply.value("request");
  if (!request.isObject())
    // Only the kind of value: a record of the help desk is not the user's to read.
    fail(RLError::errorWithDescription("Invalid request field in ticket response: " + jsonTypeName(request)));
  return request.toObject();
}

bool RLZendeskRequestOperation::requestBelongsToSender(const QJsonObject &request)
{
  // Returns false without a network call when the requester id is unusable or the sender's address
  // is blank. Otherwise it compares the trimmed addresses ignoring case, and an empty address on
  // the user record never matches.
  const std::optional<qint64> requesterId = positiveInteger(request.value("requester_id"));
  const QString sender = m_content.emailAddress.trimmed();
  if (!requesterId || sender.isEmpty())
    return false;
  const QJsonObject reply = performRequest(userURL(*requesterId), "GET", std::nullopt);
  const QString requesterAddress = reply.value("user").toObject().value("email").toString().trimmed();
  return !requesterAddress.isEmpty() && requesterAddress.compare(sender, Qt::CaseInsensitive) == 0;
}

void RLZendeskRequestOperation::updateTicket(const QJsonObject &request, const QStringList &uploadTokens)
{
  // The ticket id comes from the request record, not from the typed case number.
  const std::optional<qint64> ticketId = positiveInteger(request.value("id"));
  if (!ticketId)
    fail(RLError::errorWithDescription(QStringLiteral("No case number found to add comment")));
  performRequest(ticketURL(*ticketId), "PUT", ticketUpdateBody(request, uploadTokens));
}

void RLZendeskRequestOperation::createTicket(const QStringList &uploadTokens)
{
  // Creates a new ticket with the requester, subject and comment.
  performRequest(helpDeskURLWithPath(m_endpoints.helpDeskURL, QStringLiteral("/api/v2/tickets.json")), "POST",
                 newTicketBody(uploadTokens));
}

QString RLZendeskRequestOperation::uploadFile(const QUrl &fileURL)
{
  const QString path = fileURL.toLocalFile();
  // A non-file URL gives an empty path, and the message then shows the URL itself.
  if (path.isEmpty() || !QFileInfo::exists(path))
    fail(RLError::errorWithDescription("Could not find file to upload at " +
                                       (path.isEmpty() ? fileURL.toString() : path)));
  // The file is streamed as the body, and only its base name goes into the query.
  const QJsonObject reply = performRequest(uploadURL(QFileInfo(path).fileName()), "POST", std::nullopt, path);
  const QJsonValue token = reply.value("upload").toObject().value("token");
  // The reply quoted in the error is cut to 2000 characters.
  if (!token.isString() || token.toString().isEmpty())
    fail(RLError::errorWithDescription(
        "No upload token found in response " +
        QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)).left(2000)));
  return token.toString();
}

QStringList RLZendeskRequestOperation::uploadAttachments()
{
  // Progress counts one unit per screenshot. The first failed upload throws and skips the rest.
  const QList<QUrl> screenshots = m_content.screenshotURLs;
  return performSegment("uploadAttachments", screenshots.size(), [&](const std::shared_ptr<RLProgressNode> &progress) {
    QStringList tokens;
    for (const QUrl &screenshot : screenshots) {
      tokens.append(uploadFile(screenshot));
      progress->setCompletedUnitCount(tokens.size());
    }
    return tokens;
  });
}

QJsonObject RLZendeskRequestOperation::performRequest(const QUrl &url, const QByteArray &method,
                                                      const std::optional<QJsonObject> &jsonBody,
                                                      const QString &bodyFile)
{
  // Checked before every call, so a cancel between sequential requests stops the next one.
  checkForCancellationAndReturnError();

  RLHttpRequest request;
  request.method = method;
  request.url = url;
  // The Authorization header carries agentAddress, "/token:" and apiToken, Base64-encoded.
  const QByteArray credentials = (m_endpoints.agentAddress + "/token:" + m_endpoints.apiToken).toUtf8();
  request.headers.append({QByteArray("Authorization"), "Basic " + credentials.toBase64()});
  request.headers.append({QByteArray("Accept"), QByteArray("application/json")});
  QString bodyDescription = QStringLiteral("null");
  // A file body takes precedence over a JSON body when both are given. Only sizes, never contents,
  // are logged.
  if (!bodyFile.isEmpty()) {
    request.bodyFile = bodyFile;
    request.headers.append({QByteArray("Content-Type"), QByteArray("application/binary")});
    bodyDescription = QStringLiteral("(%1 bytes)").arg(QFileInfo(bodyFile).size());
  } else if (jsonBody) {
    request.body = QJsonDocument(*jsonBody).toJson(QJsonDocument::Compact);
    request.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    bodyDescription = QStringLiteral("(%1 bytes)").arg(request.body.size());
  }
  logDebugString("sending request to " + url.toString() + " with method " + QString::fromLatin1(method) + " and body " +
                 bodyDescription);

  RLHttpExchange::Options options;
  options.totalTimeout = m_endpoints.requestTimeout;
  options.idleTimeout = m_endpoints.idleTimeout;
  options.allowPlainHttp = m_endpoints.allowPlainHttp;
  options.caCertificatesFile = m_endpoints.caCertificatesFile;
  // The exchange gets its own credentials only when supportAddress is non-empty.
  options.basicCredentials =
      RLHttpBasicCredentials{m_endpoints.helpDeskURL, m_endpoints.supportAddress + "/token", m_endpoints.apiToken};
  if (m_endpoints.supportAddress.isEmpty())
    options.basicCredentials.reset();

  RLResult<RLHttpReply> sent = m_exchange->exchange.send(request, options);
  if (!sent) {
    // A cancel surfaces as the operation's own cancellation error.
    checkForCancellationAndReturnError();
    const RLError &transport = sent.error();
    // A file that cannot be opened is no network failure: its own error tells what is wrong.
    if (transport.domain() == NSPOSIXErrorDomain)
      fail(transport);
    logErrorString("No data returned from request " + url.toString() + ": " + transport.localizedDescription());
    fail(RLError::errorWithDescription(noDataText())
             .withUserInfoValue(NSLocalizedFailureReasonErrorKey, transport.localizedDescription())
             .withUserInfoValue(NSUnderlyingErrorKey, QVariant::fromValue(transport)));
  }

  const RLHttpReply &reply = *sent;
  // Checks run in this order: empty body, unparsable body, non-object body, then status. At each
  // step a failing status yields the help desk error without reply details, so the status code is
  // never lost.
  const bool failedStatus = reply.statusCode >= 400;
  if (reply.body.isEmpty()) {
    if (failedStatus)
      fail(helpDeskError(reply.statusCode, {}));
    logErrorString("No data returned from request " + url.toString());
    fail(RLError::errorWithDescription(noDataText()));
  }
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(reply.body, &parseError);
  if (document.isNull()) {
    if (failedStatus)
      fail(helpDeskError(reply.statusCode, {}));
    // On a success status, an unparsable body reports the parser's message and byte offset.
    fail(RLError::cocoaError(3840, QStringLiteral("The data couldn’t be read because it isn’t in the correct format "
                                                  "(%1 at offset %2).")
                                       .arg(parseError.errorString())
                                       .arg(parseError.offset)));
  }
  if (!document.isObject()) {
    if (failedStatus)
      fail(helpDeskError(reply.statusCode, {}));
    logErrorString(QStringLiteral("Invalid data return from request {length = %1}").arg(reply.body.size()));
    fail(RLError::errorWithDescription(QStringLiteral("Invalid data returned from request")));
  }
  // Only a failing status with a parsable object body gets its description and details from the
  // reply.
  if (failedStatus)
    fail(helpDeskError(reply.statusCode, document.object()));
  return document.object();
}

} // namespace velmora
