/*
 * These tests cover the library-store layer, most of them against the fake store. They test the
 * global registry that builds a default store by asking factories in turn, and collection and
 * asset queries over a sample library. They check the empty store, and the weak wrapper that
 * forwards to its store and falls back to an empty store once that store is gone. They also cover
 * enumerators, change iterators driven by change tokens, the path check that decides whether a
 * direct store is needed, and observer groups. Tests that register store types wrap themselves in
 * RegistryGuard, so the global registry starts and ends empty.
 */
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/fetch/KLLibraryObserverGroup.h"
#include "librarystore/objects/KLPersistentChangeToken.h"
#include "librarystore/store/KLEmptyLibraryStore.h"
#include "librarystore/store/KLLibraryStoreAssetEnumerator.h"
#include "librarystore/store/KLLibraryStoreQueries.h"
#include "librarystore/store/KLLibraryStoreType.h"
#include "librarystore/store/KLWeakLibraryStore.h"
#include "tests/librarystore/fake/KLFakeLibraryStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <thread>

using namespace velmora;
using namespace velmora::fake;

namespace {

// The identifier serves as both id and name, and the URL is the local path /libs/<identifier>.
KLLibraryDescriptor descriptor(const QString &identifier)
{
  return KLLibraryDescriptor(identifier, QUrl::fromLocalFile(QStringLiteral("/libs/") + identifier), identifier);
}

// The default identifier "E" appears again as the library part of the comparison payload's asset
// identifier.
std::shared_ptr<KLEmptyLibraryStore> emptyStore(const QString &identifier = QStringLiteral("E"))
{
  return std::make_shared<KLEmptyLibraryStore>(descriptor(identifier), fakeVersionInfo());
}

// Resetting before the test lets KLLibraryStoreCreateDefault fail on an empty registry. Resetting
// after keeps these registrations from reaching later tests.
struct RegistryGuard
{
  RegistryGuard() { KLResetStoreTypeRegistry(); }
  ~RegistryGuard() { KLResetStoreTypeRegistry(); }
};

QStringList uuidsOf(const std::vector<KLAssetPtr> &assets)
{
  QStringList uuids;
  for (const auto &asset : assets)
    uuids.append(asset->uuid());
  return uuids;
}

} // namespace

// Factories are asked in registration order, and each null answer passes on to the next. Asking
// stops at the first store returned, so "third" is never called. The entry without a factory is
// skipped without error. All five entries stay registered, the duplicate and the factory-less one
// included.
TEST(KLLibraryStoreRegistryTests, TypesAreAskedInRegistrationOrderUntilOneGivesAStore)
{
  RegistryGuard guard;
  EXPECT_FALSE(KLLibraryStoreCreateDefault(descriptor(QStringLiteral("L")), false));

  QStringList asked;
  // Each factory logs its name, adding "/ro" when asked read-only, and returns an empty store only
  // if `opens` is true.
  auto type = [&](const QString &name, bool opens) {
    return KLLibraryStoreTypeEntry{
        name, [&asked, name, opens](const KLLibraryDescriptor &d, bool readOnly) {
          asked.append(name + (readOnly ? QStringLiteral("/ro") : QString()));
          return opens ? KLLibraryStorePtr(std::make_shared<KLEmptyLibraryStore>(d, fakeVersionInfo())) : nullptr;
        }};
  };
  KLRegisterStoreType({QStringLiteral("no factory"), {}});
  KLRegisterStoreType(type(QStringLiteral("first"), false));
  KLRegisterStoreType(type(QStringLiteral("first"), false)); // registered twice: asked twice
  KLRegisterStoreType(type(QStringLiteral("second"), true));
  KLRegisterStoreType(type(QStringLiteral("third"), true));
  const KLLibraryStorePtr store = KLLibraryStoreCreateDefault(descriptor(QStringLiteral("L")), true);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->libraryIdentifier(), QStringLiteral("L"));
  EXPECT_EQ(asked, (QStringList{QStringLiteral("first/ro"), QStringLiteral("first/ro"), QStringLiteral("second/ro")}));
  EXPECT_EQ(KLRegisteredStoreTypes().size(), 5u);
}

TEST(KLLibraryStoreTests, StoreTypeRawValuesAndDerivedAccessors)
{
  EXPECT_EQ(KLLibraryStoreTypeFromRawValue(QStringLiteral("destination")), KLLibraryStoreType::destination);
  // Raw values match case-sensitively.
  EXPECT_FALSE(KLLibraryStoreTypeFromRawValue(QStringLiteral("Destination")));
  EXPECT_EQ(KLLibraryStoreTypeRawValue(KLLibraryStoreType::source), QStringLiteral("source"));

  auto store = FakeLibraryStore::makeSample(QStringLiteral("S"));
  // P1, P2, L1, R1, B1-B3 are photos; V1 the one video; audio and unknown count as neither.
  EXPECT_EQ(store->totalAssetCount(), (KLAssetCount{7, 1}));
  // assetCount counts all ten assets, audio and unknown included, unlike totalAssetCount above.
  EXPECT_EQ(store->assetCount(), 10);
  EXPECT_EQ(store->libraryIdentifier(), QStringLiteral("S"));
  EXPECT_EQ(store->defaultAssetSortDescriptors()->key, QStringLiteral("date"));
}

TEST(KLLibraryStoreTests, CollectionForUuidFindsRootsBeforeChildrenAndNestedAlbums)
{
  auto store = FakeLibraryStore::makeSample(QStringLiteral("S"));
  // This builds a chain three levels deep under FLD-EVENTS: DEEP-1, then DEEP-2, then the album
  // DEEP-ALBUM. The uuid lookup has to find it at the bottom.
  store->addFolder(QStringLiteral("DEEP-1"), QStringLiteral("Deep"), QStringLiteral("FLD-EVENTS"));
  store->addFolder(QStringLiteral("DEEP-2"), QStringLiteral("Deeper"), QStringLiteral("DEEP-1"));
  store->addAlbum(QStringLiteral("DEEP-ALBUM"), QStringLiteral("Bottom"), {}, QStringLiteral("DEEP-2"));
  // The uuid "TopLevelAlbums" returns the top-level list itself.
  EXPECT_EQ(store->collectionForUuid(QStringLiteral("TopLevelAlbums")), store->topLevelAlbumsCollectionList());
  ASSERT_TRUE(store->collectionForUuid(QStringLiteral("DEEP-ALBUM")));
  EXPECT_EQ(store->collectionForUuid(QStringLiteral("DEEP-ALBUM"))->name(), QStringLiteral("Bottom"));
  EXPECT_FALSE(store->collectionForUuid(QStringLiteral("nothing")));

  EXPECT_EQ(KLCollectionForName(*store, QStringLiteral("Party"))->uuid(), QStringLiteral("ALB-PARTY"));
  EXPECT_FALSE(KLCollectionForName(*store, QStringLiteral("Photos"))); // outside the top-level albums
  QStringList all;
  for (const auto &collection : KLAllCollections(*store))
    all.append(collection->uuid());
  // Each folder after everything inside it.
  EXPECT_EQ(all, (QStringList{QStringLiteral("allPhotosAlbum"), QStringLiteral("ALB-TRIP"), QStringLiteral("ALB-PARTY"),
                              QStringLiteral("DEEP-ALBUM"), QStringLiteral("DEEP-2"), QStringLiteral("DEEP-1"),
                              QStringLiteral("FLD-EVENTS"), QStringLiteral("SMT-VIDEOS")}));
  EXPECT_EQ(uuidsOf(KLAllAssets(*store)).first(4),
            (QStringList{QStringLiteral("P2"), QStringLiteral("V1"), QStringLiteral("P1"), QStringLiteral("A1")}));
  // Manual sorting is allowed for the single album here but not for two albums or for none.
  EXPECT_TRUE(KLCanSortManually({store->collectionForUuid(QStringLiteral("ALB-TRIP"))}));
  EXPECT_FALSE(KLCanSortManually(
      {store->collectionForUuid(QStringLiteral("ALB-TRIP")), store->collectionForUuid(QStringLiteral("ALB-PARTY"))}));
  EXPECT_FALSE(KLCanSortManually({}));
}

// Walking from A must stop at the cycle: A is not visited again through B, so only B comes back.
TEST(KLLibraryStoreTests, ACyclicFolderTreeIsWalkedOnce)
{
  auto store = FakeLibraryStore::make(QStringLiteral("C"));
  auto a = store->addFolder(QStringLiteral("A"), QStringLiteral("A"));
  auto b = store->addFolder(QStringLiteral("B"), QStringLiteral("B"), QStringLiteral("A"));
  b->children.push_back(a); // a damaged database: B holds its own parent
  QStringList walked;
  for (const auto &collection : KLOrderedRecursiveChildCollections(*a))
    walked.append(collection->uuid());
  EXPECT_EQ(walked, QStringList{QStringLiteral("B")});
  EXPECT_FALSE(store->collectionForUuid(QStringLiteral("missing")));

  // A long chain does not recurse on the stack.
  QString parent = QStringLiteral("B");
  // The loop chains F0 to F19999 under B, so a walk from A yields B plus 20000 folders, 20001 in
  // all.
  for (int i = 0; i < 20000; ++i) {
    const QString uuid = QStringLiteral("F%1").arg(i);
    store->addFolder(uuid, uuid, parent);
    parent = uuid;
  }
  EXPECT_EQ(KLOrderedRecursiveChildCollections(*a).size(), 20001u);
  // Undo the damage (the cycle would keep every folder alive past the test), then take the chain apart link by link:
  // freed whole, 20,000 nested folders would recurse as deep.
  std::erase(b->children, a);
  std::vector<KLCollectionPtr> links;
  // Each step keeps the front child in `links` and moves its children out. No folder then holds
  // another when `links` is destroyed, and each is freed on its own. The loop ends at an empty
  // child list or at a child that is not a FakeFolder.
  for (auto children = std::exchange(b->children, {}); !children.empty();) {
    links.push_back(children.front());
    const auto folder = std::dynamic_pointer_cast<FakeFolder>(children.front());
    children = folder ? std::exchange(folder->children, {}) : std::vector<KLCollectionPtr>();
  }
}

// The empty store reports zero for every count and false for every capability, and it has no
// change token. Both a null token and a PhotoKit token still get an iterator, but it is empty and
// carries no token of its own.
TEST(KLEmptyLibraryStoreTests, AnswersNothingAndRefusesChanges)
{
  auto store = emptyStore();
  EXPECT_EQ(store->assetCount() + store->photoCount() + store->videoCount() + store->trashedAssetCount() +
                store->collectionCount() + store->backingPhotoCount() + store->backingVideoCount(),
            0);
  EXPECT_FALSE(store->canImportAssets() || store->canDeleteAssets() || store->canEditAssets() ||
               store->supportsIndexedSearch());
  EXPECT_TRUE(store->allKeywords().isEmpty() && store->allAssetUuids().isEmpty());
  EXPECT_FALSE(store->currentChangeToken());
  EXPECT_EQ(store->deleteAssetsError()->localizedDescription(), QStringLiteral("Photo deletion unsupported"));
  for (const KLChangeTokenPtr &token : {KLChangeTokenPtr(), KLPersistentChangeToken::photoKit("x")}) {
    auto iterator = store->assetChangeIterator(token);
    ASSERT_TRUE(iterator);
    EXPECT_TRUE((*iterator)->insertedAssets().empty() && (*iterator)->updatedAssets().empty() &&
                (*iterator)->deletedAssetIdentifiers().empty());
    EXPECT_FALSE((*iterator)->lastChangeToken());
  }
  EXPECT_EQ(store->fetchAssets({QStringLiteral("X")})->count(), 0);
  // createCopy hands back the same object.
  EXPECT_EQ(store->createCopy(), store);
  const auto folder = store->operationToCreateFolder(QStringLiteral("F"), std::nullopt);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().localizedDescription(),
            QStringLiteral("Creating folders not supported for KLEmptyLibraryStore"));
  // It gives a comparison payload even for an unknown uuid, built from its own library URL and
  // identifier.
  const auto payload = store->comparisonPayload(QStringLiteral("nobody"));
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->libraryURL(), store->libraryURL());
  EXPECT_EQ(payload->assetIdentifier(), KLObjectIdentifier(QStringLiteral("nobody"), QStringLiteral("E")));
}

// Root lists come from the album types in the version info, in the order shown.
// allPhotosCollection returns the same object on every call.
TEST(KLEmptyLibraryStoreTests, AlbumsAndFoldersComeFromTheVersionsAlbumTypes)
{
  auto store = emptyStore();
  const auto roots = store->rootCollectionLists();
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0]->albumType(), KLAlbumType(KLFourCharCode("lgrp")));
  EXPECT_EQ(roots[1]->albumType(), KLAlbumType(KLFourCharCode("agrp")));
  EXPECT_EQ(store->allPhotosCollection(), store->allPhotosCollection());
  EXPECT_EQ(store->allPhotosCollection()->fetchAssets(std::nullopt, std::nullopt)->count(), 0);
  EXPECT_TRUE(store->topLevelAlbumsCollectionList()->asCollectionList());
  // The collections refer to the store weakly.
  EXPECT_EQ(store.use_count(), 1);

  // The numbers are collection types: 202 gives "Videos", 203 gives "unknown" with a fresh uuid on
  // each call, and 999 gives nothing.
  const auto videos = store->createCollection(202, nullptr);
  ASSERT_TRUE(videos);
  EXPECT_EQ(videos->name(), QStringLiteral("Videos"));
  const auto unnamed = store->createCollection(203, nullptr);
  EXPECT_EQ(unnamed->name(), QStringLiteral("unknown"));
  EXPECT_NE(store->createCollection(203, nullptr)->uuid(), unnamed->uuid());
  EXPECT_FALSE(store->createCollection(999, nullptr));

  // A version info built from an empty map yields no roots and no all-photos collection.
  auto bare = std::make_shared<KLEmptyLibraryStore>(descriptor(QStringLiteral("B")),
                                                    std::make_shared<KLVersionInfo>(QVariantMap()));
  EXPECT_TRUE(bare->rootCollectionLists().empty());
  EXPECT_FALSE(bare->allPhotosCollection());
}

// While the store lives, every call forwards to it and nothing is printed.
TEST(KLWeakLibraryStoreTests, ForwardsWhileTheStoreLivesAndAnswersEmptyAfterwards)
{
  auto store = FakeLibraryStore::makeSample(QStringLiteral("W"));
  auto weak = KLWeakLibraryStore::make(store);
  const auto roots = weak->rootCollectionLists(); // read once while the store lives
  testing::internal::CaptureStdout();
  EXPECT_EQ(weak->assetCount(), store->assetCount());
  EXPECT_EQ(weak->allAssetUuids(), store->allAssetUuids());
  EXPECT_TRUE(weak->canImportAssets());
  EXPECT_EQ(weak->fetchAsset(QStringLiteral("P1"), false), store->fetchAsset(QStringLiteral("P1"), false));
  EXPECT_EQ(weak->createCopy(), store);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The store gives a file payload for its own assets, the empty store's library payload for others.
  EXPECT_EQ(weak->comparisonPayload(QStringLiteral("P1"))->payloadType(), 0);
  EXPECT_EQ(weak->comparisonPayload(QStringLiteral("nobody"))->payloadType(), 1);

  // The deleter does nothing, so this shared_ptr never frees what it points to. It is only stored
  // and read back.
  const auto logger = std::shared_ptr<RLLogger>(reinterpret_cast<RLLogger *>(0x1), [](RLLogger *) {});
  std::weak_ptr<KLLibraryStore> gone = store;
  store.reset();
  ASSERT_TRUE(gone.expired()); // nothing the store handed out kept it alive

  testing::internal::CaptureStdout();
  // Only assetCount's fallback prints here. canImportAssets answers false without output, so the
  // captured text is that single line.
  EXPECT_EQ(weak->assetCount(), 0);
  EXPECT_FALSE(weak->canImportAssets());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "weak usage in assetCount\n");
  EXPECT_TRUE(weak->allAssetUuids().isEmpty());
  // After expiry, copies, operations and payloads come from the wrapper's empty store, so the
  // errors carry its messages.
  EXPECT_EQ(weak->createCopy(), weak->emptyLibraryStore());
  const auto deletion = weak->operationToDeleteCollections({});
  ASSERT_FALSE(deletion);
  EXPECT_EQ(deletion.error().localizedDescription(),
            QStringLiteral("Deleting albums is not supported in KLEmptyLibraryStore"));
  // The roots read while the store lived are returned again.
  EXPECT_EQ(weak->rootCollectionLists(), roots);
  weak->setLogger(logger);
  EXPECT_EQ(weak->logger(), logger);
  // The setting is ignored, and observeChanges stays false.
  weak->setObserveChanges(true);
  EXPECT_FALSE(weak->observeChanges());
  EXPECT_EQ(weak->comparisonPayload(QStringLiteral("P1"))->libraryURL(), weak->libraryURL());
  testing::internal::CaptureStdout();
  // Reaching the top-level albums logs three lines: the weak use, then two lookups on the way to
  // the collection.
  EXPECT_TRUE(weak->topLevelAlbumsCollectionList());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "weak usage in topLevelAlbumsCollectionList\nweak usage in collection(forType:)\n"
            "weak usage in collection(forAlbumTypeInfo:)\n");
}

// Twenty rounds of 8 threads each read the empty store's all-photos collection and the weak
// store's roots for the first time. Every thread must get the same pointers as thread 0.
TEST(KLWeakLibraryStoreTests, LazyCachesGiveOneAnswerToConcurrentReaders)
{
  // Background work reads these on first use from several threads at once; each must be made once.
  for (int round = 0; round < 20; ++round) {
    auto store = emptyStore();
    // Its backing store gone at once, so its roots come from its own empty store's lazily made folders.
    auto weak = KLWeakLibraryStore::make(FakeLibraryStore::makeSample(QStringLiteral("R")));
    std::vector<KLCollectionPtr> allPhotos(8);
    std::vector<std::vector<KLCollectionPtr>> roots(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        allPhotos[t] = store->allPhotosCollection();
        roots[t] = weak->rootCollectionLists();
      });
    for (auto &thread : threads)
      thread.join();
    for (int t = 1; t < 8; ++t) {
      ASSERT_EQ(allPhotos[t], allPhotos[0]);
      ASSERT_EQ(roots[t], roots[0]);
    }
  }
}

TEST(KLLibraryStoreAssetEnumeratorTests, WalksIdentifiersAssetsAndMediaTypes)
{
  auto store = FakeLibraryStore::makeSample(QStringLiteral("N"));
  // With no media type, identifiers come without a fetch, which is why allPhotosRequests stays 0.
  // All 10 assets are covered.
  KLLibraryStoreAssetEnumerator all(store, std::nullopt);
  QSet<KLObjectIdentifier> identifiers;
  ASSERT_TRUE(all.enumerateAssetIdentifiers([&](const KLObjectIdentifier &identifier) -> RLResult<> {
    identifiers.insert(identifier);
    return {};
  }));
  EXPECT_EQ(identifiers.size(), 10);
  EXPECT_TRUE(identifiers.contains(KLObjectIdentifier(QStringLiteral("A1"), QStringLiteral("N"))));
  EXPECT_EQ(store->allPhotosRequests, 0); // no fetch without a media type
  EXPECT_EQ(all.assetCount(), 10);

  // Restricted to video, the enumerator counts and visits only V1.
  KLLibraryStoreAssetEnumerator videos(store, MediaType::video);
  EXPECT_EQ(videos.assetCount(), 1);
  int seen = 0;
  ASSERT_TRUE(videos.enumerateAssets([&](const KLAssetPtr &asset) -> RLResult<> {
    ++seen;
    EXPECT_EQ(asset->uuid(), QStringLiteral("V1"));
    return {};
  }));
  EXPECT_EQ(seen, 1);

  int calls = 0;
  // The callback fails on its second call. The walk stops there and returns that error unchanged.
  const auto stopped = all.enumerateAssetIdentifiersAsync([&](const KLObjectIdentifier &) -> RLResult<> {
    return ++calls == 2 ? RLResult<>(RLFailure(RLError::errorWithDescription(QStringLiteral("stop")))) : RLResult<>();
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().localizedDescription(), QStringLiteral("stop"));
  EXPECT_EQ(calls, 2);

  // An image enumerator over the empty store succeeds without ever calling the callback.
  KLLibraryStoreAssetEnumerator none(emptyStore(), MediaType::image);
  EXPECT_TRUE(none.enumerateAssetIdentifiersAsync([](const KLObjectIdentifier &) -> RLResult<> {
    ADD_FAILURE() << "called on an empty fetch";
    return {};
  }));

  // Raw value 3 maps to missing; 0 and 5 map to no status.
  EXPECT_EQ(KLAssetStatusFromRawValue(3), KLAssetStatus::missing);
  EXPECT_FALSE(KLAssetStatusFromRawValue(0));
  EXPECT_FALSE(KLAssetStatusFromRawValue(5));
}

TEST(KLLibraryStoreAssetEnumeratorTests, ChangeIteratorsReportEverythingOrWhatChangedSinceAToken)
{
  // An iterator made straight from the empty store has no token, and its description reports zero
  // inserts and a null token.
  KLLibraryStoreAssetChangeIterator withoutHistory(emptyStore());
  EXPECT_FALSE(withoutHistory.lastChangeToken());
  EXPECT_EQ(withoutHistory.description(), QStringLiteral("KLLibraryStoreAssetChangeIterator {insertedAssets: 0, "
                                                         "lastChangeToken: null}"));

  auto store = FakeLibraryStore::makeSample(QStringLiteral("H"));
  // With a null token, all 10 assets count as inserted and a token is handed back for the next
  // call.
  auto everything = store->assetChangeIterator(nullptr);
  ASSERT_TRUE(everything);
  EXPECT_EQ((*everything)->insertedAssets().size(), 10u);
  EXPECT_TRUE((*everything)->updatedAssets().empty() && (*everything)->deletedAssetIdentifiers().empty());
  const KLChangeTokenPtr token = (*everything)->lastChangeToken();
  ASSERT_TRUE(token);

  // The token goes through its stored form, as the search index keeps it.
  const auto stored = KLPersistentChangeToken::decode(token->unifiedRepresentation());
  ASSERT_TRUE(stored);
  // After the token, each of these changes lands in its own list: NEW inserted, P1 updated, A1
  // deleted. The deleted identifier carries library H.
  store->addAsset({.uuid = QStringLiteral("NEW"), .filename = QStringLiteral("new.jpg")});
  store->touchAsset(QStringLiteral("P1"));
  store->removeAsset(QStringLiteral("A1"));
  auto since = store->assetChangeIterator(*stored);
  ASSERT_TRUE(since);
  EXPECT_EQ(uuidsOf((*since)->insertedAssets()), QStringList{QStringLiteral("NEW")});
  EXPECT_EQ(uuidsOf((*since)->updatedAssets()), QStringList{QStringLiteral("P1")});
  EXPECT_EQ((*since)->deletedAssetIdentifiers(),
            std::vector<KLObjectIdentifier>{KLObjectIdentifier(QStringLiteral("A1"), QStringLiteral("H"))});
  // The fake store gives no iterator for a token from elsewhere, though the empty store above
  // accepted one.
  EXPECT_FALSE(store->assetChangeIterator(KLPersistentChangeToken::photoKit("other")));
}

TEST(KLLibraryStoreQueriesTests, DirectStoreIsRequiredUnlessTheLibraryIsTheSystemLibraryBySpelling)
{
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString real = dir.filePath(QStringLiteral("System.photoslibrary"));
  ASSERT_TRUE(QDir().mkpath(real));
  // The link lets the same library be reached under a second path.
  ASSERT_TRUE(QFile::link(real, dir.filePath(QStringLiteral("Link.photoslibrary"))));

  auto store = FakeLibraryStore::make(QStringLiteral("D"), QStringLiteral("D"), KLAssetCachePolicy::strong,
                                      fakeVersionInfo(true));
  // This fake store differs only in the path its descriptor points at.
  auto libraryAt = [&](const QString &path) {
    return std::make_shared<FakeLibraryStore>(
        KLLibraryDescriptor(QStringLiteral("D"), QUrl::fromLocalFile(path), QStringLiteral("D")), fakeVersionInfo(true),
        KLAssetCachePolicy::strong);
  };
  const QUrl system = QUrl::fromLocalFile(real);
  // A library that resolves to the given system URL needs no direct store. That holds with a
  // trailing slash, through the link or via "..", while any other path does.
  EXPECT_FALSE(KLLibraryStoreRequiresDirectStore(*libraryAt(real), system));
  EXPECT_FALSE(KLLibraryStoreRequiresDirectStore(*libraryAt(real + QLatin1Char('/')), system));
  // Another spelling of the same library: through a link, or with "..".
  EXPECT_FALSE(
      KLLibraryStoreRequiresDirectStore(*libraryAt(dir.filePath(QStringLiteral("Link.photoslibrary"))), system));
  EXPECT_FALSE(
      KLLibraryStoreRequiresDirectStore(*libraryAt(dir.filePath(QStringLiteral("x/../System.photoslibrary"))), system));
  EXPECT_TRUE(
      KLLibraryStoreRequiresDirectStore(*libraryAt(dir.filePath(QStringLiteral("Other.photoslibrary"))), system));
  // With no system URL given, this store needs a direct store, but a store made with make's
  // defaults does not.
  EXPECT_TRUE(KLLibraryStoreRequiresDirectStore(*libraryAt(real), std::nullopt));
  EXPECT_FALSE(KLLibraryStoreRequiresDirectStore(*FakeLibraryStore::make(QStringLiteral("N")), std::nullopt));
}

namespace {

// The observer counts notifications and runs an optional hook, so a test can change the group in
// the middle of a notification.
struct Observer final : KLLibraryObserver<KLFetchResult>
{
  explicit Observer(QString id) : m_id(std::move(id)) {}
  QString id() const override { return m_id; }
  void handleChangeNotification(const std::shared_ptr<KLFetchResult> &, const KLFetchResultChangeDetails &) override
  {
    ++calls;
    if (onCall)
      onCall();
  }
  QString m_id;
  int calls = 0;
  std::function<void()> onCall;
};

} // namespace

TEST(KLLibraryObserverGroupTests, ObserversAreWeakUniqueAndNotifiedFromASnapshot)
{
  KLLibraryObserverGroup<KLFetchResult> group;
  auto a = std::make_shared<Observer>(QStringLiteral("a"));
  auto b = std::make_shared<Observer>(QStringLiteral("b"));
  group.addObserver(a);
  // Adding the same observer twice keeps one entry.
  group.addObserver(a);
  group.addObserver(b);
  EXPECT_EQ(group.count(), 2);
  // a removes itself during the notification and b is still called, so notification runs over the
  // observers taken before the first call.
  a->onCall = [&] { group.removeObserver(QStringLiteral("a")); };
  group.notifyObservers(nullptr, {});
  EXPECT_EQ(a->calls, 1);
  EXPECT_EQ(b->calls, 1);
  EXPECT_EQ(group.count(), 1);
  group.removeObserver(QStringLiteral("nobody"));
  EXPECT_EQ(group.count(), 1);
  b.reset();
  group.notifyObservers(nullptr, {});
  // After a was removed and b destroyed, the group reports empty.
  EXPECT_TRUE(group.checkEmpty());
  // Unlike addObserver, the list constructor keeps duplicates.
  KLLibraryObserverGroup<KLFetchResult> duplicates({a, a});
  EXPECT_EQ(duplicates.count(), 2);

  // The middle observer is a temporary, so its slot is already empty. It still counts until
  // removeWeakNils, after which the second a moves to index 1.
  KLWeakArray<Observer> array{a, std::make_shared<Observer>(QStringLiteral("gone")), a};
  EXPECT_EQ(array.count(), 3);
  EXPECT_FALSE(array[1]);
  array.removeWeakNils();
  EXPECT_EQ(array.count(), 2);
  EXPECT_EQ(array[1], a);
}
