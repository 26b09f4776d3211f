/*
 * Holds one duplicate group's identifier, optional name and photos, and derives its count, keeper
 * split, date and descriptions from that photo list. Every reader goes through duplicatePhotos().
 * With no live analysis, it answers the list given to the constructor. With a live analysis, it
 * reads the member identifiers from the analysis once, makes a KLDuplicatePhoto for each asset the
 * analysis's store group has, and keeps that list for later calls. A failed read keeps an empty
 * list and stores the error for photosFetchError(). All mutable fields share one synchronized
 * State, and m_fetchLock only serializes the first fetch.
 */
#include "duplicates/results/KLDuplicateGroup.h"

#include "duplicates/results/KLDuplicateAnalysis.h"
#include "duplicates/results/KLDuplicatesStrings.h"
#include "foundation/logging/RLLogManager.h"
#include "foundation/logging/RLLogger.h"
#include "librarystore/assets/KLAssetOperations.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/tracker/KLAssetTracker.h"

namespace velmora {

// Both values go into State under its write lock; the list becomes the detached (manual) list.
KLDuplicateGroup::KLDuplicateGroup(QString identifier, std::vector<KLDuplicatePhotoPtr> duplicatePhotos)
{
  m_state.write([&](State &state) {
    state.identifier = std::move(identifier);
    state.manualDuplicatePhotos = std::move(duplicatePhotos);
  });
}

const RLKeyTable &KLDuplicateGroup::staticKeyTable()
{
  // A function-local static is built once, even under concurrent first calls. Chaining to
  // RLObject's table keeps the base keys readable. photoCount and date have no setter, so they are
  // read-only by key.
  static const RLKeyTable table = [] {
    RLKeyTable t(&RLObject::staticKeyTable());
    t.property(QStringLiteral("name"), &KLDuplicateGroup::name, &KLDuplicateGroup::setName);
    t.property(QStringLiteral("identifier"), &KLDuplicateGroup::identifier, &KLDuplicateGroup::setIdentifier);
    t.property(QStringLiteral("photoCount"), &KLDuplicateGroup::photoCount);
    t.property(QStringLiteral("date"), &KLDuplicateGroup::date);
    return t;
  }();
  return table;
}

std::vector<KLDuplicatePhotoPtr> KLDuplicateGroup::duplicatePhotos() const
{
  // The analysis is held weakly, so each call decides its mode afresh: once the analysis is gone,
  // the manual list is answered again even though a fetched list is still kept.
  const std::shared_ptr<KLDuplicateAnalysis> analysis = duplicateAnalysis();
  if (!analysis)
    return m_state.read([](const State &state) { return state.manualDuplicatePhotos; });
  // Fast path without the fetch lock, taken on every call after the first fetch.
  if (auto fetched = m_state.read([](const State &state) { return state.fetchedDuplicatePhotos; }))
    return *fetched;
  // Two first readers must not make two photo lists: keeper flags set on a list that is then dropped would be lost.
  std::lock_guard lock(m_fetchLock);
  // Checked again under the lock: a second first reader that waited here finds the list the first
  // one stored and returns it.
  if (auto fetched = m_state.read([](const State &state) { return state.fetchedDuplicatePhotos; }))
    return *fetched;
  // fetchDuplicatePhotos is non-const, because it records fetchError.
  std::vector<KLDuplicatePhotoPtr> photos = const_cast<KLDuplicateGroup *>(this)->fetchDuplicatePhotos(analysis);
  // Stored before the lock is released, so a waiting reader sees it at the re-check.
  m_state.write([&](State &state) { state.fetchedDuplicatePhotos = photos; });
  return photos;
}

std::vector<KLDuplicatePhotoPtr>
KLDuplicateGroup::fetchDuplicatePhotos(const std::shared_ptr<KLDuplicateAnalysis> &analysis)
{
  const QString groupIdentifier = identifier();
  // Three outcomes: an error, no member list at all, or the identifiers of the members.
  RLResult<std::optional<std::vector<KLObjectIdentifier>>> members = analysis->matchGroupMembers(groupIdentifier);
  if (!members) {
    // An empty group would read as "nothing to trash"; keep the reason where the evaluation and the views find it.
    RLLogManager::defaultManager().generalLogger()->logErrorString(
        QStringLiteral("Could not read the photos of duplicate group ") + groupIdentifier + QStringLiteral(": ") +
        members.error().localizedDescription());
    m_state.write([&](State &state) { state.fetchError = members.error(); });
    return {};
  }
  // A group with no member list reads as empty, without an error.
  if (!*members)
    return {};
  const KLLibraryStoreGroup stores = analysis->libraryStoreGroup();
  // Each photo gets a weak back reference to this group, which must already be held by a shared
  // pointer.
  const auto self = std::static_pointer_cast<KLDuplicateGroup>(shared_from_this());
  std::vector<KLDuplicatePhotoPtr> photos;
  // Members that the store group cannot resolve are skipped silently. For example, 3 members with
  // 1 unresolvable give a 2-photo group.
  for (const KLObjectIdentifier &member : **members)
    if (KLAssetPtr asset = stores.asset(member))
      photos.push_back(std::make_shared<KLDuplicatePhoto>(std::move(asset), self));
  return photos;
}

RLError KLDuplicateGroup::photosFetchError() const
{
  return m_state.read([](const State &state) { return state.fetchError; });
}

KLDuplicatePhotoPtr KLDuplicateGroup::duplicatePhoto(const KLObjectIdentifier &identifier) const
{
  // Linear scan that recomputes each asset's identifier rather than using the photo's kept one;
  // the first match wins, and nullptr means no match.
  for (const KLDuplicatePhotoPtr &photo : duplicatePhotos())
    if (KLAssetIdentifier(*photo->photo()) == identifier)
      return photo;
  return nullptr;
}

std::vector<KLDuplicatePhotoPtr> KLDuplicateGroup::keeperPhotos() const
{
  std::vector<KLDuplicatePhotoPtr> keepers;
  // This and nonkeeperPhotos each read the list and the flags separately, so together they split
  // the group exactly only when no flag changes between the two calls.
  for (const KLDuplicatePhotoPtr &photo : duplicatePhotos())
    if (photo->isKeeper())
      keepers.push_back(photo);
  return keepers;
}

std::vector<KLDuplicatePhotoPtr> KLDuplicateGroup::nonkeeperPhotos() const
{
  std::vector<KLDuplicatePhotoPtr> nonkeepers;
  for (const KLDuplicatePhotoPtr &photo : duplicatePhotos())
    if (!photo->isKeeper())
      nonkeepers.push_back(photo);
  return nonkeepers;
}

std::optional<QString> KLDuplicateGroup::name() const
{
  return m_state.read([](const State &state) { return state.name; });
}

void KLDuplicateGroup::setName(const std::optional<QString> &name)
{
  m_state.write([&](State &state) { state.name = name; });
}

QString KLDuplicateGroup::identifier() const
{
  return m_state.read([](const State &state) { return state.identifier; });
}

void KLDuplicateGroup::setIdentifier(const QString &identifier)
{
  m_state.write([&](State &state) { state.identifier = identifier; });
}

void KLDuplicateGroup::setDuplicateAnalysis(const std::shared_ptr<KLDuplicateAnalysis> &analysis)
{
  m_duplicateAnalysis = analysis;
}

QDateTime KLDuplicateGroup::date() const
{
  // Year 1, midnight UTC, stands in as the earliest date for groups without one.
  static const QDateTime distantPast(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
  const std::vector<KLDuplicatePhotoPtr> photos = duplicatePhotos();
  if (photos.empty())
    return distantPast;
  // Only the first photo is consulted: a dateless first photo gives the distant past even if later
  // photos have dates.
  return photos.front()->photo()->date().value_or(distantPast);
}

bool KLDuplicateGroup::containsOnlyPhotos(const QString &originalLibraryIdentifier) const
{
  // An empty group answers true.
  for (const KLDuplicatePhotoPtr &photo : duplicatePhotos())
    if (photo->photo()->originalLibraryIdentifier() != originalLibraryIdentifier)
      return false;
  return true;
}

QString KLDuplicateGroup::descriptionWithLocale(const QLocale * /*locale*/, int /*indent*/) const
{
  QStringList entries;
  for (const KLDuplicatePhotoPtr &photo : duplicatePhotos())
    entries << QStringLiteral("\t\"") + photo->descriptionWithLocale() + QLatin1Char('"');
  // An empty group gives "[\n\n]".
  return QStringLiteral("[\n") + entries.join(QStringLiteral(",\n")) + QStringLiteral("\n]");
}

QVariantMap KLDuplicateGroup::debugDictionary() const
{
  // The base entries are kept, and the photos' own dictionaries are added under one key.
  QVariantMap dictionary = RLObject::debugDictionary();
  QVariantList photos;
  for (const KLDuplicatePhotoPtr &photo : duplicatePhotos())
    photos << photo->debugDictionary();
  dictionary.insert(QStringLiteral("duplicatePhotos"), photos);
  return dictionary;
}

} // namespace velmora
