// First: the operation headers use the global qHash unqualified, which a later velmora::qHash would hide.
#include "librarystore/fetch/KLMergedFetchResult.h"

#include "foundation/dispatch/RLProgressNode.h"
#include "foundation/logging/RLLogger.h"
#include "librarystore/fetch/KLAssetSorting.h"
#include "librarystore/objects/KLPersistentChangeToken.h"
#include "tests/librarystore/KLDataSourceTestSupport.h"

#include <gtest/gtest.h>

#include <QCollator>
#include <QLocale>
#include <QSet>

using namespace velmora;
using namespace velmora::test;

namespace {

// Wraps the named assets of the store in a fixed array fetch result.
KLFetchResultPtr arrayOf(KLLibraryStore &store, const QStringList &names)
{
  return std::make_shared<KLAssetArrayFetchResult>(assetsNamed(store, names));
}

// Sorts by the "date" key, ascending, with no custom compare selector.
const KLKeySortDescriptor byDate{QStringLiteral("date"), true, std::nullopt};

// An enumerator over fixed identifiers that fails after `failAfter` of them.
class ListEnumerator final : public KLAssetEnumerator
{
public:
  // The default of -1 never equals a loop index, so such an enumerator never fails.
  ListEnumerator(QStringList uuids, int failAfter = -1) : m_uuids(std::move(uuids)), m_failAfter(failAfter) {}
  RLResult<> enumerateAssets(const AssetAction &) override { return {}; }
  RLResult<> enumerateAssetIdentifiers(const IdentifierAction &action) override
  {
    for (int i = 0; i < m_uuids.size(); ++i) {
      // The failure comes before the action for that index, so failAfter = 1 reports only the
      // first identifier.
      if (i == m_failAfter)
        return RLFailure(RLError::errorWithDescription(QStringLiteral("broken")));
      // A failing action ends the walk and its error is returned unchanged.
      if (auto result = action(KLObjectIdentifier(m_uuids[i], QStringLiteral("L"))); !result)
        return result;
    }
    return {};
  }
  // The async form runs the same loop inline, so results can be checked right after the call
  // returns.
  RLResult<> enumerateAssetIdentifiersAsync(const IdentifierAction &action) override
  {
    return enumerateAssetIdentifiers(action);
  }
  // The count is the full list, even when the enumerator will fail partway.
  qint64 assetCount() override { return m_uuids.size(); }

private:
  QStringList m_uuids;
  int m_failAfter;
};

QStringList uuidsOf(const std::vector<KLObjectIdentifier> &identifiers)
{
  QStringList uuids;
  for (const KLObjectIdentifier &identifier : identifiers)
    uuids << identifier.uuid();
  return uuids;
}

} // namespace

TEST(KLFetchResultTests, MultiFetchResultConcatenatesLiveAndAnswersNullBeyondIt)
{
  auto store = storeWithAssets({"a", "b", "c", "d", "e"});
  // With no inputs the count is 0, and index 0 gives null instead of failing.
  const KLMultiFetchResult none({});
  EXPECT_EQ(none.count(), 0);
  EXPECT_EQ(none.assetAtIndex(0), nullptr);

  auto shrinking = std::make_shared<MutableFetchResult>(assetsNamed(*store, {"c", "d", "e"}));
  // The empty middle input adds nothing, so index 2 lands on the first asset of the third input.
  const KLMultiFetchResult multi({arrayOf(*store, {"a", "b"}), arrayOf(*store, {}), shrinking});
  EXPECT_EQ(multi.count(), 5);
  EXPECT_EQ(multi.assetAtIndex(2)->uuid(), QStringLiteral("c"));
  EXPECT_EQ(multi.assetAtIndex(4)->uuid(), QStringLiteral("e"));
  EXPECT_EQ(multi.assetAtIndex(5), nullptr);
  EXPECT_EQ(multi.assetAtIndex(-1), nullptr);
  shrinking->setAssets(assetsNamed(*store, {"c"}));
  // The count is read from the inputs on each call, so shrinking the last input to one asset gives
  // 2 + 0 + 1 = 3.
  EXPECT_EQ(multi.count(), 3);
  EXPECT_EQ(multi.assetAtIndex(4), nullptr);
  // The debug dictionary lists every input, including the empty one.
  EXPECT_EQ(multi.debugDictionary().value(QStringLiteral("backingFetchResults")).toList().size(), 3);
}

TEST(KLFetchResultTests, WalksCountsAndEnumeration)
{
  auto store = storeWithAssets({"p", "v1", "v2"});
  auto mutableResult = std::make_shared<MutableFetchResult>(assetsNamed(*store, {"p", "v1", "v2"}));
  const KLAssetCount counts = KLFetchResultAssetCount(*mutableResult);
  EXPECT_EQ(counts.photoCount, 1);
  EXPECT_EQ(counts.videoCount, 2);
  EXPECT_EQ(KLFetchResultAssetCount(*arrayOf(*store, {})).photoCount, 0);

  // The iterator reads the count at every step: a list that shrinks ends the walk.
  KLFetchResultIterator iterator(mutableResult);
  EXPECT_EQ(iterator.next()->uuid(), QStringLiteral("p"));
  EXPECT_EQ(iterator.next()->uuid(), QStringLiteral("v1"));
  mutableResult->setAssets(assetsNamed(*store, {"p"}));
  EXPECT_EQ(iterator.next(), nullptr);

  int visited = 0;
  // Enumeration stops at the first failure: the second visit fails, the third asset is never
  // visited, and the error comes back as returned.
  auto walked = KLFetchResultEnumerate(*arrayOf(*store, {"p", "v1", "v2"}), [&](const KLAssetPtr &) -> RLResult<> {
    if (++visited == 2)
      return RLFailure(RLError::errorWithDescription(QStringLiteral("stop")));
    return {};
  });
  EXPECT_FALSE(walked);
  EXPECT_EQ(visited, 2);
  EXPECT_EQ(walked.error().localizedDescription(), QStringLiteral("stop"));

  // This collection reports a count of 5, but its iterator yields nothing.
  const KLEmptyAssetIdentifierCollection empty(5);
  EXPECT_EQ(empty.count(), 5);
  EXPECT_FALSE(empty.makeIterator()->next());
}

TEST(KLFetchResultTests, EnumeratorsStopAtTheFirstFailure)
{
  QStringList seen;
  auto record = [&](const KLObjectIdentifier &identifier) -> RLResult<> {
    seen << identifier.uuid();
    return {};
  };
  // A compound of no enumerators succeeds and counts 0.
  KLCompoundAssetEnumerator none({});
  EXPECT_TRUE(none.enumerateAssetIdentifiers(record));
  EXPECT_EQ(none.assetCount(), 0);

  // The middle enumerator fails at its second identifier. So a, b and c are seen and e never is,
  // while the count still adds up to 2 + 2 + 1.
  KLCompoundAssetEnumerator compound({std::make_shared<ListEnumerator>(QStringList{"a", "b"}),
                                      std::make_shared<ListEnumerator>(QStringList{"c", "d"}, 1),
                                      std::make_shared<ListEnumerator>(QStringList{"e"})});
  EXPECT_EQ(compound.assetCount(), 5);
  EXPECT_FALSE(compound.enumerateAssetIdentifiersAsync(record));
  EXPECT_EQ(seen, (QStringList{"a", "b", "c"}));

  ListEnumerator failing({"a", "b", "c", "d"}, 3);
  // One failing enumerator makes the whole collection of identifiers fail.
  EXPECT_FALSE(KLAllAssetIdentifiers(failing));
  ListEnumerator working({"a", "b"});
  EXPECT_EQ(uuidsOf(KLAllAssetIdentifiers(working).value()), (QStringList{"a", "b"}));

  KLEmptyAssetEnumerator empty;
  // Setting the count changes only what assetCount reports; enumeration still gives nothing.
  empty.setAssetCount(12);
  seen.clear();
  EXPECT_TRUE(empty.enumerateAssetIdentifiers(record));
  EXPECT_EQ(empty.assetCount(), 12);
  EXPECT_TRUE(seen.isEmpty());
}

TEST(KLFetchResultTests, ChangeIteratorsDescribeThemselves)
{
  auto store = storeWithAssets({"a", "b", "c"});
  // A default-built iterator has nothing inserted, updated or deleted, and its change token prints
  // as null.
  KLFixedChangeIterator nothing;
  EXPECT_TRUE(KLAssetChangeIteratorIsEmpty(nothing));
  EXPECT_EQ(nothing.description(),
            QStringLiteral("KLFixedChangeIterator: inserted [], updated [], deleted [], lastChangeToken null"));

  // The arguments are inserted assets, updated assets and deleted identifiers. The description
  // quotes uuids, and the summary gives only counts.
  KLFixedChangeIterator some(assetsNamed(*store, {"a", "b", "c"}), {}, {KLObjectIdentifier("x", "L")});
  EXPECT_FALSE(KLAssetChangeIteratorIsEmpty(some));
  EXPECT_EQ(some.description(), QStringLiteral("KLFixedChangeIterator: inserted [\"a\", \"b\", \"c\"], updated [], "
                                               "deleted [\"x\"], lastChangeToken null"));
  EXPECT_EQ(KLAssetChangeIteratorSummary(QStringLiteral("T"), some),
            QStringLiteral("T: inserted 3, updated 0, deleted 1"));
}

TEST(KLMergeFetchResultsTests, MergesInOrderOnceEachWithLaterInputsWinningTies)
{
  auto store = storeWithAssets({"a1", "a2", "a3", "a4"});
  auto other = storeWithAssets({"x", "a2"}, QStringLiteral("M")); // a2: same uuid and date, another library
  // Builds the operation, starts it and reads its result at once. The tests rely on the result
  // being ready after start.
  auto merge = [](std::vector<KLFetchResultPtr> sources, KLFetchResultPtr destination,
                  std::optional<KLKeySortDescriptor> descriptor) {
    auto operation = std::make_shared<KLMergeFetchResultsOperation>(std::move(sources), std::move(destination),
                                                                    std::move(descriptor));
    operation->start();
    return std::make_pair(operation, operation->result());
  };
  {
    // No inputs give an empty result and a progress total of 0.
    auto [operation, result] = merge({}, nullptr, byDate);
    EXPECT_TRUE(result->empty());
    EXPECT_EQ(operation->progress()->totalUnitCount(), 0);
  }
  {
    // Two inputs are interleaved by date, and all four assets count as transferred.
    auto [operation, result] = merge({arrayOf(*store, {"a1", "a3"}), arrayOf(*store, {"a2", "a4"})}, nullptr, byDate);
    EXPECT_EQ(uuidsOf(*result), (QStringList{"a1", "a2", "a3", "a4"}));
    EXPECT_EQ(operation->photosTransferred(), 4);
  }
  {
    // The duplicate is taken once; its second occurrence still counts as done.
    auto [operation, result] =
        merge({arrayOf(*store, {"a1", "a2", "a3"}), arrayOf(*store, {"a2", "a4"})}, nullptr, byDate);
    EXPECT_EQ(uuidsOf(*result), (QStringList{"a1", "a2", "a3", "a4"}));
    // Progress counts every input asset read, 3 + 2 = 5, although the result holds only 4.
    EXPECT_EQ(operation->progress()->completedUnitCount(), 5);
  }
  {
    // Equal dates: the destination's asset comes first and is not a transfer.
    auto [operation, result] = merge({arrayOf(*store, {"a1", "a2", "a3"})},
                                     std::make_shared<KLAssetArrayFetchResult>(assetsNamed(*other, {"a2"})), byDate);
    ASSERT_EQ(result->size(), 4u);
    EXPECT_EQ((*result)[1]->libraryIdentifier(), QStringLiteral("M"));
    EXPECT_EQ((*result)[2]->libraryIdentifier(), QStringLiteral("L"));
    // Only the three source assets count as transferred, not the destination's own asset.
    EXPECT_EQ(operation->photosTransferred(), 3);
  }
  {
    // Without a descriptor the last input is taken whole first.
    auto [operation, result] = merge({arrayOf(*store, {"a1", "a2"}), arrayOf(*store, {"a4"})}, nullptr, std::nullopt);
    // The output starts with a4 from the last input, then the first input in its own order.
    EXPECT_EQ(uuidsOf(*result), (QStringList{"a4", "a1", "a2"}));
  }
}

namespace {

// Calls `onRead` whenever an asset is read.
class WatchedFetchResult final : public KLFetchResult
{
public:
  WatchedFetchResult(std::vector<KLAssetPtr> assets, std::function<void()> onRead)
      : m_assets(std::move(assets)), m_onRead(std::move(onRead))
  {}
  qint64 count() const override { return qint64(m_assets.size()); }
  KLAssetPtr assetAtIndex(qint64 index) const override
  {
    // Runs the callback before every read, so a test can act in the middle of a merge.
    m_onRead();
    return m_assets.at(size_t(index));
  }
  std::shared_ptr<RLLogger> logger() const override { return nullptr; }
  void setLogger(std::shared_ptr<RLLogger>) override {}

private:
  std::vector<KLAssetPtr> m_assets;
  std::function<void()> m_onRead;
};

} // namespace

TEST(KLMergeFetchResultsTests, CancellationEndsTheMerge)
{
  QStringList names;
  for (int i = 0; i < 200; ++i)
    names << QStringLiteral("n%1").arg(i, 3, 10, QLatin1Char('0'));
  auto store = storeWithAssets(names);
  std::shared_ptr<KLMergeFetchResultsOperation> operation;
  // The first read cancels the operation. The null check covers reads before operation is
  // assigned.
  auto watched = std::make_shared<WatchedFetchResult>(assetsNamed(*store, names), [&] {
    if (operation)
      operation->cancel();
  });
  operation = std::make_shared<KLMergeFetchResultsOperation>(std::vector<KLFetchResultPtr>{watched}, nullptr, byDate);
  operation->start();
  // A cancelled merge gives no result; its error is a user-cancelled error.
  ASSERT_FALSE(operation->result());
  EXPECT_TRUE(operation->result().error().isUserCancelledError());
}

TEST(KLMergeFetchResultsTests, TakesEachAssetOnceWhenAnInputGrowsDuringTheMerge)
{
  QStringList names;
  for (int i = 0; i < 60; ++i)
    names << QStringLiteral("g%1").arg(i, 2, 10, QLatin1Char('0'));
  auto store = storeWithAssets(names);
  auto other = storeWithAssets(names, QStringLiteral("M")); // the same uuids in another library are other assets
  auto growing = std::make_shared<MutableFetchResult>(assetsNamed(*store, {names[0]}));
  bool grown = false;
  // Reading the second input makes the first one hold every asset: more than the merge counted at its start.
  auto trigger = std::make_shared<WatchedFetchResult>(assetsNamed(*store, names.mid(0, 30)), [&] {
    if (!grown) {
      grown = true;
      growing->setAssets(assetsNamed(*store, names));
    }
  });
  // Inputs: growing starts with g00 only; trigger holds g00–g29 and grows growing to all 60 on its
  // first read; the third holds g30–g59 from library M.
  auto operation = std::make_shared<KLMergeFetchResultsOperation>(
      std::vector<KLFetchResultPtr>{growing, trigger, arrayOf(*other, names.mid(30))}, nullptr, byDate);
  operation->start();
  const auto merged = operation->result().valueOrThrow();
  // g00–g29 come from library L in two inputs, so each is taken once. g30–g59 exist in both L and
  // M, so each appears twice, M first.
  QStringList expected = names.mid(0, 30);
  for (const QString &name : names.mid(30))
    expected << name << name; // equal dates: the later input (library M) first
  EXPECT_EQ(uuidsOf(merged), expected);
  QSet<QString> identifiers;
  for (const KLAssetPtr &asset : merged)
    identifiers.insert(KLAssetIdentifier(*asset).serializedString());
  // 60 assets from L plus 30 from M make 90 distinct identifiers, matching the 90 entries and the
  // 90 transfers.
  EXPECT_EQ(identifiers.size(), 90);
  EXPECT_EQ(merged[30]->libraryIdentifier(), QStringLiteral("M"));
  EXPECT_EQ(operation->photosTransferred(), 90);
}

TEST(KLAssetSortingTests, NamesSortByTheLocalesCollationKeepingTies)
{
  // Each call builds a fresh store in which uuid u<i> gets the i-th name. It then sorts by
  // displayName with the standard compare selector and returns the names in sorted order.
  auto sortedNames = [](const QStringList &names, bool ascending) {
    auto store = fake::FakeLibraryStore::make(QStringLiteral("L"));
    QStringList uuids;
    for (int i = 0; i < names.size(); ++i) {
      uuids << QStringLiteral("u%1").arg(i);
      store->addAsset({.uuid = uuids.last(), .filename = QStringLiteral("f.jpg"), .name = names[i]});
    }
    const KLKeySortDescriptor byName{QStringLiteral("displayName"), ascending, kKLStandardCompareSelector};
    QStringList result;
    for (const KLAssetPtr &asset : KLSortedAssets(assetsNamed(*store, uuids), byName))
      result << asset->displayName();
    return result;
  };
  const QStringList mixed = {"IMG_10",          "img_2",          "Zebra",  "Apple",    "Éclair",
                             "IMG_2",           "apple",          "eclair", "Ångström", "Holiday photo 10",
                             "holiday photo 9", "Holiday photo 9"};
  // Every name shares its first characters, and names differ only well after them.
  const QStringList alike = {"IMG_100", "IMG_20", "IMG_3", "img_20", "IMG_1000000", "IMG_20 copy"};
  struct Case
  {
    const char *locale;
    const QStringList *names;
    bool ascending;
    QStringList order;
  };
  // Case-only differences tie and keep the input order in both directions; accents order after case; numbers
  // compare by value; the C locale orders by code point.
  const Case cases[] = {
      {"en_US",
       &mixed,
       true,
       {"Ångström", "Apple", "apple", "eclair", "Éclair", "holiday photo 9", "Holiday photo 9", "Holiday photo 10",
        "img_2", "IMG_2", "IMG_10", "Zebra"}},
      {"en_US",
       &mixed,
       false,
       {"Zebra", "IMG_10", "img_2", "IMG_2", "Holiday photo 10", "holiday photo 9", "Holiday photo 9", "Éclair",
        "eclair", "Apple", "apple", "Ångström"}},
      {"sv_SE",
       &mixed,
       true,
       {"Apple", "apple", "eclair", "Éclair", "holiday photo 9", "Holiday photo 9", "Holiday photo 10", "img_2",
        "IMG_2", "IMG_10", "Zebra", "Ångström"}},
      {"C",
       &mixed,
       true,
       {"Apple", "Holiday photo 10", "Holiday photo 9", "IMG_10", "IMG_2", "Zebra", "apple", "eclair",
        "holiday photo 9", "img_2", "Ångström", "Éclair"}},
      {"en_US", &alike, true, {"IMG_3", "IMG_20", "img_20", "IMG_20 copy", "IMG_100", "IMG_1000000"}},
      {"en_US", &alike, false, {"IMG_1000000", "IMG_100", "IMG_20 copy", "IMG_20", "img_20", "IMG_3"}},
  };
  // A default-built QLocale is the current default, saved here so it can be restored after the
  // loop changes it.
  const QLocale previous;
  for (const Case &c : cases) {
    // Changing the default locale changes how the names collate, which is what each case tests.
    QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
    const QStringList sorted = sortedNames(*c.names, c.ascending);
    EXPECT_EQ(sorted, c.order) << c.locale << (c.ascending ? " ascending" : " descending");
    // The order is the one QCollator gives with the same settings.
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    for (qsizetype i = 1; i < sorted.size(); ++i) {
      const int order = collator.sortKey(sorted[i - 1]).compare(collator.sortKey(sorted[i]));
      EXPECT_TRUE(c.ascending ? order <= 0 : order >= 0)
          << c.locale << ": " << sorted[i - 1].toStdString() << " before " << sorted[i].toStdString();
    }
  }
  QLocale::setDefault(previous);
}

TEST(KLMergeFetchResultsTests, MergedFetchResultMergesOnceAndPassesItsLoggerOn)
{
  auto store = storeWithAssets({"a1", "a2", "a3"});
  auto first = std::make_shared<MutableFetchResult>(assetsNamed(*store, {"a1", "a3"}));
  auto second = arrayOf(*store, {"a2"});
  // Takes a list of inputs, a second fetch result and the date descriptor; the merge is checked
  // right after the logger is set.
  KLMergedFetchResult merged({first}, second, byDate);
  auto logger = std::make_shared<RLLogger>();
  // Setting the logger on the merged result passes it on to both fetch results it was built from.
  merged.setLogger(logger);
  EXPECT_EQ(first->logger(), logger);
  EXPECT_EQ(second->logger(), logger);
  EXPECT_EQ(merged.count(), 3);
  // Sorted by date, the result is a1, a2, a3, and an index past the end gives null.
  EXPECT_EQ(merged.assetAtIndex(1)->uuid(), QStringLiteral("a2"));
  EXPECT_EQ(merged.assetAtIndex(3), nullptr);
  // Later changes of the inputs are not reflected.
  first->setAssets({});
  EXPECT_EQ(merged.count(), 3);
  EXPECT_TRUE(merged.debugDictionary().contains(QStringLiteral("sortDescriptors")));
}
