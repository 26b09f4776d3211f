/*
 * Tests the checksum database kept inside a photo library package. Each fixture test gets its own
 * temporary library folder. The record, writeAll and walk helpers build rows with fixed sizes and
 * dates, write them, and read them back through the rooted enumerator. Keys are paths relative to
 * the package; absolute paths can be stored too. Every opening of the database has a generation
 * number, and pruning drops rows that belong to earlier generations. Schema versions are checked
 * on open: an older file is re-created and a newer one is refused. Stored keys that would lead
 * outside the package are filtered out when read.
 */
#include "appfoundation/library/KLChecksumDatabase.h"

#include "sqlite/RLSqliteDatabase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

class KLChecksumDatabaseTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    library = dir.path() + QStringLiteral("/L.photoslibrary");
    QDir().mkpath(library);
  }

  // A key starting with "/" is used as given; any other key is joined to the library path. Size 10
  // and a fixed date make rows written by different tests alike.
  KLChecksumRecord record(const QString &key, quint32 type = KLFileTypeRegular)
  {
    KLChecksumRecord r;
    r.filePath = key.startsWith(QLatin1Char('/')) ? key : library + QLatin1Char('/') + key;
    r.fileType = type;
    r.fileSize = 10;
    r.modDate = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    return r;
  }

  // Writes the keys (folders end in "/") in one transaction.
  void writeAll(KLChecksumDatabase &db, const QStringList &keys)
  {
    ASSERT_TRUE(db.performTransaction([&]() -> RLResult<> {
      for (const QString &key : keys) {
        const bool folder = key.endsWith(QLatin1Char('/'));
        // A trailing "/" marks a folder. The slash is removed from the stored key and the row gets
        // the directory type.
        KLChecksumRecord r = record(folder ? key.chopped(1) : key, folder ? KLFileTypeDirectory : KLFileTypeRegular);
        // The first failed write is returned out of the transaction callback, so the keys after it
        // are not attempted.
        if (auto written = db.updateWithChecksumRecord(r); !written)
          return written;
      }
      return {};
    }));
  }

  static QStringList walk(KLChecksumDatabase &db, const std::optional<QString> &root)
  {
    QStringList keys;
    // An empty root walks every row; a root string walks only what lies under that key.
    auto enumerator = db.recordEnumeratorRootedAtPath(root);
    EXPECT_TRUE(enumerator);
    while (auto r = (*enumerator)->nextObject())
      keys << r->filePath;
    return keys;
  }

  static void setVersion(const QString &path, qint64 version)
  {
    // Opens the file directly, outside KLChecksumDatabase, so the version row can be changed
    // behind its back.
    auto raw = RLSqliteDatabase::open(path, RLSqliteDatabase::Mode::ReadWrite);
    ASSERT_TRUE(raw);
    ASSERT_TRUE((*raw)->execute(QStringLiteral("UPDATE version SET versionNumber=%1 WHERE primaryKey=1").arg(version)));
  }

  QTemporaryDir dir;
  QString library;
};

TEST_F(KLChecksumDatabaseTest, GenerationsAndPruning)
{
  {
    KLChecksumDatabase db(QUrl::fromLocalFile(library));
    ASSERT_TRUE(db.openDatabase());
    // A new file starts at generation 0. Opening it again below gives generation 1.
    EXPECT_EQ(db.generationNumber(), 0u);
    writeAll(db, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("/Volumes/Other/x.jpg")});
    auto found = db.checksumRecordForFilePath(library + QStringLiteral("/a"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->filePath, library + QStringLiteral("/a")) << "the path as passed";
    EXPECT_EQ(found->modDate, QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    // The package itself maps to an empty key, and ".." steps in a path are resolved, so "x/../a"
    // becomes "a".
    EXPECT_EQ(db.databaseKeyForFilePath(library), QString());
    EXPECT_EQ(db.databaseKeyForFilePath(library + QStringLiteral("/x/../a")), QStringLiteral("a"));
  }
  KLChecksumDatabase db(QUrl::fromLocalFile(library));
  ASSERT_TRUE(db.openDatabase());
  EXPECT_EQ(db.generationNumber(), 1u);
  // The same key twice in one generation is one row; the newest row answers a lookup.
  KLChecksumRecord a = record(QStringLiteral("a"));
  a.fileSize = 11;
  ASSERT_TRUE(db.updateWithChecksumRecord(a));
  a.fileSize = 12;
  ASSERT_TRUE(db.updateWithChecksumRecord(a));
  EXPECT_EQ(db.checksumRecordForFilePath(library + QStringLiteral("/a"))->fileSize, 12u);
  // "a" has a row from generation 0 and one from generation 1 until pruning runs.
  EXPECT_EQ(walk(db, std::nullopt).count(QStringLiteral("a")), 2) << "one row of each generation until pruning";
  ASSERT_TRUE(db.pruneObsoleteRecords());
  // Pruning dropped "b" and the old "a" row, but kept the absolute key from generation 0, which
  // lies outside the package. Sorting puts "/" before "a".
  EXPECT_EQ(walk(db, std::nullopt), (QStringList{QStringLiteral("/Volumes/Other/x.jpg"), QStringLiteral("a")}));
  auto missing = db.checksumRecordForFilePath(library + QStringLiteral("/b"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().domain(), QStringLiteral("KLErrorDomain"));
  EXPECT_EQ(missing.error().code(), 1507);
  // The two regular rows left are the absolute path and "a".
  EXPECT_EQ(db.checksumRecordCountForFileType(KLFileTypeRegular), 2);
}

TEST_F(KLChecksumDatabaseTest, RootedWalksAreDepthFirstWithLiteralNames)
{
  KLChecksumDatabase db(QUrl::fromLocalFile(library));
  ASSERT_TRUE(db.openDatabase());
  writeAll(db, {QStringLiteral("p/"), QStringLiteral("p/a/"), QStringLiteral("p/a/x"), QStringLiteral("p/b"),
                QStringLiteral("p/it's a folder/"), QStringLiteral("p/it's a folder/y"), QStringLiteral("IMG_1/"),
                QStringLiteral("IMG_1/one"), QStringLiteral("IMGx1/"), QStringLiteral("IMGx1/other"),
                QStringLiteral("P/upper"), QStringLiteral("50%/"), QStringLiteral("50%/z"), QStringLiteral("50x/w")});
  // The walk leaves out the root itself and goes depth first, and the apostrophe in the folder
  // name is matched as itself.
  EXPECT_EQ(walk(db, QStringLiteral("p")),
            (QStringList{QStringLiteral("p/a"), QStringLiteral("p/a/x"), QStringLiteral("p/b"),
                         QStringLiteral("p/it's a folder"), QStringLiteral("p/it's a folder/y")}));
  // "_" and "%" are characters, letter case counts.
  EXPECT_EQ(walk(db, QStringLiteral("IMG_1")), QStringList{QStringLiteral("IMG_1/one")});
  EXPECT_EQ(walk(db, QStringLiteral("50%")), QStringList{QStringLiteral("50%/z")});
  EXPECT_EQ(walk(db, QStringLiteral("P")), QStringList{QStringLiteral("P/upper")});
  // The package itself lists its top level, depth first.
  const QStringList top = walk(db, QString(QLatin1String("")));
  EXPECT_EQ(top.first(), QStringLiteral("50%"));
  EXPECT_TRUE(top.contains(QStringLiteral("p/a/x")));
  // Fourteen keys were written, but "P/upper" and "50x/w" sit under folders that have no row of
  // their own, so 12 are reached.
  EXPECT_EQ(top.size(), 12) << "rows under a folder without a row of its own are not reached";
}

TEST_F(KLChecksumDatabaseTest, RecordedPathsStayInsideThePackage)
{
  KLChecksumDatabase db(QUrl::fromLocalFile(library));
  ASSERT_TRUE(db.openDatabase());
  writeAll(db, {QStringLiteral("a"), QStringLiteral("b/c")});
  // Keys written by someone else that would leave the package.
  auto raw = RLSqliteDatabase::open(db.databasePath(), RLSqliteDatabase::Mode::ReadWrite);
  ASSERT_TRUE(raw);
  ASSERT_TRUE((*raw)->execute(
      QStringLiteral("INSERT INTO checksum_records (filePath, generationNumber) VALUES ('../../etc/passwd', 0), "
                     "('/etc/shadow', 0), ('x/../../y', 0)")));
  auto paths = db.allRecordedFilePaths();
  ASSERT_TRUE(paths);
  // The three rows added directly are dropped; only the rows written through the class come back,
  // each as a full path inside the library.
  EXPECT_EQ(*paths, (QSet<QString>{library + QStringLiteral("/a"), library + QStringLiteral("/b/c")}));
}

TEST_F(KLChecksumDatabaseTest, SchemaVersionsOlderAreReplacedNewerAreRefused)
{
  const QString path = library + QStringLiteral("/com.brindlecote.mrwd.checksums.db");
  {
    KLChecksumDatabase db(QUrl::fromLocalFile(library));
    ASSERT_TRUE(db.openDatabase());
    writeAll(db, {QStringLiteral("keep")});
  }
  // Setting the version above what this code handles makes the next open fail and leaves the file
  // as it was.
  setVersion(path, 5);
  {
    KLChecksumDatabase db(QUrl::fromLocalFile(library));
    EXPECT_FALSE(db.openDatabase());
    EXPECT_FALSE(db.isOpen());
  }
  EXPECT_TRUE(QFile::exists(path)) << "a newer program's database is kept";
  // An older version makes the database be replaced: the earlier "keep" row is gone after opening.
  setVersion(path, 3);
  KLChecksumDatabase db(QUrl::fromLocalFile(library));
  ASSERT_TRUE(db.openDatabase());
  EXPECT_EQ(db.generationNumber(), 1u) << "a re-created file runs at generation 1";
  EXPECT_TRUE(walk(db, std::nullopt).isEmpty());

  // Something that is not a database is an error, not a crash.
  db.closeDatabase();
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // 4096 bytes of 'q' do not form a SQLite file, so opening must fail instead of crashing.
  file.write(QByteArray(4096, 'q'));
  file.close();
  KLChecksumDatabase damaged(QUrl::fromLocalFile(library));
  EXPECT_FALSE(damaged.openDatabase());
}

TEST_F(KLChecksumDatabaseTest, ParentsAndRecordHelpers)
{
  KLChecksumDatabase db(QUrl::fromLocalFile(library));
  ASSERT_TRUE(db.openDatabase());
  writeAll(db, {QStringLiteral("f/"), QStringLiteral("f/g")});
  auto raw = RLSqliteDatabase::open(db.databasePath(), RLSqliteDatabase::Mode::ReadWrite);
  // Every parent link is cleared so that the call below has to rebuild them.
  ASSERT_TRUE((*raw)->execute(QStringLiteral("UPDATE checksum_records SET parentID=NULL")));
  db.updateParentsIfNecessary();
  const auto folder = db.checksumRecordForFilePath(library + QStringLiteral("/f"));
  const auto file = db.checksumRecordForFilePath(library + QStringLiteral("/f/g"));
  ASSERT_TRUE(folder && file);
  EXPECT_EQ(file->parentID, folder->databaseID);
  // "f" lies at the top of the package, so its parent is 0 and not any row's ID.
  EXPECT_EQ(folder->parentID, 0u);

  KLChecksumRecord r;
  // A default record with no date and no size counts as up to date. Once it has a size of 5, a
  // missing size no longer matches, while a given size of 5 does.
  EXPECT_TRUE(r.isUpToDateForFileModDate(std::nullopt, std::nullopt));
  r.fileSize = 5;
  EXPECT_FALSE(r.isUpToDateForFileModDate(std::nullopt, std::nullopt));
  EXPECT_TRUE(r.isUpToDateForFileModDate(std::nullopt, 5));
  // The two type-string vocabularies are mapped by different functions, and the same kind of item
  // gives 7 from one and 0 from the other.
  EXPECT_EQ(KLChecksumRecord::fileTypeFromURLTypeString(QStringLiteral("NSURLFileResourceTypeNamedPipe")), 7u);
  EXPECT_EQ(KLChecksumRecord::fileTypeFromFileManagerTypeString(QStringLiteral("NSFileTypeNamedPipe")), 0u);
  EXPECT_EQ(KLChecksumRecord::fileTypeAtPath(library), quint32(KLFileTypeDirectory));
}

} // namespace
