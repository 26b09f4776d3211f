/*
 * Decides which of an asset's resources an import carries and whether the asset counts as
 * complete, incomplete or missing. KLSanitizedAssetResources maps nine roles to at most one
 * resource each, taken from the asset by the resource type each role has for its media type, and
 * records a modification whenever a replacement or removal is given a description.
 * KLAssetResourceSanitizer first trims that set by import mode and the Live Photo video setting,
 * then, unless the library is an iCloud library, runs the availability pass that swaps in
 * fallbacks and sets the status. status() runs only the availability pass and logs one summary
 * line.
 */
#include "librarystore/media/KLAssetResourceSanitizer.h"

#include "librarystore/assets/KLAssetOperations.h"
#include "librarystore/media/KLMediaSupport_p.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/objects/KLObjectIdentifier.h"
#include "librarystore/resources/KLAssetResource.h"
#include "librarystore/store/KLLibraryStore.h"

#include "appfoundation/photokit/KLPhotoKitTypes.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace velmora {

using Role = KLSanitizedAssetResources::ResourceType;
using ModificationType = KLSanitizedAssetResources::ModificationType;

namespace {

// Every sanitizer text is looked up with the same context string.
QString sanitizerText(const QString &key)
{
  return kl_media::libraryText(key, QStringLiteral("Asset resource sanitizer"));
}

// Both encoding and decoding of modification types go through this table, so each name must stay
// unique.
const std::array<std::pair<ModificationType, const char *>, 4> modificationNames{{
    {ModificationType::replacedMissing, "replacedMissing"},
    {ModificationType::replacedUnsupported, "replacedUnsupported"},
    {ModificationType::removedMissing, "removedMissing"},
    {ModificationType::removed, "removed"},
}};

} // namespace

// The order matters: the constructor fills roles in it, the unedited-originals mode removes in it,
// and resourceType() searches it.
const std::array<Role, 9> &KLSanitizedAssetResources::allResourceTypes()
{
  static const std::array<Role, 9> roles{Role::original,
                                         Role::fullSize,
                                         Role::posterFrame,
                                         Role::adjustmentData,
                                         Role::alternate,
                                         Role::pairedVideo,
                                         Role::fullSizePairedVideo,
                                         Role::adjustmentBase,
                                         Role::adjustmentBasePairedVideo};
  return roles;
}

// These names key the resources in debugDictionary and round-trip through resourceType(); a value
// outside the enum gives an empty string.
QString KLSanitizedAssetResources::rawValue(Role role)
{
  switch (role) {
  case Role::original:
    return QStringLiteral("original");
  case Role::fullSize:
    return QStringLiteral("fullSize");
  case Role::posterFrame:
    return QStringLiteral("posterFrame");
  case Role::adjustmentData:
    return QStringLiteral("adjustmentData");
  case Role::alternate:
    return QStringLiteral("alternate");
  case Role::pairedVideo:
    return QStringLiteral("pairedVideo");
  case Role::fullSizePairedVideo:
    return QStringLiteral("fullSizePairedVideo");
  case Role::adjustmentBase:
    return QStringLiteral("adjustmentBase");
  case Role::adjustmentBasePairedVideo:
    return QStringLiteral("adjustmentBasePairedVideo");
  }
  return {};
}

std::optional<Role> KLSanitizedAssetResources::resourceType(const QString &rawValue)
{
  for (Role role : allResourceTypes())
    if (KLSanitizedAssetResources::rawValue(role) == rawValue)
      return role;
  return std::nullopt;
}

// Adjustment data maps the same for any media type; every other role needs an image or a video, so
// any other media type gets none. Example: posterFrame gives FullSizePhoto for a video and none
// for an image.
std::optional<PHAssetResourceType> KLSanitizedAssetResources::assetResourceType(Role role, PHAssetMediaType mediaType)
{
  using Type = std::optional<PHAssetResourceType>;
  if (role == Role::adjustmentData)
    return PHAssetResourceTypeAdjustmentData;
  const bool image = mediaType == PHAssetMediaTypeImage;
  const bool video = mediaType == PHAssetMediaTypeVideo;
  if (!image && !video)
    return std::nullopt;
  switch (role) {
  case Role::original:
    return image ? PHAssetResourceTypePhoto : PHAssetResourceTypeVideo;
  case Role::fullSize:
    return image ? PHAssetResourceTypeFullSizePhoto : PHAssetResourceTypeFullSizeVideo;
  case Role::posterFrame:
    return video ? Type(PHAssetResourceTypeFullSizePhoto) : std::nullopt;
  case Role::alternate:
    return image ? Type(PHAssetResourceTypeAlternatePhoto) : std::nullopt;
  case Role::pairedVideo:
    return image ? Type(PHAssetResourceTypePairedVideo) : std::nullopt;
  case Role::fullSizePairedVideo:
    return image ? Type(PHAssetResourceTypeFullSizePairedVideo) : std::nullopt;
  case Role::adjustmentBase:
    return image ? PHAssetResourceTypeAdjustmentBasePhoto : PHAssetResourceTypeAdjustmentBaseVideo;
  case Role::adjustmentBasePairedVideo:
    return image ? Type(PHAssetResourceTypeAdjustmentBasePairedVideo) : std::nullopt;
  case Role::adjustmentData:
    break;
  }
  return std::nullopt;
}

// A one-key map whose value is an empty map, e.g. replacedMissing becomes {"replacedMissing": {}};
// a type not in the table gives an empty map.
QVariantMap KLSanitizedAssetResources::encodeModificationType(ModificationType type)
{
  for (const auto &[value, name] : modificationNames)
    if (value == type)
      return QVariantMap{{QString::fromLatin1(name), QVariantMap()}};
  return {};
}

// Only the single key is read; its value is ignored.
RLResult<ModificationType> KLSanitizedAssetResources::decodeModificationType(const QVariantMap &encoded)
{
  if (encoded.size() != 1)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("Invalid number of keys found, expected one.")));
  const QString key = encoded.firstKey();
  for (const auto &[value, name] : modificationNames)
    if (key == QLatin1String(name))
      return value;
  return RLFailure(RLError::errorWithDescription(QStringLiteral("Unknown modification type \"%1\"").arg(key)));
}

QVariantMap KLSanitizedAssetResources::Modification::encoded() const
{
  return QVariantMap{{QStringLiteral("type"), encodeModificationType(type)},
                     {QStringLiteral("description"), description}};
}

// Both keys must be present, "type" as a map and "description" as a string.
RLResult<KLSanitizedAssetResources::Modification>
KLSanitizedAssetResources::Modification::decode(const QVariantMap &encoded)
{
  const QVariant typeValue = encoded.value(QStringLiteral("type"));
  const QVariant descriptionValue = encoded.value(QStringLiteral("description"));
  if (typeValue.typeId() != QMetaType::QVariantMap || descriptionValue.typeId() != QMetaType::QString)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("Invalid modification record")));
  RLResult<ModificationType> type = decodeModificationType(typeValue.toMap());
  if (!type)
    return RLFailure(type.error());
  return Modification{*type, descriptionValue.toString()};
}

QString KLSanitizedAssetResources::Modification::jsonText() const
{
  return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(encoded())).toJson(QJsonDocument::Compact));
}

// For each role whose resource type exists for this media type, the first non-null resource of
// that type in the asset's order is taken and later ones of the same type are ignored.
KLSanitizedAssetResources::KLSanitizedAssetResources(const KLAsset &asset) : mediaType(asset.mediaType())
{
  const auto assetResources = asset.assetResources();
  for (Role role : allResourceTypes()) {
    const std::optional<qint64> type = assetResourceType(role, mediaType);
    if (!type)
      continue;
    for (const auto &resource : assetResources)
      if (resource && resource->type() == *type) {
        resources[role] = resource;
        break;
      }
  }
}

std::shared_ptr<KLAssetResource> KLSanitizedAssetResources::operator[](Role role) const
{
  const auto found = resources.find(role);
  return found == resources.end() ? nullptr : found->second;
}

// A null resource erases the role instead of storing it, which keeps entries non-null for
// resourceTypes and debugDictionary, which dereference them.
void KLSanitizedAssetResources::set(Role role, std::shared_ptr<KLAssetResource> resource)
{
  if (resource)
    resources[role] = std::move(resource);
  else
    resources.erase(role);
}

std::vector<std::shared_ptr<KLAssetResource>> KLSanitizedAssetResources::allResources() const
{
  std::vector<std::shared_ptr<KLAssetResource>> all;
  for (const auto &[role, resource] : resources)
    all.push_back(resource);
  return all;
}

QSet<qint64> KLSanitizedAssetResources::resourceTypes() const
{
  QSet<qint64> types;
  for (const auto &[role, resource] : resources)
    types.insert(resource->type());
  return types;
}

// False both when the role has no resource and when its resource is not local.
bool KLSanitizedAssetResources::isResourceAvailable(Role role) const
{
  const auto resource = (*this)[role];
  return resource && resource->isLocallyAvailable();
}

// False when the role has no resource, so an absent role is never treated as missing.
bool KLSanitizedAssetResources::isResourceMissing(Role role) const
{
  const auto resource = (*this)[role];
  return resource && !resource->isLocallyAvailable();
}

// Changes made with no description leave no trace, which is how the import-mode trimming stays out
// of the modification list.
void KLSanitizedAssetResources::addModification(ModificationType type, const std::optional<QString> &description)
{
  if (description)
    modifications.push_back({type, *description});
}

// The target takes the source's resource and the source loses its entry; with an empty source the
// target is erased too. Example: replace(original, fullSize) leaves the edited file as original
// and no fullSize. The modification is recorded even when the source was empty.
void KLSanitizedAssetResources::replace(Role target, Role source, const std::optional<QString> &description)
{
  set(target, (*this)[source]);
  resources.erase(source);
  addModification(ModificationType::replacedMissing, description);
}

// Recorded only when an entry was actually erased.
void KLSanitizedAssetResources::remove(Role role, const std::optional<QString> &description)
{
  if (resources.erase(role))
    addModification(ModificationType::removed, description);
}

void KLSanitizedAssetResources::removeIfUnavailable(Role role, const std::optional<QString> &description)
{
  if (isResourceMissing(role)) {
    resources.erase(role);
    addModification(ModificationType::removedMissing, description);
  }
}

// Clears every role and records no modification.
void KLSanitizedAssetResources::removeAll(const std::optional<QString> &)
{
  resources.clear();
}

QVariantMap KLSanitizedAssetResources::debugDictionary() const
{
  QVariantMap byRole;
  for (const auto &[role, resource] : resources)
    byRole.insert(rawValue(role), resource->debugDictionary());
  QVariantList modificationTexts;
  for (const Modification &modification : modifications)
    modificationTexts.append(modification.jsonText());
  // The "self" entry shows the object's address in hexadecimal.
  return QVariantMap{
      {QStringLiteral("self"), QStringLiteral("<KLSanitizedAssetResources: 0x%1>").arg(quintptr(this), 0, 16)},
      {QStringLiteral("resources"), byRole},
      {QStringLiteral("mediaType"), mediaType},
      {QStringLiteral("modifications"), modificationTexts},
      {QStringLiteral("assetStatus"), qint64(assetStatus)}};
}

QString KLSanitizedAssetResources::description() const
{
  return jsonDescription();
}

KLAssetResourceSanitizer::KLAssetResourceSanitizer(KLImportMode importMode, bool copyLivePhotoVideos,
                                                   RLLoggerLevel missingAndIncompleteLogLevel)
    : m_importMode(importMode), m_copyLivePhotoVideos(copyLivePhotoVideos),
      m_missingAndIncompleteLogLevel(missingAndIncompleteLogLevel)
{}

KLAssetResourceSanitizer::KLAssetResourceSanitizer(const KLPhotoTransferSettings &settings)
    : KLAssetResourceSanitizer(settings.importMode(), settings.copyLivePhotoVideos(), RLLoggerLevelInfo)
{}

void KLAssetResourceSanitizer::setICloudLibraryCheck(std::function<bool(const KLLibraryStore &)> check)
{
  m_isICloudLibrary = std::move(check);
}

// An asset without a store is never treated as iCloud; an injected check replaces the store's own
// answer.
bool KLAssetResourceSanitizer::isICloudLibrary(const KLAsset &asset) const
{
  const KLLibraryStorePtr store = asset.libraryStore();
  if (!store)
    return false;
  return m_isICloudLibrary ? m_isICloudLibrary(*store) : store->isICloudLibrary();
}

// Removals and replacements here pass no description, so the import mode never adds to the
// modification list.
void KLAssetResourceSanitizer::applyImportMode(KLSanitizedAssetResources &set) const
{
  switch (m_importMode) {
  case KLImportModeEditedVersions:
    // Edited versions apply only when the edited file is local. The paired-video replace erases
    // the paired video when no edited paired video exists.
    if (set.isResourceAvailable(Role::fullSize)) {
      set.replace(Role::original, Role::fullSize, std::nullopt);
      set.remove(Role::adjustmentData, std::nullopt);
      set.remove(Role::posterFrame, std::nullopt);
      set.replace(Role::pairedVideo, Role::fullSizePairedVideo, std::nullopt);
      set.remove(Role::fullSizePairedVideo, std::nullopt);
    }
    break;
  case KLImportModeUneditedOriginals:
    // An unavailable original keeps the renditions, so the availability pass can fall back to one of them.
    if (!set.isResourceMissing(Role::original))
      for (Role role : KLSanitizedAssetResources::allResourceTypes())
        if (role != Role::original && role != Role::pairedVideo)
          set.remove(role, std::nullopt);
    break;
  default:
    break;
  }
  // Independent of the import mode, all three paired-video roles are dropped.
  if (!m_copyLivePhotoVideos) {
    set.remove(Role::pairedVideo, std::nullopt);
    set.remove(Role::fullSizePairedVideo, std::nullopt);
    set.remove(Role::adjustmentBasePairedVideo, std::nullopt);
  }
}

// Works on a copy. The original is settled first, then the paired video, then any other
// unavailable paired, edited-paired or alternate resource, then the edited version; the final
// check turns the asset missing when no usable original is left.
KLSanitizedAssetResources KLAssetResourceSanitizer::applyAvailability(const KLSanitizedAssetResources &input)
{
  KLSanitizedAssetResources set(input);
  // No original entry at all: missing, returned at once with the other resources left in place.
  if (!set[Role::original]) {
    set.assetStatus = KLAssetStatus::missing;
    return set;
  }
  const QString mediaName = KLAssetMediaTypeLocalizedName(set.mediaType);
  // Fallback order for an unavailable original: the edited version, then the alternate (RAW) file,
  // else the original is removed. Example: original not local, fullSize local, so the original
  // role holds the edited file, status is incomplete and one modification is recorded. Poster
  // frame and adjustment data are then dropped together with the edit they belong to.
  if (set.isResourceMissing(Role::original)) {
    set.assetStatus = KLAssetStatus::incomplete;
    if (set.isResourceAvailable(Role::fullSize)) {
      set.replace(Role::original, Role::fullSize,
                  sanitizerText(QStringLiteral("Original %@ is missing, using edited version instead"))
                      .replace(QStringLiteral("%@"), mediaName));
      if (set[Role::pairedVideo] && set.isResourceAvailable(Role::fullSizePairedVideo))
        set.replace(Role::pairedVideo, Role::fullSizePairedVideo, std::nullopt);
      set.remove(Role::posterFrame, std::nullopt);
      set.remove(Role::adjustmentData, std::nullopt);
    } else if (set.isResourceAvailable(Role::alternate)) {
      set.replace(Role::original, Role::alternate,
                  sanitizerText(QStringLiteral("RAW + JPEG is missing JPEG, using RAW instead")));
    } else {
      set.remove(Role::original,
                 sanitizerText(QStringLiteral("Original %@ is missing")).replace(QStringLiteral("%@"), mediaName));
    }
  }
  // Reached after the original's fallback, which may already have replaced the paired video with
  // the edited one.
  if (set.isResourceMissing(Role::pairedVideo)) {
    set.assetStatus = KLAssetStatus::incomplete;
    if (set.isResourceAvailable(Role::fullSizePairedVideo))
      set.replace(Role::pairedVideo, Role::fullSizePairedVideo,
                  sanitizerText(QStringLiteral("Original Live Photo video is missing, using edited version instead")));
    else
      set.remove(Role::pairedVideo, sanitizerText(QStringLiteral("Live Photo video is missing")));
  }
  // Catches whatever is still unavailable; a role with no resource type for this media type is
  // named "null" in the message.
  for (Role role : {Role::pairedVideo, Role::fullSizePairedVideo, Role::alternate}) {
    if (!set.isResourceMissing(role))
      continue;
    set.assetStatus = KLAssetStatus::incomplete;
    const std::optional<PHAssetResourceType> type = KLSanitizedAssetResources::assetResourceType(role, set.mediaType);
    const QString typeName = type ? KLAssetResourceTypeDescription(*type) : QStringLiteral("null");
    set.remove(role, typeName + sanitizerText(QStringLiteral(" resource is missing")));
  }
  // An unavailable edited version is dropped while the asset stays importable from its original.
  if (set.isResourceMissing(Role::fullSize)) {
    set.assetStatus = KLAssetStatus::incomplete;
    set.remove(
        Role::fullSize,
        sanitizerText(QStringLiteral("Edited version of %@ is missing")).replace(QStringLiteral("%@"), mediaName));
  }
  // When the original was removed above, the incomplete status becomes missing and every resource
  // is cleared, but the recorded modifications stay.
  if (set.isResourceAvailable(Role::original))
    return set;
  set.assetStatus = KLAssetStatus::missing;
  set.resources.clear();
  return set;
}

// Import mode runs first so availability judges only the kept roles; for an iCloud library the
// trimmed set is returned with its status left as it was.
KLSanitizedAssetResources KLAssetResourceSanitizer::assetResources(const KLAsset &asset) const
{
  KLSanitizedAssetResources set(asset);
  applyImportMode(set);
  if (isICloudLibrary(asset))
    return set;
  return applyAvailability(set);
}

// Unlike assetResources, the import mode is not applied, and an iCloud library counts as complete
// without checking any file. Without a logger nothing is logged and only the status is returned.
KLAssetStatus KLAssetResourceSanitizer::status(const KLAsset &asset, RLLogger *logger) const
{
  if (logger)
    logger->logDebug([&] {
      QVariantMap byType;
      for (const auto &resource : asset.assetResources())
        if (resource)
          byType.insert(KLAssetResourceTypeDescription(resource->type()), resource->jsonDescription());
      return QStringLiteral("Determining status for ") + KLAssetIdentifier(asset).description() + QStringLiteral(": ") +
             QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(byType)).toJson(QJsonDocument::Compact));
    });
  if (isICloudLibrary(asset))
    return KLAssetStatus::complete;
  const KLSanitizedAssetResources set = applyAvailability(KLSanitizedAssetResources(asset));
  if (!logger)
    return set.assetStatus;
  logger->logDebug([&] {
    return QStringLiteral("Sanitized resources for ") + KLAssetIdentifier(asset).description() + QStringLiteral(": ") +
           set.description();
  });
  const QString mediaName = KLAssetMediaTypeLocalizedName(asset.mediaType());
  const QString assetText = KLAssetLoggingDescription(asset, true);
  // Replaces each "%@" from left to right with the next value, searching on after the inserted
  // text so a value containing "%@" is not filled again; extra values are ignored. Example:
  // "Missing %@: %@" with {"photo", "IMG_1"} gives "Missing photo: IMG_1".
  const auto fill = [](QString text, const QStringList &values) {
    qsizetype from = 0;
    for (const QString &value : values) {
      const qsizetype at = text.indexOf(QStringLiteral("%@"), from);
      if (at < 0)
        break;
      text.replace(at, 2, value);
      from = at + value.size();
    }
    return text;
  };
  QString line;
  // The incomplete line joins every modification description with ", " and is looked up with an
  // empty context rather than the sanitizer's.
  if (set.assetStatus == KLAssetStatus::incomplete) {
    QStringList descriptions;
    for (const auto &modification : set.modifications)
      descriptions.append(modification.description);
    line = fill(kl_media::libraryText(QStringLiteral("Incomplete %@; %@; %@"), QString()),
                {mediaName, descriptions.join(QStringLiteral(", ")), assetText});
  } else if (set.assetStatus == KLAssetStatus::missing) {
    // A referenced asset names the original's last known path when its original resource has a
    // local URL.
    if (asset.isReferenced()) {
      const auto original = KLOriginalAssetResource(asset);
      const std::optional<QUrl> url = original ? original->localFileURL() : std::nullopt;
      line = url ? fill(sanitizerText(QStringLiteral("Missing %@, last known referenced path %@: %@")),
                        {mediaName, url->toLocalFile(), assetText})
                 : fill(sanitizerText(QStringLiteral("Missing %@, referenced with unknown path: %@")),
                        {mediaName, assetText});
    } else {
      line = fill(sanitizerText(QStringLiteral("Missing %@: %@")), {mediaName, assetText});
    }
  }
  // A complete asset produces no line, so nothing is logged for it.
  if (!line.isEmpty())
    logger->logMessage(line, m_missingAndIncompleteLogLevel);
  return set.assetStatus;
}

} // namespace velmora
