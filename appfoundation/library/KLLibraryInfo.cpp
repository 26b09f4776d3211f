/*
 * Answers questions about one photo-library package from its files. Every path is joined onto the
 * package URL, and only the two folder probes taken at construction decide where the database
 * files lie. libraryType trusts the package extension first, then the data-model version, then the
 * extension again. readDataModelVersion reads the model plist, or the recovery plist if that
 * fails. For meta-schema versions above 2 it replaces that result with the store metadata of the
 * Photos.sqlite database, read through readStoreMetadata. The type, the version info and the
 * version number are all rebuilt from the disk on each call, and each read failure may be replaced
 * by checkForTimeMachine's error.
 */
#include "appfoundation/library/KLLibraryInfo.h"

#include "appfoundation/helpers/KLLibraryHelpers.h"
#include "appfoundation/library/KLLibraryLocationChecker.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "appfoundation/library/KLSecurityErrorAnnotator.h"
#include "foundation/core/RLErrorBuilder.h"
#include "foundation/logging/RLLogManager.h"
#include "foundation/logging/RLLogger.h"
#include "foundation/runtime/RLPropertyList.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/photolibrary/PhotoLibraryDatabase.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryDir>

namespace velmora {
namespace {

// The text of the first 4096 bytes of a file as UTF-8; a character cut at the end of the block is left out.
std::optional<QString> leadingText(const QString &path)
{
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return std::nullopt;
  // At most 4096 bytes are read; a shorter file is read whole.
  QByteArray bytes = file.read(4096);
  // Drop an incomplete multi-byte sequence at the end rather than failing on it.
  qsizetype end = bytes.size();
  qsizetype start = end;
  // Walks back over at most three trailing continuation bytes (bit pattern 10xxxxxx) to find where
  // the last character starts.
  while (start > 0 && start > end - 4 && (quint8(bytes.at(start - 1)) & 0xC0) == 0x80)
    --start;
  if (start > 0) {
    // The byte before the continuation run is taken as a lead byte, and its high bits give the
    // sequence length. For a block ending E2 82, start stops at the 82, the lead E2 gives length
    // 3, and only 2 bytes are present, so both are cut. A complete C3 A9 has length 2 with 2 bytes
    // present and is kept.
    const quint8 lead = quint8(bytes.at(start - 1));
    const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length > 1 && end - (start - 1) < length)
      bytes.truncate(start - 1);
  }
  // Stateless decoding leaves no partial character pending, so any invalid byte still left sets
  // hasError and the whole text is rejected.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(bytes);
  if (decoder.hasError())
    return std::nullopt;
  return text;
}

} // namespace

// Probes the disk twice; both answers stay fixed for the life of the object, even if the folders
// appear or vanish later.
KLLibraryInfo::KLLibraryInfo(const QUrl &libraryURL)
    : KLLibraryInfo(libraryURL, {.lowercaseDatabaseFolder = lowercaseDatabaseFolderExistsForLibraryURL(libraryURL),
                                 .hasApdbFolder = apdbFolderExistsForLibraryURL(libraryURL)})
{}

// Lets a caller that already knows the folder layout skip the disk probes. The logger is the
// shared general logger.
KLLibraryInfo::KLLibraryInfo(const QUrl &libraryURL, KLLibraryFolderProbes probes)
    : m_libraryURL(libraryURL), m_lowercaseDatabaseFolder(probes.lowercaseDatabaseFolder),
      m_hasApdbFolder(probes.hasApdbFolder), m_logger(RLLogManager::defaultManager().generalLogger())
{}

bool KLLibraryInfo::lowercaseDatabaseFolderExistsForLibraryURL(const QUrl &libraryURL)
{
  // Its result picks "database" over "Database" in databaseFolderName.
  return kl_fileExists(KLURLByAppendingPathComponent(libraryURL, QStringLiteral("database")));
}

bool KLLibraryInfo::apdbFolderExistsForLibraryURL(const QUrl &libraryURL)
{
  // The probe always looks under "Database/apdb", whichever case databaseFolderName later uses.
  return kl_fileExists(KLURLByAppendingPathComponent(libraryURL, QStringLiteral("Database/apdb")));
}

KLPhotoAppType KLLibraryInfo::libraryTypeAtURL(const QUrl &libraryURL)
{
  // Builds a throwaway object, so each call probes both folders and may read the data-model files
  // again.
  return KLLibraryInfo(libraryURL).libraryType();
}

QString KLLibraryInfo::databaseFolderName() const
{
  return m_lowercaseDatabaseFolder ? QStringLiteral("database") : QStringLiteral("Database");
}

QUrl KLLibraryInfo::databaseURL() const
{
  return KLURLByAppendingPathComponent(m_libraryURL, databaseFolderName());
}

// With lowercaseDatabaseFolder false and inApdbFolder true, the result is
// <library>/Database/apdb/<fileName>.
QUrl KLLibraryInfo::databaseURLForFilename(const QString &fileName, bool inApdbFolder) const
{
  const QUrl folder =
      inApdbFolder ? KLURLByAppendingPathComponent(databaseURL(), QStringLiteral("apdb")) : databaseURL();
  return KLURLByAppendingPathComponent(folder, fileName);
}

QUrl KLLibraryInfo::libraryDatabaseURL() const
{
  // Library.apdb and photos.db follow the apdb probe, while metaSchema.db and Photos.sqlite always
  // sit in the database folder itself.
  return databaseURLForFilename(QStringLiteral("Library.apdb"), m_hasApdbFolder);
}

QUrl KLLibraryInfo::unifiedPhotosDatabaseURL() const
{
  return databaseURLForFilename(QStringLiteral("photos.db"), m_hasApdbFolder);
}

QUrl KLLibraryInfo::metaschemeDatabaseURL() const
{
  return databaseURLForFilename(QStringLiteral("metaSchema.db"), false);
}

QUrl KLLibraryInfo::dataModelPlistURL() const
{
  return KLDataModelVersion::dataModelVersionURLForDatabaseDirectory(databaseURL());
}

QUrl KLLibraryInfo::photoKitDatabaseURL() const
{
  return databaseURLForFilename(QStringLiteral("Photos.sqlite"), false);
}

QUrl KLLibraryInfo::albumXMLURL() const
{
  return KLURLByAppendingPathComponent(m_libraryURL, QStringLiteral("AlbumData.xml"));
}

std::optional<QUrl> KLLibraryInfo::albumXML2URL() const
{
  // The package root is tried before iLifeShared, and the first path that exists is returned.
  for (const QString &relative : {QStringLiteral("AlbumData2.xml"), QStringLiteral("iLifeShared/AlbumData2.xml")}) {
    const QUrl url = KLURLByAppendingPathComponent(m_libraryURL, relative);
    if (kl_fileExists(url))
      return url;
  }
  return std::nullopt;
}

QUrl KLLibraryInfo::infoPlistURL() const
{
  return KLURLByAppendingPathComponent(m_libraryURL, QStringLiteral("Info.plist"));
}

QUrl KLLibraryInfo::iPhoto8MainDatabaseURL() const
{
  return KLURLByAppendingPathComponent(m_libraryURL, QStringLiteral("iPhotoMain.db"));
}

QUrl KLLibraryInfo::mastersDirectoryURL() const
{
  return KLURLByAppendingPathComponent(m_libraryURL, QStringLiteral("Masters"));
}

QUrl KLLibraryInfo::previewsDirectoryURL() const
{
  return KLURLByAppendingPathComponent(m_libraryURL, QStringLiteral("Previews"));
}

QUrl KLLibraryInfo::originalsURL() const
{
  return KLURLByAppendingPathComponent(m_libraryURL, QStringLiteral("originals"));
}

QUrl KLLibraryInfo::derivativesDirectoryURL() const
{
  return KLURLByAppendingPathComponent(m_libraryURL, QStringLiteral("resources/derivatives"));
}

QUrl KLLibraryInfo::photoKitJournalsURL() const
{
  return KLURLByAppendingPathComponent(m_libraryURL, QStringLiteral("resources/journals"));
}

QUrl KLLibraryInfo::recoveryDirectoryURL() const
{
  return KLURLByAppendingPathComponent(m_libraryURL, QStringLiteral("resources/recovery"));
}

QUrl KLLibraryInfo::recoveryInfoPlistURL() const
{
  return KLURLByAppendingPathComponent(recoveryDirectoryURL(), QStringLiteral("Info.plist"));
}

QUrl KLLibraryInfo::privateDirectoryURL() const
{
  return KLURLByAppendingPathComponent(m_libraryURL, QStringLiteral("private"));
}

QUrl KLLibraryInfo::velmoraPrivateDirectoryURL() const
{
  return KLURLByAppendingPathComponent(privateDirectoryURL(), QStringLiteral("com.brindlecote.Velmora"));
}

QUrl KLLibraryInfo::checksumDatabaseURL() const
{
  return KLURLByAppendingPathComponent(m_libraryURL, QStringLiteral("com.brindlecote.mrwd.checksums.db"));
}

QUrl KLLibraryInfo::savedPrefsURL() const
{
  return KLURLByAppendingPathComponent(m_libraryURL, QStringLiteral("com.apple.Photos.plist"));
}

KLPhotoAppType KLLibraryInfo::libraryType() const
{
  const QString extension = KLPathExtension(m_libraryURL);
  // These two extensions decide at once, without reading the data-model version. Any other
  // extension triggers a disk read, and only if that read fails does "aplibrary" give Aperture.
  // Everything else, including a missing library, falls back to iPhoto.
  if (extension == QLatin1String("photoslibrary") || extension == QLatin1String("mrwddb"))
    return KLPhotoAppType::Photos;
  if (const std::optional<KLDataModelVersion> model = dataModelVersion())
    return model->libraryType();
  if (extension == QLatin1String("aplibrary"))
    return KLPhotoAppType::Aperture;
  return KLPhotoAppType::iPhoto;
}

bool KLLibraryInfo::supportsIndexedSearch() const
{
  return libraryType() == KLPhotoAppType::Photos;
}

QString KLLibraryInfo::defaultLibraryName() const
{
  const auto photos = KLPhotoAppInfo::photosAppInfo();
  // The default library shows a translated fixed name rather than its file name.
  if (photos && photos->isDefaultLibraryURL(m_libraryURL))
    return KLApplicationText(QStringLiteral("Default Library"));
  QString name = QFileInfo(KLPathOfURL(m_libraryURL)).fileName();
  static const QStringList extensions{QStringLiteral("photolibrary"), QStringLiteral("aplibrary"),
                                      QStringLiteral("photoslibrary"), QStringLiteral("migratedphotolibrary")};
  const QString extension = KLPathExtension(m_libraryURL);
  // Only the listed extensions are removed, together with their dot. For "Family.photoslibrary",
  // the 13-character extension plus 1 is chopped, leaving "Family". A name such as "X.mrwddb" is
  // kept whole.
  if (!extension.isEmpty() && extensions.contains(extension))
    name.chop(extension.size() + 1);
  return name;
}

std::optional<RLVersionNumber> KLLibraryInfo::versionNumber() const
{
  // Each source below is tried only when the ones before it do not apply: catalogue version info
  // for the Photos type, then Info.plist, then AlbumData2.xml, then a text scan of AlbumData.xml.
  if (libraryType() == KLPhotoAppType::Photos) {
    const std::shared_ptr<KLVersionInfo> info = versionInfo();
    return info ? info->versionNumber() : std::nullopt;
  }
  if (kl_fileExists(infoPlistURL())) {
    const QVariantMap info = RLPropertyList::readFile(KLPathOfURL(infoPlistURL())).value_or(QVariant()).toMap();
    return RLVersionNumber::versionWithString(info.value(QStringLiteral("CFBundleShortVersionString")).toString());
  }
  if (const std::optional<QUrl> album2 = albumXML2URL()) {
    const QVariantMap data = RLPropertyList::readFile(KLPathOfURL(*album2)).value_or(QVariant()).toMap();
    return RLVersionNumber::versionWithString(data.value(QStringLiteral("Application Version")).toString());
  }
  // Only the leading text of AlbumData.xml is scanned instead of parsing the whole plist, so the
  // key must lie in its first 4096 bytes.
  const std::optional<QString> text = leadingText(KLPathOfURL(albumXMLURL()));
  if (!text)
    return std::nullopt;
  const qsizetype key = text->indexOf(QLatin1String("Application Version"));
  if (key < 0)
    return std::nullopt;
  // For "<key>Application Version</key><string>9.6.1</string>", from points just past the key
  // name, open finds "<string>", and the value runs from open + 8 (the tag's length) up to close,
  // giving "9.6.1".
  const qsizetype from = key + qsizetype(qstrlen("Application Version"));
  const qsizetype open = text->indexOf(QLatin1String("<string>"), from);
  const qsizetype close = text->indexOf(QLatin1String("</string>"), from);
  // A missing tag, or a closing tag found before the end of the opening tag, gives no version.
  if (open < 0 || close < 0 || close < open + 8)
    return std::nullopt;
  return RLVersionNumber::versionWithString(text->mid(open + 8, close - open - 8));
}

namespace {

// Reads the first row's Z_PLIST blob from Z_METADATA and decodes it as a property list. The path
// that is opened may be a copy, so databasePath is used only to name the database in errors.
RLResult<QVariantMap> metadataOf(const QString &path, photolibrary::SqliteDatabase::Mode mode,
                                 const QString &databasePath)
{
  using namespace photolibrary;
  auto db = SqliteDatabase::open(path, mode);
  if (!db)
    return RLFailure(db.error());
  RLResult<SqliteStatement *> prepared = (*db)->prepare(QStringLiteral("SELECT Z_PLIST FROM Z_METADATA"));
  if (!prepared)
    return RLFailure(prepared.error());
  SqliteStatement *statement = *prepared;
  const RLResult<bool> row = statement->step();
  // A failed step passes its own error on; a step with no row becomes a schema error.
  if (!row || !*row)
    return RLFailure(!row ? row.error()
                          : makePhotoLibraryError(PhotoLibraryErrorSchema, QStringLiteral("The store has no metadata."),
                                                  databasePath));
  const RLResult<QVariant> read = RLPropertyList::valueFromData(statement->blob(0));
  // The statement is reset once the blob has been decoded, whether or not decoding succeeded.
  statement->reset();
  if (!read)
    return RLFailure(read.error());
  const QVariant &metadata = *read;
  // A plist that decodes to anything other than a dictionary is rejected.
  if (metadata.typeId() != QMetaType::QVariantMap)
    return RLFailure(makePhotoLibraryError(PhotoLibraryErrorSchema,
                                           QStringLiteral("The store's metadata is not a dictionary."), databasePath));
  return metadata.toMap();
}

} // namespace

RLResult<QVariantMap> KLLibraryInfo::readStoreMetadata(const QString &databasePath)
{
  using namespace photolibrary;
  // Recent changes (an upgrade, say) may still sit in the write-ahead log. With its index beside it the database is
  // read read-only through both; failing that (an index that cannot be used) the database and its log are read
  // from a private copy, so that no file is made in the library. Without a log the database is read as immutable
  // (no lock, no file made).
  const bool hasLog = QFileInfo(databasePath + QStringLiteral("-wal")).size() > 0;
  // A missing log file also has size 0, so it counts as no log.
  if (!hasLog)
    return metadataOf(databasePath, SqliteDatabase::Mode::ReadOnlyImmutable, databasePath);
  // A failure through the index is dropped, not returned, and the code falls through to the
  // private copy.
  if (QFileInfo::exists(databasePath + QStringLiteral("-shm")))
    if (auto metadata = metadataOf(databasePath, SqliteDatabase::Mode::ReadOnly, databasePath))
      return metadata;
  // The temporary folder and the copy are removed when copy goes out of scope, after the map has
  // been returned by value.
  QTemporaryDir copy;
  const RLResult<QString> path = snapshotDatabase(databasePath, copy.path());
  if (!path)
    return RLFailure(path.error());
  // Read-write is used only on the copy, so any file the database makes lands in the temporary
  // folder. Errors still name the library's own database path.
  return metadataOf(*path, SqliteDatabase::Mode::ReadWrite, databasePath);
}

RLResult<KLDataModelVersion> KLLibraryInfo::readDataModelVersion() const
{
  const QString path = KLPathOfURL(m_libraryURL);
  // Every failure goes through this lambda. If the package looks like a backup or a half-restored
  // library, that error replaces the original one. The result is then annotated for security
  // problems and logged.
  auto fail = [&](RLError error) -> RLResult<KLDataModelVersion> {
    if (RLResult<> timeMachine = checkForTimeMachine(); !timeMachine)
      error = timeMachine.error();
    error = KLSecurityErrorAnnotator(m_libraryURL).annotate(error);
    m_logger->logDebug(QStringLiteral("Error reading data model version for library at %@: %@"), path,
                       error.localizedDescription());
    return RLFailure(error);
  };
  if (!kl_fileExists(m_libraryURL))
    return fail(RLError::errorWithDescription(KLApplicationText(QStringLiteral("Library not found at %@"), path)));
  // The recovery plist is tried only when the data-model plist cannot be read. If both fail, the
  // message carries the first error's description and code.
  auto version = KLDataModelVersion::fromContentsOfURL(dataModelPlistURL());
  if (!version) {
    auto recovery = KLDataModelVersion::fromContentsOfURL(recoveryInfoPlistURL());
    if (!recovery)
      return fail(RLError::errorWithDescription(QStringLiteral("Could not read version for library %1: %2 (%3)")
                                                    .arg(path, version.error().localizedDescription())
                                                    .arg(version.error().code())));
    version = recovery;
  }
  // With a meta-schema version of 3 or more, the plist's version is thrown away and rebuilt from
  // the store's PLModelVersion and PLOSVersion.
  if (version->metaSchemaVersion() > 2) {
    auto metadata = readStoreMetadata(KLPathOfURL(photoKitDatabaseURL()));
    if (!metadata)
      return fail(RLErrorBuilder::buildErrorWithBlock([&](RLErrorBuilder &builder) {
        builder.setDomain(KLLibraryErrorDomain);
        builder.setCode(KLLibraryErrorStoreMetadata);
        builder.setLocalizedDescription(
            KLApplicationText(QStringLiteral("Could not read PhotoKit version info for library %@"), path));
        builder.setUnderlyingError(metadata.error());
      }));
    version = KLDataModelVersion::photoKitVersion(metadata->value(QStringLiteral("PLModelVersion")).toLongLong(),
                                                  metadata->value(QStringLiteral("PLOSVersion")).toString());
  }
  m_logger->logDebug(QStringLiteral("Returning data model version %@ for library at %@"), version->description(), path);
  return version;
}

std::optional<KLDataModelVersion> KLLibraryInfo::dataModelVersion() const
{
  // A failure is logged here as well as inside readDataModelVersion, and its error is then
  // dropped.
  auto version = readDataModelVersion();
  if (!version) {
    m_logger->logDebug(QStringLiteral("Error reading data model version for %@: %@"), KLPathOfURL(m_libraryURL),
                       version.error().localizedDescription());
    return std::nullopt;
  }
  return *version;
}

std::optional<KLDataModelVersion> KLLibraryInfo::recoveryDataModelVersion() const
{
  // Reads only the recovery plist, with no fallback, no store-metadata step and no backup check.
  auto version = KLDataModelVersion::fromContentsOfURL(recoveryInfoPlistURL());
  if (!version) {
    m_logger->logDebug(QStringLiteral("Could not read data model version for library %@ from plist path %@, error %@"),
                       KLPathOfURL(m_libraryURL), KLPathOfURL(recoveryInfoPlistURL()),
                       version.error().localizedDescription());
    return std::nullopt;
  }
  return *version;
}

RLResult<std::shared_ptr<KLVersionInfo>> KLLibraryInfo::readVersionInfo() const
{
  auto model = readDataModelVersion();
  if (!model)
    return RLFailure(model.error());
  // The data-model version is looked up in the catalogue of known versions; no match becomes an
  // error naming the version.
  auto info = KLPhotoAppInfo::infoForDataModelVersionInCatalogue(*model);
  if (!info)
    return RLFailure(RLError::errorWithDescription(KLApplicationText(
        QStringLiteral("Could not translate data model version into version info: %@"), model->description())));
  return info;
}

std::shared_ptr<KLVersionInfo> KLLibraryInfo::versionInfo() const
{
  auto info = readVersionInfo();
  // "(null)" fills whichever slot does not apply, so success and failure share one message.
  m_logger->logDebug(QStringLiteral("Returning version info %@ for library at %@, error %@"),
                     info ? (*info)->displayVersionString() : QStringLiteral("(null)"), KLPathOfURL(m_libraryURL),
                     info ? QStringLiteral("(null)") : info.error().localizedDescription());
  return info ? *info : nullptr;
}

RLResult<> KLLibraryInfo::checkForTimeMachine() const
{
  // An existing database folder means the package is usable as it is, whatever its location.
  if (kl_fileExists(databaseURL()))
    return {};
  // Without a database folder, only a recovery plist or a journals folder marks the package as a
  // restored library; otherwise no problem is reported.
  if (!kl_fileExists(recoveryInfoPlistURL()) && !kl_fileExists(photoKitJournalsURL()))
    return {};
  // For example, a package under ".../Backups.backupdb/..." that has resources/journals but no
  // database folder gets the backup error; the same package elsewhere gets the restoration error.
  if (KLLibraryLocationChecker::isLibraryInTimeMachineAtURL(m_libraryURL))
    return RLFailure(RLErrorBuilder::buildErrorWithBlock([](RLErrorBuilder &builder) {
      builder.setDomain(KLLibraryErrorDomain);
      builder.setCode(KLLibraryErrorTimeMachine);
      builder.setLocalizedDescription(KLApplicationText(QStringLiteral("Time Machine backup")));
      builder.setLocalizedRecoverySuggestion(KLApplicationText(QStringLiteral(
          "This library is located in a Time Machine backup and needs to be restored to another hard drive before it "
          "can "
          "be used. Please use the “Duplicate Library” command in the File menu to make a copy of the library that you "
          "can work with instead.")));
    }));
  return RLFailure(RLErrorBuilder::buildErrorWithBlock([](RLErrorBuilder &builder) {
    builder.setDomain(KLLibraryErrorDomain);
    builder.setCode(KLLibraryErrorRestorationRequired);
    builder.setLocalizedDescription(KLApplicationText(QStringLiteral("Library restoration required")));
    builder.setLocalizedRecoverySuggestion(KLApplicationText(QStringLiteral(
        "This library appears to have been restored from a Time Machine backup. Please open this library in Photos to "
        "let it complete restoration of the library.")));
  }));
}

} // namespace velmora
