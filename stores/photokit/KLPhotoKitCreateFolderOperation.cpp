/*
 * Creates one empty folder in a library opened through the photo framework. perform works out
 * where the folder goes, then in a single change creates the folder with a localized default title
 * and places it. It then fetches the folder back by identifier and only then sets the undo and
 * returns the identifier; every failure throws.
 */
#include "stores/photokit/KLPhotoKitCreateFolderOperation.h"

#include "foundation/defaults/RLLocalizedString.h"
#include "librarystore/changes/KLDeleteAlbumsOperation.h"
#include "platform/photos/PHChangeRequest.h"
#include "stores/photokit/KLPhotoKitAlbumOperationSupport.h"

namespace velmora {

// The library is opened from the member descriptor, which is declared, and so set, before
// m_photoLibrary.
KLPhotoKitCreateFolderOperation::KLPhotoKitCreateFolderOperation(KLLibraryDescriptor libraryDescriptor,
                                                                 std::optional<KLCreateAlbumLocation> location)
    : KLAsyncOperation("KLCreateCollectionListOperation"), m_libraryDescriptor(std::move(libraryDescriptor)),
      m_location(std::move(location)), m_photoLibrary(kl_photokit_ops::openLibrary(m_libraryDescriptor))
{}

// Made on the first fetch and reused afterwards.
const PHFetchOptions &KLPhotoKitCreateFolderOperation::fetchOptions()
{
  if (!m_fetchOptions)
    m_fetchOptions = KLDefaultFetchOptions(m_photoLibrary);
  return *m_fetchOptions;
}

QString KLPhotoKitCreateFolderOperation::perform()
{
  const KLInsertionLocation target = kl_photokit_ops::insertionLocation(m_photoLibrary, m_location, m_albumTypeInfo);
  // The block returns the placeholder's identifier, or an empty string when the framework gave no
  // placeholder.
  const auto created = performChanges(*m_photoLibrary, [&] {
    const auto request = PHCollectionListChangeRequest::creationRequestForCollectionListWithTitle(
        RLLocalizedString(QStringLiteral("Untitled Folder"), QString()));
    const auto placeholder = request->placeholderForCreatedCollectionList();
    kl_photokit_ops::placeInFolder(m_photoLibrary, placeholder, target);
    return placeholder ? placeholder->localIdentifier() : QString();
  });
  if (!created)
    throw RLErrorException(created.error());
  // An empty identifier or a failed refetch both fall through to the error below, and no undo is
  // set.
  if (!created->isEmpty()) {
    if (const PHCollectionListPtr folder =
            PHCollectionList::fetchCollectionListsWithLocalIdentifiers({*created}, fetchOptions()).firstObject()) {
      // The folder's identifier goes in the first list, the one for folders; the album list stays
      // empty.
      m_undoOperation.set(std::make_shared<KLDeleteAlbumsOperation>(
          m_libraryDescriptor, QStringList{folder->localIdentifier()}, QStringList()));
      return folder->localIdentifier();
    }
  }
  throw RLErrorException(RLError::errorWithDescription(
      RLLocalizedString(QStringLiteral("Could not create album folder in library %@"),
                        QStringLiteral("Create album operation error"), m_photoLibrary->photoLibraryURL())));
}

} // namespace velmora
