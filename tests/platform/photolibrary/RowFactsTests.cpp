// The rows the writer makes against the rows the photo application made, table by table and version by version:
// what the application fills in every row is filled, what it sets to one value everywhere has that value, what it
// never fills stays empty. The facts are read from each fixture library itself; the exceptions below are the data
// that says which facts a new import does not share, and why.
#include "foundation/runtime/RLPropertyList.h"
#include "platform/photolibrary/LibraryModel.h"
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "tests/platform/photolibrary/PhotoLibraryTestSupport.h"
#include "tests/support/MediaTestFiles.h"
#include "tests/support/TestSupport.h"

#include <QHash>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::photolibrary;
using namespace velmora::photolibrary::test;

namespace {

// Columns whose facts in the application's rows are not those of a new import, per table.
struct Exception
{
  const char *table;
  const char *column;
  const char *why;
};

const Exception kExceptions[] = {
    // Made later by the application's own work on the library; a photo it has just imported has none of it yet.
    {"*", "ZIMPORTSESSION", "import sessions are the application's"},
    {"*", "Z_FOK_IMPORTSESSION", "import sessions are the application's"},
    {"*", "ZMOMENT", "moments are the application's"},
    {"*", "ZIMAGEREQUESTHINTS", "made with the application's thumbnails"},
    {"*", "ZTHUMBNAILINDEX", "made with the application's thumbnails"},
    {"*", "ZANALYSISSTATEMODIFICATIONDATE", "analysis"},
    {"*", "ZMEDIAANALYSISVERSION", "analysis"},
    {"*", "ZMEDIAANALYSISTIMESTAMP", "analysis"},
    {"*", "ZREVERSELOCATIONDATAISVALID", "reverse geocoding"},
    {"*", "ZMASTERFINGERPRINT", "the application's fingerprint of the file"},
    {"*", "ZLOCALRESOURCESSTATE", "the application's resource cache"},
    {"*", "ZFINGERPRINT", "the application's fingerprint of the file"},
    {"*", "ZHIGHLIGHTBEINGASSETS", "highlights are the application's"},
    {"*", "ZHIGHLIGHTBEINGEXTENDEDASSETS", "highlights are the application's"},
    {"*", "ZHIGHLIGHTBEINGSUMMARYASSETS", "highlights are the application's"},
    {"*", "ZDAYGROUPHIGHLIGHTBEINGASSETS", "highlights are the application's"},
    {"*", "ZDAYGROUPHIGHLIGHTBEINGEXTENDEDASSETS", "highlights are the application's"},
    {"*", "ZDAYGROUPHIGHLIGHTBEINGSUMMARYASSETS", "highlights are the application's"},
    {"*", "ZMONTHHIGHLIGHTBEINGFIRSTASSET", "highlights are the application's"},
    {"*", "ZYEARHIGHLIGHTBEINGKEYASSET", "highlights are the application's"},
    {"*", "ZSCENEANALYSISVERSION", "analysis"},
    {"*", "ZFACEANALYSISVERSION", "analysis"},
    {"*", "ZSCENEPRINT", "analysis"},
    {"*", "ZPHOTOANALYSISATTRIBUTES", "made by analysis where it runs"},
    {"*", "ZCLOUDGUID", "the cloud's"},
    {"*", "ZWORKERFLAGS", "analysis"},
    {"*", "ZANALYSISSTATE", "analysis"},
    {"*", "ZFACEAREAPOINTS", "analysis"},
    {"*", "ZPACKEDBADGEATTRIBUTES", "badges the application works out"},
    {"*", "ZQUALITYSORTVALUE", "the application's ranking of resources"},
    {"*", "ZORIGINALHASH", "the application's fingerprint of the file"},
    {"*", "ZSHIFTEDLOCATIONISVALID", "location shifting (1 in the newer versions, 0 in 10.15.0)"},
    // Values of the file that the importer does not read (the test's photo carries none of them).
    {"*", "ZORIGINALCOLORSPACE", "a value of the file not read"},
    {"ZEXTENDEDATTRIBUTES", "ZISO", "a value of the file not read"},
    {"ZEXTENDEDATTRIBUTES", "ZSHUTTERSPEED", "a value of the file not read"},
    {"ZEXTENDEDATTRIBUTES", "ZFOCALLENGTH", "a value of the file not read"},
    {"ZEXTENDEDATTRIBUTES", "ZAPERTURE", "a value of the file not read"},
    {"ZEXTENDEDATTRIBUTES", "ZMETERINGMODE", "a value of the file not read"},
    {"ZEXTENDEDATTRIBUTES", "ZWHITEBALANCE", "a value of the file not read"},
    {"ZEXTENDEDATTRIBUTES", "ZLENSMODEL", "a value of the file not read"},
    {"ZEXTENDEDATTRIBUTES", "ZLATITUDE", "the file's place, which the application's files lacked"},
    {"ZEXTENDEDATTRIBUTES", "ZLONGITUDE", "the file's place, which the application's files lacked"},
    // Moments of time that one batch of the application's imports happened to share.
    {"*", "ZMODIFICATIONDATE", "a moment"},
    {"*", "ZALTERNATEIMPORTIMAGEDATE", "a moment"},
    // Only this writer's rows are made in the test's own transaction: their version is 1, the application's moved on.
    {"*", "Z_OPT", "versions of rows changed later"},
};

// Columns the writer fills where the application's rows here hold nothing or its own value: who imported or made the
// row names the importer, and the fixtures' rows were migrated from models without the column.
const Exception kFilledByTheWriter[] = {
    {"*", "ZIMPORTEDBYBUNDLEIDENTIFIER", "the importer's identity"},
    {"*", "ZIMPORTEDBYDISPLAYNAME", "the importer's identity"},
    {"ZEXTENDEDATTRIBUTES", "ZORIENTATION", "the orientation, which migrated rows lack"},
};

bool listed(const Exception *list, qsizetype size, const QString &table, const QString &column)
{
  for (qsizetype i = 0; i < size; ++i) {
    const Exception &e = list[i];
    if ((QLatin1String(e.table) == QLatin1String("*") || table == QLatin1String(e.table)) &&
        column == QLatin1String(e.column))
      return true;
  }
  return false;
}

bool filledByTheWriter(const QString &table, const QString &column)
{
  return listed(kFilledByTheWriter, std::size(kFilledByTheWriter), table, column);
}

bool excepted(const QString &table, const QString &column)
{
  for (const Exception &e : kExceptions)
    if ((QLatin1String(e.table) == QLatin1String("*") || table == QLatin1String(e.table)) &&
        column == QLatin1String(e.column))
      return true;
  return false;
}

// Fewer rows of the application than this tell nothing about what it does with every row.
constexpr qint64 kFewestRows = 3;

struct Facts
{
  qint64 rows = 0;
  QHash<QString, qint64> filled;
  QHash<QString, QStringList> values; // the distinct values of a column, as text, up to a few
};

Facts factsOf(SqliteDatabase &db, const QString &table, const QString &where)
{
  Facts facts;
  for (const QString &column : db.columns(table)) {
    auto st = db.prepare(QStringLiteral("SELECT count(*), count(%1) FROM %2 WHERE %3").arg(column, table, where));
    EXPECT_TRUE(st) << qPrintable(st.errorOrNone().localizedDescription());
    if (!st)
      return facts;
    EXPECT_TRUE((*st)->forEachRow([&] {
      facts.rows = (*st)->int64(0);
      facts.filled.insert(column, (*st)->int64(1));
    }));
    auto distinct = db.prepare(QStringLiteral("SELECT DISTINCT quote(%1) FROM %2 WHERE %3 AND %1 IS NOT NULL LIMIT 3")
                                   .arg(column, table, where));
    EXPECT_TRUE(distinct);
    if (distinct) {
      EXPECT_TRUE((*distinct)->forEachRow([&] { facts.values[column].append((*distinct)->text(0)); }));
    }
  }
  return facts;
}

// Compares one row of ours with the application's rows of the same kind.
void expectLikeTheApplications(PhotoLibrary &library, const QString &version, const QString &entity,
                               const QString &table, const QString &ours, const QString &theirs)
{
  SqliteDatabase &db = library.database();
  const LibraryModel *model = library.model().value_or(nullptr);
  ASSERT_TRUE(model);
  const Facts app = factsOf(db, table, theirs);
  const Facts mine = factsOf(db, table, ours);
  ASSERT_EQ(mine.rows, 1) << qPrintable(version) << " " << qPrintable(table) << " " << qPrintable(ours);
  if (app.rows < kFewestRows)
    return; // a row or two say little about "every row"
  for (auto it = app.filled.cbegin(); it != app.filled.cend(); ++it) {
    const QString &column = it.key();
    if (excepted(table, column) || column == QLatin1String("Z_PK"))
      continue;
    const QString where = QStringLiteral("%1 %2.%3").arg(version, table, column);
    if (it.value() == app.rows) {
      EXPECT_EQ(mine.filled.value(column), 1) << qPrintable(where) << " is filled in every row of the application";
      const QStringList values = app.values.value(column);
      if (values.size() == 1 && mine.filled.value(column) == 1 && !filledByTheWriter(table, column)) {
        EXPECT_EQ(mine.values.value(column), values) << qPrintable(where) << " has one value in every row";
      }
    } else if (it.value() == 0) {
      // Rows the application made under an older model lack the starting values a newer model gives new rows
      // (migrations add columns empty); a new row has them, as the application's own new rows do.
      const ModelProperty *property = model->propertyForColumn(entity, column);
      if ((!property || !property->defaultValue.isValid()) && !filledByTheWriter(table, column)) {
        EXPECT_EQ(mine.filled.value(column), 0) << qPrintable(where) << " is never filled by the application";
      }
    }
  }
}

// The name under which the test runs the newest fixture made into a newer version.
const char kNewerVersion[] = "newer than Test-15.4.1";

// Makes a copy of the newest fixture look like a version after it, as far as the writer can tell: a newer model
// version whose application fills, on every import and new album, the columns the older one filled on some (the
// importer's identity, the extended attributes' orientation and zone, the original's data-store key, an album's
// dates), and that makes no computed or photo-analysis rows with an asset.
void makeNewerVersion(const QString &path)
{
  auto db = SqliteDatabase::open(path + QStringLiteral("/database/Photos.sqlite"), SqliteDatabase::Mode::ReadWrite);
  ASSERT_TRUE(db);
  for (const char *sql : {
           "UPDATE ZADDITIONALASSETATTRIBUTES SET ZIMPORTEDBYBUNDLEIDENTIFIER = 'com.apple.Photos', "
           "ZIMPORTEDBYDISPLAYNAME = 'Photos'",
           "UPDATE ZGENERICALBUM SET ZIMPORTEDBYBUNDLEIDENTIFIER = 'com.apple.Photos'",
           "UPDATE ZGENERICALBUM SET ZSTARTDATE = coalesce(ZSTARTDATE, ZCREATIONDATE), "
           "ZENDDATE = coalesce(ZENDDATE, ZCREATIONDATE) WHERE ZKIND = 2",
           "UPDATE ZEXTENDEDATTRIBUTES SET ZORIENTATION = 1, ZTIMEZONEOFFSET = coalesce(ZTIMEZONEOFFSET, 0), "
           "ZTIMEZONENAME = coalesce(ZTIMEZONENAME, 'GMT+0000')",
           "UPDATE ZINTERNALRESOURCE SET ZDATASTOREKEYDATA = coalesce(ZDATASTOREKEYDATA, x'030000008000') "
           "WHERE ZVERSION = 0 AND ZDATASTORESUBTYPE = 1",
           "DELETE FROM ZCOMPUTEDASSETATTRIBUTES",
           "DELETE FROM ZPHOTOANALYSISASSETATTRIBUTES",
           "UPDATE ZASSET SET ZCOMPUTEDATTRIBUTES = NULL, ZPHOTOANALYSISATTRIBUTES = NULL",
       })
    ASSERT_TRUE((*db)->execute(QLatin1String(sql))) << sql;
  auto read = (*db)->prepare(QStringLiteral("SELECT Z_VERSION, Z_PLIST FROM Z_METADATA"));
  ASSERT_TRUE(read);
  qint64 version = 0;
  QByteArray plist;
  ASSERT_TRUE((*read)->forEachRow([&] {
    version = (*read)->int64(0);
    plist = (*read)->blob(1);
  }));
  auto metadata = RLPropertyList::valueFromData(plist);
  ASSERT_TRUE(metadata);
  QVariantMap values = metadata->toMap();
  ASSERT_EQ(values.value(QStringLiteral("PLModelVersion")).toLongLong(), 18508);
  values.insert(QStringLiteral("PLModelVersion"), qint64(19100));
  auto written = RLPropertyList::dataFromValue(values, RLPropertyListFormat::Binary);
  ASSERT_TRUE(written);
  auto update = (*db)->prepare(QStringLiteral("UPDATE Z_METADATA SET Z_PLIST = ?1 WHERE Z_VERSION = ?2"));
  ASSERT_TRUE(update);
  (*update)->bind(1, *written);
  (*update)->bind(2, version);
  ASSERT_TRUE((*update)->exec());
}

TEST(RowFactsOnRealLibraries, RowsTheWriterMakesFillWhatEveryRowOfTheApplicationFills)
{
  VELMORA_REQUIRE_FIXTURES();
  for (const char *name : {"Test-15.4.1", "Test-14.6.0", "Test-13.0.0", "Test-10.15.7", "Test-Movie-5_0",
                           "Test-RAW-10.15.1", kNewerVersion}) {
    QTemporaryDir dir;
    const QString version = QString::fromLatin1(name);
    const bool newer = version == QLatin1String(kNewerVersion);
    const QString path = velmora::test::copyFixtureLibrary(
        (newer ? QStringLiteral("Test-15.4.1") : version) + QStringLiteral(".photoslibrary"), dir);
    ASSERT_FALSE(path.isEmpty());
    if (newer)
      makeNewerVersion(path);
    JpegSpec spec;
    spec.dateTimeOriginal = QStringLiteral("2021:05:06 07:08:09");
    spec.offsetTimeOriginal = QStringLiteral("+02:00");
    spec.latitude = 47.37;
    spec.longitude = 8.54;
    spec.cameraMake = QStringLiteral("Maker");
    spec.cameraModel = QStringLiteral("Model 1");
    spec.flash = 16; // not fired
    ASSERT_TRUE(writeJpeg(dir.filePath(QStringLiteral("photo.jpg")), spec));
    ASSERT_TRUE(media_test::writeVideo(dir.filePath(QStringLiteral("video.mp4")),
                                       {.width = 64,
                                        .height = 48,
                                        .frames = 10,
                                        .framesPerSecond = 25,
                                        .creationTime = QStringLiteral("2021-05-06T07:08:09.000000Z"),
                                        .preferH264 = false}));
    auto library = PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadWrite);
    ASSERT_TRUE(library) << name;
    LibraryWriter writer(**library);
    const auto photo = writer.importFile(dir.filePath(QStringLiteral("photo.jpg")));
    const auto video = writer.importFile(dir.filePath(QStringLiteral("video.mp4")));
    ASSERT_TRUE(photo && video) << name;
    ASSERT_TRUE(writer.setCaption(*photo, QStringLiteral("Caption")));
    ASSERT_TRUE(writer.setKeywords(*photo, {QStringLiteral("A keyword nobody used")}));
    const auto folder = writer.createFolder(QStringLiteral("Folder"), QString());
    ASSERT_TRUE(folder);
    const auto album = writer.createAlbum(QStringLiteral("Album"), *folder);
    ASSERT_TRUE(album);

    const LibrarySchema &s = (*library)->schema();
    SqliteDatabase &db = (*library)->database();
    const QString assets = s.asset.name;
    for (const auto &[uuid, kind] : {std::pair{*photo, 0}, std::pair{*video, 1}}) {
      const QString mine = QStringLiteral("ZUUID = '%1'").arg(uuid);
      const QString assetPk = QStringLiteral("(SELECT Z_PK FROM %1 WHERE %2)").arg(assets, mine);
      const QString others =
          QStringLiteral("Z_ENT = %1 AND ZKIND = %2 AND NOT (%3)").arg(s.assetEntity).arg(kind).arg(mine);
      const QString otherAssets = QStringLiteral("ZASSET IN (SELECT Z_PK FROM %1 WHERE %2)").arg(assets, others);
      expectLikeTheApplications(**library, version, s.entityName(s.assetEntity), assets, mine, others);
      for (const char *entity :
           {"AdditionalAssetAttributes", "ExtendedAttributes", "ComputedAssetAttributes",
            "MediaAnalysisAssetAttributes", "AssetAnalysisState", "PhotoAnalysisAssetAttributes"}) {
        const QString table = QLatin1Char('Z') + QString::fromLatin1(entity).toUpper();
        if (!db.tableExists(table))
          continue;
        // Rows the application makes by later analysis in older versions are not made with the asset there.
        qint64 made = 0;
        auto count = db.prepare(QStringLiteral("SELECT count(*) FROM %1 WHERE ZASSET = %2").arg(table, assetPk));
        ASSERT_TRUE(count);
        ASSERT_TRUE((*count)->forEachRow([&] { made = (*count)->int64(0); }));
        // A version that makes no such rows with its assets gets none from the writer either.
        if (newer && (QLatin1String(entity) == QLatin1String("ComputedAssetAttributes") ||
                      QLatin1String(entity) == QLatin1String("PhotoAnalysisAssetAttributes"))) {
          EXPECT_EQ(made, 0) << name << " " << entity;
        }
        if (made == 0)
          continue;
        expectLikeTheApplications(**library, version, QLatin1String(entity), table,
                                  QStringLiteral("ZASSET = %1").arg(assetPk), otherAssets);
      }
      // The original's resource row.
      const QString original =
          QStringLiteral("ZVERSION = 0 AND ZDATASTORESUBTYPE = 1 AND ZRESOURCETYPE = %1").arg(kind);
      expectLikeTheApplications(**library, version, QStringLiteral("InternalResource"),
                                QStringLiteral("ZINTERNALRESOURCE"),
                                QStringLiteral("%1 AND ZASSET = %2").arg(original, assetPk),
                                QStringLiteral("%1 AND %2").arg(original, otherAssets));
    }
    const QString albums = s.album.name;
    for (const auto &[uuid, kind, entity] : {std::tuple{*album, AlbumKindRegular, QStringLiteral("Album")},
                                             std::tuple{*folder, AlbumKindFolder, QStringLiteral("Folder")}})
      expectLikeTheApplications(**library, version, entity, albums, QStringLiteral("ZUUID = '%1'").arg(uuid),
                                QStringLiteral("ZKIND = %1 AND ZUUID != '%2'").arg(int(kind)).arg(uuid));
    expectLikeTheApplications(**library, version, QStringLiteral("Keyword"), s.keyword.name,
                              QStringLiteral("ZTITLE = 'A keyword nobody used'"),
                              QStringLiteral("ZTITLE != 'A keyword nobody used'"));
    expectLikeTheApplications(**library, version, QStringLiteral("AssetDescription"), s.assetDescription.name,
                              QStringLiteral("ZLONGDESCRIPTION = 'Caption'"),
                              QStringLiteral("coalesce(ZLONGDESCRIPTION, '') != 'Caption'"));
  }
}

} // namespace
