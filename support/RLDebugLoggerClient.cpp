/*
 * Wraps one connection to the log streaming service, made in the constructor and invalidated in
 * the destructor. Each call sends one synchronous message and turns the reply list into a result;
 * a transport failure is passed on as it stands.
 */
#include "support/RLDebugLoggerClient.h"

#include "support/VelmoraDebugLoggerProtocol.h"

namespace velmora {

namespace P = VelmoraDebugLoggerProtocol;

RLDebugLoggerClient::RLDebugLoggerClient(XPCConnectionOptions options)
    : m_connection(XPCConnection::create(VelmoraDebugLoggerServiceName, P::interface(), options))
{}

RLDebugLoggerClient::~RLDebugLoggerClient()
{
  m_connection->invalidate();
}

RLResult<QString> RLDebugLoggerClient::startStreaming(const QStringList &matches, const QString &fileName)
{
  // The matches travel as a list of variants, one string each, so no matches sends an empty
  // predicate.
  QVariantList predicate;
  for (const QString &match : matches)
    predicate.append(match);
  auto reply = m_connection->sendSync(P::StartStreaming, {predicate, fileName});
  if (!reply)
    return RLFailure(reply.error());
  // Index 1 carries an optional error record and index 0 the identifier; an error record wins over
  // any identifier beside it.
  if (const QVariant error = reply->value(1); error.isValid())
    return RLFailure(XPCErrorFromRecord(error));
  const QString identifier = reply->value(0).toString();
  if (identifier.isEmpty())
    return RLFailure(XPCError(XPCErrorReplyInvalid, QStringLiteral("The log service answered no stream.")));
  return identifier;
}

RLResult<> RLDebugLoggerClient::stopStreaming(const QString &identifier)
{
  // Only a transport failure is reported; the reply's contents are not looked at.
  auto reply = m_connection->sendSync(P::StopStreaming, {identifier});
  if (!reply)
    return RLFailure(reply.error());
  return {};
}

void RLDebugLoggerClient::invalidate()
{
  m_connection->invalidate();
}

qint64 RLDebugLoggerClient::serviceProcessIdentifier() const
{
  return m_connection->processIdentifier();
}

} // namespace velmora
