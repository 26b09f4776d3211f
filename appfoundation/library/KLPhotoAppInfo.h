#pragma once

#include "appfoundation/appcontrol/KLLocationDefaultsSpec.h"
#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "appfoundation/library/KLDataModelVersion.h"
#include "appfoundation/library/KLPhotoAppType.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/core/RLVersionNumber.h"

#include <QIcon>
#include <QList>
#include <QMap>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace velmora {

class KLPhotoAppInfo;
class RLApplicationController;
class RLUserPreferences;

// Keys of the catalogue "PhotoAppInfo.plist".
inline const QString KLPhotoAppInfoKeyBundleIdentifier = QStringLiteral("bundleIdentifier");
inline const QString KLPhotoAppInfoKeySignature = QStringLiteral("signature");
inline const QString KLPhotoAppInfoKeyLibraryFileTypes = QStringLiteral("libraryFileTypes");
inline const QString KLPhotoAppInfoKeyLocalizedAppName = QStringLiteral("localizedAppName");
inline const QString KLPhotoAppInfoKeyVersionInfos = QStringLiteral("versionInfos");
inline const QString KLPhotoAppInfoKeyDefaultLibraryName = QStringLiteral("defaultLibraryName");
inline const QString KLPhotoAppInfoKeyIsSandboxed = QStringLiteral("isSandboxed");
inline const QString KLPhotoAppInfoKeyVersion = QStringLiteral("version");
inline const QString RLiLifeVersionKey = QStringLiteral("version");
inline const QString kKLVersionLibraryNewArchiveName = QStringLiteral("libraryNewArchiveName");
inline const QString kKLVersionSystemLibraryDefaultsSpec = QStringLiteral("systemLibraryDefaultsSpec");
inline const QString kKLVersionActiveLibraryDefaultsSpec = QStringLiteral("activeLibraryDefaultsSpec");
inline const QString kKLVersionAppBuildVersion = QStringLiteral("appBuildVersion");
inline const QString kKLVersionOSVersion = QStringLiteral("osVersion");
inline const QString kKLVersionOSBuildVersion = QStringLiteral("osBuildVersion");
inline const QString kKLVersionPhotoKitModelVersionNumber = QStringLiteral("photoKitModelVersionNumber");
inline const QString kKLVersionDatabaseInfo = QStringLiteral("databaseInfo");
inline const QString kKLVersionDefaultLibraryExtension = QStringLiteral("defaultLibraryExtension");
inline const QString kKLVersionAlbumTypeInfoList = QStringLiteral("albumTypeInfoList");
inline const QString kKLVersionIPhotoRequiredVersion = QStringLiteral("iPhotoRequiredVersion");
inline const QString kKLVersionArchiveModificationWatchPaths = QStringLiteral("archiveModificationWatchPaths");
inline const QString kKLVersionRequiresDirectStoreNumber = QStringLiteral("requiresDirectStoreNumber");
inline const QString kKLVersionWhatsNewVersion = QStringLiteral("whatsNewVersion");
inline const QString kKLVersionRelaunchIntervalNumber = QStringLiteral("relaunchIntervalNumber");

using KLAlbumTypeInfoList = QList<std::shared_ptr<KLAlbumTypeInfo>>;

// One known version of a photo application. Values it does not set itself are inherited from the versions before
// it (its previous version, that one's, and so on), and kept once found. Thread-safe.
class KLVersionInfo : public std::enable_shared_from_this<KLVersionInfo>
{
public:
  // Reads the keys of a version dictionary; a missing key leaves the value to inheritance.
  explicit KLVersionInfo(const QVariantMap &versionInfoDictionary);
  // The known version that matches the library at the URL (the catalogue's own entry).
  static RLResult<std::shared_ptr<KLVersionInfo>> forLibraryURL(const QUrl &libraryURL);

  std::optional<RLVersionNumber> versionNumber() const;
  std::optional<QString> libraryNewArchiveName() const;
  std::optional<KLLocationDefaultsSpec> systemLibraryDefaultsSpec() const;
  std::optional<KLLocationDefaultsSpec> activeLibraryDefaultsSpec() const;
  std::optional<QString> appBuildVersion() const;
  std::optional<QString> osVersion() const;
  std::optional<QString> osBuildVersion() const;
  std::optional<qint64> photoKitModelVersionNumber() const;
  qint64 photoKitModelVersion() const { return photoKitModelVersionNumber().value_or(0); }
  std::optional<KLLibraryDatabaseInfo> databaseInfo() const;
  std::optional<QString> defaultLibraryExtension() const;
  std::optional<KLAlbumTypeInfoList> albumTypeInfoList() const;
  std::optional<RLVersionNumber> iPhotoRequiredVersion() const;
  std::optional<QStringList> archiveModificationWatchPaths() const;
  // Stored values, not inherited.
  std::optional<bool> requiresDirectStoreNumber() const;
  std::optional<qint64> relaunchIntervalNumber() const;
  // Inherited.
  bool requiresDirectStore() const;
  std::optional<qint64> whatsNewVersion() const;
  qint64 relaunchInterval() const;

  // The inheritance lookup of a value by its key (texts, numbers and lists as plain values); none when no version
  // up the chain has it.
  QVariant infoValueForKey(const QString &key) const;

  std::shared_ptr<KLVersionInfo> previousVersionInfo() const;
  void setPreviousVersionInfo(const std::shared_ptr<KLVersionInfo> &previous);
  std::shared_ptr<KLPhotoAppInfo> photoAppInfo() const;
  void setPhotoAppInfo(const std::weak_ptr<KLPhotoAppInfo> &appInfo);

  // A photo-framework version of this entry's model version and build when the database info says so; else the
  // database info's own.
  std::optional<KLDataModelVersion> dataModelVersion() const;
  QString displayVersionString() const;
  QVariantMap debugDictionary() const;

  bool canOpenInDataModelVersion(const KLDataModelVersion &dataModelVersion) const;
  bool canOpenInInstalledVersion() const;
  bool needsUpgradeForDataModelVersion(const KLDataModelVersion &dataModelVersion) const;
  bool needsUpgradeForInstalledVersion() const;
  // Fails with 1903 (recovery "Upgrade Library", which opens the library in the photo application) when the library
  // needs the installed version to upgrade it.
  RLResult<> needsUpgradeError(const QUrl &libraryURL, bool includeCancelButton,
                               const QString &additionalMessage = QString()) const;

  // Album types of this version.
  std::shared_ptr<KLAlbumTypeInfo> albumTypeInfoForAlbumType(KLAlbumType albumType) const;
  std::shared_ptr<KLAlbumTypeInfo> albumTypeInfoForUuid(const QString &uuid) const;
  std::shared_ptr<KLAlbumTypeInfo> albumTypeInfoForAssetCollectionType(qint64 type, qint64 subtype) const;
  std::shared_ptr<KLAlbumTypeInfo> albumTypeInfoForCollectionListType(qint64 type, qint64 subtype) const;
  std::shared_ptr<KLAlbumTypeInfo> albumTypeInfoForCollection(const KLCollectionKind &collection) const;
  std::shared_ptr<KLAlbumTypeInfo> albumTypeInfoForUuid(const std::optional<QString> &uuid,
                                                        const std::optional<qint64> &albumClass,
                                                        const std::optional<qint64> &albumSubclass) const;
  std::shared_ptr<KLAlbumTypeInfo> albumTypeInfoForAlbumDict(const QVariantMap &albumDict) const;
  KLAlbumType albumTypeForAlbumDict(const QVariantMap &albumDict) const;
  std::optional<QString> customNameForAlbumDict(const QVariantMap &albumDict) const;
  QString entityNameForAlbumType(KLAlbumType albumType) const;
  qint64 orderNumberForAlbumType(KLAlbumType albumType) const;

private:
  friend class KLPhotoAppInfo;
  struct Values
  {
    std::optional<QString> libraryNewArchiveName;
    std::optional<KLLocationDefaultsSpec> systemLibraryDefaultsSpec;
    std::optional<KLLocationDefaultsSpec> activeLibraryDefaultsSpec;
    std::optional<QString> appBuildVersion;
    std::optional<QString> osVersion;
    std::optional<QString> osBuildVersion;
    std::optional<qint64> photoKitModelVersionNumber;
    std::optional<KLLibraryDatabaseInfo> databaseInfo;
    std::optional<QString> defaultLibraryExtension;
    std::optional<KLAlbumTypeInfoList> albumTypeInfoList;
    std::optional<RLVersionNumber> iPhotoRequiredVersion;
    std::optional<QStringList> archiveModificationWatchPaths;
    std::optional<qint64> whatsNewVersion;
    std::optional<qint64> relaunchIntervalNumber;
  };
  template <class T>
  std::optional<T> inherited(std::optional<T> Values::*field) const;
  template <class T>
  std::optional<T> stored(std::optional<T> Values::*field) const;

  std::optional<RLVersionNumber> m_versionNumber;
  std::optional<bool> m_requiresDirectStoreNumber;
  std::optional<qint64> m_relaunchIntervalNumber;
  struct State
  {
    Values values; // inheritance fills them
    std::shared_ptr<KLVersionInfo> previousVersionInfo;
    std::weak_ptr<KLPhotoAppInfo> appInfo;
  };
  mutable RLSynchronized<State> m_state;
};

// One photo application (iPhoto, Aperture, Photos) with its known versions, read from the catalogue
// "PhotoAppInfo.plist" of the foundation library's bundle once per process.
class KLPhotoAppInfo : public std::enable_shared_from_this<KLPhotoAppInfo>
{
public:
  // The catalogue, loaded on first use (once, whichever thread asks first).
  static const QMap<KLPhotoAppType, std::shared_ptr<KLPhotoAppInfo>> &allAppInfos();
  static std::shared_ptr<KLPhotoAppInfo> appInfoForType(KLPhotoAppType type);
  static std::shared_ptr<KLPhotoAppInfo> appInfoForType(qint64 type);
  static std::shared_ptr<KLPhotoAppInfo> iPhotoAppInfo() { return appInfoForType(KLPhotoAppType::iPhoto); }
  static std::shared_ptr<KLPhotoAppInfo> apertureAppInfo() { return appInfoForType(KLPhotoAppType::Aperture); }
  static std::shared_ptr<KLPhotoAppInfo> photosAppInfo() { return appInfoForType(KLPhotoAppType::Photos); }
  static std::shared_ptr<KLPhotoAppInfo> photoAppForOpeningLibraryOfType(KLPhotoAppType type);

  // Entries made from application dictionaries (position = application type), Aperture linked to iPhoto.
  static QList<std::shared_ptr<KLPhotoAppInfo>> appInfosWithDictionaries(const QVariantList &dictionaries);
  static QList<std::shared_ptr<KLPhotoAppInfo>> appInfosWithPlistData(const QByteArray &data);
  static QList<std::shared_ptr<KLPhotoAppInfo>> appInfosWithContentsOfURL(const QUrl &url);
  // The best known version of any application for a data-model version (its own type's application is asked first,
  // so it wins a tie); `isBetaVersion` tells a library written by a build between two known versions.
  static std::shared_ptr<KLVersionInfo> infoForDataModelVersionInCatalogue(const KLDataModelVersion &dataModelVersion,
                                                                           bool *isBetaVersion = nullptr);
  // The running system's version inserted where its build belongs, or none when the list knows it (or has no builds).
  static std::optional<QVariantList> synthesizeInstalledVersionInVersionDicts(const QVariantList &versionDicts);

  // initWithAppType:appInfoDictionary:
  static std::shared_ptr<KLPhotoAppInfo> make(KLPhotoAppType appType, const QVariantMap &appInfoDictionary);

  KLPhotoAppType appType() const { return m_appType; }
  const QString &bundleIdentifier() const { return m_bundleIdentifier; }
  quint32 signature() const { return m_signature; }
  const QStringList &libraryFileTypes() const { return m_libraryFileTypes; }
  bool isSandboxed() const { return m_isSandboxed; }
  const QList<std::shared_ptr<KLVersionInfo>> &versionInfos() const { return m_versionInfos; }
  const QVariantMap &appInfoDictionary() const { return m_appInfoDictionary; }
  const std::shared_ptr<RLUserPreferences> &userPreferences() const { return m_userPreferences; }

  QString localizedAppName() const;
  QString localizedAppNameWithPreferredLocalizations(const std::optional<QStringList> &localizations) const;
  std::optional<RLVersionNumber> installedVersionNumber() const;
  void setInstalledVersionNumber(const std::optional<RLVersionNumber> &version);
  bool isRunning() const;
  std::shared_ptr<RLApplicationController> processController() const;
  QString installedAppBuildVersion() const;
  bool isInstalledVersionKnown() const;
  std::optional<RLVersionNumber> maxKnownVersion() const;
  std::shared_ptr<KLVersionInfo> lastKnownVersionInfo() const;
  std::shared_ptr<KLVersionInfo> infoForInstalledVersion() const;
  std::shared_ptr<KLVersionInfo> infoForOSBuildVersionString(const QString &build) const;
  std::shared_ptr<KLVersionInfo> infoForAppBuildVersion(const QString &build) const;
  std::shared_ptr<KLVersionInfo> infoForVersion(const RLVersionNumber &version) const;
  std::shared_ptr<KLVersionInfo> infoForVersion(const RLVersionNumber &version, bool knownVersionsOnly) const;
  std::shared_ptr<KLVersionInfo> infoForDataModelVersion(const KLDataModelVersion &dataModelVersion,
                                                         bool *isBetaVersion = nullptr) const;

  QString defaultLibraryName() const;
  QString defaultLibraryNameForPreferredLocalizations(const std::optional<QStringList> &localizations) const;
  // Option 0 or 2: with the installed version's default extension; 1, 3 and more: without.
  QUrl defaultLibraryURLForExtensionOptions(int options) const;
  bool isDefaultLibraryURL(const QUrl &url) const;

  std::optional<KLLocationDefaultsSpec> activeLibraryDefaultsSpec() const;
  std::optional<QUrl> systemLibraryURL() const;
  QUrl activeLibraryURL() const;
  QString activeLibraryPath() const;
  std::optional<QString> systemLibraryPath() const;
  bool isActiveLibraryURL(const QUrl &url) const;
  bool isOpenLibraryURL(const QUrl &url) const;
  QIcon libraryIcon() const;

private:
  KLPhotoAppInfo() = default;
  static std::shared_ptr<KLPhotoAppInfo> makeFromDictionary(const QVariantMap &appInfoDictionary);

  KLPhotoAppType m_appType = KLPhotoAppType::Photos;
  QString m_bundleIdentifier;
  quint32 m_signature = 0;
  QStringList m_libraryFileTypes;
  QString m_storedLocalizedAppName;
  QString m_storedDefaultLibraryName;
  bool m_isSandboxed = false;
  QList<std::shared_ptr<KLVersionInfo>> m_versionInfos;
  QVariantMap m_appInfoDictionary;
  std::shared_ptr<RLUserPreferences> m_userPreferences;
  struct Cache
  {
    std::optional<RLVersionNumber> installedVersionNumber;
    bool installedVersionNumberKnown = false;
    std::optional<QIcon> libraryIcon;
  };
  mutable RLSynchronized<Cache> m_cache;
};

} // namespace velmora
