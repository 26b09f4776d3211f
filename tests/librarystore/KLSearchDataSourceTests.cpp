// First: the operation headers use the global qHash unqualified, which a later velmora::qHash would hide.
#include "librarystore/datasources/KLCollectionDataSources.h"

#include "foundation/dispatch/RLProgressNode.h"
#include "foundation/logging/RLLogger.h"
#include "librarystore/datasources/KLDataSourceFactory.h"
#include "librarystore/datasources/KLSearchDataSource.h"
#include "librarystore/datasources/KLSortedDataSource.h"
#include "librarystore/search/KLAssetSearchOperation.h"
#include "librarystore/search/KLSearchPredicate.h"
#include "librarystore/store/KLEmptyLibraryStore.h"
#include "tests/librarystore/KLDataSourceTestSupport.h"
#include "tests/support/TestLogging.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;
using Kind = KLSearchOperator::Kind;

namespace {

// Wraps KLSingleSearchPredicate::create with a nullopt fourth argument. The value may be nullopt,
// and the failure test uses that to get a predicate without a first search value.
std::shared_ptr<KLSingleSearchPredicate> criterion(KLSearchType type, Kind kind, const QString &column,
                                                   std::optional<KLSearchValue> value)
{
  return KLSingleSearchPredicate::create(type, KLSearchOperator(kind, column), std::move(value), std::nullopt);
}

std::shared_ptr<KLSingleSearchPredicate> filenameContains(const QString &text)
{
  // The text becomes a bound argument. The query test shows "beach" arriving as ":arg1" with the
  // value "%beach%".
  return criterion(KLSearchType::filename, Kind::contains, "filename", KLSearchValue::text(text));
}

std::shared_ptr<KLSingleSearchPredicate> captionContains(const QString &text)
{
  return criterion(KLSearchType::caption, Kind::contains, "caption", KLSearchValue::text(text));
}

// An empty child list is allowed. In the "empty group" case it matches every shown asset.
std::shared_ptr<KLCompoundSearchPredicate> any(KLSearchPredicate::List children)
{
  return KLCompoundSearchPredicate::create(KLCompoundPredicateType::any, std::move(children));
}

// beach1 and city are in the plain album A1, beach2 in A2; the smart album S holds the assets named "beach…"; a
// burst of two beach shots of which only the pick is shown.
struct SearchFixture
{
  // Built by an immediately invoked lambda so the album members below can use it. Members
  // initialise in declaration order, so store must stay declared first.
  std::shared_ptr<fake::FakeLibraryStore> store = [] {
    auto store = fake::FakeLibraryStore::make("L", "Search library");
    // With indexedSearch on, the fake store offers a search index. The factory test turns it off
    // to get data sources that do not search.
    store->indexedSearch = true;
    const QDateTime base(QDate(2024, 3, 1), QTime(12, 0), QTimeZone::utc());
    // The captions "50% off" and "500 people" let the literal-percent case check that "%" typed in
    // search text is not a wildcard.
    store->addAsset({.uuid = "beach1", .filename = "beach1.jpg", .date = base, .caption = QStringLiteral("50% off")});
    store->addAsset({.uuid = "beach2", .filename = "beach2.jpg", .date = base.addDays(1)});
    store->addAsset(
        {.uuid = "city", .filename = "city.jpg", .date = base.addDays(2), .caption = QStringLiteral("500 people")});
    // burst and pick share burst uuid B, and only pick has the current pick type, so searches show
    // pick and leave burst out.
    store->addAsset({.uuid = "burst",
                     .filename = "beach-burst.jpg",
                     .burstUuid = QStringLiteral("B"),
                     .burstPickType = KLBurstPickType(2)});
    store->addAsset({.uuid = "pick",
                     .filename = "beach-pick.jpg",
                     .burstUuid = QStringLiteral("B"),
                     .burstPickType = KLBurstPickType::current()});
    return store;
  }();
  KLCollectionPtr a1 = store->addAlbum("A1", "First", {"beach1", "city"});
  KLCollectionPtr a2 = store->addAlbum("A2", "Second", {"beach2"});
  KLCollectionPtr smart =
      store->addSmartAlbum("S", "Beach", [](const KLAsset &asset) { return asset.filename().startsWith("beach"); });
  // One observer shared by every data source the fixture makes. Tests clear its changes before a
  // new search so ended() waits for that search.
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();

  std::shared_ptr<KLSearchDataSource> dataSource(const KLSearchPredicate &predicate,
                                                 const std::vector<KLCollectionPtr> &collections = {},
                                                 std::optional<KLKeySortDescriptor> sort = std::nullopt)
  {
    // Not started: the caller decides when loading begins.
    auto dataSource = std::make_shared<KLSearchDataSource>(store, collections, predicate, sort);
    dataSource->addObserver(observer);
    return dataSource;
  }

  // Started and run to its end (loaded or failed).
  std::shared_ptr<KLSearchDataSource> searched(const KLSearchPredicate &predicate,
                                               const std::vector<KLCollectionPtr> &collections = {},
                                               std::optional<KLKeySortDescriptor> sort = std::nullopt)
  {
    // A failed EXPECT here is recorded but the search is still returned, so callers check its load
    // state themselves.
    auto search = dataSource(predicate, collections, sort);
    search->startLoading();
    EXPECT_TRUE(ended(search));
    return search;
  }

  bool ended(const std::shared_ptr<KLSearchDataSource> &search)
  {
    return waitUntil([&] {
      // Ended means the state left Loading and at least one change reached the observer. A stale
      // change left from an earlier search would satisfy the second half early.
      return !std::holds_alternative<KLSearchDataSource::Loading>(search->loadState()) && !observer->changes.empty();
    });
  }
};

QStringList uuidsOf(const KLAssetDataSource &dataSource)
{
  QStringList uuids;
  // Expects a non-null asset at every index below assetCount.
  for (qint64 i = 0; i < dataSource.assetCount(); ++i)
    uuids << dataSource.assetAtIndex(i)->uuid();
  return uuids;
}

QString progressText(const KLAssetDataSource &dataSource)
{
  // "(none)" marks a missing progress, so failure output stays readable.
  return dataSource.progress() ? dataSource.progress()->localizedDescription() : QStringLiteral("(none)");
}

} // namespace

// Checks the SQL text built from predicate, albums and sort key. None of these searches is
// started.
TEST(KLSearchDataSourceTests, AlbumsAndSortKeyShapeTheQuery)
{
  SearchFixture fixture;
  const auto beach = filenameContains("beach");
  const KLKeySortDescriptor byFilenameDown{"filename", false, std::nullopt};
  struct Case
  {
    const char *name;
    std::vector<KLCollectionPtr> collections;
    std::optional<KLKeySortDescriptor> sort;
    QStringList albumArguments;
    QStringList smartAlbums;
    QString ordering;
  };
  // All Photos alone filters like the whole library. Plain albums become album arguments and one
  // join. The smart album is kept aside as an identifier, not put in SQL. An unknown sort key
  // gives no ORDER BY, and "dimensions" orders by the pixel area.
  const Case cases[] = {
      {"whole library", {}, std::nullopt, {}, {}, ""},
      {"all photos alone", {fixture.store->allPhotosCollection()}, std::nullopt, {}, {}, ""},
      {"plain and smart albums",
       {fixture.a1, fixture.smart, fixture.a2},
       byFilenameDown,
       {"A1", "A2"},
       {"S"},
       "ORDER BY filename COLLATE NOCASE DESC"},
      {"unknown sort key", {fixture.a1}, KLKeySortDescriptor{"bogus", true, std::nullopt}, {"A1"}, {}, ""},
      {"sort clause of the property",
       {},
       KLKeySortDescriptor{"dimensions", true, std::nullopt},
       {},
       {},
       "ORDER BY (pixelHeight * pixelWidth) COLLATE NOCASE ASC"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto search = fixture.dataSource(*beach, c.collections, c.sort);
    ASSERT_TRUE(search->searchQuery());
    const KLSearchQuery &query = *search->searchQuery();
    EXPECT_TRUE(query.query.startsWith("SELECT DISTINCT uuid FROM KLIndexedAsset ")) << query.query.toStdString();
    EXPECT_EQ(query.arguments.value(":arg1"), KLSearchArgument(QStringLiteral("%beach%")));
    QStringList albumArguments;
    // Every argument other than ":arg1" is a plain album's uuid, in the order the albums were
    // given.
    for (const auto &[name, value] : query.arguments.asKeyValueRange())
      if (name != ":arg1")
        albumArguments << std::get<QString>(value);
    EXPECT_EQ(albumArguments, c.albumArguments);
    // One join however many plain albums there are.
    EXPECT_EQ(query.query.count("INNER JOIN KLIndexedAlbumAssetJoin"), c.albumArguments.isEmpty() ? 0 : 1);
    QStringList smart;
    for (const KLObjectIdentifier &identifier : search->smartCollectionIdentifiers())
      smart << identifier.uuid();
    EXPECT_EQ(smart, c.smartAlbums);
    // Only the text after WHERE is checked for ORDER BY.
    EXPECT_EQ(query.query.section(" WHERE ", 1).contains("ORDER BY"), !c.ordering.isEmpty());
    if (!c.ordering.isEmpty()) {
      EXPECT_TRUE(query.query.endsWith(c.ordering)) << query.query.toStdString();
      EXPECT_EQ(search->photoSortDescriptor(), c.sort);
    } else {
      EXPECT_FALSE(search->photoSortDescriptor());
    }
  }
}

// Runs each search against the fake index and checks the uuids resolved through the store, in the
// query's order.
TEST(KLSearchDataSourceTests, SearchesRunAgainstTheIndexAndResolveThroughTheStore)
{
  SearchFixture fixture;
  const KLKeySortDescriptor byFilenameDown{"filename", false, std::nullopt};
  struct Case
  {
    const char *name;
    KLSearchPredicate::Ptr predicate;
    std::vector<KLCollectionPtr> collections;
    std::optional<KLKeySortDescriptor> sort;
    QStringList expected;
  };
  // "within plain albums": every filename in A1 and A2 contains "c". "smart and plain album": A1
  // and S share only beach1, so both filters apply. In "empty group", "beach-pick.jpg" sorts
  // before "beach1.jpg" because '-' precedes '1', and burst is left out as usual.
  const Case cases[] = {
      // Only the pick of the burst is shown.
      {"sorted, bursts reduced to their pick",
       filenameContains("beach"),
       {},
       byFilenameDown,
       {"beach2", "beach1", "pick"}},
      // An "any" group stays one condition beside the burst rule.
      {"any group", any({filenameContains("burst"), filenameContains("city")}), {}, std::nullopt, {"city"}},
      {"within plain albums",
       filenameContains("c"),
       {fixture.a1, fixture.a2},
       byFilenameDown,
       {"city", "beach2", "beach1"}},
      {"within a smart album", filenameContains("2"), {fixture.smart}, std::nullopt, {"beach2"}},
      {"smart and plain album", filenameContains("."), {fixture.a1, fixture.smart}, byFilenameDown, {"beach1"}},
      // "%" is literal: "50%" does not find "500 people".
      {"literal percent", captionContains("50%"), {}, std::nullopt, {"beach1"}},
      {"empty group",
       any({}),
       {},
       KLKeySortDescriptor{"filename", true, std::nullopt},
       {"pick", "beach1", "beach2", "city"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so ended() waits for this search's own change.
    fixture.observer->changes.clear();
    const auto search = fixture.searched(*c.predicate, c.collections, c.sort);
    ASSERT_TRUE(std::holds_alternative<KLSearchDataSource::Loaded>(search->loadState()))
        << progressText(*search).toStdString();
    EXPECT_EQ(uuidsOf(*search), c.expected);
    // Exactly one change with no details, which tells observers the whole list was replaced.
    EXPECT_EQ(fixture.observer->changes.size(), 1u);
    EXPECT_FALSE(fixture.observer->changes.front().has_value());
    // The progress is cleared once the search has loaded.
    EXPECT_FALSE(search->progress());
    // Read once from the store, then kept.
    if (search->assetCount() > 0) {
      // The same pointer on two reads shows the resolved asset is kept.
      EXPECT_EQ(search->assetAtIndex(0), search->assetAtIndex(0));
    }
    // Index assetCount and index -1 both read nullptr.
    EXPECT_EQ(search->assetAtIndex(search->assetCount()), nullptr);
    EXPECT_EQ(search->assetAtIndex(-1), nullptr);
  }
}

// Search text written as SQL must reach the index only as bound values, never inside the statement
// text.
TEST(KLSearchDataSourceTests, SearchTextReachesTheIndexOnlyAsBoundValues)
{
  SearchFixture fixture;
  const QString hostile = QStringLiteral("x'); DROP TABLE KLIndexedAsset; --");
  const auto search = fixture.searched(*any({captionContains(hostile), filenameContains("\" OR 1=1 --")}));
  ASSERT_TRUE(std::holds_alternative<KLSearchDataSource::Loaded>(search->loadState()))
      << progressText(*search).toStdString();
  // The fake store records every request; the last one belongs to this search.
  const KLSearchQuery &query = fixture.store->searchRequests.back().query;
  EXPECT_FALSE(query.query.contains("DROP")) << query.query.toStdString();
  EXPECT_FALSE(query.query.contains("1=1")) << query.query.toStdString();
  // The index ran the statement, found nothing, and still answers the next search.
  EXPECT_EQ(search->assetCount(), 0);
  // A search with no hits still loads, and its progress reads as complete with a no-matches
  // message.
  EXPECT_EQ(progressText(*search), QStringLiteral("Search found no matches"));
  EXPECT_EQ(search->progress()->completedUnitCount(), search->progress()->totalUnitCount());
  fixture.observer->changes.clear();
  // A later search on the same store still finds its asset.
  EXPECT_EQ(uuidsOf(*fixture.searched(*filenameContains("city"))), QStringList{"city"});
}

// Before starting, the source is Unloaded and empty with no progress, but already reports the
// store's descriptor and a group of one store.
TEST(KLSearchDataSourceTests, LoadingShowsTheSearchProgressUntilItEnds)
{
  SearchFixture fixture;
  const auto search = fixture.dataSource(*filenameContains("beach"));
  EXPECT_TRUE(std::holds_alternative<KLSearchDataSource::Unloaded>(search->loadState()));
  EXPECT_EQ(search->assetCount(), 0);
  EXPECT_EQ(search->assetAtIndex(0), nullptr);
  EXPECT_FALSE(search->progress());
  EXPECT_EQ(search->libraryDescriptor(), fixture.store->libraryDescriptor());
  EXPECT_EQ(search->libraryStoreGroup().allLibraryStores().size(), 1u);

  // holdSearches keeps the request pending, so the Loading state can be inspected.
  fixture.store->holdSearches = true;
  search->startLoading();
  // A second start while loading sends no second request.
  search->startLoading();
  ASSERT_EQ(fixture.store->searchRequests.size(), 1u);
  // A first search does not ask for the index to be reset.
  EXPECT_FALSE(fixture.store->searchRequests.front().resetIndex);
  const auto *loading = std::get_if<KLSearchDataSource::Loading>(&search->loadState());
  ASSERT_TRUE(loading);
  // The start of a search reaches the observers only as progress.
  ASSERT_TRUE(waitUntil([&] { return !fixture.observer->progresses.empty(); }));
  // While loading, progress is the operation's main-thread progress, and observers receive that
  // same object.
  EXPECT_EQ(search->progress(), loading->operation->mainThreadProgress());
  EXPECT_EQ(fixture.observer->progresses.back(), search->progress());
  EXPECT_TRUE(fixture.observer->changes.empty());
  EXPECT_EQ(search->assetCount(), 0);
  EXPECT_EQ(search->assetAtIndex(0), nullptr);

  fixture.store->holdSearches = false;
  ASSERT_TRUE(fixture.ended(search));
  EXPECT_EQ(uuidsOf(*search), (QStringList{"beach1", "beach2", "pick"}));
  // Once loaded, the last progress observers saw is nullptr.
  EXPECT_EQ(fixture.observer->progresses.back(), nullptr);
  // An ended search does not run again.
  search->startLoading();
  EXPECT_EQ(fixture.store->searchRequests.size(), 1u);
}

// Three failure routes. A predicate without a value fails before any request. An index error fails
// after the request is sent. A store without an index never sends one.
TEST(KLSearchDataSourceTests, FailuresEndInTheErrorStateWithTheirMessage)
{
  auto writer = std::make_shared<CollectingWriter>();
  const auto failingPredicate = criterion(KLSearchType::fileSize, Kind::greaterThan, "fileSize", std::nullopt);
  struct Case
  {
    const char *name;
    std::function<std::shared_ptr<KLSearchDataSource>(SearchFixture &)> make;
    QString message;
    bool searched;
  };
  const Case cases[] = {
      {"predicate without a query", [&](SearchFixture &f) { return f.dataSource(*failingPredicate); },
       "No first search value found", false},
      {"index cannot be opened",
       [&](SearchFixture &f) {
         f.store->searchIndexError = RLError::errorWithDescription("The index is damaged.");
         return f.dataSource(*filenameContains("beach"));
       },
       "The index is damaged.", true},
      {"store without an index",
       [&](SearchFixture &f) {
         auto store = std::make_shared<KLEmptyLibraryStore>(f.store->libraryDescriptor(), f.store->versionInfo());
         auto search = std::make_shared<KLSearchDataSource>(store, std::vector<KLCollectionPtr>{},
                                                            *filenameContains("beach"), std::nullopt);
         search->addObserver(f.observer);
         return search;
       },
       "has no search index", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SearchFixture fixture;
    const auto search = c.make(fixture);
    // The logger is set before starting so the failure's log line is collected.
    search->setLogger(collectingLogger(writer));
    search->startLoading();
    ASSERT_TRUE(fixture.ended(search));
    const auto *failed = std::get_if<KLSearchDataSource::Failed>(&search->loadState());
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->error.localizedDescription().contains(c.message))
        << failed->error.localizedDescription().toStdString();
    // The progress text wraps the error's description as "A search error occurred (…)".
    EXPECT_EQ(progressText(*search),
              QStringLiteral("A search error occurred (") + failed->error.localizedDescription() + QLatin1Char(')'));
    EXPECT_EQ(fixture.observer->changes.size(), 1u);
    EXPECT_EQ(search->assetCount(), 0);
    EXPECT_EQ(fixture.store->searchRequests.size(), c.searched ? 1u : 0u);
    EXPECT_TRUE(writer->snapshot().back().contains("A search error occurred: "))
        << writer->snapshot().back().toStdString();
    // The error is final.
    search->startLoading();
    EXPECT_EQ(fixture.store->searchRequests.size(), c.searched ? 1u : 0u);
  }
}

TEST(KLSearchDataSourceTests, CancellingEndsInTheErrorStateWithoutLoggingAFailure)
{
  SearchFixture fixture;
  auto writer = std::make_shared<CollectingWriter>();
  const auto search = fixture.dataSource(*filenameContains("beach"));
  search->setLogger(collectingLogger(writer));
  search->cancelLoading(); // nothing runs: nothing happens
  EXPECT_TRUE(std::holds_alternative<KLSearchDataSource::Unloaded>(search->loadState()));

  fixture.store->holdSearches = true;
  search->startLoading();
  // Cancelling a pending search ends in Failed with a user-cancelled error. The log records the
  // cancelled query and its arguments, not a failure line.
  search->cancelLoading();
  ASSERT_TRUE(fixture.ended(search));
  const auto *failed = std::get_if<KLSearchDataSource::Failed>(&search->loadState());
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->error.isUserCancelledError());
  EXPECT_TRUE(progressText(*search).startsWith("A search error occurred ("));
  const QStringList lines = writer->snapshot();
  EXPECT_EQ(lines.filter("A search error occurred").size(), 0) << lines.join('\n').toStdString();
  const QStringList cancelling = lines.filter("Cancelling search SELECT DISTINCT uuid");
  ASSERT_EQ(cancelling.size(), 1) << lines.join('\n').toStdString();
  // Arguments are logged as name and quoted value, so ":arg1" appears with "%beach%".
  EXPECT_TRUE(cancelling.front().contains(":arg1: \"%beach%\"")) << cancelling.front().toStdString();
}

// beach2 is removed from the store after loading while the index still lists it. Reading it yields
// a placeholder and triggers a reset search.
TEST(KLSearchDataSourceTests, AVanishedHitReadsAsAPlaceholderAndSearchesAgainWithAFreshIndex)
{
  SearchFixture fixture;
  const auto search = fixture.searched(*filenameContains("beach"));
  ASSERT_TRUE(std::holds_alternative<KLSearchDataSource::Loaded>(search->loadState()));
  ASSERT_EQ(std::get<KLSearchDataSource::Loaded>(search->loadState()).uuids, (QStringList{"beach1", "beach2", "pick"}));
  // Position 1 is not read before its asset goes: a position read once keeps its asset for the list.
  const KLAssetPtr kept = search->assetAtIndex(0);

  // Deleted elsewhere; the index still lists it until it is reset.
  fixture.store->removeAsset("beach2");
  fixture.observer->changes.clear();
  // Position 1 was never read, so it resolves now and, its asset being gone, returns a
  // KLSearchExpiredAsset.
  const KLAssetPtr placeholder = search->assetAtIndex(1);
  ASSERT_TRUE(placeholder);
  const auto *expired = dynamic_cast<const KLSearchExpiredAsset *>(placeholder.get());
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->uuid(), QStringLiteral("beach2"));
  EXPECT_EQ(expired->filename(), QStringLiteral("expired.jpg"));
  EXPECT_EQ(expired->typeIdentifier(), QStringLiteral("public.jpeg"));
  EXPECT_EQ(expired->dimensionsString(), QStringLiteral("0 x 0"));
  EXPECT_EQ(expired->libraryIdentifier(), QStringLiteral("L"));
  EXPECT_EQ(expired->description(), QStringLiteral("KLSearchExpiredAsset: {uuid: beach2, libraryIdentifier: L}"));
  // The placeholder has one photo resource, not locally available, and a second call returns an
  // equal list.
  const auto resources = placeholder->assetResources();
  ASSERT_EQ(resources.size(), 1u);
  EXPECT_EQ(placeholder->assetResources(), resources);
  EXPECT_FALSE(resources.front()->isLocallyAvailable());
  EXPECT_EQ(resources.front()->type(), fake::ResourceType::photo);
  bool answered = false;
  // answered is set only when the fingerprint result is an error.
  placeholder->fetchFingerprint([&](RLResult<QString> result) { answered = !result; });
  EXPECT_TRUE(answered);
  // Not kept: the same position reads the store again; the search restarts only after this call.
  EXPECT_NE(search->assetAtIndex(1), placeholder);
  // Reading a vanished hit sets resetOnNextLoad. The state stays Loaded, and no new request exists
  // yet.
  EXPECT_TRUE(search->resetOnNextLoad());
  EXPECT_TRUE(std::holds_alternative<KLSearchDataSource::Loaded>(search->loadState()));
  EXPECT_EQ(fixture.store->searchRequests.size(), 1u);

  // The restart comes on its own. Holding searches lets the test catch the second request while it
  // is pending.
  fixture.store->holdSearches = true;
  ASSERT_TRUE(waitUntil([&] { return fixture.store->searchRequests.size() == 2; }));
  // The second request asks for a fresh index, and the flag is cleared.
  EXPECT_TRUE(fixture.store->searchRequests.back().resetIndex);
  EXPECT_FALSE(search->resetOnNextLoad());
  // The dropped list is told at once, so views stop reading its positions.
  ASSERT_EQ(fixture.observer->changes.size(), 1u);
  // While reloading, the source reports no assets.
  EXPECT_EQ(search->assetCount(), 0);
  EXPECT_EQ(search->assetAtIndex(1), nullptr);

  fixture.store->holdSearches = false;
  ASSERT_TRUE(waitUntil([&] { return std::holds_alternative<KLSearchDataSource::Loaded>(search->loadState()); }));
  // After the reset beach2 is gone, and position 0 still returns the asset object kept from
  // before.
  EXPECT_EQ(uuidsOf(*search), (QStringList{"beach1", "pick"}));
  EXPECT_EQ(search->assetAtIndex(0), kept);
  EXPECT_EQ(fixture.store->searchRequests.size(), 2u);
}

TEST(KLSearchDataSourceTests, CopiesTakeOverAnEndedSearchAndRunTheirOwnOtherwise)
{
  SearchFixture fixture;
  const auto loaded = fixture.searched(*filenameContains("city"));
  // A copy of a loaded search takes over its uuids and query. A new observer then receives a
  // change without any new request to the store.
  const auto loadedCopy = std::dynamic_pointer_cast<KLSearchDataSource>(loaded->createCopy());
  ASSERT_TRUE(loadedCopy);
  EXPECT_EQ(uuidsOf(*loadedCopy), QStringList{"city"});
  EXPECT_EQ(loadedCopy->searchQuery(), loaded->searchQuery());
  auto copyObserver = std::make_shared<RecordingObserver>("copy");
  loadedCopy->addObserver(copyObserver);
  ASSERT_TRUE(waitUntil([&] { return !copyObserver->changes.empty(); }));
  EXPECT_EQ(fixture.store->searchRequests.size(), 1u);

  // A copy of an unloaded search keeps the smart-collection identifiers and loads by itself. The
  // original stays Unloaded. A1 and S share only beach1.
  const auto unloaded = fixture.dataSource(*filenameContains("beach"), {fixture.a1, fixture.smart});
  const auto unloadedCopy = std::dynamic_pointer_cast<KLSearchDataSource>(unloaded->createCopy());
  ASSERT_TRUE(unloadedCopy);
  EXPECT_EQ(unloadedCopy->smartCollectionIdentifiers(), unloaded->smartCollectionIdentifiers());
  ASSERT_TRUE(waitUntil([&] { return std::holds_alternative<KLSearchDataSource::Loaded>(unloadedCopy->loadState()); }));
  EXPECT_EQ(uuidsOf(*unloadedCopy), QStringList{"beach1"});
  EXPECT_TRUE(std::holds_alternative<KLSearchDataSource::Unloaded>(unloaded->loadState()));
}

TEST(KLDataSourceFactoryTests, APredicateGivesASearchOnlyWhereTheStoreCanSearch)
{
  SearchFixture fixture;
  auto folder = fixture.store->addFolder("F", "Folder");
  // A3 sits inside folder F, so choosing the folder covers more than one collection.
  fixture.store->addAlbum("A3", "Inner", {"city"}, "F");
  const auto predicate = filenameContains("beach");
  const KLKeySortDescriptor byFilename{"filename", true, std::nullopt};
  struct Case
  {
    const char *name;
    bool indexedSearch;
    KLSearchPredicate::Ptr predicate;
    std::vector<KLCollectionPtr> collections;
    std::optional<KLKeySortDescriptor> sort;
    QString className;
  };
  // With an index, a predicate gives a search. Without one the predicate is ignored, and a single
  // album gives a single-collection source. No collections gives an empty source. A sort the store
  // does not apply wraps the result in KLSortedDataSource, and a folder gives a
  // multiple-collection source.
  const Case cases[] = {
      {"search", true, predicate, {fixture.a1}, std::nullopt, "KLSearchDataSource"},
      {"search in the whole library", true, predicate, {}, byFilename, "KLSearchDataSource"},
      {"no index: the predicate is left aside",
       false,
       predicate,
       {fixture.a1},
       std::nullopt,
       "KLSingleCollectionDataSource"},
      {"no predicate", true, nullptr, {fixture.a1}, std::nullopt, "KLSingleCollectionDataSource"},
      {"no collections", false, predicate, {}, std::nullopt, "KLEmptyAssetDataSource"},
      {"unsorted by the store", false, predicate, {fixture.a1}, byFilename, "KLSortedDataSource"},
      {"one folder", true, nullptr, {folder}, std::nullopt, "KLMultipleCollectionDataSource"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The flag changes per case on the one shared store.
    fixture.store->indexedSearch = c.indexedSearch;
    const auto dataSource = KLCreateAssetDataSource(fixture.store, c.collections, c.predicate, c.sort);
    ASSERT_TRUE(dataSource);
    EXPECT_EQ(dataSource->className(), c.className);
    EXPECT_EQ(dataSource->libraryDescriptor(), fixture.store->libraryDescriptor());
  }
  // Not loading yet.
  EXPECT_TRUE(fixture.store->searchRequests.empty());
}
