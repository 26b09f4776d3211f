/*
 * Assembles errors field by field. The builder keeps domain and code as plain members and the user
 * info in a synchronized map, and every text or object setter goes through setUserInfoValue, where
 * an invalid value removes the key. generateError snapshots the fields into an independent error.
 * Recovery options append a title and a block to parallel entries and install a block attempter,
 * and that attempter later runs the chosen block and keeps its follow-up error behind its own
 * synchronized field.
 */
#include "foundation/core/RLErrorBuilder.h"

namespace velmora {

RLError RLErrorBuilder::buildErrorWithBlock(const std::function<void(RLErrorBuilder &)> &configure)
{
  RLErrorBuilder builder;
  // A null configure still yields an error: RLErrorDomain, code 0, empty user info.
  if (configure)
    configure(builder);
  return builder.generateError();
}

RLError RLErrorBuilder::buildError(const RLError &error, const QString &message)
{
  // Only a null message returns the error unchanged; an empty one yields ": <description>".
  if (message.isNull())
    return error;
  return buildErrorWithBlock([&](RLErrorBuilder &builder) {
    builder.takeAttributesFromError(error);
    // Example: message "Open" on an error described "Disk full" gives "Open: Disk full", with
    // domain, code and other entries kept.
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
  return m_userInfo.get();
}

void RLErrorBuilder::setUserInfo(const QVariantMap &userInfo)
{
  m_userInfo.set(userInfo);
}

void RLErrorBuilder::setUserInfoValue(const QString &key, const QVariant &value)
{
  m_userInfo.write([&](QVariantMap &userInfo) {
    if (value.isValid())
      userInfo.insert(key, value);
    else
      userInfo.remove(key);
  });
}

void RLErrorBuilder::setText(const QString &key, const QString &text)
{
  // A null text removes the entry; an empty text is stored.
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
  // A throwaway error with a placeholder domain reuses the error's typed lookup of the underlying
  // entry.
  return RLError(QStringLiteral("-"), 0, userInfo()).underlyingError();
}

void RLErrorBuilder::setUnderlyingError(const RLError &error)
{
  // Setting none removes the entry rather than storing a none error.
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
  // Unlike RLError::errorStyle, a missing entry reads as 0 here.
  return userInfo().value(RLErrorStyleKey).toLongLong();
}

void RLErrorBuilder::setErrorStyle(qint64 style)
{
  setUserInfoValue(RLErrorStyleKey, style);
}

void RLErrorBuilder::addRecoveryOptionWithTitle(const QString &title, const RLRecoveryBlock &handler)
{
  // Titles, blocks and attempter change through one writeLocked handle, so the parallel entries
  // are updated together.
  const auto userInfo = m_userInfo.writeLocked();
  QStringList titles = userInfo->value(NSLocalizedRecoveryOptionsErrorKey).toStringList();
  titles.append(title);
  userInfo->insert(NSLocalizedRecoveryOptionsErrorKey, titles);

  // The existing blocks are copied into a new list, so errors already generated keep their old
  // shared list. After adding "A" then "B" the titles are ("A", "B") and the list holds two
  // blocks.
  std::vector<RLRecoveryBlock> blocks;
  const QVariant stored = userInfo->value(RLRecoveryBlocksErrorKey);
  if (stored.metaType() == QMetaType::fromType<RLRecoveryBlockList>()) {
    if (const auto &list = stored.value<RLRecoveryBlockList>().blocks)
      blocks = *list;
  }
  // An empty handler is replaced by a block answering none, so titles and blocks stay aligned by
  // index.
  blocks.push_back(handler ? handler : RLRecoveryBlock([](const RLError &) { return RLError(); }));
  userInfo->insert(RLRecoveryBlocksErrorKey,
                   QVariant::fromValue(
                       RLRecoveryBlockList{std::make_shared<const std::vector<RLRecoveryBlock>>(std::move(blocks))}));

  // An attempter already present, custom or not, is kept.
  if (!userInfo->contains(NSRecoveryAttempterErrorKey))
    userInfo->insert(NSRecoveryAttempterErrorKey,
                     QVariant::fromValue(RLErrorRecoveryAttempterPtr(RLBlockErrorRecoveryAttempter::attempter())));
}

void RLErrorBuilder::clearRecoveryOptionsAndBlocks()
{
  m_userInfo.write([](QVariantMap &userInfo) {
    // The attempter entry stays, so canRecover can remain true with no options.
    userInfo.remove(NSLocalizedRecoveryOptionsErrorKey);
    userInfo.remove(RLRecoveryBlocksErrorKey);
  });
}

void RLErrorBuilder::takeAttributesFromError(const RLError &error)
{
  // Replaces domain, code and the whole user info; nothing the builder held survives.
  m_domain = error.domain();
  m_code = error.code();
  setUserInfo(error.userInfo());
}

bool RLBlockErrorRecoveryAttempter::attemptRecoveryFromError(const RLError &error, quint64 optionIndex)
{
  const std::optional<RLRecoveryBlockList> blocks = error.recoveryBlocks();
  // The index is unsigned, so only the upper bound needs checking; out of range runs no block.
  if (!blocks || optionIndex >= quint64(blocks->size()))
    return false;
  const RLRecoveryBlock &block = (*blocks->blocks)[size_t(optionIndex)];
  // Each run overwrites the kept follow-up, with none when the block answers none, and counts as
  // recovered whatever the block answered.
  setRecoveryError(block ? block(error) : RLError());
  return true;
}

RLError RLBlockErrorRecoveryAttempter::recoveryError() const
{
  return m_recoveryError.get();
}

void RLBlockErrorRecoveryAttempter::setRecoveryError(const RLError &error)
{
  m_recoveryError.set(error);
}

} // namespace velmora
