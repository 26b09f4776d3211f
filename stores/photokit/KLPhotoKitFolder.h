#pragma once

#include "foundation/core/RLSynchronized.h"
#include "librarystore/collections/KLGenericCollection.h"
#include "librarystore/fetch/KLFetchResultChangeDetails.h"
#include "librarystore/fetch/KLLibraryObserverGroup.h"
#include "platform/photos/PHChange.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHObject.h"
#include "platform/photos/PHPhotoLibrary.h"

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class KLAlbumTypeInfo;
class KLPhotoKitStore;

// One folder of a library read through the photo framework store, wrapping one framework folder. The top-level
// albums list derives from it and refines how the children are made and how their changes are reported.
//
// A folder follows both its own changes (its title) and the changes of its list of children, on the main thread:
// it takes the framework's new list, makes the child objects again and tells its observers how the list changed.
// The children's list and objects are read from any thread and kept together under one lock.
class KLPhotoKitCollectionList : public KLGenericCollection,
                                 public KLCollectionList,
                                 public PHPhotoLibraryChangeObserver
{
public:
  RL_DECLARE_KEY_TABLE()
  // The folder object of a framework folder, registered with the store's library: the album-type information given,
  // else the one the store's version has for the folder; none when there is neither.
  static std::shared_ptr<KLPhotoKitCollectionList> make(const std::shared_ptr<KLPhotoKitStore> &store,
                                                        PHCollectionListPtr collectionList,
                                                        std::shared_ptr<const KLAlbumTypeInfo> albumTypeInfo,
                                                        const KLCollectionPtr &parentCollectionList);
  // Public for std::make_shared and for the lists that derive from this one; registering is make's (or the derived
  // list's factory's) job, since it needs the object's shared pointer.
  KLPhotoKitCollectionList(const std::shared_ptr<KLPhotoKitStore> &store, PHCollectionListPtr collectionList,
                           std::shared_ptr<const KLAlbumTypeInfo> albumTypeInfo,
                           const KLCollectionPtr &parentCollectionList);
  ~KLPhotoKitCollectionList() override;

  PHCollectionListPtr collectionList() const { return m_collectionList.get(); }
  const std::shared_ptr<const KLAlbumTypeInfo> &albumTypeInfo() const { return m_albumTypeInfo; }
  std::shared_ptr<KLPhotoKitStore> photoKitStore() const { return m_photoKitStore.lock(); }
  const PHPhotoLibraryPtr &photoLibrary() const { return m_photoLibrary; }
  // Registers the folder with its library for the rest of its life.
  void registerWithLibrary();

  // The framework's list of children: the kept one, else a new fetch (kept); none while the store is gone.
  std::optional<PHFetchResult<PHCollection>> fetchCollectionsResult();

  KLCollectionList *asCollectionList() override { return this; }
  // The child objects in the framework's order, made at the first read and again after each change of the list.
  std::vector<KLCollectionPtr> childCollections() override;
  bool hideEmptyChildren() const override { return false; }
  void addObserver(const std::shared_ptr<KLLibraryObserver<KLCollectionList>> &observer) override;
  void removeObserver(const std::shared_ptr<KLLibraryObserver<KLCollectionList>> &observer) override;

  bool canEditName() const override;
  // Sets the framework folder's title and waits for the library; the name follows from the change notification.
  RLResult<> changeName(const QString &newName) override;
  bool canDelete() const override { return canEditName(); }
  // The merged photos of the albums below in the store's default order, worked out at the first read and kept.
  std::vector<KLAssetPtr> orderedPhotos() override;
  KLAssetCount assetCount() override;
  KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                               std::optional<PHAssetMediaType> assetMediaType) override;
  // No children; photos are not counted.
  bool isEmpty() override { return childCollections().empty(); }
  QString className() const override { return QStringLiteral("KLPhotoKitCollectionList"); }

  // The child objects of the framework's children, in the framework's order; children the store makes no object
  // for are left out, and every child listed takes this folder as its parent.
  virtual std::vector<KLCollectionPtr> collections(const PHFetchResult<PHCollection> &children);
  // The framework's change of the children as the change of childCollections(); none when the receivers must
  // reload.
  virtual std::optional<KLFetchResultChangeDetails>
  changeDetails(const PHFetchResultChangeDetails<PHCollection> &details);
  // The parts of a change, run on the main thread in this order.
  virtual void handleFolderObjectChange(const PHChange &changeInstance);
  virtual void handleChildrenChange(const PHChange &changeInstance);

  void photoLibraryDidChange(const PHChange &changeInstance) override;

private:
  struct Children
  {
    std::optional<PHFetchResult<PHCollection>> fetchResult;
    std::optional<std::vector<KLCollectionPtr>> collections;
  };

  RLSynchronized<PHCollectionListPtr> m_collectionList;
  const std::shared_ptr<const KLAlbumTypeInfo> m_albumTypeInfo;
  const std::weak_ptr<KLPhotoKitStore> m_photoKitStore;
  // Kept so that the folder can unregister after the store has gone.
  const PHPhotoLibraryPtr m_photoLibrary;
  RLSynchronized<Children> m_children;
  RLSynchronized<KLLibraryObserverGroup<KLCollectionList>> m_observers;
  RLSynchronized<std::optional<std::vector<KLAssetPtr>>> m_orderedPhotos;
  RLSynchronized<bool> m_registered{false};
};

} // namespace velmora
