#pragma once

#include "appfoundation/library/KLDataModelVersion.h"
#include "appfoundation/library/KLPhotoAppType.h"
#include "foundation/core/RLResult.h"
#include "foundation/core/RLVersionNumber.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace velmora {

class RLLogger;

class KLVersionInfo;

// Everything about one photo-library package on disk, worked out from its files: which application made it, where
// its files lie, which application and data-model version it carries, which known version matches it, and whether
// it is an unusable Time Machine copy. Made from the package URL alone; only two folder probes are kept, every other
// answer reads the disk again (callers that need a value often keep it). Reads never change the library: its
// database is opened read-only. Any thread.
// The two folder probes a library's facts keep: a "database" folder in lower case, and an "apdb" folder.
struct KLLibraryFolderProbes
{
  bool lowercaseDatabaseFolder = false;
  bool hasApdbFolder = false;
};

class KLLibraryInfo
{
public:
  explicit KLLibraryInfo(const QUrl &libraryURL);
  KLLibraryInfo(const QUrl &libraryURL, KLLibraryFolderProbes probes);

  static bool lowercaseDatabaseFolderExistsForLibraryURL(const QUrl &libraryURL);
  static bool apdbFolderExistsForLibraryURL(const QUrl &libraryURL);
  static KLPhotoAppType libraryTypeAtURL(const QUrl &libraryURL);

  const QUrl &libraryURL() const { return m_libraryURL; }
  bool lowercaseDatabaseFolder() const { return m_lowercaseDatabaseFolder; }
  bool hasApdbFolder() const { return m_hasApdbFolder; }
  const std::shared_ptr<RLLogger> &logger() const { return m_logger; }

  // Package layout (path arithmetic only, except albumXML2URL).
  QString databaseFolderName() const;
  QUrl databaseURL() const;
  QUrl databaseURLForFilename(const QString &fileName, bool inApdbFolder) const;
  QUrl libraryDatabaseURL() const;
  QUrl unifiedPhotosDatabaseURL() const;
  QUrl metaschemeDatabaseURL() const;
  QUrl dataModelPlistURL() const;
  QUrl photoKitDatabaseURL() const;
  QUrl albumXMLURL() const;
  std::optional<QUrl> albumXML2URL() const;
  QUrl infoPlistURL() const;
  QUrl iPhoto8MainDatabaseURL() const;
  QUrl mastersDirectoryURL() const;
  QUrl previewsDirectoryURL() const;
  QUrl originalsURL() const;
  QUrl derivativesDirectoryURL() const;
  QUrl photoKitJournalsURL() const;
  QUrl recoveryDirectoryURL() const;
  QUrl recoveryInfoPlistURL() const;
  QUrl privateDirectoryURL() const;
  QUrl velmoraPrivateDirectoryURL() const;
  QUrl checksumDatabaseURL() const;
  QUrl savedPrefsURL() const;

  KLPhotoAppType libraryType() const;
  bool supportsIndexedSearch() const;
  QString defaultLibraryName() const;
  std::optional<RLVersionNumber> versionNumber() const;

  RLResult<KLDataModelVersion> readDataModelVersion() const;
  std::optional<KLDataModelVersion> dataModelVersion() const;
  std::optional<KLDataModelVersion> recoveryDataModelVersion() const;
  RLResult<std::shared_ptr<KLVersionInfo>> readVersionInfo() const;
  std::shared_ptr<KLVersionInfo> versionInfo() const;
  // None, or why the package cannot be used as it is (1112 in a Time Machine backup, 1303 restoration required).
  [[nodiscard]] RLResult<> checkForTimeMachine() const;

  // "PLModelVersion" and "PLOSVersion" of a Photos database's store metadata, read without changing any file of
  // the library (a database with a write-ahead log is read from a private copy of both).
  static RLResult<QVariantMap> readStoreMetadata(const QString &databasePath);

private:
  QUrl m_libraryURL;
  bool m_lowercaseDatabaseFolder = false;
  bool m_hasApdbFolder = false;
  std::shared_ptr<RLLogger> m_logger;
};

} // namespace velmora
