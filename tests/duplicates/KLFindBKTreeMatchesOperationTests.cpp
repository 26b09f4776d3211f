/*
 * Checks the BK-tree match operation over 64-bit pHash values, end to end and piece by piece. The
 * fixture builds a tree from the searched identifiers and hands it, one empty library store, the
 * hash caches and a temporary match database to the operation. Running the operation writes groups
 * to the "hash_groups" table, and the tests read them back through test::hashGroups. The tests set
 * user defaults for search width, pHash threshold and bitmap comparison before the fixture exists.
 * The bitmap tests call processSearchResults directly with an injected comparator factory instead
 * of searching the tree.
 */
#include "duplicates/pipeline/KLFindBKTreeMatchesOperation.h"

#include "librarystore/store/KLEmptyLibraryStore.h"
#include "tests/duplicates/DuplicatesPipelineTestSupport.h"
#include "tests/support/TestLogging.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace velmora {
namespace {

using test::asset;
using Operation = KLFindBKTreeMatchesOperation<TWKpHashType>;
using Record = KLLibraryHashRecord<quint64>;

// One match database in a temporary folder and one empty store for library "L1"; each test makes
// its own fixture, so no groups carry over between tests.
struct MatchFixture
{
  MatchFixture()
  {
    matchDatabase = KLDuplicateMatchDatabase::createInFolder(matchFolder.path()).value();
    const KLLibraryDescriptor descriptor(QStringLiteral("L1"), QUrl::fromLocalFile(QStringLiteral("/libs/L1")),
                                         QStringLiteral("L1"));
    stores = KLLibraryStoreGroup({std::make_shared<KLEmptyLibraryStore>(descriptor, nullptr)});
  }

  // Runs KLCreateBKTreeOperation synchronously over the same identifiers that the match operation
  // will search, so every searched asset with a cached hash is also in the tree. The value() calls
  // assume the tree build succeeded.
  std::shared_ptr<Operation> operation(const std::vector<KLObjectIdentifier> &searched,
                                       PHAssetMediaType mediaType = PHAssetMediaTypeImage)
  {
    auto build = std::make_shared<KLCreateBKTreeOperation<TWKpHashType>>(
        TWKHashTypes::pHash, caches.group, std::make_shared<test::IdentifierEnumerator>(searched));
    build->runOperation();
    return std::make_shared<Operation>(TWKHashTypes::pHash, build->result().value(), mediaType, stores, caches.group,
                                       matchDatabase, QStringLiteral("hash_groups"),
                                       std::make_shared<test::IdentifierCollection>(searched));
  }

  // Reads groups only for image media, the default media type operation() passes.
  QList<QStringList> groups() { return test::hashGroups(*matchDatabase, PHAssetMediaTypeImage); }

  // With the default value of 0 every record carries the same hash, so in the bitmap tests only
  // the comparator decides the grouping.
  Record record(const QString &uuid, quint64 value = 0)
  {
    KLHashRecord hashRecord;
    hashRecord.uuid = uuid;
    hashRecord.hashType = 1;
    hashRecord.hashData = TWKHashValueTraits<quint64>::dataValue(value);
    return Record::make(QStringLiteral("L1"), hashRecord).value();
  }

  // Both the tree builder and the match operation read from this cache group, so hashes must be
  // added before operation() is called.
  test::HashCaches caches;
  QTemporaryDir matchFolder;
  // Declared after matchFolder, so it is destroyed first and the database is released before the
  // temporary folder is removed.
  std::shared_ptr<KLDuplicateMatchDatabase> matchDatabase;
  KLLibraryStoreGroup stores;
};

// A width of 0 (no registered default) must neither hang nor fail; with one search at a time the groups are
// deterministic.
TEST(TreeMatchSearch, GroupsEveryAssetOnceAndCountsEverySearch)
{
  // Threshold 1 with these values: a, b and c are within 1 of a, so they form one group. d is 1
  // from c but 2 from a, and c is already taken by then, so d stays out. e is far from all of
  // them.
  const test::ScopedDefaults defaults{{QStringLiteral("maxTreeSearchOperations"), 0},
                                      {QStringLiteral("Twinlark.pHashThreshold"), 1},
                                      {QStringLiteral("bitmapComparisonEnabled"), false}};
  MatchFixture fixture;
  fixture.caches.addPHash(asset("a"), 0);
  fixture.caches.addPHash(asset("b"), 0);
  fixture.caches.addPHash(asset("c"), 1);    // 1 from a and b
  fixture.caches.addPHash(asset("d"), 0b11); // 1 from c, 2 from a: c is taken by then
  fixture.caches.addPHash(asset("e"), 0xFF00);
  // "f" has no hash.
  const auto op = fixture.operation({asset("a"), asset("b"), asset("c"), asset("d"), asset("e"), asset("f")});
  op->runOperation();
  EXPECT_EQ(fixture.groups(), (QList<QStringList>{{"a", "b", "c"}}));
  // "f" has no hash yet still counts as searched, so all six assets are counted and progress
  // reaches 6 of 6.
  EXPECT_EQ(op->matchTracker()->numAssetsSearched(), 6);
  EXPECT_EQ(op->progress()->completedUnitCount(), 6);
  EXPECT_EQ(op->progress()->totalUnitCount(), 6);
}

// Every search of one operation uses the threshold it started with, whatever the defaults say later.
TEST(TreeMatchSearch, TheThresholdIsTheOneTheOperationWasMadeWith)
{
  const test::ScopedDefaults defaults{{QStringLiteral("maxTreeSearchOperations"), 0},
                                      {QStringLiteral("Twinlark.pHashThreshold"), 1},
                                      {QStringLiteral("bitmapComparisonEnabled"), false}};
  MatchFixture fixture;
  fixture.caches.addPHash(asset("a"), 0);
  fixture.caches.addPHash(asset("b"), 1);
  fixture.caches.addPHash(asset("c"), 0xF0);
  fixture.caches.addPHash(asset("d"), 0xF3);
  const auto op = fixture.operation({asset("a"), asset("b"), asset("c"), asset("d")});
  (void)RLUserDefaults::standardUserDefaults().setObjectForKey(QStringLiteral("Twinlark.pHashThreshold"), 8);
  op->runOperation();
  EXPECT_EQ(fixture.groups(), (QList<QStringList>{{"a", "b"}}));
}

TEST(TreeMatchSearch, ConcurrentSearchesNeverPutAnAssetInTwoGroups)
{
  // Eight concurrent searches with threshold 2 let overlapping result sets race for the same
  // assets.
  const test::ScopedDefaults defaults{{QStringLiteral("maxTreeSearchOperations"), 8},
                                      {QStringLiteral("Twinlark.pHashThreshold"), 2},
                                      {QStringLiteral("bitmapComparisonEnabled"), false}};
  MatchFixture fixture;
  std::vector<KLObjectIdentifier> searched;
  // Value i keeps the low (i % 20) bits set, so neighbouring values differ by one bit. Each of the
  // 20 values appears three times among the 60 assets.
  for (int i = 0; i < 60; ++i) {
    searched.push_back(asset(QString::number(i)));
    // Chains of near values, so result sets overlap.
    fixture.caches.addPHash(searched.back(), (quint64(1) << (i % 20)) - 1);
  }
  const auto op = fixture.operation(searched);
  op->runOperation();
  QSet<QString> seen;
  // Each group written must have at least two members, and no uuid may appear in two groups.
  for (const QStringList &group : fixture.groups()) {
    EXPECT_GE(group.size(), 2);
    for (const QString &uuid : group) {
      EXPECT_FALSE(seen.contains(uuid)) << qPrintable(uuid);
      seen.insert(uuid);
    }
  }
  EXPECT_FALSE(seen.isEmpty());
  EXPECT_EQ(op->matchTracker()->numAssetsSearched(), 60);
}

TEST(TreeMatchSearch, AnEmptyCollectionCreatesTheTableAndNothingElse)
{
  MatchFixture fixture;
  // The empty list still builds an empty tree and runs the operation, which creates the table but
  // adds no rows and no progress units.
  const auto op = fixture.operation({});
  op->runOperation();
  EXPECT_TRUE(fixture.matchDatabase->hasMatchTable(QStringLiteral("hash_groups"), PHAssetMediaTypeImage));
  EXPECT_TRUE(fixture.groups().isEmpty());
  EXPECT_EQ(op->progress()->totalUnitCount(), 0);
}

// The comparison is decided by uuid: pairs listed are 0 apart, "edge" pairs exactly at the threshold, "nan" pairs
// not a number, the rest far.
KLBitmapComparatorFactory comparatorByUuid(std::atomic<int> *made = nullptr)
{
  // Each call to the factory bumps made, so a test can count how many comparators the operation
  // asks for.
  return [made](const std::shared_ptr<RLLogger> &) -> KLBitmapComparator {
    if (made)
      ++*made;
    return [](const KLComparisonPayload &a, const KLComparisonPayload &b) -> RLResult<float> {
      // The key concatenates the uuids in argument order, so "AB" matches only when A is passed
      // first. The expected groups show that the reference is the first argument.
      const QString pair = *a.assetUuid() + *b.assetUuid();
      if (pair.contains(QStringLiteral("fail")))
        return RLFailure(RLError::errorWithDescription(QStringLiteral("The service went away")));
      if (pair == QStringLiteral("AB") || pair == QStringLiteral("CD"))
        return 0.0f;
      // 5.0 equals the test's threshold, and "edge" landing in A's group shows that a distance
      // equal to the threshold still matches.
      if (pair == QStringLiteral("Aedge"))
        return 5.0f;
      // A NaN distance never joins a group, so "nan" is left out of every group.
      if (pair == QStringLiteral("Anan"))
        return std::nanf("");
      return 100.0f;
    };
  };
}

TEST(TreeMatchSearch, BitmapGroupingSplitsAgainstOneReferenceAtATime)
{
  const test::ScopedDefaults defaults{{QStringLiteral("bitmapComparisonEnabled"), true},
                                      {QStringLiteral("bitmapComparisonThreshold"), 5.0}};
  MatchFixture fixture;
  std::atomic<int> made = 0;
  {
    // Running on an empty collection only creates the table; the result set below is fed in by
    // hand.
    const auto op = fixture.operation({});
    op->runOperation();
    op->setBitmapComparatorFactory(comparatorByUuid(&made));
    // Given out of order: sorted by library and uuid first, so "A" is the first reference.
    op->processSearchResults({fixture.record("D"), fixture.record("B"), fixture.record("A"), fixture.record("C"),
                              fixture.record("edge"), fixture.record("nan")});
    // Trace: with A as the reference, B (0) and edge (5) join while C, D (100) and nan stay. C
    // then becomes the next reference and takes D (0). nan is left alone and forms no group.
    EXPECT_EQ(fixture.groups(), (QList<QStringList>{{"A", "B", "edge"}, {"C", "D"}}));
    EXPECT_EQ(op->numFailures(), 0);
  }
  // Checked after the block has destroyed the operation: one comparator served every comparison in
  // the set.
  EXPECT_EQ(made, 1);
}

TEST(TreeMatchSearch, AFailedComparisonDropsTheWholeResultSetAndIsCounted)
{
  const test::ScopedDefaults defaults{{QStringLiteral("bitmapComparisonEnabled"), true},
                                      {QStringLiteral("bitmapComparisonThreshold"), 5.0}};
  MatchFixture fixture;
  const auto op = fixture.operation({});
  op->runOperation();
  op->setBitmapComparatorFactory(comparatorByUuid());
  const auto writer = std::make_shared<test::CollectingWriter>();
  // Collecting the log lines lets the error message of the failed comparison be checked below.
  op->setLogger(test::collectingLogger(writer));
  // Comparing A with "fail" fails, so none of the set is grouped, not even A and B, which would
  // match at 0.
  op->processSearchResults({fixture.record("A"), fixture.record("B"), fixture.record("C"), fixture.record("fail")});
  EXPECT_TRUE(fixture.groups().isEmpty());
  EXPECT_EQ(op->numFailures(), 1);
  EXPECT_TRUE(writer->snapshot().join('\n').contains(QStringLiteral("Error performing bitmap comparison for [")));

  // A set touching a grouped asset is dropped whole.
  op->setBitmapComparatorFactory(comparatorByUuid());
  // Records A and X as a group directly through the tracker, so A counts as already grouped.
  ASSERT_TRUE(op->matchTracker()->recordMatches(std::vector{fixture.record("A"), fixture.record("X")}));
  // C and D would match at 0, yet the set includes the grouped A, so nothing new is written.
  op->processSearchResults({fixture.record("C"), fixture.record("D"), fixture.record("A")});
  EXPECT_EQ(fixture.groups(), (QList<QStringList>{{"A", "X"}}));
}

TEST(TreeMatchSearch, VideosMatchBySizeAndCloseDurations)
{
  const test::ScopedDefaults defaults{{QStringLiteral("videoDurationMatchThreshold"), 1.0}};
  struct Case
  {
    KLVideoInfo a, b;
    bool match;
  };
  // Rules shown by the cases: sizes must be equal, the duration gap must be strictly below 1.0,
  // and a zero duration never matches. Each case is also checked with its arguments swapped.
  const Case cases[] = {
      {{10.0, 100}, {10.5, 100}, true},  {{10.0, 100}, {11.0, 100}, false}, // strictly less
      {{10.0, 100}, {10.0, 101}, false}, {{0.0, 100}, {0.0, 100}, false},   // no duration never matches
      {{10.0, 0}, {10.2, 0}, true},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(KLVideoInfo::durationsMatch(c.a, c.b), c.match)
        << qPrintable(c.a.description() + " / " + c.b.description());
    EXPECT_EQ(KLVideoInfo::durationsMatch(c.b, c.a), c.match);
  }
}

} // namespace
} // namespace velmora
