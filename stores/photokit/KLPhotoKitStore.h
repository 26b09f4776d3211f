#pragma once

// The store of one photo library read through the photo framework stand-in. Any library bundle can be opened, not
// only the system library: a static version check first decides whether this system's framework reads it at all,
// and explains missing, restored-from-backup, unreadable and too-new libraries with errors the application shows.
//
// Its assets, albums and folders read the store's photoLibrary(), versionInfo(), libraryDescriptor(),
// collectionCache() and assetCache() directly, and fetch with libraryFetchOptions(). They hold the store through
// weakStore(), never the store itself, so a view never keeps a closed store alive.

#include "appfoundation/photokit/KLPhotoKitExtensions.h"
#include "foundation/core/RLSynchronized.h"
#include "librarystore/store/KLAssetCache.h"
#include "librarystore/store/KLGenericLibraryStore.h"
#include "platform/photos/PHChange.h"
#include "platform/photos/PHFetchOptions.h"
#include "platform/photos/PHObject.h"
#include "platform/photos/PHPhotoLibrary.h"

#include <memory>
#include <mutex>
#include <optional>

namespace velmora {

class KLAlbumTypeInfo;
class KLCollectionCache;
class KLPhotoKitAsset;
class RLOSLogHandle;

// The store's bundle of texts (its string table).
inline const QString KLPhotoKitBundleIdentifier = QStringLiteral("com.brindlecote.VelmoraPhotoKit");

// The system-log handle of the store (subsystem "com.brindlecote.Velmora", category "KLPhotoKitStore"), and a line
// written there at the default level.
std::shared_ptr<RLOSLogHandle> KLPhotoKitStoreLogHandle();
void KLPhotoKitStoreLog(const QString &line);

class KLPhotoKitStore final : public KLGenericLibraryStore, public PHPhotoLibraryChangeObserver
{
  struct Token
  {};

public:
  // Runs the version check on the descriptor's URL and answers its error unchanged; else a store over the library.
  // Tools that must not change the library open it read-only (its change blocks then fail).
  static RLResult<std::shared_ptr<KLPhotoKitStore>> make(const KLLibraryDescriptor &libraryDescriptor,
                                                         bool includeCancelButton, std::shared_ptr<RLLogger> logger,
                                                         PHPhotoLibrary::OpenOptions openOptions = {});
  // A store for programs that only read the library, without the upgrade and newer-system gate of `make` (the
  // application runs that check itself before it opens a library). Fails only when the library is missing or its
  // data-model version is unknown to the catalogue.
  static RLResult<std::shared_ptr<KLPhotoKitStore>> makeForReading(const KLLibraryDescriptor &libraryDescriptor,
                                                                   PHPhotoLibrary::OpenOptions openOptions = {});
  // Whether the framework of this system reads the library at the URL: the version information of the photo
  // application that wrote it, else the error the application shows (1104 missing, 1112 restored from a backup,
  // -1 undetermined version or a library from a newer system, or the upgrade error).
  static RLResult<KLVersionInfoPtr> checkPhotoKitDatabaseVersion(const QUrl &libraryURL, bool includeCancelButton,
                                                                 const std::shared_ptr<RLLogger> &logger);
  // The factory of the store-type registry: none for a library that needs the direct store and whenever the
  // version check fails. `readOnly` is not used.
  static KLLibraryStorePtr createNewStore(const KLLibraryDescriptor &libraryDescriptor, bool readOnly);
  static KLLibraryStoreTypeEntry storeType();
  // The library has a data-model version with a photo-framework model version.
  static bool canLoad(const QUrl &libraryURL);

  KLPhotoKitStore(Token, KLLibraryDescriptor libraryDescriptor, KLVersionInfoPtr versionInfo,
                  std::shared_ptr<RLLogger> logger, PHPhotoLibrary::OpenOptions openOptions = {});
  ~KLPhotoKitStore() override;

  // --- What the store's objects read --------------------------------------------------------------------------
  const PHPhotoLibraryPtr &photoLibrary() const { return m_photoLibrary; }
  // A new fetch of this library that also returns the user's smart albums: every fetch of the store and of its
  // objects starts from these.
  PHFetchOptions libraryFetchOptions() const;
  KLCollectionCache &collectionCache();
  KLAssetCache<KLPhotoKitAsset> &assetCache() { return m_assetCache; }
  // What the store's objects hold instead of the store.
  KLLibraryStorePtr weakStore();
  std::shared_ptr<KLPhotoKitStore> sharedPhotoKitStore();
  // The asset object of a framework asset: the cached one, else a new one the cache keeps.
  std::shared_ptr<KLPhotoKitAsset> assetForPHAsset(const PHAssetPtr &asset);
  // A new asset object for a framework asset; only as the creation of an asset-cache entry.
  std::shared_ptr<KLPhotoKitAsset> makeAsset(const PHAssetPtr &asset);
  // The version information's album type of a framework album or folder; none when it has none.
  std::shared_ptr<KLAlbumTypeInfo> albumTypeInfoForCollection(const PHCollection &collection) const;
  // The same as the facts the framework extensions ask for (top-level membership, hiding, index translation).
  KLAlbumTypeFactsLookup albumTypeFactsLookup() const;
  // A new folder for a framework folder, a new album for a framework album; none otherwise.
  KLCollectionPtr makeCollection(const PHCollectionPtr &collection, const KLCollectionPtr &parentCollectionList);

  // --- Settable fields ----------------------------------------------------------------------------------------
  void setSupportsIndexedSearch(bool value) { m_supportsIndexedSearch.set(value); }
  void setCanImportAssets(bool value) { m_canImportAssets.set(value); }
  void setCanDeleteAssets(bool value) { m_canDeleteAssets.set(value); }
  void setCanEditAssets(bool value) { m_canEditAssets.set(value); }
  void setDeleteAssetsError(std::optional<RLError> error) { m_deleteAssetsError.set(std::move(error)); }
  void setAllPhotosCollection(KLCollectionPtr collection);
  void setRootCollectionLists(std::vector<KLCollectionPtr> lists);

  // --- The store protocol ------------------------------------------------------------------------------------
  QString className() const override { return QStringLiteral("KLPhotoKitStore"); }
  // Adds "libraryDescriptor" and "versionInfo".
  QVariantMap debugDictionary() const override;
  QString description() const;
  bool supportsIndexedSearch() const override { return m_supportsIndexedSearch.get(); }
  bool observeChanges() const override;
  // Registers the store with its library when the value becomes true, unregisters it when it becomes false.
  void setObserveChanges(bool observeChanges) override;
  bool canImportAssets() const override { return m_canImportAssets.get(); }
  bool canDeleteAssets() const override { return m_canDeleteAssets.get(); }
  bool canEditAssets() const override { return m_canEditAssets.get(); }
  QSet<QString> allKeywords() const override;
  std::optional<RLError> deleteAssetsError() const override { return m_deleteAssetsError.get(); }
  qint64 assetCount() const override;
  qint64 photoCount() const override;
  qint64 videoCount() const override;
  qint64 trashedAssetCount() const override;
  qint64 collectionCount() const override;
  qint64 backingPhotoCount() const override { return photoCount(); }
  qint64 backingVideoCount() const override { return videoCount(); }
  KLChangeTokenPtr currentChangeToken() const override;
  RLResult<KLAssetChangeIteratorPtr> assetChangeIterator(const KLChangeTokenPtr &since) override;
  KLAssetCachePolicy assetCachePolicy() const override { return m_assetCache.assetCachePolicy(); }
  void setAssetCachePolicy(KLAssetCachePolicy policy) override { m_assetCache.setAssetCachePolicy(policy); }
  KLAssetPtr fetchAsset(const QString &uuid, bool includingBursts) override;
  KLFetchResultPtr fetchAssets(const QSet<QString> &uuids) override;
  std::optional<KLKeySortDescriptor> nativeSortDescriptor(const std::optional<KLKeySortDescriptor> &) override;
  QSet<QString> allAssetUuids() const override;
  std::optional<KLComparisonPayload> comparisonPayload(const QString &assetUuid) override;
  KLCollectionPtr allPhotosCollection() override;
  KLCollectionPtr topLevelAlbumsCollectionList() override;
  std::vector<KLCollectionPtr> rootCollectionLists() override;
  KLCollectionPtr collectionForType(KLAlbumType albumType) override;
  KLCollectionPtr collectionForAlbumTypeInfo(const KLAlbumTypeInfo &albumTypeInfo) override;
  KLCollectionPtr createCollection(qint64 assetCollectionSubtype, const KLCollectionPtr &parentCollectionList) override;
  KLCollectionPtr createTopLevelAlbumsCollection(const KLAlbumTypeInfo &albumTypeInfo,
                                                 const KLCollectionPtr &parentCollectionList) override;
  KLCollectionPtr createSharedCollectionList() override;
  std::shared_ptr<KLCreateAlbumOperationProtocol>
  operationToCreateAlbum(const QString &name, const std::optional<KLCreateAlbumLocation> &location,
                         const std::shared_ptr<KLAssetSelection> &assets, bool deleteExistingAlbum,
                         const std::shared_ptr<KLAssetTracker> &assetTracker) override;
  RLResult<std::shared_ptr<KLCreateAlbumOperationProtocol>>
  operationToCreateFolder(const QString &name, const std::optional<KLCreateAlbumLocation> &location) override;
  RLResult<std::shared_ptr<KLDeleteAlbumsOperationProtocol>>
  operationToDeleteCollections(const std::vector<KLCollectionPtr> &collections) override;
  std::shared_ptr<KLOperation> operationToAdd(const std::shared_ptr<KLAssetSelection> &photos,
                                              const KLCollectionPtr &collection) override;
  // A new store of the same library with the same version and logger: its own framework library and caches, not
  // observing changes.
  KLLibraryStorePtr createCopy() override;

  // The framework's change notification: the cached asset objects take their new framework objects on the main
  // thread.
  void photoLibraryDidChange(const PHChange &changeInstance) override;

private:
  // On the main thread: every cached asset whose framework object the change replaced takes the new one.
  void refreshCachedAssets(const PHChange &change);

  const PHPhotoLibrary::OpenOptions m_openOptions;
  const PHPhotoLibraryPtr m_photoLibrary;
  KLAssetCache<KLPhotoKitAsset> m_assetCache{KLAssetCachePolicy::weak};
  std::once_flag m_collectionCacheOnce;
  std::unique_ptr<KLCollectionCache> m_collectionCache;
  RLSynchronized<std::optional<KLLibraryStorePtr>> m_weakStore;
  RLSynchronized<bool> m_supportsIndexedSearch{true};
  RLSynchronized<bool> m_canImportAssets{true};
  RLSynchronized<bool> m_canDeleteAssets{true};
  RLSynchronized<bool> m_canEditAssets{true};
  RLSynchronized<std::optional<RLError>> m_deleteAssetsError;
  // Registering and unregistering happen under this lock, so two setters never register twice.
  mutable std::mutex m_observeMutex;
  bool m_observing = false;
  RLSynchronized<std::optional<KLCollectionPtr>> m_allPhotosCollection;
  RLSynchronized<std::optional<std::vector<KLCollectionPtr>>> m_rootCollectionLists;
};

} // namespace velmora
