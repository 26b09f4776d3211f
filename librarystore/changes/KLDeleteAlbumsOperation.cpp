/*
 * Deletes folders and albums from a photo library and restores them, each operation leaving the
 * other as its undo. withCollections sorts the collections of one store into folder uuids and
 * album uuids. perform deletes the folders, then the albums, in separate change transactions, and
 * keeps the fetched framework objects so KLUndeleteAlbumsOperation can restore the albums first
 * and the folders second. Each perform stores its undo in a synchronized slot before it rethrows a
 * transaction's error as RLErrorException.
 */
#include "librarystore/changes/KLDeleteAlbumsOperation.h"

#include "appfoundation/photokit/KLPhotoKitExtensions.h"
#include "librarystore/changes/KLChangeSupport_p.h"
#include "librarystore/collections/KLCollectionOperations.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/store/KLLibraryStore.h"
#include "platform/photos/PHChangeRequest.h"

namespace velmora {

namespace {

// Collects each object's local identifier in list order, turning framework objects held for a
// restore back into the uuids a KLDeleteAlbumsOperation takes.
template <class T>
QStringList localIdentifiers(const QList<std::shared_ptr<const T>> &objects)
{
  QStringList out;
  for (const auto &object : objects)
    out.append(object->localIdentifier());
  return out;
}

} // namespace

// --- Deleting ---------------------------------------------------------------------------------------------------

RLResult<std::shared_ptr<KLDeleteAlbumsOperation>>
KLDeleteAlbumsOperation::withCollections(const std::vector<KLCollectionPtr> &collections)
{
  // The store of the first collection is used for all of them, so an empty list has nothing to
  // take it from.
  if (collections.empty())
    return RLFailure(RLError::errorWithDescription(QStringLiteral("Tried to delete empty list of collections")));
  const KLLibraryStorePtr store = collections.front()->libraryStore();
  if (!store)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("The library of the collections is closed")));

  std::vector<KLCollectionPtr> folders;
  QStringList folderUuids;
  QStringList albumUuids;
  for (const KLCollectionPtr &collection : collections) {
    // Only folders already kept, that is, earlier in the list, are checked. For [F, A inside F,
    // B], F is kept as a folder, A is skipped and B becomes an album uuid.
    const bool below = std::any_of(folders.begin(), folders.end(),
                                   [&](const KLCollectionPtr &folder) { return KLIsDescendent(*collection, *folder); });
    if (below)
      continue;
    if (collection->asCollectionList()) {
      folders.push_back(collection);
      folderUuids.append(collection->uuid());
    } else {
      albumUuids.append(collection->uuid());
    }
  }
  return std::make_shared<KLDeleteAlbumsOperation>(store->libraryDescriptor(), folderUuids, albumUuids);
}

KLDeleteAlbumsOperation::KLDeleteAlbumsOperation(KLLibraryDescriptor libraryDescriptor, QStringList collectionListUuids,
                                                 QStringList assetCollectionUuids)
    : KLAsyncOperation("KLPhotoKitDeleteCollectionsOperation"), m_libraryDescriptor(std::move(libraryDescriptor)),
      m_collectionListUuids(std::move(collectionListUuids)), m_assetCollectionUuids(std::move(assetCollectionUuids))
{}

void KLDeleteAlbumsOperation::perform()
{
  const PHPhotoLibraryPtr library = kl_changes::openLibrary(m_libraryDescriptor);
  const PHFetchOptions options = KLFetchOptionsWithPhotoLibrary(library);
  QList<PHCollectionListPtr> folders;
  QList<PHAssetCollectionPtr> albums;

  // What was deleted can be brought back even when a later transaction fails.
  const auto holdUndo = [&] {
    // An undo is stored only when a transaction deleted something, so a run that found nothing
    // leaves undoOperation() empty.
    if (!folders.isEmpty() || !albums.isEmpty())
      m_undoOperation.set(std::make_shared<KLUndeleteAlbumsOperation>(m_libraryDescriptor, albums, folders));
  };
  if (!m_collectionListUuids.isEmpty()) {
    QList<PHCollectionListPtr> fetched;
    // The fetch runs inside the change block and its result is copied out, so the objects kept for
    // the undo are the ones the delete request was given.
    const auto done = performChanges(*library, [&] {
      const auto result = PHCollectionList::fetchCollectionListsWithLocalIdentifiers(m_collectionListUuids, options);
      PHCollectionListChangeRequest::deleteCollectionLists(PHObjects(result));
      fetched = result.allObjects();
    });
    // This fails before anything was deleted, so no undo is stored.
    if (!done)
      throw RLErrorException(done.error());
    // Assigned only after success, so holdUndo never records folders whose transaction failed.
    folders = fetched;
  }
  if (!m_assetCollectionUuids.isEmpty()) {
    QList<PHAssetCollectionPtr> fetched;
    const auto done = performChanges(*library, [&] {
      const auto result = PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers(m_assetCollectionUuids, options);
      PHAssetCollectionChangeRequest::deleteAssetCollections(PHObjects(result));
      fetched = result.allObjects();
    });
    if (!done) {
      // albums is still empty here, so the undo restores only the folders from the first
      // transaction.
      holdUndo();
      throw RLErrorException(done.error());
    }
    albums = fetched;
  }
  holdUndo();
}

// --- Bringing back ----------------------------------------------------------------------------------------------

KLUndeleteAlbumsOperation::KLUndeleteAlbumsOperation(KLLibraryDescriptor libraryDescriptor,
                                                     QList<std::shared_ptr<const PHAssetCollection>> assetCollections,
                                                     QList<std::shared_ptr<const PHCollectionList>> collectionLists)
    : KLAsyncOperation("KLUndeleteAlbumsOperation"), m_libraryDescriptor(std::move(libraryDescriptor)),
      m_assetCollections(std::move(assetCollections)), m_collectionLists(std::move(collectionLists))
{}

void KLUndeleteAlbumsOperation::perform()
{
  const PHPhotoLibraryPtr library = kl_changes::openLibrary(m_libraryDescriptor);
  // Albums are restored before folders; if this first transaction fails, nothing changed and no
  // undo is stored.
  if (!m_assetCollections.isEmpty()) {
    const auto done = performChanges(
        *library, [&] { PHAssetCollectionChangeRequest::undeleteAssetCollections(PHObjects(m_assetCollections)); });
    if (!done)
      throw RLErrorException(done.error());
  }
  if (!m_collectionLists.isEmpty()) {
    const auto done = performChanges(
        *library, [&] { PHCollectionListChangeRequest::undeleteCollectionLists(PHObjects(m_collectionLists)); });
    if (!done) {
      // The albums are back: their undo deletes them again.
      m_undoOperation.set(std::make_shared<KLDeleteAlbumsOperation>(m_libraryDescriptor, QStringList(),
                                                                    localIdentifiers(m_assetCollections)));
      throw RLErrorException(done.error());
    }
  }
  // The undo deletes by local identifier. When only folders or only albums were given, the other
  // list is empty and the delete's perform skips that transaction.
  m_undoOperation.set(std::make_shared<KLDeleteAlbumsOperation>(
      m_libraryDescriptor, localIdentifiers(m_collectionLists), localIdentifiers(m_assetCollections)));
}

} // namespace velmora
