/*
 * Tests how the scripting wrappers expose collections and assets by key, how a selection target
 * keeps asset identifiers and resolves them against a store later, and how KLAssetSelection reads
 * its data source by index and follows its assets through change details. SelectingView is the
 * observer that drives the following. On each data-source change it passes the details and the
 * asset count it last saw to KLAssetSelection::updated, and only then records the new count. The
 * tests build fake stores, register the view on a data source, and replace an album's assets to
 * trigger those notifications.
 */
#include "librarystore/collections/KLSelectionTarget.h"
#include "librarystore/datasources/KLCollectionDataSources.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/scripting/KLScriptingWrappers.h"
#include "librarystore/selection/KLAssetSelection.h"
#include "tests/librarystore/KLDataSourceTestSupport.h"
#include "tests/librarystore/fake/KLFakeLibraryStore.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::fake;
using namespace velmora::test;

namespace {

// A photo view: keeps its selection over the data source it shows across the data source's changes.
class SelectingView final : public KLAssetDataSourceChangeObserver
{
public:
  // The selection starts empty over the data source, and shownCount holds the count at
  // construction, so the first change already has a size from before it.
  explicit SelectingView(const std::shared_ptr<KLAssetDataSource> &dataSource)
      : selection(RLIndexSet(), dataSource), shownCount(dataSource->assetCount())
  {}
  QString id() const override { return QStringLiteral("view"); }
  void assetDataSourceDidChange(const std::shared_ptr<KLAssetDataSource> &dataSource,
                                const std::optional<KLFetchResultChangeDetails> &details) override
  {
    // updated must get the count from before the change, which is why shownCount is refreshed only
    // after this call. The last test shows that a count which does not fit the details leaves the
    // selection empty.
    selection = selection.updated(details, shownCount);
    shownCount = dataSource->assetCount();
  }
  void assetDataSourceDidUpdateProgress(const std::shared_ptr<KLAssetDataSource> &,
                                        const std::shared_ptr<RLProgressNode> &) override
  {}

  // Public, so a test can set it after the view is registered and later notifications will move
  // it.
  KLAssetSelection selection;
  // Asset count as of the last notification, used as the size before the next change.
  qint64 shownCount;
};

} // namespace

// Keys read through valueForKey give an invalid QVariant for an unknown key or a missing value,
// not a fallback.
TEST(KLScriptingWrappersTests, KeysParentsChildrenAndTheLazyArray)
{
  auto store = FakeLibraryStore::makeSample(QStringLiteral("LIB"));
  const auto trip = store->collectionForUuid(QStringLiteral("ALB-TRIP"));   // top-level album
  const auto party = store->collectionForUuid(QStringLiteral("ALB-PARTY")); // inside the folder Events
  ASSERT_TRUE(trip && party);

  // A top-level album has no wrapped parent, while an album inside a folder returns the folder.
  EXPECT_FALSE(KLCollectionWrapper(trip).parent()); // its parent is the library's root list
  ASSERT_TRUE(KLCollectionWrapper(party).parent());
  EXPECT_EQ(KLCollectionWrapper(party).parent()->valueForKey(QStringLiteral("uuid")), QStringLiteral("FLD-EVENTS"));
  EXPECT_TRUE(KLCollectionWrapper(trip).valueForKey(QStringLiteral("scriptingChildCollections")).toList().isEmpty());
  // The folder holding party has exactly one child collection.
  EXPECT_EQ(KLCollectionWrapper(party->parent()).scriptingChildCollections().size(), 1u);
  // The album type is compared as the four-character code widened to qint64.
  EXPECT_EQ(KLCollectionWrapper(trip).valueForKey(QStringLiteral("albumType")).toLongLong(),
            qint64(KLFourCharCode("albm")));
  // scriptingAssets is a QVariantList of shared_ptr<KLSpecifiedObjectWrapper>, so each entry is
  // unpacked with value<>() before its keys are read.
  const QVariantList assets = KLCollectionWrapper(trip).valueForKey(QStringLiteral("scriptingAssets")).toList();
  ASSERT_EQ(assets.size(), 2);
  EXPECT_EQ(assets[0].value<std::shared_ptr<KLSpecifiedObjectWrapper>>()->valueForKey(QStringLiteral("uuid")),
            QStringLiteral("P1"));

  const KLAssetWrapper untitled(store->fetchAsset(QStringLiteral("P1"), false));
  EXPECT_FALSE(untitled.valueForKey(QStringLiteral("name")).isValid()); // no title: nothing, not the file name
  EXPECT_EQ(untitled.valueForKey(QStringLiteral("filename")),
            store->fetchAsset(QStringLiteral("P1"), false)->filename());
  EXPECT_FALSE(untitled.valueForKey(QStringLiteral("unknown")).isValid());
  EXPECT_EQ(untitled.wrappedObject(), store->fetchAsset(QStringLiteral("P1"), false));

  // A default array has no fetch result and counts 0; setFetchResult makes it count the five given
  // assets.
  KLAssetWrapperArray array;
  EXPECT_EQ(array.count(), 0);
  std::vector<KLAssetPtr> five;
  for (const char *uuid : {"P1", "P2", "V1", "A1", "U1"})
    five.push_back(store->fetchAsset(QString::fromLatin1(uuid), false));
  array.setFetchResult(std::make_shared<KLAssetArrayFetchResult>(five));
  EXPECT_EQ(array.count(), 5);
  EXPECT_NE(array.objectAtIndex(2), array.objectAtIndex(2)); // a new wrapper each time
  // Each new wrapper still wraps the very asset at that index.
  EXPECT_EQ(array.objectAtIndex(2)->asset(), five[2]);
}

// The target keeps identifiers rather than assets, so an asset removed from the store drops out
// when the target is resolved.
TEST(KLSelectionTargetTests, IdentifiersAndAssetsStillInTheStore)
{
  auto store = FakeLibraryStore::makeSample(QStringLiteral("LIB"));
  const auto p1 = store->fetchAsset(QStringLiteral("P1"), false);
  const auto p2 = store->fetchAsset(QStringLiteral("P2"), false);
  const auto v1 = store->fetchAsset(QStringLiteral("V1"), false);
  const auto target =
      KLSelectionTarget::withAssets({v1, p1, p2}, store->collectionForUuid(QStringLiteral("ALB-TRIP")), true);
  EXPECT_EQ(target.libraryIdentifier(), QStringLiteral("LIB"));
  EXPECT_EQ(target.collectionIdentifier(), KLObjectIdentifier(QStringLiteral("ALB-TRIP"), QStringLiteral("LIB")));
  EXPECT_TRUE(target.beginEditing());
  // P1 is removed after the target was built. assets(*store) resolves the identifiers again, keeps
  // the given order and leaves P1 out: v1, p2.
  store->removeAsset(QStringLiteral("P1"));
  std::vector<KLAssetPtr> expected{v1, p2};
  EXPECT_EQ(target.assets(*store), expected);

  // With no collection identifier there is no library identifier. With one, the library identifier
  // is that identifier's second part, "X".
  EXPECT_EQ(KLSelectionTarget({}, std::nullopt, false).libraryIdentifier(), std::nullopt);
  EXPECT_EQ(
      KLSelectionTarget({}, KLObjectIdentifier(QStringLiteral("A"), QStringLiteral("X")), false).libraryIdentifier(),
      QStringLiteral("X"));
}

// Indexes are data-source indexes, while positions count within the selection. For {2, 5, 9},
// position 1 is index 5 ("f"), but assetAtIndex(1) reads the list directly ("b").
TEST(KLAssetSelectionTests, ReadsByIndexByPositionAndInOrder)
{
  const QStringList names{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  auto store = storeWithAssets(names);
  auto list = std::make_shared<KLPhotoListDataSource>(assetsNamed(*store, names), std::nullopt, std::nullopt);

  const KLAssetSelection selection({2, 5, 9}, list);
  EXPECT_EQ(selection.count(), 3);
  EXPECT_TRUE(selection.isNotEmpty());
  EXPECT_EQ(selection.first()->uuid(), QStringLiteral("c"));
  EXPECT_EQ(selection.assetAtPosition(1)->uuid(), QStringLiteral("f"));
  EXPECT_EQ(selection.assetAtIndex(1)->uuid(), QStringLiteral("b")); // a data-source index, not a position
  EXPECT_EQ(uuidsOf(selection.allAssets()), (QStringList{"c", "f", "j"}));
  // The iterator walks indexes in ascending order, returns nullptr at the end, and keeps returning
  // nullptr after that.
  auto iterator = selection.makeIterator();
  QStringList walked;
  while (const KLAssetPtr asset = iterator.next())
    walked << asset->uuid();
  EXPECT_EQ(walked, (QStringList{"c", "f", "j"}));
  EXPECT_EQ(iterator.next(), nullptr); // stays at the end
  EXPECT_TRUE(selection.description().startsWith(QStringLiteral("[2, 5, 9] in ")));
  EXPECT_TRUE(selection.description().contains(QStringLiteral("KLPhotoListDataSource")));
  EXPECT_FALSE(selection.isEditable()); // a fixed list edits nothing

  // Positions and indexes the list does not have read as nothing; the walks keep what is there and stop at the
  // end of the list even for a huge stale range.
  RLIndexSet stale{8, 9, 12};
  // Adds indexes 40 up to 2^40, so the walk has to stop at the list's end (10 assets) instead of
  // visiting every index.
  stale.insertRange(40, qint64(1) << 40);
  const KLAssetSelection beyond(stale, list);
  // Positions 0 and 1 are indexes 8 and 9 ("i", "j"). Position 2 is index 12, past the ten assets,
  // so it and every later position read nullptr, as does -1.
  for (const qint64 position : {qint64(-1), qint64(2), qint64(3), qint64(1) << 41})
    EXPECT_EQ(beyond.assetAtPosition(position), nullptr) << position;
  for (const qint64 index : {qint64(-1), qint64(10), qint64(1) << 41})
    EXPECT_EQ(beyond.assetAtIndex(index), nullptr) << index;
  EXPECT_EQ(uuidsOf(beyond.allAssets()), (QStringList{"i", "j"}));
  // Without a data source, first is nullptr and allAssets is empty, whatever the indexes.
  EXPECT_EQ(KLAssetSelection({3}, nullptr).first(), nullptr);
  EXPECT_TRUE(KLAssetSelection({3}, nullptr).allAssets().empty());
}

TEST(KLAssetSelectionTests, FromAssetsTheEmptySelectionCopiesAndEquality)
{
  auto store = FakeLibraryStore::makeSample(QStringLiteral("LIB"));
  // withAssets wraps the list in a KLPhotoListDataSource and selects every index from 0 to n-1.
  const KLAssetSelection none = KLAssetSelection::withAssets({});
  EXPECT_TRUE(none.isEmpty());
  EXPECT_EQ(none.first(), nullptr);
  ASSERT_TRUE(std::dynamic_pointer_cast<KLPhotoListDataSource>(none.dataSource()));
  EXPECT_EQ(none.dataSource()->assetCount(), 0);
  // An empty list has no library descriptor. With assets, the descriptor comes from their library
  // "LIB".
  EXPECT_FALSE(none.dataSource()->libraryDescriptor());

  const auto chosen = assetsNamed(*store, {"V1", "P1"});
  const KLAssetSelection some = KLAssetSelection::withAssets(chosen);
  EXPECT_EQ(some.indexSet(), RLIndexSet::fromRange(0, 2));
  EXPECT_EQ(some.allAssets(), chosen); // the given order, no sorting
  ASSERT_TRUE(some.dataSource()->libraryDescriptor());
  EXPECT_EQ(some.dataSource()->libraryDescriptor()->identifier(), QStringLiteral("LIB"));

  // empty() returns the same object each time. Equality needs the same data source object, so an
  // equally empty but new data source is not equal.
  EXPECT_EQ(KLAssetSelection::empty(), KLAssetSelection::empty());
  EXPECT_EQ(&KLAssetSelection::empty(), &KLAssetSelection::empty());
  EXPECT_FALSE(KLAssetSelection::empty() == KLAssetSelection(RLIndexSet(), std::make_shared<KLEmptyAssetDataSource>()));
  EXPECT_TRUE(KLAssetSelection::empty().dataSource()->libraryStoreGroup().allLibraryStores().empty());

  // createCopy copies the data source too, so the copy reads the same assets at the same indexes
  // and still compares unequal. Rebuilding with the same data source compares equal.
  const KLAssetSelection copy = some.createCopy();
  EXPECT_NE(copy.dataSource(), some.dataSource());
  EXPECT_FALSE(copy == some);
  EXPECT_EQ(copy.indexSet(), some.indexSet());
  EXPECT_EQ(copy.allAssets(), chosen);
  EXPECT_EQ(KLAssetSelection(some.indexSet(), some.dataSource()), some);
}

// Each case selects assets by identifier, replaces the album's assets, and checks that the
// selection followed them. For "reversed", a and c at 0 and 2 of a..d move to 3 and 1, so
// allAssets reads c, a.
TEST(KLAssetSelectionTests, FollowsItsAssetsThroughTheDataSourcesChanges)
{
  const struct
  {
    const char *what;
    QStringList before, selected, after, expected;
  } cases[] = {
      {"insertion before", {"a", "b", "c"}, {"b", "c"}, {"x", "a", "b", "y", "c"}, {"b", "c"}},
      {"removal before and of a selected one", {"a", "b", "c", "d"}, {"b", "d"}, {"c", "d"}, {"d"}},
      {"a move past the selection", {"a", "b", "c"}, {"a"}, {"c", "a", "b"}, {"a"}},
      {"a selected one moved", {"a", "b", "c", "d"}, {"b"}, {"a", "c", "d", "b"}, {"b"}},
      {"reversed", {"a", "b", "c", "d"}, {"a", "c"}, {"d", "c", "b", "a"}, {"c", "a"}},
      {"removed, inserted and moved at once", {"a", "b", "c", "d", "e"}, {"b", "e"}, {"e", "x", "b", "d"}, {"e", "b"}},
      {"everything removed", {"a", "b"}, {"a", "b"}, {}, {}},
  };
  auto store = storeWithAssets({"a", "b", "c", "d", "e", "x", "y"});
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto album = std::make_shared<MutableAlbum>(store, "album", assetsNamed(*store, c.before));
    auto dataSource = std::make_shared<KLSingleCollectionDataSource>(album, std::nullopt);
    auto view = std::make_shared<SelectingView>(dataSource);
    dataSource->addObserver(view);
    std::vector<KLObjectIdentifier> identifiers;
    for (const KLAssetPtr &asset : assetsNamed(*store, c.selected))
      identifiers.push_back(KLAssetIdentifier(*asset));
    // indexesForIdentifiers maps the chosen assets to their indexes in the album's current order.
    view->selection = KLAssetSelection(dataSource->indexesForIdentifiers(identifiers), dataSource);

    // setAssets notifies the data source's observers, which is what moves view->selection.
    album->fetchResult->setAssets(assetsNamed(*store, c.after));
    EXPECT_EQ(uuidsOf(view->selection.allAssets()), c.expected); // in the order of the list after the change
    EXPECT_EQ(view->selection.count(), c.expected.size());       // no index points at another asset or past the end
  }

  // Without details, or with details that do not fit the list, positions say nothing any more: nothing stays
  // selected rather than other photos.
  auto list = std::make_shared<KLPhotoListDataSource>(assetsNamed(*store, {"a", "b", "c"}), std::nullopt, std::nullopt);
  // A selection over a three-asset list, checked against details that do or do not fit.
  const KLAssetSelection selection({0, 2}, list);
  EXPECT_TRUE(selection.updated(std::nullopt, 3).isEmpty());
  // Details naming index 7 or 9, or the pair (0, 5), outside a three-asset list empty the
  // selection, as does a missing details value.
  EXPECT_TRUE(selection.updated(KLFetchResultChangeDetails(RLIndexSet(), std::nullopt, RLIndexSet{7}), 3).isEmpty());
  EXPECT_TRUE(selection.updated(KLFetchResultChangeDetails(RLIndexSet{9}, std::nullopt, RLIndexSet()), 3).isEmpty());
  EXPECT_TRUE(
      selection.updated(KLFetchResultChangeDetails(RLIndexSet(), std::nullopt, RLIndexSet(), {{0, 5}}), 3).isEmpty());
  // A negative count empties it even with empty details; with the right count, empty details keep
  // {0, 2}.
  EXPECT_TRUE(selection.updated(KLFetchResultChangeDetails::empty(), -4).isEmpty());
  EXPECT_EQ(selection.updated(KLFetchResultChangeDetails::empty(), 3).indexSet(), (RLIndexSet{0, 2}));
}

TEST(KLAssetSelectionTests, AnOperationsTargetIsSelectedInTheViewAfterwards)
{
  // The view shows an album; an operation adds two new photos to it and asks for them to be selected.
  auto store = storeWithAssets({"a", "b", "c"});
  auto album = std::make_shared<MutableAlbum>(store, "album", assetsNamed(*store, {"a", "b", "c"}));
  auto dataSource = std::make_shared<KLSingleCollectionDataSource>(album, std::nullopt);
  auto view = std::make_shared<SelectingView>(dataSource);
  dataSource->addObserver(view);
  // Index 2 is "c".
  view->selection = KLAssetSelection({2}, dataSource); // "c" chosen before the operation

  store->addAsset({.uuid = QStringLiteral("n1"), .filename = QStringLiteral("n1.jpg")});
  store->addAsset({.uuid = QStringLiteral("n2"), .filename = QStringLiteral("n2.jpg")});
  const auto added = assetsNamed(*store, {"n1", "n2"});
  // The new photos land at indexes 1 and 4, and the earlier choice "c" moves from 2 to 3.
  album->fetchResult->setAssets(assetsNamed(*store, {"a", "n1", "b", "c", "n2"}));
  // The target records the new photos' identifiers against the album.
  const KLSelectionTarget target = KLSelectionTarget::withAssets(added, album, false);
  EXPECT_EQ(uuidsOf(view->selection.allAssets()), (QStringList{"c"})); // the old choice followed its photo

  // The view turns the target into its selection; the operation's selection of the same photos stands alone.
  view->selection =
      KLAssetSelection(dataSource->indexesForIdentifiers(target.assetIdentifiers()), view->selection.dataSource());
  EXPECT_EQ(view->selection.indexSet(), (RLIndexSet{1, 4}));
  EXPECT_EQ(view->selection.allAssets(), added);
  EXPECT_EQ(target.assets(*store), added);
  EXPECT_EQ(target.libraryIdentifier(), QStringLiteral("L"));
  // A standalone selection built from the resolved assets keeps their order.
  EXPECT_EQ(KLAssetSelection::withAssets(target.assets(*store)).allAssets(), added);

  // A photo of the target deleted before the view asks is left out, the other still selected.
  store->removeAsset(QStringLiteral("n1"));
  // The update drops n1's index and moves n2 to its new index 3.
  album->fetchResult->setAssets(assetsNamed(*store, {"a", "b", "c", "n2"}));
  EXPECT_EQ(uuidsOf(view->selection.allAssets()), (QStringList{"n2"}));
  EXPECT_EQ(uuidsOf(target.assets(*store)), (QStringList{"n2"}));
}
