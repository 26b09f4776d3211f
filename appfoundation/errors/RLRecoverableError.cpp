/*
 * Builds recoverable errors as plain RLError values whose user info already holds the merged
 * texts, the options, an attempter and the requires-underlying flag. All public overloads end in
 * the full errorWithDomain, which calls mergedTexts and then decides whether recovery is offered.
 * Only when recovery is offered does it wrap the caller's attempter and the underlying error in a
 * MergedRecoveryAttempter. When recovery is attempted, that attempter runs the underlying error's
 * recovery before the error's own.
 */
#include "appfoundation/errors/RLRecoverableError.h"

#include "foundation/core/RLErrorBuilder.h"

namespace velmora {

namespace {

// Runs the underlying error's recovery first and then the error's own. Derives from the block attempter so that
// the follow-up error of a recovery block is found through it (RLError::findRecoveryError).
class MergedRecoveryAttempter : public RLBlockErrorRecoveryAttempter
{
public:
  MergedRecoveryAttempter(RLErrorRecoveryAttempterPtr own, RLError underlying, bool requiresUnderlying)
      : m_own(std::move(own)), m_underlying(std::move(underlying)), m_requiresUnderlying(requiresUnderlying)
  {}

  bool attemptRecoveryFromError(const RLError &error, quint64 optionIndex) override
  {
    bool recovered = false;
    // The underlying attempter is given its own error, not the merged one it is attached to.
    if (const RLErrorRecoveryAttempterPtr underlying = m_underlying.recoveryAttempter())
      recovered = underlying->attemptRecoveryFromError(m_underlying, optionIndex);
    // With the flag set, a failed or absent underlying recovery stops here, and the error's own
    // attempter never runs.
    if (!recovered && m_requiresUnderlying)
      return false;
    if (m_own)
      recovered = m_own->attemptRecoveryFromError(error, optionIndex) || recovered;
    return recovered;
  }

  RLError recoveryError() const override
  {
    // The own attempter's follow-up error wins; the underlying one is only a fallback when the own
    // gives a null error.
    if (m_own) {
      if (RLError own = m_own->recoveryError(); !own.isNull())
        return own;
    }
    if (const RLErrorRecoveryAttempterPtr underlying = m_underlying.recoveryAttempter())
      return underlying->recoveryError();
    return {};
  }

private:
  const RLErrorRecoveryAttempterPtr m_own;
  const RLError m_underlying;
  const bool m_requiresUnderlying;
};

// An invalid QVariant deletes the key, so a caller's user info entry is removed rather than left
// standing beside merged values.
void setOrRemove(QVariantMap &userInfo, const QString &key, const QVariant &value)
{
  if (value.isValid())
    userInfo.insert(key, value);
  else
    userInfo.remove(key);
}

} // namespace

RLError RLRecoverableError::errorWithDomain(const QString &domain, qint64 code, const QString &description)
{
  return errorWithDomain(domain, code, description, RLError());
}

RLError RLRecoverableError::errorWithDomain(const QString &domain, qint64 code, const QString &description,
                                            const RLError &underlyingError)
{
  // No suggestion, options or attempter of its own, and not requiring the underlying recovery.
  // Whether recovery is offered then depends only on the underlying error.
  return errorWithDomain(domain, code, description, QString(), {}, nullptr, underlyingError, false);
}

void RLRecoverableError::mergedTexts(const QString &description, const QString &suggestion,
                                     const RLError &underlyingError, QString *mergedDescription,
                                     QString *mergedSuggestion)
{
  QString text = description;
  QString advice = suggestion;
  if (!underlyingError.isNull()) {
    const QString underlyingDescription = underlyingError.localizedDescription();
    const QVariant underlyingAdvice = underlyingError.userInfo().value(NSLocalizedRecoverySuggestionErrorKey);
    // Example: description "Can't save", underlying description "Disk full". With suggestion "Free
    // space", the result is "Can't save (Disk full)" with suggestion "Free space".
    if (!suggestion.isNull() || underlyingAdvice.isValid()) {
      advice = suggestion.isNull() ? underlyingAdvice.toString() : suggestion;
      // The parenthesised form needs both descriptions; otherwise the own description stands
      // alone, even if null.
      if (!description.isNull() && !underlyingDescription.isNull())
        text = QStringLiteral("%1 (%2)").arg(description, underlyingDescription);
    } else {
      // Example: with no suggestion on either side, the result is "Can't save" with suggestion
      // "Disk full".
      advice = underlyingDescription;
    }
  }
  if (mergedDescription)
    *mergedDescription = text;
  if (mergedSuggestion)
    *mergedSuggestion = advice;
}

RLError RLRecoverableError::errorWithDomain(const QString &domain, qint64 code, const QString &description,
                                            const QString &recoverySuggestion, const QStringList &recoveryOptions,
                                            const RLErrorRecoveryAttempterPtr &recoveryAttempter,
                                            const RLError &underlyingError, bool requiresUnderlyingRecovery,
                                            const QVariantMap &userInfo)
{
  QString text;
  QString advice;
  mergedTexts(description, recoverySuggestion, underlyingError, &text, &advice);
  QStringList options = recoveryOptions;
  // Explicit options always win, even if the underlying error has different ones.
  if (options.isEmpty() && !underlyingError.isNull())
    options = underlyingError.localizedRecoveryOptions();

  // Without an underlying error, recovery is offered exactly when an attempter was passed.
  bool offersRecovery = recoveryAttempter != nullptr;
  if (!underlyingError.isNull()) {
    if (requiresUnderlyingRecovery)
      offersRecovery = underlyingError.canRecover();
    else
      offersRecovery = underlyingError.canRecover() || recoveryAttempter != nullptr;
  }
  RLErrorRecoveryAttempterPtr attempter;
  // No attempter entry is written when recovery is not offered, so canRecover on the result stays
  // false.
  if (offersRecovery)
    attempter =
        std::make_shared<MergedRecoveryAttempter>(recoveryAttempter, underlyingError, requiresUnderlyingRecovery);

  QVariantMap info = userInfo;
  setOrRemove(info, NSLocalizedDescriptionKey, text.isNull() ? QVariant() : QVariant(text));
  setOrRemove(info, NSLocalizedRecoverySuggestionErrorKey, advice.isNull() ? QVariant() : QVariant(advice));
  setOrRemove(info, NSLocalizedRecoveryOptionsErrorKey, options.isEmpty() ? QVariant() : QVariant(options));
  setOrRemove(info, NSRecoveryAttempterErrorKey, attempter ? QVariant::fromValue(attempter) : QVariant());
  setOrRemove(info, NSUnderlyingErrorKey, underlyingError.isNull() ? QVariant() : QVariant::fromValue(underlyingError));
  // Written even when false, so requiresUnderlyingRecovery reads the actual choice.
  info.insert(RLRequiresUnderlyingRecoveryKey, requiresUnderlyingRecovery);
  return RLError(domain, code, info);
}

bool RLRecoverableError::requiresUnderlyingRecovery(const RLError &error)
{
  // A missing entry converts to false.
  return error.userInfo().value(RLRequiresUnderlyingRecoveryKey).toBool();
}

void KLSetErrorBuilderCode(RLErrorBuilder &builder, KLError code)
{
  // Both the domain and the code are set, so the code is always read in the foundation's domain.
  builder.setDomain(KLErrorDomain);
  builder.setCode(code);
}

void KLSetErrorBuilderCompletion(RLErrorBuilder &builder, KLCompletion code)
{
  builder.setDomain(KLCompletionDomain);
  builder.setCode(code);
}

} // namespace velmora
