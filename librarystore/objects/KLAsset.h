#pragma once

#include "appfoundation/values/KLAssetCount.h"
#include "appfoundation/values/KLThumbnailSize.h"
#include "foundation/core/RLResult.h"
#include "foundation/observation/RLObservable.h"
#include "librarystore/KLLibraryStoreTypes.h"
#include "platform/photos/PHAssetTypes.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

namespace velmora {

class KLDimensions;
class KLObjectIdentifier;

// How a thumbnail is requested: the image manager's resize mode, whether it may be fetched over the network,
// whether the file's icon stands in when there is none, and how long the request may take (seconds).
struct KLThumbnailRequestOptions
{
  qint64 resizeMode = 0;
  bool isNetworkAccessAllowed = false;
  bool useIconFallback = false;
  double timeout = 0;
};

// The size and counts of an asset, a collection or a set of them. Sums that leave 64 bits are a broken invariant
// (std::overflow_error), as for KLAssetCount.
struct KLAssetStats
{
  qint64 totalSize = 0;
  KLAssetCount assetCount;

  static KLAssetStats zero() { return {}; }
  KLAssetStats operator+(const KLAssetStats &other) const;
  KLAssetStats &operator+=(const KLAssetStats &other);
  friend bool operator==(const KLAssetStats &, const KLAssetStats &) = default;
};

// The object that owns a photo, video or collection: its store, reached weakly (see KLWeakLibraryStore).
class KLWrappedObject
{
public:
  virtual ~KLWrappedObject() = default;
  virtual KLLibraryStorePtr libraryStore() const = 0;
};

// Writes metadata edits of one asset into its library. Blocking calls for task threads.
class KLAssetChangeRequestHandler
{
public:
  virtual ~KLAssetChangeRequestHandler() = default;
  virtual RLResult<> updateName(const std::optional<QString> &name) = 0;
  virtual RLResult<> updateKeywordTitles(const QStringList &keywordTitles) = 0;
  virtual RLResult<> updateCaption(const std::optional<QString> &caption) = 0;
};

// The handler of stores that cannot write: every update succeeds at once and changes nothing.
class KLAssetNoopChangeRequestHandler final : public KLAssetChangeRequestHandler
{
public:
  RLResult<> updateName(const std::optional<QString> &) override { return {}; }
  RLResult<> updateKeywordTitles(const QStringList &) override { return {}; }
  RLResult<> updateCaption(const std::optional<QString> &) override { return {}; }
};

// A place in degrees.
struct KLLocation
{
  double latitude = 0;
  double longitude = 0;
  friend bool operator==(const KLLocation &, const KLLocation &) = default;
};

// One photo or video as a store hands it out. Identity matters (a store hands out one object per uuid), so assets
// live in shared pointers; they refer to their store weakly. Numbers of the photo framework (media type, subtypes,
// playback style and variation, kind subtype, resource types) are passed by value as integers.
//
// Assets are observable by key (KLAssetObservableKeys): the five setters below announce their change, a write of
// the value already held announces nothing; a back-end that refreshes any other observable value from its library
// announces it itself (changeValueForKey). Observers run on the thread that made the change.
class KLAsset : public KLWrappedObject, public RLObservable
{
public:
  RL_DECLARE_KEY_TABLE()

  // identity
  virtual QString uuid() const = 0;
  virtual QString libraryIdentifier() const = 0;
  virtual QVariantMap debugDictionary() const = 0;
  virtual std::optional<QString> libraryName() const = 0;
  // The photo-framework stand-in's asset behind this one, when the store has one (its local identifier).
  virtual std::optional<QString> photoKitLocalIdentifier() const { return std::nullopt; }
  virtual std::optional<QString> originalLibraryIdentifier() const = 0;
  virtual std::optional<QString> originalUuid() const = 0;
  virtual bool isTransferredValue() const { return false; }
  virtual std::optional<QString> cloudIdentifier() const { return std::nullopt; }
  virtual QString shortDescription() const = 0;
  virtual QString description() const { return shortDescription(); }

  // editing
  virtual std::shared_ptr<KLAssetChangeRequestHandler> changeRequestHandler() const = 0;
  virtual bool hasAdjustments() const = 0;
  virtual bool canEditContent() const = 0;
  virtual std::optional<QString> importErrorDescription() const = 0;
  void setImportErrorDescription(const std::optional<QString> &text);

  // metadata
  virtual QString typeIdentifier() const = 0;
  virtual std::optional<QString> name() const = 0;
  void setName(const std::optional<QString> &name);
  virtual QString filename() const = 0;
  virtual QString displayName() const = 0;
  virtual QString localizedKindString() const = 0;
  virtual std::optional<QDateTime> date() const = 0;
  virtual std::optional<QDateTime> modificationDate() const = 0;
  virtual std::optional<QDateTime> imageDate() const = 0;
  virtual std::optional<QDateTime> addedDate() const = 0;
  virtual std::optional<QString> timeZoneIdentifier() const = 0;
  virtual qint64 timeZoneOffset() const = 0;
  virtual bool favorite() const = 0;
  void setFavorite(bool favorite);
  virtual QStringList keywordTitles() const = 0;
  void setKeywordTitles(const QStringList &keywordTitles);
  virtual QString keywordsString() const = 0;
  virtual std::optional<QString> caption() const = 0;
  void setCaption(const std::optional<QString> &caption);
  virtual bool hiddenValue() const = 0;
  virtual bool hasCustomName() const = 0;
  virtual bool conformsToUTI(const QString &typeIdentifier) const = 0;

  // place
  virtual std::optional<double> latitude() const = 0;
  virtual std::optional<double> longitude() const = 0;
  // Both coordinates when both are known.
  virtual std::optional<KLLocation> location() const;
  virtual std::optional<QString> placeName() const = 0;

  // size
  virtual qint64 pixelWidth() const = 0;
  virtual qint64 pixelHeight() const = 0;
  virtual qint64 pixelCount() const = 0;
  virtual QString dimensionsString() const = 0;
  KLDimensions dimensions() const;

  virtual PHAssetMediaType mediaType() const = 0;
  virtual PHAssetMediaSubtypes mediaSubtypes() const = 0;
  virtual bool isReferenced() const = 0;
  virtual bool isRAWPlusJPEG() const = 0;
  virtual qint64 originalResourceChoice() const = 0;
  virtual bool isLivePhoto() const = 0;
  virtual double movieDuration() const = 0;
  virtual PHAssetPlaybackStyle playbackStyle() const = 0;
  virtual qint64 playbackVariation() const = 0;
  virtual qint64 kindSubtype() const = 0;

  // bursts
  virtual std::optional<QString> burstUuid() const = 0;
  virtual KLBurstPickType burstPickType() const = 0;
  virtual std::optional<qint64> burstPhotoCount() const = 0;
  virtual std::vector<KLAssetPtr> burstAssets() const = 0;

  // albums
  virtual bool isMemberOfRegularAlbum() const = 0;
  virtual std::vector<KLCollectionPtr> assetCollections() const = 0;
  virtual std::optional<QString> assetCollectionNamesString() const = 0;

  // resources
  virtual std::optional<qint64> fileSize() const = 0;
  virtual bool isComplete() const = 0;
  virtual std::vector<std::shared_ptr<KLAssetResource>> assetResources() const = 0;

  // statistics: the byte size of the asset's files when the store knows it
  virtual std::optional<qint64> totalSize() const = 0;

  // media operations (may be none where the asset offers none)
  virtual std::shared_ptr<KLLoadMediaOperation> thumbnailOperation(KLThumbnailSize preferredThumbnailSize,
                                                                   const KLThumbnailRequestOptions &options) = 0;
  virtual std::shared_ptr<KLOperation> internalVideoExportSessionOperation(const QString &exportPreset) = 0;
  virtual std::shared_ptr<KLLoadMediaOperation> livePhotoRequestOperation(bool isNetworkAccessAllowed) = 0;
  virtual std::shared_ptr<KLLoadMediaOperation> videoPlayerRequestOperation(bool isNetworkAccessAllowed) = 0;
  // Works the fingerprint text of the master file out and calls the completion exactly once.
  virtual void fetchFingerprint(std::function<void(RLResult<QString>)> completion) = 0;

  // statistics in the background: none where the asset offers none (the generic answer)
  virtual std::shared_ptr<KLCalculateStatsOperation> calculateStatsOperation() { return nullptr; }

protected:
  // Where the setters store their value; the setter announces the change around the call.
  virtual void assignName(const std::optional<QString> &name) = 0;
  virtual void assignFavorite(bool favorite) = 0;
  virtual void assignKeywordTitles(const QStringList &keywordTitles) = 0;
  virtual void assignCaption(const std::optional<QString> &caption) = 0;
  virtual void assignImportErrorDescription(const std::optional<QString> &text) = 0;
};

// The keys whose changes an asset announces: the five settable values, and what a store refreshes from its library
// (hidden flag, date, place, pixel size). Keys computed from them (displayName, hasCustomName, keywordsString,
// dimensionsString, pixelCount) are reported with them.
const QStringList &KLAssetObservableKeys();

// The asset's identifier: its uuid in its library.
KLObjectIdentifier KLAssetIdentifier(const KLAsset &asset);

// Photos (media type 1) and videos (2) among the assets; other media types are not counted.
KLAssetCount KLAssetCountOfAssets(const std::vector<KLAssetPtr> &assets);

} // namespace velmora
