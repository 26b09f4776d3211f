/*
 * Moves photos to a library's trash in batched change transactions and builds the restore that
 * reverses it. KLUserDeletePhotosOperation groups its input by library and runs one
 * KLTrashPhotosOperation per library, in a sorted order, as a sub-operation. It gathers the
 * framework objects each one trashed into a map that becomes a KLUndeletePhotosOperation. The
 * restore walks the same map, and its own undo is a new user deletion built from the restored
 * objects' local identifiers. Each level stores what it finished before it rethrows a failure.
 */
#include "librarystore/changes/KLDeletePhotosOperations.h"

#include "appfoundation/photokit/KLPhotoKitExtensions.h"
#include "foundation/collections/RLBatching.h"
#include "foundation/userdefaults/RLUserDefaults.h"
#include "librarystore/changes/KLChangeSupport_p.h"
#include "librarystore/datasources/KLAssetDataSource.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/store/KLLibraryStore.h"
#include "librarystore/tracker/KLTransferStats.h"
#include "platform/photos/PHChangeRequest.h"

#include <algorithm>

namespace velmora {

namespace {

// Libraries are handled in a fixed order, so that a run that fails part-way fails at the same place again.
template <class Map>
QList<KLLibraryDescriptor> librariesInOrder(const Map &map)
{
  // Descriptors are ordered by identifier, then by URL string, so two with the same identifier
  // still get a fixed order.
  QList<KLLibraryDescriptor> libraries = map.keys();
  std::sort(libraries.begin(), libraries.end(), [](const KLLibraryDescriptor &a, const KLLibraryDescriptor &b) {
    return std::pair(a.identifier(), a.url().toString()) < std::pair(b.identifier(), b.url().toString());
  });
  return libraries;
}

qint64 photoCount(const KLUserDeletePhotosOperation::AssetInput &input)
{
  // Counts the input as given: a selection's own count, or the sum of the list sizes, before
  // grouping or removing repeats.
  if (const auto *selection = std::get_if<KLAssetSelection>(&input))
    return selection->count();
  qint64 count = 0;
  for (const QStringList &uuids : std::get<KLAssetUuidsByLibrary>(input))
    count += uuids.size();
  return count;
}

KLAssetUuidsByLibrary localIdentifiersByLibrary(const KLTrashedAssetsByLibrary &assets)
{
  KLAssetUuidsByLibrary uuids;
  for (auto it = assets.cbegin(); it != assets.cend(); ++it) {
    QStringList &list = uuids[it.key()];
    for (const PHAssetPtr &asset : it.value())
      list.append(asset->localIdentifier());
  }
  return uuids;
}

} // namespace

// --- Trashing the photos of one library -------------------------------------------------------------------------

KLTrashPhotosOperation::KLTrashPhotosOperation(KLLibraryDescriptor libraryDescriptor, QStringList assetUuids)
    : KLOperation("KLTrashPhotosOperation"), m_libraryDescriptor(std::move(libraryDescriptor)),
      m_assetUuids(std::move(assetUuids))
{}

KLAssetCount KLTrashPhotosOperation::perform()
{
  KLAssetCount total = KLAssetCount::zero();
  const PHPhotoLibraryPtr library = kl_changes::openLibrary(m_libraryDescriptor);
  const PHFetchOptions options = KLFetchOptionsWithPhotoLibrary(library);
  QList<PHAssetPtr> handled;
  logDebugBlock([&] { return QStringLiteral("Trashing photo uuids ") + kl_changes::printedList(m_assetUuids); });

  // The counter and the undo cover what the transactions did, up to a failure.
  const auto finish = [&] {
    // Adds the number of objects trashed by successful transactions, not the number of uuids asked
    // for. With no stats set, nothing is counted.
    if (m_transferStats)
      m_transferStats->incrementCount(KLTransferStatKeyPhotosMovedToTrash, handled.size());
    // Set even to an empty list, so deletedAssets() holds a value after perform returns or a
    // transaction fails.
    m_deletedAssets.set(handled);
  };
  // Read from the standard user defaults on every run and handed to RLSplit, which cuts the uuids
  // into batches.
  const qint64 batchSize = RLUserDefaults::standardUserDefaults().integerForKey(KLTrashDuplicatesBatchSizeDefaultsKey);
  for (const QStringList &batch : RLSplit(m_assetUuids, batchSize)) {
    // The logged number counts uuids in the batch, which can be more than the fetch finds.
    logInfoString(kl_changes::text(QStringLiteral("Telling Photos to move %lld photos to the trash"),
                                   QStringLiteral("Trash photos log message"), qint64(batch.size())));
    // Fetched before the change block, so uuids the library lacks drop out here and are neither
    // deleted nor counted.
    const PHFetchResult<PHAsset> assets = PHAsset::fetchAssetsWithLocalIdentifiers(batch, options);
    const auto trashed = performChanges(*library, [&] {
      PHAssetChangeRequest::deleteAssets(assets);
      // The transaction yields the count of the fetched result, which joins the total only once
      // the change succeeded.
      return KLAssetCountOfFetchResult(assets);
    });
    if (!trashed) {
      finish();
      throw RLErrorException(trashed.error());
    }
    total += *trashed;
    // Only objects from successful transactions are added, so the undo never covers a failed
    // batch.
    handled += assets.allObjects();
  }
  finish();
  return total;
}

// --- A user's deletion ------------------------------------------------------------------------------------------

KLUserDeletePhotosOperation::KLUserDeletePhotosOperation(const KLAssetSelection &assets)
    : KLOperation("KLUserDeletePhotosOperation"), m_assets(assets.createCopy())
{
  setEnableMainThreadProgress(true);
  setLocalizedStatusMessage(
      kl_changes::text(QStringLiteral("Deleting photos…"), QStringLiteral("Delete photos status message")));
}

KLUserDeletePhotosOperation::KLUserDeletePhotosOperation(KLAssetUuidsByLibrary assetsByLibrary)
    : KLOperation("KLUserDeletePhotosOperation"), m_assets(std::move(assetsByLibrary))
{
  setEnableMainThreadProgress(true);
  setLocalizedStatusMessage(
      kl_changes::text(QStringLiteral("Deleting photos…"), QStringLiteral("Delete photos status message")));
}

KLAssetUuidsByLibrary KLUserDeletePhotosOperation::groupedByLibrary() const
{
  // Input already grouped by library is used as given, without removing repeated uuids.
  if (const auto *byLibrary = std::get_if<KLAssetUuidsByLibrary>(&m_assets))
    return *byLibrary;
  KLAssetUuidsByLibrary grouped;
  // A selection is resolved at run time. Null entries and assets whose store is gone are dropped,
  // and a uuid seen twice in one library is kept once.
  for (const KLAssetPtr &asset : std::get<KLAssetSelection>(m_assets).allAssets()) {
    const KLLibraryStorePtr store = asset ? asset->libraryStore() : nullptr;
    if (!store)
      continue;
    QStringList &uuids = grouped[store->libraryDescriptor()];
    if (!uuids.contains(asset->uuid()))
      uuids.append(asset->uuid());
  }
  return grouped;
}

KLAssetCount KLUserDeletePhotosOperation::perform()
{
  updateLocalizedDescription(kl_changes::text(QStringLiteral("Deleting %lld photos…"),
                                              QStringLiteral("Delete photos operation progress message"),
                                              photoCount(m_assets)));
  const KLAssetUuidsByLibrary grouped = groupedByLibrary();
  KLAssetCount total = KLAssetCount::zero();
  KLTrashedAssetsByLibrary trashed;
  for (const KLLibraryDescriptor &library : librariesInOrder(grouped)) {
    auto trash = std::make_shared<KLTrashPhotosOperation>(library, grouped.value(library));
    trash->setTransferStats(std::make_shared<KLTransferStats>());
    try {
      // Its count joins the total only when it returns without throwing.
      total += performSubOperation(trash, qint64(0));
      // A library that had none of the photos still gets an entry, with an empty list.
      trashed.insert(library, trash->deletedAssets().value_or(QList<PHAssetPtr>()));
    } catch (const RLErrorException &) {
      // Photos trashed before the failure, in this library or earlier ones, can still be brought back.
      if (const auto partial = trash->deletedAssets(); partial && !partial->isEmpty())
        trashed.insert(library, *partial);
      // The undo is stored only when some library actually lost photos; the original error is then
      // rethrown unchanged.
      if (std::any_of(trashed.cbegin(), trashed.cend(), [](const auto &assets) { return !assets.isEmpty(); }))
        m_undoOperation.set(std::make_shared<KLUndeletePhotosOperation>(trashed));
      throw;
    }
  }
  // On success the undo is stored even if every list is empty.
  m_undoOperation.set(std::make_shared<KLUndeletePhotosOperation>(trashed));
  return total;
}

// --- Bringing photos back ---------------------------------------------------------------------------------------

KLUndeletePhotosOperation::KLUndeletePhotosOperation(KLTrashedAssetsByLibrary assetsByLibraryDescriptor)
    : KLAsyncOperation("KLUndeletePhotosOperation"), m_assetsByLibraryDescriptor(std::move(assetsByLibraryDescriptor))
{}

void KLUndeletePhotosOperation::perform()
{
  KLTrashedAssetsByLibrary restored;
  // Libraries are restored in the same sorted order in which they were trashed, one transaction
  // per library.
  for (const KLLibraryDescriptor &descriptor : librariesInOrder(m_assetsByLibraryDescriptor)) {
    const QList<PHAssetPtr> &assets = m_assetsByLibraryDescriptor[descriptor];
    const PHPhotoLibraryPtr library = kl_changes::openLibrary(descriptor);
    const auto done = performChanges(*library, [&] { PHAssetChangeRequest::undeleteAssets(PHObjects(assets)); });
    // The failed library is not added to restored, so the undo trashes again only the libraries
    // restored before it.
    if (!done) {
      // The libraries restored before the failure can be trashed again.
      if (!restored.isEmpty())
        m_undoOperation.set(std::make_shared<KLUserDeletePhotosOperation>(localIdentifiersByLibrary(restored)));
      throw RLErrorException(done.error());
    }
    restored.insert(descriptor, assets);
  }
  // The undo trashes again by local identifier, through a new KLUserDeletePhotosOperation that
  // holds its own undo in turn.
  m_undoOperation.set(std::make_shared<KLUserDeletePhotosOperation>(localIdentifiersByLibrary(restored)));
}

} // namespace velmora
