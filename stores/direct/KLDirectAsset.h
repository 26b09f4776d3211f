#pragma once

// One photo or video of a library read directly, wrapping one managed asset of its database.
//
// Values are read from the managed asset, on its context's queue, the first time they are asked for and then kept
// for the object's life; a later change of the database does not reach them. Four values follow the database: the
// title, the favourite flag, the keywords and the caption are read once and then, for a store opened on the main
// thread, kept in step with the managed asset by observing it (a history merge announces its changes). Setters
// change only what this object shows: the library is changed through changeRequestHandler(), by the photo
// application, and the change comes back through the history.
//
// Kept values are guarded (views and background work read assets from several threads); they are worked out outside
// the locks, since a read waits for the context's queue, where the observations run.

#include "foundation/core/RLSynchronized.h"
#include "librarystore/objects/KLAsset.h"
#include "platform/photos/PHTypes.h"
#include "stores/direct/KLManagedObject.h"
#include "stores/direct/KLManagedObjectLock.h"

#include <QUrl>

#include <memory>
#include <mutex>
#include <optional>

namespace velmora {

class KLDirectStore;
class KLUniqueIDSpecifier;
class RLObservationManager;

// The type identifier a resource's compact type names, when it names one for certain.
std::optional<QString> KLDirectTypeIdentifierForCompactUTI(const QString &compactUTI);

class KLDirectAsset final : public KLAsset
{
public:
  RL_DECLARE_KEY_TABLE()

  // A new asset over the managed asset, for the store's asset cache; none without a store, without an asset or for
  // an asset that belongs to no context.
  static std::shared_ptr<KLDirectAsset> make(const std::shared_ptr<KLDirectStore> &store,
                                             const std::shared_ptr<KLManagedAsset> &managedAsset);
  // Use make(); public for std::make_shared. Reads the uuid and the values of the media type and subtypes.
  KLDirectAsset(const std::shared_ptr<KLDirectStore> &store, KLManagedObjectLock<KLManagedAsset> managedAsset);
  ~KLDirectAsset() override;

  const KLManagedObjectLock<KLManagedAsset> &managedAsset() const { return m_managedAsset; }
  std::shared_ptr<KLDirectStore> directStore() const { return m_directStore.lock(); }

  KLLibraryStorePtr libraryStore() const override { return m_libraryStore; }

  // --- identity
  QString uuid() const override { return m_uuid; }
  QString libraryIdentifier() const override;
  QVariantMap debugDictionary() const override;
  std::optional<QString> libraryName() const override;
  std::optional<QString> originalLibraryIdentifier() const override;
  void setOriginalLibraryIdentifier(const std::optional<QString> &identifier);
  std::optional<QString> originalUuid() const override;
  void setOriginalUuid(const std::optional<QString> &uuid);
  bool isTransferredValue() const override;
  void setIsTransferredValue(bool value);
  std::optional<QString> cloudIdentifier() const override;
  void setCloudIdentifier(const std::optional<QString> &identifier);
  QString shortDescription() const override;

  // --- editing
  // Made on first use over the library and the managed asset.
  std::shared_ptr<KLAssetChangeRequestHandler> changeRequestHandler() const override;
  void setChangeRequestHandler(std::shared_ptr<KLAssetChangeRequestHandler> handler);
  // Whether the photo has edits: its adjustments state, or the older layouts' flag.
  bool hasAdjustments() const override;
  bool canEditContent() const override;
  void setCanEditContent(bool value);
  std::optional<QString> importErrorDescription() const override;

  // --- metadata
  // The type of the original's file: its resource's compact type where that names a type, else the asset's own
  // type, else "public.jpeg".
  QString typeIdentifier() const override;
  // The title; none for no title or an empty one.
  std::optional<QString> name() const override;
  // The original file name; empty when the library keeps none.
  QString filename() const override;
  QString displayName() const override;
  QString localizedKindString() const override;
  // The creation date moved by the time-zone offset: the clock time where the photo was taken.
  std::optional<QDateTime> date() const override;
  void setDate(const std::optional<QDateTime> &date);
  // Read anew on every call.
  std::optional<QDateTime> modificationDate() const override;
  // The creation date as stored.
  std::optional<QDateTime> imageDate() const override;
  std::optional<QDateTime> addedDate() const override;
  void setAddedDate(const std::optional<QDateTime> &date);
  std::optional<QString> timeZoneIdentifier() const override;
  // Seconds east of UTC; 0 when the library keeps none or one beyond a day.
  qint64 timeZoneOffset() const override;
  bool favorite() const override;
  // In the library's order, keywords without a title left out.
  QStringList keywordTitles() const override;
  QString keywordsString() const override;
  // None for no caption or an empty one.
  std::optional<QString> caption() const override;
  bool hiddenValue() const override;
  bool hasCustomName() const override;
  // A direct asset conforms to no type: its files are not offered for conversion.
  bool conformsToUTI(const QString &typeIdentifier) const override;

  // --- place
  // Only with a location record, and only for a point on the globe (the library writes -180 for none).
  std::optional<double> latitude() const override;
  std::optional<double> longitude() const override;
  // The location record: latitude, longitude and, when plausible, altitude.
  std::optional<CLLocation> recordedLocation() const;
  // The first place name of the reverse-location record; none when it is missing, marked invalid or unreadable.
  std::optional<QString> placeName() const override;
  void setPlaceName(const std::optional<QString> &placeName);

  // --- size and kind
  // As stored, no orientation applied.
  qint64 pixelWidth() const override;
  qint64 pixelHeight() const override;
  qint64 pixelCount() const override { return pixelWidth() * pixelHeight(); }
  // "640 × 480"
  QString dimensionsString() const override;
  PHAssetMediaType mediaType() const override { return m_mediaType; }
  PHAssetMediaSubtypes mediaSubtypes() const override { return m_mediaSubtypes; }
  // The original lies outside the library.
  bool isReferenced() const override;
  // A RAW and JPEG pair: the badge says so and the library holds the RAW's resource. False once the store has gone.
  bool isRAWPlusJPEG() const override;
  qint64 originalResourceChoice() const override;
  bool isLivePhoto() const override;
  double movieDuration() const override;
  PHAssetPlaybackStyle playbackStyle() const override;
  qint64 playbackVariation() const override;
  qint64 kindSubtype() const override;

  // --- bursts
  std::optional<QString> burstUuid() const override;
  KLBurstPickType burstPickType() const override;
  // The number of photos of the burst, this one included; none outside a burst.
  std::optional<qint64> burstPhotoCount() const override;
  // The store's objects of the burst's photos; empty outside a burst and when first read after the store has gone.
  std::vector<KLAssetPtr> burstAssets() const override;

  // --- albums (empty when first read after the store has gone)
  bool isMemberOfRegularAlbum() const override;
  // The store's collections of the albums that hold the photo; albums the store does not know are left out.
  std::vector<KLCollectionPtr> assetCollections() const override;
  std::optional<QString> assetCollectionNamesString() const override;

  // --- resources: plain files of the library (or, for a referenced original, outside it), reported whether or not
  // the file is there
  // The original file's size as the library records it; none when it records none.
  std::optional<qint64> fileSize() const override;
  bool isComplete() const override;
  void setIsComplete(bool value);
  // Original, full-size render, adjustment data, paired video, full-size paired video, alternate; absent ones left
  // out.
  std::vector<std::shared_ptr<KLAssetResource>> assetResources() const override;
  std::shared_ptr<KLAssetResource> masterAssetResource() const;
  std::shared_ptr<KLAssetResource> fullSizePreviewAssetResource() const;
  std::shared_ptr<KLAssetResource> adjustmentDataAssetResource() const;
  std::shared_ptr<KLAssetResource> pairedVideoAssetResource() const;
  std::shared_ptr<KLAssetResource> fullSizePairedVideoAssetResource() const;
  std::shared_ptr<KLAssetResource> alternateAssetResource() const;
  std::optional<qint64> totalSize() const override { return fileSize(); }
  QString debugAssetResourceInfo() const;

  // --- media operations
  // Fast mode (resize mode 1): the library's own thumbnail and files, with the file's icon as the last resort;
  // otherwise the current resource's thumbnail.
  std::shared_ptr<KLLoadMediaOperation> thumbnailOperation(KLThumbnailSize preferredThumbnailSize,
                                                           const KLThumbnailRequestOptions &options) override;
  // None: a library read directly offers no export, live photo or player.
  std::shared_ptr<KLOperation> internalVideoExportSessionOperation(const QString &exportPreset) override;
  std::shared_ptr<KLLoadMediaOperation> livePhotoRequestOperation(bool isNetworkAccessAllowed) override;
  std::shared_ptr<KLLoadMediaOperation> videoPlayerRequestOperation(bool isNetworkAccessAllowed) override;
  // Fails at once: a library read directly has no fingerprints.
  void fetchFingerprint(std::function<void(RLResult<QString>)> completion) override;

  // --- pasteboard and scripting
  static QStringList writableTypes();
  QVariant pasteboardPropertyList(const QString &type) const;
  // The photo among the library's "scriptingAssets".
  std::shared_ptr<const KLUniqueIDSpecifier> objectSpecifier() const;

protected:
  void assignName(const std::optional<QString> &name) override;
  void assignFavorite(bool favorite) override;
  void assignKeywordTitles(const QStringList &keywordTitles) override;
  void assignCaption(const std::optional<QString> &caption) override;
  void assignImportErrorDescription(const std::optional<QString> &text) override;

private:
  template <class T>
  using Kept = RLSynchronized<std::optional<T>>;

  // A value that follows the managed asset: read on first use; the observation of the managed key path is
  // registered once, after that read.
  template <class T>
  struct Followed
  {
    Kept<T> value;
    std::once_flag observed;
  };
  // `assign` gives a change of the managed value to the asset's setter, which announces it.
  template <class T, class Read, class Assign>
  T followedValue(Followed<T> &followed, const QString &observedKeyPath, Read readValue, Assign assign) const;

  // Runs `read` with the managed asset on its context's queue.
  template <class F>
  auto read(F &&block) const
  {
    return m_managedAsset.read(std::forward<F>(block));
  }

  struct Dates
  {
    std::optional<QDateTime> created;
    qint64 offset = 0;
  };
  Dates dates() const;
  std::optional<QString> decodedPlaceName() const;
  std::shared_ptr<KLAssetResource> bundleResource(PHAssetResourceType type, const QString &typeIdentifier) const;
  std::shared_ptr<KLAssetResource> makeMasterAssetResource() const;
  std::shared_ptr<KLAssetResource> makeAlternateAssetResource() const;
  std::optional<QUrl> referencedFileURL() const;
  // The extension of the file the library keeps of the original, when it names it "<uuid>.<extension>".
  QString storedExtension() const;
  // Whether the library records the photo's render with its original's type.
  bool rendersToOriginalType() const;
  // The photos of the asset's burst, itself included; none outside a burst.
  std::optional<objectgraph::NSFetchRequest> burstFetchRequest() const;

  const KLManagedObjectLock<KLManagedAsset> m_managedAsset;
  const std::weak_ptr<KLDirectStore> m_directStore;
  const KLLibraryStorePtr m_libraryStore;
  const std::unique_ptr<RLObservationManager> m_observationManager;
  QString m_uuid;
  PHAssetMediaType m_mediaType = PHAssetMediaTypeImage;
  PHAssetMediaSubtypes m_mediaSubtypes;

  // Set at construction, never read from the database; other parts of the system may assign them.
  struct Stored
  {
    std::optional<QString> originalLibraryIdentifier;
    std::optional<QString> originalUuid;
    bool isTransferred = false;
    std::optional<QDateTime> addedDate;
    bool canEditContent = false;
    bool isComplete = true;
    std::optional<QString> cloudIdentifier;
    std::optional<QString> importErrorDescription;
  };
  RLSynchronized<Stored> m_stored;
  // The related objects that the observations of the followed values pass through.
  mutable RLSynchronized<QList<objectgraph::NSManagedObjectPtr>> m_observedObjects;
  mutable RLSynchronized<std::shared_ptr<KLAssetChangeRequestHandler>> m_changeRequestHandler;

  mutable Followed<std::optional<QString>> m_name;
  mutable Followed<bool> m_favorite;
  mutable Followed<QStringList> m_keywordTitles;
  mutable Followed<std::optional<QString>> m_caption;

  mutable Kept<QString> m_typeIdentifier;
  mutable Kept<QString> m_filename;
  mutable Kept<std::optional<QDateTime>> m_date;
  mutable Kept<std::optional<QDateTime>> m_imageDate;
  mutable Kept<std::optional<QString>> m_timeZoneIdentifier;
  mutable Kept<qint64> m_timeZoneOffset;
  mutable Kept<std::optional<CLLocation>> m_location;
  mutable Kept<std::optional<QString>> m_placeName;
  mutable Kept<qint64> m_pixelWidth;
  mutable Kept<qint64> m_pixelHeight;
  mutable Kept<bool> m_hiddenValue;
  mutable Kept<bool> m_isReferenced;
  mutable Kept<bool> m_isRAWPlusJPEG;
  mutable Kept<double> m_movieDuration;
  mutable Kept<std::optional<QString>> m_burstUuid;
  mutable Kept<KLBurstPickType> m_burstPickType;
  mutable Kept<std::optional<qint64>> m_burstPhotoCount;
  // The burst's managed photos, not their objects: those are the store's, and holding them here would tie every
  // photo of a burst (each among its own burst) into a cycle.
  mutable Kept<QList<std::shared_ptr<KLManagedAsset>>> m_burstMembers;
  mutable Kept<bool> m_hasAdjustments;
  mutable Kept<PHAssetPlaybackStyle> m_playbackStyle;
  mutable Kept<std::optional<qint64>> m_fileSize;
  // Collections are the store's; held weakly, they drop out once its collection cache let them go.
  mutable Kept<std::vector<std::weak_ptr<KLCollection>>> m_assetCollections;
  mutable Kept<std::optional<QString>> m_assetCollectionNamesString;
  mutable Kept<std::shared_ptr<KLAssetResource>> m_masterAssetResource;
  mutable Kept<std::shared_ptr<KLAssetResource>> m_fullSizePreviewAssetResource;
  mutable Kept<std::shared_ptr<KLAssetResource>> m_adjustmentDataAssetResource;
  mutable Kept<std::shared_ptr<KLAssetResource>> m_pairedVideoAssetResource;
  mutable Kept<std::shared_ptr<KLAssetResource>> m_fullSizePairedVideoAssetResource;
  mutable Kept<std::shared_ptr<KLAssetResource>> m_alternateAssetResource;
};

} // namespace velmora
