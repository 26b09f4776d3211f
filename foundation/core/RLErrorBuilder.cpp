#include "foundation/core/RLErrorBuilder.h"

namespace velmora {

RLError RLErrorBuilder::buildErrorWithBlock(const std::function<void(RLErrorBuilder &)> &configure)
{
  RLErrorBuilder builder;
  if (configure)
    configure(builder);
  return builder.generateError();
}

RLError RLErrorBuilder::buildError(const RLError &error, const QString &message)
{
  if (message.isNull())
    return error;
  return buildErrorWithBlock([&](RLErrorBuilder &builder) {
    builder.takeAttributesFromError(error);
    builder.setLocalizedDescription(QStringLiteral("%1: %2").arg(message, error.localizedDescription()));
  });
}

RLError RLErrorBuilder::generateError() const
{
  // The user info is a value; the block list inside it is an immutable shared list, so the error is independent.
  // An error without a domain would read as "none" here, that is as success: a builder whose caller set no domain
  // makes an error of the library's own domain instead.
  return RLError(m_domain.isEmpty() ? RLErrorDomain : m_domain, m_code, userInfo());
}

QString RLErrorBuilder::description() const
{
  return QStringLiteral("<RLErrorBuilder: 0x%1>: error = %2")
      .arg(quintptr(this), 0, 16)
      .arg(generateError().longDescription());
}

QVariantMap RLErrorBuilder::userInfo() const
{
  std::lock_guard lock(m_userInfoMutex);
  return m_userInfo;
}

void RLErrorBuilder::setUserInfo(const QVariantMap &userInfo)
{
  std::lock_guard lock(m_userInfoMutex);
  m_userInfo = userInfo;
}

void RLErrorBuilder::setUserInfoValue(const QString &key, const QVariant &value)
{
  std::lock_guard lock(m_userInfoMutex);
  if (value.isValid())
    m_userInfo.insert(key, value);
  else
    m_userInfo.remove(key);
}

void RLErrorBuilder::setText(const QString &key, const QString &text)
{
  setUserInfoValue(key, text.isNull() ? QVariant() : QVariant(text));
}

QString RLErrorBuilder::localizedDescription() const
{
  return userInfo().value(NSLocalizedDescriptionKey).toString();
}
void RLErrorBuilder::setLocalizedDescription(const QString &text)
{
  setText(NSLocalizedDescriptionKey, text);
}
QString RLErrorBuilder::localizedRecoverySuggestion() const
{
  return userInfo().value(NSLocalizedRecoverySuggestionErrorKey).toString();
}
void RLErrorBuilder::setLocalizedRecoverySuggestion(const QString &text)
{
  setText(NSLocalizedRecoverySuggestionErrorKey, text);
}
QString RLErrorBuilder::helpAnchor() const
{
  return userInfo().value(NSHelpAnchorErrorKey).toString();
}
void RLErrorBuilder::setHelpAnchor(const QString &text)
{
  setText(NSHelpAnchorErrorKey, text);
}

RLError RLErrorBuilder::underlyingError() const
{
  return RLError(QStringLiteral("-"), 0, userInfo()).underlyingError();
}

void RLErrorBuilder::setUnderlyingError(const RLError &error)
{
  setUserInfoValue(NSUnderlyingErrorKey, error.isNull() ? QVariant() : QVariant::fromValue(error));
}

RLErrorRecoveryAttempterPtr RLErrorBuilder::recoveryAttempter() const
{
  return RLError(QStringLiteral("-"), 0, userInfo()).recoveryAttempter();
}

void RLErrorBuilder::setRecoveryAttempter(const RLErrorRecoveryAttempterPtr &attempter)
{
  setUserInfoValue(NSRecoveryAttempterErrorKey, attempter ? QVariant::fromValue(attempter) : QVariant());
}

qint64 RLErrorBuilder::errorStyle() const
{
  return userInfo().value(RLErrorStyleKey).toLongLong();
}

void RLErrorBuilder::setErrorStyle(qint64 style)
{
  setUserInfoValue(RLErrorStyleKey, style);
}

void RLErrorBuilder::addRecoveryOptionWithTitle(const QString &title, const RLRecoveryBlock &handler)
{
  std::lock_guard lock(m_userInfoMutex);
  QStringList titles = m_userInfo.value(NSLocalizedRecoveryOptionsErrorKey).toStringList();
  titles.append(title);
  m_userInfo.insert(NSLocalizedRecoveryOptionsErrorKey, titles);

  std::vector<RLRecoveryBlock> blocks;
  const QVariant stored = m_userInfo.value(RLRecoveryBlocksErrorKey);
  if (stored.metaType() == QMetaType::fromType<RLRecoveryBlockList>()) {
    if (const auto &list = stored.value<RLRecoveryBlockList>().blocks)
      blocks = *list;
  }
  blocks.push_back(handler ? handler : RLRecoveryBlock([](const RLError &) { return RLError(); }));
  m_userInfo.insert(RLRecoveryBlocksErrorKey,
                    QVariant::fromValue(
                        RLRecoveryBlockList{std::make_shared<const std::vector<RLRecoveryBlock>>(std::move(blocks))}));

  if (!m_userInfo.contains(NSRecoveryAttempterErrorKey))
    m_userInfo.insert(NSRecoveryAttempterErrorKey,
                      QVariant::fromValue(RLErrorRecoveryAttempterPtr(RLBlockErrorRecoveryAttempter::attempter())));
}

void RLErrorBuilder::clearRecoveryOptionsAndBlocks()
{
  std::lock_guard lock(m_userInfoMutex);
  m_userInfo.remove(NSLocalizedRecoveryOptionsErrorKey);
  m_userInfo.remove(RLRecoveryBlocksErrorKey);
}

void RLErrorBuilder::takeAttributesFromError(const RLError &error)
{
  m_domain = error.domain();
  m_code = error.code();
  setUserInfo(error.userInfo());
}

bool RLBlockErrorRecoveryAttempter::attemptRecoveryFromError(const RLError &error, quint64 optionIndex)
{
  const std::optional<RLRecoveryBlockList> blocks = error.recoveryBlocks();
  if (!blocks || optionIndex >= quint64(blocks->size()))
    return false;
  const RLRecoveryBlock &block = (*blocks->blocks)[size_t(optionIndex)];
  setRecoveryError(block ? block(error) : RLError());
  return true;
}

RLError RLBlockErrorRecoveryAttempter::recoveryError() const
{
  std::lock_guard lock(m_mutex);
  return m_recoveryError;
}

void RLBlockErrorRecoveryAttempter::setRecoveryError(const RLError &error)
{
  std::lock_guard lock(m_mutex);
  m_recoveryError = error;
}

} // namespace velmora
