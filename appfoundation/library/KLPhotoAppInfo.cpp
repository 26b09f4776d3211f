/*
 * Builds a catalogue of photo application descriptions from a bundled property list, each with an
 * ordered chain of version records, and answers lookups against it. allAppInfos loads the list
 * once. make adds a record for the running system build. makeFromDictionary links each
 * KLVersionInfo to its predecessor and, weakly, to its owning app. appInfosWithDictionaries then
 * relinks Aperture versions onto iPhoto ones. Most KLVersionInfo getters fall back along that
 * chain and cache what they find under the record's lock, while KLPhotoAppInfo keeps its own
 * locked cache for the installed version number and the library icon.
 */
#include "appfoundation/library/KLPhotoAppInfo.h"

#include "appfoundation/appcontrol/RLApplicationController.h"
#include "appfoundation/appcontrol/RLUserPreferences.h"
#include "appfoundation/helpers/KLFoundationBundle.h"
#include "appfoundation/helpers/KLLibraryHelpers.h"
#include "appfoundation/library/KLLibraryInfo.h"
#include "foundation/defaults/RLBundle.h"
#include "foundation/defaults/RLStringsTable.h"
#include "foundation/files/CUAlias.h"
#include "foundation/runtime/RLPropertyList.h"
#include "platform/systemfacts/SystemFacts.h"
#include "platform/workspace/RLWorkspace.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace velmora {
namespace {

const QString kPhotosBundleIdentifier = QStringLiteral("com.apple.Photos");

// Only a value stored as a string counts. A number or a date under the key gives no value rather
// than a conversion.
std::optional<QString> textValue(const QVariantMap &dictionary, const QString &key)
{
  const QVariant value = dictionary.value(key);
  if (value.typeId() != QMetaType::QString)
    return std::nullopt;
  return value.toString();
}

std::optional<qint64> integerValue(const QVariantMap &dictionary, const QString &key)
{
  // Int, LongLong and Double are accepted. A double is truncated by toLongLong, so 3.9 gives 3.
  // Anything else, including a numeric string, gives no value.
  const QVariant value = dictionary.value(key);
  if (value.typeId() != QMetaType::LongLong && value.typeId() != QMetaType::Int && value.typeId() != QMetaType::Double)
    return std::nullopt;
  return value.toLongLong();
}

quint32 fourCharCode(const QString &text)
{
  // Packs four Latin-1 bytes big-endian, so "ABCD" becomes 0x41424344. Text of any other byte
  // length gives 0.
  const QByteArray bytes = text.toLatin1();
  if (bytes.size() != 4)
    return 0;
  return (quint32(quint8(bytes[0])) << 24) | (quint32(quint8(bytes[1])) << 16) | (quint32(quint8(bytes[2])) << 8) |
         quint32(quint8(bytes[3]));
}

bool hasDigit(const QString &text)
{
  for (QChar c : text)
    if (c.isDigit())
      return true;
  return false;
}

// The installed application's folder, found by its identifier; empty when it is not installed.
QString installedPath(const QString &bundleIdentifier)
{
  return RLWorkspace::pathForApplicationWithBundleIdentifier(bundleIdentifier);
}

QString picturesFolder()
{
  // Falls back to ~/Pictures when the standard location is unknown.
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  return folder.isEmpty() ? QDir::homePath() + QStringLiteral("/Pictures") : folder;
}

} // namespace

// ------------------------------------------------------------------------------------------------------------------
// KLVersionInfo

KLVersionInfo::KLVersionInfo(const QVariantMap &dictionary)
{
  // All inherited fields are gathered into a local Values and stored with a single write lock at
  // the end. Version number, direct store and relaunch interval also go into members that are
  // never inherited.
  Values values;
  if (const std::optional<QString> version = textValue(dictionary, RLiLifeVersionKey))
    m_versionNumber = RLVersionNumber::versionWithString(*version);
  values.libraryNewArchiveName = textValue(dictionary, kKLVersionLibraryNewArchiveName);
  // The two specs go through the same loop by pointer to member. A spec that is not a dictionary,
  // or that fails to decode, leaves the field empty so it can be inherited.
  for (auto [key, field] : {std::pair{kKLVersionSystemLibraryDefaultsSpec, &Values::systemLibraryDefaultsSpec},
                            std::pair{kKLVersionActiveLibraryDefaultsSpec, &Values::activeLibraryDefaultsSpec}}) {
    const QVariant spec = dictionary.value(key);
    if (spec.typeId() != QMetaType::QVariantMap)
      continue;
    if (auto decoded = KLLocationDefaultsSpec::decodeSpecFromDictionary(spec.toMap()))
      values.*field = *decoded;
  }
  values.appBuildVersion = textValue(dictionary, kKLVersionAppBuildVersion);
  values.osVersion = textValue(dictionary, kKLVersionOSVersion);
  values.osBuildVersion = textValue(dictionary, kKLVersionOSBuildVersion);
  values.photoKitModelVersionNumber = integerValue(dictionary, kKLVersionPhotoKitModelVersionNumber);
  if (const QVariant info = dictionary.value(kKLVersionDatabaseInfo); info.typeId() == QMetaType::QVariantMap)
    values.databaseInfo = KLLibraryDatabaseInfo::fromInfoDictionary(info.toMap());
  values.defaultLibraryExtension = textValue(dictionary, kKLVersionDefaultLibraryExtension);
  if (const QVariant list = dictionary.value(kKLVersionAlbumTypeInfoList); list.typeId() == QMetaType::QVariantList) {
    // Entries that fail to parse are dropped. A present but fully invalid list still yields an
    // empty list, which stops inheritance for this field.
    KLAlbumTypeInfoList infos;
    for (const QVariant &entry : list.toList())
      if (auto info = KLAlbumTypeInfo::fromPlistRepresentation(entry.toMap()))
        infos.append(*info);
    values.albumTypeInfoList = infos;
  }
  // Text without any digit is ignored, so a placeholder string is never parsed as a version.
  if (const std::optional<QString> required = textValue(dictionary, kKLVersionIPhotoRequiredVersion);
      required && hasDigit(*required))
    values.iPhotoRequiredVersion = RLVersionNumber::versionWithString(*required);
  if (const QVariant paths = dictionary.value(kKLVersionArchiveModificationWatchPaths);
      paths.typeId() == QMetaType::QVariantList) {
    QStringList list;
    for (const QVariant &path : paths.toList())
      list.append(path.toString());
    values.archiveModificationWatchPaths = list;
  }
  // Any value that is present counts and is converted with toBool. An absent key leaves the number
  // empty, and requiresDirectStore then asks earlier versions.
  if (const QVariant direct = dictionary.value(kKLVersionRequiresDirectStoreNumber); direct.isValid())
    m_requiresDirectStoreNumber = direct.toBool();
  values.whatsNewVersion = integerValue(dictionary, kKLVersionWhatsNewVersion);
  m_relaunchIntervalNumber = integerValue(dictionary, kKLVersionRelaunchIntervalNumber);
  // Kept twice: the member answers relaunchIntervalNumber with this record's own value only, while
  // the Values copy feeds the inherited relaunchInterval.
  values.relaunchIntervalNumber = m_relaunchIntervalNumber;
  m_state.writeLocked()->values = std::move(values);
}

RLResult<std::shared_ptr<KLVersionInfo>> KLVersionInfo::forLibraryURL(const QUrl &libraryURL)
{
  return KLLibraryInfo(libraryURL).readVersionInfo();
}

template <class T>
std::optional<T> KLVersionInfo::stored(std::optional<T> Values::*field) const
{
  // Returns a copy under the read lock, so the lock is released before inherited may take the
  // write lock.
  return m_state.readLocked()->values.*field;
}

template <class T>
std::optional<T> KLVersionInfo::inherited(std::optional<T> Values::*field) const
{
  // Takes the first value found walking back through predecessors and writes it into this record.
  // Later calls then stop at stored. When nothing is found, nothing is cached and the walk repeats
  // on the next call.
  if (std::optional<T> own = stored(field))
    return own;
  for (std::shared_ptr<KLVersionInfo> ancestor = previousVersionInfo(); ancestor;
       ancestor = ancestor->previousVersionInfo()) {
    if (std::optional<T> value = ancestor->stored(field)) {
      m_state.writeLocked()->values.*field = value;
      return value;
    }
  }
  return std::nullopt;
}

// Never inherited: a record without its own version number has none.
std::optional<RLVersionNumber> KLVersionInfo::versionNumber() const
{
  return m_versionNumber;
}

std::optional<QString> KLVersionInfo::libraryNewArchiveName() const
{
  return inherited(&Values::libraryNewArchiveName);
}

std::optional<KLLocationDefaultsSpec> KLVersionInfo::systemLibraryDefaultsSpec() const
{
  return inherited(&Values::systemLibraryDefaultsSpec);
}

std::optional<KLLocationDefaultsSpec> KLVersionInfo::activeLibraryDefaultsSpec() const
{
  return inherited(&Values::activeLibraryDefaultsSpec);
}

std::optional<QString> KLVersionInfo::appBuildVersion() const
{
  return inherited(&Values::appBuildVersion);
}

std::optional<QString> KLVersionInfo::osVersion() const
{
  return inherited(&Values::osVersion);
}

std::optional<QString> KLVersionInfo::osBuildVersion() const
{
  return inherited(&Values::osBuildVersion);
}

std::optional<qint64> KLVersionInfo::photoKitModelVersionNumber() const
{
  return inherited(&Values::photoKitModelVersionNumber);
}

std::optional<KLLibraryDatabaseInfo> KLVersionInfo::databaseInfo() const
{
  return inherited(&Values::databaseInfo);
}

std::optional<QString> KLVersionInfo::defaultLibraryExtension() const
{
  return inherited(&Values::defaultLibraryExtension);
}

std::optional<KLAlbumTypeInfoList> KLVersionInfo::albumTypeInfoList() const
{
  return inherited(&Values::albumTypeInfoList);
}

std::optional<RLVersionNumber> KLVersionInfo::iPhotoRequiredVersion() const
{
  return inherited(&Values::iPhotoRequiredVersion);
}

std::optional<QStringList> KLVersionInfo::archiveModificationWatchPaths() const
{
  return inherited(&Values::archiveModificationWatchPaths);
}

std::optional<bool> KLVersionInfo::requiresDirectStoreNumber() const
{
  return m_requiresDirectStoreNumber;
}

std::optional<qint64> KLVersionInfo::relaunchIntervalNumber() const
{
  return m_relaunchIntervalNumber;
}

// Walks the chain on the raw member rather than through inherited, so nothing is cached. The
// nearest record that states a value decides, and with none it is false.
bool KLVersionInfo::requiresDirectStore() const
{
  std::shared_ptr<const KLVersionInfo> version = shared_from_this();
  while (version) {
    if (version->m_requiresDirectStoreNumber)
      return *version->m_requiresDirectStoreNumber;
    version = version->previousVersionInfo();
  }
  return false;
}

std::optional<qint64> KLVersionInfo::whatsNewVersion() const
{
  return inherited(&Values::whatsNewVersion);
}

qint64 KLVersionInfo::relaunchInterval() const
{
  // Inherits the number and gives 0 when no record in the chain has one.
  return inherited(&Values::relaunchIntervalNumber).value_or(0);
}

QVariant KLVersionInfo::infoValueForKey(const QString &key) const
{
  // Maps an empty optional to an invalid QVariant, so unknown keys and missing values look the
  // same to callers.
  auto plain = [](const auto &value) -> QVariant { return value ? QVariant(*value) : QVariant(); };
  if (key == kKLVersionLibraryNewArchiveName)
    return plain(libraryNewArchiveName());
  if (key == kKLVersionAppBuildVersion)
    return plain(appBuildVersion());
  if (key == kKLVersionOSVersion)
    return plain(osVersion());
  if (key == kKLVersionOSBuildVersion)
    return plain(osBuildVersion());
  if (key == kKLVersionPhotoKitModelVersionNumber)
    return plain(photoKitModelVersionNumber());
  if (key == kKLVersionDefaultLibraryExtension)
    return plain(defaultLibraryExtension());
  if (key == kKLVersionArchiveModificationWatchPaths)
    return plain(archiveModificationWatchPaths());
  if (key == kKLVersionWhatsNewVersion)
    return plain(whatsNewVersion());
  if (key == kKLVersionIPhotoRequiredVersion) {
    const std::optional<RLVersionNumber> required = iPhotoRequiredVersion();
    // Returned as its version string rather than as the version object.
    return required ? QVariant(required->versionString()) : QVariant();
  }
  if (key == kKLVersionDatabaseInfo) {
    const std::optional<KLLibraryDatabaseInfo> info = databaseInfo();
    return info ? QVariant(info->dataModelVersion().plistRepresentation()) : QVariant();
  }
  return QVariant();
}

std::shared_ptr<KLVersionInfo> KLVersionInfo::previousVersionInfo() const
{
  return m_state.readLocked()->previousVersionInfo;
}

void KLVersionInfo::setPreviousVersionInfo(const std::shared_ptr<KLVersionInfo> &previous)
{
  m_state.writeLocked()->previousVersionInfo = previous;
}

std::shared_ptr<KLPhotoAppInfo> KLVersionInfo::photoAppInfo() const
{
  return m_state.readLocked()->appInfo.lock();
}

void KLVersionInfo::setPhotoAppInfo(const std::weak_ptr<KLPhotoAppInfo> &appInfo)
{
  m_state.writeLocked()->appInfo = appInfo;
}

std::optional<KLDataModelVersion> KLVersionInfo::dataModelVersion() const
{
  const std::optional<KLLibraryDatabaseInfo> info = databaseInfo();
  if (!info)
    return std::nullopt;
  // For meta schema versions above 2 the stored model version is replaced by one built from the
  // photo framework model version and the OS build. A missing build gives an empty string.
  if (info->dataModelVersion().metaSchemaVersion() > 2)
    return KLDataModelVersion::photoKitVersion(photoKitModelVersion(), osBuildVersion().value_or(QString()));
  return info->dataModelVersion();
}

QString KLVersionInfo::displayVersionString() const
{
  const QString version = m_versionNumber ? m_versionNumber->versionString() : QString();
  const std::optional<QString> os = osVersion();
  // The OS part is added only when both the OS version and an app build are known. For example,
  // version 5.0 with OS 12.1 gives "5.0 (macOS 12.1)". A missing version number gives an empty
  // leading part.
  if (os && appBuildVersion())
    return QStringLiteral("%1 (macOS %2)").arg(version, *os);
  return version;
}

QVariantMap KLVersionInfo::debugDictionary() const
{
  auto orNull = [](const std::optional<QString> &value) {
    return value ? QVariant(*value) : QVariant(QStringLiteral("<null>"));
  };
  const std::optional<KLDataModelVersion> model = dataModelVersion();
  return {{QStringLiteral("__self__"), QStringLiteral("<KLVersionInfo: 0x%1>").arg(quintptr(this), 0, 16)},
          {QStringLiteral("appBuildVersion"), orNull(appBuildVersion())},
          {QStringLiteral("osVersion"), orNull(osVersion())},
          {QStringLiteral("osBuildVersion"), orNull(osBuildVersion())},
          {QStringLiteral("dataModelVersion.debugDictionary"),
           model ? QVariant(model->debugDictionary()) : QVariant(QStringLiteral("<null>"))}};
}

bool KLVersionInfo::canOpenInDataModelVersion(const KLDataModelVersion &dataModelVersion) const
{
  const std::optional<KLDataModelVersion> own = this->dataModelVersion();
  // False when this record has no data model version. Otherwise opening is allowed when it is not
  // newer than the target.
  return own && *own <= dataModelVersion;
}

bool KLVersionInfo::canOpenInInstalledVersion() const
{
  const std::shared_ptr<KLPhotoAppInfo> app = photoAppInfo();
  const std::shared_ptr<KLVersionInfo> installed = app ? app->infoForInstalledVersion() : nullptr;
  const std::optional<KLDataModelVersion> model = installed ? installed->dataModelVersion() : std::nullopt;
  // False when the owning app is gone, the running build has no record, or that record has no data
  // model version.
  return model && canOpenInDataModelVersion(*model);
}

bool KLVersionInfo::needsUpgradeForDataModelVersion(const KLDataModelVersion &dataModelVersion) const
{
  const std::optional<KLDataModelVersion> own = this->dataModelVersion();
  // Strictly older than the target. An equal version needs no upgrade.
  return own && *own < dataModelVersion;
}

bool KLVersionInfo::needsUpgradeForInstalledVersion() const
{
  const std::shared_ptr<KLPhotoAppInfo> app = photoAppInfo();
  const std::shared_ptr<KLVersionInfo> installed = app ? app->infoForInstalledVersion() : nullptr;
  const std::optional<KLDataModelVersion> model = installed ? installed->dataModelVersion() : std::nullopt;
  return model && needsUpgradeForDataModelVersion(*model);
}

std::shared_ptr<KLAlbumTypeInfo> KLVersionInfo::albumTypeInfoForAlbumType(KLAlbumType albumType) const
{
  for (const auto &info : albumTypeInfoList().value_or(KLAlbumTypeInfoList()))
    if (info->albumType() == albumType)
      return info;
  return nullptr;
}

std::shared_ptr<KLAlbumTypeInfo> KLVersionInfo::albumTypeInfoForUuid(const QString &uuid) const
{
  for (const auto &info : albumTypeInfoList().value_or(KLAlbumTypeInfoList()))
    if (info->uuid() && *info->uuid() == uuid)
      return info;
  return nullptr;
}

std::shared_ptr<KLAlbumTypeInfo> KLVersionInfo::albumTypeInfoForAssetCollectionType(qint64 type, qint64 subtype) const
{
  for (const auto &info : albumTypeInfoList().value_or(KLAlbumTypeInfoList()))
    if (info->assetCollectionType() && info->assetCollectionSubtype() && *info->assetCollectionType() == type &&
        *info->assetCollectionSubtype() == subtype)
      return info;
  return nullptr;
}

std::shared_ptr<KLAlbumTypeInfo> KLVersionInfo::albumTypeInfoForCollectionListType(qint64 type, qint64 subtype) const
{
  for (const auto &info : albumTypeInfoList().value_or(KLAlbumTypeInfoList()))
    if (info->collectionListType() && info->collectionListSubtype() && *info->collectionListType() == type &&
        *info->collectionListSubtype() == subtype)
      return info;
  return nullptr;
}

std::shared_ptr<KLAlbumTypeInfo> KLVersionInfo::albumTypeInfoForCollection(const KLCollectionKind &collection) const
{
  // Asset collection subtypes above this offset are mapped back into the catalogue's range. For
  // example, a subtype of 1000000005 is looked up as 5, and the single value offset+204 is
  // redirected to type 2 with subtype 200. Subtypes at or below the offset are passed through
  // unchanged.
  constexpr qint64 shift = 1000000000;
  switch (collection.kind) {
  case KLCollectionKind::Kind::AssetCollection:
    if (collection.subtype <= shift)
      return albumTypeInfoForAssetCollectionType(collection.type, collection.subtype);
    if (collection.subtype == shift + 204)
      return albumTypeInfoForAssetCollectionType(2, 200);
    return albumTypeInfoForAssetCollectionType(collection.type, collection.subtype - shift);
  case KLCollectionKind::Kind::CollectionList:
    return albumTypeInfoForCollectionListType(collection.type, collection.subtype);
  case KLCollectionKind::Kind::Other:
    break;
  }
  return nullptr;
}

std::shared_ptr<KLAlbumTypeInfo> KLVersionInfo::albumTypeInfoForUuid(const std::optional<QString> &uuid,
                                                                     const std::optional<qint64> &albumClass,
                                                                     const std::optional<qint64> &albumSubclass) const
{
  const std::optional<KLAlbumTypeInfoList> list = albumTypeInfoList();
  // A uuid is tried only when a list exists. With no match, or no uuid, the class and subclass
  // pair decides, and both must be present.
  if (uuid && list)
    if (auto info = albumTypeInfoForUuid(*uuid))
      return info;
  if (!albumClass || !albumSubclass)
    return nullptr;
  for (const auto &info : list.value_or(KLAlbumTypeInfoList()))
    if (info->albumClass() && info->albumSubclass() && *info->albumClass() == *albumClass &&
        *info->albumSubclass() == *albumSubclass)
      return info;
  return nullptr;
}

std::shared_ptr<KLAlbumTypeInfo> KLVersionInfo::albumTypeInfoForAlbumDict(const QVariantMap &albumDict) const
{
  const std::optional<qint64> albumClass = integerValue(albumDict, QStringLiteral("albumType"));
  const std::optional<qint64> albumSubclass = integerValue(albumDict, QStringLiteral("albumSubclass"));
  return albumTypeInfoForUuid(textValue(albumDict, QStringLiteral("uuid")), albumClass, albumSubclass);
}

KLAlbumType KLVersionInfo::albumTypeForAlbumDict(const QVariantMap &albumDict) const
{
  const auto info = albumTypeInfoForAlbumDict(albumDict);
  // Falls back to the unknown type when no entry matches.
  return info ? info->albumType() : KLAlbumTypes::unknown;
}

std::optional<QString> KLVersionInfo::customNameForAlbumDict(const QVariantMap &albumDict) const
{
  const auto info = albumTypeInfoForAlbumDict(albumDict);
  return info ? info->customName() : std::nullopt;
}

QString KLVersionInfo::entityNameForAlbumType(KLAlbumType albumType) const
{
  const auto info = albumTypeInfoForAlbumType(albumType);
  // Falls back to the album entity when no entry matches.
  return KLEntityName(info ? info->entity() : KLEntity::album);
}

qint64 KLVersionInfo::orderNumberForAlbumType(KLAlbumType albumType) const
{
  const auto info = albumTypeInfoForAlbumType(albumType);
  // An unmatched type orders as 0.
  return info ? info->orderNumber() : 0;
}

// ------------------------------------------------------------------------------------------------------------------
// KLPhotoAppInfo: the catalogue

const QMap<KLPhotoAppType, std::shared_ptr<KLPhotoAppInfo>> &KLPhotoAppInfo::allAppInfos()
{
  // Filled once by call_once, and the first caller on any thread waits for it. When the resource
  // is in neither bundle, the catalogue stays empty for the life of the process.
  static QMap<KLPhotoAppType, std::shared_ptr<KLPhotoAppInfo>> catalogue;
  static std::once_flag loaded;
  std::call_once(loaded, [] {
    QString path = KLFoundationBundle()->pathForResource(QStringLiteral("PhotoAppInfo"), QStringLiteral("plist"));
    if (path.isEmpty())
      path = RLBundle::mainBundle()->pathForResource(QStringLiteral("PhotoAppInfo"), QStringLiteral("plist"));
    if (path.isEmpty())
      return;
    // Keyed by app type, so a later entry with the same type replaces an earlier one.
    for (const auto &info : appInfosWithContentsOfURL(QUrl::fromLocalFile(path)))
      catalogue.insert(info->appType(), info);
  });
  return catalogue;
}

std::shared_ptr<KLPhotoAppInfo> KLPhotoAppInfo::appInfoForType(KLPhotoAppType type)
{
  return allAppInfos().value(type);
}

std::shared_ptr<KLPhotoAppInfo> KLPhotoAppInfo::appInfoForType(qint64 type)
{
  // Only 0 to 2 map to a type. Anything else gives null without a catalogue lookup.
  if (type < 0 || type > 2)
    return nullptr;
  return appInfoForType(KLPhotoAppType(type));
}

std::shared_ptr<KLPhotoAppInfo> KLPhotoAppInfo::photoAppForOpeningLibraryOfType(KLPhotoAppType type)
{
  // Any type other than Photos opens in iPhoto.
  return type == KLPhotoAppType::Photos ? photosAppInfo() : iPhotoAppInfo();
}

QList<std::shared_ptr<KLPhotoAppInfo>> KLPhotoAppInfo::appInfosWithDictionaries(const QVariantList &dictionaries)
{
  QList<std::shared_ptr<KLPhotoAppInfo>> infos;
  // At most the first three dictionaries are used, and their position gives the app type. Extra
  // entries are ignored.
  for (qsizetype i = 0; i < dictionaries.size() && i <= 2; ++i)
    infos.append(make(KLPhotoAppType(i), dictionaries.at(i).toMap()));
  // Aperture versions share the library format of an iPhoto version: inherit from it. The newest iPhoto version
  // that is not newer than the one required is meant (the oldest would nearly always be chosen otherwise).
  if (infos.size() >= 2) {
    const auto &iPhotoVersions = infos.at(0)->versionInfos();
    // Only a version's own stored required version counts, not an inherited one. With iPhoto
    // versions 9.0, 9.1 and 9.2 and 9.1 required, the backward scan links to 9.1. A version with
    // no iPhoto version at or below the requirement keeps its own predecessor.
    for (const auto &aperture : infos.at(1)->versionInfos()) {
      const std::optional<RLVersionNumber> required = aperture->stored(&KLVersionInfo::Values::iPhotoRequiredVersion);
      if (!required)
        continue;
      for (auto it = iPhotoVersions.crbegin(); it != iPhotoVersions.crend(); ++it)
        if ((*it)->versionNumber() && *(*it)->versionNumber() <= *required) {
          aperture->setPreviousVersionInfo(*it);
          break;
        }
    }
  }
  return infos;
}

QList<std::shared_ptr<KLPhotoAppInfo>> KLPhotoAppInfo::appInfosWithPlistData(const QByteArray &data)
{
  const RLResult<QVariant> value = RLPropertyList::valueFromData(data);
  // Anything but a top-level array gives an empty list, as does a parse failure.
  if (!value || value->typeId() != QMetaType::QVariantList)
    return {};
  return appInfosWithDictionaries(value->toList());
}

QList<std::shared_ptr<KLPhotoAppInfo>> KLPhotoAppInfo::appInfosWithContentsOfURL(const QUrl &url)
{
  QFile file(KLPathOfURL(url));
  if (!file.open(QIODevice::ReadOnly))
    return {};
  return appInfosWithPlistData(file.readAll());
}

std::shared_ptr<KLVersionInfo>
KLPhotoAppInfo::infoForDataModelVersionInCatalogue(const KLDataModelVersion &dataModelVersion, bool *isBetaVersion)
{
  QList<std::shared_ptr<KLPhotoAppInfo>> order;
  // The app matching the model's library type is asked first. The others follow in catalogue order
  // without duplicates.
  if (auto own = appInfoForType(dataModelVersion.libraryType()))
    order.append(own);
  for (const auto &app : allAppInfos())
    if (!order.contains(app))
      order.append(app);
  std::shared_ptr<KLVersionInfo> kept;
  bool keptBeta = false;
  for (const auto &app : order) {
    bool beta = false;
    auto answer = app->infoForDataModelVersion(dataModelVersion, &beta);
    if (!answer)
      continue;
    // Only a strictly newer model replaces the kept answer, so on a tie the earlier app, usually
    // the library's own type, wins. The beta flag always comes from the kept answer.
    if (!kept || *answer->dataModelVersion() > *kept->dataModelVersion()) {
      kept = answer;
      keptBeta = beta;
    }
  }
  if (isBetaVersion)
    *isBetaVersion = kept && keptBeta;
  return kept;
}

std::optional<QVariantList> KLPhotoAppInfo::synthesizeInstalledVersionInVersionDicts(const QVariantList &versionDicts)
{
  const QString runningBuild = systemfacts::systemBuildVersionString();
  // Dictionaries are assumed to be in ascending build order. The scan stops at the first build
  // that is newer than the running one.
  const RLVersionNumber running = RLVersionNumber::fromBuildVersionString(runningBuild);
  std::optional<qsizetype> position;
  for (qsizetype i = 0; i < versionDicts.size(); ++i) {
    const QVariantMap dictionary = versionDicts.at(i).toMap();
    const std::optional<QString> build = textValue(dictionary, kKLVersionOSBuildVersion);
    if (!build)
      continue;
    // Entries without a build are skipped and neither match nor position the insertion.
    const int order = RLVersionNumber::fromBuildVersionString(*build).compare(running);
    // The running build already has an entry, so no list is returned and the caller keeps its own.
    if (order == 0)
      return std::nullopt;
    if (order > 0) {
      position = i;
      break;
    }
    // Every build seen so far is older. When the last dictionary is also older, the record is
    // appended at the end. For example, builds older, older and newer than the running one put it
    // at index 2.
    if (i == versionDicts.size() - 1)
      position = versionDicts.size();
  }
  if (!position)
    return std::nullopt;
  // A missing photo framework model version is written as 0.
  QVariantMap synthesized{{kKLVersionOSVersion, systemfacts::systemVersionString()},
                          {kKLVersionOSBuildVersion, runningBuild},
                          {kKLVersionPhotoKitModelVersionNumber, systemfacts::photoLibraryModelVersion().value_or(0)}};
  const QString photosPath = installedPath(kPhotosBundleIdentifier);
  if (!photosPath.isEmpty()) {
    // An unreadable Info.plist gives an empty map, so the record lacks app build and version but
    // is still inserted.
    const QVariantMap info =
        RLPropertyList::readFile(photosPath + QStringLiteral("/Info.plist")).value_or(QVariant()).toMap();
    if (info.contains(QStringLiteral("CFBundleVersion")))
      synthesized.insert(kKLVersionAppBuildVersion, info.value(QStringLiteral("CFBundleVersion")).toString());
    // The short version string is stored only if it parses, and in its normalized form.
    if (const auto version =
            RLVersionNumber::versionWithString(info.value(QStringLiteral("CFBundleShortVersionString")).toString()))
      synthesized.insert(RLiLifeVersionKey, version->versionString());
  }
  QVariantList result = versionDicts;
  result.insert(*position, synthesized);
  return result;
}

std::shared_ptr<KLPhotoAppInfo> KLPhotoAppInfo::make(KLPhotoAppType appType, const QVariantMap &appInfoDictionary)
{
  QVariantMap dictionary = appInfoDictionary;
  // Runs before makeFromDictionary so that the inserted record is chained like the others.
  if (auto synthesized =
          synthesizeInstalledVersionInVersionDicts(dictionary.value(KLPhotoAppInfoKeyVersionInfos).toList()))
    dictionary.insert(KLPhotoAppInfoKeyVersionInfos, *synthesized);
  auto info = makeFromDictionary(dictionary);
  info->m_appType = appType;
  info->m_storedDefaultLibraryName = dictionary.value(KLPhotoAppInfoKeyDefaultLibraryName).toString();
  info->m_isSandboxed = dictionary.value(KLPhotoAppInfoKeyIsSandboxed).toBool();
  // Built after m_isSandboxed is set because the preferences depend on it.
  info->m_userPreferences = std::make_shared<RLUserPreferences>(
      info->m_bundleIdentifier, RLPreferencesAnyHost, RLPreferencesCurrentUser, info->m_isSandboxed, std::nullopt);
  info->m_appInfoDictionary = dictionary;
  return info;
}

std::shared_ptr<KLPhotoAppInfo> KLPhotoAppInfo::makeFromDictionary(const QVariantMap &dictionary)
{
  // The app is set on each version before its shared pointer is returned. The versions hold it
  // only weakly, so they lose it when the catalogue lets it go.
  std::shared_ptr<KLPhotoAppInfo> info(new KLPhotoAppInfo);
  info->m_bundleIdentifier = dictionary.value(KLPhotoAppInfoKeyBundleIdentifier).toString();
  info->m_signature = fourCharCode(dictionary.value(KLPhotoAppInfoKeySignature).toString());
  for (const QVariant &type : dictionary.value(KLPhotoAppInfoKeyLibraryFileTypes).toList())
    info->m_libraryFileTypes.append(type.toString());
  info->m_storedLocalizedAppName = dictionary.value(KLPhotoAppInfoKeyLocalizedAppName).toString();
  std::shared_ptr<KLVersionInfo> previous;
  for (const QVariant &versionDictionary : dictionary.value(KLPhotoAppInfoKeyVersionInfos).toList()) {
    auto version = std::make_shared<KLVersionInfo>(versionDictionary.toMap());
    version->setPhotoAppInfo(info);
    // The first version gets no predecessor. Each later one points at the one before it in the
    // list order.
    version->setPreviousVersionInfo(previous);
    info->m_versionInfos.append(version);
    previous = version;
  }
  return info;
}

// ------------------------------------------------------------------------------------------------------------------
// KLPhotoAppInfo: one application

QString KLPhotoAppInfo::localizedAppName() const
{
  return localizedAppNameWithPreferredLocalizations(std::nullopt);
}

QString
KLPhotoAppInfo::localizedAppNameWithPreferredLocalizations(const std::optional<QStringList> &localizations) const
{
  // Prefers the installed bundle's localized name. It falls back to the catalogue's stored name
  // when the app is missing or has no such string.
  const QString path = installedPath(m_bundleIdentifier);
  if (!path.isEmpty())
    if (auto name = RLBundle(path).rl_localizedStringForKey(QStringLiteral("CFBundleName"), QStringLiteral("InfoPlist"),
                                                            localizations))
      return *name;
  return m_storedLocalizedAppName;
}

std::optional<RLVersionNumber> KLPhotoAppInfo::installedVersionNumber() const
{
  {
    // A known value, even an empty one set through setInstalledVersionNumber, is returned without
    // asking the process.
    const auto cache = m_cache.readLocked();
    if (cache->installedVersionNumberKnown)
      return cache->installedVersionNumber;
  }
  // Asked outside the lock: the controller may look at the running process.
  const std::optional<RLVersionNumber> version = processController()->versionNumber();
  return m_cache.write([&](Cache &cache) {
    // A found version is always stored and marked known. An empty answer is stored only while
    // nothing is known, and stays unknown so the next call asks again. A value set by another
    // thread during the query is kept.
    if (version || !cache.installedVersionNumberKnown) {
      cache.installedVersionNumber = version;
      cache.installedVersionNumberKnown = version.has_value();
    }
    return cache.installedVersionNumber;
  });
}

void KLPhotoAppInfo::setInstalledVersionNumber(const std::optional<RLVersionNumber> &version)
{
  m_cache.write([&](Cache &cache) {
    // Marked known even when empty, so installedVersionNumber stops asking the process.
    cache.installedVersionNumber = version;
    cache.installedVersionNumberKnown = true;
  });
}

bool KLPhotoAppInfo::isRunning() const
{
  return processController()->isRunning();
}

std::shared_ptr<RLApplicationController> KLPhotoAppInfo::processController() const
{
  return RLApplicationController::controllerWithBundleIdentifier(m_bundleIdentifier);
}

QString KLPhotoAppInfo::installedAppBuildVersion() const
{
  const QString path = installedPath(m_bundleIdentifier);
  if (path.isEmpty())
    return QString();
  // An unreadable Info.plist or a missing key gives an empty string.
  return RLPropertyList::readFile(path + QStringLiteral("/Info.plist"))
      .value_or(QVariant())
      .toMap()
      .value(QStringLiteral("CFBundleVersion"))
      .toString();
}

bool KLPhotoAppInfo::isInstalledVersionKnown() const
{
  const QString installed = installedAppBuildVersion();
  if (installed.isEmpty())
    return false;
  for (const auto &version : m_versionInfos)
    if (version->appBuildVersion() == installed)
      return true;
  return false;
}

std::optional<RLVersionNumber> KLPhotoAppInfo::maxKnownVersion() const
{
  // The last record is taken as the newest, so this relies on the catalogue's order.
  return m_versionInfos.isEmpty() ? std::nullopt : m_versionInfos.last()->versionNumber();
}

std::shared_ptr<KLVersionInfo> KLPhotoAppInfo::lastKnownVersionInfo() const
{
  return m_versionInfos.isEmpty() ? nullptr : m_versionInfos.last();
}

std::shared_ptr<KLVersionInfo> KLPhotoAppInfo::infoForInstalledVersion() const
{
  return infoForOSBuildVersionString(systemfacts::systemBuildVersionString());
}

std::shared_ptr<KLVersionInfo> KLPhotoAppInfo::infoForOSBuildVersionString(const QString &build) const
{
  for (const auto &version : m_versionInfos)
    if (version->osBuildVersion() == build)
      return version;
  return nullptr;
}

std::shared_ptr<KLVersionInfo> KLPhotoAppInfo::infoForAppBuildVersion(const QString &build) const
{
  for (const auto &version : m_versionInfos)
    if (version->appBuildVersion() == build)
      return version;
  // An unmatched build gives the newest record rather than null.
  return lastKnownVersionInfo();
}

std::shared_ptr<KLVersionInfo> KLPhotoAppInfo::infoForVersion(const RLVersionNumber &version,
                                                              bool knownVersionsOnly) const
{
  RLVersionNumber wanted = version;
  const std::optional<RLVersionNumber> maximum = maxKnownVersion();
  // Only the major number is compared with the newest known version. With a newest of 3.2, asking
  // for 5.0 is clamped to 3.2 (or gives null when only known versions are wanted), while 3.9
  // passes unchanged and finds the newest record at or below it.
  if (maximum && wanted.majorVersionNumber() > maximum->majorVersionNumber()) {
    if (knownVersionsOnly)
      return nullptr;
    wanted = *maximum;
  }
  for (auto it = m_versionInfos.crbegin(); it != m_versionInfos.crend(); ++it)
    if ((*it)->versionNumber() && *(*it)->versionNumber() <= wanted)
      return *it;
  return nullptr;
}

std::shared_ptr<KLVersionInfo> KLPhotoAppInfo::infoForVersion(const RLVersionNumber &version) const
{
  // Aperture from major 4 skips the clamping to the newest known version and simply takes the
  // newest record at or below the request.
  if (m_appType == KLPhotoAppType::Aperture && version.majorVersionNumber() >= 4) {
    for (auto it = m_versionInfos.crbegin(); it != m_versionInfos.crend(); ++it)
      if ((*it)->versionNumber() && *(*it)->versionNumber() <= version)
        return *it;
    return nullptr;
  }
  return infoForVersion(version, false);
}

std::shared_ptr<KLVersionInfo> KLPhotoAppInfo::infoForDataModelVersion(const KLDataModelVersion &dataModelVersion,
                                                                       bool *isBetaVersion) const
{
  std::shared_ptr<KLVersionInfo> kept;
  std::optional<KLDataModelVersion> keptModel;
  for (const auto &version : m_versionInfos) {
    const std::optional<KLDataModelVersion> model = version->dataModelVersion();
    // Only records whose model is not newer than the request are candidates.
    if (!model || !(dataModelVersion >= *model))
      continue;
    // Uses >= so that among equal models the later record in the list wins.
    if (!kept || *model >= *keptModel) {
      kept = version;
      keptModel = model;
    }
  }
  // "Not equal" in the order's sense: equality ignores the photo-framework model version, which would make no
  // photo-framework library a beta.
  if (isBetaVersion)
    *isBetaVersion = kept && dataModelVersion.compare(*keptModel) != 0 && kept != m_versionInfos.last() &&
                     dataModelVersion > *keptModel;
  return kept;
}

QString KLPhotoAppInfo::defaultLibraryName() const
{
  return defaultLibraryNameForPreferredLocalizations(std::nullopt);
}

QString
KLPhotoAppInfo::defaultLibraryNameForPreferredLocalizations(const std::optional<QStringList> &localizations) const
{
  // Only Photos reads the name from its installed bundle. Other apps, and Photos when it is
  // missing or the string is empty, use the stored name.
  if (m_appType == KLPhotoAppType::Photos) {
    const QString path = installedPath(kPhotosBundleIdentifier);
    if (!path.isEmpty()) {
      const RLBundle bundle(path);
      std::optional<QString> name;
      if (localizations) {
        // With explicit localizations, only the best match the bundle supports is used. When none
        // match, the stored name is used.
        const QStringList preferred = RLBundle::preferredLocalizationsFromArray(bundle.localizations(), localizations);
        if (!preferred.isEmpty())
          name = bundle.rl_localizedStringForKey(QStringLiteral("IPXDefaultLibraryName"), QStringLiteral("IPXMain"),
                                                 QStringList{preferred.first()});
      } else {
        name = bundle.lookupLocalizedString(QStringLiteral("IPXDefaultLibraryName"), QStringLiteral("IPXMain"));
      }
      if (name && !name->isEmpty())
        return *name;
    }
  }
  return m_storedDefaultLibraryName;
}

QUrl KLPhotoAppInfo::defaultLibraryURLForExtensionOptions(int options) const
{
  const std::shared_ptr<KLVersionInfo> installed = infoForInstalledVersion();
  const std::optional<QString> extension = installed ? installed->defaultLibraryExtension() : std::nullopt;
  QString name = defaultLibraryName();
  // Options 0 and 2 add the installed version's extension, and any other value leaves the bare
  // name. For example, a name "N" with extension "e" gives Pictures/N.e.
  if ((options == 0 || options == 2) && extension && !extension->isEmpty())
    name += QLatin1Char('.') + *extension;
  const QString path = picturesFolder() + QLatin1Char('/') + name;
  const RLResult<QString> resolved = CUAlias::pathByResolvingSymlinksAndAliasesInPath(path);
  // Falls back to the unresolved path when resolving fails or gives an empty path.
  return QUrl::fromLocalFile(!resolved || resolved->isEmpty() ? path : *resolved);
}

bool KLPhotoAppInfo::isDefaultLibraryURL(const QUrl &url) const
{
  const QString path = KLPathOfURL(url);
  // Matches the default location either without the extension (option 3) or with it (option 2).
  return path == KLPathOfURL(defaultLibraryURLForExtensionOptions(3)) ||
         path == KLPathOfURL(defaultLibraryURLForExtensionOptions(2));
}

std::optional<KLLocationDefaultsSpec> KLPhotoAppInfo::activeLibraryDefaultsSpec() const
{
  const std::shared_ptr<KLVersionInfo> installed = infoForInstalledVersion();
  return installed ? installed->activeLibraryDefaultsSpec() : std::nullopt;
}

std::optional<QUrl> KLPhotoAppInfo::systemLibraryURL() const
{
  const std::shared_ptr<KLVersionInfo> installed = infoForInstalledVersion();
  const std::optional<KLLocationDefaultsSpec> spec = installed ? installed->systemLibraryDefaultsSpec() : std::nullopt;
  if (!spec)
    return std::nullopt;
  // A spec that yields no URL counts as no system library.
  auto url = spec->fetchLocationURL();
  if (!url)
    return std::nullopt;
  return *url;
}

QUrl KLPhotoAppInfo::activeLibraryURL() const
{
  // Tried in order: the active spec's URL, then the system library, then the fixed Photos Library
  // package in the Pictures folder. The result is therefore never empty.
  if (const std::optional<KLLocationDefaultsSpec> spec = activeLibraryDefaultsSpec())
    if (auto url = spec->fetchLocationURL())
      return *url;
  if (const std::optional<QUrl> system = systemLibraryURL())
    return *system;
  return QUrl::fromLocalFile(picturesFolder() + QStringLiteral("/Photos Library.photoslibrary"));
}

QString KLPhotoAppInfo::activeLibraryPath() const
{
  return KLPathOfURL(activeLibraryURL());
}

std::optional<QString> KLPhotoAppInfo::systemLibraryPath() const
{
  const std::optional<QUrl> url = systemLibraryURL();
  return url ? std::optional<QString>(KLPathOfURL(*url)) : std::nullopt;
}

bool KLPhotoAppInfo::isActiveLibraryURL(const QUrl &url) const
{
  // An empty URL never counts as active. Otherwise the comparison is by path.
  return !url.isEmpty() && kl_isEqualByPath(activeLibraryURL(), url);
}

bool KLPhotoAppInfo::isOpenLibraryURL(const QUrl &url) const
{
  // Requires the app to be running as well as the URL being the active library.
  return isActiveLibraryURL(url) && isRunning();
}

QIcon KLPhotoAppInfo::libraryIcon() const
{
  // The write lock is held for the whole call, so concurrent first calls do not both build the
  // icon.
  const auto cache = m_cache.writeLocked();
  if (cache->libraryIcon)
    return *cache->libraryIcon;
  static const QStringList known{QStringLiteral("com.apple.photos.library"), QStringLiteral("com.apple.iphoto.library"),
                                 QStringLiteral("com.apple.aperture.library")};
  // Only the first library file type is checked. An unlisted or missing type gives an empty icon,
  // and nothing is cached.
  if (m_libraryFileTypes.isEmpty() || !known.contains(m_libraryFileTypes.first()))
    return QIcon();
  const QIcon icon = QIcon::fromTheme(QStringLiteral("folder-pictures"));
  // A null icon is not cached, so a later call tries the theme again.
  if (!icon.isNull())
    cache->libraryIcon = icon;
  return icon;
}

} // namespace velmora
