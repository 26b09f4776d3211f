/*
 * Serves an album's members as a fetch result that follows the album's membership live. make()
 * locks the album, constructs the result and then calls startObservingAlbum(). That snapshots
 * member object IDs into m_objectIDs and observes the album's assets key before and after each
 * change. The will-change step records the old IDs. The did-change step reads the new ones, stores
 * them, computes the difference and sends change details to the registered observers. count() and
 * assetAtIndex() answer from the snapshot, and assetAtIndex resolves an ID first in the album's
 * context, then through the store's own context.
 */
#include "stores/direct/KLDirectAssetCollectionFetchResult.h"

#include "foundation/collections/RLChangeSteps.h"
#include "foundation/logging/RLLogManager.h"
#include "foundation/logging/RLLogger.h"
#include "librarystore/fetch/KLFetchResultChangeDetails.h"
#include "stores/direct/KLDirectAsset.h"
#include "stores/direct/KLDirectStore.h"

#include <vector>

namespace velmora {

using objectgraph::NSManagedObjectID;

namespace {

// The album key whose changes drive the will-change and did-change notifications.
const QString kAssetsKey = QStringLiteral("assets");

} // namespace

std::shared_ptr<KLDirectAssetCollectionFetchResult>
KLDirectAssetCollectionFetchResult::make(const std::shared_ptr<KLManagedAlbum> &managedAlbum,
                                         const std::shared_ptr<KLDirectStore> &directStore)
{
  std::optional<KLManagedObjectLock<KLManagedAlbum>> lock = KLManagedObjectLock<KLManagedAlbum>::make(managedAlbum);
  if (!lock)
    return nullptr;
  auto fetchResult = std::make_shared<KLDirectAssetCollectionFetchResult>(std::move(*lock), directStore);
  // The observation's tasks hold the result weakly, which needs it made first.
  fetchResult->startObservingAlbum();
  return fetchResult;
}

KLDirectAssetCollectionFetchResult::KLDirectAssetCollectionFetchResult(
    KLManagedObjectLock<KLManagedAlbum> managedAlbum, const std::shared_ptr<KLDirectStore> &directStore)
    : m_managedAlbum(std::move(managedAlbum)), m_directStore(directStore)
{}

KLDirectAssetCollectionFetchResult::~KLDirectAssetCollectionFetchResult() = default;

QList<NSManagedObjectID> KLDirectAssetCollectionFetchResult::memberIDs() const
{
  QList<NSManagedObjectID> ids;
  // IDs follow the order of the album's assets list, which is the order the indices in
  // assetAtIndex refer to.
  for (const std::shared_ptr<KLManagedAsset> &asset : m_managedAlbum.object()->assets())
    ids.append(asset->objectID());
  return ids;
}

void KLDirectAssetCollectionFetchResult::startObservingAlbum()
{
  // weak_from_this is empty unless the object is already owned by a shared pointer, which is why
  // make() calls this after make_shared; otherwise no change would ever reach the result.
  std::weak_ptr<KLDirectAssetCollectionFetchResult> weakSelf = weak_from_this();
  m_managedAlbum.read([&](KLManagedAlbum &album) {
    // Reading the members first also makes the context follow them through its merges.
    m_objectIDs.set(memberIDs());
    m_observationManager.addObserverOfObject(
        &album, kAssetsKey,
        [weakSelf](RLObservable *, const RLKeyValueChangeRecord &) {
          if (auto self = weakSelf.lock())
            self->albumWillChangeAssets();
        },
        [weakSelf](RLObservable *, const RLKeyValueChangeRecord &) {
          if (auto self = weakSelf.lock())
            self->albumDidChangeAssets();
        });
  });
}

void KLDirectAssetCollectionFetchResult::albumWillChangeAssets()
{
  // Snapshots the members before the change so the did-change step has something to compare
  // against.
  m_oldObjectIDs = memberIDs();
}

void KLDirectAssetCollectionFetchResult::albumDidChangeAssets()
{
  // A did-change with no preceding will-change carries no old list and is ignored, leaving the
  // snapshot as it was.
  if (!m_oldObjectIDs)
    return;
  // Clears the pending list, so a repeated did-change without a new will-change is ignored.
  const QList<NSManagedObjectID> oldIDs = *std::exchange(m_oldObjectIDs, std::nullopt);
  const QList<NSManagedObjectID> newIDs = memberIDs();
  const auto difference = RLCollectionDifference<NSManagedObjectID>::difference(
      std::vector<NSManagedObjectID>(oldIDs.begin(), oldIDs.end()),
      std::vector<NSManagedObjectID>(newIDs.begin(), newIDs.end()));
  // The snapshot is stored before the empty check, so count() reflects the album even when no
  // observer is told.
  m_objectIDs.set(newIDs);
  if (difference.isEmpty())
    return;
  const KLFetchResultChangeDetails details = KLFetchResultChangeDetails::fromDifference(difference);
  // Observers are notified from a local copy of the group, so observers added or removed during
  // notification do not affect this pass.
  KLLibraryObserverGroup<KLFetchResult> observers = m_observers.get();
  observers.notifyObservers(shared_from_this(), details);
}

qint64 KLDirectAssetCollectionFetchResult::count() const
{
  return m_objectIDs.read([](const QList<NSManagedObjectID> &ids) { return qint64(ids.size()); });
}

void KLDirectAssetCollectionFetchResult::logError(const QString &message) const
{
  // Falls back to the general logger when no logger was set on the result.
  const std::shared_ptr<RLLogger> log = logger() ? logger() : RLLogManager::defaultManager().generalLogger();
  log->logErrorString(message);
}

KLAssetPtr KLDirectAssetCollectionFetchResult::assetAtIndex(qint64 index) const
{
  const std::shared_ptr<KLDirectStore> store = m_directStore.lock();
  if (!store) {
    // A view may still draw after its library closed: nothing at the position, no abort.
    logError(QStringLiteral("Tried to access asset at %1").arg(index));
    return nullptr;
  }
  const std::optional<NSManagedObjectID> objectID =
      m_objectIDs.read([&](const QList<NSManagedObjectID> &ids) -> std::optional<NSManagedObjectID> {
        // For example, with 3 members an index of 3 or -1 gives nothing and is logged as "at 3 of
        // 3" or "at -1 of 3".
        if (index < 0 || index >= ids.size())
          return std::nullopt;
        return ids.at(qsizetype(index));
      });
  if (!objectID) {
    logError(QStringLiteral("Tried to access asset at %1 of %2").arg(index).arg(count()));
    return nullptr;
  }
  auto [managedAsset, title] = m_managedAlbum.read([&](KLManagedAlbum &album) {
    // The ID is resolved in the album's context; an object that is not a KLManagedAsset casts to
    // null and is reported below.
    return std::make_pair(std::dynamic_pointer_cast<KLManagedAsset>(m_managedAlbum.context()->objectWithID(*objectID)),
                          album.title());
  });
  if (!managedAsset) {
    logError(QStringLiteral("Found non KLManagedAsset at index %1 of album %2")
                 .arg(index)
                 .arg(title.isEmpty() ? QStringLiteral("null") : title));
    return nullptr;
  }
  // Not nested in the album's lock: the store's context may be another one.
  return store->perform([&, managedAsset = managedAsset](objectgraph::NSManagedObjectContext &) -> KLAssetPtr {
    // The store maps the managed asset to its own asset object inside its own perform, separate
    // from the album's read.
    return store->directAsset(managedAsset);
  });
}

void KLDirectAssetCollectionFetchResult::addObserver(const std::shared_ptr<Observer> &observer)
{
  // A null observer is ignored rather than stored.
  if (observer)
    m_observers.write([&](KLLibraryObserverGroup<KLFetchResult> &group) { group.addObserver(observer); });
}

void KLDirectAssetCollectionFetchResult::removeObserver(const QString &identifier)
{
  // Observers are removed by identifier.
  m_observers.write([&](KLLibraryObserverGroup<KLFetchResult> &group) { group.removeObserver(identifier); });
}

} // namespace velmora
