// First: the operation headers use the global qHash unqualified, which a later velmora::qHash would hide.
#include "librarystore/store/KLAssetStatistics.h"

#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/store/KLLibraryStoreGroup.h"
#include "tests/librarystore/fake/KLFakeLibraryStore.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::fake;

namespace {

std::shared_ptr<FakeLibraryStore> storeWith(const QString &identifier, int photos)
{
  auto store = FakeLibraryStore::make(identifier);
  for (int i = 0; i < photos; ++i)
    store->addAsset({.uuid = identifier + QString::number(i),
                     .filename = QStringLiteral("f%1.jpg").arg(i),
                     .date = QDateTime::fromSecsSinceEpoch(1000 - i)});
  return store;
}

} // namespace

TEST(KLLibraryStoreGroupTests, EmptyGroupHasNothingAndCallsNobody)
{
  KLLibraryStoreGroup group;
  EXPECT_EQ(group.totalPhotoCount(), 0);
  EXPECT_EQ(group.assetCount(), 0);
  EXPECT_TRUE(group.storesAndTypes().empty() && group.reportLibraryInfos().empty() && group.allLibraryStores().empty());
  EXPECT_FALSE(group.asset(KLObjectIdentifier(QStringLiteral("U"), QStringLiteral("L"))));
  EXPECT_TRUE(group.enumerateAssets([](const KLAssetPtr &) -> RLResult<> {
    ADD_FAILURE();
    return {};
  }));
  const QVariantMap debug = group.debugDictionary();
  EXPECT_EQ(debug.value(QStringLiteral("sourceStores")).toList().size(), 0);
  EXPECT_FALSE(debug.contains(QStringLiteral("destinationStore")));
  EXPECT_TRUE(group.description().contains(QStringLiteral("sourceStores")));
}

// The group keeps one store per library identifier, but storesAndTypes and reportLibraryInfos keep
// all four stores. They list the sources in the order given and the destination last. Here A has a
// source and the destination, and B has two sources.
TEST(KLLibraryStoreGroupTests, OneStorePerLibraryWithRolesKeptInOrder)
{
  auto sourceA = storeWith(QStringLiteral("A"), 2);
  auto sourceB1 = storeWith(QStringLiteral("B"), 3);
  auto sourceB2 = storeWith(QStringLiteral("B"), 4);
  auto destinationA = storeWith(QStringLiteral("A"), 5);
  const KLLibraryStoreGroup group({sourceA, sourceB1, sourceB2}, destinationA);

  EXPECT_EQ(group.libraryStores().size(), 2);
  EXPECT_EQ(group.libraryStore(QStringLiteral("A")), destinationA); // the destination wins
  EXPECT_EQ(group.libraryStore(QStringLiteral("B")), sourceB2);     // a later source wins
  // Only the stores kept per library count: destinationA's 5 plus sourceB2's 4. The 2 in sourceA
  // and the 3 in sourceB1 are left out.
  EXPECT_EQ(group.totalPhotoCount(), 5 + 4);
  const auto roles = group.storesAndTypes();
  ASSERT_EQ(roles.size(), 4u);
  EXPECT_EQ(roles[0], std::make_pair(KLLibraryStorePtr(sourceA), KLLibraryStoreType::source));
  EXPECT_EQ(roles[3], std::make_pair(KLLibraryStorePtr(destinationA), KLLibraryStoreType::destination));
  const auto infos = group.reportLibraryInfos();
  ASSERT_EQ(infos.size(), 4u);
  // Entry 2 is sourceB2, third in input order, so it reports 4 photos.
  EXPECT_EQ(infos[2].assetCount, KLAssetCount::photos(4));
  EXPECT_EQ(infos[3].storeType, KLLibraryStoreType::destination);
  const KLLibraryDescriptorGroup descriptors = group.libraryDescriptorGroup();
  EXPECT_EQ(descriptors.sourceDescriptors.size(), 3);
  EXPECT_EQ(descriptors.destinationDescriptor, destinationA->libraryDescriptor());
  EXPECT_TRUE(group.debugDictionary().contains(QStringLiteral("destinationStore")));

  // Only sourceB2 has a B3, since sourceB1 holds B0 to B2. Finding it shows the lookup goes to the
  // store kept for library B. Library Z has no store, so its lookup finds nothing.
  EXPECT_EQ(group.asset(KLObjectIdentifier(QStringLiteral("B3"), QStringLiteral("B")))->uuid(), QStringLiteral("B3"));
  EXPECT_FALSE(group.asset(KLObjectIdentifier(QStringLiteral("A0"), QStringLiteral("Z"))));
  // None of the other stores made an asset, and the lookup for library Z reached no store at all.
  EXPECT_EQ(sourceA->assetCreations + sourceB1->assetCreations + destinationA->assetCreations, 0);

  // The copy keeps both the two-entry map from library to store and the four-entry role list. Its
  // A store is still the one with destinationA's 5 assets.
  const KLLibraryStoreGroup copy = group.createCopy();
  EXPECT_EQ(copy.libraryStores().size(), 2);
  EXPECT_EQ(copy.storesAndTypes().size(), 4u);
  EXPECT_EQ(copy.libraryStore(QStringLiteral("A"))->assetCount(), 5);
}

// Enumeration runs through one library after another and stops as soon as a callback fails,
// returning that failure.
TEST(KLLibraryStoreGroupTests, EnumerationVisitsEachLibrarySortedAndStopsAtTheFirstFailure)
{
  const KLLibraryStoreGroup group{storeWith(QStringLiteral("A"), 3), storeWith(QStringLiteral("B"), 3)};
  QStringList seen;
  ASSERT_TRUE(group.enumerateAllAssets([&](const KLAssetPtr &asset) -> RLResult<> {
    seen.append(asset->uuid());
    return {};
  }));
  ASSERT_EQ(seen.size(), 6);
  // Sorted by date inside each library: the last made is the oldest.
  EXPECT_EQ(seen[0].right(1), QStringLiteral("2"));
  // storeWith dates asset i at 1000 - i seconds. So in each library of three, index 2 (998) comes
  // first and index 0 (1000) comes last.
  EXPECT_EQ(seen[2].right(1), QStringLiteral("0"));

  // The test does not fix which library comes first, so it reads the second library's identifier
  // from the fourth uuid.
  const QString secondLibrary = seen[3].left(1);
  QStringList visited;
  // The callback fails on the first asset of the second library. That gives 3 visits in the first
  // library plus the failing one, 4 in all, and nothing after it.
  const auto failed = group.enumerateAllAssets([&](const KLAssetPtr &asset) -> RLResult<> {
    visited.append(asset->uuid());
    if (asset->libraryIdentifier() == secondLibrary)
      return RLFailure(RLError::errorWithDescription(QStringLiteral("stop")));
    return {};
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(visited.size(), 4);
  QSet<KLObjectIdentifier> identifiers;
  // The async identifier walk is called on a non-const copy. It must still yield 6 distinct
  // identifiers, one for each asset across both libraries.
  KLLibraryStoreGroup copy = group;
  ASSERT_TRUE(copy.enumerateAssetIdentifiersAsync([&](const KLObjectIdentifier &identifier) -> RLResult<> {
    identifiers.insert(identifier);
    return {};
  }));
  EXPECT_EQ(identifiers.size(), 6);
}

TEST(KLLibraryStoreGroupTests, TheFakeStoresSortedFetchOrdersByKeyThenUuid)
{
  // Inserted out of every order; equal dates and file names fall back to the uuid, a missing date sorts first.
  auto store = FakeLibraryStore::make(QStringLiteral("S"));
  // This gives a UTC date in an optional to fill the .date field; E leaves .date out and so has
  // none.
  const auto at = [](qint64 seconds) { return std::optional(QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)); };
  store->addAsset({.uuid = QStringLiteral("D"), .filename = QStringLiteral("b.jpg"), .date = at(20)});
  store->addAsset({.uuid = QStringLiteral("B"), .filename = QStringLiteral("c.jpg"), .date = at(10)});
  store->addAsset({.uuid = QStringLiteral("E"), .filename = QStringLiteral("a.jpg")});
  store->addAsset({.uuid = QStringLiteral("A"), .filename = QStringLiteral("b.jpg"), .date = at(30)});
  store->addAsset({.uuid = QStringLiteral("C"), .filename = QStringLiteral("a.jpg"), .date = at(10)});
  // Example: date ascending puts E first, since it has no date. Then come B and C, both at 10 and
  // ordered by uuid, then D at 20 and A at 30, giving EBCDA. Descending reverses everything, the
  // uuid tie included. By filename, a.jpg holds C and E, b.jpg holds A and D, and c.jpg holds B,
  // so ascending gives CEADB. An unknown key leaves only the uuid order.
  const struct
  {
    const char *key;
    bool ascending;
    const char *order;
  } cases[] = {{"date", true, "EBCDA"},
               {"date", false, "ADCBE"},
               {"filename", true, "CEADB"},
               {"filename", false, "BDAEC"},
               {"unknown", true, "ABCDE"}};
  for (const auto &sort : cases) {
    const KLFetchResultPtr fetched = store->allPhotosCollection()->fetchAssets(
        KLKeySortDescriptor{QString::fromLatin1(sort.key), sort.ascending, std::nullopt}, std::nullopt);
    QString order;
    for (const KLAssetPtr &asset : KLFetchResultAllAssets(*fetched))
      order += asset->uuid();
    // On failure the message names the sort key and direction.
    EXPECT_EQ(order, QString::fromLatin1(sort.order)) << sort.key << (sort.ascending ? " ascending" : " descending");
  }
}

TEST(KLAssetStatisticsTests, SizesAndCountsOverAFetchResultAndAnAlbum)
{
  auto store = FakeLibraryStore::makeSample(QStringLiteral("S"));
  const KLAssetStats all =
      KLAssetStatsOfFetchResult(*store->allPhotosCollection()->fetchAssets(std::nullopt, std::nullopt));
  // Audio (300 bytes) counts in the size only; the unknown-type asset's size is not known.
  EXPECT_EQ(all.assetCount, (KLAssetCount{7, 1}));
  // These ten sizes add up to 87100 bytes.
  EXPECT_EQ(all.totalSize, 1000 + 1500 + 2000 + 50000 + 300 + 3000 + 4000 + 20000 + 5000 + 3 * 100);
  // A fetch result with no assets gives exactly the zero statistics.
  EXPECT_EQ(KLAssetStatsOfFetchResult(KLAssetArrayFetchResult({})), KLAssetStats::zero());

  // runOperation runs the operation on the calling thread, and result() then holds the statistics.
  // ALB-TRIP comes to 52500 bytes in one photo and one video.
  auto operation =
      std::make_shared<KLCalculateCollectionStatsOperation>(*store->collectionForUuid(QStringLiteral("ALB-TRIP")));
  operation->runOperation();
  const auto trip = operation->result();
  ASSERT_TRUE(trip);
  EXPECT_EQ(*trip, (KLAssetStats{2500 + 50000, KLAssetCount{1, 1}}));

  // This album's uuid NOPE is not in the store. The operation throws, and afterwards result()
  // holds an error whose text names the missing uuid.
  auto gone = std::make_shared<FakeCollection>(FakeCollection::Kind::album, QStringLiteral("NOPE"), QStringLiteral("x"),
                                               KLAlbumType(KLFourCharCode("albm")), store, store);
  auto missing = std::make_shared<KLCalculateCollectionStatsOperation>(*gone);
  EXPECT_THROW(missing->runOperation(), RLErrorException);
  ASSERT_FALSE(missing->result());
  EXPECT_EQ(missing->result().error().localizedDescription(),
            QStringLiteral("Could not find collection uuid for calculating size: NOPE"));

  // An operation cancelled before it runs throws too.
  auto cancelled = std::make_shared<KLCalculateCollectionStatsOperation>(*store->allPhotosCollection());
  cancelled->cancel();
  EXPECT_THROW(cancelled->runOperation(), RLErrorException);
}
