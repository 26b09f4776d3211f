#pragma once

#include "appfoundation/library/KLPhotoAppType.h"
#include "foundation/core/RLResult.h"

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace velmora {

// The data-model version of a library database as one comparable value. Up to meta schema version 2 it is the
// iPhoto/Aperture quadruple (meta schema, database, minor, library schema); from 3 on a photo-framework database,
// ordered by its photo-framework model version.
//
// Equality (==) compares the library type and the quadruple; the ordering (compare, <, <=, >, >=) compares the
// quadruple and then the model version, and ignores the library type. So two photo-framework versions of
// different model versions are equal and still ordered.
class KLDataModelVersion
{
public:
  KLDataModelVersion(KLPhotoAppType libraryType, qint64 databaseVersion, qint64 databaseMinorVersion,
                     qint64 librarySchemaVersion, qint64 metaSchemaVersion = 2);
  // Photos, 0, 0, 5001, 3 and the two given values.
  static KLDataModelVersion photoKitVersion(qint64 photoKitModelVersion, const QString &photoKitOSBuildVersion);
  // The keys of "DataModelVersion.plist".
  static KLDataModelVersion fromDictionary(const QVariantMap &dictionary);
  static RLResult<KLDataModelVersion> fromContentsOfURL(const QUrl &url);
  // The data-model file of a database folder.
  static RLResult<KLDataModelVersion> fromDatabaseURL(const QUrl &databaseFolderURL);
  static QUrl dataModelVersionURLForDatabaseDirectory(const QUrl &databaseFolderURL);
  static const QString fileName; // "DataModelVersion.plist"

  // Keyed archive: the five integers; the photo-framework pair is not kept. Missing keys read as 0.
  QVariantMap encode() const;
  static KLDataModelVersion decode(const QVariantMap &archive);

  QVariantMap plistRepresentation() const;

  qint64 databaseVersion() const { return m_databaseVersion; }
  void setDatabaseVersion(qint64 value) { m_databaseVersion = value; }
  qint64 databaseMinorVersion() const { return m_databaseMinorVersion; }
  void setDatabaseMinorVersion(qint64 value) { m_databaseMinorVersion = value; }
  qint64 librarySchemaVersion() const { return m_librarySchemaVersion; }
  void setLibrarySchemaVersion(qint64 value) { m_librarySchemaVersion = value; }
  qint64 metaSchemaVersion() const { return m_metaSchemaVersion; }
  void setMetaSchemaVersion(qint64 value) { m_metaSchemaVersion = value; }
  KLPhotoAppType libraryType() const { return m_libraryType; }
  void setLibraryType(KLPhotoAppType type) { m_libraryType = type; }
  qint64 photoKitModelVersion() const { return m_photoKitModelVersion; }
  const std::optional<QString> &photoKitOSBuildVersion() const { return m_photoKitOSBuildVersion; }

  // -1 ascending, 0 same, 1 descending.
  int compare(const KLDataModelVersion &other) const;
  bool isEqual(const KLDataModelVersion &other) const;

  QString displayVersionString() const;
  QString description() const;
  QVariantMap debugDictionary() const;

  friend bool operator==(const KLDataModelVersion &a, const KLDataModelVersion &b) { return a.isEqual(b); }
  friend bool operator<(const KLDataModelVersion &a, const KLDataModelVersion &b) { return a.compare(b) < 0; }
  friend bool operator<=(const KLDataModelVersion &a, const KLDataModelVersion &b) { return a.compare(b) <= 0; }
  friend bool operator>(const KLDataModelVersion &a, const KLDataModelVersion &b) { return a.compare(b) > 0; }
  friend bool operator>=(const KLDataModelVersion &a, const KLDataModelVersion &b) { return a.compare(b) >= 0; }

private:
  KLPhotoAppType m_libraryType = KLPhotoAppType::Photos;
  qint64 m_databaseVersion = 0;
  qint64 m_databaseMinorVersion = 0;
  qint64 m_librarySchemaVersion = 0;
  qint64 m_metaSchemaVersion = 2;
  qint64 m_photoKitModelVersion = 0;
  std::optional<QString> m_photoKitOSBuildVersion;
};

// What a known application version writes into its libraries' databases.
class KLLibraryDatabaseInfo
{
public:
  explicit KLLibraryDatabaseInfo(KLDataModelVersion dataModelVersion) : m_dataModelVersion(std::move(dataModelVersion))
  {}
  // Needs "dataModelVersion" holding a dictionary of integers only; none otherwise.
  static std::optional<KLLibraryDatabaseInfo> fromInfoDictionary(const QVariantMap &infoDictionary);

  const KLDataModelVersion &dataModelVersion() const { return m_dataModelVersion; }
  QString description() const;

private:
  KLDataModelVersion m_dataModelVersion;
};

} // namespace velmora
