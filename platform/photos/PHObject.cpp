/*
 * Implements the photo framework's asset, collection, keyword and placeholder objects on top of
 * records read from the library. A PHAsset answers most questions straight from its AssetRecord.
 * Values that need the disk or the database (main file path, whether it exists, keywords) are
 * computed on first use and kept in the lock-guarded `loaded` state of its AssetFields. Resource
 * lists are asked of the core's reader whenever a method needs them. Keywords come first from an
 * AssetPropertyBatch that one fetch's assets share and that loads keywords for all of them at
 * once. The Access factories build every object and stamp its version after construction.
 */
#include "platform/photos/PhotosCore_p.h"

#include "foundation/dispatch/RLDispatchQueue.h"
#include "platform/photolibrary/AssetTypes.h"

#include <QFileInfo>

#include <cmath>
#include <cstring>

namespace velmora {

using namespace photos_detail;

namespace {

// The library's kinds and subtypes as the framework's media types and subtypes.
PHAssetMediaSubtypes mediaSubtypesOf(const AssetRecord &r)
{
  using photolibrary::AssetKind;
  using photolibrary::AssetKindSubtype;
  // Video subtypes are looked at only for video kinds, and the photo subtypes are exclusive in the
  // order panorama, live, screenshot. A live subtype counts only when the playback style is live
  // as well.
  const auto subtype = AssetKindSubtype(r.kindSubtype);
  PHAssetMediaSubtypes bits;
  if (AssetKind(r.kind) == AssetKind::Video) {
    if (subtype == AssetKindSubtype::HighFrameRateVideo)
      bits |= PHAssetMediaSubtypeVideoHighFrameRate;
    else if (subtype == AssetKindSubtype::TimelapseVideo)
      bits |= PHAssetMediaSubtypeVideoTimelapse;
  } else if (subtype == AssetKindSubtype::Panorama) {
    bits |= PHAssetMediaSubtypePhotoPanorama;
  } else if (subtype == AssetKindSubtype::LivePhoto &&
             photolibrary::PlaybackStyle(r.playbackStyle) == photolibrary::PlaybackStyle::LivePhoto) {
    bits |= PHAssetMediaSubtypePhotoLive;
  } else if (subtype == AssetKindSubtype::Screenshot) {
    bits |= PHAssetMediaSubtypePhotoScreenshot;
  }
  // The depth and HDR bits ignore the kind, so a high-frame-rate video with hdrType 1 gets both
  // VideoHighFrameRate and PhotoHDR.
  if (r.depthType == 1)
    bits |= PHAssetMediaSubtypePhotoDepthEffect;
  if (r.hdrType >= 1)
    bits |= PHAssetMediaSubtypePhotoHDR;
  return bits;
}

// The zone of a fixed offset from UTC, made once per offset: making one formats its name, which cost more than the
// rest of working out an asset's date. Offsets are whole seconds within a day, so a crafted library could name many:
// past a few hundred they are made afresh rather than kept.
QTimeZone fixedOffsetZone(int offset)
{
  // Shared by all threads; the lookup takes only the read side, so cached offsets never wait on a
  // writer's formatting.
  static RLSynchronized<QHash<int, QTimeZone>> zones;
  if (std::optional<QTimeZone> known = zones.read([&](const QHash<int, QTimeZone> &kept) -> std::optional<QTimeZone> {
        const auto it = kept.constFind(offset);
        return it == kept.constEnd() ? std::nullopt : std::optional<QTimeZone>(*it);
      }))
    return *known;
  // Built outside any lock, so two threads missing the same offset may both build it; the later
  // insert replaces an equal zone.
  QTimeZone zone(offset);
  zones.write([&](QHash<int, QTimeZone> &kept) {
    // Once 512 offsets are kept, the zone is still returned to the caller but not stored.
    if (kept.size() < 512)
      kept.insert(offset, zone);
  });
  return zone;
}

// The resources of an asset as the library lists them, read once per object.
QList<photolibrary::ResourceRecord> resourceRecords(const PHAsset &asset)
{
  // Gives an empty list when the object has no core, the core has no reader, or the reader fails;
  // callers treat all three as "no resources".
  const auto &core = Access::core(asset);
  if (!core)
    return {};
  auto reader = core->reader();
  if (!reader)
    return {};
  // A copy, so the asset's own record keeps its stored fields. It is filled with the resolved main
  // path and existence, which take the loaded lock themselves and so run before the reader call.
  AssetRecord record = Access::fields(asset).record;
  record.originalPath = asset.mainFileURL();
  record.originalExists = asset.mainFileExists();
  auto records = (*reader)->resources(record);
  return records ? *records : QList<photolibrary::ResourceRecord>();
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------

PHObject::PHObject(std::shared_ptr<LibraryCore> core, QString localIdentifier, qint64 rowId, qint64 version)
    : m_core(std::move(core)), m_localIdentifier(std::move(localIdentifier)), m_rowId(rowId), m_version(version)
{}

PHObject::~PHObject() = default;

std::shared_ptr<PHPhotoLibrary> PHObject::photoLibrary() const
{
  // An object without a core has no library and gets null.
  return m_core ? PHPhotoLibrary::libraryForCore(m_core) : nullptr;
}

bool PHObject::isEqual(const PHObject &other) const
{
  // Row and version are not compared, so the same asset fetched before and after a change is still
  // equal to itself.
  return m_core == other.m_core && m_localIdentifier == other.m_localIdentifier;
}

PHObjectPlaceholder::~PHObjectPlaceholder() = default;

// ---------------------------------------------------------------------------------------------------------------
// Assets

PHAsset::PHAsset(std::shared_ptr<LibraryCore> core, std::unique_ptr<AssetFields> fields)
    : PHObject(std::move(core), localIdentifierFor(fields->record.uuid, ObjectClass::Asset), fields->record.pk, 0),
      m_fields(std::move(fields))
{}

PHAsset::~PHAsset() = default;

PHAssetMediaType PHAsset::mediaType() const
{
  // Any kind other than Video, including unknown ones, is reported as an image.
  return photolibrary::AssetKind(m_fields->record.kind) == photolibrary::AssetKind::Video ? PHAssetMediaTypeVideo
                                                                                          : PHAssetMediaTypeImage;
}

PHAssetMediaSubtypes PHAsset::mediaSubtypes() const
{
  return mediaSubtypesOf(m_fields->record);
}

qint64 PHAsset::pixelWidth() const
{
  return m_fields->record.width;
}

qint64 PHAsset::pixelHeight() const
{
  return m_fields->record.height;
}

std::optional<QDateTime> PHAsset::creationDate() const
{
  return m_fields->record.dateCreated;
}

std::optional<QDateTime> PHAsset::modificationDate() const
{
  return m_fields->record.modificationDate;
}

double PHAsset::duration() const
{
  return m_fields->record.duration;
}

bool PHAsset::isFavorite() const
{
  return m_fields->record.favorite;
}

bool PHAsset::isHidden() const
{
  return m_fields->record.hidden;
}

std::optional<CLLocation> PHAsset::location() const
{
  const AssetRecord &r = m_fields->record;
  // Both coordinates are needed; without either there is no location at all.
  if (!r.latitude || !r.longitude)
    return std::nullopt;
  CLLocation location{*r.latitude, *r.longitude, 0.0};
  // The location record holds little-endian doubles: latitude, longitude, altitude, ...
  if (r.locationData.size() >= 24) {
    double altitude = 0.0;
    // memcpy copies the raw bytes, so the buffer needs no alignment for a double. Altitude is
    // taken only when at least 24 bytes are present and it is finite with magnitude under 100000;
    // otherwise it stays 0.0.
    std::memcpy(&altitude, r.locationData.constData() + 16, sizeof altitude);
    if (std::isfinite(altitude) && std::fabs(altitude) < 100000.0)
      location.altitude = altitude;
  }
  return location;
}

QString PHAsset::burstIdentifier() const
{
  return m_fields->record.burstUuid;
}

qint64 PHAsset::burstSelectionTypes() const
{
  // The library keeps the pick as the system's burst pick bits: 4 picked automatically, 8 by the user.
  const int pick = m_fields->record.burstPickType;
  qint64 types = PHAssetBurstSelectionTypeNone;
  // Both bits may be set: a pick of 12 gives AutoPick | UserPick.
  if (pick & 4)
    types |= PHAssetBurstSelectionTypeAutoPick;
  if (pick & 8)
    types |= PHAssetBurstSelectionTypeUserPick;
  return types;
}

bool PHAsset::representsBurst() const
{
  const AssetRecord &r = m_fields->record;
  // Needs a burst id plus either bit 16 or visibility 0; pick type 4 with visibility 2 gives
  // false.
  return !r.burstUuid.isEmpty() && ((r.burstPickType & 16) != 0 || r.visibilityState == 0);
}

PHAssetPlaybackStyle PHAsset::playbackStyle() const
{
  return PHAssetPlaybackStyle(m_fields->record.playbackStyle);
}

bool PHAsset::canPerformEditOperation(PHAssetEditOperation) const
{
  const auto &core = Access::core(*this);
  // The operation is ignored: every edit is allowed exactly when the library is writable and
  // available.
  return core && !core->readOnly() && !core->unavailability();
}

QString PHAsset::title() const
{
  return m_fields->record.title;
}

QString PHAsset::filename() const
{
  return m_fields->record.filename;
}

QString PHAsset::originalFilename() const
{
  return m_fields->record.originalFilename;
}

QString PHAsset::uniformTypeIdentifier() const
{
  return m_fields->record.typeIdentifier;
}

bool PHAsset::isTrashed() const
{
  return m_fields->record.isTrashed();
}

bool PHAsset::hasAdjustments() const
{
  return m_fields->record.hasAdjustments;
}

std::optional<QDateTime> PHAsset::adjustmentTimestamp() const
{
  // The library keeps the time of the last edit as the asset's modification when it has edits.
  return m_fields->record.hasAdjustments ? m_fields->record.modificationDate : std::nullopt;
}

std::optional<QDateTime> PHAsset::addedDate() const
{
  return m_fields->record.addedDate;
}

bool PHAsset::isReferencedAsset() const
{
  // Either the referenced flag or a saved-asset type of 10 marks the asset as referenced.
  return m_fields->record.isReferenced || m_fields->record.savedAssetType == 10;
}

bool PHAsset::isRAWPlusJPEG() const
{
  const qint64 badge = m_fields->record.packedBadgeAttributes;
  // The badge test is done first so most assets answer without asking the reader. A badge below 2,
  // or with neither bit 2 nor bit 4 set, is false at once; otherwise any resource of data-store
  // subtype 17 makes it true.
  if (badge < 2 || (badge & 6) == 0)
    return false;
  for (const auto &r : resourceRecords(*this))
    if (r.dataStoreSubtype == 17)
      return true;
  return false;
}

qint64 PHAsset::originalResourceChoice() const
{
  return m_fields->record.originalResourceChoice;
}

qint64 PHAsset::kindSubtype() const
{
  return m_fields->record.kindSubtype;
}

qint64 PHAsset::playbackVariation() const
{
  return m_fields->record.playbackVariation;
}

qint64 PHAsset::visibilityState() const
{
  return m_fields->record.visibilityState;
}

std::optional<qint64> PHAsset::inferredTimeZoneOffset() const
{
  return m_fields->record.inferredTimeZoneOffset;
}

QString PHAsset::mainFileURL() const
{
  // The write lock is held for the whole computation, so only one thread resolves the path. An
  // empty result is cached too and is not retried.
  const auto loaded = m_fields->loaded.writeLocked();
  if (!loaded->mainFile) {
    const AssetRecord &r = m_fields->record;
    const auto &core = Access::core(*this);
    // The place by name, checked to stay inside the bundle (also through links); an original kept outside has none.
    loaded->mainFile = !r.originalPath.isEmpty() ? r.originalPath
                       : core && !r.isReferenced && !r.filename.isEmpty()
                           ? photolibrary::bundlepaths::originalPath(core->path(), r.directory, r.filename)
                           : QString();
  }
  return *loaded->mainFile;
}

bool PHAsset::mainFileExists() const
{
  // mainFileURL takes the same lock itself, so it runs before this one is taken. A missing or
  // empty path is cached as not existing.
  const QString path = mainFileURL();
  const auto loaded = m_fields->loaded.writeLocked();
  if (!loaded->mainFileExists)
    loaded->mainFileExists = !path.isEmpty() && QFileInfo(path).isFile();
  return *loaded->mainFileExists;
}

QString PHAsset::fileURLForFullsizeRenderImage() const
{
  // Only edited assets have a full-size render. The first resource of version 2 with a path is
  // taken, of resource type 1 for kind 1 and type 0 for any other kind.
  if (!m_fields->record.hasAdjustments)
    return {};
  for (const auto &r : resourceRecords(*this))
    if (r.version == 2 && !r.path.isEmpty() && r.resourceType == (m_fields->record.kind == 1 ? 1 : 0))
      return r.path;
  return {};
}

QString PHAsset::fileURLForVideoComplementFile() const
{
  const AssetRecord &r = m_fields->record;
  // Only non-kind-1, non-referenced assets of kind subtype 2 get a path. The name is the uuid with
  // "_3.mov", and the file is not checked to exist; with no core the bundle root passed is empty.
  if (r.kind == 1 || r.kindSubtype != 2 || r.isReferenced)
    return {};
  return photolibrary::bundlepaths::originalPath(Access::core(*this) ? Access::core(*this)->path() : QString(),
                                                 r.directory, r.uuid + QStringLiteral("_3.mov"));
}

QString PHAsset::masterFingerprint() const
{
  // The first resource of version 0 and data-store subtype 1 supplies it; empty when there is
  // none.
  for (const auto &r : resourceRecords(*this))
    if (r.version == 0 && r.dataStoreSubtype == 1)
      return r.fingerprint;
  return {};
}

void PHAsset::getMasterFingerPrintWithCompletionHandler(
    std::function<void(const QString &fingerprint, const RLError &error)> handler) const
{
  // The fingerprint is read synchronously on the caller's thread. The handler then runs on the
  // global queue with an empty error, even when no fingerprint was found.
  const QString fingerprint = masterFingerprint();
  RLDispatchQueue::globalQueue()->async(
      [handler = std::move(handler), fingerprint]() { handler(fingerprint, RLError()); });
}

void PHAsset::fetchPropertySetsIfNeeded() const
{
  // The lock is held throughout, so keywords load at most once per object even with concurrent
  // callers.
  const auto loaded = m_fields->loaded.writeLocked();
  if (loaded->relationshipsLoaded)
    return;
  const auto &core = Access::core(*this);
  // These early returns leave relationshipsLoaded false, so a later call tries again once a core
  // or uuid is there.
  if (!core || m_fields->record.uuid.isEmpty())
    return;
  if (m_fields->batch) {
    // A batch that cannot answer (no reader, failed query) falls through to reading this single
    // asset.
    if (std::optional<QStringList> keywords = m_fields->batch->keywords(*core, m_fields->record.pk)) {
      loaded->keywords = std::move(*keywords);
      loaded->relationshipsLoaded = true;
      return;
    }
  }
  auto reader = core->reader();
  if (!reader)
    return;
  auto full = (*reader)->asset(m_fields->record.uuid);
  if (full)
    loaded->keywords = full->keywords;
  // Marked loaded even when the asset read found nothing, so a failed lookup is not repeated and
  // keywords stay empty.
  loaded->relationshipsLoaded = true;
}

std::optional<PHAssetKeywordProperties> PHAsset::keywordProperties() const
{
  fetchPropertySetsIfNeeded();
  // Always has a value; an asset with no keywords gets an empty list.
  return PHAssetKeywordProperties{m_fields->loaded.readLocked()->keywords};
}

std::optional<PHAssetDescriptionProperties> PHAsset::descriptionProperties() const
{
  return PHAssetDescriptionProperties{m_fields->record.caption, m_fields->record.title};
}

std::optional<PHAssetOriginalMetadataProperties> PHAsset::originalMetadataProperties() const
{
  const AssetRecord &r = m_fields->record;
  PHAssetOriginalMetadataProperties properties;
  properties.originalFilesize = r.originalFileSize;
  properties.timeZoneOffset = r.timeZoneOffset;
  properties.timeZoneName = r.timeZoneName;
  // The zone exists only when an offset is stored; the offset is narrowed to int for the zone
  // cache.
  if (r.timeZoneOffset)
    properties.timeZone = fixedOffsetZone(int(*r.timeZoneOffset));
  return properties;
}

QString PHAsset::description() const
{
  // The media type is printed as its number, not a name.
  return QStringLiteral("<PHAsset: %1 mediaType=%2 filename=%3>")
      .arg(localIdentifier())
      .arg(qint64(mediaType()))
      .arg(m_fields->record.filename);
}

// ---------------------------------------------------------------------------------------------------------------
// Collections

PHCollection::PHCollection(std::shared_ptr<LibraryCore> core, std::unique_ptr<CollectionFields> fields)
    : PHObject(std::move(core), localIdentifierFor(fields->record.uuid, fields->type.objectClass), fields->record.pk,
               0),
      m_fields(std::move(fields))
{}

PHCollection::~PHCollection() = default;

QString PHCollection::localizedTitle() const
{
  return m_fields->record.title;
}

bool PHCollection::canContainAssets() const
{
  return m_fields->type.objectClass == ObjectClass::AssetCollection;
}

bool PHCollection::canContainCollections() const
{
  return m_fields->type.objectClass == ObjectClass::CollectionList;
}

bool PHCollection::canPerformEditOperation(PHCollectionEditOperation operation) const
{
  const auto &core = Access::core(*this);
  // A missing core, read-only library or unavailable library refuses every operation before the
  // album kind is looked at.
  if (!core || core->readOnly() || core->unavailability())
    return false;
  const int kind = m_fields->record.kind;
  switch (operation) {
  case PHCollectionEditOperation::DeleteContent:
  case PHCollectionEditOperation::RemoveContent:
  case PHCollectionEditOperation::AddContent:
  case PHCollectionEditOperation::RearrangeContent:
    // Content may be changed in regular albums, folders and the root folder.
    return kind == photolibrary::AlbumKindRegular || kind == photolibrary::AlbumKindFolder ||
           kind == photolibrary::AlbumKindRootFolder;
  case PHCollectionEditOperation::CreateContent:
    // Only folders and the root folder may create content.
    return kind == photolibrary::AlbumKindFolder || kind == photolibrary::AlbumKindRootFolder;
  case PHCollectionEditOperation::Delete:
  case PHCollectionEditOperation::Rename:
    // The root folder is left out here, so it can be neither deleted nor renamed, while smart
    // albums can be.
    return kind == photolibrary::AlbumKindRegular || kind == photolibrary::AlbumKindFolder ||
           kind == photolibrary::AlbumKindSmart;
  }
  // Reached only for an operation value outside the enumerators handled above.
  return false;
}

qint64 PHCollection::albumKind() const
{
  return m_fields->record.kind;
}

bool PHCollection::isTrashed() const
{
  return m_fields->record.isTrashed();
}

std::optional<QDateTime> PHCollection::creationDate() const
{
  return m_fields->record.creationDate;
}

PHAssetCollection::~PHAssetCollection() = default;

PHAssetCollectionType PHAssetCollection::assetCollectionType() const
{
  return PHAssetCollectionType(m_fields->type.type);
}

PHAssetCollectionSubtype PHAssetCollection::assetCollectionSubtype() const
{
  return PHAssetCollectionSubtype(m_fields->type.subtype);
}

qint64 PHAssetCollection::estimatedAssetCount() const
{
  // Only user albums are counted; every other collection reports PHNotFound.
  if (!m_fields->record.isUserAlbum)
    return PHNotFound;
  // The count is cached under the lock, including 0 after any failure (no core, reader, join table
  // or statement), so a failed count is not retried.
  const auto memberCount = m_fields->memberCount.writeLocked();
  if (!*memberCount) {
    qint64 count = 0;
    const auto &core = Access::core(*this);
    if (core) {
      if (auto reader = core->reader()) {
        // The join table may be absent from a library's schema; then the count stays 0.
        const auto &j = core->schema().albumAssets;
        if (j.exists()) {
          if (auto st = (*reader)->database().prepare(
                  QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = ?1").arg(j.name, j.leftColumn))) {
            (*st)->bind(1, m_fields->record.pk);
            // A step with no row leaves the count at 0. The statement is reset afterwards so it
            // can be stepped again.
            if (auto row = (*st)->step(); row && *row)
              count = (*st)->int64(0);
            (*st)->reset();
          }
        }
      }
    }
    *memberCount = count;
  }
  return **memberCount;
}

qint64 PHAssetCollection::customSortKey() const
{
  return m_fields->record.customSortKey;
}

bool PHAssetCollection::customSortAscending() const
{
  return m_fields->record.customSortAscending;
}

PHCollectionList::~PHCollectionList() = default;

PHCollectionListType PHCollectionList::collectionListType() const
{
  return PHCollectionListType(m_fields->type.type);
}

PHCollectionListSubtype PHCollectionList::collectionListSubtype() const
{
  return PHCollectionListSubtype(m_fields->type.subtype);
}

PHKeyword::PHKeyword(std::shared_ptr<LibraryCore> core, QString localIdentifier, qint64 rowId, qint64 version,
                     QString title)
    : PHObject(std::move(core), std::move(localIdentifier), rowId, version), m_title(std::move(title))
{}

PHKeyword::~PHKeyword() = default;

// ---------------------------------------------------------------------------------------------------------------

namespace photos_detail {

std::optional<QStringList> AssetPropertyBatch::keywords(LibraryCore &core, qint64 rowId)
{
  // One lock covers the load, so the first asset to ask loads keywords for every asset of the
  // batch and the rest wait and reuse them.
  const std::lock_guard lock(m_mutex);
  if (!m_keywords) {
    auto reader = core.reader();
    if (!reader)
      return std::nullopt;
    // When a shared title cache exists its mutex is taken after the batch mutex, and the reader
    // fills titles through it.
    std::optional<std::lock_guard<std::mutex>> titlesLock;
    if (m_titles)
      titlesLock.emplace(m_titles->mutex);
    auto keywords = (*reader)->keywordsOfAssets(m_assets, m_titles ? &m_titles->titles : nullptr);
    // On failure m_keywords stays empty, so the next caller tries the whole load again.
    if (!keywords)
      return std::nullopt;
    m_keywords = std::move(*keywords);
  }
  // An asset gone from the library since the fetch has no keywords.
  return m_keywords->value(rowId);
}

std::shared_ptr<const PHAsset> Access::makeAsset(const std::shared_ptr<LibraryCore> &core, AssetRecord &&record,
                                                 qint64 version, std::shared_ptr<AssetPropertyBatch> batch)
{
  // The record moves into its place once; a default record assigned over would be built twice.
  std::unique_ptr<AssetFields> fields(new AssetFields{.record = std::move(record), .batch = std::move(batch)});
  // The constructor passes version 0, so the real version is set afterwards through Access's
  // friendship.
  std::shared_ptr<PHAsset> asset(new PHAsset(core, std::move(fields)));
  asset->m_version = version;
  return asset;
}

std::shared_ptr<const PHCollection> Access::makeCollection(const std::shared_ptr<LibraryCore> &core,
                                                           const AlbumRecord &record, qint64 version)
{
  auto fields = std::make_unique<CollectionFields>();
  fields->record = record;
  // The class depends on the album record: kinds that map to a collection list become
  // PHCollectionList, all others PHAssetCollection.
  fields->type = collectionTypeInfo(record.kind, record.isFolder);
  std::shared_ptr<PHCollection> collection;
  if (fields->type.objectClass == ObjectClass::CollectionList)
    collection.reset(new PHCollectionList(core, std::move(fields)));
  else
    collection.reset(new PHAssetCollection(core, std::move(fields)));
  collection->m_version = version;
  return collection;
}

std::shared_ptr<const PHKeyword> Access::makeKeyword(const std::shared_ptr<LibraryCore> &core, qint64 rowId,
                                                     qint64 version, const QString &uuid, const QString &title)
{
  // The keyword's local identifier is derived from its uuid and the keyword object class.
  return std::shared_ptr<const PHKeyword>(
      new PHKeyword(core, localIdentifierFor(uuid, ObjectClass::Keyword), rowId, version, title));
}

std::shared_ptr<const PHObjectPlaceholder> Access::makePlaceholder(const std::shared_ptr<LibraryCore> &core,
                                                                   const QString &localIdentifier)
{
  // A placeholder has only a core and a local identifier; its row and version are both 0.
  return std::shared_ptr<const PHObjectPlaceholder>(new PHObjectPlaceholder(core, localIdentifier, 0, 0));
}

} // namespace photos_detail
} // namespace velmora
