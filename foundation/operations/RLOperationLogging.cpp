/*
 * Gives operations a thin logging front: each call reads the logger from the locked state and does
 * nothing when none is set, so an operation can log before a logger is assigned. Error texts share
 * one localized format, and the two private helpers back the logThrownError and logErrorOrThrow
 * templates by deciding what is written and what is rethrown.
 */
#include "foundation/logging/RLLogger.h"
#include "foundation/operations/RLOperation.h"

#include "foundation/defaults/RLLocalizedString.h"

namespace velmora {

namespace {
QString errorFormat(const QString &text)
{
  return RLLocalizedString(QStringLiteral("An error occurred: %@"), QStringLiteral("Error log message"), text);
}
} // namespace

std::shared_ptr<RLLogger> RLOperation::logger() const
{
  return m_state.readLocked()->logger;
}

void RLOperation::setLogger(std::shared_ptr<RLLogger> logger)
{
  m_state.writeLocked()->logger = std::move(logger);
}

bool RLOperation::logDebugMarker() const
{
  return m_state.readLocked()->logDebugMarker;
}

void RLOperation::setLogDebugMarker(bool marker)
{
  m_state.writeLocked()->logDebugMarker = marker;
}

void RLOperation::logInfoString(const QString &text) const
{
  if (const auto log = logger())
    log->logInfoString(text);
}

void RLOperation::logInfo(const QString &key, const QString &comment) const
{
  if (const auto log = logger())
    log->logInfoString(RLLocalizedString(key, comment));
}

void RLOperation::logDebugString(const QString &text) const
{
  if (const auto log = logger())
    log->logDebugString(text);
}

void RLOperation::logDebugBlock(const std::function<QString()> &block) const
{
  // The block is called only when a logger exists and its filter, if it has one, lets debug
  // messages through, so costly text is never built for a message that would be dropped.
  const auto log = logger();
  if (!log)
    return;
  const auto filter = log->filter();
  if (filter && !filter->filterAllowsMessage(std::nullopt, RLLoggerLevelDebug))
    return;
  log->logDebugString(block());
}

void RLOperation::logErrorString(const QString &text) const
{
  if (text.isNull())
    return;
  if (const auto log = logger())
    log->logErrorString(errorFormat(text));
}

RLError RLOperation::logError(const RLError &error) const
{
  if (const auto log = logger())
    return log->logErrorObject(error);
  // Without a logger a default-made error is handed back.
  return {};
}

void RLOperation::logThrownErrorText(const QString &message, const RLError &error) const
{
  const auto log = logger();
  if (!log)
    return;
  // A null message writes only the error's localized description; a message such as "Copy" becomes
  // "Copy: " followed by the error's long description.
  const QString text =
      message.isNull() ? error.localizedDescription() : message + QStringLiteral(": ") + error.longDescription();
  log->logErrorString(errorFormat(text));
}

void RLOperation::passOnCancellation(const RLError &error) const
{
  // A cancellation ends the caller's work whether or not a logger is set; other errors are written and swallowed.
  if (error.isUserCancelledError())
    throw RLErrorException(error);
  if (const auto log = logger()) {
    // The logger may hand an error back, and a handed-back error is thrown instead of swallowed.
    if (const RLError handedBack = log->logErrorObject(error))
      throw RLErrorException(handedBack);
  }
}

} // namespace velmora
