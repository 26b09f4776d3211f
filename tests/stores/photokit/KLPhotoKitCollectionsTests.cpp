// Albums, folders and album fetch results of the photo framework store, over copies of the fixture libraries: the
// tree agrees with the format layer's reading, and changes written through the framework reach observers on the
// main thread with details that describe the new contents.
#include "appfoundation/analytics/KLAnalytics.h"
#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "foundation/runtime/RLMainThread.h"
#include "librarystore/fetch/KLFetchResultChangeDetails.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/photos/PHChangeRequest.h"
#include "stores/photokit/KLPhotoKitAlbum.h"
#include "stores/photokit/KLPhotoKitAlbumFetchResult.h"
#include "stores/photokit/KLPhotoKitAsset.h"
#include "stores/photokit/KLPhotoKitFolder.h"
#include "stores/photokit/KLPhotoKitStore.h"
#include "tests/support/TestLogging.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace velmora;

namespace {

// Appended to the format layer's bare asset uuids so they match the framework's local identifiers
// of assets.
constexpr auto kAssetSuffix = "/L0/001";

// Keeps the text before the first '/', so "ABC/L0/040" becomes "ABC"; an identifier without '/'
// comes back whole.
QString bareUuid(const QString &localIdentifier)
{
  return localIdentifier.section(QLatin1Char('/'), 0, 0);
}

// Records every notification with what the observee showed at that moment.
template <class Observee>
class RecordingObserver : public KLLibraryObserver<Observee>
{
public:
  explicit RecordingObserver(QString id = QStringLiteral("recorder")) : m_id(std::move(id)) {}
  QString id() const override { return m_id; }
  // Records the details, whether the call came on the main thread and which observee sent it;
  // onNotification lets a test read the observee's contents at that moment.
  void handleChangeNotification(const std::shared_ptr<Observee> &observee,
                                const KLFetchResultChangeDetails &changeDetails) override
  {
    // Only a raw pointer to the observee is kept, so recording does not keep it alive.
    notifications.push_back({changeDetails, RLIsMainThread(), observee.get()});
    if (onNotification)
      onNotification(*observee);
  }
  struct Notification
  {
    KLFetchResultChangeDetails details;
    bool onMainThread = false;
    const Observee *observee = nullptr;
  };
  std::vector<Notification> notifications;
  std::function<void(Observee &)> onNotification;

private:
  QString m_id;
};

QStringList uuidsOf(const KLFetchResult &result)
{
  QStringList uuids;
  for (qint64 index = 0; index < result.count(); ++index)
    if (const KLAssetPtr asset = result.assetAtIndex(index))
      uuids.append(asset->uuid());
  return uuids;
}

class PhotoKitCollectionsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    VELMORA_REQUIRE_FIXTURES();
    ASSERT_TRUE(dir.isValid());
    // The test works on a copy in its own temporary directory, so changes never reach the fixture.
    path = test::copyFixtureLibrary(QStringLiteral("Test-15.4.1.photoslibrary"), dir);
    ASSERT_FALSE(path.isEmpty());
    const KLLibraryDescriptor descriptor(QStringLiteral("collections-under-test"), QUrl::fromLocalFile(path),
                                         QStringLiteral("Library"));
    RLResult<std::shared_ptr<KLPhotoKitStore>> made = KLPhotoKitStore::make(descriptor, false, nullptr);
    ASSERT_TRUE(made) << qPrintable(made.error().localizedDescription());
    store = *made;
    // Breadcrumbs from opening the store are dropped so each test sees only those of its own
    // actions.
    KLCrashReporter::shared().clear();
  }

  // The store's folder object of the library's top-level album folder.
  std::shared_ptr<KLPhotoKitCollectionList> rootFolder()
  {
    const PHFetchResult<PHCollectionList> roots =
        PHCollectionList::fetchRootAlbumCollectionListWithOptions(store->libraryFetchOptions());
    // Returns null unless exactly one root folder is found.
    if (roots.count() != 1)
      return nullptr;
    return KLPhotoKitCollectionList::make(store, roots.firstObject(),
                                          store->versionInfo()->albumTypeInfoForAlbumType(KLAlbumTypes::topLevelAlbums),
                                          nullptr);
  }

  std::shared_ptr<KLPhotoKitAssetCollection> albumTitled(const QString &title)
  {
    PHFetchOptions options = store->libraryFetchOptions();
    // Matches the exact title; when several albums share it, only the first found is wrapped.
    options.predicate = *PHPredicate::predicateWithFormat(QStringLiteral("localizedTitle == %@"), {title});
    const PHFetchResult<PHAssetCollection> found = PHAssetCollection::fetchAssetCollectionsWithType(
        PHAssetCollectionTypeAlbum, PHAssetCollectionSubtypeAny, options);
    return found.count() > 0 ? KLPhotoKitAssetCollection::make(store, found.firstObject(), nullptr) : nullptr;
  }

  PHFetchResult<PHAsset> allAssets() { return PHAsset::fetchAssetsWithOptions(store->libraryFetchOptions()); }

  // A second, read-only reading of the same files through the format layer, used as the expected
  // answer.
  std::unique_ptr<photolibrary::PhotoLibrary> formatReading()
  {
    auto opened = photolibrary::PhotoLibrary::open(path, photolibrary::PhotoLibrary::OpenMode::ReadOnly);
    return opened ? *std::move(opened) : nullptr;
  }

  QList<QString> breadcrumbCategories()
  {
    QList<QString> categories;
    for (const KLCrashReporterBreadcrumb &breadcrumb : KLCrashReporter::shared().breadcrumbs())
      categories.append(breadcrumb.category);
    return categories;
  }

  QTemporaryDir dir;
  QString path;
  std::shared_ptr<KLPhotoKitStore> store;
};

// The children a folder of the format layer shows through the framework: albums, folders and user smart albums that
// are not in the trash.
QList<photolibrary::AlbumRecord> shownChildren(photolibrary::PhotoLibrary &library, const QString &folderUuid)
{
  QList<photolibrary::AlbumRecord> shown;
  const QList<photolibrary::AlbumRecord> children = *library.children(folderUuid);
  // Trashed children and records of any other kind are left out, as the framework does not show
  // them.
  for (const photolibrary::AlbumRecord &child : children)
    if (!child.isTrashed() &&
        (child.kind == photolibrary::AlbumKindRegular || child.kind == photolibrary::AlbumKindFolder ||
         child.kind == photolibrary::AlbumKindSmart))
      shown.append(child);
  return shown;
}

// Walks both trees in step, recursing into folders; albumsSeen is shared by reference across the
// recursion and counts non-folder children at every depth.
void expectSameTree(KLPhotoKitCollectionList &folder, photolibrary::PhotoLibrary &library, const QString &folderUuid,
                    int &albumsSeen)
{
  const std::vector<KLCollectionPtr> children = folder.childCollections();
  const QList<photolibrary::AlbumRecord> expected = shownChildren(library, folderUuid);
  // An assertion in a helper only ends this call, so a mismatch in one folder still lets the
  // caller continue with its siblings.
  ASSERT_EQ(qsizetype(children.size()), expected.size()) << qPrintable(folder.name());
  for (qsizetype i = 0; i < expected.size(); ++i) {
    const KLCollectionPtr &child = children[size_t(i)];
    const photolibrary::AlbumRecord &record = expected[i];
    SCOPED_TRACE(record.title.toStdString());
    EXPECT_EQ(bareUuid(child->uuid()), record.uuid);
    // A child with an empty title shows as "unknown name".
    EXPECT_EQ(child->name(), record.title.isEmpty() ? QStringLiteral("unknown name") : record.title);
    EXPECT_EQ(child->parent().get(), static_cast<KLCollection *>(&folder));
    if (record.isFolder) {
      ASSERT_NE(child->asCollectionList(), nullptr);
      EXPECT_EQ(child->albumType(), KLAlbumTypes::folder);
      // The static cast relies on the check above that the child is a collection list.
      expectSameTree(static_cast<KLPhotoKitCollectionList &>(*child), library, record.uuid, albumsSeen);
      continue;
    }
    ++albumsSeen;
    auto &album = static_cast<KLPhotoKitAssetCollection &>(*child);
    if (record.isSmart) {
      // The stored queries of user smart albums are not read: they show nothing.
      EXPECT_TRUE(album.isEmpty());
      continue;
    }
    // Only visible assets are counted, which is what the album's counts must match.
    const photolibrary::AssetCount count = *library.visibleAssetCount(record.uuid);
    EXPECT_EQ(album.assetCount(), (KLAssetCount{count.photos, count.videos}));
    EXPECT_EQ(album.photoCount(), count.photos);
    EXPECT_EQ(album.videoCount(), count.videos);
    EXPECT_EQ(album.isEmpty(), count.photos + count.videos == 0);
    QStringList members;
    const QStringList memberUuids = *library.albumAssetUuids(record.uuid);
    // Member uuids get the asset suffix so they compare with the album's local identifiers.
    for (const QString &uuid : memberUuids)
      members.append(uuid + QLatin1String(kAssetSuffix));
    // The format layer lists members whatever their state; the album shows the visible ones in that order.
    QStringList shown = album.assetUuids();
    EXPECT_EQ(qint64(shown.size()), count.photos + count.videos);
    QStringList ordered;
    for (const KLAssetPtr &asset : album.orderedPhotos())
      ordered.append(asset->uuid());
    // orderedPhotos must list the same assets in the same order as assetUuids.
    EXPECT_EQ(ordered, shown);
    for (const QString &uuid : shown)
      EXPECT_TRUE(members.contains(uuid)) << qPrintable(uuid);
  }
}

} // namespace

TEST_F(PhotoKitCollectionsTest, theTreeTitlesAndCountsAgreeWithTheFormatLayer)
{
  const std::shared_ptr<KLPhotoKitCollectionList> root = rootFolder();
  ASSERT_NE(root, nullptr);
  const std::unique_ptr<photolibrary::PhotoLibrary> library = formatReading();
  ASSERT_NE(library, nullptr);
  const std::optional<photolibrary::AlbumRecord> rootRecord = *library->rootFolder();
  ASSERT_TRUE(rootRecord);
  int albumsSeen = 0;
  expectSameTree(*root, *library, rootRecord->uuid, albumsSeen);
  EXPECT_GE(albumsSeen, 8);

  // Both albums titled "Test Album" are listed, each its own object, and asking again hands out the same objects.
  const std::vector<KLCollectionPtr> all = KLOrderedRecursiveChildCollections(*root);
  QSet<QString> testAlbums;
  for (const KLCollectionPtr &collection : all)
    if (collection->name() == QLatin1String("Test Album"))
      testAlbums.insert(collection->uuid());
  EXPECT_EQ(testAlbums.size(), 2);
  // Vectors of shared pointers compare by pointer, so equality means the same objects are handed
  // out again.
  EXPECT_EQ(root->childCollections(), root->childCollections());
}

TEST_F(PhotoKitCollectionsTest, anObservedFetchResultHearsInsertionsRemovalsAndChangesOnTheMainThread)
{
  const std::shared_ptr<KLPhotoKitAssetCollection> album = albumTitled(QStringLiteral("Pumpkin Farm"));
  ASSERT_NE(album, nullptr);
  const KLFetchResultPtr result = album->fetchAssets(std::nullopt, std::nullopt);
  auto observer = std::make_shared<RecordingObserver<KLFetchResult>>();
  QStringList seenByObserver;
  // Captures what the result shows at notification time, before anything later can change it.
  observer->onNotification = [&](KLFetchResult &observed) { seenByObserver = uuidsOf(observed); };
  result->addObserver(observer);
  const QStringList before = uuidsOf(*result);
  // The fixture album holds three assets.
  ASSERT_EQ(before.size(), 3);
  // The asset objects exist before the change, so the change refreshes them.
  std::vector<KLAssetPtr> held;
  for (qint64 i = 0; i < result->count(); ++i)
    held.push_back(result->assetAtIndex(i));

  const PHAssetCollectionPtr collection = album->assetCollection();
  const PHFetchResult<PHAsset> members =
      PHAsset::fetchAssetsInAssetCollection(*collection, store->libraryFetchOptions());
  PHAssetPtr outsider;
  // The outsider is the last library asset that is not in the album.
  for (const PHAssetPtr &asset : allAssets())
    if (!before.contains(asset->localIdentifier()))
      outsider = asset;
  ASSERT_NE(outsider, nullptr);
  const PHAssetPtr kept = members.objectAtIndex(2);
  const bool wasFavorite = kept->isFavorite();
  // One change block removes the first member, appends the outsider and flips the favourite flag
  // of the third member; from [a, b, c] the album becomes [b, c, outsider], so removed is {0},
  // inserted is {2} and c, now at 1, is changed.
  ASSERT_OK(store->photoLibrary()->performChangesAndWait([&] {
    auto request = PHAssetCollectionChangeRequest::changeRequestForAssetCollection(*collection, members);
    request->removeAssetsAtIndexes(RLIndexSet(0));
    request->addAssets(PHObjects(QList<PHAssetPtr>{outsider}));
    PHAssetChangeRequest::changeRequestForAsset(*kept)->setFavorite(!wasFavorite);
  }));

  ASSERT_TRUE(test::waitUntil([&] { return !observer->notifications.empty(); }));
  const auto &notification = observer->notifications.front();
  EXPECT_TRUE(notification.onMainThread);
  EXPECT_EQ(notification.observee, result.get());
  const KLFetchResultChangeDetails &details = notification.details;
  EXPECT_EQ(details.removedIndexes(), RLIndexSet(0));
  EXPECT_EQ(details.insertedIndexes(), RLIndexSet(2));
  ASSERT_TRUE(details.changedIndexes());
  EXPECT_TRUE(details.changedIndexes()->contains(1));

  // The details turn the old list into the one the result shows, which is the album's new contents.
  const QStringList after =
      PHAsset::fetchAssetsInAssetCollection(*collection, store->libraryFetchOptions()).allLocalIdentifiers();
  // The observer already saw the new contents when it was notified, and the result still shows
  // them.
  EXPECT_EQ(seenByObserver, after);
  EXPECT_EQ(uuidsOf(*result), after);
  const std::vector<QString> oldList(before.begin(), before.end());
  // Applying the details to the old list must rebuild the new one; inserted items are taken from
  // the new list by position.
  const RLResult<std::vector<QString>> applied =
      details.apply<QString>(oldList, [&](qint64 position) { return after.at(qsizetype(position)); });
  ASSERT_OK(applied);
  EXPECT_EQ(QStringList(applied->begin(), applied->end()), after);

  // The changed photo's object already wraps the new framework asset; a breadcrumb says so, without file names.
  const auto keptAsset = std::static_pointer_cast<KLPhotoKitAsset>(store->fetchAsset(kept->localIdentifier(), false));
  ASSERT_NE(keptAsset, nullptr);
  EXPECT_EQ(keptAsset->privateAsset()->isFavorite(), !wasFavorite);
  bool sawAssetChanged = false;
  for (const KLCrashReporterBreadcrumb &breadcrumb : KLCrashReporter::shared().breadcrumbs())
    if (breadcrumb.category == KLBreadcrumbCategories::assetChanged.name) {
      sawAssetChanged = true;
      // The filename test is guarded because every string contains the empty string.
      EXPECT_FALSE(!kept->filename().isEmpty() &&
                   breadcrumb.data->value(QStringLiteral("oldAsset")).toString().contains(kept->filename()));
    }
  EXPECT_TRUE(sawAssetChanged);
  EXPECT_TRUE(breadcrumbCategories().contains(KLBreadcrumbCategories::assetCollectionFetchResultChanged.name));
}

TEST_F(PhotoKitCollectionsTest, aReorderReachesObserversAsMoves)
{
  const std::shared_ptr<KLPhotoKitAssetCollection> album = albumTitled(QStringLiteral("Pumpkin Farm"));
  ASSERT_NE(album, nullptr);
  const KLFetchResultPtr result = album->fetchAssets(std::nullopt, std::nullopt);
  auto observer = std::make_shared<RecordingObserver<KLFetchResult>>();
  result->addObserver(observer);
  const QStringList before = uuidsOf(*result);
  const PHAssetCollectionPtr collection = album->assetCollection();
  const PHFetchResult<PHAsset> members =
      PHAsset::fetchAssetsInAssetCollection(*collection, store->libraryFetchOptions());
  ASSERT_OK(store->photoLibrary()->performChangesAndWait([&] {
    // Moving index 2 to 0 turns [a, b, c] into [c, a, b].
    PHAssetCollectionChangeRequest::changeRequestForAssetCollection(*collection, members)
        ->moveAssetsAtIndexes(RLIndexSet(2), 0);
  }));
  ASSERT_TRUE(test::waitUntil([&] { return !observer->notifications.empty(); }));
  const KLFetchResultChangeDetails &details = observer->notifications.front().details;
  EXPECT_FALSE(details.moves().empty());
  const QStringList expected{before[2], before[0], before[1]};
  EXPECT_EQ(uuidsOf(*result), expected);
  const RLResult<std::vector<QString>> applied = details.apply<QString>(
      std::vector<QString>(before.begin(), before.end()), [&](qint64 position) { return expected.at(position); });
  ASSERT_OK(applied);
  EXPECT_EQ(QStringList(applied->begin(), applied->end()), expected);
}

TEST_F(PhotoKitCollectionsTest, aFetchResultFollowsTheLibraryOnlyWhileObserved)
{
  const std::shared_ptr<KLPhotoKitAssetCollection> album = albumTitled(QStringLiteral("Pumpkin Farm"));
  ASSERT_NE(album, nullptr);
  const auto result =
      std::static_pointer_cast<KLPhotoKitAssetCollectionFetchResult>(album->fetchAssets(std::nullopt, std::nullopt));
  EXPECT_FALSE(result->isObservingLibrary());
  auto observer = std::make_shared<RecordingObserver<KLFetchResult>>();
  result->addObserver(observer);
  // The same observer added twice is removed by one call with its id, and observation ends.
  result->addObserver(observer);
  EXPECT_TRUE(result->isObservingLibrary());
  const qint64 count = result->count();
  result->removeObserver(observer->id());
  EXPECT_FALSE(result->isObservingLibrary());

  // A change while nobody observes is not taken over, also not once observation starts again.
  const PHAssetCollectionPtr collection = album->assetCollection();
  ASSERT_OK(store->photoLibrary()->performChangesAndWait([&] {
    PHAssetCollectionChangeRequest::changeRequestForAssetCollection(*collection)
        ->removeAssets(PHObjects(QList<PHAssetPtr>{
            PHAsset::fetchAssetsInAssetCollection(*collection, store->libraryFetchOptions()).firstObject()}));
  }));
  // Pumping the main loop gives any pending notification time to arrive.
  test::pumpMainLoop(std::chrono::milliseconds(500));
  result->addObserver(observer);
  EXPECT_TRUE(result->isObservingLibrary());
  // The count is the old one: the removal made while unobserved was not taken over when
  // observation resumed.
  EXPECT_EQ(result->count(), count);
  EXPECT_TRUE(observer->notifications.empty());

  // A released observer ends the observation at the next update.
  observer.reset();
  // Removing an id that no observer has still updates the observation; with the only observer
  // released, it ends.
  result->removeObserver(QStringLiteral("nobody"));
  EXPECT_FALSE(result->isObservingLibrary());
}

TEST_F(PhotoKitCollectionsTest, sortDescriptorsAndMediaTypesShapeTheFetch)
{
  const std::shared_ptr<KLPhotoKitAssetCollection> album = albumTitled(QStringLiteral("Raw"));
  ASSERT_NE(album, nullptr);
  const QStringList albumOrder = album->assetUuids();
  ASSERT_GE(albumOrder.size(), 2);

  // In this album, sorting by name gives the album's own order.
  const KLFetchResultPtr byName = album->fetchAssets(KLKeySortDescriptor{QStringLiteral("name"), true}, std::nullopt);
  EXPECT_EQ(uuidsOf(*byName), albumOrder);

  const KLFetchResultPtr newestFirst =
      album->fetchAssets(KLKeySortDescriptor{QStringLiteral("date"), false}, std::nullopt);
  ASSERT_EQ(newestFirst->count(), albumOrder.size());
  std::optional<QDateTime> previous;
  for (qint64 i = 0; i < newestFirst->count(); ++i) {
    const std::optional<QDateTime> date =
        std::static_pointer_cast<KLPhotoKitAsset>(newestFirst->assetAtIndex(i))->privateAsset()->creationDate();
    // Assets without a creation date are not compared, and because previous takes the missing
    // date, the next pair is skipped too.
    if (previous && date) {
      EXPECT_GE(*previous, *date);
    }
    previous = date;
  }

  const KLFetchResultPtr photos = album->fetchAssets(std::nullopt, PHAssetMediaTypeImage);
  EXPECT_EQ(photos->count(), album->photoCount());
  const KLFetchResultPtr videos = album->fetchAssets(std::nullopt, PHAssetMediaTypeVideo);
  // The album holds no videos.
  EXPECT_EQ(videos->count(), 0);

  // A count set by a caller is answered from then on.
  album->setPhotoCount(99);
  EXPECT_EQ(album->photoCount(), 99);
}

TEST_F(PhotoKitCollectionsTest, objectsOfAReleasedStoreAnswerEmptyWithoutStopping)
{
  const std::shared_ptr<KLPhotoKitAssetCollection> album = albumTitled(QStringLiteral("Pumpkin Farm"));
  ASSERT_NE(album, nullptr);
  // This result is never asked for contents before the store is released, while the next one is
  // counted first.
  const KLFetchResultPtr neverFetched = album->fetchAssets(std::nullopt, std::nullopt);
  const KLFetchResultPtr fetched = album->fetchAssets(std::nullopt, std::nullopt);
  ASSERT_EQ(fetched->count(), 3);
  auto writer = std::make_shared<test::CollectingWriter>();
  fetched->setLogger(test::collectingLogger(writer));
  const std::shared_ptr<KLPhotoKitAssetCollection> lateAlbum = albumTitled(QStringLiteral("Test Album"));
  ASSERT_NE(lateAlbum, nullptr);

  // Work the store handed to other threads may hold it a moment longer; the answers below are those of a store
  // that is gone.
  const std::weak_ptr<KLPhotoKitStore> released = store;
  store.reset();
  // Waits until nothing else holds the store, since work on other threads may keep it a moment
  // longer.
  ASSERT_TRUE(test::waitUntil([&] { return released.expired(); }));
  EXPECT_EQ(neverFetched->count(), 0);
  EXPECT_EQ(fetched->assetAtIndex(0), nullptr);
  EXPECT_TRUE(writer->snapshot().join('\n').contains(
      QStringLiteral("Tried to access PhotoKit fetch result after deallocating library")));
  EXPECT_EQ(lateAlbum->fetchResult(), std::nullopt);
  EXPECT_EQ(lateAlbum->assetCount(), KLAssetCount::zero());
  EXPECT_TRUE(lateAlbum->isEmpty());
  EXPECT_EQ(lateAlbum->photoCount(), 0);
  EXPECT_TRUE(lateAlbum->assetUuids().isEmpty());
  EXPECT_TRUE(lateAlbum->orderedPhotos().empty());
}

TEST_F(PhotoKitCollectionsTest, aRenamedAlbumTakesItsNewTitleFromTheNotification)
{
  const std::shared_ptr<KLPhotoKitAssetCollection> album = albumTitled(QStringLiteral("EmptyAlbum"));
  ASSERT_NE(album, nullptr);
  ASSERT_TRUE(album->canEditName());
  ASSERT_OK(album->changeName(QStringLiteral("Renamed")));
  // The new name shows only once the library's notification has arrived, hence the wait.
  ASSERT_TRUE(test::waitUntil([&] { return album->name() == QLatin1String("Renamed"); }));
  EXPECT_EQ(album->assetCollection()->localizedTitle(), QStringLiteral("Renamed"));
  bool sawBreadcrumb = false;
  for (const KLCrashReporterBreadcrumb &breadcrumb : KLCrashReporter::shared().breadcrumbs())
    if (breadcrumb.category == KLBreadcrumbCategories::assetCollectionChanged.name)
      sawBreadcrumb = breadcrumb.data->value(QStringLiteral("newName")) == QStringLiteral("Renamed");
  EXPECT_TRUE(sawBreadcrumb);

  // A smart album's title is the library's own: the rename fails instead of reporting a title that never came.
  const PHFetchResult<PHAssetCollection> favourites = PHAssetCollection::fetchAssetCollectionsWithType(
      PHAssetCollectionTypeSmartAlbum, PHAssetCollectionSubtypeSmartAlbumFavorites, store->libraryFetchOptions());
  ASSERT_EQ(favourites.count(), 1);
  const auto smart = KLPhotoKitAssetCollection::make(store, favourites.firstObject(), nullptr);
  ASSERT_NE(smart, nullptr);
  const QString before = smart->name();
  // The rename of a smart album fails; the pumped loop then gives a wrongly sent notification the
  // chance to change the name, which must not happen.
  EXPECT_FALSE(smart->changeName(QStringLiteral("Not Favourites")));
  test::pumpMainLoop(std::chrono::milliseconds(300));
  EXPECT_EQ(smart->name(), before);
}

TEST_F(PhotoKitCollectionsTest, aFolderReportsAddedRemovedAndRenamedChildren)
{
  const std::shared_ptr<KLPhotoKitCollectionList> root = rootFolder();
  ASSERT_NE(root, nullptr);
  std::shared_ptr<KLPhotoKitCollectionList> folder;
  for (const KLCollectionPtr &child : root->childCollections())
    if (child->asCollectionList() && !child->asCollectionList()->childCollections().empty())
      folder = std::static_pointer_cast<KLPhotoKitCollectionList>(child);
  ASSERT_NE(folder, nullptr);
  const std::vector<KLCollectionPtr> before = folder->childCollections();
  auto observer = std::make_shared<RecordingObserver<KLCollectionList>>();
  folder->addObserver(observer);

  // A new album made inside the folder appears at the framework's index, with the folder as its parent.
  const PHCollectionListPtr list = folder->collectionList();
  QString newIdentifier;
  ASSERT_OK(store->photoLibrary()->performChangesAndWait([&] {
    auto created = PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(QStringLiteral("New"));
    // The placeholder's identifier is the one the created album will have once the change is done.
    newIdentifier = created->placeholderForCreatedAssetCollection()->localIdentifier();
    PHCollectionListChangeRequest::changeRequestForCollectionList(*list)->addChildCollections(
        PHObjects(QList<PHObjectPtr>{created->placeholderForCreatedAssetCollection()}));
  }));
  ASSERT_TRUE(test::waitUntil([&] { return !observer->notifications.empty(); }));
  // The new album is appended, so its index is the folder's old child count.
  const qint64 newIndex = qint64(before.size());
  EXPECT_TRUE(observer->notifications.front().onMainThread);
  EXPECT_EQ(observer->notifications.front().details.insertedIndexes(), RLIndexSet(newIndex));
  std::vector<KLCollectionPtr> children = folder->childCollections();
  ASSERT_EQ(children.size(), before.size() + 1);
  EXPECT_EQ(children[size_t(newIndex)]->uuid(), newIdentifier);
  EXPECT_EQ(children[size_t(newIndex)]->name(), QStringLiteral("New"));
  EXPECT_EQ(children[size_t(newIndex)]->parent(), folder);
  EXPECT_TRUE(breadcrumbCategories().contains(KLBreadcrumbCategories::assetCollectionListFetchResultChanged.name));

  // Deleting it reports its index removed.
  observer->notifications.clear();
  const PHAssetCollectionPtr created =
      std::static_pointer_cast<KLPhotoKitAssetCollection>(children[size_t(newIndex)])->assetCollection();
  ASSERT_OK(store->photoLibrary()->performChangesAndWait([&] {
    PHAssetCollectionChangeRequest::deleteAssetCollections(PHObjects(QList<PHAssetCollectionPtr>{created}));
  }));
  // Several notifications may arrive; the wait ends once any of them reports the new album's index
  // removed.
  ASSERT_TRUE(test::waitUntil([&] {
    return std::any_of(observer->notifications.begin(), observer->notifications.end(),
                       [&](const auto &n) { return n.details.removedIndexes() == RLIndexSet(newIndex); });
  }));
  EXPECT_EQ(folder->childCollections().size(), before.size());

  // Renaming the folder: a breadcrumb naming the new title, then the new name.
  KLCrashReporter::shared().clear();
  ASSERT_OK(folder->changeName(QStringLiteral("Renamed Folder")));
  ASSERT_TRUE(test::waitUntil([&] { return folder->name() == QLatin1String("Renamed Folder"); }));
  bool sawBreadcrumb = false;
  for (const KLCrashReporterBreadcrumb &breadcrumb : KLCrashReporter::shared().breadcrumbs())
    if (breadcrumb.category == KLBreadcrumbCategories::assetCollectionListChanged.name)
      sawBreadcrumb = breadcrumb.data->value(QStringLiteral("albumName")) == QStringLiteral("Renamed Folder") &&
                      breadcrumb.data->value(QStringLiteral("albumUuid")) == list->localIdentifier();
  EXPECT_TRUE(sawBreadcrumb);
}
