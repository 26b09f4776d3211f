/*
 * Tests KLTestLibraryStats. The stats are taken from a fake library store, encoded to a property
 * list and decoded back, and checkEquality's mismatches are compared with their description
 * strings. The first test checks the depth-first order of nested folders and albums, and which
 * optional asset values are encoded. The second compares hand-built stats and checks the exact
 * mismatch sentences and their order.
 */
#include "librarystore/tracker/KLTestLibraryStats.h"

#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "tests/librarystore/fake/KLFakeLibraryStore.h"
#include "tests/support/TestSupport.h"

#include <QTimeZone>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::fake;

namespace {

KLTestCollectionStats album(const QString &uuid, const QString &name, int photos = 0)
{
  KLTestCollectionStats stats;
  stats.uuid = uuid;
  stats.name = name;
  // Fills in `photos` default asset entries, so the asset count compared is the vector's size.
  stats.assets.resize(size_t(photos));
  return stats;
}

KLTestAssetStats photo(const QString &filename, std::optional<double> date)
{
  KLTestAssetStats stats;
  // The uuid is the filename, so mismatch text shows the filename in both places.
  stats.uuid = filename;
  stats.filename = filename;
  stats.date = date;
  return stats;
}

QStringList descriptions(const std::vector<KLTestMismatch> &mismatches)
{
  QStringList texts;
  for (const KLTestMismatch &mismatch : mismatches)
    texts << KLTestMismatchDescription(mismatch);
  return texts;
}

} // namespace

TEST(KLTestLibraryStatsTests, SnapshotWalksFoldersDepthFirstAndEncodesOnlyPresentValues)
{
  auto store = FakeLibraryStore::make(QStringLiteral("SNAP"), QStringLiteral("Snap"));
  AssetSpec dated{.uuid = QStringLiteral("P1"),
                  .filename = QStringLiteral("p1.jpg"),
                  .date = QDateTime(QDate(2001, 1, 1), QTime(0, 1), QTimeZone::utc()),
                  .name = QStringLiteral("Title")};
  // The encoded uuid is this original uuid, not P1.
  dated.originalUuid = QStringLiteral("SOURCE-P1");
  store->addAsset(dated);
  store->addAsset({.uuid = QStringLiteral("P2"), .filename = QStringLiteral("p2.jpg")});
  store->addFolder(QStringLiteral("F1"), QStringLiteral("Events"));
  store->addFolder(QStringLiteral("F2"), QStringLiteral("Inner"), QStringLiteral("F1"));
  // A2 is added before A1 but sits in the deeper folder F2. Depth-first order places the whole F2
  // subtree before A1.
  store->addAlbum(QStringLiteral("A2"), QStringLiteral("Deep"), {QStringLiteral("P2")}, QStringLiteral("F2"));
  store->addAlbum(QStringLiteral("A1"), QStringLiteral("Party"), {QStringLiteral("P1")}, QStringLiteral("F1"));

  const KLTestLibraryStats stats = KLTestLibraryStats::fromLibraryStore(*store);
  EXPECT_EQ(stats.uuid, "SNAP");
  EXPECT_EQ(stats.objectName(), "Snap");
  QStringList uuids;
  for (const auto &collection : stats.collections)
    uuids << collection.uuid;
  // Other collections may come before F1, so its position is searched for rather than assumed.
  const qsizetype events = uuids.indexOf(QStringLiteral("F1"));
  ASSERT_GE(events, 0) << uuids.join(QLatin1Char(',')).toStdString();
  EXPECT_EQ(uuids.mid(events, 4), QStringList({"F1", "F2", "A2", "A1"}));
  // childUuids lists only the direct children of F1.
  EXPECT_EQ(stats.collections[size_t(events)].childUuids, QStringList({"F2", "A1"}));

  ASSERT_EQ(stats.assets.size(), 2u);
  const QVariantMap first = stats.assets[0].encoded();
  EXPECT_EQ(first.value("uuid"), "SOURCE-P1");
  // The date is encoded as seconds from a reference instant. This asset's time is one minute after
  // it, giving 60.0.
  EXPECT_EQ(first.value("date").toDouble(), 60.0);
  const QVariantMap second = stats.assets[1].encoded();
  // P2 has no date or name, so neither key is encoded.
  EXPECT_FALSE(second.contains("date") || second.contains("name"));
  // Assets encode objectType 1, and the library stats encode 0.
  EXPECT_EQ(second.value("objectType"), qint64(1));

  auto plist = KLEncodeToPropertyList(stats.encoded());
  ASSERT_OK(plist);
  EXPECT_EQ(plist->value("objectType"), qint64(0));
  auto back = KLTestLibraryStats::decode(*plist);
  ASSERT_OK(back);
  EXPECT_TRUE(back->checkEquality(stats).empty());
  // A list at the top level cannot be cast to a property list.
  EXPECT_EQ(KLEncodeToPropertyList(QVariantList{1, 2}).error().localizedDescription(), "Couldn't cast to plist");

  // With no library name, objectName falls back to the uuid, and no libraryName key is encoded.
  KLTestLibraryStats unnamed;
  unnamed.uuid = QStringLiteral("ID");
  EXPECT_EQ(unnamed.objectName(), "ID");
  EXPECT_FALSE(unnamed.encoded().contains("libraryName"));
}

TEST(KLTestLibraryStatsTests, ComparisonReportsEveryDifferenceInOrder)
{
  KLTestLibraryStats left;
  left.collections = {album("C1", "Trip", 2), album("C2", QStringLiteral("Caf\u00e9")), album("C3", "Extra")};
  left.assets = {photo("a.jpg", 10.5), photo("b.jpg", 3)};
  KLTestLibraryStats right;
  // The right-hand collections have other uuids, one fewer asset in the first, and the second name
  // in decomposed form.
  right.collections = {album("X1", "Trip", 1), album("X2", QStringLiteral("Cafe\u0301"))};
  right.assets = {photo("a.jpg", std::nullopt), photo("b.jpg", 3)};

  // The expected order is the name diff, then the count, then position-by-position mismatches.
  // Differing uuids and the decomposed name are not reported, since the second names produce no
  // line.
  EXPECT_EQ(descriptions(left.checkEquality(right)),
            QStringList({"collections diff: insert 2 “Extra”", "collections count mismatch: 3 != 2",
                         "collection uuid C1 objectName Trip assetCount mismatch: 2 != 1",
                         "asset uuid a.jpg objectName a.jpg date mismatch: Optional(10.5) != nil"}));
  EXPECT_TRUE(left.checkEquality(left).empty());

  // Only the left uuid decides whether a well-known folder is skipped.
  KLTestLibraryStats group;
  group.collections = {album(KLUUIDAlbumsGroup, "Albums")};
  KLTestLibraryStats renamed;
  renamed.collections = {album(KLUUIDAlbumsGroup, "Alben")};
  // The diff still lists the renamed group. No per-field name mismatch is added, because the left
  // uuid is a well-known folder.
  EXPECT_EQ(descriptions(group.checkEquality(renamed)), QStringList({"collections diff: remove 0 “Alben”, insert 0 "
                                                                     "“Albums”"}));
  // With the sides swapped the left uuid is still well-known, so only the diff line appears.
  EXPECT_EQ(descriptions(renamed.checkEquality(group)).size(), 1);
  // The left uuid Z is not well-known, so the name mismatch is reported after the diff.
  EXPECT_EQ(descriptions(KLTestLibraryStats{.collections = {album("Z", "Albums")}}.checkEquality(renamed)).last(),
            "collection uuid Z objectName Albums name mismatch: Albums != Alben");
}
