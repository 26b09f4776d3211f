/*
 * Presents one library asset of the direct store as a KLAsset, reading its values from the managed
 * object. The constructor locks the managed asset and fixes its uuid and media kind. Most other
 * values are read once through read() on the object's context and kept with RLKeptOrMade or
 * RLKeepFirst. Name, favorite, keyword titles and caption are followed instead: once read on a
 * store with a main thread, an observer on their key path assigns new values when the database
 * changes them. Values the database does not hold live only in m_stored, and bursts and the RAW
 * pair are found with fetch requests.
 */
#include "stores/direct/KLDirectAsset.h"

#include "foundation/core/RLKeptValue.h"
#include "foundation/logging/RLLogger.h"
#include "foundation/observation/RLObservationManager.h"
#include "librarystore/assets/KLAssetOperations.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/objects/KLObjectIdentifier.h"
#include "librarystore/pasteboard/KLPasteboard.h"
#include "librarystore/store/KLLibraryStore.h"
#include "platform/objectgraph/NSManagedObjectContext.h"
#include "platform/photos/PlaceRecord_p.h"
#include "stores/direct/KLDirectAssetChangeRequestHandler.h"
#include "stores/direct/KLDirectStore.h"

#include <cmath>
#include <cstring>

namespace velmora {

using objectgraph::NSFetchRequest;
using objectgraph::NSPredicate;

namespace {

// The media type and subtype bits of the library's kind numbers.
struct MediaKind
{
  PHAssetMediaType type = PHAssetMediaTypeImage;
  PHAssetMediaSubtypes subtypes;
};

// Maps the library's kind numbers to a media type and subtype flags. Kind 1 becomes a video, with
// the high-frame-rate or timelapse flag for subtypes 101 and 102. Any other kind stays an image,
// with the panorama, live or screenshot flag; live is set only when the playback style agrees.
// Depth type 1 and an HDR type of 1 or more add their flags for either type, so kind 1 with
// hdrType 2 gives a video with PhotoHDR set.
MediaKind mediaKindOf(qint64 kind, qint64 kindSubtype, qint64 playbackStyle, qint64 depthType, qint64 hdrType)
{
  MediaKind media;
  if (kind == 1) {
    media.type = PHAssetMediaTypeVideo;
    if (kindSubtype == 101)
      media.subtypes |= PHAssetMediaSubtypeVideoHighFrameRate;
    else if (kindSubtype == 102)
      media.subtypes |= PHAssetMediaSubtypeVideoTimelapse;
  } else {
    if (kindSubtype == 1)
      media.subtypes |= PHAssetMediaSubtypePhotoPanorama;
    else if (kindSubtype == 2 && playbackStyle == PHAssetPlaybackStyleLivePhoto)
      media.subtypes |= PHAssetMediaSubtypePhotoLive;
    else if (kindSubtype == 10)
      media.subtypes |= PHAssetMediaSubtypePhotoScreenshot;
  }
  if (depthType == 1)
    media.subtypes |= PHAssetMediaSubtypePhotoDepthEffect;
  if (hdrType >= 1)
    media.subtypes |= PHAssetMediaSubtypePhotoHDR;
  return media;
}

// An empty string reads as absent, so an empty title counts as no custom name and displayName
// falls back to the filename.
std::optional<QString> presentText(const QString &text)
{
  return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// The data-store subtype of an original's resource and of the RAW of a RAW and JPEG pair.
constexpr qint64 kOriginalDataStoreSubtype = 1;
constexpr qint64 kAlternateDataStoreSubtype = 17;

} // namespace

// Only a code with an inner dot is accepted: "public.heic" passes, while "12", ".heic" and
// "public." do not.
std::optional<QString> KLDirectTypeIdentifierForCompactUTI(const QString &compactUTI)
{
  // Libraries store most types as short numeric codes whose meaning changed between versions of the library
  // format; only a code that spells an identifier names a type for certain.
  if (!compactUTI.contains(QLatin1Char('.')) || compactUTI.startsWith(QLatin1Char('.')) ||
      compactUTI.endsWith(QLatin1Char('.')))
    return std::nullopt;
  return compactUTI;
}

std::shared_ptr<KLDirectAsset> KLDirectAsset::make(const std::shared_ptr<KLDirectStore> &store,
                                                   const std::shared_ptr<KLManagedAsset> &managedAsset)
{
  // Returns null without a store or when the managed asset can't be locked, so callers never
  // receive a half-made asset.
  if (!store)
    return nullptr;
  std::optional<KLManagedObjectLock<KLManagedAsset>> lock = KLManagedObjectLock<KLManagedAsset>::make(managedAsset);
  if (!lock)
    return nullptr;
  return std::make_shared<KLDirectAsset>(store, std::move(*lock));
}

KLDirectAsset::KLDirectAsset(const std::shared_ptr<KLDirectStore> &store,
                             KLManagedObjectLock<KLManagedAsset> managedAsset)
    : m_managedAsset(std::move(managedAsset)), m_directStore(store),
      m_libraryStore(store ? store->weakStore() : nullptr),
      m_observationManager(std::make_unique<RLObservationManager>())
{
  // Uuid and media kind are read once here and never read again; isLivePhoto depends on them.
  const auto [uuid, media] = read([](KLManagedAsset &asset) {
    return std::pair(asset.uuid(), mediaKindOf(asset.kind(), asset.kindSubtype(), asset.playbackStyle(),
                                               asset.depthType(), asset.hdrType()));
  });
  m_uuid = uuid;
  m_mediaType = media.type;
  m_mediaSubtypes = media.subtypes;
}

// The observation manager ends the observations of the followed values.
KLDirectAsset::~KLDirectAsset() = default;

// --- identity ------------------------------------------------------------------------------------------------------

QString KLDirectAsset::libraryIdentifier() const
{
  return m_libraryStore ? m_libraryStore->libraryIdentifier() : QString();
}

QVariantMap KLDirectAsset::debugDictionary() const
{
  return {{QStringLiteral("self"), shortDescription()}};
}

std::optional<QString> KLDirectAsset::libraryName() const
{
  return m_libraryStore ? m_libraryStore->libraryName() : std::nullopt;
}

std::optional<QString> KLDirectAsset::originalLibraryIdentifier() const
{
  // Transfer, cloud, import and added-date values live only in m_stored: the setters write them
  // there, and nothing reads them from the managed asset.
  return m_stored.get().originalLibraryIdentifier;
}

void KLDirectAsset::setOriginalLibraryIdentifier(const std::optional<QString> &identifier)
{
  m_stored.write([&](Stored &stored) { stored.originalLibraryIdentifier = identifier; });
}

std::optional<QString> KLDirectAsset::originalUuid() const
{
  return m_stored.get().originalUuid;
}

void KLDirectAsset::setOriginalUuid(const std::optional<QString> &uuid)
{
  m_stored.write([&](Stored &stored) { stored.originalUuid = uuid; });
}

bool KLDirectAsset::isTransferredValue() const
{
  return m_stored.get().isTransferred;
}

void KLDirectAsset::setIsTransferredValue(bool value)
{
  m_stored.write([&](Stored &stored) { stored.isTransferred = value; });
}

std::optional<QString> KLDirectAsset::cloudIdentifier() const
{
  return m_stored.get().cloudIdentifier;
}

void KLDirectAsset::setCloudIdentifier(const std::optional<QString> &identifier)
{
  m_stored.write([&](Stored &stored) { stored.cloudIdentifier = identifier; });
}

QString KLDirectAsset::shortDescription() const
{
  // The object's address, not its uuid, identifies it in this text.
  return QStringLiteral("<KLDirectAsset: 0x%1>").arg(quintptr(this), 0, 16);
}

// --- editing -------------------------------------------------------------------------------------------------------

std::shared_ptr<KLAssetChangeRequestHandler> KLDirectAsset::changeRequestHandler() const
{
  // The handler is made at most once under the write lock, so concurrent callers share one
  // handler. It stays null while there is no library store, and it can be replaced through
  // setChangeRequestHandler.
  return m_changeRequestHandler.write([&](std::shared_ptr<KLAssetChangeRequestHandler> &handler) {
    // The weak store answers the library's descriptor also after the store has gone.
    if (!handler && m_libraryStore)
      handler =
          std::make_shared<KLDirectAssetChangeRequestHandler>(m_libraryStore->libraryDescriptor(), m_managedAsset);
    return handler;
  });
}

void KLDirectAsset::setChangeRequestHandler(std::shared_ptr<KLAssetChangeRequestHandler> handler)
{
  m_changeRequestHandler.set(std::move(handler));
}

bool KLDirectAsset::hasAdjustments() const
{
  // Read once and kept; either a nonzero adjustments state or the older flag counts.
  return RLKeptOrMade(m_hasAdjustments, [&] {
    return read([](KLManagedAsset &asset) {
      // Older layouts keep a flag instead of the state.
      return asset.adjustmentsState() != 0 || asset.value(QStringLiteral("hasAdjustments")).toLongLong() != 0;
    });
  });
}

bool KLDirectAsset::canEditContent() const
{
  return m_stored.get().canEditContent;
}

void KLDirectAsset::setCanEditContent(bool value)
{
  m_stored.write([&](Stored &stored) { stored.canEditContent = value; });
}

std::optional<QString> KLDirectAsset::importErrorDescription() const
{
  return m_stored.get().importErrorDescription;
}

void KLDirectAsset::assignImportErrorDescription(const std::optional<QString> &text)
{
  m_stored.write([&](Stored &stored) { stored.importErrorDescription = text; });
}

// --- values that follow the database -------------------------------------------------------------------------------

template <class T, class Read, class Assign>
T KLDirectAsset::followedValue(Followed<T> &followed, const QString &observedKeyPath, Read readValue,
                               Assign assign) const
{
  // A value already kept, from an earlier read or an assign call, is answered without touching the
  // database.
  if (std::optional<T> kept = followed.value.get())
    return *std::move(kept);
  const T value = RLKeepFirst(followed.value, read([&](KLManagedAsset &asset) { return readValue(asset); }));
  const std::shared_ptr<KLDirectStore> store = directStore();
  // Without a store or its main thread, the value is read and kept but not followed, so later
  // database changes are not picked up here.
  if (!store || !store->mainThread())
    return value;
  // std::call_once registers the observer only once per followed value, however many threads ask
  // first.
  std::call_once(followed.observed, [&] {
    std::weak_ptr<const RLKeyValueCoding> weakSelf = shared_from_this();
    // The task holds the asset weakly, so the observation does not keep it alive, and it returns
    // quietly once the asset is gone.
    auto task = [weakSelf, readValue, assign, &followed](RLObservable *, const RLKeyValueChangeRecord &) {
      const auto self = std::dynamic_pointer_cast<const KLDirectAsset>(weakSelf.lock());
      if (!self)
        return;
      // Re-reads through the live asset, so the comparison uses the database's current value.
      const T current = self->read([&](KLManagedAsset &asset) { return readValue(asset); });
      // assign runs only for a value that differs from the kept one; a change that leaves the
      // value as kept causes no assign call.
      if (followed.value.get() != std::optional<T>(current))
        assign(const_cast<KLDirectAsset &>(*self), current);
    };
    // Registered on the context's queue, where the managed objects are read and their changes announced. An
    // observation through a relationship watches the related objects only while they live, and the context keeps
    // none of them: the asset holds those on the path.
    read([&](KLManagedAsset &asset) {
      QList<objectgraph::NSManagedObjectPtr> path;
      const QStringList keys = observedKeyPath.split(QLatin1Char('.'));
      const objectgraph::NSManagedObject *object = &asset;
      // Walks every key but the last through to-one relations. For
      // additionalAttributes.assetDescription.longDescription it holds the attributes and
      // description objects; it stops early at a missing relation.
      for (qsizetype i = 0; object && i + 1 < keys.size(); ++i) {
        objectgraph::NSManagedObjectPtr next = object->toOne(keys[i]);
        object = next.get();
        if (next)
          path.append(std::move(next));
      }
      // Held objects are only ever added here, one set for each followed value.
      m_observedObjects.write([&](QList<objectgraph::NSManagedObjectPtr> &held) { held += path; });
      m_observationManager->addObserverOfObject(
          &asset, observedKeyPath, RLKeyValueObservingOptionNew | RLKeyValueObservingOptionOld, QString(), task);
    });
  });
  return value;
}

std::optional<QString> KLDirectAsset::name() const
{
  return followedValue<std::optional<QString>>(
      m_name, QStringLiteral("additionalAttributes.title"),
      [](KLManagedAsset &asset) -> std::optional<QString> {
        const auto attributes = asset.additionalAttributes();
        return attributes ? presentText(attributes->title()) : std::nullopt;
      },
      [](KLDirectAsset &asset, const std::optional<QString> &value) { asset.setName(value); });
}

void KLDirectAsset::assignName(const std::optional<QString> &name)
{
  // Sets the kept value only; nothing is written to the database.
  m_name.value.set(name);
}

bool KLDirectAsset::favorite() const
{
  return followedValue<bool>(
      m_favorite, QStringLiteral("favorite"), [](KLManagedAsset &asset) { return asset.favorite(); },
      [](KLDirectAsset &asset, const bool &value) { asset.setFavorite(value); });
}

void KLDirectAsset::assignFavorite(bool favorite)
{
  m_favorite.value.set(favorite);
}

QStringList KLDirectAsset::keywordTitles() const
{
  return followedValue<QStringList>(
      m_keywordTitles, QStringLiteral("additionalAttributes.keywords"),
      [](KLManagedAsset &asset) { return asset.keywordTitles(); },
      [](KLDirectAsset &asset, const QStringList &value) { asset.setKeywordTitles(value); });
}

void KLDirectAsset::assignKeywordTitles(const QStringList &keywordTitles)
{
  m_keywordTitles.value.set(keywordTitles);
}

QString KLDirectAsset::keywordsString() const
{
  // For example, the keywords Beach and Sunset give "Beach, Sunset".
  return keywordTitles().join(QStringLiteral(", "));
}

std::optional<QString> KLDirectAsset::caption() const
{
  // Absent when there are no attributes, no description, or an empty text.
  return followedValue<std::optional<QString>>(
      m_caption, QStringLiteral("additionalAttributes.assetDescription.longDescription"),
      [](KLManagedAsset &asset) -> std::optional<QString> {
        const auto attributes = asset.additionalAttributes();
        const auto description = attributes ? attributes->assetDescription() : nullptr;
        return description ? presentText(description->longDescription()) : std::nullopt;
      },
      [](KLDirectAsset &asset, const std::optional<QString> &value) { asset.setCaption(value); });
}

void KLDirectAsset::assignCaption(const std::optional<QString> &caption)
{
  m_caption.value.set(caption);
}

// --- metadata ------------------------------------------------------------------------------------------------------

QString KLDirectAsset::typeIdentifier() const
{
  // Takes the first resource with the original data-store subtype. When its compact code spells an
  // identifier such as "public.heic", that identifier wins. Otherwise the search stops and the
  // asset's own identifier is used, or public.jpeg when that is empty.
  return RLKeptOrMade(m_typeIdentifier, [&] {
    return read([](KLManagedAsset &asset) {
      for (const auto &resource : asset.modernResources())
        if (resource->dataStoreSubtype() == kOriginalDataStoreSubtype) {
          if (std::optional<QString> identifier = KLDirectTypeIdentifierForCompactUTI(resource->compactUTI()))
            return *identifier;
          break;
        }
      const QString own = asset.uniformTypeIdentifier();
      return own.isEmpty() ? QStringLiteral("public.jpeg") : own;
    });
  });
}

QString KLDirectAsset::filename() const
{
  return RLKeptOrMade(m_filename, [&] {
    return read([](KLManagedAsset &asset) {
      const auto attributes = asset.additionalAttributes();
      // Empty when the asset has no additional attributes.
      return attributes ? attributes->originalFilename() : QString();
    });
  });
}

QString KLDirectAsset::displayName() const
{
  // A custom name, when present, wins over the original filename.
  return name().value_or(filename());
}

bool KLDirectAsset::hasCustomName() const
{
  return name().has_value();
}

QString KLDirectAsset::localizedKindString() const
{
  return KLLocalizedKindStringForAsset(*this);
}

KLDirectAsset::Dates KLDirectAsset::dates() const
{
  // Read fresh on every call; date, imageDate and timeZoneOffset keep what they take from it.
  return read([](KLManagedAsset &asset) {
    Dates dates;
    dates.created = asset.dateCreated();
    const auto attributes = asset.additionalAttributes();
    // An offset beyond a day is no zone's: it would move the date to another day.
    if (const std::optional<qint64> offset = attributes ? attributes->timeZoneOffset() : std::nullopt;
        offset && *offset > -86400 && *offset < 86400)
      dates.offset = *offset;
    // The bounds are exclusive: 86399 is kept, while 86400 and -86400 are not. A rejected offset
    // leaves dates.offset as Dates starts it.
    return dates;
  });
}

std::optional<QDateTime> KLDirectAsset::date() const
{
  return RLKeptOrMade(m_date, [&]() -> std::optional<QDateTime> {
    const Dates d = dates();
    // The local date is the creation date shifted by the accepted offset; for example, 12:00 UTC
    // with an offset of -18000 gives 07:00.
    return d.created ? std::optional<QDateTime>(d.created->addSecs(d.offset)) : std::nullopt;
  });
}

void KLDirectAsset::setDate(const std::optional<QDateTime> &date)
{
  // Replaces the kept date without writing to the database.
  m_date.set(date);
}

std::optional<QDateTime> KLDirectAsset::modificationDate() const
{
  return read([](KLManagedAsset &asset) { return asset.modificationDate(); });
}

std::optional<QDateTime> KLDirectAsset::imageDate() const
{
  // Unlike date, this is the creation date without the offset.
  return RLKeptOrMade(m_imageDate, [&] { return dates().created; });
}

std::optional<QDateTime> KLDirectAsset::addedDate() const
{
  return m_stored.get().addedDate;
}

void KLDirectAsset::setAddedDate(const std::optional<QDateTime> &date)
{
  m_stored.write([&](Stored &stored) { stored.addedDate = date; });
}

std::optional<QString> KLDirectAsset::timeZoneIdentifier() const
{
  // An empty time-zone name reads as none; the result is kept after the first read.
  return RLKeptOrMade(m_timeZoneIdentifier, [&] {
    return read([](KLManagedAsset &asset) -> std::optional<QString> {
      const auto attributes = asset.additionalAttributes();
      return attributes ? presentText(attributes->timeZoneName()) : std::nullopt;
    });
  });
}

qint64 KLDirectAsset::timeZoneOffset() const
{
  return RLKeptOrMade(m_timeZoneOffset, [&] { return dates().offset; });
}

bool KLDirectAsset::hiddenValue() const
{
  return RLKeptOrMade(m_hiddenValue, [&] { return read([](KLManagedAsset &asset) { return asset.hidden(); }); });
}

bool KLDirectAsset::conformsToUTI(const QString &) const
{
  return false;
}

// --- place ---------------------------------------------------------------------------------------------------------

std::optional<CLLocation> KLDirectAsset::recordedLocation() const
{
  return RLKeptOrMade(m_location, [&] {
    return read([](KLManagedAsset &asset) -> std::optional<CLLocation> {
      // The record is eight little-endian doubles: latitude, longitude, altitude, ...; the coordinates are taken
      // from their own attributes, which the library keeps with it.
      const QByteArray record = asset.locationData();
      // No record means no location, even when the coordinate attributes are set.
      if (record.isEmpty())
        return std::nullopt;
      const double latitude = asset.latitude();
      const double longitude = asset.longitude();
      // Non-finite or out-of-range coordinates, and the exact pair -180, -180, give no location.
      if (!std::isfinite(latitude) || !std::isfinite(longitude) || latitude < -90.0 || latitude > 90.0 ||
          longitude < -180.0 || longitude > 180.0 || (latitude == -180.0 && longitude == -180.0))
        return std::nullopt;
      CLLocation location{latitude, longitude, 0.0};
      // Altitude is the third double, in bytes 16 to 23, so only a record of 24 bytes or more has
      // one. A non-finite value, or one of 100000 or more in size, leaves the altitude at 0.
      if (record.size() >= 24) {
        double altitude = 0.0;
        std::memcpy(&altitude, record.constData() + 16, sizeof altitude);
        if (std::isfinite(altitude) && std::fabs(altitude) < 100000.0)
          location.altitude = altitude;
      }
      return location;
    });
  });
}

std::optional<double> KLDirectAsset::latitude() const
{
  // Latitude and longitude come from the one kept location, so they are present or absent
  // together.
  const std::optional<CLLocation> location = recordedLocation();
  return location ? std::optional<double>(location->latitude) : std::nullopt;
}

std::optional<double> KLDirectAsset::longitude() const
{
  const std::optional<CLLocation> location = recordedLocation();
  return location ? std::optional<double>(location->longitude) : std::nullopt;
}

std::optional<QString> KLDirectAsset::decodedPlaceName() const
{
  struct Record
  {
    QByteArray data;
    bool valid = false;
  };
  // Only the bytes and the validity flag are read on the context; decoding runs afterwards,
  // outside it.
  const Record record = read([](KLManagedAsset &asset) {
    const auto attributes = asset.additionalAttributes();
    return attributes ? Record{attributes->reverseLocationData(), attributes->reverseLocationDataIsValid()} : Record{};
  });
  // Empty data or a cleared validity flag gives no name, without trying to decode.
  if (record.data.isEmpty() || !record.valid)
    return std::nullopt;
  const RLResult<QStringList> names = photos_detail::placeNamesFromReverseLocationData(record.data, false);
  // A decoding failure is logged when a store and its logger remain, and reads as no name.
  if (!names) {
    const std::shared_ptr<KLDirectStore> store = directStore();
    if (const std::shared_ptr<RLLogger> logger = store ? store->logger() : nullptr)
      logger->logErrorString(QStringLiteral("Error decoding reverse location data for asset ") +
                             KLAssetIdentifier(*this).description() + QStringLiteral(" (") +
                             names.error().longDescription() + QLatin1Char(')'));
    return std::nullopt;
  }
  // Only the first decoded name is used.
  return names->isEmpty() ? std::nullopt : std::optional<QString>(names->first());
}

std::optional<QString> KLDirectAsset::placeName() const
{
  return RLKeptOrMade(m_placeName, [&] { return decodedPlaceName(); });
}

void KLDirectAsset::setPlaceName(const std::optional<QString> &placeName)
{
  // Only a different value goes through changeValueForKey, so setting an equal place name makes no
  // change call.
  if (this->placeName() != placeName)
    changeValueForKey(QStringLiteral("placeName"), [&] { m_placeName.set(placeName); });
}

// --- size and kind -------------------------------------------------------------------------------------------------

qint64 KLDirectAsset::pixelWidth() const
{
  return RLKeptOrMade(m_pixelWidth, [&] { return read([](KLManagedAsset &asset) { return asset.width(); }); });
}

qint64 KLDirectAsset::pixelHeight() const
{
  return RLKeptOrMade(m_pixelHeight, [&] { return read([](KLManagedAsset &asset) { return asset.height(); }); });
}

QString KLDirectAsset::dimensionsString() const
{
  // For example, "4032 × 3024".
  return QStringLiteral("%1 × %2").arg(pixelWidth()).arg(pixelHeight());
}

bool KLDirectAsset::isReferenced() const
{
  // The asset counts as referenced when its saved asset type is 10; the answer is kept after the
  // first read.
  return RLKeptOrMade(m_isReferenced,
                      [&] { return read([](KLManagedAsset &asset) { return asset.savedAssetType() == 10; }); });
}

bool KLDirectAsset::isRAWPlusJPEG() const
{
  // A kept answer, true or false, is returned without another query.
  if (std::optional<bool> kept = m_isRAWPlusJPEG.get())
    return *kept;
  const qint32 badges = read([](KLManagedAsset &asset) { return asset.packedBadgeAttributes(); });
  bool pair = false;
  // The count query runs only when the packed badges are at least 2 and share a bit with 6;
  // otherwise, or without a store, the answer is false.
  if (badges >= 2 && (badges & 6) != 0)
    if (const std::shared_ptr<KLDirectStore> store = directStore()) {
      const std::shared_ptr<KLManagedAsset> object = m_managedAsset.object();
      // Counts this asset's internal resources with the alternate data-store subtype on the
      // store's context; a failed predicate or count reads as no pair.
      pair = store->perform([&](objectgraph::NSManagedObjectContext &context) {
        NSFetchRequest request(KLManagedInternalResource::entityName());
        const auto predicate = NSPredicate::withFormat(QStringLiteral("asset == %@ && dataStoreSubtype == ") +
                                                           QString::number(kAlternateDataStoreSubtype),
                                                       {QVariant::fromValue(object->objectID())});
        if (!predicate)
          return false;
        request.predicate = *predicate;
        const RLResult<qint64> count = KLLoggedCount(context, request);
        return count && *count > 0;
      });
    }
  // The first computed answer is kept and returned.
  return RLKeepFirst(m_isRAWPlusJPEG, pair);
}

qint64 KLDirectAsset::originalResourceChoice() const
{
  return 0;
}

bool KLDirectAsset::isLivePhoto() const
{
  // Uses the media kind fixed at construction, not the current playback style.
  return m_mediaType == PHAssetMediaTypeImage && m_mediaSubtypes.testFlag(PHAssetMediaSubtypePhotoLive);
}

double KLDirectAsset::movieDuration() const
{
  return RLKeptOrMade(m_movieDuration, [&] { return read([](KLManagedAsset &asset) { return asset.duration(); }); });
}

PHAssetPlaybackStyle KLDirectAsset::playbackStyle() const
{
  return RLKeptOrMade(m_playbackStyle, [&] {
    return read([](KLManagedAsset &asset) { return PHAssetPlaybackStyle(asset.playbackStyle()); });
  });
}

qint64 KLDirectAsset::playbackVariation() const
{
  return 0;
}

qint64 KLDirectAsset::kindSubtype() const
{
  return 0;
}

// --- bursts --------------------------------------------------------------------------------------------------------

std::optional<QString> KLDirectAsset::burstUuid() const
{
  // An empty avalanche uuid reads as no burst.
  return RLKeptOrMade(m_burstUuid,
                      [&] { return read([](KLManagedAsset &asset) { return presentText(asset.avalancheUUID()); }); });
}

KLBurstPickType KLDirectAsset::burstPickType() const
{
  return RLKeptOrMade(m_burstPickType, [&] {
    return read([](KLManagedAsset &asset) { return KLBurstPickType(qint64(asset.avalanchePickType())); });
  });
}

// Matches every asset with this burst's uuid, this asset included. Gives none when the asset is in
// no burst or the predicate can't be built.
std::optional<NSFetchRequest> KLDirectAsset::burstFetchRequest() const
{
  const std::optional<QString> burst = burstUuid();
  if (!burst)
    return std::nullopt;
  const auto predicate = NSPredicate::withFormat(QStringLiteral("avalancheUUID == %@"), {*burst});
  if (!predicate)
    return std::nullopt;
  NSFetchRequest request(KLManagedAsset::entityName());
  request.predicate = *predicate;
  return request;
}

std::optional<qint64> KLDirectAsset::burstPhotoCount() const
{
  // The outer optional tells whether a count was taken. The inner one is absent when there is no
  // burst or the count failed, and that absence is kept too.
  if (std::optional<std::optional<qint64>> kept = m_burstPhotoCount.get())
    return *kept;
  std::optional<qint64> count;
  if (const std::optional<NSFetchRequest> request = burstFetchRequest()) {
    const std::shared_ptr<objectgraph::NSManagedObjectContext> &context = m_managedAsset.context();
    // Counts on the managed asset's own context and blocks until the count is done.
    context->performAndWait([&] {
      if (const RLResult<qint64> counted = context->count(*request))
        count = *counted;
    });
  }
  return RLKeepFirst(m_burstPhotoCount, count);
}

std::vector<KLAssetPtr> KLDirectAsset::burstAssets() const
{
  const std::shared_ptr<KLDirectStore> store = directStore();
  if (!store)
    return {};
  // The members are fetched once and kept; directAssets of the store turns them into assets on
  // every call.
  const QList<std::shared_ptr<KLManagedAsset>> members = RLKeptOrMade(m_burstMembers, [&] {
    QList<std::shared_ptr<KLManagedAsset>> found;
    if (const std::optional<NSFetchRequest> request = burstFetchRequest()) {
      const std::shared_ptr<objectgraph::NSManagedObjectContext> &context = m_managedAsset.context();
      context->performAndWait([&] {
        if (const auto fetched = KLLoggedFetch(*context, *request))
          for (const objectgraph::NSManagedObjectPtr &object : *fetched)
            if (auto member = std::dynamic_pointer_cast<KLManagedAsset>(object))
              found.append(std::move(member));
      });
    }
    return found;
  });
  return store->directAssets(members);
}

// --- albums --------------------------------------------------------------------------------------------------------

std::vector<KLCollectionPtr> KLDirectAsset::assetCollections() const
{
  // Only weak pointers are kept, so the cache keeps no collection alive; collections freed since
  // then drop out below.
  const std::vector<std::weak_ptr<KLCollection>> kept = RLKeptOrMade(m_assetCollections, [&] {
    std::vector<std::weak_ptr<KLCollection>> known;
    const std::shared_ptr<KLDirectStore> store = directStore();
    if (!store)
      return known;
    // Album uuids are read on the context and resolved through the store afterwards; a uuid the
    // store doesn't know is skipped.
    const QStringList uuids = read([](KLManagedAsset &asset) {
      QStringList albums;
      for (const auto &album : asset.albums())
        albums.append(album->uuid());
      return albums;
    });
    for (const QString &uuid : uuids)
      if (KLCollectionPtr collection = store->collectionForUuid(uuid))
        known.push_back(collection);
    return known;
  });
  std::vector<KLCollectionPtr> collections;
  for (const std::weak_ptr<KLCollection> &weak : kept)
    if (KLCollectionPtr collection = weak.lock())
      collections.push_back(std::move(collection));
  return collections;
}

bool KLDirectAsset::isMemberOfRegularAlbum() const
{
  // Counts only albums that the store resolved and that are still alive.
  return !assetCollections().empty();
}

std::optional<QString> KLDirectAsset::assetCollectionNamesString() const
{
  // Names are joined in the order the albums were found: Trips and Family give "Trips, Family",
  // and no albums give none.
  return RLKeptOrMade(m_assetCollectionNamesString, [&]() -> std::optional<QString> {
    const std::vector<KLCollectionPtr> collections = assetCollections();
    if (collections.empty())
      return std::nullopt;
    QStringList names;
    for (const KLCollectionPtr &collection : collections)
      names.append(collection->name());
    return names.join(QStringLiteral(", "));
  });
}

// --- pasteboard and scripting --------------------------------------------------------------------------------------

QStringList KLDirectAsset::writableTypes()
{
  return KLAssetPasteboardItem::writableTypes();
}

QVariant KLDirectAsset::pasteboardPropertyList(const QString &type) const
{
  return KLAssetPasteboardItemOf(*this).pasteboardPropertyList(type);
}

std::shared_ptr<const KLUniqueIDSpecifier> KLDirectAsset::objectSpecifier() const
{
  // No specifier once the library store is gone.
  return m_libraryStore ? KLAssetObjectSpecifier(*m_libraryStore, m_uuid) : nullptr;
}

// --- key table -----------------------------------------------------------------------------------------------------

const RLKeyTable &KLDirectAsset::staticKeyTable()
{
  // Built once on first use, extending KLAsset's table with a writable date and placeName and a
  // read-only debugAssetResourceInfo.
  static const RLKeyTable table = RLKeyTable(&KLAsset::staticKeyTable())
                                      .property("date", &KLDirectAsset::date, &KLDirectAsset::setDate)
                                      .property("placeName", &KLDirectAsset::placeName, &KLDirectAsset::setPlaceName)
                                      .property("debugAssetResourceInfo", &KLDirectAsset::debugAssetResourceInfo);
  return table;
}

} // namespace velmora
