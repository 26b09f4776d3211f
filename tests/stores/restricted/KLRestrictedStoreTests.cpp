/*
 * Exercises KLRestrictedStore, which wraps a backing library store and exposes only what a
 * KLLoadRestriction allows: albums, folders and photos. A fixture builds a fake library whose
 * version info lists the album types of a current library. It also hooks the backing store's
 * collection creation, so the collection caches can reach the all-photos and videos albums. Each
 * test makes a restricted store and walks what it exposes: counts, asset lists, fetches, change
 * iterators, the folder tree, statistics and refused edits. Lower-level tests call
 * KLRestrictedScope and KLRestrictedWrapCollection directly; the last two use a sample library and
 * an older library opened through KLMigratedStore.
 */
#include "stores/restricted/KLLoadRestriction.h"
#include "stores/restricted/KLRestrictedCollections.h"
#include "stores/restricted/KLRestrictedStore.h"

#include "librarystore/collections/KLCollectionCache.h"
#include "librarystore/search/KLSearchQuery.h"
#include "librarystore/store/KLAssetStatistics.h"
#include "librarystore/store/KLWeakLibraryStore.h"
#include "stores/migration/KLMigratedStore.h"
#include "tests/librarystore/fake/KLFakeLibraryStore.h"
#include "tests/stores/migration/OlderLibraryFixture.h"
#include "tests/support/TestLogging.h"
#include "tests/support/TestSupport.h"

using namespace velmora;
using velmora::fake::FakeCollection;
using velmora::fake::FakeLibraryStore;
namespace MediaType = velmora::fake::MediaType;

namespace {

// Adds the code, packed by KLFourCharCode into an integer, under "albumType" in the given key map
// and returns the map.
QVariantMap albumType(const char (&code)[5], QVariantMap keys = {})
{
  keys.insert(QStringLiteral("albumType"), qint64(KLFourCharCode(code)));
  return keys;
}

// The album types of a current library: the all-photos album and the videos album made by collection subtype, the
// top-level folder, the library and albums groups and the media-types folder as synthetic lists.
KLVersionInfoPtr versionInfo()
{
  // The root flag sets isRootAlbum and its inverse as special, so root lists are the only
  // non-special synthetic lists.
  const auto list = [](const char *uuid, const char *name, bool root) {
    return QVariantMap{{"uuid", uuid},     {"customName", name},  {"isSynthetic", true},
                       {"special", !root}, {"isRootAlbum", root}, {"collectionListType", 2}};
  };
  // Subtypes 209 and 202 are the values the fixture's createCollectionHook answers with the
  // all-photos and videos albums.
  const QVariantList types{albumType("aral", {{"uuid", "allPhotosAlbum"},
                                              {"special", true},
                                              {"customName", "Library"},
                                              {"assetCollectionType", 2},
                                              {"assetCollectionSubtype", 209}}),
                           albumType("topa", list("TopLevelAlbums", "Albums", true)),
                           albumType("lgrp", list("LibraryFolder", "Library", true)),
                           albumType("agrp", list("AlbumsGroup", "My Albums", false)),
                           albumType("medt", list("MediaTypesSmartAlbums", "Media Types", false)),
                           albumType("vido", {{"uuid", "videoAlbum"},
                                              {"special", true},
                                              {"customName", "Videos"},
                                              {"assetCollectionType", 2},
                                              {"assetCollectionSubtype", 202},
                                              {"customParentFolderUuid", "MediaTypesSmartAlbums"}}),
                           albumType("smrt"),
                           albumType("albm"),
                           albumType("fldr")};
  return std::make_shared<KLVersionInfo>(QVariantMap{{kKLVersionAlbumTypeInfoList, types}});
}

// A null asset is listed as "null", so it shows up in a failed comparison instead of being
// dereferenced.
QStringList uuidsOf(const std::vector<KLAssetPtr> &assets)
{
  QStringList uuids;
  for (const KLAssetPtr &asset : assets)
    uuids.append(asset ? asset->uuid() : QStringLiteral("null"));
  return uuids;
}

// Order and duplicates are lost, for comparisons where only membership matters.
QSet<QString> setOf(const QStringList &list)
{
  return QSet<QString>(list.cbegin(), list.cend());
}

QStringList uuidsOf(const std::vector<KLCollectionPtr> &collections)
{
  QStringList uuids;
  for (const KLCollectionPtr &collection : collections)
    uuids.append(collection->uuid());
  return uuids;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a void function. On failure it
// records the error and returns an empty list.
std::vector<KLCollectionPtr> childrenOf(const KLCollectionPtr &folder)
{
  EXPECT_NE(folder, nullptr);
  KLCollectionList *list = folder ? folder->asCollectionList() : nullptr;
  EXPECT_NE(list, nullptr);
  return list ? list->childCollections() : std::vector<KLCollectionPtr>{};
}

// Every album and folder the store shows, from its root folders, its top-level folder and its all-photos album,
// each checked to show only allowed photos through its photos, its fetches (sorted or not) and its count.
QSet<QString> shownCollectionUuids(KLRestrictedStore &store, const QSet<QString> &allowedPhotos)
{
  // Depth-first walk with an explicit stack, seeded with the root lists, the top-level folder and
  // the all-photos album; null entries are skipped.
  std::vector<KLCollectionPtr> pending = store.rootCollectionLists();
  pending.push_back(store.topLevelAlbumsCollectionList());
  pending.push_back(store.allPhotosCollection());
  QSet<QString> shown;
  // Keyed by object address, so a collection reached twice through the same pointer is checked
  // once and a looping tree still ends.
  QSet<const KLCollection *> seen;
  const KLKeySortDescriptor byName{QStringLiteral("filename"), false};
  while (!pending.empty()) {
    const KLCollectionPtr collection = pending.back();
    pending.pop_back();
    if (!collection || seen.contains(collection.get()))
      continue;
    seen.insert(collection.get());
    shown.insert(collection->uuid());
    const QString where = collection->uuid();
    for (const QString &uuid : collection->assetUuids())
      EXPECT_TRUE(allowedPhotos.contains(uuid)) << qPrintable(where) << " shows " << qPrintable(uuid);
    // Each collection is fetched twice, unsorted and sorted by filename descending, since a sorted
    // fetch may take another path through the store.
    for (const auto &sort : {std::optional<KLKeySortDescriptor>(), std::optional<KLKeySortDescriptor>(byName)})
      for (const KLAssetPtr &asset : KLFetchResultAllAssets(*collection->fetchAssets(sort, std::nullopt)))
        EXPECT_TRUE(allowedPhotos.contains(asset->uuid()))
            << qPrintable(where) << " fetches " << qPrintable(asset->uuid());
    // (The all-photos album counts the chosen uuids, found or not.)
    EXPECT_LE(collection->assetCount().assetCount(), store.assetCount()) << qPrintable(where);
    if (KLCollectionList *list = collection->asCollectionList())
      for (const KLCollectionPtr &child : list->childCollections())
        pending.push_back(child);
  }
  return shown;
}

// A library with photos P1-P3 and X1, videos V1 and V2: at the top "Trip" (P1, V1, X1), the folder "Events" with
// "Party" (P2) and the folder "Sub" with "Deep" (P3), "Other" (X1) and the smart album "Movies" (every video); the
// media-types folder holds the videos album.
class RestrictedStoreTest : public ::testing::Test
{
protected:
  // The strong cache policy and versionInfo() give the library the album types that the restricted
  // store's special albums depend on.
  void SetUp() override
  {
    library =
        FakeLibraryStore::make(QStringLiteral("lib"), QStringLiteral("Lib"), KLAssetCachePolicy::strong, versionInfo());
    for (const char *uuid : {"P1", "P2", "P3", "X1"})
      library->addAsset({.uuid = QString::fromLatin1(uuid), .filename = QString::fromLatin1(uuid) + ".jpg"});
    for (const char *uuid : {"V1", "V2"})
      library->addAsset({.uuid = QString::fromLatin1(uuid),
                         .filename = QString::fromLatin1(uuid) + ".mov",
                         .mediaType = MediaType::video});
    library->addAlbum("TRIP", "Trip", {"P1", "V1", "X1"});
    library->addFolder("EVENTS", "Events");
    library->addAlbum("PARTY", "Party", {"P2"}, "EVENTS");
    library->addFolder("SUB", "Sub", "EVENTS");
    library->addAlbum("DEEP", "Deep", {"P3"}, "SUB");
    library->addAlbum("OTHER", "Other", {"X1"});
    library->addSmartAlbum("MOVIES", "Movies",
                           [](const KLAsset &asset) { return asset.mediaType() == MediaType::video; });

    // The collection subtypes and the top-level folder the collection caches ask for.
    auto videos = std::make_shared<FakeCollection>(FakeCollection::Kind::smartAlbum, "videoAlbum", "Videos",
                                                   KLAlbumType(KLFourCharCode("vido")),
                                                   KLWeakLibraryStore::make(library), library);
    // The rule matches both V1 and V2, so any filtering the videos album shows comes from the
    // restriction.
    videos->rule = [](const KLAsset &asset) { return asset.mediaType() == MediaType::video; };
    // The hooks are stored on the library itself. Capturing it strongly would make the library own
    // a reference to itself.
    std::weak_ptr<FakeLibraryStore> weakLibrary = library;
    // Records the parent for the createCollection test. Subtypes other than 209 and 202 get no
    // collection.
    library->createCollectionHook = [this, weakLibrary, videos](qint64 subtype,
                                                                const KLCollectionPtr &parent) -> KLCollectionPtr {
      lastCreateParent = parent;
      if (subtype == 209)
        return weakLibrary.lock()->allPhotosCollection();
      return subtype == 202 ? videos : nullptr;
    };
    // Whatever type info is passed, the backing store's own top-level folder is returned.
    library->createTopLevelHook = [weakLibrary](const KLAlbumTypeInfo &, const KLCollectionPtr &) {
      return weakLibrary.lock()->topLevelAlbumsCollectionList();
    };
    library->collectionCache = std::make_shared<KLCollectionCache>(*library);
  }

  std::shared_ptr<KLRestrictedStore> restricted(const KLLoadRestriction &restriction)
  {
    return KLRestrictedStore::make(library, restriction);
  }

  // With photoUuids left nullopt, the photos of the chosen albums become the allowed photos.
  static KLLoadRestriction albums(const QSet<QString> &albumUuids,
                                  const std::optional<QSet<QString>> &photoUuids = std::nullopt)
  {
    KLLoadRestriction restriction;
    restriction.restrictToCopyAlbumUuids(albumUuids, photoUuids);
    return restriction;
  }

  std::shared_ptr<FakeLibraryStore> library;
  // The parent the backing store was last asked to make a collection in.
  KLCollectionPtr lastCreateParent;
};

// The well-known albums and folders every restricted store shows.
const QSet<QString> kShownAlways{"LibraryFolder", "allPhotosAlbum", "AlbumsGroup", "MediaTypesSmartAlbums",
                                 "TopLevelAlbums"};

} // namespace

TEST_F(RestrictedStoreTest, ChosenPhotosAloneAreFoundByUuidCountedAndListed)
{
  // Indexed search is turned on in the backing store to show the restricted store still declines
  // it.
  library->indexedSearch = true;
  auto store = restricted(KLLoadRestriction::withPhotoUuids({"P1", "V1", "MISSING"}));

  // The count is the chosen uuids; the list what the library has of them.
  EXPECT_EQ(store->assetCount(), 3);
  EXPECT_EQ(store->allAssetUuids(), QSet<QString>({"P1", "V1", "MISSING"}));
  EXPECT_EQ(uuidsOf(store->assets()), QStringList({"P1", "V1"}));
  // P1 is the only chosen photo and V1 the only chosen video; MISSING is found in neither. The
  // backing counts (4 photos, 2 videos) stay unfiltered.
  EXPECT_EQ(store->photoCount(), 1);
  EXPECT_EQ(store->videoCount(), 1);
  EXPECT_EQ(store->backingPhotoCount(), 4);
  EXPECT_EQ(store->backingVideoCount(), 2);

  struct Case
  {
    const char *uuid;
    bool shown;
  };
  // X1 and P2 exist in the library but were not chosen; MISSING was chosen but does not exist.
  // Both kinds are hidden.
  for (const Case &c :
       {Case{"P1", true}, Case{"V1", true}, Case{"X1", false}, Case{"P2", false}, Case{"MISSING", false}}) {
    SCOPED_TRACE(c.uuid);
    EXPECT_EQ(store->fetchAsset(QString::fromLatin1(c.uuid), true) != nullptr, c.shown);
    EXPECT_EQ(store->comparisonPayload(QString::fromLatin1(c.uuid)).has_value(), c.shown);
  }
  // Of the requested uuids, only P1 is both chosen and present.
  EXPECT_EQ(uuidsOf(KLFetchResultAllAssets(*store->fetchAssets({"P1", "X1", "P2", "V2"}))), QStringList({"P1"}));

  // Every change iterator reports the whole list as inserted, whatever the token.
  for (const KLChangeTokenPtr &token : {KLChangeTokenPtr(), library->currentChangeToken()}) {
    const KLAssetChangeIteratorPtr changes = EXPECT_VALUE(store->assetChangeIterator(token));
    ASSERT_NE(changes, nullptr);
    EXPECT_EQ(uuidsOf(changes->insertedAssets()), QStringList({"P1", "V1"}));
    EXPECT_TRUE(changes->updatedAssets().empty());
    EXPECT_TRUE(changes->deletedAssetIdentifiers().empty());
    EXPECT_EQ(changes->lastChangeToken(), nullptr);
  }

  // The all-photos album: the chosen uuids counted as photos, its fetch in the store's order whatever is asked.
  const KLCollectionPtr allPhotos = store->allPhotosCollection();
  ASSERT_NE(std::dynamic_pointer_cast<KLRestrictedAllPhotosCollection>(allPhotos), nullptr);
  EXPECT_EQ(allPhotos->name(), QStringLiteral("Library"));
  // The photo count is the 3 chosen uuids, MISSING included, with no split into videos.
  EXPECT_EQ(allPhotos->assetCount().photoCount, 3);
  EXPECT_EQ(allPhotos->assetCount().videoCount, 0);
  // A descending sort and a videos-only filter are asked for, yet P1 and V1 come back in store
  // order.
  EXPECT_EQ(uuidsOf(KLFetchResultAllAssets(
                *allPhotos->fetchAssets(KLKeySortDescriptor{QStringLiteral("filename"), false}, MediaType::video))),
            QStringList({"P1", "V1"}));
  // Its parent chain was made for it and lives as long as it does.
  ASSERT_NE(allPhotos->parent(), nullptr);
  EXPECT_EQ(allPhotos->parent()->uuid(), QStringLiteral("LibraryFolder"));

  // No album of the library is shown, the smart album included; the videos album (a special album type) shows the
  // chosen video alone.
  EXPECT_TRUE(childrenOf(store->topLevelAlbumsCollectionList()).empty());
  EXPECT_EQ(shownCollectionUuids(*store, {"P1", "V1"}), kShownAlways + QSet<QString>({"videoAlbum"}));
  EXPECT_EQ(uuidsOf(store->collectionForUuid("videoAlbum")->orderedPhotos()), QStringList({"V1"}));
  for (const char *uuid : {"TRIP", "MOVIES", "EVENTS"})
    EXPECT_EQ(store->collectionForUuid(QString::fromLatin1(uuid)), nullptr) << uuid;

  // The library's search index holds every photo: the restricted store offers none, and does not reach it.
  EXPECT_FALSE(store->supportsIndexedSearch());
  EXPECT_FALSE(store->operationToSearch(KLSearchQuery{}, false, {}));
  EXPECT_TRUE(library->searchRequests.empty());
}

TEST_F(RestrictedStoreTest, ChosenFolderShowsItsTreeAndNothingElse)
{
  // The store completes its own copy of the restriction: EVENTS brings PARTY, SUB and DEEP, and
  // their photos P2 and P3.
  auto store = restricted(KLLoadRestriction::withContainers({library->collectionForUuid("EVENTS")}));

  const KLCollectionPtr topLevel = store->topLevelAlbumsCollectionList();
  const std::vector<KLCollectionPtr> top = childrenOf(topLevel);
  ASSERT_EQ(uuidsOf(top), QStringList({"EVENTS"}));
  // Wrappers are re-parented into the restricted tree, not into the backing store's folders.
  EXPECT_EQ(top[0]->parent(), topLevel);
  const std::vector<KLCollectionPtr> events = childrenOf(top[0]);
  ASSERT_EQ(uuidsOf(events), QStringList({"PARTY", "SUB"}));
  for (const KLCollectionPtr &child : events)
    EXPECT_EQ(child->parent(), top[0]);
  const std::vector<KLCollectionPtr> sub = childrenOf(events[1]);
  ASSERT_EQ(uuidsOf(sub), QStringList({"DEEP"}));
  // The root list is found through the restricted parents, three levels up from DEEP.
  EXPECT_EQ(sub[0]->rootCollectionList(), topLevel);

  EXPECT_EQ(uuidsOf(events[0]->orderedPhotos()), QStringList({"P2"}));
  EXPECT_EQ(uuidsOf(sub[0]->orderedPhotos()), QStringList({"P3"}));
  EXPECT_EQ(uuidsOf(store->assets()), QStringList({"P2", "P3"}));
  EXPECT_EQ(store->collectionForUuid("DEEP")->uuid(), QStringLiteral("DEEP"));
  EXPECT_EQ(store->collectionForUuid("TRIP"), nullptr);

  EXPECT_EQ(shownCollectionUuids(*store, {"P2", "P3"}),
            kShownAlways + QSet<QString>({"EVENTS", "PARTY", "SUB", "DEEP"}));

  // A collection made in a restricted folder is made by the backing store in the backing folder.
  const KLCollectionPtr made = store->createCollection(202, top[0]);
  EXPECT_EQ(lastCreateParent, library->collectionForUuid("EVENTS"));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->parent(), top[0]);
}

TEST_F(RestrictedStoreTest, AlbumsWhoseFolderIsNotChosenComeUpToTheTopLevel)
{
  // The folders above DEEP (SUB, EVENTS) are not chosen, so DEEP is lifted beside TRIP. V1 in TRIP
  // also makes videoAlbum appear.
  auto store = restricted(albums({"TRIP", "DEEP"}));
  const KLCollectionPtr topLevel = store->topLevelAlbumsCollectionList();
  const std::vector<KLCollectionPtr> top = childrenOf(topLevel);
  ASSERT_EQ(uuidsOf(top), QStringList({"TRIP", "DEEP"}));
  for (const KLCollectionPtr &album : top)
    EXPECT_EQ(album->parent(), topLevel);
  // Without a photo set the photos of the chosen albums are allowed.
  EXPECT_EQ(uuidsOf(top[0]->orderedPhotos()), QStringList({"P1", "X1", "V1"}));
  EXPECT_EQ(shownCollectionUuids(*store, {"P1", "V1", "X1", "P3"}),
            kShownAlways + QSet<QString>({"TRIP", "DEEP", "videoAlbum"}));

  // The top-level folder itself chosen brings everything below it; its children are listed, not lifted.
  auto listed = restricted(albums({"TopLevelAlbums"}, QSet<QString>{"P1"}));
  const std::vector<KLCollectionPtr> all = childrenOf(listed->topLevelAlbumsCollectionList());
  EXPECT_EQ(uuidsOf(all), QStringList({"TRIP", "EVENTS", "OTHER", "MOVIES"}));
  EXPECT_EQ(uuidsOf(childrenOf(all.at(1))), QStringList({"PARTY", "SUB"}));
  EXPECT_EQ(uuidsOf(all.at(0)->orderedPhotos()), QStringList({"P1"}));
}

TEST_F(RestrictedStoreTest, SmartAndMediaTypeAlbumsShowOnlyTheAllowedPhotos)
{
  // Both the smart album and the videos album come back as synthetic plain albums, holding V1 but
  // not V2.
  auto store = restricted(albums({"MOVIES", "videoAlbum"}, QSet<QString>{"V1"}));
  const std::vector<KLCollectionPtr> top = childrenOf(store->topLevelAlbumsCollectionList());
  ASSERT_EQ(uuidsOf(top), QStringList({"MOVIES", "videoAlbum"}));
  for (const KLCollectionPtr &album : top) {
    SCOPED_TRACE(qPrintable(album->uuid()));
    ASSERT_NE(std::dynamic_pointer_cast<KLRestrictedSyntheticCollection>(album), nullptr);
    EXPECT_EQ(album->albumType(), KLAlbumTypes::album);
    EXPECT_EQ(uuidsOf(album->orderedPhotos()), QStringList({"V1"}));
    EXPECT_EQ(album->assetCount().videoCount, 1);
    EXPECT_EQ(album->fetchAssets(KLKeySortDescriptor{QStringLiteral("filename"), false}, std::nullopt)->count(), 1);
  }
  EXPECT_EQ(shownCollectionUuids(*store, {"V1"}), kShownAlways + QSet<QString>({"MOVIES", "videoAlbum"}));
}

TEST_F(RestrictedStoreTest, FoldersThatHideEmptyChildrenHideThoseWithoutAllowedPhotos)
{
  // The media-types folder hides its empty albums; the "Events" folder (above, with only P1 allowed) does not.
  const KLCollectionPtr mediaTypes = library->collectionForType(KLAlbumTypes::mediaTypes);
  ASSERT_TRUE(mediaTypes && mediaTypes->asCollectionList() && mediaTypes->asCollectionList()->hideEmptyChildren());
  for (const auto &[photos, shown] :
       {std::pair{QSet<QString>{"P1"}, QStringList()}, std::pair{QSet<QString>{"V1"}, QStringList({"videoAlbum"})}}) {
    // The scope has only a photo set: with P1 the videos album is empty and hidden, with V1 it is
    // shown.
    auto scope = std::make_shared<KLRestrictedScope>();
    scope->versionInfo = library->versionInfo();
    scope->photoUuids = photos;
    EXPECT_EQ(uuidsOf(childrenOf(KLRestrictedWrapCollection(scope, mediaTypes, nullptr))), shown);
  }
}

TEST_F(RestrictedStoreTest, RestrictedFetchKeepsTheBackingOrderAndChecksPositions)
{
  auto store = restricted(albums({"TRIP"}, QSet<QString>{"P1", "X1"}));
  const KLCollectionPtr trip = childrenOf(store->topLevelAlbumsCollectionList()).at(0);
  const KLKeySortDescriptor descending{QStringLiteral("filename"), false};
  // The restricted fetch follows the backing descending order, X1 then P1. Indexes past either end
  // give nullptr.
  const KLFetchResultPtr fetched = trip->fetchAssets(descending, std::nullopt);
  EXPECT_EQ(uuidsOf(KLFetchResultAllAssets(*fetched)), QStringList({"X1", "P1"}));
  EXPECT_EQ(fetched->assetAtIndex(2), nullptr);
  EXPECT_EQ(fetched->assetAtIndex(-1), nullptr);
  EXPECT_EQ(uuidsOf(trip->orderedPhotos()), QStringList({"P1", "X1"}));
  // The wrapper still identifies the backing album it came from.
  EXPECT_EQ(trip->originalCollectionIdentifier()->uuid(), QStringLiteral("TRIP"));

  // Renaming is accepted and changes nothing.
  EXPECT_OK(trip->changeName(QStringLiteral("Renamed")));
  EXPECT_EQ(trip->name(), QStringLiteral("Trip"));
}

TEST_F(RestrictedStoreTest, StatisticsOfRestrictedAlbumsAndFoldersWorkOutNoSizes)
{
  auto store = restricted(KLLoadRestriction::withContainers({library->collectionForUuid("EVENTS")}));
  const KLCollectionPtr events = childrenOf(store->topLevelAlbumsCollectionList()).at(0);
  const KLCollectionPtr party = childrenOf(events).at(0);
  // Restricted folders and albums report zero statistics through KLNoSizeOperation and no total
  // size.
  for (const KLCollectionPtr &collection : {events, party}) {
    SCOPED_TRACE(qPrintable(collection->uuid()));
    const auto operation = std::dynamic_pointer_cast<KLNoSizeOperation>(collection->calculateStatsOperation());
    ASSERT_NE(operation, nullptr);
    EXPECT_EQ(operation->perform(), KLAssetStats::zero());
    EXPECT_EQ(collection->totalSize(), std::nullopt);
  }
  // The all-photos album's statistics count the allowed photos only.
  const std::shared_ptr<KLCalculateStatsOperation> allPhotos = store->allPhotosCollection()->calculateStatsOperation();
  // The allowed photos are P2 and P3 from the chosen folder, hence a count of 2.
  EXPECT_EQ(std::dynamic_pointer_cast<KLCalculateCollectionStatsOperation>(allPhotos)->perform().assetCount.photoCount,
            2);
}

TEST_F(RestrictedStoreTest, ChangesAreRefused)
{
  // Each mutating entry point declines, either with a null result or an error naming the store
  // class.
  auto store = restricted(KLLoadRestriction::withPhotoUuids({"P1"}));
  EXPECT_FALSE(store->canImportAssets());
  EXPECT_FALSE(store->canDeleteAssets());
  EXPECT_FALSE(store->canEditAssets());
  ASSERT_TRUE(store->deleteAssetsError());
  EXPECT_EQ(store->deleteAssetsError()->localizedDescription(), QStringLiteral("Deleting photos unsupported"));
  EXPECT_EQ(store->operationToCreateAlbum("A", std::nullopt, nullptr, false, nullptr), nullptr);
  EXPECT_EQ(store->operationToAdd(nullptr, store->allPhotosCollection()), nullptr);
  EXPECT_EQ(store->createSharedCollectionList(), nullptr);
  const auto folder = store->operationToCreateFolder("F", std::nullopt);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().localizedDescription(),
            QStringLiteral("Creating folders not supported for VelmoraRestrictedStore.KLRestrictedStore"));
  const auto deletion = store->operationToDeleteCollections({store->allPhotosCollection()});
  ASSERT_FALSE(deletion);
  EXPECT_EQ(deletion.error().localizedDescription(),
            QStringLiteral("Deleting albums is not supported in VelmoraRestrictedStore.KLRestrictedStore"));
}

TEST_F(RestrictedStoreTest, CopiesShowTheSameAndWrittenCountsAreKept)
{
  auto writer = std::make_shared<test::CollectingWriter>();
  auto store = KLRestrictedStore::make(library, albums({"TRIP", "DEEP"}), test::collectingLogger(writer));
  // Three photos are expected: P1 and X1 from TRIP and P3 from DEEP. V1 counts as a video.
  EXPECT_TRUE(writer->snapshot().isEmpty()); // completing the private copy of the restriction logs nothing
  // The copy is a new store without the logger that shows the same tree and assets.
  const auto copy = std::dynamic_pointer_cast<KLRestrictedStore>(store->createCopy());
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, store);
  EXPECT_EQ(copy->logger(), nullptr);
  EXPECT_EQ(uuidsOf(copy->assets()), uuidsOf(store->assets()));
  EXPECT_EQ(uuidsOf(childrenOf(copy->topLevelAlbumsCollectionList())), QStringList({"TRIP", "DEEP"}));

  // A count written to the copy stays there and the original keeps its own.
  copy->setPhotoCount(7);
  EXPECT_EQ(copy->photoCount(), 7);
  EXPECT_EQ(store->photoCount(), 3);
}

TEST(KLRestrictedWrapping, AdmissionByAlbumTypeAndSetAndParentChainsThatLoop)
{
  auto library =
      FakeLibraryStore::make(QStringLiteral("lib"), QStringLiteral("Lib"), KLAssetCachePolicy::strong, versionInfo());
  auto outer = library->addFolder("OUTER", "Outer");
  auto inner = library->addFolder("INNER", "Inner", "OUTER");
  auto album = library->addAlbum("ALBUM", "Album", {}, "INNER");
  auto other = library->addAlbum("OTHER", "Other", {});
  auto smart = library->addSmartAlbum("SMART", "Smart", {});
  auto scope = std::make_shared<KLRestrictedScope>();
  scope->versionInfo = library->versionInfo();
  // The scope admits by uuid set, except for the all-photos album and the top-level folder, which
  // are admitted by album type.
  scope->albumUuids = {"OUTER", "INNER", "ALBUM"};

  struct Case
  {
    KLCollectionPtr collection;
    bool admitted;
  };
  // OTHER is not in the set and the smart album is not either, so neither is wrapped.
  for (const Case &c : {Case{library->allPhotosCollection(), true}, Case{library->topLevelAlbumsCollectionList(), true},
                        Case{album, true}, Case{outer, true}, Case{other, false}, Case{smart, false}}) {
    SCOPED_TRACE(qPrintable(c.collection->uuid()));
    EXPECT_EQ(scope->admits(*c.collection), c.admitted);
    EXPECT_EQ(KLRestrictedWrapCollection(scope, c.collection, nullptr) != nullptr, c.admitted);
  }

  // A parent chain from a damaged library that comes back on itself ends where it closes.
  outer->setParent(inner);
  // With OUTER's parent set to INNER, the chain INNER, OUTER, INNER repeats. The wrapper stops at
  // OUTER, where it would return to INNER.
  const KLCollectionPtr wrapped = KLRestrictedWrapCollection(scope, album, nullptr);
  ASSERT_NE(wrapped, nullptr);
  ASSERT_NE(wrapped->parent(), nullptr);
  EXPECT_EQ(wrapped->parent()->uuid(), QStringLiteral("INNER"));
  ASSERT_NE(wrapped->parent()->parent(), nullptr);
  EXPECT_EQ(wrapped->parent()->parent()->uuid(), QStringLiteral("OUTER"));
  EXPECT_EQ(wrapped->parent()->parent()->parent(), nullptr);
  // The parent is restored so the library is left as built.
  outer->setParent(library->topLevelAlbumsCollectionList());
}

TEST(KLRestrictedStoreFallback, VersionsWithoutSubtypesOrGroupsShowTheBackingStoresOwnAlbumsRestricted)
{
  // The sample's version has no collection subtype for the all-photos album and no root groups, as the older
  // libraries' versions: the collection cache makes neither.
  auto library = FakeLibraryStore::makeSample(QStringLiteral("lib"));
  auto store = KLRestrictedStore::make(
      library, KLLoadRestriction::withContainers({library->collectionForUuid(QStringLiteral("FLD-EVENTS"))}));

  // The all-photos wrapper is kept, so both calls return the same object. Only P2, the photo of
  // the chosen folder's album, shows.
  const KLCollectionPtr allPhotos = store->allPhotosCollection();
  ASSERT_NE(std::dynamic_pointer_cast<KLRestrictedAllPhotosCollection>(allPhotos), nullptr);
  EXPECT_EQ(allPhotos, store->allPhotosCollection());
  EXPECT_EQ(uuidsOf(allPhotos->orderedPhotos()), QStringList({"P2"}));

  const KLCollectionPtr topLevel = store->topLevelAlbumsCollectionList();
  ASSERT_NE(topLevel, nullptr);
  const std::vector<KLCollectionPtr> top = childrenOf(topLevel);
  ASSERT_EQ(uuidsOf(top), QStringList({"FLD-EVENTS"}));
  EXPECT_EQ(uuidsOf(childrenOf(top[0])), QStringList({"ALB-PARTY"}));
  // Without root groups, the top-level folder is the only root list, and unchosen albums such as
  // ALB-TRIP and SMT-VIDEOS stay hidden.
  EXPECT_EQ(uuidsOf(store->rootCollectionLists()), QStringList({"TopLevelAlbums"}));
  EXPECT_EQ(store->collectionForUuid(QStringLiteral("ALB-PARTY"))->uuid(), QStringLiteral("ALB-PARTY"));
  EXPECT_EQ(store->collectionForUuid(QStringLiteral("ALB-TRIP")), nullptr);
  EXPECT_EQ(store->collectionForUuid(QStringLiteral("SMT-VIDEOS")), nullptr);
}

class RestrictedOlderLibrary : public test::OlderLibraryFixture
{};

TEST_F(RestrictedOlderLibrary, AChosenFolderShowsOnlyItsAlbumsAndPhotosOnEveryPath)
{
  auto opened = KLMigratedStore::make(libraryURL(), QStringLiteral("older"), nullptr);
  ASSERT_OK(opened);
  const std::shared_ptr<KLMigratedStore> library = *opened;
  const KLCollectionPtr backingTop = library->topLevelAlbumsCollectionList();
  ASSERT_TRUE(backingTop && backingTop->asCollectionList());

  // The first folder at the top level, with what the library itself has below it.
  KLCollectionPtr folder;
  // The first child that is a folder is taken, and its recursive albums and their photos become
  // the expected sets.
  for (const KLCollectionPtr &child : backingTop->asCollectionList()->childCollections())
    if (child->asCollectionList() && !folder)
      folder = child;
  ASSERT_NE(folder, nullptr) << "the fixture library has folders";
  QSet<QString> albums{folder->uuid()};
  QSet<QString> photos;
  for (const KLCollectionPtr &album : KLOrderedRecursiveChildCollections(*folder->asCollectionList())) {
    albums.insert(album->uuid());
    for (const QString &uuid : album->assetUuids())
      photos.insert(uuid);
  }
  ASSERT_FALSE(photos.isEmpty());
  // The folder must hold some photos but not all of them, so the restriction visibly removes
  // photos.
  ASSERT_LT(photos.size(), library->assetCount());

  KLLoadRestriction restriction;
  restriction.restrictToCopyAlbumUuids(QSet<QString>{folder->uuid()}, std::nullopt);
  auto store = KLRestrictedStore::make(library, restriction);

  EXPECT_EQ(store->allAssetUuids(), photos);
  EXPECT_EQ(setOf(uuidsOf(store->assets())), photos);
  EXPECT_EQ(store->photoCount() + store->videoCount(), photos.size());
  // Each library uuid is checked by single fetch and by list fetch: found exactly when it is among
  // the folder's photos.
  for (const QString &uuid : library->allAssetUuids()) {
    EXPECT_EQ(store->fetchAsset(uuid, true) != nullptr, photos.contains(uuid)) << qPrintable(uuid);
    EXPECT_EQ(KLFetchResultAllAssets(*store->fetchAssets({uuid})).size(), photos.contains(uuid) ? 1u : 0u);
  }

  // The folder alone at the top level; every album and folder shown is the folder's, or the library's roots.
  const KLCollectionPtr top = store->topLevelAlbumsCollectionList();
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(uuidsOf(childrenOf(top)), QStringList({folder->uuid()}));
  const KLCollectionPtr allPhotos = store->allPhotosCollection();
  ASSERT_NE(allPhotos, nullptr);
  // Only the folder's own albums and folders, the top-level folder and the all-photos album are
  // reachable.
  EXPECT_EQ(shownCollectionUuids(*store, photos), albums + QSet<QString>({top->uuid(), allPhotos->uuid()}));
  EXPECT_EQ(setOf(allPhotos->assetUuids()), photos);

  // Every child of the chosen folder reports no size and a KLNoSizeOperation.
  for (const KLCollectionPtr &collection : childrenOf(childrenOf(top).at(0))) {
    EXPECT_NE(std::dynamic_pointer_cast<KLNoSizeOperation>(collection->calculateStatsOperation()), nullptr);
    EXPECT_EQ(collection->totalSize(), std::nullopt);
  }
  EXPECT_FALSE(store->operationToSearch(KLSearchQuery{}, false, {}));
}
