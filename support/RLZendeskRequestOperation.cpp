#include "support/RLZendeskRequestOperation.h"

namespace velmora {

namespace {
[[noreturn]] void notBuiltYet()
{
  throw RLErrorException(RLError::errorWithDescription(QStringLiteral("The help-desk client is not built yet")));
}
} // namespace

struct RLZendeskRequestOperation::Exchange
{};

std::optional<qint64> RLParseSupportCaseNumber(const QString &)
{
  return std::nullopt;
}

RLZendeskRequestOperation::RLZendeskRequestOperation(RLZendeskRequestContent content,
                                                     std::optional<QString> archiveName, RLSupportEndpoints endpoints)
    : RLOperation(RLTimingName("RLZendeskRequestOperation")), m_content(std::move(content)),
      m_archiveName(std::move(archiveName)), m_endpoints(std::move(endpoints))
{}

RLZendeskRequestOperation::~RLZendeskRequestOperation() = default;

void RLZendeskRequestOperation::calculateSegmentCosts()
{}
void RLZendeskRequestOperation::perform()
{
  notBuiltYet();
}
void RLZendeskRequestOperation::cancel()
{
  RLOperation::cancel();
}
QString RLZendeskRequestOperation::commentBody() const
{
  notBuiltYet();
}
QJsonObject RLZendeskRequestOperation::newTicketBody(const QStringList &) const
{
  notBuiltYet();
}
QJsonObject RLZendeskRequestOperation::ticketUpdateBody(const QJsonObject &, const QStringList &) const
{
  notBuiltYet();
}
QUrl RLZendeskRequestOperation::ticketURL(qint64) const
{
  notBuiltYet();
}
QUrl RLZendeskRequestOperation::requestURL(qint64) const
{
  notBuiltYet();
}
QUrl RLZendeskRequestOperation::userURL(qint64) const
{
  notBuiltYet();
}
QUrl RLZendeskRequestOperation::uploadURL(const QString &) const
{
  notBuiltYet();
}
QJsonObject RLZendeskRequestOperation::fetchRequest(qint64)
{
  notBuiltYet();
}
bool RLZendeskRequestOperation::requestBelongsToSender(const QJsonObject &)
{
  notBuiltYet();
}
void RLZendeskRequestOperation::updateTicket(const QJsonObject &, const QStringList &)
{
  notBuiltYet();
}
void RLZendeskRequestOperation::createTicket(const QStringList &)
{
  notBuiltYet();
}
QString RLZendeskRequestOperation::uploadFile(const QUrl &)
{
  notBuiltYet();
}
QStringList RLZendeskRequestOperation::uploadAttachments()
{
  notBuiltYet();
}
QJsonObject RLZendeskRequestOperation::performRequest(const QUrl &, const QByteArray &,
                                                      const std::optional<QJsonObject> &, const QString &)
{
  notBuiltYet();
}

} // namespace velmora
