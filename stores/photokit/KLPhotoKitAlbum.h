#pragma once

#include "foundation/core/RLSynchronized.h"
#include "librarystore/collections/KLGenericCollection.h"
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

// One album, smart album or special album of a library read through the photo framework store, wrapping one
// framework album. The album registers with its library for its whole life but follows only changes of the
// framework album itself (its title); its contents are followed by the fetch results it hands out.
//
// The values worked out on first use (the framework fetch, the counts, the kept asset list) are read from any
// thread: each is made outside a lock and the first one kept wins, so a value is never torn or computed twice over.
class KLPhotoKitAssetCollection : public KLGenericCollection, public PHPhotoLibraryChangeObserver
{
public:
  // The album object of a framework album, registered with the store's library; none when the store's version has
  // no album-type information for it.
  static std::shared_ptr<KLPhotoKitAssetCollection> make(const std::shared_ptr<KLPhotoKitStore> &store,
                                                         PHAssetCollectionPtr assetCollection,
                                                         const KLCollectionPtr &parentCollectionList);
  // Use make(); public for std::make_shared.
  KLPhotoKitAssetCollection(const std::shared_ptr<KLPhotoKitStore> &store, PHAssetCollectionPtr assetCollection,
                            const KLAlbumTypeInfo &albumTypeInfo, const KLCollectionPtr &parentCollectionList);
  ~KLPhotoKitAssetCollection() override;

  PHAssetCollectionPtr assetCollection() const { return m_assetCollection.get(); }
  std::shared_ptr<KLPhotoKitStore> photoKitStore() const { return m_photoKitStore.lock(); }
  const PHPhotoLibraryPtr &photoLibrary() const { return m_photoLibrary; }

  // The album's photos in its own order, fetched at the first use and kept; none when the store was gone then.
  std::optional<PHFetchResult<PHAsset>> fetchResult();
  // Images and videos, each counted at the first read; a set value is answered from then on.
  qint64 photoCount();
  void setPhotoCount(qint64 count);
  qint64 videoCount();
  void setVideoCount(qint64 count);

  QString className() const override { return QStringLiteral("KLPhotoKitAssetCollection"); }
  // Adds "assetCollection" and, once fetched (reading the dictionary fetches), "fetchResult".
  QVariantMap debugDictionary() const override;
  qint64 customSortKey() const override;
  bool canEditName() const override;
  // Sets the framework album's title and waits for the library; the name follows from the change notification.
  RLResult<> changeName(const QString &newName) override;
  bool canDelete() const override { return canEditName(); }
  bool canRemoveAssets() const override;
  // The asset objects in album order; kept only while the store keeps its assets strongly.
  std::vector<KLAssetPtr> orderedPhotos() override;
  KLAssetCount assetCount() override;
  QStringList assetUuids() override;
  // A live fetch result of the album (KLPhotoKitAssetCollectionFetchResult), limited to the media type when given.
  KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                               std::optional<PHAssetMediaType> assetMediaType) override;
  bool isEmpty() override { return assetCount() == KLAssetCount::zero(); }

  // Takes the new framework album (and, for albums and smart albums, its title) on the main thread.
  void photoLibraryDidChange(const PHChange &changeInstance) override;

private:
  void applyChangedAssetCollection(const PHAssetCollectionPtr &changed);
  qint64 countOfMediaType(PHAssetMediaType mediaType);

  RLSynchronized<PHAssetCollectionPtr> m_assetCollection;
  const std::weak_ptr<KLPhotoKitStore> m_photoKitStore;
  // Kept so that the album can unregister after the store has gone.
  const PHPhotoLibraryPtr m_photoLibrary;
  RLSynchronized<std::optional<std::optional<PHFetchResult<PHAsset>>>> m_fetchResult;
  RLSynchronized<std::optional<std::vector<KLAssetPtr>>> m_cachedAssets;
  RLSynchronized<std::optional<qint64>> m_photoCount;
  RLSynchronized<std::optional<qint64>> m_videoCount;
};

} // namespace velmora
