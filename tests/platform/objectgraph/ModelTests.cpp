/*
 * Checks the object-graph model that NSPersistentStore::open reads from a photo library's
 * Photos.sqlite against expected values for each of four fixture libraries. Each case copies its
 * fixture into a fresh temporary directory, opens the copy as a cached copy, then looks up
 * entities by name and compares entity numbers, tables, superentities, join tables and columns,
 * foreign-key columns and tombstone attribute lists with a row of kModelCases. A second test
 * compares an attribute that one version has and the other lacks. A third checks that open refuses
 * a file that is not a database and a path that does not exist.
 */
#include "platform/objectgraph/NSManagedObjectModel.h"
#include "platform/objectgraph/NSPersistentStore.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>

namespace velmora::objectgraph {
namespace {

struct ModelCase
{
  const char *library;
  // Entity numbers differ between versions, for example Album is 26 in 10.15.7 but 28 in 13.0.0,
  // so none of them is hard-coded in the test body.
  int album, asset, keyword, genericAlbum, folder;
  // assetColumn serves both as the album join's destination column and as the asset side's source
  // column.
  const char *albumJoin, *assetColumn, *keywordJoin, *keywordColumn;
};

// Entity numbers and join tables as the photo application wrote them in each version.
const ModelCase kModelCases[] = {
    {"Test-10.15.7.photoslibrary", 26, 34, 37, 25, 32, "Z_26ASSETS", "Z_34ASSETS", "Z_1KEYWORDS", "Z_37KEYWORDS"},
    {"Test-13.0.0.photoslibrary", 28, 3, 40, 27, 36, "Z_28ASSETS", "Z_3ASSETS", "Z_1KEYWORDS", "Z_40KEYWORDS"},
    {"Test-14.6.0.photoslibrary", 29, 3, 41, 28, 37, "Z_29ASSETS", "Z_3ASSETS", "Z_1KEYWORDS", "Z_41KEYWORDS"},
    {"Test-15.4.1.photoslibrary", 30, 3, 47, 29, 38, "Z_30ASSETS", "Z_3ASSETS", "Z_1KEYWORDS", "Z_47KEYWORDS"},
};

TEST(ObjectGraphModel, ReadsEntitiesJoinTablesAndTombstonesFromEachLibrary)
{
  VELMORA_REQUIRE_FIXTURES();
  // SCOPED_TRACE tags each failure with the library name, and every iteration gets its own
  // QTemporaryDir, so the copies of earlier cases never interfere.
  for (const ModelCase &c : kModelCases) {
    SCOPED_TRACE(c.library);
    QTemporaryDir dir;
    const QString copy = test::copyFixtureLibrary(QLatin1String(c.library), dir);
    ASSERT_FALSE(copy.isEmpty());
    auto store = NSPersistentStore::open(copy + QStringLiteral("/database/Photos.sqlite"),
                                         NSPersistentStore::Access::CachedCopy);
    ASSERT_OK(store);
    const NSManagedObjectModel &model = *(*store)->model();
    // Every store must report a non-empty identifier, whatever the version.
    EXPECT_FALSE((*store)->identifier().isEmpty());

    const NSEntityDescription *album = model.entity(QStringLiteral("Album"));
    const NSEntityDescription *folder = model.entity(QStringLiteral("Folder"));
    const NSEntityDescription *keyword = model.entity(QStringLiteral("Keyword"));
    const NSEntityDescription *attributes = model.entity(QStringLiteral("AdditionalAssetAttributes"));
    // ASSERT stops this case before the dereferences below if any of the four lookups returned
    // null.
    ASSERT_TRUE(album && folder && keyword && attributes);
    EXPECT_EQ(album->number, c.album);
    EXPECT_EQ(keyword->number, c.keyword);
    EXPECT_EQ(album->table, QStringLiteral("ZGENERICALBUM"));
    // A folder is a generic album, not an album: it has no member list.
    EXPECT_EQ(folder->number, c.folder);
    EXPECT_EQ(folder->superentityName, QStringLiteral("GenericAlbum"));
    // GenericAlbum's entityNumbers includes its subentity Folder's number, so a query on the
    // parent can match rows of the child.
    EXPECT_EQ(model.entity(QStringLiteral("GenericAlbum"))->number, c.genericAlbum);
    EXPECT_EQ(folder->relationship(QStringLiteral("assets")), nullptr);
    EXPECT_TRUE(model.entity(QStringLiteral("GenericAlbum"))->entityNumbers.contains(c.folder));

    const NSRelationshipDescription *assets = album->relationship(QStringLiteral("assets"));
    ASSERT_TRUE(assets);
    EXPECT_TRUE(assets->toMany && assets->ordered);
    EXPECT_EQ(assets->joinTable, QLatin1String(c.albumJoin));
    // The source column is built from the album number, so the 10.15.7 case with album 26 expects
    // "Z_26ALBUMS".
    EXPECT_EQ(assets->joinSourceColumn, QStringLiteral("Z_%1ALBUMS").arg(c.album));
    EXPECT_EQ(assets->joinDestinationColumn, QLatin1String(c.assetColumn));
    // The order column is "Z_FOK_" followed by the asset column without its leading "Z_":
    // "Z_34ASSETS" gives "Z_FOK_34ASSETS".
    EXPECT_EQ(assets->joinOrderColumn, QStringLiteral("Z_FOK_") + QLatin1String(c.assetColumn).mid(2));

    // The other side of the same join table, unordered.
    const NSEntityDescription *asset = model.entity(QStringLiteral("Asset"));
    ASSERT_TRUE(asset);
    const NSRelationshipDescription *albums = asset->relationship(QStringLiteral("albums"));
    ASSERT_TRUE(albums);
    EXPECT_EQ(albums->joinTable, QLatin1String(c.albumJoin));
    EXPECT_EQ(albums->joinSourceColumn, QLatin1String(c.assetColumn));
    // Only the album-to-assets side is ordered, so the inverse side of the same table has no order
    // column.
    EXPECT_TRUE(albums->joinOrderColumn.isEmpty());

    const NSRelationshipDescription *keywords = attributes->relationship(QStringLiteral("keywords"));
    ASSERT_TRUE(keywords);
    EXPECT_EQ(keywords->joinTable, QLatin1String(c.keywordJoin));
    EXPECT_EQ(keywords->joinDestinationColumn, QLatin1String(c.keywordColumn));

    // One-to-many through the children's key, in the folder's order.
    const NSRelationshipDescription *children = folder->relationship(QStringLiteral("childCollections"));
    ASSERT_TRUE(children);
    // childCollections has no join table; it is read through the ZPARENTFOLDER key on the child
    // rows, ordered by Z_FOK_PARENTFOLDER.
    EXPECT_EQ(children->inverseColumn, QStringLiteral("ZPARENTFOLDER"));
    EXPECT_EQ(children->inverseOrderColumn, QStringLiteral("Z_FOK_PARENTFOLDER"));
    const NSRelationshipDescription *toAttributes = asset->relationship(QStringLiteral("additionalAttributes"));
    ASSERT_TRUE(toAttributes);
    // A to-one relationship names its own foreign-key column on the source row.
    EXPECT_EQ(toAttributes->column, QStringLiteral("ZADDITIONALATTRIBUTES"));

    // Tombstones: the preserved attributes by name; an album's uuid is the third of cloudDeleteState, cloudGUID, uuid.
    const QStringList albumTombstone = model.entity(QStringLiteral("GenericAlbum"))->tombstoneAttributes;
    // The index checks the order of the list, not just that uuid is present; the streamed message
    // prints the whole list when it fails.
    EXPECT_EQ(albumTombstone.indexOf(QStringLiteral("uuid")), 2) << albumTombstone.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(asset->tombstoneAttributes.contains(QStringLiteral("uuid")));
  }
}

TEST(ObjectGraphModel, ColumnsAVersionLacksReadAsAbsentAndAssetTombstoneFollowsTheModel)
{
  VELMORA_REQUIRE_FIXTURES();
  QTemporaryDir dir;
  // Both fixtures are copied into the same temporary directory; copyFixtureLibrary keeps them
  // apart by library name.
  const QString older = test::copyFixtureLibrary(QStringLiteral("Test-14.6.0.photoslibrary"), dir);
  const QString newer = test::copyFixtureLibrary(QStringLiteral("Test-15.4.1.photoslibrary"), dir);
  auto store14 =
      NSPersistentStore::open(older + QStringLiteral("/database/Photos.sqlite"), NSPersistentStore::Access::CachedCopy);
  auto store15 =
      NSPersistentStore::open(newer + QStringLiteral("/database/Photos.sqlite"), NSPersistentStore::Access::CachedCopy);
  ASSERT_OK(store14);
  ASSERT_OK(store15);
  const NSEntityDescription *asset14 = (*store14)->model()->entity(QStringLiteral("Asset"));
  const NSAttributeDescription *adjustments14 = asset14->attribute(QStringLiteral("adjustmentsState"));
  // The older model may either lack the attribute or have it without a column, and both count as
  // absent.
  EXPECT_TRUE(!adjustments14 || adjustments14->column.isEmpty());
  const NSEntityDescription *asset15 = (*store15)->model()->entity(QStringLiteral("Asset"));
  ASSERT_TRUE(asset15->attribute(QStringLiteral("adjustmentsState")));
  EXPECT_EQ(asset15->attribute(QStringLiteral("adjustmentsState"))->column, QStringLiteral("ZADJUSTMENTSSTATE"));
  // 15.4.1: cloudAssetGUID, cloudDeleteState, deleteReason, trashedDate, trashedReason, uuid.
  EXPECT_EQ(asset15->tombstoneAttributes.indexOf(QStringLiteral("uuid")), 5)
      << asset15->tombstoneAttributes.join(QLatin1Char(',')).toStdString();
}

TEST(ObjectGraphModel, OpeningSomethingElseFails)
{
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("not.sqlite"));
  ASSERT_TRUE(test::writeFileBytes(path, QByteArray("not a database at all, just text")));
  // Neither call reaches the model step: arbitrary text and a missing path must both fail at open,
  // even in LiveReadOnly mode.
  EXPECT_FALSE(NSPersistentStore::open(path, NSPersistentStore::Access::LiveReadOnly));
  EXPECT_FALSE(
      NSPersistentStore::open(dir.filePath(QStringLiteral("missing.sqlite")), NSPersistentStore::Access::LiveReadOnly));
}

} // namespace
} // namespace velmora::objectgraph
