#pragma once

#include "librarystore/objects/KLAsset.h"

#include "foundation/core/RLSynchronized.h"
#include "platform/photos/PHObject.h"

#include <memory>

namespace velmora {

class KLPhotoKitStore;

// One photo or video of a library read through the photo framework store, wrapping one framework asset. The store
// hands out one object per local identifier through its asset cache.
class KLPhotoKitAsset final : public KLAsset
{
public:
  // A new asset over the framework asset, for the store's asset cache. Use make; public for std::make_shared.
  KLPhotoKitAsset(const std::shared_ptr<KLPhotoKitStore> &store, PHAssetPtr asset);
  static std::shared_ptr<KLPhotoKitAsset> make(const std::shared_ptr<KLPhotoKitStore> &store, PHAssetPtr asset);
  ~KLPhotoKitAsset() override;

  // The wrapped framework asset. Setting a new one refreshes the values that follow the library's changes.
  PHAssetPtr privateAsset() const;
  void setPrivateAsset(PHAssetPtr asset);
  std::shared_ptr<KLPhotoKitStore> photoKitStore() const { return m_photoKitStore.lock(); }

  KLLibraryStorePtr libraryStore() const override { return m_libraryStore; }

  QString uuid() const override { return m_uuid; }
  QString libraryIdentifier() const override { return m_libraryIdentifier; }
  QVariantMap debugDictionary() const override;
  std::optional<QString> libraryName() const override;
  std::optional<QString> photoKitLocalIdentifier() const override { return m_uuid; }
  std::optional<QString> originalLibraryIdentifier() const override { return m_libraryIdentifier; }
  std::optional<QString> originalUuid() const override { return std::nullopt; }
  QString shortDescription() const override;

  std::shared_ptr<KLAssetChangeRequestHandler> changeRequestHandler() const override;
  bool hasAdjustments() const override;
  bool canEditContent() const override;
  std::optional<QString> importErrorDescription() const override { return m_importErrorDescription.get(); }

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

  std::optional<double> latitude() const override;
  std::optional<double> longitude() const override;
  std::optional<QString> placeName() const override;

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

  std::optional<QString> burstUuid() const override;
  KLBurstPickType burstPickType() const override;
  std::optional<qint64> burstPhotoCount() const override;
  std::vector<KLAssetPtr> burstAssets() const override;

  bool isMemberOfRegularAlbum() const override;
  std::vector<KLCollectionPtr> assetCollections() const override;
  std::optional<QString> assetCollectionNamesString() const override;

  std::optional<qint64> fileSize() const override;
  bool isComplete() const override;
  std::vector<std::shared_ptr<KLAssetResource>> assetResources() const override;
  std::optional<qint64> totalSize() const override;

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
  const QString m_uuid;
  const QString m_libraryIdentifier;
  const KLLibraryStorePtr m_libraryStore;
  const std::weak_ptr<KLPhotoKitStore> m_photoKitStore;
  RLSynchronized<PHAssetPtr> m_asset;
  RLSynchronized<std::optional<QString>> m_name;
  RLSynchronized<std::optional<bool>> m_favorite;
  RLSynchronized<std::optional<QStringList>> m_keywordTitles;
  RLSynchronized<std::optional<std::optional<QString>>> m_caption;
  RLSynchronized<std::optional<QString>> m_importErrorDescription;
};

} // namespace velmora
