#pragma once

// Files one support request at the help desk: uploads the screenshots, then comments on the sender's existing case
// or opens a new ticket. Every request has a time-out, stops at once on cancel and keeps the transport's error.

#include "foundation/operations/RLOperation.h"
#include "support/RLSupportEndpoints.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace velmora {

inline const QString RLZendeskErrorDomain = QStringLiteral("RLZendeskErrorDomain");

// What the help desk is told, copied from the request when the submission starts (the window may go on editing
// the request meanwhile).
struct RLZendeskRequestContent
{
  QString customerName;
  QString emailAddress;
  QString subject;
  QString message;
  QString systemInfoString;
  // Only a number the user typed into the case field; see RLParseSupportCaseNumber.
  std::optional<qint64> caseNumber;
  QList<QUrl> screenshotURLs;
};

// The case number in a text typed into the case field: decimal digits only (blanks around them and one leading
// "#" allowed), 1 to 999,999,999,999; anything else is none.
std::optional<qint64> RLParseSupportCaseNumber(const QString &text);

class RLZendeskRequestOperation : public RLOperation, public RLSyncOperationProtocol<void>
{
public:
  RLZendeskRequestOperation(RLZendeskRequestContent content, std::optional<QString> archiveName,
                            RLSupportEndpoints endpoints);
  ~RLZendeskRequestOperation() override;

  const RLZendeskRequestContent &content() const { return m_content; }
  const std::optional<QString> &archiveName() const { return m_archiveName; }

  void calculateSegmentCosts() override;
  void perform() override;
  // Also aborts the request in flight.
  void cancel() override;

  // The message, a blank line, the system information and, with an archive, its "Archive name: " line.
  QString commentBody() const;
  QJsonObject newTicketBody(const QStringList &uploadTokens) const;
  QJsonObject ticketUpdateBody(const QJsonObject &request, const QStringList &uploadTokens) const;
  QUrl ticketURL(qint64 ticketId) const;
  QUrl requestURL(qint64 caseNumber) const;
  QUrl userURL(qint64 userId) const;
  QUrl uploadURL(const QString &fileName) const;

  // The help desk's record of the case.
  QJsonObject fetchRequest(qint64 caseNumber);
  // Whether the case was opened by the sender: the record's requester has the sender's address.
  bool requestBelongsToSender(const QJsonObject &request);
  void updateTicket(const QJsonObject &request, const QStringList &uploadTokens);
  void createTicket(const QStringList &uploadTokens);
  // Streams one file up and returns its upload token.
  QString uploadFile(const QUrl &fileURL);
  QStringList uploadAttachments();

  // One request; the reply's JSON object. `bodyFile` is streamed from disk; `jsonBody` is sent as JSON.
  QJsonObject performRequest(const QUrl &url, const QByteArray &method, const std::optional<QJsonObject> &jsonBody,
                             const QString &bodyFile = QString());

private:
  struct Exchange;

  const RLZendeskRequestContent m_content;
  const std::optional<QString> m_archiveName;
  const RLSupportEndpoints m_endpoints;
  std::unique_ptr<Exchange> m_exchange;
};

} // namespace velmora
