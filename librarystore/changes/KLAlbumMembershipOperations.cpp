/*
 * Adds photos to an album and removes them from it, each operation leaving the other as its undo.
 * Both operations fetch the album and the asked photos by local identifier, compare them with the
 * album's current members, and change only what differs, in one change block. Afterwards each
 * stores an undo naming just the photos it changed, in the caller's identifier form. A removal
 * records each photo's position in the album; the undo's adding operation reinserts the photos
 * there when those positions still fit.
 */
#include "librarystore/changes/KLAlbumMembershipOperations.h"

#include "appfoundation/photokit/KLPhotoKitExtensions.h"
#include "librarystore/changes/KLChangeSupport_p.h"
#include "platform/photos/PHChangeRequest.h"

namespace velmora {

namespace {

QStringList withoutDuplicates(QStringList uuids)
{
  // Keeps the first occurrence of each identifier, in the original order.
  uuids.removeDuplicates();
  return uuids;
}

// The caller's form of an asset's identifier: the local identifier itself or its bare uuid.
QString callerUuid(const QStringList &asked, const PHAsset &asset)
{
  const QString &local = asset.localIdentifier();
  // When the caller asked by the full local identifier, it is returned as is; otherwise the part
  // before the first '/' is returned, e.g. "A1/L0/001" becomes "A1". This lets found photos be
  // matched and reported in the caller's own strings.
  return asked.contains(local) ? local : local.section(QLatin1Char('/'), 0, 0);
}

} // namespace

// --- Adding -----------------------------------------------------------------------------------------------------

KLAddPhotosToAlbumOperation::KLAddPhotosToAlbumOperation(KLLibraryDescriptor libraryDescriptor, QStringList photoUuids,
                                                         QString albumUuid, QString albumName)
    : KLAddPhotosToAlbumOperation(std::move(libraryDescriptor), std::move(photoUuids), std::move(albumUuid),
                                  std::move(albumName), {})
{}

// The library is opened when the operation is made, not when it runs. m_photoLibrary is
// initialized from m_libraryDescriptor, which is declared, and therefore initialized, before it.
KLAddPhotosToAlbumOperation::KLAddPhotosToAlbumOperation(KLLibraryDescriptor libraryDescriptor, QStringList photoUuids,
                                                         QString albumUuid, QString albumName, QList<qint64> positions)
    : KLOperation("KLAddPhotosToAlbumOperation"), m_libraryDescriptor(std::move(libraryDescriptor)),
      m_photoUuids(std::move(photoUuids)), m_albumUuid(std::move(albumUuid)), m_albumName(std::move(albumName)),
      m_positions(std::move(positions)), m_photoLibrary(kl_changes::openLibrary(m_libraryDescriptor))
{}

std::shared_ptr<RLOperation> KLAddPhotosToAlbumOperation::undoOperation() const
{
  return m_undoOperation.get();
}

PHAssetCollectionPtr KLAddPhotosToAlbumOperation::fetchAlbum() const
{
  PHAssetCollectionPtr album =
      PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({m_albumUuid}, KLDefaultFetchOptions(m_photoLibrary))
          .firstObject();
  if (!album)
    throw RLErrorException(
        RLError::errorWithDescription(QStringLiteral("Asset collection not found for uuid ") + m_albumUuid));
  return album;
}

PHFetchResult<PHAsset> KLAddPhotosToAlbumOperation::fetchPhotos() const
{
  const QStringList asked = withoutDuplicates(m_photoUuids);
  PHFetchResult<PHAsset> photos =
      PHAsset::fetchAssetsWithLocalIdentifiers(asked, KLDefaultFetchOptions(m_photoLibrary));
  // A count short of the deduplicated list means some identifiers were not found; they are named
  // in the caller's form. Example: asking for A, B and C and finding A and C throws naming B.
  if (photos.count() != asked.size()) {
    QSet<QString> found;
    for (qsizetype i = 0; i < photos.count(); ++i)
      found.insert(callerUuid(asked, *photos.objectAtIndex(i)));
    QStringList missing;
    for (const QString &uuid : asked)
      if (!found.contains(uuid))
        missing.append(uuid);
    throw RLErrorException(RLError::errorWithDescription(QStringLiteral("Could not fetch asset uuids ") +
                                                         kl_changes::printedList(missing)));
  }
  return photos;
}

void KLAddPhotosToAlbumOperation::perform()
{
  // The count is of m_photoUuids as given, duplicates included; %lld and %@ are filled with it and
  // the album name.
  const QString status =
      kl_changes::text(QStringLiteral("Adding %lld photos to album “%@”"),
                       QStringLiteral("Add photos progress message"), qint64(m_photoUuids.size()), m_albumName);
  logDebugString(status);
  updateLocalizedDescription(status);
  logInfoString(status);

  const PHAssetCollectionPtr album = fetchAlbum();
  const PHFetchResult<PHAsset> photos = fetchPhotos();
  const QStringList asked = withoutDuplicates(m_photoUuids);
  // Members are read before the change, so the positions below are measured against the album as
  // it was.
  const QStringList members =
      PHAsset::fetchAssetsInAssetCollection(*album, KLDefaultFetchOptions(m_photoLibrary)).allLocalIdentifiers();

  // Only photos the album does not hold yet are added, and only they are taken out again by the undo.
  PHObjectList added;
  QStringList addedUuids;
  QList<qint64> addedPositions;
  for (qsizetype i = 0; i < photos.count(); ++i) {
    const PHAssetPtr photo = photos.objectAtIndex(i);
    if (members.contains(photo->localIdentifier()))
      continue;
    const QString uuid = callerUuid(asked, *photo);
    added.append(photo);
    addedUuids.append(uuid);
    // A photo's wanted position is looked up by the caller's form of its identifier, at its first
    // occurrence; -1 marks no position, as with the constructor that passes none.
    const qsizetype asIndex = m_photoUuids.indexOf(uuid);
    addedPositions.append(asIndex >= 0 && asIndex < m_positions.size() ? m_positions[asIndex] : -1);
  }

  bool changed = false;
  const auto done = performChanges(*m_photoLibrary, [&] {
    const auto request = PHAssetCollectionChangeRequest::changeRequestForAssetCollection(*album);
    if (request && !added.isEmpty()) {
      // Back to their old places when every one of them is known and still fits, else to the end.
      bool fits = !addedPositions.contains(-1);
      for (qsizetype k = 0; fits && k < addedPositions.size(); ++k)
        fits = addedPositions[k] <= members.size() + k && (k == 0 || addedPositions[k] > addedPositions[k - 1]);
      if (fits)
        request->insertAssets(added, RLIndexSet::fromIndexes(addedPositions));
      else
        request->addAssets(added);
      // Set only when a request was made and something was added; otherwise the undo is given an
      // empty list.
      changed = true;
    }
    logInfoString(kl_changes::text(QStringLiteral("Waiting for Photos to finish adding photos to album…"),
                                   QStringLiteral("Add photos log message")));
    return true;
  });
  if (!done)
    throw RLErrorException(done.error());
  logInfoString(kl_changes::text(QStringLiteral("Photos added to album successfully"),
                                 QStringLiteral("Add photos progress message")));

  m_undoOperation.set(std::make_shared<KLRemovePhotosFromAlbumOperation>(
      m_libraryDescriptor, m_albumUuid, changed ? addedUuids : QStringList(), m_albumName));
}

// --- Removing ---------------------------------------------------------------------------------------------------

KLRemovePhotosFromAlbumOperation::KLRemovePhotosFromAlbumOperation(KLLibraryDescriptor libraryDescriptor,
                                                                   QString collectionUuid, QStringList assetUuids,
                                                                   QString collectionName)
    : KLAsyncOperation("KLRemovePhotosFromAlbumOperation"), m_libraryDescriptor(std::move(libraryDescriptor)),
      m_collectionUuid(std::move(collectionUuid)), m_assetUuids(std::move(assetUuids)),
      m_collectionName(std::move(collectionName))
{}

std::shared_ptr<RLOperation> KLRemovePhotosFromAlbumOperation::undoOperation() const
{
  return m_undoOperation.get();
}

KLAssetCount KLRemovePhotosFromAlbumOperation::perform()
{
  const PHPhotoLibraryPtr library = kl_changes::openLibrary(m_libraryDescriptor);
  const PHFetchOptions options = KLFetchOptionsWithPhotoLibrary(library);
  const PHAssetCollectionPtr album =
      PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({m_collectionUuid}, options).firstObject();
  if (!album)
    throw RLErrorException(
        RLError::errorWithDescription(QStringLiteral("Could not find album to remove photos ") + m_collectionUuid));
  const QStringList asked = withoutDuplicates(m_assetUuids);
  const PHFetchResult<PHAsset> photos = PHAsset::fetchAssetsWithLocalIdentifiers(asked, options);
  const QStringList members = PHAsset::fetchAssetsInAssetCollection(*album, options).allLocalIdentifiers();

  // Only members are removed and counted; the undo puts each back at the place it had.
  struct Removed
  {
    qint64 position;
    PHAssetPtr photo;
  };
  std::vector<Removed> removed;
  for (qsizetype i = 0; i < photos.count(); ++i) {
    const PHAssetPtr photo = photos.objectAtIndex(i);
    // A photo counts only if it is a member now; its index among the members is its place, kept
    // for the undo.
    if (const qsizetype position = members.indexOf(photo->localIdentifier()); position >= 0)
      removed.push_back({position, photo});
  }
  // With nothing to remove, zero is returned and no undo is set.
  if (removed.empty())
    return KLAssetCount::zero();
  // Sorted by place so the undo's positions ascend, as the adding constructor requires.
  std::sort(removed.begin(), removed.end(), [](const Removed &a, const Removed &b) { return a.position < b.position; });

  PHObjectList objects;
  for (const Removed &r : removed)
    objects.append(r.photo);
  bool changed = false;
  const auto done = performChanges(*library, [&] {
    if (const auto request = PHAssetCollectionChangeRequest::changeRequestForAssetCollection(*album)) {
      request->removeAssets(objects);
      changed = true;
    }
    return true;
  });
  if (!done)
    throw RLErrorException(done.error());

  KLAssetCount count;
  QStringList uuids;
  QList<qint64> positions;
  // The count and undo lists are filled only when a request was written, the count by each photo's
  // media type; otherwise the undo gets empty lists.
  if (changed) {
    for (const Removed &r : removed) {
      count += KLAssetCount::withMediaType(r.photo->mediaType(), 1);
      uuids.append(callerUuid(asked, *r.photo));
      positions.append(r.position);
    }
  }
  m_undoOperation.set(std::make_shared<KLAddPhotosToAlbumOperation>(m_libraryDescriptor, uuids, m_collectionUuid,
                                                                    m_collectionName, positions));
  return count;
}

} // namespace velmora
