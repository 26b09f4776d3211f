/*
 * Tests KLDirectTables, the table and column names the direct store queries: qualified column
 * names and join clauses, mapping raw column names back to members, album kinds from raw kind
 * numbers and from photo framework subtypes, reading a KLDirectResultSet by member, and
 * KLDirectCatalogue finding each model version's own join table and column names. The version
 * cases run on copied fixture libraries and on libraries made by LibraryBuilder, and each checks
 * that the resolved names form a join the database can run.
 */
#include "stores/direct/KLDirectTables.h"

#include "foundation/core/RLReferenceDate.h"
#include "platform/photolibrary/LibraryBuilder.h"
#include "platform/photolibrary/LibrarySchema.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;
using T = KLDirectTables;

// columnName puts the member's table before its column; for join tables the expected names carry
// the catalogue's own entity numbers, which other versions resolve differently.
TEST(DirectTables, ColumnNamesAreQualifiedByTheirOwnTable)
{
  EXPECT_EQ(columnName(T::Asset::uuid), QStringLiteral("ZASSET.ZUUID"));
  EXPECT_EQ(columnName(T::Asset::rowID), QStringLiteral("ZASSET.Z_PK"));
  EXPECT_EQ(columnName(T::Album::rowID), QStringLiteral("ZGENERICALBUM.Z_PK"));
  EXPECT_EQ(columnName(T::Album::name), QStringLiteral("ZGENERICALBUM.ZTITLE"));
  EXPECT_EQ(columnName(T::Keyword::name), QStringLiteral("ZKEYWORD.ZTITLE"));
  EXPECT_EQ(columnName(T::AlbumAssetJoin::assetOrdering), QStringLiteral("Z_30ASSETS.Z_FOK_3ASSETS"));
  EXPECT_EQ(columnName(T::AssetKeywordJoin::keywords), QStringLiteral("Z_1KEYWORDS.Z_47KEYWORDS"));
  EXPECT_EQ(columnName(T::ExtendedAttributes::lensModel), QStringLiteral("ZEXTENDEDATTRIBUTES.ZLENSMODEL"));
  EXPECT_EQ(columnName(T::UnmanagedAdjustment::adjustmentFormatVersion),
            QStringLiteral("ZUNMANAGEDADJUSTMENT.ZADJUSTMENTFORMATVERSION"));
  // The clause joins the given table on its member equal to the other table's member, both
  // qualified.
  EXPECT_EQ(innerJoinClause<T::AlbumAssetJoin>(T::AlbumAssetJoin::assets, T::Asset::rowID),
            QStringLiteral("INNER JOIN Z_30ASSETS ON Z_30ASSETS.Z_3ASSETS = ZASSET.Z_PK"));
}

// Matching is exact and case-sensitive, and only the given table's own column names match.
TEST(DirectTables, RawValuesCompareExactly)
{
  EXPECT_EQ(columnFromRawValue<T::Keyword>(QStringLiteral("ZTITLE")), T::Keyword::name);
  EXPECT_EQ(columnFromRawValue<T::Keyword>(QStringLiteral("ztitle")), std::nullopt);
  EXPECT_EQ(columnFromRawValue<T::Keyword>(QStringLiteral("ZNAME")), std::nullopt);
  EXPECT_EQ(columnFromRawValue<T::Asset>(QStringLiteral("ZMEDIAGROUPUUID")), T::Asset::mediaGroupUuid);
  // Every member comes back from its own column name: a table with two members on one column would not.
  for (size_t i = 0; i < KLDirectTable<T::Asset>::rawValues.size(); ++i)
    EXPECT_EQ(columnFromRawValue<T::Asset>(rawValue(T::Asset(i))), T::Asset(i)) << i;
  // The same round trip for a second table.
  for (size_t i = 0; i < KLDirectTable<T::AdditionalAssetAttributes>::rawValues.size(); ++i)
    EXPECT_EQ(columnFromRawValue<T::AdditionalAssetAttributes>(rawValue(T::AdditionalAssetAttributes(i))),
              T::AdditionalAssetAttributes(i))
        << i;
}

// Each raw number gives a member or nullopt, and each member a four-character album type; two
// different kinds share "aluk". Numbers close to known ones, such as 3998 and 1602, must give
// nothing.
TEST(DirectTables, AlbumKindsAndTheirTypes)
{
  struct Case
  {
    qint64 raw;
    std::optional<KLDirectAlbumKind> kind;
    const char *type;
  };
  const Case cases[] = {
      {2, KLDirectAlbumKind::album, "albm"},
      {1505, KLDirectAlbumKind::sharedAlbum, "shar"},
      {1506, KLDirectAlbumKind::kind1506, "aluk"},
      {1507, KLDirectAlbumKind::smartAlbum, "smrt"},
      {1600, KLDirectAlbumKind::userLibrary, "aral"},
      {1627, KLDirectAlbumKind::kind1627, "aluk"},
      {1630, KLDirectAlbumKind::raw, "rawp"},
      {1639, KLDirectAlbumKind::spatial, "spat"},
      {3999, KLDirectAlbumKind::rootFolder, "topa"},
      {4000, KLDirectAlbumKind::folder, "fldr"},
      {1511, std::nullopt, nullptr},
      {1, std::nullopt, nullptr},
      {3998, std::nullopt, nullptr},
      {1602, std::nullopt, nullptr},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(KLDirectAlbumKindFromRawValue(c.raw), c.kind) << c.raw;
    if (c.kind) {
      // Only known kinds have a type to check.
      EXPECT_EQ(albumType(*c.kind).description(), QLatin1String(c.type)) << c.raw;
    }
  }
}

// Four subtypes map to a kind; hidden, recently added, unable to upload, cloud shared and the any
// subtype map to none.
TEST(DirectTables, PhotoFrameworkSubtypesGiveTheirBuiltInAlbums)
{
  EXPECT_EQ(albumKind(PHAssetCollectionSubtypeSmartAlbumUserLibrary), KLDirectAlbumKind::userLibrary);
  EXPECT_EQ(albumKind(PHAssetCollectionSubtypeAlbumRegular), KLDirectAlbumKind::album);
  EXPECT_EQ(albumKind(PHAssetCollectionSubtypeSmartAlbumGeneric), KLDirectAlbumKind::smartAlbum);
  EXPECT_EQ(albumKind(PHAssetCollectionSubtypeSmartAlbumSpatial), KLDirectAlbumKind::spatial);
  for (auto none : {PHAssetCollectionSubtypeSmartAlbumAllHidden, PHAssetCollectionSubtypeSmartAlbumRecentlyAdded,
                    PHAssetCollectionSubtypeSmartAlbumUnableToUpload, PHAssetCollectionSubtypeAlbumCloudShared,
                    PHAssetCollectionSubtypeAny})
    EXPECT_EQ(albumKind(none), std::nullopt) << qint64(none);
}

// A one-row table holding just the selected columns. ZDATECREATED 0 gives the reference date
// itself; ZADDEDDATE 86400.5 seconds gives the reference date plus 86400500 ms, one day and half a
// second; the NULL filename gives nullopt.
TEST(DirectTables, ResultSetReadsByBareColumnName)
{
  QTemporaryDir dir;
  auto db =
      EXPECT_VALUE(RLSqliteDatabase::open(dir.filePath(QStringLiteral("t.sqlite")), RLSqliteDatabase::Mode::Create));
  ASSERT_TRUE(db);
  ASSERT_OK(db->execute(QStringLiteral("CREATE TABLE ZASSET (Z_PK INTEGER PRIMARY KEY, ZUUID TEXT, ZFAVORITE "
                                       "INTEGER, ZDATECREATED REAL, ZADDEDDATE REAL, ZFILENAME TEXT, ZWIDTH INTEGER);"
                                       "INSERT INTO ZASSET VALUES (1, 'A', 1, 0, 86400.5, NULL, 640)")));
  // The select is given qualified names, yet the set is read by member, so it must match them to
  // the bare result columns.
  auto set = EXPECT_VALUE(KLDirectResultSet::select(*db,
                                                    {columnName(T::Asset::uuid), columnName(T::Asset::favorite),
                                                     columnName(T::Asset::date), columnName(T::Asset::addedDate),
                                                     columnName(T::Asset::filename), columnName(T::Asset::width)},
                                                    QStringLiteral("FROM ZASSET WHERE Z_PK = ?"), {1}));
  ASSERT_TRUE(EXPECT_VALUE(set.next()));
  EXPECT_EQ(set.string(T::Asset::uuid), QStringLiteral("A"));
  EXPECT_TRUE(set.boolean(T::Asset::favorite));
  EXPECT_EQ(set.integer(T::Asset::width), 640);
  // 0 is the reference date itself, not an absent date.
  EXPECT_EQ(set.date(T::Asset::date), RLReferenceDate());
  EXPECT_EQ(set.date(T::Asset::addedDate), RLReferenceDate().addMSecs(86400500));
  EXPECT_EQ(set.string(T::Asset::filename), std::nullopt);
  // A column the select did not name reads like a NULL cell.
  EXPECT_EQ(set.string(T::Asset::typeIdentifier), std::nullopt);
  // height was not selected either, and reads as 0.
  EXPECT_EQ(set.integer(T::Asset::height), 0);
  // The single row has been read, so the next step reports the end.
  EXPECT_FALSE(EXPECT_VALUE(set.next()));
}

namespace {

// One model version's expected names: the asset table, the album-asset join table and its two
// columns, and the keywords column of Z_1KEYWORDS.
struct Resolution
{
  const char *library; // a fixture library, or a builder version when `built`
  bool built;
  const char *assetTable;
  const char *albumJoin;
  const char *albumJoinAlbums;
  const char *albumJoinAssets;
  const char *keywordJoinKeywords;
  std::vector<const char *> missing; // catalogue columns the version lacks (a sample, not all)
};

// Parameterised by Resolution; the body picks a copied fixture or a built library by the built
// flag.
class CatalogueResolution : public ::testing::TestWithParam<Resolution>
{};

} // namespace

// Join tables and their columns carry entity numbers that differ per model version; the catalogue's names are
// those of one version only, and resolution must find every version's own.
TEST_P(CatalogueResolution, ResolvesTheDatabasesOwnNames)
{
  const Resolution &r = GetParam();
  QTemporaryDir dir;
  QString library;
  // Built libraries need no fixture files; fixture libraries are first copied into the temporary
  // folder.
  if (r.built) {
    library = dir.filePath(QStringLiteral("Built.photoslibrary"));
    ASSERT_OK(photolibrary::LibraryBuilder::createEmpty(library, QLatin1String(r.library)));
  } else {
    VELMORA_REQUIRE_FIXTURES();
    library = test::copyFixtureLibrary(QLatin1String(r.library), dir);
    ASSERT_FALSE(library.isEmpty());
  }
  auto db = EXPECT_VALUE(
      RLSqliteDatabase::open(library + QStringLiteral("/database/Photos.sqlite"), RLSqliteDatabase::Mode::ReadOnly));
  ASSERT_TRUE(db);
  auto schema = EXPECT_VALUE(photolibrary::LibrarySchema::read(*db));
  // resolve is given both the schema and the database, so the names come from this version's own
  // tables.
  const KLDirectCatalogue catalogue = KLDirectCatalogue::resolve(schema, *db);

  EXPECT_EQ(catalogue.tableName<T::Asset>(), QLatin1String(r.assetTable));
  EXPECT_EQ(catalogue.tableName<T::AlbumAssetJoin>(), QLatin1String(r.albumJoin));
  EXPECT_EQ(catalogue.columnName(T::AlbumAssetJoin::albums),
            QLatin1String(r.albumJoin) + QLatin1Char('.') + QLatin1String(r.albumJoinAlbums));
  EXPECT_EQ(catalogue.columnName(T::AlbumAssetJoin::assets),
            QLatin1String(r.albumJoin) + QLatin1Char('.') + QLatin1String(r.albumJoinAssets));
  // The keyword join table keeps the name Z_1KEYWORDS in every case; only its keywords column
  // changes.
  EXPECT_EQ(catalogue.columnName(T::AssetKeywordJoin::keywords),
            QStringLiteral("Z_1KEYWORDS.") + QLatin1String(r.keywordJoinKeywords));
  for (const char *column : r.missing)
    EXPECT_TRUE(catalogue.missingColumns().contains(QLatin1String(column))) << column;
  // Plain asset columns follow the resolved table name, which for 10.15.7 is ZGENERICASSET.
  EXPECT_EQ(catalogue.columnName(T::Asset::uuid), QLatin1String(r.assetTable) + QStringLiteral(".ZUUID"));

  // The resolved names make a join the database runs: album members joined to their assets.
  const QString sql =
      QStringLiteral("SELECT COUNT(*) FROM %1 INNER JOIN %2 ON %3 = %4")
          .arg(catalogue.tableName<T::AlbumAssetJoin>(), catalogue.tableName<T::Asset>(),
               *catalogue.columnName(T::AlbumAssetJoin::assets), *catalogue.columnName(T::Asset::rowID));
  // Preparing fails if a resolved name is absent from the database, and COUNT(*) always returns
  // one row, so a step with a row shows the join runs even on an empty library.
  auto statement = EXPECT_VALUE(db->prepareUncached(sql));
  ASSERT_TRUE(statement);
  EXPECT_TRUE(EXPECT_VALUE(statement->step()));
}

// Four fixture libraries and two built ones; the built 15.4.1 and 10.15.7 libraries expect the
// same table and join names as their fixtures.
INSTANTIATE_TEST_SUITE_P(
    Versions, CatalogueResolution,
    ::testing::Values(
        Resolution{
            "Test-15.4.1.photoslibrary", false, "ZASSET", "Z_30ASSETS", "Z_30ALBUMS", "Z_3ASSETS", "Z_47KEYWORDS", {}},
        Resolution{"Test-14.6.0.photoslibrary",
                   false,
                   "ZASSET",
                   "Z_29ASSETS",
                   "Z_29ALBUMS",
                   "Z_3ASSETS",
                   "Z_41KEYWORDS",
                   {"ZASSET.ZADJUSTMENTSSTATE", "ZASSET.ZAVALANCHEKIND"}},
        Resolution{"Test-13.0.0.photoslibrary",
                   false,
                   "ZASSET",
                   "Z_28ASSETS",
                   "Z_28ALBUMS",
                   "Z_3ASSETS",
                   "Z_40KEYWORDS",
                   {"ZASSET.ZADJUSTMENTSSTATE", "ZASSET.ZSPATIALTYPE"}},
        Resolution{"Test-10.15.7.photoslibrary",
                   false,
                   "ZGENERICASSET",
                   "Z_26ASSETS",
                   "Z_26ALBUMS",
                   "Z_34ASSETS",
                   "Z_37KEYWORDS",
                   {"ZASSET.ZADJUSTMENTSSTATE", "ZINTERNALRESOURCE.ZCOMPACTUTI"}},
        Resolution{"15.4.1", true, "ZASSET", "Z_30ASSETS", "Z_30ALBUMS", "Z_3ASSETS", "Z_47KEYWORDS", {}},
        Resolution{"10.15.7",
                   true,
                   "ZGENERICASSET",
                   "Z_26ASSETS",
                   "Z_26ALBUMS",
                   "Z_34ASSETS",
                   "Z_37KEYWORDS",
                   {"ZASSET.ZADJUSTMENTSSTATE"}}),
    [](const ::testing::TestParamInfo<Resolution> &info) {
      // Test names may hold only letters, digits and underscores, so dots and dashes become
      // underscores; built cases get a suffix.
      return QString::fromLatin1(info.param.library)
          .replace(QLatin1Char('.'), QLatin1Char('_'))
          .replace(QLatin1Char('-'), QLatin1Char('_'))
          .append(info.param.built ? QStringLiteral("_built") : QString())
          .toStdString();
    });

// The catalogue describes the 15.x model column for column: nothing it names is missing there.
TEST(DirectTables, NothingMissingInTheModelTheCatalogueDescribes)
{
  VELMORA_REQUIRE_FIXTURES();
  QTemporaryDir dir;
  const QString library = test::copyFixtureLibrary(QStringLiteral("Test-15.4.1.photoslibrary"), dir);
  auto db = EXPECT_VALUE(
      RLSqliteDatabase::open(library + QStringLiteral("/database/Photos.sqlite"), RLSqliteDatabase::Mode::ReadOnly));
  ASSERT_TRUE(db);
  auto schema = EXPECT_VALUE(photolibrary::LibrarySchema::read(*db));
  // An empty list means every column the catalogue names exists in this version's tables.
  EXPECT_EQ(KLDirectCatalogue::resolve(schema, *db).missingColumns(), QStringList());
}
