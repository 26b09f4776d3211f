// Renaming the direct store's albums and folders: the new name goes to the stand-in photo application, which writes
// the library; the collection takes it only from the album's title once the store has merged the library's history.
#include "tests/appfoundation/photoapp/PhotoAppFoundationTestSupport.h"

#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "appfoundation/library/KLLibraryInfo.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "appfoundation/photoapp/KLOpenLibraryURLOperation.h"
#include "platform/objectgraph/NSManagedObjectContext.h"
#include "platform/objectgraph/NSPersistentHistory.h"
#include "stores/direct/KLDirectCollectionList.h"
#include "stores/direct/KLDirectDatabase.h"
#include "stores/direct/KLDirectStore.h"

#include <future>

using namespace kltest;
using velmora::objectgraph::NSFetchRequest;
using velmora::objectgraph::NSManagedObjectContext;
using velmora::objectgraph::NSPersistentHistoryChangeRequest;
using velmora::objectgraph::NSPredicate;

namespace {

// The fixture adds no members of its own, so makeLibrary and the other helpers used below come
// from PhotoAppFixture or the kltest namespace.
class DirectAlbumRenames : public PhotoAppFixture
{};

// Runs a blocking call on a worker while the main loop runs, as the application's tasks do.
RLResult<> onWorker(const std::function<RLResult<>()> &body)
{
  // std::launch::async starts the body on its own thread at once, so this thread stays free to
  // spin the main loop inside waitUntil while the body blocks.
  auto future = std::async(std::launch::async, body);
  // The zero-second wait_for only polls, so control keeps returning to waitUntil; if 90 seconds
  // pass, the expectation fails, but get() below still blocks until the body ends.
  EXPECT_TRUE(test::waitUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                              std::chrono::seconds(90)));
  return future.get();
}

TEST_F(DirectAlbumRenames, ANewNameGoesToThePhotoApplicationAndComesBackThroughTheMerge)
{
  const QString path = makeLibrary(QStringLiteral("Renames"), 2);
  QString folder, album, root;
  {
    // The handle and writer live only in this scope, so they are released before the photo
    // application opens the library, with the folder and album already on disk.
    auto opened = photolibrary::PhotoLibrary::open(path, photolibrary::PhotoLibrary::OpenMode::ReadWrite);
    ASSERT_OK(opened);
    photolibrary::LibraryWriter writer(**opened);
    folder = EXPECT_VALUE(writer.createFolder(QStringLiteral("Trips"), {}));
    album = EXPECT_VALUE(writer.createAlbum(QStringLiteral("Beach"), folder));
    // The root folder's uuid is kept to fetch the managed root later, because the top-level list
    // is built over it.
    root = EXPECT_VALUE((*opened)->rootFolder())->uuid;
  }
  const QUrl url = QUrl::fromLocalFile(path);
  // The photo application holds its library open, as it does while the store reads it.
  KLOpenLibraryOptions options;
  options.waitForPhotoAppToLoad = true;
  ASSERT_OK(onWorker([&] { return KLOpenLibraryURLOperation::open(url, options); }));
  const KLVersionInfoPtr versionInfo =
      KLPhotoAppInfo::infoForDataModelVersionInCatalogue(*KLLibraryInfo(url).dataModelVersion());
  ASSERT_TRUE(versionInfo);
  auto database = KLDirectDatabase::live(url);
  ASSERT_OK(database);
  auto store = EXPECT_VALUE(KLDirectStore::make(
      KLLibraryDescriptor(QStringLiteral("renames"), url, QStringLiteral("Renames")), versionInfo, *database, false));
  ASSERT_TRUE(store);
  // The history token is taken before any rename, so the fetch after it below brings in only the
  // transactions written by the two renames and whatever followed the store's opening.
  const auto token = store->perform([](NSManagedObjectContext &c) { return EXPECT_VALUE(c.currentHistoryToken()); });
  const auto rootFolder = store->perform([&](NSManagedObjectContext &c) {
    NSFetchRequest request(KLManagedGenericAlbum::entityName());
    request.predicate = EXPECT_VALUE(NSPredicate::withFormat(QStringLiteral("uuid == %@"), {root}));
    // value(0) gives null when no object matched, and so does the cast when the object is not a
    // folder; either way the list made next would have no folder under it.
    return std::dynamic_pointer_cast<KLManagedFolder>(EXPECT_VALUE(c.fetch(request)).value(0));
  });
  // The top-level list is built over the root with the top-level album type info; its children are
  // the collections directly under the root, which is where Trips sits.
  const auto top = KLDirectCollectionList::make(
      rootFolder, versionInfo->albumTypeInfoForAlbumType(KLAlbumTypes::topLevelAlbums), nullptr, store);
  ASSERT_TRUE(top);
  std::shared_ptr<KLDirectCollectionList> trips;
  // Trips is found by uuid among the top-level children; if the list does not show it, trips stays
  // null and the next assertion stops the test.
  for (const KLCollectionPtr &child : top->childCollections())
    if (child->uuid() == folder)
      trips = std::dynamic_pointer_cast<KLDirectCollectionList>(child);
  ASSERT_TRUE(trips);
  ASSERT_EQ(trips->childCollections().size(), 1u);
  const KLCollectionPtr beach = trips->childCollections().front();
  ASSERT_EQ(beach->uuid(), album);

  // Each changeName runs on a worker because it waits on the photo application; album and folder
  // go through the same call.
  ASSERT_OK(onWorker([&] { return beach->changeName(QStringLiteral("Coast")); }));
  ASSERT_OK(onWorker([&] { return trips->changeName(QStringLiteral("Journeys")); }));
  {
    // A new read-only handle reads the library file itself, which proves the application wrote the
    // titles before the store has merged anything.
    auto library = EXPECT_VALUE(photolibrary::PhotoLibrary::open(path, photolibrary::PhotoLibrary::OpenMode::ReadOnly));
    ASSERT_TRUE(library);
    EXPECT_EQ(EXPECT_VALUE(library->album(album)).title, QStringLiteral("Coast"));
    EXPECT_EQ(EXPECT_VALUE(library->album(folder)).title, QStringLiteral("Journeys"));
  }
  // Sent, not set: the names change with the merge.
  EXPECT_EQ(beach->name(), QStringLiteral("Beach"));
  EXPECT_EQ(trips->name(), QStringLiteral("Trips"));
  // Every transaction after the token is merged in order; the collections read their name from the
  // managed album's title, so only this merge changes what name() returns.
  store->perform([&](NSManagedObjectContext &c) {
    auto transactions = c.execute(NSPersistentHistoryChangeRequest::fetchHistoryAfterToken(token));
    ASSERT_OK(transactions);
    for (const auto &transaction : *transactions)
      ASSERT_OK(c.mergeChanges(transaction));
  });
  EXPECT_EQ(beach->name(), QStringLiteral("Coast"));
  EXPECT_EQ(trips->name(), QStringLiteral("Journeys"));
}

} // namespace
