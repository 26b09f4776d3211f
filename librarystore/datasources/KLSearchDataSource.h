#pragma once

// The assets of one library that match a search, found through the library's search index and read from the store
// one position at a time.

#include "librarystore/datasources/KLAssetDataSource.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/objects/KLObjectIdentifier.h"
#include "librarystore/search/KLSearchQuery.h"

#include <QHash>

#include <variant>

namespace velmora {

class KLAssetSearchOperation;
class KLSearchPredicate;

// What a search data source shows where the index still lists an asset that the library no longer has: a photo
// without content ("expired.jpg", no dates, no size), whose only resource is a missing one. Not kept by any store.
class KLSearchExpiredAsset final : public KLAsset
{
public:
  KLSearchExpiredAsset(KLLibraryStorePtr libraryStore, QString uuid);

  KLLibraryStorePtr libraryStore() const override { return m_libraryStore; }
  QString uuid() const override { return m_uuid; }
  // The store's.
  QString libraryIdentifier() const override;
  std::optional<QString> libraryName() const override;
  // Empty.
  QVariantMap debugDictionary() const override { return {}; }
  std::optional<QString> originalLibraryIdentifier() const override { return std::nullopt; }
  std::optional<QString> originalUuid() const override { return std::nullopt; }
  // "KLSearchExpiredAsset: {uuid: …, libraryIdentifier: …}"
  QString shortDescription() const override { return description(); }
  QString description() const override;

  std::shared_ptr<KLAssetChangeRequestHandler> changeRequestHandler() const override { return m_changeRequestHandler; }
  bool hasAdjustments() const override { return false; }
  bool canEditContent() const override { return false; }
  std::optional<QString> importErrorDescription() const override { return m_importErrorDescription; }
  void assignImportErrorDescription(const std::optional<QString> &text) override { m_importErrorDescription = text; }

  QString typeIdentifier() const override { return QStringLiteral("public.jpeg"); }
  std::optional<QString> name() const override { return m_name; }
  void assignName(const std::optional<QString> &name) override { m_name = name; }
  QString filename() const override { return QStringLiteral("expired.jpg"); }
  QString displayName() const override { return {}; }
  QString localizedKindString() const override { return QStringLiteral("JPG"); }
  std::optional<QDateTime> date() const override { return std::nullopt; }
  std::optional<QDateTime> modificationDate() const override { return std::nullopt; }
  std::optional<QDateTime> imageDate() const override { return std::nullopt; }
  std::optional<QDateTime> addedDate() const override { return std::nullopt; }
  std::optional<QString> timeZoneIdentifier() const override { return std::nullopt; }
  qint64 timeZoneOffset() const override { return 0; }
  bool favorite() const override { return m_favorite; }
  void assignFavorite(bool favorite) override { m_favorite = favorite; }
  QStringList keywordTitles() const override { return m_keywordTitles; }
  void assignKeywordTitles(const QStringList &keywordTitles) override { m_keywordTitles = keywordTitles; }
  QString keywordsString() const override { return {}; }
  std::optional<QString> caption() const override { return m_caption; }
  void assignCaption(const std::optional<QString> &caption) override { m_caption = caption; }
  bool hiddenValue() const override { return false; }
  bool hasCustomName() const override { return false; }
  bool conformsToUTI(const QString &) const override { return false; }

  std::optional<double> latitude() const override { return std::nullopt; }
  std::optional<double> longitude() const override { return std::nullopt; }
  std::optional<QString> placeName() const override { return std::nullopt; }

  qint64 pixelWidth() const override { return 0; }
  qint64 pixelHeight() const override { return 0; }
  qint64 pixelCount() const override { return 0; }
  QString dimensionsString() const override { return QStringLiteral("0 x 0"); }

  PHAssetMediaType mediaType() const override { return PHAssetMediaTypeImage; }
  PHAssetMediaSubtypes mediaSubtypes() const override { return {}; }
  bool isReferenced() const override { return false; }
  bool isRAWPlusJPEG() const override { return false; }
  qint64 originalResourceChoice() const override { return 0; }
  bool isLivePhoto() const override { return false; }
  double movieDuration() const override { return 0; }
  PHAssetPlaybackStyle playbackStyle() const override { return PHAssetPlaybackStyleImage; }
  qint64 playbackVariation() const override { return 0; }
  qint64 kindSubtype() const override { return 0; }

  std::optional<QString> burstUuid() const override { return std::nullopt; }
  KLBurstPickType burstPickType() const override { return KLBurstPickType(0); }
  std::optional<qint64> burstPhotoCount() const override { return std::nullopt; }
  std::vector<KLAssetPtr> burstAssets() const override { return {}; }

  bool isMemberOfRegularAlbum() const override { return false; }
  std::vector<KLCollectionPtr> assetCollections() const override { return {}; }
  std::optional<QString> assetCollectionNamesString() const override { return std::nullopt; }

  std::optional<qint64> fileSize() const override { return 0; }
  bool isComplete() const override { return true; }
  // One missing resource of the asset's media kind, made on the first request and the same list afterwards.
  std::vector<std::shared_ptr<KLAssetResource>> assetResources() const override;
  std::optional<qint64> totalSize() const override { return std::nullopt; }

  // There is nothing to load: no media operations.
  std::shared_ptr<KLLoadMediaOperation> thumbnailOperation(KLThumbnailSize, const KLThumbnailRequestOptions &) override
  {
    return nullptr;
  }
  std::shared_ptr<KLOperation> internalVideoExportSessionOperation(const QString &) override { return nullptr; }
  std::shared_ptr<KLLoadMediaOperation> livePhotoRequestOperation(bool) override { return nullptr; }
  std::shared_ptr<KLLoadMediaOperation> videoPlayerRequestOperation(bool) override { return nullptr; }
  // Answers at once with a failure: there is no file to fingerprint.
  void fetchFingerprint(std::function<void(RLResult<QString>)> completion) override;

private:
  KLLibraryStorePtr m_libraryStore;
  QString m_uuid;
  std::shared_ptr<KLAssetChangeRequestHandler> m_changeRequestHandler;
  std::optional<QString> m_name;
  bool m_favorite = false;
  QStringList m_keywordTitles;
  std::optional<QString> m_caption;
  std::optional<QString> m_importErrorDescription;
  mutable std::vector<std::shared_ptr<KLAssetResource>> m_assetResources;
};

// The search is turned into one query when the data source is made; startLoading() runs it in the background as
// the store's search operation, which yields uuids; assets are fetched from the store when a position is first read
// and kept for the current list.
//
// States: unloaded; loading (the operation's progress shown, no assets); loaded (a finished "Search found no
// matches" progress when there are no hits); error (a query that could not be built, an index that cannot be
// opened, a failed or cancelled search; the error shown through the progress). The end of a search is told to the
// observers as a change with absent details. A hit whose asset the store no longer has reads as a
// KLSearchExpiredAsset and starts the search again, with an index reset, once the current call has returned; the
// list is then dropped and the observers told so, so views re-read the count instead of reading stale positions.
// Positions outside the list, and every position while no list is loaded, read as null.
class KLSearchDataSource final : public KLAssetDataSource
{
public:
  struct Unloaded
  {};
  struct Loading
  {
    std::shared_ptr<KLAssetSearchOperation> operation;
  };
  struct Loaded
  {
    QStringList uuids;
  };
  struct Failed
  {
    RLError error;
  };
  using LoadState = std::variant<Unloaded, Loading, Loaded, Failed>;

  // A search of the predicate within the collections: plain albums restrict the query, other albums are handed to
  // the search as smart albums, and the library's all-photos album alone restricts nothing. A sort key that names
  // no asset property sorts by nothing. A predicate that gives no query is kept as the error the data source ends
  // in when it loads.
  KLSearchDataSource(KLLibraryStorePtr libraryStore, const std::vector<KLCollectionPtr> &collections,
                     const KLSearchPredicate &searchPredicate,
                     const std::optional<KLKeySortDescriptor> &sortDescriptor);
  KLSearchDataSource(KLLibraryStorePtr libraryStore, RLResult<KLSearchQuery> searchQuery,
                     std::optional<KLSortDescriptor> sortDescriptor,
                     std::vector<KLObjectIdentifier> smartCollectionIdentifiers);
  ~KLSearchDataSource() override;

  const KLLibraryStorePtr &libraryStore() const { return m_libraryStore; }
  const RLResult<KLSearchQuery> &searchQuery() const { return m_searchQuery; }
  const std::optional<KLSortDescriptor> &sortDescriptor() const { return m_sortDescriptor; }
  const std::vector<KLObjectIdentifier> &smartCollectionIdentifiers() const { return m_smartCollectionIdentifiers; }
  const LoadState &loadState() const { return m_loadState; }
  bool resetOnNextLoad() const { return m_resetOnNextLoad; }
  void setCanSortManually(bool canSortManually) { m_canSortManually = canSortManually; }

  // The number of hits while loaded, else 0.
  qint64 assetCount() const override;
  KLAssetPtr assetAtIndex(qint64 index) const override;
  std::optional<KLKeySortDescriptor> photoSortDescriptor() const override;
  bool canSortManually() const override { return m_canSortManually; }
  std::shared_ptr<RLProgressNode> progress() const override { return m_progress; }
  // Does nothing while a search runs or after one ended, unless a vanished hit asked for a new one.
  void startLoading() override;
  // Asks a running search to stop; the data source ends in the error state with the cancellation when it has.
  void cancelLoading() override;
  std::optional<KLLibraryDescriptor> libraryDescriptor() const override;
  KLLibraryStoreGroup libraryStoreGroup() const override { return m_libraryStoreGroup; }
  // Over a copy of the store: loaded or failed as this one without searching again; otherwise it searches itself.
  std::shared_ptr<KLAssetDataSource> createCopy() const override;
  bool canEditAssets(const RLIndexSet &indexes) const override;
  bool canDeleteAssets() const override;
  QString className() const override { return QStringLiteral("KLSearchDataSource"); }
  QVariantMap debugDictionary() const override;

private:
  std::shared_ptr<KLSearchDataSource> self() const;
  void setLoadState(LoadState state);
  void setProgress(std::shared_ptr<RLProgressNode> progress);
  // Runs `update` from the main queue, after the current call has returned; an update already waiting reads the
  // newest state, so states that follow each other quickly are told once.
  void scheduleUpdate();
  void update();
  void searchFinished(const std::shared_ptr<KLAssetSearchOperation> &operation);
  QString searchQueryDescription() const;

  KLLibraryStorePtr m_libraryStore;
  KLLibraryStoreGroup m_libraryStoreGroup;
  RLResult<KLSearchQuery> m_searchQuery;
  std::optional<KLSortDescriptor> m_sortDescriptor;
  std::vector<KLObjectIdentifier> m_smartCollectionIdentifiers;
  mutable bool m_resetOnNextLoad = false;
  mutable bool m_restartRequested = false;
  bool m_updateScheduled = false;
  LoadState m_loadState;
  mutable QHash<qint64, KLAssetPtr> m_cachedAssets;
  bool m_canSortManually = false;
  std::shared_ptr<RLProgressNode> m_progress;
};

} // namespace velmora
