#pragma once

// Deleting albums and folders through the running photo application. Each collection's path from the top of the
// folder tree is taken when the operation is made; the run walks each path through the photo application's
// elements and deletes the last one by its identifier, never by its position, so that a list that changed in the
// meantime cannot turn the delete onto another album.

#include "appfoundation/library/KLLibraryDescriptor.h"
#include "appfoundation/operations/KLAsyncOperation.h"
#include "librarystore/KLLibraryStoreTypes.h"
#include "librarystore/changes/KLAlbumOperations.h"

#include <QList>
#include <QString>

#include <memory>
#include <vector>

namespace velmora {

class KLDirectDeleteCollectionsOperation : public KLAsyncOperation,
                                           public RLAsyncOperationProtocol<void>,
                                           public KLDeleteAlbumsOperationProtocol
{
public:
  struct PathComponent
  {
    QString uuid; // as the store reports it
    bool isFolder = false;
    friend bool operator==(const PathComponent &, const PathComponent &) = default;
  };
  using Path = QList<PathComponent>;

  // Null collections are passed over.
  KLDirectDeleteCollectionsOperation(KLLibraryDescriptor libraryDescriptor,
                                     const std::vector<KLCollectionPtr> &collections);

  // From the outermost folder below the root list down to the collection itself.
  static Path pathOfCollection(const KLCollection &collection);

  const KLLibraryDescriptor &libraryDescriptor() const { return m_libraryDescriptor; }
  const QList<Path> &collectionUuidPaths() const { return m_collectionUuidPaths; }
  std::shared_ptr<RLOperation> undoOperation() const override { return nullptr; }
  KLOperationProtocol &applicationOperation() override { return *this; }

  // Paths are deleted in order; the first failure ends the run, and what was deleted before stays deleted.
  void perform() override;

private:
  void deletePath(const Path &path);

  const KLLibraryDescriptor m_libraryDescriptor;
  const QList<Path> m_collectionUuidPaths;
};

} // namespace velmora
