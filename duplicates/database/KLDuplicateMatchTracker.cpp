/*
 * Keeps, for one logical match table and media type, the set of assets already placed in a
 * duplicate group, and writes each newly found group through the match database's addGroup. All
 * counters and the matched set live in one RLSynchronized State, so parallel searches share them
 * and recordMembers can check and write as one step. Searches call assetSearched or
 * countAssetSearched once per asset, and progressMessage reports both counts from the same state.
 */
#include "duplicates/database/KLDuplicateMatchTracker.h"

#include "duplicates/database/KLDuplicatesBundle.h"
#include "foundation/logging/RLLogger.h"

#include <QUuid>

namespace velmora {

KLDuplicateMatchTracker::KLDuplicateMatchTracker(std::shared_ptr<KLDuplicateMatchDatabase> matchDatabase,
                                                 QString matchTableName, PHAssetMediaType assetMediaType,
                                                 std::shared_ptr<RLLogger> logger)
    : m_matchDatabase(std::move(matchDatabase)), m_matchTableName(std::move(matchTableName)),
      m_assetMediaType(assetMediaType), m_logger(std::move(logger))
{}

RLResult<> KLDuplicateMatchTracker::createMatchTable()
{
  // Makes the tables of this logical name for every media type, not only the tracker's own;
  // existing tables are kept, so a second call is harmless.
  return m_matchDatabase->createMatchTable(m_matchTableName);
}

bool KLDuplicateMatchTracker::isAlreadyMatched(const KLObjectIdentifier &identifier) const
{
  return isAnyAlreadyMatched({identifier});
}

bool KLDuplicateMatchTracker::isAnyAlreadyMatched(const QList<KLObjectIdentifier> &identifiers) const
{
  // Takes only the read lock; an empty list gives false because any_of finds nothing.
  return m_state.read([&](const State &state) {
    return std::any_of(identifiers.cbegin(), identifiers.cend(),
                       [&](const KLObjectIdentifier &identifier) { return state.alreadyMatched.contains(identifier); });
  });
}

RLResult<>
KLDuplicateMatchTracker::recordMembers(const std::vector<std::pair<KLObjectIdentifier, PHAssetMediaType>> &members)
{
  // The identifiers are gathered before the lock is taken, so the locked section only checks and
  // writes.
  QList<KLObjectIdentifier> identifiers;
  for (const auto &member : members)
    identifiers.append(member.first);
  // The check and the write run under one lock, so of two overlapping sets exactly the first is recorded.
  return m_state.write([&](State &state) -> RLResult<> {
    const bool overlaps =
        std::any_of(identifiers.cbegin(), identifiers.cend(),
                    [&](const KLObjectIdentifier &identifier) { return state.alreadyMatched.contains(identifier); });
    if (overlaps) {
      if (m_logger) {
        QStringList texts;
        for (const KLObjectIdentifier &identifier : std::as_const(identifiers))
          texts.append(identifier.description());
        m_logger->logDebugString(QStringLiteral("Already matched, not adding again [") +
                                 texts.join(QStringLiteral(", ")) + QLatin1Char(']'));
      }
      // A dropped set counts as success: the group count stays the same and the caller cannot tell
      // it apart from a written group.
      return {};
    }
    // One fresh identifier per group, in upper-case hexadecimal groups without braces, shared by
    // every row of the group.
    const QString groupIdentifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    std::vector<KLDuplicateMatchEntry> entries;
    entries.reserve(members.size());
    // Each row keeps its own media type, so one group may reach both the image and the video table
    // of this logical name.
    for (const auto &[identifier, mediaType] : members)
      entries.push_back({KLDuplicateMatch(identifier, groupIdentifier), mediaType});
    // A group is written whole or not at all, so a failed write leaves no partial group that could share its
    // members with a later one.
    if (auto written = m_matchDatabase->addGroup(entries, m_matchTableName); !written)
      return written;
    // The count and the matched set change only after the write succeeded, so after a failure
    // these members can still be grouped later.
    state.numDuplicateGroupsFound += 1;
    for (const KLObjectIdentifier &identifier : std::as_const(identifiers))
      state.alreadyMatched.insert(identifier);
    return {};
  });
}

void KLDuplicateMatchTracker::markMatched(const QList<KLObjectIdentifier> &identifiers)
{
  // Marks members without writing rows or counting a group, which keeps them out of every later
  // group of this tracker.
  m_state.write([&](State &state) {
    for (const KLObjectIdentifier &identifier : identifiers)
      state.alreadyMatched.insert(identifier);
  });
}

std::pair<qint64, QString> KLDuplicateMatchTracker::assetSearched()
{
  // The count and the text are made under one write lock, so the text always shows the returned
  // count: the third call returns 3 and "3 photos searched, …".
  return m_state.write([&](State &state) {
    state.numAssetsSearched += 1;
    return std::pair{state.numAssetsSearched, progressMessage(state, m_assetMediaType)};
  });
}

qint64 KLDuplicateMatchTracker::countAssetSearched()
{
  // Pre-increment returns the new count, the same number assetSearched would return.
  return m_state.write([](State &state) { return ++state.numAssetsSearched; });
}

QString KLDuplicateMatchTracker::progressMessage() const
{
  return m_state.read([&](const State &state) { return progressMessage(state, m_assetMediaType); });
}

QString KLDuplicateMatchTracker::progressMessage(const State &state, PHAssetMediaType assetMediaType)
{
  const QString comment = QStringLiteral("KLHashIndexer progress message");
  // Only the video media type gets the video text; images and every other type are reported as
  // photos.
  if (assetMediaType == PHAssetMediaTypeVideo)
    return KLDuplicatesText(QStringLiteral("%lld videos searched, %lld duplicate groups found"), comment,
                            state.numAssetsSearched, state.numDuplicateGroupsFound);
  return KLDuplicatesText(QStringLiteral("%lld photos searched, %lld duplicate groups found"), comment,
                          state.numAssetsSearched, state.numDuplicateGroupsFound);
}

qint64 KLDuplicateMatchTracker::numDuplicateGroupsFound() const
{
  return m_state.read([](const State &state) { return state.numDuplicateGroupsFound; });
}

qint64 KLDuplicateMatchTracker::numAssetsSearched() const
{
  return m_state.read([](const State &state) { return state.numAssetsSearched; });
}

} // namespace velmora
