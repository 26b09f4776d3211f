/*
 * Tests object descriptors, generic collections, the free collection operations (paths, lookups,
 * recursive children, merged fetches), synthetic collection lists and the collection cache, all
 * over fake stores. TestAlbum serves a fixed vector of assets and counts its fetches, and
 * TestFolder adds a child list and presents itself as a collection list. make builds either one
 * and appends it to its parent's children, so the order of make calls is the child order. info and
 * groupVersionInfo build the album-type dictionaries that a store's version info is made from,
 * which is what the cache and synthetic lists read. Tests install hooks on the fake store to
 * decide which collections the cache may create and to count those calls.
 */
#include "appfoundation/coding/KLDictionaryDecoder.h"
#include "appfoundation/coding/KLDictionaryEncoder.h"
#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "foundation/logging/RLLogger.h"
#include "foundation/userdefaults/RLUserDefaults.h"
#include "librarystore/collections/KLCollectionCache.h"
#include "librarystore/collections/KLCollectionOperations.h"
#include "librarystore/collections/KLGenericCollection.h"
#include "librarystore/collections/KLSyntheticCollectionList.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/pasteboard/KLPasteboard.h"
#include "tests/librarystore/fake/KLFakeLibraryStore.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <atomic>
#include <thread>

using namespace velmora;
using namespace velmora::fake;

namespace {

// Turns a four-character literal into its album type through the four-char code.
KLAlbumType type(const char (&code)[5])
{
  return KLAlbumType(KLFourCharCode(code));
}

// An album over a fixed list of assets.
class TestAlbum : public KLGenericCollection
{
public:
  using KLGenericCollection::KLGenericCollection;
  // Returned whole by every fetch. Tests reassign it between checks to change what the album
  // holds.
  std::vector<KLAssetPtr> assets;
  // Counts fetchAssets calls, so a test can show that a folder's own fetch was never used.
  int fetches = 0;
  KLFetchResultPtr fetchAssets(const std::optional<KLKeySortDescriptor> &, std::optional<PHAssetMediaType>) override
  {
    ++fetches;
    return std::make_shared<KLAssetArrayFetchResult>(assets);
  }
};

// It inherits TestAlbum's fetch and adds children. asCollectionList returns this, so code that
// walks lists sees the children vector.
class TestFolder final : public TestAlbum, public KLCollectionList
{
public:
  using TestAlbum::TestAlbum;
  std::vector<KLCollectionPtr> children;
  KLCollectionList *asCollectionList() override { return this; }
  std::vector<KLCollectionPtr> childCollections() override { return children; }
};

// The name is always the uuid plus " name", which the path and description checks rely on. The
// parent gets the collection both as its constructor argument and appended to its children.
template <class T = TestAlbum>
std::shared_ptr<T> make(const QString &uuid, const char (&code)[5], const KLLibraryStorePtr &store,
                        const std::shared_ptr<TestFolder> &parent = nullptr)
{
  auto collection = std::make_shared<T>(uuid, uuid + QStringLiteral(" name"), type(code), parent, store);
  if (parent)
    parent->children.push_back(collection);
  return collection;
}

// albumType is always set. uuid and customName are added only for a non-empty uuid, and they match
// the naming used by make.
QVariantMap info(const char (&code)[5], const QString &uuid, QVariantMap extra = {})
{
  extra.insert(QStringLiteral("albumType"), qint64(KLFourCharCode(code)));
  if (!uuid.isEmpty()) {
    extra.insert(QStringLiteral("uuid"), uuid);
    extra.insert(QStringLiteral("customName"), uuid + QStringLiteral(" name"));
  }
  return extra;
}

// Marks an entry as a collection list. Synthetic groups copy it and add isSynthetic.
const QVariantMap list{{QStringLiteral("collectionListType"), qint64(2)}};

// The album types the collection cache builds from.
KLVersionInfoPtr groupVersionInfo(QVariantList more = {})
{
  // lgrp, agrp and medt are synthetic lists, while topa and icld are plain lists. aral, vido and
  // pano carry subtypes that reach the store's creation hook, and vido is also flagged special.
  // Extra entries from the caller are appended last.
  QVariantMap synthetic = list;
  synthetic.insert(QStringLiteral("isSynthetic"), true);
  QVariantList types{info("lgrp", QStringLiteral("LibraryFolder"), synthetic),
                     info("agrp", QStringLiteral("AlbumsGroup"), synthetic),
                     info("medt", QStringLiteral("MediaTypes"), synthetic),
                     info("topa", QStringLiteral("TopLevelAlbums"), list),
                     info("icld", QStringLiteral("Shared"), list),
                     info("aral", QStringLiteral("AllPhotos"), {{QStringLiteral("assetCollectionSubtype"), 209}}),
                     info("vido", QStringLiteral("Videos"),
                          {{QStringLiteral("assetCollectionSubtype"), 202}, {QStringLiteral("special"), true}}),
                     info("pano", QStringLiteral("Panoramas"), {{QStringLiteral("assetCollectionSubtype"), 201}})};
  types.append(more);
  return std::make_shared<KLVersionInfo>(QVariantMap{{kKLVersionAlbumTypeInfoList, types}});
}

QStringList uuids(const std::vector<KLCollectionPtr> &collections)
{
  QStringList result;
  for (const auto &collection : collections)
    result.append(collection->uuid());
  return result;
}

} // namespace

TEST(KLObjectDescriptorTests, CodingTextAndEqualityKeepAnAbsentNameApartFromAnEmptyOne)
{
  // A nullopt name and an empty name must stay distinct in equality, in hash and through a coding
  // round trip.
  const KLObjectDescriptor unnamed(QStringLiteral("U1"), std::nullopt);
  const KLObjectDescriptor empty(QStringLiteral("U1"), QString());
  EXPECT_EQ(unnamed.description(), QStringLiteral("{name: null, uuid: U1}"));
  EXPECT_NE(unnamed, empty);
  EXPECT_NE(qHash(unnamed), qHash(empty));

  const RLResult<QVariantMap> coded = KLDictionaryEncoder().encode(unnamed);
  ASSERT_TRUE(coded);
  // An absent name is not written at all, so the encoded map holds only the uuid.
  EXPECT_EQ(coded->keys(), QStringList{QStringLiteral("uuid")});
  for (const KLObjectDescriptor &descriptor : {unnamed, empty, KLObjectDescriptor(QStringLiteral("U2"), "Trip")}) {
    const RLResult<KLObjectDescriptor> decoded =
        KLDictionaryDecoder().decode<KLObjectDescriptor>(*KLDictionaryEncoder().encode(descriptor));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, descriptor);
  }
  // A dictionary without a uuid fails to decode.
  EXPECT_FALSE(KLDictionaryDecoder().decode<KLObjectDescriptor>({{QStringLiteral("name"), QStringLiteral("x")}}));
}

TEST(KLGenericCollectionTests, GenericAnswers)
{
  auto store = FakeLibraryStore::make(QStringLiteral("LIB"), QStringLiteral("Fake"), KLAssetCachePolicy::strong,
                                      groupVersionInfo());
  auto folder = make<TestFolder>(QStringLiteral("F"), "fldr", store);
  auto album = make(QStringLiteral("A"), "albm", store, folder);
  auto lone = make(QStringLiteral("L"), "albm", store);
  auto videos = make(QStringLiteral("V"), "vido", store);

  // Of these four types only the plain album type can be sorted manually. The loop changes the
  // album's type in place, and the album is set back to the album type after the loop.
  for (const auto &[code, sortable] :
       std::vector<std::pair<const char *, bool>>{{"albm", true}, {"smrt", false}, {"fldr", false}, {"aral", false}}) {
    album->setAlbumType(*KLAlbumType::fromCode(QString::fromLatin1(code)));
    EXPECT_EQ(album->canSortManually(), sortable) << code;
  }
  album->setAlbumType(KLAlbumTypes::album);

  // A match needs both the uuid and the library identifier: the same uuid in library X is
  // rejected.
  EXPECT_TRUE(album->isBackedByCollectionIdentifier(KLObjectIdentifier(QStringLiteral("A"), QStringLiteral("LIB"))));
  EXPECT_FALSE(album->isBackedByCollectionIdentifier(KLObjectIdentifier(QStringLiteral("A"), QStringLiteral("X"))));
  // The root list is the topmost list ancestor, which includes a folder itself. An album with no
  // parent has none.
  EXPECT_EQ(folder->rootCollectionList(), folder);
  EXPECT_EQ(album->rootCollectionList(), folder);
  EXPECT_EQ(lone->rootCollectionList(), nullptr);
  EXPECT_TRUE(lone->description().endsWith(QStringLiteral(": name L name, uuid L, albumType: albm, parent null")));
  EXPECT_TRUE(album->description().endsWith(QStringLiteral(", parent F")));
  EXPECT_TRUE(album->isLeaf());
  EXPECT_FALSE(folder->isLeaf());
  EXPECT_EQ(album->customSortKey(), 1);
  // The generic collection refuses delete, rename and asset removal, yet changeName is expected to
  // return true.
  EXPECT_FALSE(album->canDelete() || album->canEditName() || album->canRemoveAssets() || album->isTransferredValue());
  EXPECT_TRUE(album->changeName(QStringLiteral("new")));
  // Being special comes from the "special" flag on vido's entry in the version info, not from the
  // collection itself.
  EXPECT_TRUE(videos->isSpecialAlbum());
  EXPECT_FALSE(album->isSpecialAlbum());

  // Dragging writes only the plain dictionary, which the album item reads back.
  EXPECT_EQ(KLGenericCollection::writableTypes(), QStringList{NSPasteboardTypeAlbum});
  // The property list written for dragging must decode back into an item with the same identifier
  // and name.
  const auto item = KLCollectionPasteboardItem::fromPasteboardPropertyList(album->pasteboardPropertyList({}));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->collectionIdentifier(), KLObjectIdentifier(QStringLiteral("A"), QStringLiteral("LIB")));
  EXPECT_EQ(item->name(), QStringLiteral("A name"));

  // The collection keeps answering once its store has gone, and never kept it alive.
  std::weak_ptr<FakeLibraryStore> weakStore = store;
  // Releasing the test's only strong reference expires the store, so the collections held it only
  // weakly.
  store.reset();
  EXPECT_TRUE(weakStore.expired());
  EXPECT_EQ(videos->debugDictionary().value(QStringLiteral("uuid")), QStringLiteral("V"));
  EXPECT_EQ(videos->debugDictionary().value(QStringLiteral("albumType")), QStringLiteral("vido"));
  EXPECT_TRUE(videos->isSpecialAlbum()); // the fallback store knows the same version
  (void)videos->logger();
}

TEST(KLCollectionOperationsTests, PathsLookupsAndRecursiveChildren)
{
  auto store = FakeLibraryStore::make(QStringLiteral("LIB"), QStringLiteral("Fake"), KLAssetCachePolicy::strong,
                                      groupVersionInfo());
  auto group = make<TestFolder>(QStringLiteral("G"), "agrp", store); // synthetic
  auto top = make<TestFolder>(QStringLiteral("T"), "fldr", store, group);
  auto folder = make<TestFolder>(QStringLiteral("F"), "fldr", store, top);
  auto inner = make(QStringLiteral("A"), "albm", store, folder);
  auto later = make(QStringLiteral("C"), "albm", store, top);

  // The name path leaves out the synthetic group G, while the uuid path includes it: G, T, F, A.
  EXPECT_EQ(KLCollectionNamePath(*inner), (QStringList{"T name", "F name", "A name"}));
  EXPECT_EQ(KLCollectionUuidPath(*inner), (QStringList{"G", "T", "F", "A"}));
  EXPECT_EQ(KLCollectionNamePath(*group), QStringList{"G name"});
  EXPECT_EQ(KLCollectionUuidPath(*group), QStringList{"G"});
  // Each child's descendants come before the child itself. F's album A precedes F, and C, added to
  // T after F, comes last.
  EXPECT_EQ(uuids(KLOrderedRecursiveChildCollections(*top)), (QStringList{"A", "F", "C"}));

  // An empty path returns the starting collection. Names are compared exactly, and a leaf cannot
  // resolve any further name.
  EXPECT_EQ(KLAlbumForNamePath(top, {}), top);
  EXPECT_EQ(KLAlbumForNamePath(top, {"F name", "A name"}), inner);
  EXPECT_EQ(KLAlbumForNamePath(top, {"f name"}), nullptr); // exact names only
  EXPECT_EQ(KLAlbumForNamePath(inner, {"anything"}), nullptr);

  // A collection counts as its own descendant.
  EXPECT_TRUE(KLIsDescendent(*top, *top));
  EXPECT_TRUE(KLIsDescendent(*inner, *top));
  EXPECT_FALSE(KLIsDescendent(*top, *inner));
  auto other = FakeLibraryStore::make(QStringLiteral("OTHER"));
  // A folder with the same uuid T but in another store is not an ancestor, so identity includes
  // the library.
  EXPECT_FALSE(KLIsDescendent(*inner, *make<TestFolder>(QStringLiteral("T"), "fldr", other)));

  // Each uuid is looked up among the children of the one before, starting at the group. T is child
  // 0, F is T's child 0 and C is T's child 1. An empty path, or a uuid below a leaf, gives
  // nullopt.
  EXPECT_EQ(KLIndexPathForUuids(*group, {"T", "F", "A"}), (std::vector<qint64>{0, 0, 0}));
  EXPECT_EQ(KLIndexPathForUuids(*group, {"T", "C"}), (std::vector<qint64>{0, 1}));
  EXPECT_EQ(KLIndexPathForUuids(*group, {}), std::nullopt);
  EXPECT_EQ(KLIndexPathForUuids(*group, {"T", "C", "X"}), std::nullopt); // C has no children
  // The reverse mapping gives an empty list when any index is out of range or negative.
  EXPECT_EQ(KLUuidPathForIndexPath(*group, {0, 0, 0}), (QStringList{"T", "F", "A"}));
  EXPECT_EQ(KLUuidPathForIndexPath(*group, {0, 5}), QStringList{});
  EXPECT_EQ(KLUuidPathForIndexPath(*group, {-1}), QStringList{});
  // The value path walks index 0 and then index 1 with the child function, collecting the value
  // function's result at each step: T's name, then C's.
  const std::vector<QString> names = KLValuePath<KLCollectionPtr, QString>(
      {0, 1}, group, [](const KLCollectionPtr &c) { return c->asCollectionList()->childCollections(); },
      [](const KLCollectionPtr &c) { return c->name(); });
  EXPECT_EQ(names, (std::vector<QString>{"T name", "C name"}));

  // Breadcrumb data identifies the collection as "uuid:library". A leaf adds its album type, and a
  // list adds its child count (T has F and C, so 2).
  EXPECT_EQ(KLCollectionBreadcrumbData(*inner),
            (QVariantMap{{"collectionIdentifier", "A:LIB"}, {"name", "A name"}, {"albumType", "albm"}}));
  EXPECT_EQ(KLCollectionBreadcrumbData(*top),
            (QVariantMap{{"collectionIdentifier", "T:LIB"}, {"name", "T name"}, {"childCount", qint64(2)}}));
  EXPECT_EQ(KLOptionalDescription(nullptr), QStringLiteral("null"));
  // An album gets no default sort descriptor, while a list gets the store's default asset sort
  // descriptors.
  EXPECT_EQ(KLCollectionDefaultSortDescriptor(*inner), std::nullopt);
  EXPECT_EQ(KLCollectionDefaultSortDescriptor(*top), store->defaultAssetSortDescriptors());
  // A location holds the parent's uuid (nullopt at the top) and the collection's own uuid.
  EXPECT_EQ(KLCollectionLocation::ofCollection(*inner), (KLCollectionLocation{QStringLiteral("F"), "A"}));
  EXPECT_EQ(KLCollectionLocation::ofCollection(*group), (KLCollectionLocation{std::nullopt, "G"}));
}

TEST(KLCollectionOperationsTests, ParentCyclesFromADamagedLibraryEndTheWalks)
{
  auto store = FakeLibraryStore::make(QStringLiteral("LIB"));
  auto a = make<TestFolder>(QStringLiteral("A"), "fldr", store);
  auto b = make<TestFolder>(QStringLiteral("B"), "fldr", store, a);
  // After this, A's parent is B and B's parent is A, so any upward walk would loop forever unless
  // it stops at a repeat.
  a->setParent(b); // A and B hold each other
  auto album = make(QStringLiteral("X"), "albm", store, b);

  // Each collection in the cycle appears once, and the walks end.
  EXPECT_EQ(KLCollectionUuidPath(*album), (QStringList{"A", "B", "X"}));
  EXPECT_EQ(KLCollectionNamePath(*album).size(), 3);
  EXPECT_FALSE(KLIsDescendent(*album, *make<TestFolder>(QStringLiteral("Z"), "fldr", store)));
  EXPECT_TRUE(album->rootCollectionList());
  // B is reached once even though it is also A's parent, so the downward walk also stops at the
  // cycle.
  EXPECT_EQ(uuids(KLOrderedRecursiveChildCollections(*a)), (QStringList{"X", "B"}));
}

// The lines a logger writes.
class LinesWriter final : public RLLogWriter
{
public:
  // Holds every formatted line in order, so the test can inspect the first message.
  QStringList lines;
  void logMessage(const QString &line, RLLoggerLevel) override { lines << line; }
};

TEST(KLCollectionOperationsTests, AFolderMergesItsAlbumsWithEachAssetOnce)
{
  // Assets dated a minute apart in name order; t1 and t2 share a date; v is a video.
  auto store = FakeLibraryStore::make(QStringLiteral("LIB"));
  const QDateTime base(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc());
  const std::vector<std::pair<const char *, int>> dated{{"a1", 1}, {"a2", 2}, {"a3", 3}, {"a4", 4},
                                                        {"t1", 5}, {"t2", 5}, {"v", 6}};
  // Each asset's date is its minute offset from base, so the uuid order a1 to a4 is also date
  // order, and t1 and t2 share minute 5.
  for (const auto &[name, minute] : dated)
    store->addAsset({.uuid = QString::fromLatin1(name),
                     .filename = QString::fromLatin1(name) + QStringLiteral(".jpg"),
                     .mediaType = name[0] == 'v' ? MediaType::video : MediaType::image,
                     .date = base.addSecs(60 * minute)});
  auto assets = [&](const QStringList &names) {
    std::vector<KLAssetPtr> found;
    for (const QString &name : names)
      found.push_back(store->fetchAsset(name, false));
    return found;
  };
  // Folder T holds album X and folder F, which holds album Y: the merge reads X, then Y.
  auto top = make<TestFolder>(QStringLiteral("T"), "fldr", store);
  auto x = make(QStringLiteral("X"), "albm", store, top);
  auto sub = make<TestFolder>(QStringLiteral("F"), "fldr", store, top);
  auto y = make(QStringLiteral("Y"), "albm", store, sub);

  const KLKeySortDescriptor ascending{QStringLiteral("date"), true, {}};
  const KLKeySortDescriptor descending{QStringLiteral("date"), false, {}};
  const struct
  {
    const char *what;
    QStringList inX, inY;
    std::optional<KLKeySortDescriptor> sort;
    QStringList expected;
  } cases[] = {
      {"interleaved by date", {"a1", "a3"}, {"a2", "a4"}, ascending, {"a1", "a2", "a3", "a4"}},
      {"descending", {"a3", "a1"}, {"a4", "a2"}, descending, {"a4", "a3", "a2", "a1"}},
      {"an asset in both albums once", {"a1", "a2"}, {"a2", "a3"}, ascending, {"a1", "a2", "a3"}},
      {"a tie goes to the later album", {"t1"}, {"t2"}, ascending, {"t2", "t1"}},
      {"no descriptor: the last album first", {"a1", "a2"}, {"a3"}, std::nullopt, {"a3", "a1", "a2"}},
      {"no descriptor, a repeat once", {"a1", "a2"}, {"a2"}, std::nullopt, {"a2", "a1"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    x->assets = assets(c.inX);
    y->assets = assets(c.inY);
    QStringList order;
    for (const auto &asset : KLFetchResultAllAssets(*KLMergedFetchResultOfList(*top, c.sort, std::nullopt)))
      order << asset->uuid();
    EXPECT_EQ(order, c.expected);
  }
  // The merge reads the albums X and Y only; folder F's own fetchAssets is never called.
  EXPECT_EQ(sub->fetches, 0); // a folder's own assets are not asked for

  // Counts: an asset in two albums counts once for the folder.
  x->assets = assets({"v", "a1"});
  y->assets = assets({"a1", "a2"});
  // The pair counts non-video then video assets: X has a1 and v. The folder counts the union of
  // a1, a2 and v, so the a1 found in both albums counts once, giving {2, 1}.
  EXPECT_EQ(x->assetCount(), (KLAssetCount{1, 1}));
  EXPECT_EQ(top->assetCount(), (KLAssetCount{2, 1}));
  EXPECT_EQ(x->assetUuids(), (QStringList{"v", "a1"}));

  // The store's logger reaches the result and its sources, and the line names the folder.
  auto writer = std::make_shared<LinesWriter>();
  auto logger = std::make_shared<RLLogger>(writer, nullptr, nullptr) /* debug on */;
  store->setLogger(logger);
  // Because the logger is set on the store before the merge is built, the result carries it, and
  // the first logged line names the folder and the result's class.
  const auto merged = KLMergedFetchResultOfList(*top, ascending, std::nullopt);
  EXPECT_EQ(merged->logger(), logger);
  ASSERT_FALSE(writer->lines.isEmpty());
  EXPECT_TRUE(writer->lines.front().startsWith(top->description() + QStringLiteral(" returning fetch result ")))
      << writer->lines.front().toStdString();
  EXPECT_TRUE(writer->lines.front().contains(QStringLiteral("KLMergedFetchResult")));
  // Clearing the logger keeps the later merge from writing lines.
  store->setLogger(nullptr);

  auto onlyFolders = make<TestFolder>(QStringLiteral("O"), "fldr", store);
  make<TestFolder>(QStringLiteral("O1"), "fldr", store, onlyFolders);
  // A folder holding only folders has no albums to merge, so the count is 0, yet isEmpty still
  // reports false.
  EXPECT_EQ(KLMergedFetchResultOfList(*onlyFolders, std::nullopt, std::nullopt)->count(), 0);
  EXPECT_FALSE(onlyFolders->isEmpty());
}

TEST(KLSyntheticCollectionListTests, ChildrenAreMadeOnceFromTheAlbumTypes)
{
  auto store = FakeLibraryStore::makeSample(QStringLiteral("LIB"), KLAssetCachePolicy::strong);
  // The fake's version has no collection-list type on its groups: such information makes no list.
  auto fakeInfo = store->versionInfo()->albumTypeInfoForAlbumType(KLAlbumTypes::libraryGroup);
  ASSERT_TRUE(fakeInfo);
  // The sample store's group information lacks a collection-list type, so make returns null.
  EXPECT_FALSE(KLSyntheticCollectionList::make(*fakeInfo, nullptr, store, {}, false));

  // Information with a list type but no album types makes an empty list whose fetch holds nothing.
  auto groupInfo = KLAlbumTypeInfo::fromPlistRepresentation(info("lgrp", QStringLiteral("G"), list)).value();
  auto none = KLSyntheticCollectionList::make(*groupInfo, nullptr, store, {}, false);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->isEmpty());
  EXPECT_EQ(none->fetchAssets(std::nullopt, std::nullopt)->count(), 0);

  // "aral" (all photos) and "topa" (a folder holding Trip, Events/Party and Videos) have collections; "medt" has
  // none in the fake and "xxxx" no information: both are skipped.
  auto group = KLSyntheticCollectionList::make(
      *groupInfo, nullptr, store,
      {KLAlbumTypes::allPhotos, KLAlbumTypes::mediaTypes, type("xxxx"), KLAlbumTypes::topLevelAlbums}, true);
  ASSERT_TRUE(group);
  EXPECT_EQ(group->uuid(), QStringLiteral("G"));
  EXPECT_EQ(group->name(), QStringLiteral("G name"));
  EXPECT_FALSE(group->isLeaf());
  EXPECT_EQ(uuids(group->childCollections()), (QStringList{"allPhotosAlbum", "TopLevelAlbums"}));

  // The merged result holds the albums below the top-level folder, not the folder's own fetch: every album's assets
  // are in all photos, so each asset once.
  const auto merged = group->fetchAssets(std::nullopt, std::nullopt);
  const qint64 all = store->allPhotosCollection()->fetchAssets(std::nullopt, std::nullopt)->count();
  EXPECT_EQ(merged->count(), all);

  // orderedPhotos is a snapshot that stays put after the new asset is added, while a fresh fetch
  // already counts it. Only setOrderedPhotos replaces the snapshot.
  const auto photos = group->orderedPhotos();
  EXPECT_EQ(qint64(photos.size()), merged->count());
  store->addAsset({.uuid = QStringLiteral("NEW"), .filename = QStringLiteral("new.jpg")});
  EXPECT_EQ(group->orderedPhotos().size(), photos.size()); // kept until set
  EXPECT_EQ(group->fetchAssets(std::nullopt, std::nullopt)->count(), merged->count() + 1);
  group->setOrderedPhotos({});
  EXPECT_TRUE(group->orderedPhotos().empty());
}

TEST(KLCollectionCacheTests, OneObjectPerAlbumAndTheRootLists)
{
  auto store = FakeLibraryStore::make(QStringLiteral("LIB"), QStringLiteral("Fake"), KLAssetCachePolicy::strong,
                                      groupVersionInfo());
  int created = 0;
  bool refuse = true;
  // The hook counts every creation request and returns null for subtype 201 while refuse is set.
  // It stands in for the store making smart albums.
  store->createCollectionHook = [&](qint64 subtype, const KLCollectionPtr &parent) -> KLCollectionPtr {
    ++created;
    if (refuse && subtype == 201)
      return nullptr;
    auto album = std::make_shared<TestAlbum>(QStringLiteral("S%1").arg(subtype), QStringLiteral("s"),
                                             KLAlbumTypes::smartAlbum, parent, store);
    return album;
  };
  store->createTopLevelHook = [&](const KLAlbumTypeInfo &, const KLCollectionPtr &parent) -> KLCollectionPtr {
    return std::make_shared<TestFolder>(QStringLiteral("TopLevelAlbums"), QStringLiteral("My Albums"),
                                        KLAlbumTypes::topLevelAlbums, parent, store);
  };
  // The cache is stored on the store as well as used directly. The later tests reach it through
  // store->collectionCache.
  store->collectionCache = std::make_shared<KLCollectionCache>(*store);
  KLCollectionCache &cache = *store->collectionCache;

  // The library group is created once and then returned as the same object, whether looked up by
  // type or by uuid.
  const auto library = cache.collectionForAlbumType(KLAlbumTypes::libraryGroup);
  ASSERT_TRUE(library);
  EXPECT_EQ(cache.collectionForAlbumType(KLAlbumTypes::libraryGroup), library);
  EXPECT_EQ(cache.collectionForUuid(QStringLiteral("LibraryFolder"), nullptr), library);
  // There is no information for the plain album type. The shared type has information but no
  // shared-list hook yet, so both give null.
  EXPECT_FALSE(cache.collectionForAlbumType(KLAlbumTypes::album));  // no information
  EXPECT_FALSE(cache.collectionForAlbumType(KLAlbumTypes::iCloud)); // the store has no shared albums

  // A subtype the store refuses is not cached and is asked again.
  EXPECT_FALSE(cache.collectionForAlbumType(type("pano")));
  EXPECT_FALSE(cache.collectionForAlbumType(type("pano")));
  EXPECT_EQ(created, 2);
  refuse = false;
  const auto panoramas = cache.collectionForAlbumType(type("pano"));
  ASSERT_TRUE(panoramas);
  EXPECT_EQ(cache.collectionForAlbumType(type("pano")), panoramas);
  EXPECT_EQ(cache.collectionForUuid(QStringLiteral("S201"), nullptr), panoramas);
  EXPECT_EQ(created, 3);

  int blocks = 0;
  const auto none = [&]() -> KLCollectionPtr {
    ++blocks;
    return nullptr;
  };
  // A block that returns null is not cached, so it runs on every lookup.
  EXPECT_FALSE(cache.collectionForUuid(QStringLiteral("U"), none));
  EXPECT_FALSE(cache.collectionForUuid(QStringLiteral("U"), none));
  EXPECT_EQ(blocks, 2);

  // With sharing off, or on but without a hook, only the library and albums groups are returned.
  // With the hook set, Shared comes between them.
  auto &defaults = RLUserDefaults::standardUserDefaults();
  defaults.setBoolForKey(QStringLiteral("enableSharedAlbums"), false);
  EXPECT_EQ(uuids(cache.createRootCollectionLists()), (QStringList{"LibraryFolder", "AlbumsGroup"}));
  defaults.setBoolForKey(QStringLiteral("enableSharedAlbums"), true);
  EXPECT_EQ(uuids(cache.createRootCollectionLists()), (QStringList{"LibraryFolder", "AlbumsGroup"}));
  int shared = 0;
  store->createSharedHook = [&]() -> KLCollectionPtr {
    ++shared;
    return std::make_shared<TestFolder>(QStringLiteral("Shared"), QStringLiteral("Shared"), KLAlbumTypes::iCloud,
                                        nullptr, store);
  };
  EXPECT_EQ(uuids(cache.createRootCollectionLists()), (QStringList{"LibraryFolder", "Shared", "AlbumsGroup"}));
  EXPECT_EQ(uuids(cache.createRootCollectionLists()).size(), 3);
  // The shared hook ran once per call, so the shared list is rebuilt each time. The key is removed
  // afterward so that other tests see the default.
  EXPECT_EQ(shared, 2); // the shared list is never stored
  defaults.removeObjectForKey(QStringLiteral("enableSharedAlbums"));

  // The albums group holds the media types and the top-level albums. Media types hide children empty at their
  // first read, for the life of the list.
  auto videos = std::dynamic_pointer_cast<TestAlbum>(cache.collectionForAlbumType(type("vido")));
  ASSERT_TRUE(videos);
  const auto albums = cache.collectionForAlbumType(KLAlbumTypes::albumsGroup);
  ASSERT_TRUE(albums && albums->asCollectionList());
  EXPECT_EQ(uuids(albums->asCollectionList()->childCollections()), (QStringList{"MediaTypes", "TopLevelAlbums"}));
  const auto mediaTypes = cache.collectionForAlbumType(KLAlbumTypes::mediaTypes);
  // At the first read every media-type album is empty, so the list has no children. Giving the
  // videos album an asset afterward does not change this list.
  EXPECT_TRUE(mediaTypes->asCollectionList()->childCollections().empty());
  const auto sample = FakeLibraryStore::makeSample(QStringLiteral("S"));
  videos->assets = {sample->fetchAsset(QStringLiteral("V1"), false)};
  EXPECT_FALSE(videos->isEmpty());
  EXPECT_TRUE(mediaTypes->asCollectionList()->childCollections().empty());
  auto info = store->versionInfo()->albumTypeInfoForAlbumType(KLAlbumTypes::mediaTypes);
  // A new list built from the same information checks emptiness now: vido (S202) has an asset
  // while pano (S201) has none, so only S202 is a child.
  auto fresh = KLSyntheticCollectionList::make(*info, nullptr, store, {type("vido"), type("pano")}, true);
  EXPECT_EQ(uuids(fresh->childCollections()), QStringList{"S202"});
}

TEST(KLCollectionCacheTests, CustomParentFoldersComeFirstAndCyclesEnd)
{
  // Child names Parent as its custom parent folder, while Loop1 and Loop2 name each other.
  const QVariantList more{
      info("fldr", QStringLiteral("Parent"), {{QStringLiteral("assetCollectionSubtype"), 300}}),
      info("slow", QStringLiteral("Child"),
           {{QStringLiteral("assetCollectionSubtype"), 301}, {QStringLiteral("customParentFolderUuid"), "Parent"}}),
      info("tlap", QStringLiteral("Loop1"),
           {{QStringLiteral("assetCollectionSubtype"), 302}, {QStringLiteral("customParentFolderUuid"), "Loop2"}}),
      info("cine", QStringLiteral("Loop2"),
           {{QStringLiteral("assetCollectionSubtype"), 303}, {QStringLiteral("customParentFolderUuid"), "Loop1"}})};
  auto store = FakeLibraryStore::make(QStringLiteral("LIB"), QStringLiteral("Fake"), KLAssetCachePolicy::strong,
                                      groupVersionInfo(more));
  QList<qint64> order;
  // The hook records the order of creation requests. Subtypes 300, 302 and 303 become folders so
  // they can act as parents.
  store->createCollectionHook = [&](qint64 subtype, const KLCollectionPtr &parent) -> KLCollectionPtr {
    order.append(subtype);
    const QString uuid = QStringLiteral("S%1").arg(subtype);
    if (subtype == 300 || subtype == 302 || subtype == 303)
      return std::make_shared<TestFolder>(uuid, uuid, KLAlbumTypes::folder, parent, store);
    return std::make_shared<TestAlbum>(uuid, uuid, KLAlbumTypes::album, parent, store);
  };
  // This cache is local and not attached to the store, so the store keeps no reference to it.
  KLCollectionCache cache(*store);
  const auto child = cache.collectionForAlbumType(type("slow"));
  ASSERT_TRUE(child && child->parent());
  EXPECT_EQ(child->parent()->uuid(), QStringLiteral("S300"));
  // The parent folder is created before the child that names it: 300, then 301. It is also cached
  // under its own uuid.
  EXPECT_EQ(order, (QList<qint64>{300, 301}));
  EXPECT_EQ(cache.collectionForUuid(QStringLiteral("S300"), nullptr), child->parent());

  // Loop1's parent is Loop2, whose parent would be Loop1 again: Loop2 is made without a parent.
  const auto loop = cache.collectionForAlbumType(type("tlap"));
  ASSERT_TRUE(loop && loop->parent());
  EXPECT_EQ(loop->parent()->uuid(), QStringLiteral("S303"));
  // Making Loop2 would need Loop1 again as its parent, so the walk stops there.
  EXPECT_FALSE(loop->parent()->parent());
}

TEST(KLCollectionCacheTests, ConcurrentRequestsGetOneObjectPerAlbum)
{
  auto store = FakeLibraryStore::make(QStringLiteral("LIB"), QStringLiteral("Fake"), KLAssetCachePolicy::strong,
                                      groupVersionInfo());
  std::atomic<int> created{0};
  store->createCollectionHook = [&](qint64 subtype, const KLCollectionPtr &parent) -> KLCollectionPtr {
    ++created;
    // Yielding inside creation widens the window in which threads could race to create the same
    // album.
    std::this_thread::yield();
    return std::make_shared<TestAlbum>(QStringLiteral("S%1").arg(subtype), QStringLiteral("s"),
                                       KLAlbumTypes::smartAlbum, parent, store);
  };
  store->collectionCache = std::make_shared<KLCollectionCache>(*store);
  std::vector<KLCollectionPtr> videos(8), groups(8), children(8);
  std::vector<std::thread> threads;
  // Each of 8 threads asks for the videos album and the albums group, then takes the group's first
  // child. An empty child list records null, which still must match across threads.
  for (size_t i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      videos[i] = store->collectionCache->collectionForAlbumType(type("vido"));
      groups[i] = store->collectionCache->collectionForAlbumType(KLAlbumTypes::albumsGroup);
      const auto list = groups[i]->asCollectionList()->childCollections();
      children[i] = list.empty() ? nullptr : list.front();
    });
  for (auto &thread : threads)
    thread.join();
  for (size_t i = 1; i < 8; ++i) {
    EXPECT_EQ(videos[i], videos[0]);
    EXPECT_EQ(groups[i], groups[0]);
    EXPECT_EQ(children[i], children[0]);
  }
  // Only the returned objects are checked for identity, so the hook is required to have run at
  // least once, not exactly once.
  EXPECT_GE(created.load(), 1);
}
