/*
 * Tests for KLLibraryInfo on library packages built in a temporary folder, on one made by the
 * library builder, and on copied fixture libraries. They cover the ordered rules that pick a
 * library type, the paths inside a package, default names, the application version read from older
 * libraries' files, and reading the data model. The data-model tests check that reads leave files
 * unchanged and that each failure carries its own error.
 */
#include "appfoundation/library/KLLibraryInfo.h"
#include "appfoundation/library/KLPhotoAppInfo.h"

#include "foundation/runtime/RLPropertyList.h"
#include "platform/photolibrary/LibraryBuilder.h"
#include "platform/photolibrary/PhotoLibraryDatabase.h"
#include "tests/support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

class KLLibraryInfoTest : public ::testing::Test
{
protected:
  // Creates the folder and any parents and returns its path; a folder that already exists is
  // reused.
  QString folder(const QString &relative)
  {
    const QString path = dir.path() + QLatin1Char('/') + relative;
    QDir().mkpath(path);
    return path;
  }
  // ASSERT_TRUE inside a void helper only returns from the helper, so the calling test keeps
  // running after a failed open.
  void write(const QString &path, const QByteArray &bytes)
  {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }
  void writePlist(const QString &path, const QVariantMap &values)
  {
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_TRUE(RLPropertyList::writeFile(values, path, RLPropertyListFormat::XML));
  }
  static QUrl url(const QString &path) { return QUrl::fromLocalFile(path); }

  // Each file's size, modification time and content hash under a folder.
  static QMap<QString, QString> snapshot(const QString &root)
  {
    QMap<QString, QString> files;
    // Hidden and System are included so dot-files and database side files count; Subdirectories
    // walks the whole tree.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      QFile file(path);
      file.open(QIODevice::ReadOnly);
      // The key is the full path and the value joins the modification time in milliseconds with
      // the SHA-1 hex of the content, so either a rewrite or a touch changes the map.
      files.insert(path,
                   QString::number(it.fileInfo().lastModified().toMSecsSinceEpoch()) + QLatin1Char(':') +
                       QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex()));
    }
    return files;
  }

  QTemporaryDir dir;
};

// Expected types by case: a missing path, an empty .photoslibrary and .mrwddb give Photos. An
// .aplibrary whose Database plist says iPhoto with schema 400 gives iPhoto, and with schema 500
// gives Photos; an .aplibrary without that plist gives Aperture. A .photolibrary, the wrongly
// cased E.PhotosLibrary and a folder with no extension give iPhoto.
TEST_F(KLLibraryInfoTest, LibraryTypeRulesInOrder)
{
  const QString iPhotoModel = folder(QStringLiteral("A.aplibrary"));
  writePlist(iPhotoModel + QStringLiteral("/Database/DataModelVersion.plist"),
             {{QStringLiteral("isIPhotoLibrary"), true}, {QStringLiteral("LibrarySchemaVersion"), 400}});
  const QString photosModel = folder(QStringLiteral("B.aplibrary"));
  writePlist(photosModel + QStringLiteral("/Database/DataModelVersion.plist"),
             {{QStringLiteral("isIPhotoLibrary"), true}, {QStringLiteral("LibrarySchemaVersion"), 500}});
  struct Case
  {
    QString path;
    KLPhotoAppType type;
  };
  const QList<Case> cases{
      {dir.path() + QStringLiteral("/Missing.photoslibrary"), KLPhotoAppType::Photos},
      {folder(QStringLiteral("Empty.photoslibrary")), KLPhotoAppType::Photos},
      {folder(QStringLiteral("Old.mrwddb")), KLPhotoAppType::Photos},
      {iPhotoModel, KLPhotoAppType::iPhoto},
      {photosModel, KLPhotoAppType::Photos},
      {folder(QStringLiteral("C.aplibrary")), KLPhotoAppType::Aperture},
      {folder(QStringLiteral("D.photolibrary")), KLPhotoAppType::iPhoto},
      {folder(QStringLiteral("E.PhotosLibrary")), KLPhotoAppType::iPhoto},
      {folder(QStringLiteral("F")), KLPhotoAppType::iPhoto},
  };
  for (const Case &c : cases)
    EXPECT_EQ(KLLibraryInfo::libraryTypeAtURL(url(c.path)), c.type) << qPrintable(c.path);
  // Indexed search depends on the type alone: a .photoslibrary that does not exist supports it,
  // and an iPhoto-typed library does not.
  EXPECT_TRUE(KLLibraryInfo(url(dir.path() + QStringLiteral("/X.photoslibrary"))).supportsIndexedSearch());
  EXPECT_FALSE(KLLibraryInfo(url(iPhotoModel)).supportsIndexedSearch());
}

TEST_F(KLLibraryInfoTest, PackageLayout)
{
  const QString root = folder(QStringLiteral("L.photoslibrary"));
  folder(QStringLiteral("L.photoslibrary/database"));
  const KLLibraryInfo photos(url(root));
  // The lowercase "database" folder that exists on disk is detected and used in the database and
  // data-model paths. The recovery, private, checksum and saved-preferences paths are fixed names
  // under the package root.
  EXPECT_TRUE(photos.lowercaseDatabaseFolder());
  EXPECT_EQ(photos.databaseFolderName(), QStringLiteral("database"));
  EXPECT_EQ(photos.photoKitDatabaseURL().toLocalFile(), root + QStringLiteral("/database/Photos.sqlite"));
  EXPECT_EQ(photos.dataModelPlistURL().toLocalFile(), root + QStringLiteral("/database/DataModelVersion.plist"));
  EXPECT_EQ(photos.recoveryInfoPlistURL().toLocalFile(), root + QStringLiteral("/resources/recovery/Info.plist"));
  EXPECT_EQ(photos.velmoraPrivateDirectoryURL().toLocalFile(),
            root + QStringLiteral("/private/com.brindlecote.Velmora"));
  EXPECT_EQ(photos.checksumDatabaseURL().toLocalFile(), root + QStringLiteral("/com.brindlecote.mrwd.checksums.db"));
  EXPECT_EQ(photos.savedPrefsURL().toLocalFile(), root + QStringLiteral("/com.apple.Photos.plist"));

  const QString aperture = folder(QStringLiteral("A.aplibrary/Database/apdb"));
  // For ".../A.aplibrary/Database/apdb", path() gives ".../A.aplibrary/Database" and section(0,
  // -2) drops its last part, leaving the package ".../A.aplibrary".
  const KLLibraryInfo old(url(QFileInfo(aperture).path().section(QLatin1Char('/'), 0, -2)));
  EXPECT_FALSE(old.lowercaseDatabaseFolder());
  EXPECT_TRUE(old.hasApdbFolder());
  EXPECT_TRUE(old.libraryDatabaseURL().toLocalFile().endsWith(QStringLiteral("/Database/apdb/Library.apdb")));
  EXPECT_TRUE(old.metaschemeDatabaseURL().toLocalFile().endsWith(QStringLiteral("/Database/metaSchema.db")));
  // albumXML2URL is returned only while iLifeShared/AlbumData2.xml exists, so writing the file
  // turns the empty answer into a URL.
  EXPECT_FALSE(old.albumXML2URL().has_value());
  write(old.libraryURL().toLocalFile() + QStringLiteral("/iLifeShared/AlbumData2.xml"), "x");
  ASSERT_TRUE(old.albumXML2URL().has_value());
  EXPECT_TRUE(old.albumXML2URL()->toLocalFile().endsWith(QStringLiteral("/iLifeShared/AlbumData2.xml")));
}

TEST_F(KLLibraryInfoTest, DefaultNamesAndApplicationVersionsOfOlderLibraries)
{
  // The .photoslibrary extension is dropped from the name, while another extension such as ".old"
  // is kept.
  EXPECT_EQ(KLLibraryInfo(url(QStringLiteral("/Users/u/Pictures/Trip.photoslibrary"))).defaultLibraryName(),
            QStringLiteral("Trip"));
  EXPECT_EQ(KLLibraryInfo(url(QStringLiteral("/Volumes/D/Archive.old"))).defaultLibraryName(),
            QStringLiteral("Archive.old"));

  // The version comes from Info.plist's CFBundleShortVersionString, or from the "Application
  // Version" key of an AlbumData2.xml written as a plist.
  const QString fromInfo = folder(QStringLiteral("I.photolibrary"));
  writePlist(fromInfo + QStringLiteral("/Info.plist"),
             {{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("9.6.1")}});
  EXPECT_EQ(KLLibraryInfo(url(fromInfo)).versionNumber()->versionString(), QStringLiteral("9.6.1"));

  const QString fromAlbum2 = folder(QStringLiteral("J.photolibrary"));
  writePlist(fromAlbum2 + QStringLiteral("/AlbumData2.xml"),
             {{QStringLiteral("Application Version"), QStringLiteral("8.1.2")}});
  EXPECT_EQ(KLLibraryInfo(url(fromAlbum2)).versionNumber()->versionString(), QStringLiteral("8.1.2"));

  // AlbumData.xml is scanned in its first 4096 bytes only; a character cut there does not spoil the scan.
  const QByteArray entry = "<key>Application Version</key>\n\t<string>9.4</string>\n";
  struct Case
  {
    const char *name;
    QByteArray prefix;
    QByteArray suffix;
    bool found;
  };
  // The entry is 53 bytes. In the third case the suffix holds 4096 - 53 - 1 = 4042 spaces, so
  // entry plus spaces take 4095 bytes and the 2-byte character starts at index 4095, split by the
  // 4096-byte limit. 4100 leading spaces push the whole entry past the limit.
  const QList<Case> cases{
      {"at the start", QByteArray(), QByteArray(5000, 'x'), true},
      {"beyond 4096 bytes", QByteArray(4100, ' '), QByteArray(), false},
      {"a cut character at 4096", QByteArray(), QByteArray(4096 - entry.size() - 1, ' ') + "\xc3\xa9", true}};
  for (const Case &c : cases) {
    // Each case gets its own library folder, named from the case with spaces turned into
    // underscores.
    const QString library = folder(QStringLiteral("K%1.photolibrary")
                                       .arg(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_'))));
    write(library + QStringLiteral("/AlbumData.xml"), c.prefix + entry + c.suffix);
    const std::optional<RLVersionNumber> version = KLLibraryInfo(url(library)).versionNumber();
    EXPECT_EQ(version.has_value(), c.found) << c.name;
    if (version) {
      EXPECT_EQ(version->versionString(), QStringLiteral("9.4")) << c.name;
    }
  }
}

TEST_F(KLLibraryInfoTest, DataModelOfABuilderLibraryAndReadsThatChangeNothing)
{
  const QString path = dir.path() + QStringLiteral("/Built.photoslibrary");
  const RLResult<> created = photolibrary::LibraryBuilder::createEmpty(path, QStringLiteral("15.4.1"));
  ASSERT_TRUE(created) << qPrintable(created.errorOrNone().longDescription());
  // The snapshot is taken before any read, so the later comparison catches any file that reading
  // writes or touches.
  const auto before = snapshot(path);
  const KLLibraryInfo info(url(path));
  auto model = info.readDataModelVersion();
  ASSERT_TRUE(model) << qPrintable(model.error().longDescription());
  EXPECT_EQ(model->photoKitModelVersion(), 18508);
  EXPECT_EQ(model->photoKitOSBuildVersion(), QStringLiteral("24E263"));
  const auto version = info.versionInfo();
  ASSERT_TRUE(version);
  EXPECT_EQ(info.versionNumber()->versionString(), QStringLiteral("10.0"));
  EXPECT_EQ(snapshot(path), before) << "reading a library changes none of its files";
  // Reading the database leaves no SQLite shared-memory side file behind.
  EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("/database/Photos.sqlite-shm")));
}

TEST_F(KLLibraryInfoTest, ReadFailuresSayWhy)
{
  // Returns 0 on success, so a passing read can never match an expected error code.
  auto codeOf = [](const QString &path) {
    auto model = KLLibraryInfo(QUrl::fromLocalFile(path)).readDataModelVersion();
    return model ? 0 : model.error().code();
  };
  const QString restored = folder(QStringLiteral("Restored.photoslibrary/resources/journals"));
  // A resources/journals folder inside the package means restoration is needed; the same layout
  // below a Backups.backupdb path gives KLLibraryErrorTimeMachine instead. section(0, -2) again
  // climbs from resources to the package.
  EXPECT_EQ(codeOf(QFileInfo(restored).path().section(QLatin1Char('/'), 0, -2)), KLLibraryErrorRestorationRequired);
  const QString backup = folder(QStringLiteral("Backups.backupdb/Mac/Latest/Old.photoslibrary/resources/journals"));
  EXPECT_EQ(codeOf(QFileInfo(backup).path().section(QLatin1Char('/'), 0, -2)), KLLibraryErrorTimeMachine);

  // A corrupt database: 1114 with the reason underneath, and nothing written into the library.
  const QString corrupt = folder(QStringLiteral("Corrupt.photoslibrary/database"));
  writePlist(corrupt + QStringLiteral("/DataModelVersion.plist"),
             {{QStringLiteral("LibrarySchemaVersion"), 5001}, {QStringLiteral("MetaSchemaVersion"), 3}});
  // 8192 bytes of one repeated byte stand in as an unreadable SQLite file next to a valid plist.
  write(corrupt + QStringLiteral("/Photos.sqlite"), QByteArray(8192, '\x5a'));
  const QString library = QFileInfo(corrupt).path();
  auto model = KLLibraryInfo(url(library)).readDataModelVersion();
  ASSERT_FALSE(model);
  EXPECT_EQ(model.error().domain(), KLLibraryErrorDomain);
  EXPECT_EQ(model.error().code(), KLLibraryErrorStoreMetadata);
  EXPECT_FALSE(model.error().underlyingError().isNull());
  // Only the plist and the database file remain, so the failed read left no journal or side files.
  EXPECT_EQ(QDir(corrupt).entryList(QDir::Files).size(), 2);

  // No plist anywhere: the description names the package.
  const QString bare = folder(QStringLiteral("Bare.photoslibrary"));
  model = KLLibraryInfo(url(bare)).readDataModelVersion();
  ASSERT_FALSE(model);
  EXPECT_TRUE(
      model.error().localizedDescription().startsWith(QStringLiteral("Could not read version for library ") + bare));
  // A path that does not exist fails with the "not found" message and not the version message.
  model = KLLibraryInfo(url(dir.path() + QStringLiteral("/Gone.photoslibrary"))).readDataModelVersion();
  ASSERT_FALSE(model);
  EXPECT_TRUE(model.error().localizedDescription().startsWith(QStringLiteral("Library not found at")));

  // The recovery copy stands in for a missing data-model file.
  writePlist(bare + QStringLiteral("/resources/recovery/Info.plist"),
             {{QStringLiteral("DatabaseVersion"), 110}, {QStringLiteral("isIPhotoLibrary"), true}});
  model = KLLibraryInfo(url(bare)).readDataModelVersion();
  ASSERT_TRUE(model);
  EXPECT_EQ(model->databaseVersion(), 110);
  // recoveryDataModelVersion reads the same recovery file directly.
  EXPECT_EQ(KLLibraryInfo(url(bare)).recoveryDataModelVersion()->databaseVersion(), 110);
}

// The facts of every real library, checked against what its own files say.
TEST_F(KLLibraryInfoTest, FixtureLibrariesAreTypedAndMatched)
{
  VELMORA_REQUIRE_FIXTURES();
  // Matches every folder whose name ends in "library", so .photolibrary and .photoslibrary
  // fixtures both run.
  const QStringList names =
      QDir(test::fixturesDir() + QStringLiteral("/libraries")).entryList({QStringLiteral("*library")}, QDir::Dirs);
  ASSERT_FALSE(names.isEmpty());
  for (const QString &name : names) {
    // Each fixture is copied into its own temporary folder, and an empty path means the copy
    // failed; the database below is opened read-write on that copy.
    QTemporaryDir into;
    const QString path = test::copyFixtureLibrary(name, into);
    ASSERT_FALSE(path.isEmpty()) << qPrintable(name);
    const KLLibraryInfo info(url(path));
    // For an iPhoto fixture, the version and database numbers are checked against the values in
    // its own Info.plist and Database/DataModelVersion.plist.
    if (name.endsWith(QLatin1String(".photolibrary"))) {
      EXPECT_EQ(info.libraryType(), KLPhotoAppType::iPhoto) << qPrintable(name);
      const QVariantMap plist =
          RLPropertyList::readFile(path + QStringLiteral("/Info.plist")).value_or(QVariant()).toMap();
      EXPECT_EQ(info.versionNumber()->versionString(),
                plist.value(QStringLiteral("CFBundleShortVersionString")).toString());
      const QVariantMap model = RLPropertyList::readFile(path + QStringLiteral("/Database/DataModelVersion.plist"))
                                    .value_or(QVariant())
                                    .toMap();
      const auto read = info.dataModelVersion();
      ASSERT_TRUE(read);
      EXPECT_EQ(read->databaseVersion(), model.value(QStringLiteral("DatabaseVersion")).toLongLong());
      EXPECT_EQ(read->databaseMinorVersion(), model.value(QStringLiteral("DatabaseMinorVersion")).toLongLong());
      const auto version = info.versionInfo();
      ASSERT_TRUE(version);
      EXPECT_EQ(version->photoAppInfo(), KLPhotoAppInfo::iPhotoAppInfo());
      continue;
    }
    EXPECT_EQ(info.libraryType(), KLPhotoAppType::Photos) << qPrintable(name);
    // The model version the database's own store metadata records (this is a copy: read with its log).
    auto db = photolibrary::SqliteDatabase::open(path + QStringLiteral("/database/Photos.sqlite"),
                                                 photolibrary::SqliteDatabase::Mode::ReadWrite);
    ASSERT_TRUE(db);
    auto prepared = (*db)->prepare(QStringLiteral("SELECT Z_PLIST FROM Z_METADATA"));
    ASSERT_TRUE(prepared && (*prepared)->step().value_or(false));
    photolibrary::SqliteStatement *select = *prepared;
    // Z_PLIST holds a property list blob; its PLModelVersion is the expected model version.
    const QVariantMap metadata = RLPropertyList::valueFromData(select->blob(0)).value_or(QVariant()).toMap();
    // Resets the statement after its one row has been read and before the library is read through
    // info.
    select->reset();
    const qint64 model = metadata.value(QStringLiteral("PLModelVersion")).toLongLong();
    const auto read = info.dataModelVersion();
    ASSERT_TRUE(read) << qPrintable(name);
    EXPECT_EQ(read->photoKitModelVersion(), model) << qPrintable(name);
    EXPECT_EQ(read->metaSchemaVersion(), 3);
    const auto version = info.versionInfo();
    ASSERT_TRUE(version) << qPrintable(name);
    // versionInfo must name the application version whose model matches the one the store records,
    // and versionNumber must agree with it.
    EXPECT_EQ(version->photoKitModelVersion(), model) << qPrintable(name) << ": the version that writes this model";
    EXPECT_EQ(info.versionNumber(), version->versionNumber());
  }
}

} // namespace
