/*
 * Provides free helpers over a KLAsset that its class does not carry: identifiers and descriptors,
 * text for logs and debug dictionaries, ordering by sort descriptors, and media-type and burst
 * predicates. Resource lookup scans the asset's resource list for the first entry of a type.
 * Several lookups fall back to a KLMissingAssetResource placeholder, so their callers always
 * receive an object. The iCloud check reads the shared system-library watcher unless the caller
 * supplies its state.
 */
#include "librarystore/assets/KLAssetOperations.h"

#include "appfoundation/photokit/KLPhotoKitTypes.h"
#include "foundation/defaults/RLBundle.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/objects/KLVideoExportSessionProvider.h"
#include "librarystore/pasteboard/KLPasteboard.h"
#include "librarystore/store/KLLibraryStore.h"
#include "librarystore/store/KLLibraryStoreQueries.h"
#include "librarystore/store/KLSystemLibraryWatcher.h"
#include "platform/uniformtypes/UniformTypeTable.h"

#include <QFileInfo>

namespace velmora {

namespace {

// The platform's default text of a date: "2001-01-01 00:00:00 +0000".
QString dateText(const QDateTime &date)
{
  // Converting to UTC first keeps the fixed "+0000" suffix correct whatever the date's own time
  // zone.
  return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"));
}

QString localized(const QString &key)
{
  // Strings come from the library store's own bundle, with an empty default value.
  return RLBundle::bundleForLibrary(QStringLiteral("VelmoraLibraryStore"))->localizedStringForKey(key, QString());
}

PHAssetResourceType originalResourceType(const KLAsset &asset)
{
  // The original resource type follows only from the media type.
  return KLAssetMediaTypeDefaultAssetResourceType(asset.mediaType());
}

} // namespace

std::optional<KLObjectIdentifier> KLOriginalAssetIdentifier(const KLAsset &asset)
{
  // Both parts are needed: an original uuid without its library identifier, or the reverse, yields
  // none.
  const std::optional<QString> uuid = asset.originalUuid();
  const std::optional<QString> library = asset.originalLibraryIdentifier();
  if (!uuid || !library)
    return std::nullopt;
  return KLObjectIdentifier(*uuid, *library);
}

KLObjectDescriptor KLAssetObjectDescriptor(const KLAsset &asset)
{
  return KLObjectDescriptor(asset.uuid(), asset.name());
}

KLAssetPasteboardItem KLAssetPasteboardItemOf(const KLAsset &asset)
{
  // The asset's name is used when set, otherwise its filename.
  return KLAssetPasteboardItem(KLAssetIdentifier(asset), asset.name().value_or(asset.filename()));
}

QString KLAssetLoggingDescription(const KLAsset &asset, bool includeLibraryName)
{
  const std::optional<QDateTime> date = asset.date();
  // The original uuid is preferred over the asset's own uuid, and a missing date prints as "null".
  QString text = QStringLiteral("\u201C%1\u201D: uuid %2, date %3")
                     .arg(asset.filename(), asset.originalUuid().value_or(asset.uuid()),
                          date ? dateText(*date) : QStringLiteral("null"));
  if (includeLibraryName)
    if (const std::optional<QString> library = asset.libraryName())
      text += QStringLiteral(", library ") + *library;
  return text;
}

QVariantMap KLAssetDefaultDebuggingDictionary(const KLAsset &asset)
{
  // These keys are always present; the optional ones below are added only when set, so an unset
  // value leaves no key.
  QVariantMap dictionary{{QStringLiteral("__self__"), asset.shortDescription()},
                         {QStringLiteral("uuid"), asset.uuid()},
                         {QStringLiteral("libraryIdentifier"), asset.libraryIdentifier()},
                         {QStringLiteral("filename"), asset.filename()},
                         {QStringLiteral("asset"), asset.photoKitLocalIdentifier().value_or(QStringLiteral("null"))},
                         {QStringLiteral("burstPickType"), asset.burstPickType().rawValue()}};
  if (const auto value = asset.originalLibraryIdentifier())
    dictionary.insert(QStringLiteral("originalLibraryIdentifier"), *value);
  if (const auto value = asset.originalUuid())
    dictionary.insert(QStringLiteral("originalUuid"), *value);
  if (const auto value = asset.date())
    dictionary.insert(QStringLiteral("date"), dateText(*value));
  if (const auto value = asset.burstUuid())
    dictionary.insert(QStringLiteral("burstUuid"), *value);
  return dictionary;
}

QString KLAssetOptionalDescription(const KLAssetPtr &asset)
{
  return asset ? asset->description() : QStringLiteral("null");
}

int KLAssetCompare(const KLAsset &asset, const KLAsset &other, const QList<KLKeySortDescriptor> &sortDescriptors)
{
  for (const KLKeySortDescriptor &descriptor : sortDescriptors) {
    // Keys with no known property are skipped instead of failing the comparison.
    const KLObjectProperty *property = KLObjectProperty::propertyForKey(descriptor.key);
    if (!property)
      continue;
    const QPartialOrdering order = QVariant::compare(property->read(asset), property->read(other));
    // Unordered or equivalent values count as equal, so the next descriptor decides; an empty list
    // or all-equal values give 0.
    const int result = order == QPartialOrdering::Less ? -1 : order == QPartialOrdering::Greater ? 1 : 0;
    if (result != 0)
      return descriptor.ascending ? result : -result;
  }
  return 0;
}

bool KLAssetIsMovie(const KLAsset &asset)
{
  return asset.mediaType() == PHAssetMediaTypeVideo;
}

bool KLAssetIsMediaType(const KLAsset &asset, KLAssetMediaType mediaType)
{
  // Any asset that is not a video counts as a photo here, so only the video and photo flags of the
  // set matter.
  return mediaType.contains(KLAssetIsMovie(asset) ? KLAssetMediaType::video() : KLAssetMediaType::photo());
}

bool KLAssetIsInvisibleBurstPhoto(const KLAsset &asset)
{
  // A burst member is hidden unless its pick type includes the current pick.
  return asset.burstUuid() && !asset.burstPickType().contains(KLBurstPickType::current());
}

bool KLAssetIsSeparatedBurstPhoto(const KLAsset &asset)
{
  return asset.burstPickType().contains(KLBurstPickType::separated());
}

bool KLAssetIsFromICloudLibrary(const KLAsset &asset, const std::optional<QUrl> &systemLibraryURL,
                                bool systemLibrarySyncsWithCloud)
{
  // Without a known system library, or when it does not sync with the cloud, no asset counts; a
  // missing store also gives false.
  if (!systemLibraryURL || !systemLibrarySyncsWithCloud)
    return false;
  const KLLibraryStorePtr store = asset.libraryStore();
  return store && KLIsSameLibraryLocation(store->libraryURL(), systemLibraryURL);
}

bool KLAssetIsFromICloudLibrary(const KLAsset &asset)
{
  // Uses the watcher's current state on each call.
  const std::shared_ptr<KLSystemLibraryWatcher> watcher = KLSystemLibraryWatcher::shared();
  return KLAssetIsFromICloudLibrary(asset, watcher->currentSystemLibraryURL(), watcher->iCloudLibraryEnabled());
}

bool KLAssetHasPlace(const KLAsset &asset)
{
  return asset.location().has_value();
}

QString KLAssetNonOptionalComment(const KLAsset &asset)
{
  // An absent caption becomes the empty string.
  return asset.caption().value_or(QString());
}

QString KLAssetBaseFilename(const KLAsset &asset)
{
  // For "a.tar.gz" this gives "a.tar", and the extension below gives "gz".
  return QFileInfo(asset.filename()).completeBaseName();
}

QString KLAssetPathExtension(const KLAsset &asset)
{
  return QFileInfo(asset.filename()).suffix();
}

std::shared_ptr<KLAssetResource> KLAssetResourceOfType(const KLAsset &asset, PHAssetResourceType resourceType)
{
  // The first resource of the type wins, and null entries are skipped.
  for (const auto &resource : asset.assetResources())
    if (resource && resource->type() == resourceType)
      return resource;
  return nullptr;
}

std::shared_ptr<KLAssetResource> KLMissingAssetResourceFor(const KLAsset &asset)
{
  // The placeholder takes the asset's original resource type, identity and store, so it describes
  // what is missing.
  return std::make_shared<KLMissingAssetResource>(originalResourceType(asset), asset.uuid(), asset.filename(),
                                                  asset.typeIdentifier(), asset.libraryStore());
}

std::shared_ptr<KLAssetResource> KLCurrentAssetResource(const KLAsset &asset)
{
  // The order is video (full size first), then photo (full size first), then the first resource,
  // then the placeholder, so the result is never null.
  if (auto video = KLAssetResourceOfType(asset, PHAssetResourceTypeVideo)) {
    auto fullSize = KLAssetResourceOfType(asset, PHAssetResourceTypeFullSizeVideo);
    return fullSize ? fullSize : video;
  }
  if (auto photo = KLAssetResourceOfType(asset, PHAssetResourceTypePhoto)) {
    auto fullSize = KLAssetResourceOfType(asset, PHAssetResourceTypeFullSizePhoto);
    return fullSize ? fullSize : photo;
  }
  const auto resources = asset.assetResources();
  if (!resources.empty() && resources.front())
    return resources.front();
  return KLMissingAssetResourceFor(asset);
}

std::shared_ptr<KLAssetResource> KLOriginalAssetResource(const KLAsset &asset)
{
  // Falls back to the placeholder when the asset lacks the resource its media type implies.
  auto resource = KLAssetResourceOfType(asset, originalResourceType(asset));
  return resource ? resource : KLMissingAssetResourceFor(asset);
}

std::shared_ptr<KLAssetResource> KLFullSizeAssetResource(const KLAsset &asset)
{
  // Unlike the lookups above, this returns null for other media types or when no full-size
  // resource exists.
  if (asset.mediaType() == PHAssetMediaTypeVideo)
    return KLAssetResourceOfType(asset, PHAssetResourceTypeFullSizeVideo);
  if (asset.mediaType() == PHAssetMediaTypeImage)
    return KLAssetResourceOfType(asset, PHAssetResourceTypeFullSizePhoto);
  return nullptr;
}

std::shared_ptr<KLAssetResource> KLPairedVideoResource(const KLAsset &asset)
{
  if (asset.mediaType() != PHAssetMediaTypeImage)
    return nullptr;
  // Paired videos exist only on images; the full-size one is preferred.
  auto fullSize = KLAssetResourceOfType(asset, PHAssetResourceTypeFullSizePairedVideo);
  return fullSize ? fullSize : KLAssetResourceOfType(asset, PHAssetResourceTypePairedVideo);
}

std::shared_ptr<KLAssetResource> KLAlternateAssetResource(const KLAsset &asset)
{
  // An alternate photo is looked up only for RAW plus JPEG images.
  if (asset.mediaType() != PHAssetMediaTypeImage || !asset.isRAWPlusJPEG())
    return nullptr;
  return KLAssetResourceOfType(asset, PHAssetResourceTypeAlternatePhoto);
}

qint64 KLTotalAssetResourceSize(const KLAsset &asset)
{
  qint64 total = 0;
  for (const auto &resource : asset.assetResources())
    if (resource)
      total += resource->dataSize();
  return total;
}

QHash<PHAssetResourceType, KLAssetResourceAvailability> KLAssetResourceAvailabilityMap(const KLAsset &asset)
{
  QHash<PHAssetResourceType, KLAssetResourceAvailability> map;
  // Every type starts as noResource, so the map has a key for each case. Actual resources then
  // overwrite their types, and a later resource of the same type replaces an earlier one.
  for (const PHAssetResourceType type : KLAssetResourceTypeAllCases())
    map.insert(type, KLAssetResourceAvailability::noResource);
  for (const auto &resource : asset.assetResources())
    if (resource)
      map.insert(resource->type(), resource->availability());
  return map;
}

QString KLDebugAssetResourceInfoString(const KLAsset &asset)
{
  QString text;
  for (const auto &resource : asset.assetResources())
    if (resource)
      text += QStringLiteral("<span style=\"color:%1\">%2</span>")
                  .arg(resource->isLocallyAvailable() ? QStringLiteral("palette(text)") : QStringLiteral("red"),
                       KLAssetResourceTypeShortChar(resource->type()).toHtmlEscaped());
  return text;
}

QString KLLocalizedKindStringForAsset(const KLAsset &asset)
{
  if (asset.isRAWPlusJPEG())
    return localized(asset.originalResourceChoice() == 0 ? QStringLiteral("JPEG + RAW") : QStringLiteral("RAW + JPEG"));
  const UniformTypeTable &types = UniformTypeTable::shared();
  if (types.isDeclared(asset.typeIdentifier())) {
    const QString description = types.localizedDescription(asset.typeIdentifier());
    if (!description.isEmpty())
      return description;
  }
  const QString extension = KLAssetPathExtension(asset);
  // The extension is compared exactly, so "HEIC" in upper case falls through to "Unknown".
  if (extension == QLatin1String("heic") || extension == QLatin1String("heif"))
    return localized(QStringLiteral("High Efficiency Image Format"));
  return localized(QStringLiteral("Unknown"));
}

RLResult<std::shared_ptr<KLVideoExportSessionProvider>> KLAssetVideoExportSessionOperation(KLAsset &asset,
                                                                                           const QString &exportPreset)
{
  // A null operation, or one of another type, fails the cast and becomes the error below.
  if (auto provider = std::dynamic_pointer_cast<KLVideoExportSessionProvider>(
          asset.internalVideoExportSessionOperation(exportPreset)))
    return provider;
  return RLFailure(
      RLError::errorWithDescription(QStringLiteral("Asset returned invalid video export session operation")));
}

} // namespace velmora
