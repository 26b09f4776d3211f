#include "duplicates/database/KLDuplicateMatchTracker.h"

namespace velmora {

KLDuplicateMatchTracker::KLDuplicateMatchTracker(std::shared_ptr<KLDuplicateMatchDatabase> matchDatabase,
                                                 QString matchTableName, PHAssetMediaType assetMediaType,
                                                 std::shared_ptr<RLLogger> logger)
    : m_matchDatabase(std::move(matchDatabase)), m_matchTableName(std::move(matchTableName)),
      m_assetMediaType(assetMediaType), m_logger(std::move(logger))
{}

RLResult<> KLDuplicateMatchTracker::createMatchTable()
{
  return m_matchDatabase->createMatchTable(m_matchTableName);
}

bool KLDuplicateMatchTracker::isAlreadyMatched(const KLObjectIdentifier &identifier) const
{
  return isAnyAlreadyMatched({identifier});
}

bool KLDuplicateMatchTracker::isAnyAlreadyMatched(const QList<KLObjectIdentifier> &) const
{
  return false;
}

RLResult<> KLDuplicateMatchTracker::recordMembers(const std::vector<std::pair<KLObjectIdentifier, PHAssetMediaType>> &)
{
  return RLFailure(RLError::errorWithDescription(QStringLiteral("Not built yet")));
}

void KLDuplicateMatchTracker::markMatched(const QList<KLObjectIdentifier> &)
{}

std::pair<qint64, QString> KLDuplicateMatchTracker::assetSearched()
{
  return {0, QString()};
}

QString KLDuplicateMatchTracker::progressMessage() const
{
  return {};
}

QString KLDuplicateMatchTracker::progressMessage(const State &, PHAssetMediaType)
{
  return {};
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
