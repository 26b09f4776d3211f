/*
 * Wraps one framework asset for the store's generic asset interface, answering properties from the
 * framework asset it holds now. Title, favorite and pixel size live in m_followed and are read
 * without the framework; date, keywords, caption and place name sit in lazy caches filled on first
 * read; most other values go through keptOrMade, which keeps one value per field. setPrivateAsset
 * carries a library change in: it swaps the framework asset, pushes new values through the
 * change-reporting setters and replaces the change-request handler made for the old asset.
 */
#include "stores/photokit/KLPhotoKitAsset.h"

#include "appfoundation/photokit/KLPhotoKitExtensions.h"
#include "foundation/core/RLStringUtils.h"
#include "librarystore/assets/KLAssetOperations.h"
#include "librarystore/media/KLPhotoKitMediaRequests.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/pasteboard/KLPasteboard.h"
#include "librarystore/store/KLLibraryStore.h"
#include "platform/photos/PHAssetResource.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/uniformtypes/UniformTypeTable.h"
#include "stores/photokit/KLPhotoKitAssetChangeRequestHandler.h"
#include "stores/photokit/KLPhotoKitAssetResource.h"
#include "stores/photokit/KLPhotoKitStore.h"
#include "stores/photokit/KLPhotoKitVideoExportSessionOperation.h"

#include <QFileInfo>

#include <algorithm>
#include <stdexcept>

namespace velmora {

namespace {

// Width 4032 and height 3024 give "4032 × 3024".
QString dimensionsText(qint64 width, qint64 height)
{
  return QStringLiteral("%1 × %2").arg(width).arg(height);
}

// A file that is there but is no regular file (a pipe, a device, a folder) is not the photo's file: reading it
// could block or read something else.
bool isRegularFileOrAbsent(const QUrl &url)
{
  // A missing file passes; only a path that exists as something other than a regular file fails.
  const QFileInfo info(url.toLocalFile());
  return !info.exists() || info.isFile();
}

} // namespace

// Each lazy cache gets its producer here; none runs until its value is first read.
KLPhotoKitAsset::KLPhotoKitAsset(const std::shared_ptr<KLPhotoKitStore> &store, PHAssetPtr asset)
    : m_uuid(asset ? asset->localIdentifier() : QString()),
      m_libraryIdentifier(store ? store->libraryIdentifier() : QString()),
      m_libraryStore(store ? store->weakStore() : nullptr), m_photoKitStore(store), m_asset(asset),
      m_cachedDate([this] { return dateFromAsset(); }),
      m_cachedKeywordTitles([this] { return keywordTitlesFromAsset(); }),
      m_cachedKeywordsString([this] { return keywordsStringFromTitles(); }),
      m_cachedCaption([this] { return captionFromAsset(); }), m_cachedPlaceName([this] { return placeNameFromAsset(); })
{
  // make() screens out null arguments first; constructing directly with either one null throws
  // instead.
  if (!store || !asset)
    throw std::invalid_argument("KLPhotoKitAsset needs a store and a framework asset");
  // Keywords load on first read: a listing that never shows them reads no keyword join, and the first read of
  // any asset of a fetch block reads the whole block's once.
  m_changeRequestHandler.set(std::make_shared<KLPhotoKitAssetChangeRequestHandler>(store->libraryDescriptor(), asset));
  // The followed values are read from the asset at construction, so title, favorite and size are
  // answered without a later framework read.
  m_followed.set(followedValues(*asset));
}

std::shared_ptr<KLPhotoKitAsset> KLPhotoKitAsset::make(const std::shared_ptr<KLPhotoKitStore> &store, PHAssetPtr asset)
{
  // A null store or asset gives null instead of the constructor's exception.
  if (!store || !asset)
    return nullptr;
  return std::make_shared<KLPhotoKitAsset>(store, std::move(asset));
}

KLPhotoKitAsset::~KLPhotoKitAsset() = default;

KLPhotoKitAsset::Followed KLPhotoKitAsset::followedValues(const PHAsset &asset)
{
  Followed values;
  // An empty framework title leaves no name, so displayName falls back to the file name.
  const QString title = asset.title();
  if (!title.isEmpty())
    values.name = title;
  values.favorite = asset.isFavorite();
  values.pixelWidth = asset.pixelWidth();
  values.pixelHeight = asset.pixelHeight();
  return values;
}

PHAssetPtr KLPhotoKitAsset::privateAsset() const
{
  return asset();
}

void KLPhotoKitAsset::setPrivateAsset(PHAssetPtr newAsset)
{
  // A null asset, or the one already held, changes nothing.
  if (!newAsset || newAsset == asset())
    return;
  // The property sets are requested before any of the reads below.
  newAsset->fetchPropertySetsIfNeeded();
  // The new asset is stored first because the FromAsset helpers read it through asset().
  m_asset.set(newAsset);
  const Followed values = followedValues(*newAsset);
  setName(values.name);
  setFavorite(values.favorite);
  setCaption(captionFromAsset());
  // Date, keywords string and place name are compared with the current values and reported only
  // when they differ.
  setDate(dateFromAsset());
  setKeywordTitles(keywordTitlesFromAsset());
  setKeywordsString(keywordsStringFromTitles());
  setPlaceName(placeNameFromAsset());
  // Pixel sizes are compared with the held values and each changed one is written inside
  // changeValueForKey under its own key, so a photo whose height alone changed reports only
  // "pixelHeight".
  const Followed held = m_followed.get();
  if (held.pixelHeight != values.pixelHeight)
    changeValueForKey(QStringLiteral("pixelHeight"),
                      [&] { m_followed.write([&](Followed &f) { f.pixelHeight = values.pixelHeight; }); });
  if (held.pixelWidth != values.pixelWidth)
    changeValueForKey(QStringLiteral("pixelWidth"),
                      [&] { m_followed.write([&](Followed &f) { f.pixelWidth = values.pixelWidth; }); });
  // The weak store answers the library's descriptor also after the store has gone.
  m_changeRequestHandler.set(
      std::make_shared<KLPhotoKitAssetChangeRequestHandler>(m_libraryStore->libraryDescriptor(), newAsset));
}

// --- identity ------------------------------------------------------------------------------------------------------

QVariantMap KLPhotoKitAsset::debugDictionary() const
{
  return KLAssetDefaultDebuggingDictionary(*this);
}

std::optional<QString> KLPhotoKitAsset::libraryName() const
{
  // Without the library store there is no library name.
  return m_libraryStore ? m_libraryStore->libraryName() : std::nullopt;
}

std::optional<QString> KLPhotoKitAsset::cloudIdentifier() const
{
  const QString identifier = asset()->cloudIdentifier();
  // An empty cloud identifier is reported as none.
  return identifier.isEmpty() ? std::nullopt : std::optional<QString>(identifier);
}

QString KLPhotoKitAsset::shortDescription() const
{
  // The object is named by its address in hexadecimal, not by the photo it wraps.
  return QStringLiteral("<KLPhotoKitAsset: 0x%1>").arg(quintptr(this), 0, 16);
}

QString KLPhotoKitAsset::description() const
{
  return jsonDescription();
}

// --- editing -------------------------------------------------------------------------------------------------------

std::shared_ptr<KLAssetChangeRequestHandler> KLPhotoKitAsset::changeRequestHandler() const
{
  return m_changeRequestHandler.get();
}

bool KLPhotoKitAsset::hasAdjustments() const
{
  // Worked out once from the framework asset through keptOrMade; later reads answer the kept
  // value.
  return keptOrMade(&KeptValues::hasAdjustments, [&] { return kl_hasAdjustments(*asset()); });
}

bool KLPhotoKitAsset::canEditContent() const
{
  return keptOrMade(&KeptValues::canEditContent,
                    [&] { return asset()->canPerformEditOperation(PHAssetEditOperation::Content); });
}

std::optional<QString> KLPhotoKitAsset::importErrorDescription() const
{
  return m_importErrorDescription.get();
}

void KLPhotoKitAsset::assignImportErrorDescription(const std::optional<QString> &text)
{
  m_importErrorDescription.set(text);
}

// --- metadata ------------------------------------------------------------------------------------------------------

QString KLPhotoKitAsset::typeIdentifier() const
{
  return keptOrMade(&KeptValues::typeIdentifier, [&] {
    // The type comes from the file name's extension where the type table has one for it; with no
    // extension or no match, the framework asset's own type identifier is used.
    const QString extension = RLPathExtension(filename());
    if (!extension.isEmpty())
      if (std::optional<QString> declared =
              UniformTypeTable::shared().identifierForExtension(extension, QStringLiteral("public.data")))
        return *declared;
    return asset()->uniformTypeIdentifier();
  });
}

std::optional<QString> KLPhotoKitAsset::name() const
{
  return m_followed.get().name;
}

void KLPhotoKitAsset::assignName(const std::optional<QString> &name)
{
  m_followed.write([&](Followed &values) { values.name = name; });
}

QString KLPhotoKitAsset::filename() const
{
  return keptOrMade(&KeptValues::filename, [&] { return asset()->originalFilename(); });
}

QString KLPhotoKitAsset::displayName() const
{
  // A set name wins over the file name even when empty, while hasCustomName counts only a
  // non-empty one.
  return name().value_or(filename());
}

bool KLPhotoKitAsset::hasCustomName() const
{
  const std::optional<QString> title = name();
  return title && !title->isEmpty();
}

QString KLPhotoKitAsset::localizedKindString() const
{
  return KLLocalizedKindStringForAsset(*this);
}

std::optional<QDateTime> KLPhotoKitAsset::dateFromAsset() const
{
  const std::optional<QDateTime> created = asset()->creationDate();
  // No creation date gives no date; otherwise the zone offset in seconds is added, so a photo made
  // at 10:00 UTC in a zone two hours ahead gets offset 7200 and the date 12:00.
  if (!created)
    return std::nullopt;
  // Worked out, not kept: a date read in a listing would otherwise make the block of kept values for every asset.
  return created->addSecs(timeZoneOffsetFromAsset());
}

std::optional<QDateTime> KLPhotoKitAsset::date() const
{
  return m_cachedDate.value();
}

void KLPhotoKitAsset::setDate(const std::optional<QDateTime> &date)
{
  // The cache is replaced inside changeValueForKey only when the value differs, so setting the
  // same date reports nothing.
  if (this->date() != date)
    changeValueForKey(QStringLiteral("date"), [&] { m_cachedDate.setValue(date); });
}

std::optional<QDateTime> KLPhotoKitAsset::modificationDate() const
{
  return keptOrMade(&KeptValues::modificationDate, [&] { return asset()->adjustmentTimestamp(); });
}

std::optional<QDateTime> KLPhotoKitAsset::imageDate() const
{
  return keptOrMade(&KeptValues::imageDate, [&] { return asset()->creationDate(); });
}

std::optional<QDateTime> KLPhotoKitAsset::addedDate() const
{
  return keptOrMade(&KeptValues::addedDate, [&] { return asset()->addedDate(); });
}

std::optional<QString> KLPhotoKitAsset::timeZoneIdentifier() const
{
  return keptOrMade(&KeptValues::timeZoneIdentifier, [&]() -> std::optional<QString> {
    const std::optional<PHAssetOriginalMetadataProperties> metadata = asset()->originalMetadataProperties();
    // Without a time zone in the metadata there is no identifier, even when a zone name is
    // present.
    if (!metadata || !metadata->timeZone)
      return std::nullopt;
    // The library's own name of the zone ("GMT+0200") where it keeps one.
    if (!metadata->timeZoneName.isEmpty())
      return metadata->timeZoneName;
    return QString::fromUtf8(metadata->timeZone->id());
  });
}

qint64 KLPhotoKitAsset::timeZoneOffset() const
{
  return keptOrMade(&KeptValues::timeZoneOffset, [&] { return timeZoneOffsetFromAsset(); });
}

qint64 KLPhotoKitAsset::timeZoneOffsetFromAsset() const
{
  const std::optional<QDateTime> created = asset()->creationDate();
  // The offset is 0 when the creation date, the metadata or its zone is missing; otherwise it is
  // the zone's offset at the creation moment, so daylight time counts for that day.
  if (!created)
    return 0;
  const std::optional<PHAssetOriginalMetadataProperties> metadata = asset()->originalMetadataProperties();
  if (!metadata || !metadata->timeZone)
    return 0;
  return metadata->timeZone->offsetFromUtc(*created);
}

bool KLPhotoKitAsset::favorite() const
{
  return m_followed.get().favorite;
}

void KLPhotoKitAsset::assignFavorite(bool favorite)
{
  m_followed.write([&](Followed &values) { values.favorite = favorite; });
}

QStringList KLPhotoKitAsset::keywordTitlesFromAsset() const
{
  const std::optional<PHAssetKeywordProperties> properties = asset()->keywordProperties();
  if (!properties)
    return {};
  // Titles are returned in locale-aware order, not in the framework's order.
  QStringList titles = properties->keywordTitles;
  std::sort(titles.begin(), titles.end(),
            [](const QString &a, const QString &b) { return QString::localeAwareCompare(a, b) < 0; });
  return titles;
}

QStringList KLPhotoKitAsset::keywordTitles() const
{
  return m_cachedKeywordTitles.value();
}

void KLPhotoKitAsset::assignKeywordTitles(const QStringList &keywordTitles)
{
  m_cachedKeywordTitles.setValue(keywordTitles);
}

QString KLPhotoKitAsset::keywordsStringFromTitles() const
{
  // The titles are read through their cache, so a first read of the string also loads the titles,
  // then joined with ", ".
  return RLLocalizedStandardSort(keywordTitles()).join(QStringLiteral(", "));
}

QString KLPhotoKitAsset::keywordsString() const
{
  return m_cachedKeywordsString.value();
}

void KLPhotoKitAsset::setKeywordsString(const QString &keywordsString)
{
  if (this->keywordsString() != keywordsString)
    changeValueForKey(QStringLiteral("keywordsString"), [&] { m_cachedKeywordsString.setValue(keywordsString); });
}

std::optional<QString> KLPhotoKitAsset::captionFromAsset() const
{
  const std::optional<PHAssetDescriptionProperties> description = asset()->descriptionProperties();
  // An empty description counts as no caption.
  if (!description || description->assetDescription.isEmpty())
    return std::nullopt;
  return description->assetDescription;
}

std::optional<QString> KLPhotoKitAsset::caption() const
{
  return m_cachedCaption.value();
}

void KLPhotoKitAsset::assignCaption(const std::optional<QString> &caption)
{
  m_cachedCaption.setValue(caption);
}

bool KLPhotoKitAsset::hiddenValue() const
{
  return keptOrMade(&KeptValues::hiddenValue, [&] { return asset()->isHidden(); });
}

bool KLPhotoKitAsset::conformsToUTI(const QString &typeIdentifier) const
{
  // A pair is neither of its files' types, so that nothing treats it as a plain image.
  if (asset()->isRAWPlusJPEG())
    return typeIdentifier == KLRAWPlusJPEGTypeIdentifier;
  if (typeIdentifier == KLRAWPlusJPEGTypeIdentifier)
    return false;
  const UniformTypeTable &types = UniformTypeTable::shared();
  const QString own = this->typeIdentifier();
  // Both identifiers must be declared in the type table; an undeclared one on either side gives
  // false.
  if (!types.isDeclared(own) || !types.isDeclared(typeIdentifier))
    return false;
  return types.conforms(own, typeIdentifier);
}

// --- place ---------------------------------------------------------------------------------------------------------

std::optional<double> KLPhotoKitAsset::latitude() const
{
  // Latitude and longitude share one kept location, so the framework location is read once for
  // both.
  const std::optional<CLLocation> location = keptOrMade(&KeptValues::location, [&] { return asset()->location(); });
  return location ? std::optional<double>(location->latitude) : std::nullopt;
}

std::optional<double> KLPhotoKitAsset::longitude() const
{
  const std::optional<CLLocation> location = keptOrMade(&KeptValues::location, [&] { return asset()->location(); });
  return location ? std::optional<double>(location->longitude) : std::nullopt;
}

std::optional<QString> KLPhotoKitAsset::placeNameFromAsset() const
{
  // The first place name is used; an empty list gives none.
  const QStringList names = asset()->placeNamesForLocalizedDetailedDescription(false);
  if (names.isEmpty())
    return std::nullopt;
  return names.first();
}

std::optional<QString> KLPhotoKitAsset::placeName() const
{
  return m_cachedPlaceName.value();
}

void KLPhotoKitAsset::setPlaceName(const std::optional<QString> &placeName)
{
  if (this->placeName() != placeName)
    changeValueForKey(QStringLiteral("placeName"), [&] { m_cachedPlaceName.setValue(placeName); });
}

// --- size and kind -------------------------------------------------------------------------------------------------

qint64 KLPhotoKitAsset::pixelWidth() const
{
  return m_followed.get().pixelWidth;
}

qint64 KLPhotoKitAsset::pixelHeight() const
{
  return m_followed.get().pixelHeight;
}

QString KLPhotoKitAsset::dimensionsString() const
{
  // Width and height come from one copy, so they always belong together.
  const Followed values = m_followed.get();
  return dimensionsText(values.pixelWidth, values.pixelHeight);
}

PHAssetMediaType KLPhotoKitAsset::mediaType() const
{
  return asset()->mediaType();
}

PHAssetMediaSubtypes KLPhotoKitAsset::mediaSubtypes() const
{
  return asset()->mediaSubtypes();
}

bool KLPhotoKitAsset::isReferenced() const
{
  return asset()->isReferencedAsset();
}

bool KLPhotoKitAsset::isRAWPlusJPEG() const
{
  return asset()->isRAWPlusJPEG();
}

qint64 KLPhotoKitAsset::originalResourceChoice() const
{
  return asset()->originalResourceChoice();
}

bool KLPhotoKitAsset::isLivePhoto() const
{
  // The live flag is read from the subtypes on each call and not kept.
  return mediaSubtypes().testFlag(PHAssetMediaSubtypePhotoLive);
}

double KLPhotoKitAsset::movieDuration() const
{
  return keptOrMade(&KeptValues::movieDuration, [&] {
    const PHAssetPtr current = asset();
    // Any media type other than video gives a duration of 0.
    return current->mediaType() == PHAssetMediaTypeVideo ? current->duration() : 0.0;
  });
}

PHAssetPlaybackStyle KLPhotoKitAsset::playbackStyle() const
{
  return keptOrMade(&KeptValues::playbackStyle, [&] { return asset()->playbackStyle(); });
}

qint64 KLPhotoKitAsset::playbackVariation() const
{
  return keptOrMade(&KeptValues::playbackVariation, [&] { return asset()->playbackVariation(); });
}

qint64 KLPhotoKitAsset::kindSubtype() const
{
  return keptOrMade(&KeptValues::kindSubtype, [&] { return asset()->kindSubtype(); });
}

// --- bursts --------------------------------------------------------------------------------------------------------

std::optional<QString> KLPhotoKitAsset::burstUuid() const
{
  return keptOrMade(&KeptValues::burstUuid, [&]() -> std::optional<QString> {
    const QString identifier = asset()->burstIdentifier();
    return identifier.isEmpty() ? std::nullopt : std::optional<QString>(identifier);
  });
}

KLBurstPickType KLPhotoKitAsset::burstPickType() const
{
  return keptOrMade(&KeptValues::burstPickType, [&] {
    // An asset outside a burst keeps the default pick type.
    if (!burstUuid())
      return KLBurstPickType();
    const PHAssetPtr current = asset();
    return KLBurstPickType::withBurstSelectionTypes(current->burstSelectionTypes(), current->representsBurst());
  });
}

std::vector<PHAssetPtr> KLPhotoKitAsset::burstFrameworkAssets() const
{
  const std::shared_ptr<KLPhotoKitStore> store = photoKitStore();
  const std::optional<QString> burst = burstUuid();
  // These checks come before keptOrMade, so with no store or no burst an empty list is returned
  // and nothing is kept; a later call can still fetch.
  if (!store || !burst)
    return {};
  return keptOrMade(&KeptValues::burstFrameworkAssets, [&] {
    PHFetchOptions options = store->libraryFetchOptions();
    // The fetch includes user smart albums and every frame of the burst.
    options.includeUserSmartAlbums = true;
    options.includeAllBurstAssets = true;
    const QList<PHAssetPtr> fetched = PHAsset::fetchAssetsWithBurstIdentifier(*burst, options).allObjects();
    return std::vector<PHAssetPtr>(fetched.cbegin(), fetched.cend());
  });
}

std::optional<qint64> KLPhotoKitAsset::burstPhotoCount() const
{
  if (!photoKitStore() || !burstUuid())
    return std::nullopt;
  // The count is the length of the burst list, so a first count also fetches and keeps that list.
  return keptOrMade(&KeptValues::burstPhotoCount,
                    [&]() -> std::optional<qint64> { return qint64(burstFrameworkAssets().size()); });
}

std::vector<KLAssetPtr> KLPhotoKitAsset::burstAssets() const
{
  const std::shared_ptr<KLPhotoKitStore> store = photoKitStore();
  if (!store)
    return {};
  std::vector<KLAssetPtr> assets;
  for (const PHAssetPtr &photo : burstFrameworkAssets())
    if (KLAssetPtr object = store->assetForPHAsset(photo))
      assets.push_back(std::move(object));
  return assets;
}

// --- albums --------------------------------------------------------------------------------------------------------

QStringList KLPhotoKitAsset::albumIdentifiers() const
{
  const std::shared_ptr<KLPhotoKitStore> store = photoKitStore();
  if (!store)
    return {};
  PHFetchOptions options = store->libraryFetchOptions();
  options.includeUserSmartAlbums = true;
  // Only regular albums are searched, with user smart albums included by the options; the answer
  // is their local identifiers.
  return PHAssetCollection::fetchAssetCollectionsContainingAsset(*asset(), PHAssetCollectionTypeAlbum, options)
      .allLocalIdentifiers();
}

bool KLPhotoKitAsset::isMemberOfRegularAlbum() const
{
  // Without a store the answer is false and is not kept.
  if (!photoKitStore())
    return false;
  return keptOrMade(&KeptValues::isMemberOfRegularAlbum, [&] { return !albumIdentifiers().isEmpty(); });
}

std::vector<KLCollectionPtr> KLPhotoKitAsset::assetCollections() const
{
  const std::shared_ptr<KLPhotoKitStore> store = photoKitStore();
  if (!store)
    return {};
  // The albums are kept weakly, so the asset does not keep them alive; albums gone since are
  // dropped at each read, and identifiers the store had no collection for were left out when the
  // list was made.
  const std::vector<std::weak_ptr<KLCollection>> kept = keptOrMade(&KeptValues::assetCollections, [&] {
    std::vector<std::weak_ptr<KLCollection>> known;
    for (const QString &identifier : albumIdentifiers())
      if (KLCollectionPtr collection = store->collectionForUuid(identifier))
        known.push_back(collection);
    return known;
  });
  std::vector<KLCollectionPtr> collections;
  for (const std::weak_ptr<KLCollection> &weak : kept)
    if (KLCollectionPtr collection = weak.lock())
      collections.push_back(std::move(collection));
  return collections;
}

std::optional<QString> KLPhotoKitAsset::assetCollectionNamesString() const
{
  const std::vector<KLCollectionPtr> collections = assetCollections();
  if (collections.empty())
    return std::nullopt;
  QStringList names;
  for (const KLCollectionPtr &collection : collections)
    names.append(collection->name());
  // Names follow the order of the collections and are joined with ", "; an asset in no known album
  // gives none.
  return names.join(QStringLiteral(", "));
}

// --- resources -----------------------------------------------------------------------------------------------------

std::optional<qint64> KLPhotoKitAsset::fileSize() const
{
  return keptOrMade(&KeptValues::fileSize, [&]() -> qint64 {
    const std::optional<PHAssetOriginalMetadataProperties> metadata = asset()->originalMetadataProperties();
    // Missing metadata or a missing file size gives 0, so a worked-out size always holds a value.
    return metadata ? metadata->originalFilesize.value_or(0) : 0;
  });
}

std::vector<std::shared_ptr<KLAssetResource>> KLPhotoKitAsset::assetResources() const
{
  return keptOrMade(&KeptValues::assetResources, [&] {
    const PHAssetPtr current = asset();
    std::vector<std::shared_ptr<KLAssetResource>> resources;
    for (const PHAssetResource &resource : PHAssetResource::assetResourcesForAsset(*current)) {
      // Asked per resource: a list made while the store is gone says false for every one.
      const std::shared_ptr<KLPhotoKitStore> store = photoKitStore();
      const bool isICloudLibrary = store && store->isICloudLibrary();
      // Each resource object gets the framework asset of that moment and the weak library store.
      resources.push_back(
          std::make_shared<KLPhotoKitAssetResource>(resource, current, m_libraryStore, isICloudLibrary));
    }
    return resources;
  });
}

std::shared_ptr<KLAssetResource> KLPhotoKitAsset::fullSizePreviewAssetResource() const
{
  // Only images and videos have a full-size preview resource; every other media type gives null.
  switch (mediaType()) {
  case PHAssetMediaTypeImage:
    return KLAssetResourceOfType(*this, PHAssetResourceTypeFullSizePhoto);
  case PHAssetMediaTypeVideo:
    return KLAssetResourceOfType(*this, PHAssetResourceTypeFullSizeVideo);
  default:
    return nullptr;
  }
}

bool KLPhotoKitAsset::isComplete() const
{
  const std::shared_ptr<KLPhotoKitStore> store = photoKitStore();
  // Without a store the asset counts as complete, and that answer is not kept.
  if (!store)
    return true;
  return keptOrMade(&KeptValues::isComplete, [&] {
    // In an iCloud library every asset counts as complete without its files being checked.
    if (store->isICloudLibrary())
      return true;
    // Otherwise every resource must be locally available with an available local file URL whose
    // path is a regular file or absent; the first resource that fails gives false.
    for (const std::shared_ptr<KLAssetResource> &resource : assetResources()) {
      if (!resource->isLocallyAvailable())
        return false;
      const std::optional<QUrl> url = resource->localFileURL();
      if (!url || !resource->isLocalFileURLAvailable() || !isRegularFileOrAbsent(*url))
        return false;
    }
    return true;
  });
}

void KLPhotoKitAsset::setIsComplete(bool isComplete)
{
  // The kept isComplete value is written directly under the kept values' lock, with no change
  // reported.
  const std::lock_guard lock(m_keptLock);
  keptValues().isComplete.value = isComplete;
}

QString KLPhotoKitAsset::debugAssetResourceInfo() const
{
  return KLDebugAssetResourceInfoString(*this);
}

// --- media operations ----------------------------------------------------------------------------------------------

std::shared_ptr<KLLoadMediaOperation> KLPhotoKitAsset::thumbnailOperation(KLThumbnailSize preferredThumbnailSize,
                                                                          const KLThumbnailRequestOptions &options)
{
  // The request asks for the current version of the photo with the caller's resize mode, network
  // permission and timeout.
  return std::make_shared<KLPhotoKitImageRequestOperation>(
      asset(), preferredThumbnailSize, PHImageRequestOptionsVersion::Current,
      PHImageRequestOptionsResizeMode(options.resizeMode), options.isNetworkAccessAllowed, options.timeout);
}

std::shared_ptr<KLOperation> KLPhotoKitAsset::internalVideoExportSessionOperation(const QString &exportPreset)
{
  return std::make_shared<KLPhotoKitVideoExportSessionOperation>(asset(), exportPreset);
}

std::shared_ptr<KLLoadMediaOperation> KLPhotoKitAsset::livePhotoRequestOperation(bool)
{
  return std::make_shared<KLPhotoKitLivePhotoRequestOperation>(asset());
}

std::shared_ptr<KLLoadMediaOperation> KLPhotoKitAsset::videoPlayerRequestOperation(bool)
{
  return std::make_shared<KLPhotoKitVideoPlayerRequestOperation>(asset());
}

void KLPhotoKitAsset::fetchFingerprint(std::function<void(RLResult<QString>)> completion)
{
  asset()->getMasterFingerPrintWithCompletionHandler(
      [completion = std::move(completion)](const QString &fingerprint, const RLError &error) {
        // A non-null error completes with a failure; otherwise the fingerprint is passed on.
        if (!error.isNull())
          completion(RLFailure(error));
        else
          completion(fingerprint);
      });
}

// --- pasteboard and scripting --------------------------------------------------------------------------------------

QStringList KLPhotoKitAsset::writableTypes()
{
  return KLAssetPasteboardItem::writableTypes();
}

QVariant KLPhotoKitAsset::pasteboardPropertyList(const QString &type) const
{
  return KLAssetPasteboardItemOf(*this).pasteboardPropertyList(type);
}

std::shared_ptr<const KLUniqueIDSpecifier> KLPhotoKitAsset::objectSpecifier() const
{
  // Without the library store there is no specifier.
  return m_libraryStore ? KLAssetObjectSpecifier(*m_libraryStore, m_uuid) : nullptr;
}

// --- key table -----------------------------------------------------------------------------------------------------

const RLKeyTable &KLPhotoKitAsset::staticKeyTable()
{
  // Built once on first call on top of the generic asset table; "debugAssetResourceInfo" and
  // "description" have getters only.
  static const RLKeyTable table =
      RLKeyTable(&KLAsset::staticKeyTable())
          .property("date", &KLPhotoKitAsset::date, &KLPhotoKitAsset::setDate)
          .property("keywordsString", &KLPhotoKitAsset::keywordsString, &KLPhotoKitAsset::setKeywordsString)
          .property("placeName", &KLPhotoKitAsset::placeName, &KLPhotoKitAsset::setPlaceName)
          .property("isComplete", &KLPhotoKitAsset::isComplete, &KLPhotoKitAsset::setIsComplete)
          .property("debugAssetResourceInfo", &KLPhotoKitAsset::debugAssetResourceInfo)
          .property("description", &KLPhotoKitAsset::description);
  return table;
}

} // namespace velmora
