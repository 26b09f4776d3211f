#pragma once

#include "foundation/core/RLError.h"
#include "foundation/core/RLSynchronized.h"

namespace velmora {

// Assembles an error field by field, recovery options included. Used by one thread at a time.
class RLErrorBuilder
{
public:
  RLErrorBuilder() = default;

  static std::unique_ptr<RLErrorBuilder> errorBuilder() { return std::make_unique<RLErrorBuilder>(); }
  // Makes a builder, lets `configure` fill it and answers the generated error. Also the blocking form of the
  // awaitable builder: call it from a worker thread when the configuration waits.
  static RLError buildErrorWithBlock(const std::function<void(RLErrorBuilder &)> &configure);
  static RLError buildError(const std::function<void(RLErrorBuilder &)> &configure)
  {
    return buildErrorWithBlock(configure);
  }
  // Without a message, `error` itself; otherwise `error`'s attributes with the description
  // "<message>: <error's description>".
  static RLError buildError(const RLError &error, const QString &message);

  // A new error from the current fields; later changes to the builder do not reach it. Without a domain the error
  // is of RLErrorDomain (never a "none" error).
  RLError generateError() const;
  // "<RLErrorBuilder: 0x…>: error = <the generated error's description>"
  QString description() const;

  const QString &domain() const { return m_domain; }
  void setDomain(const QString &domain) { m_domain = domain; }
  qint64 code() const { return m_code; }
  void setCode(qint64 code) { m_code = code; }
  QVariantMap userInfo() const;
  void setUserInfo(const QVariantMap &userInfo);
  // An invalid value removes the entry.
  void setUserInfoValue(const QString &key, const QVariant &value);

  QString localizedDescription() const;
  void setLocalizedDescription(const QString &text);
  QString localizedRecoverySuggestion() const;
  void setLocalizedRecoverySuggestion(const QString &text);
  QString helpAnchor() const;
  void setHelpAnchor(const QString &text);
  RLError underlyingError() const;
  void setUnderlyingError(const RLError &error);
  RLErrorRecoveryAttempterPtr recoveryAttempter() const;
  void setRecoveryAttempter(const RLErrorRecoveryAttempterPtr &attempter);
  // 0 when there is no entry (the error made from it still reads style 2).
  qint64 errorStyle() const;
  void setErrorStyle(qint64 style);

  // Appends a title and its block (none becomes a block answering none) and installs a block attempter when the
  // user info has no attempter yet.
  void addRecoveryOptionWithTitle(const QString &title, const RLRecoveryBlock &handler = {});
  // Removes the titles and blocks; an attempter already stored stays.
  void clearRecoveryOptionsAndBlocks();
  // Domain, code and all user-info entries of `error`, replacing what the builder held.
  void takeAttributesFromError(const RLError &error);

private:
  void setText(const QString &key, const QString &text);

  QString m_domain;
  qint64 m_code = 0;
  RLSynchronized<QVariantMap> m_userInfo;
};

// Runs the recovery block of the chosen option and keeps the follow-up error it answered.
class RLBlockErrorRecoveryAttempter : public RLErrorRecoveryAttempter
{
public:
  static std::shared_ptr<RLBlockErrorRecoveryAttempter> attempter()
  {
    return std::make_shared<RLBlockErrorRecoveryAttempter>();
  }

  // Answers false, running nothing, when the index names no block of the error.
  bool attemptRecoveryFromError(const RLError &error, quint64 optionIndex) override;
  using RLErrorRecoveryAttempter::attemptRecoveryFromError;

  RLError recoveryError() const override;
  void setRecoveryError(const RLError &error);

private:
  RLSynchronized<RLError> m_recoveryError;
};

} // namespace velmora
