/*
 * Creates a regular album in a library opened through the photo framework and fills it with the
 * selected photos. perform runs the steps in a fixed order: it optionally deletes same-titled
 * regular albums in the target folder, creates and places the album in one change, fetches it back
 * by identifier, sets the undo, then adds the photos one batch per change. Each failure throws
 * RLErrorException and ends the run, but changes already saved stay in the library. The fetch
 * options are built once and shared by every later fetch.
 */
#include "stores/photokit/KLPhotoKitCreateAlbumOperation.h"

#include "appfoundation/analytics/KLAnalytics.h"
#include "foundation/collections/RLBatching.h"
#include "foundation/defaults/RLLocalizedString.h"
#include "foundation/userdefaults/RLUserDefaults.h"
#include "librarystore/changes/KLDeleteAlbumsOperation.h"
#include "librarystore/changes/KLDeletePhotosOperations.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/objects/KLObjectIdentifier.h"
#include "librarystore/tracker/KLAssetTracker.h"
#include "platform/photos/PHChangeRequest.h"
#include "stores/photokit/KLPhotoKitAlbumOperationSupport.h"

namespace velmora {

// m_photoLibrary is opened from m_libraryDescriptor, not from the parameter. This only works
// because the descriptor is declared before the library and so is already set; reordering the
// fields would read it unset.
KLPhotoKitCreateAlbumOperation::KLPhotoKitCreateAlbumOperation(KLLibraryDescriptor libraryDescriptor,
                                                               std::optional<KLCreateAlbumLocation> location,
                                                               const KLAssetSelection &assetSelection,
                                                               QString albumName, bool deleteExistingAlbum,
                                                               std::shared_ptr<KLAssetTracker> assetTracker)
    : KLOperation("KLCreateAlbumOperation"), m_libraryDescriptor(std::move(libraryDescriptor)),
      m_location(std::move(location)), m_assetSelection(assetSelection.createCopy()), m_albumName(std::move(albumName)),
      m_deleteExistingAlbum(deleteExistingAlbum), m_assetTracker(std::move(assetTracker)),
      m_photoLibrary(kl_photokit_ops::openLibrary(m_libraryDescriptor))
{
  setEnableMainThreadProgress(true);
  setLocalizedTitle(
      RLLocalizedString(QStringLiteral("Creating Album"), QStringLiteral("Create album operation localized title")));
  setLocalizedLongActionDescription(
      RLLocalizedString(QStringLiteral("creating the album %@"),
                        QStringLiteral("Create album operation localized long action description"), m_albumName));
}

// Built on first use and kept, so the refetch of the new album and the photo lookup use the same
// options. Unlike the synchronized fields, this one has no lock.
const PHFetchOptions &KLPhotoKitCreateAlbumOperation::fetchOptions()
{
  if (!m_fetchOptions)
    m_fetchOptions = KLFetchOptionsWithPhotoLibrary(m_photoLibrary);
  return *m_fetchOptions;
}

QString KLPhotoKitCreateAlbumOperation::libraryPath() const
{
  return m_photoLibrary->photoLibraryURL();
}

// Returns only when every batch was added, because any failure in addAssets throws past the
// return.
QString KLPhotoKitCreateAlbumOperation::perform()
{
  const qint64 count = m_assetSelection.count();
  const QString comment = QStringLiteral("Create album operation progress message");
  updateLocalizedDescription(
      RLLocalizedString(QStringLiteral("Creating album “%@” with %lld photos…"), comment, m_albumName, count));
  logInfoString(RLLocalizedString(QStringLiteral("Creating album “%@” with %lld photos in library %@"), comment,
                                  m_albumName, count, libraryPath()));

  // The deletion must run before the album is created: it matches by title, so running it
  // afterwards would also delete the new album.
  if (m_deleteExistingAlbum)
    deleteExistingAlbums(insertionLocation());
  // Computes the insertion location again, after the deletion, so the child index is worked out
  // against the folder as it is now.
  const PHAssetCollectionPtr album = createAssetCollection();
  const QString albumUuid = album->localIdentifier();
  // Offered before the photos go in: a failed batch leaves an album the user can still take back.
  m_undoOperation.set(
      std::make_shared<KLDeleteAlbumsOperation>(m_libraryDescriptor, QStringList(), QStringList{albumUuid}));
  addAssets(*album);
  return albumUuid;
}

// Computed anew on each call and never stored; deleteExistingAlbums and createAssetCollection each
// ask for their own.
KLInsertionLocation KLPhotoKitCreateAlbumOperation::insertionLocation() const
{
  return kl_photokit_ops::insertionLocation(m_photoLibrary, m_location, m_albumTypeInfo);
}

void KLPhotoKitCreateAlbumOperation::deleteExistingAlbums(const KLInsertionLocation &target)
{
  // Only the target folder's albums: one of the same title elsewhere in the tree is another album of the user's.
  const PHFetchOptions options = KLDefaultFetchOptions(m_photoLibrary);
  // With a parent folder, only that folder's children are searched; without one, only the
  // top-level user collections.
  const PHFetchResult<PHCollection> children =
      target.parent ? PHCollection::fetchCollectionsInCollectionList(*target.parent, options)
                    : PHCollection::fetchTopLevelUserCollectionsWithOptions(options);
  PHObjectList existing;
  // Folders, smart albums and albums whose title differs even slightly are skipped. Only an asset
  // collection of album type and regular subtype, titled exactly m_albumName, is removed.
  for (const PHCollectionPtr &child : children.allObjects()) {
    const auto album = std::dynamic_pointer_cast<const PHAssetCollection>(child);
    if (album && album->assetCollectionType() == PHAssetCollectionTypeAlbum &&
        album->assetCollectionSubtype() == PHAssetCollectionSubtypeAlbumRegular &&
        album->localizedTitle() == m_albumName)
      existing.append(album);
  }
  if (existing.isEmpty())
    return;
  // Every match goes in one change. If it fails, the exception stops perform before any album is
  // created.
  const auto deleted =
      performChanges(*m_photoLibrary, [&] { PHAssetCollectionChangeRequest::deleteAssetCollections(existing); });
  if (!deleted)
    throw RLErrorException(deleted.error());
}

PHAssetCollectionPtr KLPhotoKitCreateAlbumOperation::createAssetCollection()
{
  const QString status = RLLocalizedString(QStringLiteral("Creating album “%@”…"),
                                           QStringLiteral("Create album operation progress message"), m_albumName);
  updateLocalizedDescription(status);
  logInfoString(status);

  const KLInsertionLocation target = insertionLocation();
  // Records the parent's identifier, or the text "null" at the top level, together with the child
  // index the album is meant to take.
  KLBreadcrumb::add(KLBreadcrumbCategories::createCollectionList, std::nullopt,
                    {{QStringLiteral("parentCollectionListIdentifier"),
                      target.parent ? target.parent->localIdentifier() : QStringLiteral("null")},
                     {QStringLiteral("childIndex"), QString::number(target.index)}});

  // Creation and placement in the folder happen inside the same change block. The block hands out
  // the placeholder's identifier, because the real collection can only be fetched after the change
  // is saved.
  const auto created = performChanges(*m_photoLibrary, [&] {
    const auto request = PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(m_albumName);
    const auto placeholder = request->placeholderForCreatedAssetCollection();
    kl_photokit_ops::placeInFolder(m_photoLibrary, placeholder, target);
    return placeholder ? placeholder->localIdentifier() : QString();
  });
  if (!created)
    throw RLErrorException(created.error());
  PHAssetCollectionPtr album;
  // An empty identifier, meaning no placeholder, skips the fetch and leaves album null. It then
  // ends in the error below, as does a fetch that finds nothing.
  if (!created->isEmpty())
    album = PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({*created}, fetchOptions()).firstObject();
  if (!album)
    throw RLErrorException(RLError::errorWithDescription(
        RLLocalizedString(QStringLiteral("Could not create asset collection with name “%@” in library %@"),
                          QStringLiteral("Create album operation error"), m_albumName, libraryPath())));
  return album;
}

PHFetchResult<PHAsset> KLPhotoKitCreateAlbumOperation::fetchAssets(const QStringList &uuids)
{
  const PHFetchResult<PHAsset> found = PHAsset::fetchAssetsWithLocalIdentifiers(uuids, fetchOptions());
  // When the fetch found as many photos as the selection holds, the missing identifiers are not
  // worked out at all.
  if (found.count() == m_assetSelection.count())
    return found;
  const std::shared_ptr<KLTransferStats> stats = transferStats();
  // Each missing photo gets one error log line. It is counted only when transfer stats were set.
  for (const QString &uuid : kl_photokit_ops::identifiersNotFound(uuids, found)) {
    logErrorString(RLLocalizedString(QStringLiteral("Could not find photo with uuid %@, will not be added to album"),
                                     QStringLiteral("Create album log message"), uuid));
    if (stats)
      stats->incrementCount(KLTransferStatKeyErrorsLogged);
  }
  return found;
}

void KLPhotoKitCreateAlbumOperation::addAssets(const PHAssetCollection &album)
{
  const QString status = RLLocalizedString(QStringLiteral("Adding photos to album “%@”…"),
                                           QStringLiteral("Create album operation progress message"), m_albumName);
  updateLocalizedDescription(status);
  logInfoString(status);

  // Null entries in the selection are skipped, so they never reach the fetch.
  QStringList uuids;
  for (const KLAssetPtr &asset : m_assetSelection.allAssets())
    if (asset)
      uuids.append(asset->uuid());
  // The value under this key decides the batches. For example, with a value of 100 and no photos
  // found, no change is made at all; with 0 and no photos found, RLSplit still receives the empty
  // list.
  const qint64 batchSize = RLUserDefaults::standardUserDefaults().integerForKey(KLTrashDuplicatesBatchSizeDefaultsKey);
  const QList<PHAssetPtr> photos = fetchAssets(uuids).allObjects();
  // Without a batch size one change takes every photo (an empty one included); with one, an empty selection makes
  // no change at all.
  const std::vector<QList<PHAssetPtr>> batches =
      batchSize >= 1 && photos.isEmpty() ? std::vector<QList<PHAssetPtr>>() : RLSplit(photos, batchSize);
  for (const QList<PHAssetPtr> &batch : batches) {
    // The block builds the batch description only if debug logging asks for it.
    logDebugBlock([&] { return QStringLiteral("Adding asset batch ") + kl_photokit_ops::batchDescription(batch); });
    // Each batch is saved as its own change. If batch two fails, batch one stays in the album, and
    // the undo already set still deletes the album.
    const auto added = performChanges(
        *m_photoLibrary, [&] { kl_photokit_ops::addToAlbum(album, PHObjects(batch), m_albumName, libraryPath()); });
    if (!added)
      throw RLErrorException(added.error());
    // Counted and tracked once the change is saved: a failed batch added nothing.
    if (const std::shared_ptr<KLTransferStats> stats = transferStats())
      stats->incrementCount(KLTransferStatKeyPhotosAddedToNonkeeperAlbum, qint64(batch.size()));
    // Each saved photo is marked duplicateDeleted under its local identifier paired with this
    // library's identifier. A tracker failure throws after the batch was already saved and
    // counted.
    if (m_assetTracker) {
      for (const PHAssetPtr &photo : batch) {
        const RLResult<> tracked =
            m_assetTracker->update(KLObjectIdentifier(photo->localIdentifier(), m_libraryDescriptor.identifier()),
                                   KLAssetResult::duplicateDeleted, std::nullopt);
        if (!tracked)
          throw RLErrorException(tracked.error());
      }
    }
  }
}

} // namespace velmora
