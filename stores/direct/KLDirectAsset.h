#pragma once

// One photo or video of a library read directly, wrapping one managed asset of its database. Values are read from
// the managed asset, on its context's queue, the first time they are asked for.

#include "librarystore/objects/KLAsset.h"
#include "stores/direct/KLManagedObject.h"
#include "stores/direct/KLManagedObjectLock.h"

#include <memory>

namespace velmora {

class KLDirectStore;

class KLDirectAsset : public KLAsset
{
public:
  // A new asset over the managed asset, for the store's asset cache; none without a store, without an asset or for
  // an asset that belongs to no context.
  static std::shared_ptr<KLDirectAsset> make(const std::shared_ptr<KLDirectStore> &store,
                                             const std::shared_ptr<KLManagedAsset> &managedAsset);
  // Use make(); public for std::make_shared.
  KLDirectAsset(const std::shared_ptr<KLDirectStore> &store, KLManagedObjectLock<KLManagedAsset> managedAsset);
  ~KLDirectAsset() override;

  const KLManagedObjectLock<KLManagedAsset> &managedAsset() const { return m_managedAsset; }
  std::shared_ptr<KLDirectStore> directStore() const { return m_directStore.lock(); }

  KLLibraryStorePtr libraryStore() const override { return m_libraryStore; }

  // identity
  QString uuid() const override;
  QString libraryIdentifier() const override;
  QVariantMap debugDictionary() const override;
  std::optional<QString> libraryName() const override;
  std::optional<QString> originalLibraryIdentifier() const override;
  std::optional<QString> originalUuid() const override;
  QString shortDescription() const override;

  // editing
  std::shared_ptr<KLAssetChangeRequestHandler> changeRequestHandler() const override;
  bool hasAdjustments() const override;
  bool canEditContent() const override;
  std::optional<QString> importErrorDescription() const override;

  // metadata
  QString typeIdentifier() const override;
  std::optional<QString> name() const override;
  QString filename() const override;
  QString displayName() const override;
  QString localizedKindString() const override;
  std::optional<QDateTime> date() const override;
  std::optional<QDateTime> modificationDate() const override;
  std::optional<QDateTime> imageDate() const override;
  std::optional<QDateTime> addedDate() const override;
  std::optional<QString> timeZoneIdentifier() const override;
  qint64 timeZoneOffset() const override;
  bool favorite() const override;
  QStringList keywordTitles() const override;
  QString keywordsString() const override;
  std::optional<QString> caption() const override;
  bool hiddenValue() const override;
  bool hasCustomName() const override;
  bool conformsToUTI(const QString &typeIdentifier) const override;

  // place
  std::optional<double> latitude() const override;
  std::optional<double> longitude() const override;
  std::optional<QString> placeName() const override;

  // size
  qint64 pixelWidth() const override;
  qint64 pixelHeight() const override;
  qint64 pixelCount() const override;
  QString dimensionsString() const override;

  PHAssetMediaType mediaType() const override;
  PHAssetMediaSubtypes mediaSubtypes() const override;
  bool isReferenced() const override;
  bool isRAWPlusJPEG() const override;
  qint64 originalResourceChoice() const override;
  bool isLivePhoto() const override;
  double movieDuration() const override;
  PHAssetPlaybackStyle playbackStyle() const override;
  qint64 playbackVariation() const override;
  qint64 kindSubtype() const override;

  // bursts
  std::optional<QString> burstUuid() const override;
  KLBurstPickType burstPickType() const override;
  std::optional<qint64> burstPhotoCount() const override;
  std::vector<KLAssetPtr> burstAssets() const override;

  // albums
  bool isMemberOfRegularAlbum() const override;
  std::vector<KLCollectionPtr> assetCollections() const override;
  std::optional<QString> assetCollectionNamesString() const override;

  // resources
  std::optional<qint64> fileSize() const override;
  bool isComplete() const override;
  std::vector<std::shared_ptr<KLAssetResource>> assetResources() const override;
  std::optional<qint64> totalSize() const override;

  // media operations
  std::shared_ptr<KLLoadMediaOperation> thumbnailOperation(KLThumbnailSize preferredThumbnailSize,
                                                           const KLThumbnailRequestOptions &options) override;
  std::shared_ptr<KLOperation> internalVideoExportSessionOperation(const QString &exportPreset) override;
  std::shared_ptr<KLLoadMediaOperation> livePhotoRequestOperation(bool isNetworkAccessAllowed) override;
  std::shared_ptr<KLLoadMediaOperation> videoPlayerRequestOperation(bool isNetworkAccessAllowed) override;
  void fetchFingerprint(std::function<void(RLResult<QString>)> completion) override;

protected:
  void assignName(const std::optional<QString> &name) override;
  void assignFavorite(bool favorite) override;
  void assignKeywordTitles(const QStringList &keywordTitles) override;
  void assignCaption(const std::optional<QString> &caption) override;
  void assignImportErrorDescription(const std::optional<QString> &text) override;

private:
  const KLManagedObjectLock<KLManagedAsset> m_managedAsset;
  const std::weak_ptr<KLDirectStore> m_directStore;
  const KLLibraryStorePtr m_libraryStore;
  const QString m_uuid;
};

} // namespace velmora
