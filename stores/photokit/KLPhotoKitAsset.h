#pragma once

// One photo or video of a library read through the photo framework store, wrapping one framework asset.
//
// Values are read from the framework asset the first time they are asked for and kept for the object's life. A few
// follow the library: the title, favourite flag, caption, date, keywords, place name and pixel size are read again
// from the new framework asset the store hands over after a change (setPrivateAsset), and announced when they
// differ. Writes through the setters change only what this object shows; the library is changed through
// changeRequestHandler(), whose change then comes back through the store's change notification.
//
// Everything kept is guarded, since views and background work read assets from several threads; values are worked
// out outside the locks (they may fetch) and the first one kept wins.

#include "appfoundation/values/KLLockedValue.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/observation/RLObject.h"
#include "librarystore/objects/KLAsset.h"
#include "platform/photos/PHObject.h"

#include <QVariant>

#include <memory>
#include <mutex>
#include <optional>

namespace velmora {

class KLPhotoKitStore;
class KLUniqueIDSpecifier;

// The type of a RAW and JPEG pair shown as one photo.
inline const QString KLRAWPlusJPEGTypeIdentifier = QStringLiteral("com.brindlecote.raw-plus-jpeg");

class KLPhotoKitAsset final : public KLAsset, public RLDebugDictionary
{
public:
  RL_DECLARE_KEY_TABLE()

  // A new asset over the framework asset, for the store's asset cache. Use make; public for std::make_shared.
  KLPhotoKitAsset(const std::shared_ptr<KLPhotoKitStore> &store, PHAssetPtr asset);
  // None without a store or an asset.
  static std::shared_ptr<KLPhotoKitAsset> make(const std::shared_ptr<KLPhotoKitStore> &store, PHAssetPtr asset);
  ~KLPhotoKitAsset() override;

  // The wrapped framework asset. Setting another one refreshes the values that follow the library (above) and
  // makes a new change-request handler over it; the same object or none changes nothing.
  PHAssetPtr privateAsset() const;
  void setPrivateAsset(PHAssetPtr asset);
  std::shared_ptr<KLPhotoKitStore> photoKitStore() const { return m_photoKitStore.lock(); }

  KLLibraryStorePtr libraryStore() const override { return m_libraryStore; }

  // --- identity
  QString uuid() const override { return m_uuid; }
  QString libraryIdentifier() const override { return m_libraryIdentifier; }
  // The store's default debugging entries.
  QVariantMap debugDictionary() const override;
  std::optional<QString> libraryName() const override;
  std::optional<QString> photoKitLocalIdentifier() const override { return m_uuid; }
  std::optional<QString> originalLibraryIdentifier() const override { return m_libraryIdentifier; }
  std::optional<QString> originalUuid() const override { return std::nullopt; }
  std::optional<QString> cloudIdentifier() const override;
  QString shortDescription() const override;
  // The debug dictionary as JSON.
  QString description() const override;

  // --- editing
  std::shared_ptr<KLAssetChangeRequestHandler> changeRequestHandler() const override;
  bool hasAdjustments() const override;
  bool canEditContent() const override;
  std::optional<QString> importErrorDescription() const override;

  // --- metadata
  // The type of the file name's extension when one is declared, else the framework asset's own.
  QString typeIdentifier() const override;
  std::optional<QString> name() const override;
  QString filename() const override;
  QString displayName() const override;
  QString localizedKindString() const override;
  // The creation date moved by the time-zone offset: the clock time where the photo was taken.
  std::optional<QDateTime> date() const override;
  void setDate(const std::optional<QDateTime> &date);
  std::optional<QDateTime> modificationDate() const override;
  std::optional<QDateTime> imageDate() const override;
  std::optional<QDateTime> addedDate() const override;
  std::optional<QString> timeZoneIdentifier() const override;
  // Seconds east of GMT of the recorded time zone at the creation date; 0 without either.
  qint64 timeZoneOffset() const override;
  bool favorite() const override;
  // Sorted in the user's locale.
  QStringList keywordTitles() const override;
  // The keywords as a file browser sorts them (numbers by value), joined by ", ". Not recomputed when the keywords
  // are set; it follows them at the next refresh or by its own setter.
  QString keywordsString() const override;
  void setKeywordsString(const QString &keywordsString);
  // None for an empty caption.
  std::optional<QString> caption() const override;
  bool hiddenValue() const override;
  bool hasCustomName() const override;
  // A RAW + JPEG pair conforms only to "com.brindlecote.raw-plus-jpeg"; no other asset does. Undeclared types
  // conform to nothing.
  bool conformsToUTI(const QString &typeIdentifier) const override;

  // --- place
  std::optional<double> latitude() const override;
  std::optional<double> longitude() const override;
  std::optional<QString> placeName() const override;
  void setPlaceName(const std::optional<QString> &placeName);

  // --- size and kind
  qint64 pixelWidth() const override;
  qint64 pixelHeight() const override;
  qint64 pixelCount() const override { return pixelWidth() * pixelHeight(); }
  // "640 × 480"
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

  // --- bursts (none, empty or absent outside a burst and once the store has gone)
  std::optional<QString> burstUuid() const override;
  KLBurstPickType burstPickType() const override;
  std::optional<qint64> burstPhotoCount() const override;
  // The store's objects of the burst's photos, unpicked ones included.
  std::vector<KLAssetPtr> burstAssets() const override;

  // --- albums (false, empty or absent once the store has gone)
  bool isMemberOfRegularAlbum() const override;
  // The regular albums that hold the photo and that the store knows, in the framework's order.
  std::vector<KLCollectionPtr> assetCollections() const override;
  std::optional<QString> assetCollectionNamesString() const override;

  // --- resources
  std::optional<qint64> fileSize() const override;
  // Whether every file of the photo is on this computer: true once the store has gone, in the system library
  // while it syncs with the cloud, and for a photo without resources; otherwise every resource must have its file
  // as a regular file.
  bool isComplete() const override;
  void setIsComplete(bool isComplete);
  std::vector<std::shared_ptr<KLAssetResource>> assetResources() const override;
  // The full-size render of an edited photo (resource type 5) or video (6); none for other media types.
  std::shared_ptr<KLAssetResource> fullSizePreviewAssetResource() const;
  std::optional<qint64> totalSize() const override { return fileSize(); }
  QString debugAssetResourceInfo() const;

  // --- media operations, new on every call
  // Always the framework's picture of the current version; `useIconFallback` is not used.
  std::shared_ptr<KLLoadMediaOperation> thumbnailOperation(KLThumbnailSize preferredThumbnailSize,
                                                           const KLThumbnailRequestOptions &options) override;
  std::shared_ptr<KLOperation> internalVideoExportSessionOperation(const QString &exportPreset) override;
  // The network flag is left to the operations' own defaults.
  std::shared_ptr<KLLoadMediaOperation> livePhotoRequestOperation(bool isNetworkAccessAllowed) override;
  std::shared_ptr<KLLoadMediaOperation> videoPlayerRequestOperation(bool isNetworkAccessAllowed) override;
  // The framework's fingerprint of the original, on the framework's thread; its error unchanged.
  void fetchFingerprint(std::function<void(RLResult<QString>)> completion) override;

  // --- pasteboard and scripting
  // The photo type, whatever the pasteboard.
  static QStringList writableTypes();
  // The photo's identity dictionary (library identifier, uuid, name), the same for every type.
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
  // A value worked out on first read and kept, under the asset's one lock for all of them.
  template <class T>
  struct Kept
  {
    std::optional<T> value;
  };
  // The values worked out on first read, made with the first of them: most assets of a large fetch are only listed
  // and never asked for one. Held apart, they also keep an asset below the size at which every allocation made the
  // allocator consolidate its small free chunks, which took most of the time of making a library's assets.
  struct KeptValues
  {
    Kept<QString> typeIdentifier;
    Kept<QString> filename;
    Kept<qint64> fileSize;
    Kept<std::optional<QDateTime>> imageDate;
    Kept<std::optional<QDateTime>> modificationDate;
    Kept<std::optional<QDateTime>> addedDate;
    Kept<qint64> timeZoneOffset;
    Kept<std::optional<QString>> timeZoneIdentifier;
    Kept<std::optional<CLLocation>> location;
    Kept<bool> hiddenValue;
    Kept<bool> isMemberOfRegularAlbum;
    Kept<double> movieDuration;
    Kept<std::optional<QString>> burstUuid;
    Kept<KLBurstPickType> burstPickType;
    Kept<std::optional<qint64>> burstPhotoCount;
    // The burst's framework assets, not its asset objects: those are the store's, and holding them here would tie
    // every photo of a burst (each of which is among its own burst) into a cycle.
    Kept<std::vector<PHAssetPtr>> burstFrameworkAssets;
    Kept<bool> hasAdjustments;
    Kept<bool> canEditContent;
    Kept<PHAssetPlaybackStyle> playbackStyle;
    Kept<qint64> playbackVariation;
    Kept<qint64> kindSubtype;
    // Albums are the store's; held weakly, they drop out once the store's collection cache let them go.
    Kept<std::vector<std::weak_ptr<KLCollection>>> assetCollections;
    Kept<bool> isComplete;
    Kept<std::vector<std::shared_ptr<KLAssetResource>>> assetResources;
  };
  // The slot's kept value, else the one `make` gives (worked out outside the lock: it may be slow or call back into
  // the asset), which is kept; when two threads race, the first value kept wins and both answer it.
  template <class T, class F>
  T keptOrMade(Kept<T> KeptValues::*slot, F &&make) const
  {
    {
      const std::lock_guard lock(m_keptLock);
      if (m_kept && (m_kept.get()->*slot).value)
        return *(m_kept.get()->*slot).value;
    }
    T made = std::forward<F>(make)();
    const std::lock_guard lock(m_keptLock);
    Kept<T> &kept = keptValues().*slot;
    if (!kept.value)
      kept.value = std::move(made);
    return *kept.value;
  }
  // The kept values, made when missing; under m_keptLock.
  KeptValues &keptValues() const
  {
    if (!m_kept)
      m_kept = std::make_unique<KeptValues>();
    return *m_kept;
  }

  // The values set at creation and on every refresh.
  struct Followed
  {
    std::optional<QString> name;
    bool favorite = false;
    qint64 pixelWidth = 0;
    qint64 pixelHeight = 0;
  };
  static Followed followedValues(const PHAsset &asset);
  PHAssetPtr asset() const { return m_asset.get(); }
  // The values that follow the library, worked out from the current framework asset.
  std::optional<QDateTime> dateFromAsset() const;
  qint64 timeZoneOffsetFromAsset() const;
  QStringList keywordTitlesFromAsset() const;
  QString keywordsStringFromTitles() const;
  std::optional<QString> captionFromAsset() const;
  std::optional<QString> placeNameFromAsset() const;
  // The framework's regular albums holding the photo (type album, user smart albums included).
  QStringList albumIdentifiers() const;
  // The framework assets of the burst, unpicked ones included.
  std::vector<PHAssetPtr> burstFrameworkAssets() const;

  const QString m_uuid;
  const QString m_libraryIdentifier;
  const KLLibraryStorePtr m_libraryStore;
  const std::weak_ptr<KLPhotoKitStore> m_photoKitStore;

  RLSynchronized<PHAssetPtr> m_asset;
  RLSynchronized<std::shared_ptr<KLAssetChangeRequestHandler>> m_changeRequestHandler;
  RLSynchronized<Followed> m_followed;
  RLSynchronized<std::optional<QString>> m_importErrorDescription;

  // The five values that follow the library; each is worked out on its first read.
  mutable KLCachedValue<std::optional<QDateTime>> m_cachedDate;
  mutable KLCachedValue<QStringList> m_cachedKeywordTitles;
  mutable KLCachedValue<QString> m_cachedKeywordsString;
  mutable KLCachedValue<std::optional<QString>> m_cachedCaption;
  mutable KLCachedValue<std::optional<QString>> m_cachedPlaceName;

  mutable std::mutex m_keptLock;
  mutable std::unique_ptr<KeptValues> m_kept;
};

} // namespace velmora
