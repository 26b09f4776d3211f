#pragma once

#include "librarystore/collections/KLGenericCollection.h"
#include "platform/photos/PHObject.h"

#include <memory>

namespace velmora {

class KLPhotoKitStore;

// One album, smart album or special album of a library read through the photo framework store, wrapping one
// framework album.
class KLPhotoKitAssetCollection : public KLGenericCollection
{
public:
  // The album object of a framework album, or none when it cannot be made. Public for std::make_shared.
  static std::shared_ptr<KLPhotoKitAssetCollection> make(const std::shared_ptr<KLPhotoKitStore> &store,
                                                         PHAssetCollectionPtr assetCollection,
                                                         const KLCollectionPtr &parentCollectionList);
  KLPhotoKitAssetCollection(const std::shared_ptr<KLPhotoKitStore> &store, PHAssetCollectionPtr assetCollection,
                            KLAlbumType albumType, const KLCollectionPtr &parentCollectionList);
  ~KLPhotoKitAssetCollection() override;

  PHAssetCollectionPtr assetCollection() const { return m_assetCollection.get(); }
  std::shared_ptr<KLPhotoKitStore> photoKitStore() const { return m_photoKitStore.lock(); }

  KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                               std::optional<PHAssetMediaType> assetMediaType) override;
  QString className() const override { return QStringLiteral("KLPhotoKitAssetCollection"); }

private:
  RLSynchronized<PHAssetCollectionPtr> m_assetCollection;
  const std::weak_ptr<KLPhotoKitStore> m_photoKitStore;
};

} // namespace velmora
