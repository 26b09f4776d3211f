#pragma once

// A configurable in-memory library store for tests: assets of every media type with resources and bursts, albums,
// folders and smart albums, a change history, and the store's asset cache. Not part of the product.

#include "appfoundation/library/KLPhotoAppInfo.h"
#include "librarystore/collections/KLGenericCollection.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/objects/KLVideoExportSessionProvider.h"
#include "librarystore/resources/KLAssetResource.h"
#include "librarystore/search/KLSearchQuery.h"
#include "librarystore/store/KLAssetCache.h"
#include "librarystore/store/KLGenericLibraryStore.h"

#include <QDateTime>
#include <QHash>
#include <mutex>

#include <atomic>
#include <functional>
#include <map>

namespace velmora {
class KLCollectionCache;
}

namespace velmora::fake {

// Short names of the photo-framework types the fake uses.
namespace MediaType {
inline constexpr PHAssetMediaType unknown = PHAssetMediaTypeUnknown, image = PHAssetMediaTypeImage,
                                  video = PHAssetMediaTypeVideo, audio = PHAssetMediaTypeAudio;
}
namespace ResourceType {
inline constexpr PHAssetResourceType photo = PHAssetResourceTypePhoto, video = PHAssetResourceTypeVideo,
                                     audio = PHAssetResourceTypeAudio,
                                     alternatePhoto = PHAssetResourceTypeAlternatePhoto,
                                     fullSizePhoto = PHAssetResourceTypeFullSizePhoto,
                                     fullSizeVideo = PHAssetResourceTypeFullSizeVideo,
                                     pairedVideo = PHAssetResourceTypePairedVideo,
                                     fullSizePairedVideo = PHAssetResourceTypeFullSizePairedVideo;
}

struct ResourceSpec
{
  PHAssetResourceType type = ResourceType::photo;
  bool locallyAvailable = true;
  qint64 dataSize = 0;
  QString filename = {};
  QString typeIdentifier = {};
  // A real file standing for the resource, when the test needs bytes.
  std::optional<QString> localPath = {};
  qint64 pixelWidth = 0;
  qint64 pixelHeight = 0;
};

struct AssetSpec
{
  QString uuid;
  QString filename;
  PHAssetMediaType mediaType = MediaType::image;
  PHAssetMediaSubtypes mediaSubtypes;
  std::optional<QDateTime> date;
  std::optional<QString> name;
  std::optional<QString> caption;
  QStringList keywordTitles;
  bool favorite = false;
  bool hidden = false;
  qint64 pixelWidth = 0;
  qint64 pixelHeight = 0;
  double movieDuration = 0;
  QString typeIdentifier = QStringLiteral("public.jpeg");
  bool isRAWPlusJPEG = false;
  bool isLivePhoto = false;
  std::optional<QString> burstUuid;
  KLBurstPickType burstPickType;
  std::optional<QString> originalUuid;
  std::optional<QString> originalLibraryIdentifier;
  std::optional<double> latitude;
  std::optional<double> longitude;
  // The store knows the size (the sum of the resources) unless told otherwise.
  bool sizeKnown = true;
  std::vector<ResourceSpec> resources;
  // What internalVideoExportSessionOperation answers; unset: a FakeVideoExportSessionOperation for a video, none
  // for anything else.
  std::function<std::shared_ptr<KLOperation>(const QString &exportPreset)> videoExportOperation;
  PHAssetPlaybackStyle playbackStyle = PHAssetPlaybackStyleUnsupported;
  // What the media operations answer ("thumbnail", "livePhoto" or "video", with the thumbnail's size and time-out);
  // unset: none.
  std::function<std::shared_ptr<KLLoadMediaOperation>(const QString &kind, KLThumbnailSize size, double timeout)>
      mediaOperation;
};

// Prepares an export session over the asset's file name with the preset asked for.
class FakeVideoExportSessionOperation final : public KLVideoExportSessionProvider
{
public:
  FakeVideoExportSessionOperation(QString filename, QString exportPreset)
      : KLVideoExportSessionProvider(RLTimingName("FakeVideoExportSessionOperation")), m_filename(std::move(filename)),
        m_exportPreset(std::move(exportPreset))
  {}
  AVAssetExportSession perform() override { return AVAssetExportSession{m_filename, m_exportPreset}; }

private:
  QString m_filename;
  QString m_exportPreset;
};

class FakeLibraryStore;

class FakeResource final : public KLAssetResource
{
public:
  FakeResource(ResourceSpec spec, QString assetUuid, KLLibraryStorePtr store)
      : m_spec(std::move(spec)), m_assetUuid(std::move(assetUuid)), m_store(std::move(store))
  {}
  QString assetUuid() const override { return m_assetUuid; }
  PHAssetResourceType type() const override { return m_spec.type; }
  QString filename() const override { return m_spec.filename; }
  QString typeIdentifier() const override { return m_spec.typeIdentifier; }
  bool isLocallyAvailable() const override { return m_spec.locallyAvailable; }
  qint64 dataSize() const override { return m_spec.dataSize; }
  qint64 pixelWidth() const override { return m_spec.pixelWidth; }
  qint64 pixelHeight() const override { return m_spec.pixelHeight; }
  std::optional<QUrl> localFileURL() const override;
  QString description() const override;
  KLLibraryStorePtr libraryStore() const override { return m_store; }
  KLAssetResourceDataProviderPtr resourceDataOperation(const std::optional<QUrl> &destinationURL,
                                                       const std::optional<QString> &typeIdentifier,
                                                       bool isNetworkAccessAllowed,
                                                       bool overwriteExistingFile) override;
  std::shared_ptr<KLLoadMediaOperation> thumbnailOperation(KLThumbnailSize preferredThumbnailSize, qint64 resizeMode,
                                                           bool isNetworkAccessAllowed, bool useIconFallback,
                                                           double timeout) override;

private:
  ResourceSpec m_spec;
  QString m_assetUuid;
  KLLibraryStorePtr m_store;
};

class FakeAsset final : public KLAsset
{
public:
  // What every asset of one store refers to, held once by the store.
  struct Library
  {
    KLLibraryStorePtr weakStore;
    QString identifier;
    QString name;
    std::weak_ptr<FakeLibraryStore> owner;
  };
  FakeAsset(std::shared_ptr<const AssetSpec> spec, std::shared_ptr<const Library> library);
  const AssetSpec &spec() const { return *m_spec; }

  KLLibraryStorePtr libraryStore() const override { return m_library->weakStore; }
  QString uuid() const override { return m_spec->uuid; }
  QString libraryIdentifier() const override { return m_library->identifier; }
  QVariantMap debugDictionary() const override;
  std::optional<QString> libraryName() const override { return m_library->name; }
  std::optional<QString> originalLibraryIdentifier() const override { return m_spec->originalLibraryIdentifier; }
  std::optional<QString> originalUuid() const override { return m_spec->originalUuid; }
  QString shortDescription() const override;
  std::shared_ptr<KLAssetChangeRequestHandler> changeRequestHandler() const override;
  bool hasAdjustments() const override { return false; }
  bool canEditContent() const override { return false; }
  std::optional<QString> importErrorDescription() const override
  {
    return m_importError ? std::optional<QString>(*m_importError) : std::nullopt;
  }
  QString typeIdentifier() const override { return m_spec->typeIdentifier; }
  std::optional<QString> name() const override { return m_spec->name; }
  QString filename() const override { return m_spec->filename; }
  QString displayName() const override { return m_spec->name.value_or(m_spec->filename); }
  QString localizedKindString() const override { return m_spec->typeIdentifier; }
  std::optional<QDateTime> date() const override { return m_date; }
  std::optional<QDateTime> modificationDate() const override { return m_date; }
  std::optional<QDateTime> imageDate() const override { return m_date; }
  std::optional<QDateTime> addedDate() const override { return m_date; }
  std::optional<QString> timeZoneIdentifier() const override { return std::nullopt; }
  qint64 timeZoneOffset() const override { return 0; }
  bool favorite() const override { return m_spec->favorite; }
  QStringList keywordTitles() const override { return m_spec->keywordTitles; }
  QString keywordsString() const override { return m_spec->keywordTitles.join(QStringLiteral(", ")); }
  std::optional<QString> caption() const override { return m_spec->caption; }
  bool hiddenValue() const override { return m_spec->hidden; }
  bool hasCustomName() const override { return m_spec->name.has_value(); }
  bool conformsToUTI(const QString &typeIdentifier) const override { return typeIdentifier == m_spec->typeIdentifier; }
  std::optional<double> latitude() const override { return m_spec->latitude; }
  std::optional<double> longitude() const override { return m_spec->longitude; }
  std::optional<QString> placeName() const override { return std::nullopt; }
  qint64 pixelWidth() const override { return m_spec->pixelWidth; }
  qint64 pixelHeight() const override { return m_spec->pixelHeight; }
  qint64 pixelCount() const override { return m_spec->pixelWidth * m_spec->pixelHeight; }
  QString dimensionsString() const override;
  PHAssetMediaType mediaType() const override { return m_spec->mediaType; }
  PHAssetMediaSubtypes mediaSubtypes() const override { return m_spec->mediaSubtypes; }
  bool isReferenced() const override { return false; }
  bool isRAWPlusJPEG() const override { return m_spec->isRAWPlusJPEG; }
  qint64 originalResourceChoice() const override { return 0; }
  bool isLivePhoto() const override { return m_spec->isLivePhoto; }
  double movieDuration() const override { return m_spec->movieDuration; }
  PHAssetPlaybackStyle playbackStyle() const override { return m_spec->playbackStyle; }
  qint64 playbackVariation() const override { return 0; }
  qint64 kindSubtype() const override { return 0; }
  std::optional<QString> burstUuid() const override { return m_spec->burstUuid; }
  KLBurstPickType burstPickType() const override { return m_spec->burstPickType; }
  std::optional<qint64> burstPhotoCount() const override;
  std::vector<KLAssetPtr> burstAssets() const override;
  bool isMemberOfRegularAlbum() const override;
  std::vector<KLCollectionPtr> assetCollections() const override;
  std::optional<QString> assetCollectionNamesString() const override;
  std::optional<qint64> fileSize() const override { return totalSize(); }
  bool isComplete() const override { return true; }
  std::vector<std::shared_ptr<KLAssetResource>> assetResources() const override;
  std::optional<qint64> totalSize() const override;
  std::shared_ptr<KLLoadMediaOperation> thumbnailOperation(KLThumbnailSize size,
                                                           const KLThumbnailRequestOptions &options) override
  {
    return m_spec->mediaOperation ? m_spec->mediaOperation(QStringLiteral("thumbnail"), size, options.timeout)
                                  : nullptr;
  }
  std::shared_ptr<KLOperation> internalVideoExportSessionOperation(const QString &exportPreset) override;
  std::shared_ptr<KLLoadMediaOperation> livePhotoRequestOperation(bool) override
  {
    return m_spec->mediaOperation ? m_spec->mediaOperation(QStringLiteral("livePhoto"), {}, 0) : nullptr;
  }
  std::shared_ptr<KLLoadMediaOperation> videoPlayerRequestOperation(bool) override
  {
    return m_spec->mediaOperation ? m_spec->mediaOperation(QStringLiteral("video"), {}, 0) : nullptr;
  }
  void fetchFingerprint(std::function<void(RLResult<QString>)> completion) override;
  std::shared_ptr<KLCalculateStatsOperation> calculateStatsOperation() override;

  // Takes the library's new values, announcing each observable value that changed, as a store's refresh does.
  void refresh(const AssetSpec &spec);

protected:
  void assignName(const std::optional<QString> &name) override { writableSpec().name = name; }
  void assignFavorite(bool favorite) override { writableSpec().favorite = favorite; }
  void assignKeywordTitles(const QStringList &keywords) override { writableSpec().keywordTitles = keywords; }
  void assignCaption(const std::optional<QString> &caption) override { writableSpec().caption = caption; }
  void assignImportErrorDescription(const std::optional<QString> &text) override
  {
    m_importError = text ? std::make_unique<const QString>(*text) : nullptr;
  }

private:
  // The store's description until the asset's own values change: a copy per asset made large stores' walks slow.
  AssetSpec &writableSpec();

  std::shared_ptr<const AssetSpec> m_spec;
  std::shared_ptr<const FakeAsset::Library> m_library;
  // Rarely set, so kept out of the object: a large store's first walk makes every asset in fresh memory.
  std::unique_ptr<const QString> m_importError;
  // What sorted fetches and walks read of every asset, kept in the object so that they do not reach into the
  // description for it.
  std::optional<QDateTime> m_date;
};

// An album (fixed members), a smart album (a rule over all assets) or a folder (children): generic collections, so
// name, album type and parent changes are announced as every back-end's are.
class FakeCollection : public KLGenericCollection
{
public:
  enum class Kind { album, smartAlbum, folder };
  FakeCollection(Kind kind, QString uuid, QString name, KLAlbumType albumType, KLLibraryStorePtr weakStore,
                 std::weak_ptr<FakeLibraryStore> owner);

  Kind kind() const { return m_kind; }
  bool canSortManually() const override { return m_kind == Kind::album; }
  QString className() const override { return QStringLiteral("FakeCollection"); }
  KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                               std::optional<PHAssetMediaType> assetMediaType) override;

  QStringList memberUuids;                   // albums
  std::function<bool(const KLAsset &)> rule; // smart albums; none: every asset
  std::vector<KLCollectionPtr> children;     // folders

private:
  Kind m_kind;
  std::weak_ptr<FakeLibraryStore> m_owner;
};

class FakeFolder final : public FakeCollection, public KLCollectionList
{
public:
  using FakeCollection::FakeCollection;
  KLCollectionList *asCollectionList() override { return this; }
  std::vector<KLCollectionPtr> childCollections() override { return children; }
};

// The version the fake's libraries use: all photos, top-level albums, the two root groups, a smart album type for
// videos (subtype 202) and one without a name (subtype 203).
KLVersionInfoPtr fakeVersionInfo(bool requiresDirectStore = false);

class FakeLibraryStore final : public KLGenericLibraryStore
{
public:
  static std::shared_ptr<FakeLibraryStore> make(const QString &identifier, const QString &name = QStringLiteral("Fake"),
                                                KLAssetCachePolicy policy = KLAssetCachePolicy::strong,
                                                KLVersionInfoPtr versionInfo = fakeVersionInfo());
  // A library with every media type: two photos, a video, an audio file, an asset of unknown type, a live photo, a
  // RAW and JPEG pair and a burst of three (one current); an album "Trip" and a folder "Events" holding the album
  // "Party"; a smart album "Videos".
  static std::shared_ptr<FakeLibraryStore> makeSample(const QString &identifier,
                                                      KLAssetCachePolicy policy = KLAssetCachePolicy::strong);
  FakeLibraryStore(KLLibraryDescriptor descriptor, KLVersionInfoPtr versionInfo, KLAssetCachePolicy policy);

  // Building (each change advances the change history).
  void addAsset(AssetSpec spec);
  void removeAsset(const QString &uuid);
  void touchAsset(const QString &uuid);
  // Changes an asset in the library; a handed-out asset object takes the new values (refresh).
  void updateAsset(const QString &uuid, const std::function<void(AssetSpec &)> &change);
  std::shared_ptr<FakeCollection> addAlbum(const QString &uuid, const QString &name, const QStringList &members,
                                           const QString &parentFolderUuid = {});
  std::shared_ptr<FakeCollection> addSmartAlbum(const QString &uuid, const QString &name,
                                                std::function<bool(const KLAsset &)> rule,
                                                const QString &parentFolderUuid = {});
  std::shared_ptr<FakeFolder> addFolder(const QString &uuid, const QString &name, const QString &parentFolderUuid = {});
  void setCanImportAssets(bool can) { m_canImport = can; }

  // Test hooks.
  std::atomic<int> assetCreations{0};
  std::atomic<int> allPhotosRequests{0};
  std::vector<AssetSpec> specsInOrder() const;
  std::optional<AssetSpec> specForUuid(const QString &uuid) const;
  KLAssetCache<FakeAsset> &assetCache() { return m_cache; }

  QString className() const override { return QStringLiteral("FakeLibraryStore"); }
  bool canImportAssets() const override { return m_canImport; }
  std::optional<RLError> deleteAssetsError() const override { return std::nullopt; }
  qint64 assetCount() const override;
  qint64 photoCount() const override;
  qint64 videoCount() const override;
  qint64 trashedAssetCount() const override { return 0; }
  qint64 collectionCount() const override;
  qint64 backingPhotoCount() const override { return photoCount(); }
  qint64 backingVideoCount() const override { return videoCount(); }
  KLChangeTokenPtr currentChangeToken() const override;
  RLResult<KLAssetChangeIteratorPtr> assetChangeIterator(const KLChangeTokenPtr &since) override;
  KLAssetCachePolicy assetCachePolicy() const override { return m_cache.assetCachePolicy(); }
  void setAssetCachePolicy(KLAssetCachePolicy policy) override { m_cache.setAssetCachePolicy(policy); }
  KLAssetPtr fetchAsset(const QString &uuid, bool includingBursts) override;
  KLFetchResultPtr fetchAssets(const QSet<QString> &uuids) override;
  std::optional<KLKeySortDescriptor> nativeSortDescriptor(const std::optional<KLKeySortDescriptor> &d) override;
  QSet<QString> allAssetUuids() const override;
  std::optional<KLComparisonPayload> comparisonPayload(const QString &assetUuid) override;
  KLCollectionPtr allPhotosCollection() override;
  KLCollectionPtr topLevelAlbumsCollectionList() override;
  std::vector<KLCollectionPtr> rootCollectionLists() override;
  KLCollectionPtr collectionForType(KLAlbumType albumType) override;
  KLCollectionPtr collectionForAlbumTypeInfo(const KLAlbumTypeInfo &albumTypeInfo) override;
  // When set, collectionForAlbumTypeInfo answers through it, as stores that own a collection cache do.
  std::shared_ptr<KLCollectionCache> collectionCache;
  // The create calls answer through these hooks (none: no collection).
  std::function<KLCollectionPtr(qint64 subtype, const KLCollectionPtr &parent)> createCollectionHook;
  std::function<KLCollectionPtr(const KLAlbumTypeInfo &, const KLCollectionPtr &parent)> createTopLevelHook;
  std::function<KLCollectionPtr()> createSharedHook;
  KLCollectionPtr createCollection(qint64 subtype, const KLCollectionPtr &parent) override
  {
    return createCollectionHook ? createCollectionHook(subtype, parent) : nullptr;
  }
  KLCollectionPtr createTopLevelAlbumsCollection(const KLAlbumTypeInfo &info, const KLCollectionPtr &parent) override
  {
    return createTopLevelHook ? createTopLevelHook(info, parent) : nullptr;
  }
  KLCollectionPtr createSharedCollectionList() override { return createSharedHook ? createSharedHook() : nullptr; }
  std::shared_ptr<KLCreateAlbumOperationProtocol>
  operationToCreateAlbum(const QString &, const std::optional<KLCreateAlbumLocation> &,
                         const std::shared_ptr<KLAssetSelection> &, bool,
                         const std::shared_ptr<KLAssetTracker> &) override
  {
    return nullptr;
  }
  RLResult<std::shared_ptr<KLCreateAlbumOperationProtocol>>
  operationToCreateFolder(const QString &, const std::optional<KLCreateAlbumLocation> &) override;
  RLResult<std::shared_ptr<KLDeleteAlbumsOperationProtocol>>
  operationToDeleteCollections(const std::vector<KLCollectionPtr> &) override;
  std::shared_ptr<KLOperation> operationToAdd(const std::shared_ptr<KLAssetSelection> &,
                                              const KLCollectionPtr &) override
  {
    return nullptr;
  }
  KLLibraryStorePtr createCopy() override { return shared_from_this(); }

  // Searching. The fake's search index is a snapshot of its assets and album memberships, taken at the first search
  // and again by every search that resets the index, so it can list assets removed since. A search runs the
  // statement against that snapshot in SQLite, binding every argument by name; an argument the statement does not
  // use, or a parameter left unbound, fails the search.
  struct SearchRequest
  {
    KLSearchQuery query;
    bool resetIndex = false;
    std::vector<KLObjectIdentifier> smartCollectionIdentifiers;
  };
  bool indexedSearch = false;
  // When set, searches run the library's real search index (the shared registry's), brought up to date from this
  // store, instead of the snapshot.
  bool useLibraryIndex = false;
  // Opening the index fails with this error.
  std::optional<RLError> searchIndexError;
  // While set, searches wait (and can be cancelled) before they run.
  std::atomic<bool> holdSearches{false};
  // Every search asked for, in order (main thread).
  std::vector<SearchRequest> searchRequests;
  bool supportsIndexedSearch() const override { return indexedSearch; }
  RLResult<std::shared_ptr<KLAssetSearchOperation>>
  operationToSearch(const KLSearchQuery &query, bool resetIndex,
                    const std::vector<KLObjectIdentifier> &smartCollectionIdentifiers) override;

  // For the fake's own objects.
  KLAssetPtr assetForSpec(std::shared_ptr<const AssetSpec> spec);
  std::vector<KLAssetPtr> assetsMatching(const std::function<bool(const AssetSpec &)> &predicate);
  std::vector<KLCollectionPtr> collectionsHolding(const QString &assetUuid);

private:
  struct State
  {
    // By uuid; a change replaces the description, so assets made from the old one keep theirs.
    std::map<QString, std::shared_ptr<const AssetSpec>> specs;
    QStringList order;                  // insertion order
    qint64 sequence = 0;
    std::map<QString, qint64> insertedAt; // uuid -> sequence
    std::map<QString, qint64> updatedAt;
    std::map<QString, qint64> deletedAt;
    QHash<QString, std::shared_ptr<FakeCollection>> collections;
    std::shared_ptr<FakeCollection> allPhotos;
    std::shared_ptr<FakeFolder> topLevel;
    std::shared_ptr<FakeFolder> libraryGroup;
  };
  void ensureBuiltins();
  // Enters a new album or folder under its parent folder (the top level when empty).
  void insertCollection(const QString &uuid, const std::shared_ptr<FakeCollection> &collection,
                        const QString &parentFolderUuid);
  std::shared_ptr<const AssetSpec> sharedSpecForUuid(const QString &uuid) const;
  KLLibraryStorePtr weakSelf();
  std::shared_ptr<const FakeAsset::Library> assetLibrary();
  std::shared_ptr<FakeLibraryStore> self() { return std::static_pointer_cast<FakeLibraryStore>(shared_from_this()); }

  mutable std::mutex m_mutex;
  State m_state;
  KLLibraryStorePtr m_weakSelf;
  std::shared_ptr<const FakeAsset::Library> m_assetLibrary;
  KLAssetCache<FakeAsset> m_cache;
  struct IndexSnapshot;
  std::shared_ptr<const IndexSnapshot> m_index;
  bool m_canImport = true;
};

} // namespace velmora::fake
