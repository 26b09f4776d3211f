/*
 * Holds the outcome of one duplicate run. Groups are listed lazily from the match database's group
 * table, each given a pointer back to this analysis, and kept with an identifier map and the
 * listing error in one synchronized Groups value. Asset lookups ask the database for a group
 * identifier and then use that map. Statistics, counts and saved size are all derived by walking
 * every photo of every group through enumerateDuplicatePhotos.
 */
#include "duplicates/results/KLDuplicateAnalysis.h"

#include "duplicates/database/KLDuplicateMatchDatabase.h"
#include "duplicates/results/KLDuplicatesStrings.h"
#include "foundation/logging/RLLogger.h"
#include "librarystore/assets/KLAssetOperations.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/tracker/KLAssetTracker.h"

namespace velmora {

namespace {
const QString kAnalysisComment = QStringLiteral("Duplicate analysis log info");
}

std::shared_ptr<KLDuplicateAnalysis>
KLDuplicateAnalysis::create(std::shared_ptr<KLAssetTracker> assetTracker, AnalysisType type,
                            std::shared_ptr<KLDuplicateMatchDatabase> duplicateMatchDatabase, QString matchTableName)
{
  // The constructor is private, so std::make_shared cannot reach it. Building the shared_ptr here
  // also makes sure the object is shared-owned, which shared_from_this in ensureGroupsLoaded
  // requires.
  return std::shared_ptr<KLDuplicateAnalysis>(new KLDuplicateAnalysis(
      std::move(assetTracker), type, std::move(duplicateMatchDatabase), std::move(matchTableName)));
}

KLDuplicateAnalysis::KLDuplicateAnalysis(std::shared_ptr<KLAssetTracker> assetTracker, AnalysisType type,
                                         std::shared_ptr<KLDuplicateMatchDatabase> duplicateMatchDatabase,
                                         QString matchTableName)
    : m_assetTracker(std::move(assetTracker)), m_type(type),
      m_duplicateMatchDatabase(std::move(duplicateMatchDatabase)), m_matchGroupTableName(std::move(matchTableName)),
      m_notificationCenter(std::make_shared<RLNotificationCenter>()),
      m_duplicateStats(std::make_shared<KLDuplicateStats>())
{}

void KLDuplicateAnalysis::ensureGroupsLoaded() const
{
  // This fast path skips the load lock once the groups are in.
  if (m_groups.read([](const Groups &groups) { return groups.loaded; }))
    return;
  std::lock_guard lock(m_loadLock);
  // The check is repeated under the lock because another thread may have finished loading while
  // this one waited; without it the listing would run twice.
  if (m_groups.read([](const Groups &groups) { return groups.loaded; }))
    return;
  // Each group keeps a shared pointer back to this analysis.
  const auto self =
      std::static_pointer_cast<KLDuplicateAnalysis>(std::const_pointer_cast<RLKeyValueCoding>(shared_from_this()));
  // The groups are built in a local and published with one set, so readers never see a half-filled
  // list or map.
  Groups loaded;
  // Set even when the listing fails, so a failed listing is not retried; the groups listed before
  // the failure stay and the error is stored.
  loaded.loaded = true;
  RLResult<> listed = m_duplicateMatchDatabase->enumerateDuplicateGroupIdentifiers(
      m_matchGroupTableName, [&](const QString &identifier) -> RLResult<> {
        auto group = std::make_shared<KLDuplicateGroup>(identifier, std::vector<KLDuplicatePhotoPtr>());
        group->setDuplicateAnalysis(self);
        loaded.byIdentifier.insert(identifier, group);
        loaded.list.push_back(std::move(group));
        return {};
      });
  if (!listed)
    loaded.loadError = listed.error();
  m_groups.set(std::move(loaded));
}

std::vector<KLDuplicateGroupPtr> KLDuplicateAnalysis::duplicateGroups() const
{
  ensureGroupsLoaded();
  // Returns a copy of the pointer vector, so callers can iterate it while another thread replaces
  // the list.
  return m_groups.read([](const Groups &groups) { return groups.list; });
}

void KLDuplicateAnalysis::setDuplicateGroups(std::vector<KLDuplicateGroupPtr> groups)
{
  ensureGroupsLoaded();
  // Loading first keeps a later first read from overwriting this list with the table's groups.
  m_groups.write([&](Groups &state) { state.list = std::move(groups); });
}

RLResult<> KLDuplicateAnalysis::loadDuplicateGroups() const
{
  ensureGroupsLoaded();
  const RLError error = m_groups.read([](const Groups &groups) { return groups.loadError; });
  if (error)
    return RLFailure(error);
  return {};
}

KLLibraryStoreGroup KLDuplicateAnalysis::libraryStoreGroup() const
{
  return m_assetTracker ? m_assetTracker->libraryStoreGroup() : KLLibraryStoreGroup();
}

std::shared_ptr<RLNotificationCenter> KLDuplicateAnalysis::notificationCenter() const
{
  return m_notificationCenter.get();
}

void KLDuplicateAnalysis::setNotificationCenter(std::shared_ptr<RLNotificationCenter> center)
{
  m_notificationCenter.set(std::move(center));
}

std::shared_ptr<KLDuplicateStats> KLDuplicateAnalysis::duplicateStats() const
{
  return m_duplicateStats.get();
}

void KLDuplicateAnalysis::setDuplicateStats(std::shared_ptr<KLDuplicateStats> stats)
{
  m_duplicateStats.set(std::move(stats));
}

RLResult<std::optional<std::vector<KLObjectIdentifier>>>
KLDuplicateAnalysis::matchGroupMembers(const QString &groupIdentifier) const
{
  // A database error becomes a failure, a missing group an empty optional, and a found group a
  // copy of its asset identifiers.
  auto group = m_duplicateMatchDatabase->findMatchGroup(m_matchGroupTableName, groupIdentifier);
  if (!group)
    return RLFailure(group.error());
  if (!*group)
    return std::optional<std::vector<KLObjectIdentifier>>();
  const QList<KLObjectIdentifier> &members = (*group)->assetIdentifiers;
  return std::optional<std::vector<KLObjectIdentifier>>(
      std::vector<KLObjectIdentifier>(members.cbegin(), members.cend()));
}

std::optional<QString> KLDuplicateAnalysis::groupIdentifierFor(const KLObjectIdentifier &identifier) const
{
  // Lookup errors become none, so a caller cannot tell a database failure from an object in no
  // group.
  auto found = m_duplicateMatchDatabase->findDuplicateGroupIdentifier(identifier, m_matchGroupTableName);
  if (!found)
    return std::nullopt;
  return *found;
}

KLDuplicateGroupPtr KLDuplicateAnalysis::duplicateGroupForAssetIdentifier(const KLObjectIdentifier &identifier) const
{
  const std::optional<QString> groupIdentifier = groupIdentifierFor(identifier);
  if (!groupIdentifier)
    return nullptr;
  // Only reads the map and never loads it. Before the first load this gives null, and groups put
  // in by setDuplicateGroups are not found.
  return m_groups.read([&](const Groups &groups) { return groups.byIdentifier.value(*groupIdentifier); });
}

KLDuplicateGroupPtr KLDuplicateAnalysis::duplicateGroupForPhoto(const KLAsset &photo) const
{
  return duplicateGroupForAssetIdentifier(KLAssetIdentifier(photo));
}

std::optional<std::pair<KLDuplicatePhotoPtr, KLDuplicateGroupPtr>>
KLDuplicateAnalysis::duplicatePhotoAndGroup(const KLAsset &photo) const
{
  const KLObjectIdentifier identifier = KLAssetIdentifier(photo);
  const KLDuplicateGroupPtr group = duplicateGroupForAssetIdentifier(identifier);
  if (!group)
    return std::nullopt;
  // The object can have a group identifier yet be missing from that group's photos; then no pair
  // is returned.
  if (KLDuplicatePhotoPtr member = group->duplicatePhoto(identifier))
    return std::make_pair(member, group);
  return std::nullopt;
}

KLAssetPtr KLDuplicateAnalysis::duplicateReplacement(const KLObjectIdentifier &identifier)
{
  const KLDuplicateGroupPtr group = duplicateGroupForAssetIdentifier(identifier);
  if (!group)
    return nullptr;
  const std::vector<KLDuplicatePhotoPtr> keepers = group->keeperPhotos();
  // Only the first keeper counts. With keepers [B, C], asking for A gives B, asking for B gives
  // null, and asking for C gives B.
  if (keepers.empty() || KLAssetIdentifier(*keepers.front()->photo()) == identifier)
    return nullptr;
  return keepers.front()->photo();
}

void KLDuplicateAnalysis::recalculateStats()
{
  KLDuplicateStats::Counts counts;
  // The counts are built from scratch over all groups and set in one call.
  for (const KLDuplicateGroupPtr &group : duplicateGroups())
    counts.addGroup(group->duplicatePhotos());
  duplicateStats()->setCounts(counts);
}

void KLDuplicateAnalysis::enumerateDuplicatePhotos(
    const std::function<void(const KLDuplicatePhotoPtr &photo, bool *stop)> &block) const
{
  for (const KLDuplicateGroupPtr &group : duplicateGroups())
    for (const KLDuplicatePhotoPtr &photo : group->duplicatePhotos()) {
      // The flag is fresh for each photo, and the return leaves both loops, so the block sees
      // nothing after the photo on which it stopped.
      bool stop = false;
      block(photo, &stop);
      if (stop)
        return;
    }
}

qint64 KLDuplicateAnalysis::calculateTotalSavedSize() const
{
  qint64 total = 0;
  enumerateDuplicatePhotos([&](const KLDuplicatePhotoPtr &photo, bool *) {
    // For example, a group of three 2 MB photos with one keeper adds 4 MB.
    if (!photo->isKeeper())
      total += KLTotalAssetResourceSize(*photo->photo());
  });
  return total;
}

qint64 KLDuplicateAnalysis::numDuplicatePhotos() const
{
  qint64 count = 0;
  enumerateDuplicatePhotos([&](const KLDuplicatePhotoPtr &, bool *) { ++count; });
  return count;
}

qint64 KLDuplicateAnalysis::numKeepers() const
{
  qint64 count = 0;
  enumerateDuplicatePhotos([&](const KLDuplicatePhotoPtr &photo, bool *) { count += photo->isKeeper() ? 1 : 0; });
  return count;
}

qint64 KLDuplicateAnalysis::numNonKeepers() const
{
  return numNonKeepers(std::nullopt);
}

qint64 KLDuplicateAnalysis::numNonKeepers(const std::optional<QString> &libraryIdentifier) const
{
  qint64 count = 0;
  enumerateDuplicatePhotos([&](const KLDuplicatePhotoPtr &photo, bool *) {
    // Without a library identifier every non-keeper counts; with one, only non-keepers whose asset
    // is in that library.
    if (!photo->isKeeper() && (!libraryIdentifier || photo->photo()->libraryIdentifier() == *libraryIdentifier))
      ++count;
  });
  return count;
}

void KLDuplicateAnalysis::logAnalysisInfoToLogger(const std::shared_ptr<RLLogger> &logger) const
{
  if (!logger)
    return;
  const std::vector<KLDuplicateGroupPtr> groups = duplicateGroups();
  if (groups.empty()) {
    // A listing that failed found nothing, which is not the same as finding no duplicates.
    if (const RLError error = m_groups.read([](const Groups &state) { return state.loadError; }))
      logger->logErrorString(QStringLiteral("Could not read the duplicate groups: ") + error.localizedDescription());
    else
      logger->logInfoString(KLDuplicatesLocalizedString(QStringLiteral("No duplicates found"), kAnalysisComment));
    return;
  }
  // Logs the summary line, then one entry holding every group's description, comma-separated
  // inside brackets.
  logger->logInfoString(duplicateStats()->localizedSummary());
  QStringList descriptions;
  for (const KLDuplicateGroupPtr &group : groups) {
    const QLocale locale;
    descriptions << group->descriptionWithLocale(&locale, 0);
  }
  logger->logInfoString(KLDuplicatesLocalizedString(QStringLiteral("%@"), kAnalysisComment,
                                                    QStringLiteral("[\n") + descriptions.join(QStringLiteral(",\n")) +
                                                        QStringLiteral("]")));
}

QVariantMap KLDuplicateAnalysis::debugDictionary() const
{
  // duplicateGroups() loads the groups if needed, so a debug dump can start the database listing.
  QVariantMap dictionary = RLObject::debugDictionary();
  QVariantList groups;
  for (const KLDuplicateGroupPtr &group : duplicateGroups())
    groups << group->debugDictionary();
  dictionary.insert(QStringLiteral("duplicateGroups"), groups);
  return dictionary;
}

} // namespace velmora
