#pragma once

#include "librarystore/collections/KLGenericCollection.h"
#include "librarystore/fetch/KLFetchResultChangeDetails.h"
#include "platform/photos/PHChange.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHObject.h"

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class KLAlbumTypeInfo;
class KLPhotoKitStore;

// One folder of a library read through the photo framework store, wrapping one framework folder. The top-level
// albums list derives from it and refines how the children are made and how their changes are reported.
class KLPhotoKitCollectionList : public KLGenericCollection, public KLCollectionList
{
public:
  // The folder object of a framework folder, or none when it cannot be made.
  static std::shared_ptr<KLPhotoKitCollectionList> make(const std::shared_ptr<KLPhotoKitStore> &store,
                                                        PHCollectionListPtr collectionList,
                                                        std::shared_ptr<const KLAlbumTypeInfo> albumTypeInfo,
                                                        const KLCollectionPtr &parentCollectionList);
  // Public for std::make_shared and for the lists that derive from this one.
  KLPhotoKitCollectionList(const std::shared_ptr<KLPhotoKitStore> &store, PHCollectionListPtr collectionList,
                           std::shared_ptr<const KLAlbumTypeInfo> albumTypeInfo,
                           const KLCollectionPtr &parentCollectionList);
  ~KLPhotoKitCollectionList() override;

  PHCollectionListPtr collectionList() const { return m_collectionList.get(); }
  const std::shared_ptr<const KLAlbumTypeInfo> &albumTypeInfo() const { return m_albumTypeInfo; }
  std::shared_ptr<KLPhotoKitStore> photoKitStore() const { return m_photoKitStore.lock(); }

  KLCollectionList *asCollectionList() override { return this; }
  std::vector<KLCollectionPtr> childCollections() override;
  KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                               std::optional<PHAssetMediaType> assetMediaType) override;
  QString className() const override { return QStringLiteral("KLPhotoKitCollectionList"); }

  // The child objects of the framework's children, in the framework's order.
  virtual std::vector<KLCollectionPtr> collections(const PHFetchResult<PHCollection> &children);
  // The framework's change of the children as the change of childCollections(); none when the receivers must
  // reload.
  virtual std::optional<KLFetchResultChangeDetails>
  changeDetails(const PHFetchResultChangeDetails<PHCollection> &details);

private:
  RLSynchronized<PHCollectionListPtr> m_collectionList;
  const std::shared_ptr<const KLAlbumTypeInfo> m_albumTypeInfo;
  const std::weak_ptr<KLPhotoKitStore> m_photoKitStore;
};

} // namespace velmora
