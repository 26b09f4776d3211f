#pragma once

#include "librarystore/media/KLAssetResourceSanitizer.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/store/KLLibraryStoreAssetEnumerator.h"
#include "librarystore/store/KLLibraryStoreType.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace velmora {

class KLPreviewStore;

// A photo as it will stand in the destination after the transfer: the backing photo's values, except a new
// identity for a copied photo, the metadata the transfer leaves out, burst membership by the burst mode, the file
// name and resources after sanitizing, and no editing. Settings are read at every request; the sanitized
// resources, file name and resource list once, at first use. A copied photo's new uuid is made when first asked:
// counting and walking the preview never need it.
class KLPreviewAsset final : public KLAsset
{
public:
  KLPreviewAsset(KLAssetPtr backingAsset, KLLibraryStoreType backingStoreType,
                 const std::shared_ptr<KLPreviewStore> &previewStore);

  const KLAssetPtr &backingAsset() const { return m_backingAsset; }
  KLLibraryStoreType backingStoreType() const { return m_backingStoreType; }
  KLAssetStatus assetStatus() const { return sanitizedResources().assetStatus; }
  // A live photo whose original or paired video did not keep its type through sanitizing.
  bool possibleLivePhotoGroupIDMismatch() const;
  // The full-size video of a video, the full-size photo of anything else.
  std::shared_ptr<KLAssetResource> fullSizePreviewAssetResource() const;
  void setFilename(const QString &filename);
  void setAssetResources(std::vector<std::shared_ptr<KLAssetResource>> resources);

  QString className() const override { return QStringLiteral("KLPreviewAsset"); }
  KLLibraryStorePtr libraryStore() const override;
  QString uuid() const override;
  // The uuid when it was handed out already: a copied photo's is made at the first `uuid()`.
  std::optional<QString> madeUuid() const;
  QString libraryIdentifier() const override { return m_backingAsset->libraryIdentifier(); }
  QVariantMap debugDictionary() const override;
  std::optional<QString> libraryName() const override { return m_backingAsset->libraryName(); }
  std::optional<QString> originalLibraryIdentifier() const override { return m_originalLibraryIdentifier; }
  std::optional<QString> originalUuid() const override { return m_originalUuid; }
  bool isTransferredValue() const override { return m_backingStoreType == KLLibraryStoreType::source; }
  std::optional<QString> cloudIdentifier() const override { return m_backingAsset->cloudIdentifier(); }
  QString shortDescription() const override;
  QString description() const override;

  std::shared_ptr<KLAssetChangeRequestHandler> changeRequestHandler() const override { return m_changeRequestHandler; }
  bool hasAdjustments() const override { return m_backingAsset->hasAdjustments(); }
  bool canEditContent() const override { return m_backingAsset->canEditContent(); }
  std::optional<QString> importErrorDescription() const override { return m_backingAsset->importErrorDescription(); }

  QString typeIdentifier() const override { return m_backingAsset->typeIdentifier(); }
  std::optional<QString> name() const override;
  QString filename() const override;
  QString displayName() const override;
  QString localizedKindString() const override { return m_backingAsset->localizedKindString(); }
  std::optional<QDateTime> date() const override { return m_backingAsset->date(); }
  std::optional<QDateTime> modificationDate() const override { return m_backingAsset->modificationDate(); }
  std::optional<QDateTime> imageDate() const override { return m_backingAsset->imageDate(); }
  std::optional<QDateTime> addedDate() const override { return m_backingAsset->addedDate(); }
  std::optional<QString> timeZoneIdentifier() const override { return m_backingAsset->timeZoneIdentifier(); }
  qint64 timeZoneOffset() const override { return m_backingAsset->timeZoneOffset(); }
  bool favorite() const override;
  QStringList keywordTitles() const override;
  QString keywordsString() const override;
  std::optional<QString> caption() const override;
  bool hiddenValue() const override { return m_backingAsset->hiddenValue(); }
  bool hasCustomName() const override { return m_backingAsset->hasCustomName(); }
  bool conformsToUTI(const QString &typeIdentifier) const override
  {
    return m_backingAsset->conformsToUTI(typeIdentifier);
  }

  std::optional<double> latitude() const override;
  std::optional<double> longitude() const override;
  std::optional<QString> placeName() const override { return m_backingAsset->placeName(); }

  qint64 pixelWidth() const override;
  qint64 pixelHeight() const override;
  qint64 pixelCount() const override;
  QString dimensionsString() const override;

  PHAssetMediaType mediaType() const override { return m_backingAsset->mediaType(); }
  PHAssetMediaSubtypes mediaSubtypes() const override { return m_backingAsset->mediaSubtypes(); }
  bool isReferenced() const override { return m_backingAsset->isReferenced(); }
  bool isRAWPlusJPEG() const override { return m_backingAsset->isRAWPlusJPEG(); }
  qint64 originalResourceChoice() const override { return m_backingAsset->originalResourceChoice(); }
  bool isLivePhoto() const override { return m_backingAsset->isLivePhoto(); }
  double movieDuration() const override { return m_backingAsset->movieDuration(); }
  PHAssetPlaybackStyle playbackStyle() const override { return m_backingAsset->playbackStyle(); }
  qint64 playbackVariation() const override { return m_backingAsset->playbackVariation(); }
  qint64 kindSubtype() const override { return m_backingAsset->kindSubtype(); }

  std::optional<QString> burstUuid() const override;
  KLBurstPickType burstPickType() const override;
  std::optional<qint64> burstPhotoCount() const override;
  std::vector<KLAssetPtr> burstAssets() const override;

  bool isMemberOfRegularAlbum() const override { return m_backingAsset->isMemberOfRegularAlbum(); }
  std::vector<KLCollectionPtr> assetCollections() const override { return {}; }
  std::optional<QString> assetCollectionNamesString() const override { return std::nullopt; }

  std::optional<qint64> fileSize() const override { return m_backingAsset->fileSize(); }
  bool isComplete() const override { return true; }
  std::vector<std::shared_ptr<KLAssetResource>> assetResources() const override;
  std::optional<qint64> totalSize() const override { return m_backingAsset->totalSize(); }

  std::shared_ptr<KLLoadMediaOperation> thumbnailOperation(KLThumbnailSize preferredThumbnailSize,
                                                           const KLThumbnailRequestOptions &options) override;
  std::shared_ptr<KLOperation> internalVideoExportSessionOperation(const QString &exportPreset) override
  {
    return m_backingAsset->internalVideoExportSessionOperation(exportPreset);
  }
  std::shared_ptr<KLLoadMediaOperation> livePhotoRequestOperation(bool isNetworkAccessAllowed) override;
  std::shared_ptr<KLLoadMediaOperation> videoPlayerRequestOperation(bool isNetworkAccessAllowed) override
  {
    return m_backingAsset->videoPlayerRequestOperation(isNetworkAccessAllowed);
  }
  void fetchFingerprint(std::function<void(RLResult<QString>)> completion) override
  {
    m_backingAsset->fetchFingerprint(std::move(completion));
  }
  std::shared_ptr<KLCalculateStatsOperation> calculateStatsOperation() override { return nullptr; }

protected:
  // A preview is never edited: writes are dropped.
  void assignName(const std::optional<QString> &) override {}
  void assignFavorite(bool) override {}
  void assignKeywordTitles(const QStringList &) override {}
  void assignCaption(const std::optional<QString> &) override {}
  void assignImportErrorDescription(const std::optional<QString> &text) override
  {
    m_backingAsset->setImportErrorDescription(text);
  }

private:
  static std::shared_ptr<KLAssetChangeRequestHandler> noopChangeRequestHandler();
  // Null once the store has gone.
  std::shared_ptr<KLPreviewStore> store() const { return m_previewStore.lock(); }
  const KLSanitizedAssetResources &sanitizedResources() const;
  // The sanitized original when sanitizing put another file in the photo's own original's place.
  std::shared_ptr<KLAssetResource> replacedOriginal() const;
  std::shared_ptr<KLAssetResource> sizingResource() const;
  bool copies(bool (KLPhotoTransferSettings::*setting)() const) const;
  // Whole bursts are copied (the default, also when the store has gone).
  bool copiesWholeBursts() const;

  const KLAssetPtr m_backingAsset;
  const KLLibraryStoreType m_backingStoreType;
  const std::weak_ptr<KLPreviewStore> m_previewStore;
  const KLLibraryStorePtr m_weakStore;
  mutable std::once_flag m_uuidOnce;
  mutable QString m_uuid;
  mutable std::atomic<bool> m_uuidMade;
  const std::optional<QString> m_originalUuid;
  const std::optional<QString> m_originalLibraryIdentifier;
  const std::shared_ptr<KLAssetChangeRequestHandler> m_changeRequestHandler;

  mutable std::once_flag m_sanitizeOnce;
  mutable std::optional<KLSanitizedAssetResources> m_sanitizedResources;
  mutable std::mutex m_lock; // guards the two below
  mutable std::optional<QString> m_filename;
  mutable std::optional<std::vector<std::shared_ptr<KLAssetResource>>> m_assetResources;
};

} // namespace velmora
