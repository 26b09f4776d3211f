#pragma once

// The two special folders of the photo framework store: the top-level albums list (the library's root folder
// without the children the application shows in folders of its own) and the shared albums list (a synthetic
// folder of the library's shared albums, which have no folder in the library).

#include "foundation/collections/RLIndexMap.h"
#include "foundation/core/RLSynchronized.h"
#include "stores/photokit/KLPhotoKitFolder.h"

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class KLPhotoKitTopLevelAlbumsCollectionList final : public KLPhotoKitCollectionList
{
public:
  using KLPhotoKitCollectionList::KLPhotoKitCollectionList;
  static std::shared_ptr<KLPhotoKitTopLevelAlbumsCollectionList>
  make(const std::shared_ptr<KLPhotoKitStore> &store, PHCollectionListPtr rootCollectionList,
       std::shared_ptr<const KLAlbumTypeInfo> albumTypeInfo, const KLCollectionPtr &parentCollectionList);

  QString className() const override { return QStringLiteral("KLPhotoKitTopLevelAlbumsCollectionList"); }
  // For each child shown at the last making of the children, in order, its index among the framework's children;
  // none before the first making.
  std::optional<RLIndexMap> childCollectionIndexMap() const { return m_childCollectionIndexMap.get(); }

  // Leaves out the children that the application shows in another folder (their album type names a custom parent
  // folder) and remembers where the shown ones stand among the framework's children.
  std::vector<KLCollectionPtr> collections(const PHFetchResult<PHCollection> &children) override;
  // The framework's indexes as positions among the shown children: by the map of the last making, else by counting
  // the children not shown before them. Before the first making the framework's change is passed on as it is.
  std::optional<KLFetchResultChangeDetails>
  changeDetails(const PHFetchResultChangeDetails<PHCollection> &details) override;

private:
  RLSynchronized<std::optional<RLIndexMap>> m_childCollectionIndexMap;
};

class KLPhotoKitICloudSharedCollectionList final : public KLGenericCollection, public KLCollectionList
{
  struct Token
  {};

public:
  // The list of the store's shared albums: uuid "iCloudSharedAlbums", name "iCloud Shared Albums", album type
  // 'icld', no parent.
  static std::shared_ptr<KLPhotoKitICloudSharedCollectionList> make(const std::shared_ptr<KLPhotoKitStore> &store);
  KLPhotoKitICloudSharedCollectionList(Token, const std::shared_ptr<KLPhotoKitStore> &store);

  QString className() const override { return QStringLiteral("KLPhotoKitICloudSharedCollectionList"); }
  KLCollectionList *asCollectionList() override { return this; }
  // Made once, on first use: the shared albums later added to the library do not appear.
  std::vector<KLCollectionPtr> childCollections() override;
  KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                               std::optional<PHAssetMediaType> assetMediaType) override;
  qint64 customSortKey() const override { return 1; }
  std::vector<KLAssetPtr> orderedPhotos() override { return {}; }
  KLAssetCount assetCount() override { return KLAssetCount::zero(); }
  bool isEmpty() override { return childCollections().empty(); }

private:
  const std::weak_ptr<KLPhotoKitStore> m_photoKitStore;
  RLSynchronized<std::optional<std::vector<KLCollectionPtr>>> m_childCollections;
};

} // namespace velmora
