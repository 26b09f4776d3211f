/*
 * Tests persistent history and context behaviour against a library that a LibraryWriter changes
 * while a private-queue context reads it through a live read-only store. SetUp builds an empty
 * library, adds three assets and two albums, and puts the first two assets into one album before
 * it opens the store and context. The merge test takes a history token and registers key-value and
 * objects-did-change observers. It then lets the writer make four changes, fetches and merges the
 * resulting transactions, and checks what each observer saw. Other tests cover refused tokens,
 * refused writes through the context's connection, and nested performAndWait.
 */
#include "foundation/dispatch/RLDispatchQueue.h"
#include "platform/objectgraph/NSManagedObjectContext.h"
#include "platform/objectgraph/NSPersistentStore.h"
#include "platform/photolibrary/LibraryBuilder.h"
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>

#include <atomic>

namespace velmora::objectgraph {
namespace {

using photolibrary::LibraryBuilder;
using photolibrary::LibraryWriter;
using photolibrary::NewAsset;
using photolibrary::PhotoLibrary;

// A builder-made library that a writer changes while a read-only store follows it.
class ObjectGraphHistory : public ::testing::Test
{
protected:
  void SetUp() override
  {
    path = dir.filePath(QStringLiteral("H.photoslibrary"));
    ASSERT_OK(LibraryBuilder::createEmpty(path, QStringLiteral("15.4.1")));
    auto opened = PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadWrite);
    ASSERT_OK(opened);
    library = std::move(*opened);
    writer = std::make_unique<LibraryWriter>(*library);
    for (int i = 0; i < 3; ++i) {
      NewAsset asset;
      asset.directory = QStringLiteral("A");
      asset.filename = QStringLiteral("a%1.jpeg").arg(i);
      asset.typeIdentifier = QStringLiteral("public.jpeg");
      assets.append(EXPECT_VALUE(writer->addAssetRecord(asset)));
    }
    album = EXPECT_VALUE(writer->createAlbum(QStringLiteral("Before"), QString()));
    doomed = EXPECT_VALUE(writer->createAlbum(QStringLiteral("Doomed"), QString()));
    // mid(0, 2) takes the first two assets, leaving the third to be added later at index 2.
    ASSERT_OK(writer->addAssets(album, assets.mid(0, 2)));
    auto store = NSPersistentStore::open(library->databasePath(), NSPersistentStore::Access::LiveReadOnly);
    ASSERT_OK(store);
    // The store opens after the setup writes, so they are already part of what the context sees.
    context = NSManagedObjectContext::create(*store, NSManagedObjectContext::ConcurrencyType::PrivateQueue);
  }

  // Returns null unless exactly one row matches, so a duplicate uuid fails the caller's check just
  // as a missing one does.
  NSManagedObjectPtr fetchOne(const QString &entity, const QString &uuid)
  {
    NSFetchRequest r(entity);
    r.predicate = EXPECT_VALUE(NSPredicate::withFormat(QStringLiteral("uuid == %@"), {uuid}));
    const auto found = EXPECT_VALUE(context->fetch(r));
    return found.size() == 1 ? found.first() : nullptr;
  }

  QTemporaryDir dir;
  QString path;
  std::unique_ptr<PhotoLibrary> library;
  std::unique_ptr<LibraryWriter> writer;
  QStringList assets;
  QString album, doomed;
  std::shared_ptr<NSManagedObjectContext> context;
};

TEST_F(ObjectGraphHistory, MergeReportsTheWritersChangesAndNotifiesObjects)
{
  NSPersistentHistoryToken token;
  NSManagedObjectPtr albumObject, assetObject, doomedObject;
  QList<RLKeyValueChangeRecord> titleChanges, memberChanges, favoriteChanges;
  QList<RLObservationToken> observations;
  QList<NSObjectsDidChange> merged;
  std::shared_ptr<void> mergeObservation;
  context->performAndWait([&] {
    // Taken before the writer's changes, so the history fetch below returns only those.
    token = EXPECT_VALUE(context->currentHistoryToken());
    albumObject = fetchOne(QStringLiteral("Album"), album);
    assetObject = fetchOne(QStringLiteral("Asset"), assets[0]);
    doomedObject = fetchOne(QStringLiteral("Album"), doomed);
    ASSERT_TRUE(albumObject && assetObject && doomedObject);
    EXPECT_EQ(albumObject->toMany(QStringLiteral("assets")).size(), 2);
    // With both options, each change record carries the previous and the current value.
    const auto options = RLKeyValueObservingOptionOld | RLKeyValueObservingOptionNew;
    observations.append(
        albumObject->observeKeyPath(QStringLiteral("title"), options,
                                    [&](RLObservable *, const RLKeyValueChangeRecord &c) { titleChanges.append(c); }));
    observations.append(
        albumObject->observeKeyPath(QStringLiteral("assets"), options,
                                    [&](RLObservable *, const RLKeyValueChangeRecord &c) { memberChanges.append(c); }));
    observations.append(assetObject->observeKeyPath(
        QStringLiteral("favorite"), options,
        [&](RLObservable *, const RLKeyValueChangeRecord &c) { favoriteChanges.append(c); }));
    mergeObservation = context->observeObjectsDidChange([&](const NSObjectsDidChange &c) { merged.append(c); });
  });
  EXPECT_GT(token.transactionNumber, 0);

  // Four writer calls, each expected as its own transaction in this order: transactions[0] is the
  // rename and transactions[3] the deletion.
  ASSERT_OK(writer->renameCollection(album, QStringLiteral("After")));
  ASSERT_OK(writer->addAssets(album, {assets[2]}));
  ASSERT_OK(writer->setFavorite(assets[0], true));
  ASSERT_OK(writer->deleteCollection(doomed));

  context->performAndWait([&] {
    const auto transactions =
        EXPECT_VALUE(context->execute(NSPersistentHistoryChangeRequest::fetchHistoryAfterToken(token)));
    ASSERT_EQ(transactions.size(), 4);
    // Exactly the writer's changes, in order: the rename names the title, the deletion keeps the album's uuid.
    const NSPersistentHistoryChange *rename = nullptr, *removal = nullptr;
    for (const auto &c : transactions[0].changes)
      if (c.changedObjectID == albumObject->objectID())
        rename = &c;
    ASSERT_TRUE(rename);
    EXPECT_EQ(rename->changeType, NSPersistentHistoryChangeType::Update);
    EXPECT_TRUE(rename->updatedProperties.contains(QStringLiteral("title")));
    for (const auto &c : transactions[3].changes)
      if (c.changeType == NSPersistentHistoryChangeType::Delete)
        removal = &c;
    ASSERT_TRUE(removal);
    EXPECT_EQ(removal->changedObjectID, doomedObject->objectID());
    EXPECT_EQ(removal->tombstone.value(QStringLiteral("uuid")).toString(), doomed);
    // Transaction numbers strictly increase in the order they are returned.
    for (int i = 1; i < transactions.size(); ++i)
      EXPECT_GT(transactions[i].transactionNumber, transactions[i - 1].transactionNumber);

    // Merging each transaction in order fires the observers and moves the context's current token
    // to the last one merged.
    for (const auto &t : transactions)
      ASSERT_OK(context->mergeChanges(t));
    EXPECT_EQ(EXPECT_VALUE(context->currentHistoryToken()), transactions.last().token);
    // Nothing after the last one.
    EXPECT_TRUE(EXPECT_VALUE(context->execute(
                                 NSPersistentHistoryChangeRequest::fetchHistoryAfterToken(transactions.last().token)))
                    .isEmpty());
  });

  ASSERT_EQ(titleChanges.size(), 1);
  EXPECT_EQ(titleChanges[0].oldValue.toString(), QStringLiteral("Before"));
  EXPECT_EQ(titleChanges[0].newValue.toString(), QStringLiteral("After"));
  ASSERT_EQ(memberChanges.size(), 1);
  EXPECT_EQ(memberChanges[0].kind, RLKeyValueChangeInsertion);
  // The added asset lands at index 2, after the two members from SetUp.
  EXPECT_EQ(memberChanges[0].indexes, RLIndexSet{2});
  ASSERT_EQ(favoriteChanges.size(), 1);
  EXPECT_EQ(favoriteChanges[0].newValue.toBool(), true);
  EXPECT_TRUE(doomedObject->isDeleted());
  // One objects-did-change notification arrives per merged transaction, and the fourth carries the
  // deletion.
  ASSERT_EQ(merged.size(), 4);
  EXPECT_TRUE(merged[3].deleted.contains(doomedObject->objectID()));
  context->performAndWait([&] { EXPECT_EQ(albumObject->toMany(QStringLiteral("assets")).size(), 3); });
}

TEST_F(ObjectGraphHistory, TokensOfAnotherStoreOrBeforeTheKeptHistoryAreRefused)
{
  context->performAndWait([&] {
    NSPersistentHistoryToken current = EXPECT_VALUE(context->currentHistoryToken());
    NSPersistentHistoryToken foreign = current;
    // Only the store identifier differs, and that alone makes the request fail.
    foreign.storeIdentifier = QStringLiteral("another store");
    EXPECT_FALSE(context->execute(NSPersistentHistoryChangeRequest::fetchHistoryAfterToken(foreign)));
    // Without a token the whole kept history comes back.
    EXPECT_EQ(EXPECT_VALUE(context->execute(NSPersistentHistoryChangeRequest::fetchHistoryAfterToken(std::nullopt)))
                  .last()
                  .token,
              current);
  });
}

// The live database is only read: no write can reach it through a context's connection.
TEST_F(ObjectGraphHistory, TheLiveDatabaseIsNeverWritten)
{
  context->performAndWait([&] {
    RLSqliteDatabase *db = EXPECT_VALUE(context->connection());
    ASSERT_TRUE(db);
    // A plain update through the context's connection is refused.
    EXPECT_FALSE(db->execute(QStringLiteral("UPDATE ZGENERICALBUM SET ZTITLE = 'x'")));
    // This fails only if both calls succeed, that is, if the journal mode could be changed and a
    // table then created.
    EXPECT_FALSE(db->execute(QStringLiteral("PRAGMA journal_mode = DELETE")) &&
                 db->execute(QStringLiteral("CREATE TABLE ZSCRATCH (a)")));
  });
  // The library's own read still shows the title from SetUp.
  EXPECT_EQ(EXPECT_VALUE(library->album(album)).title, QStringLiteral("Before"));
}

TEST_F(ObjectGraphHistory, PerformAndWaitNestsWithoutDeadlock)
{
  std::atomic<int> depth{0};
  context->performAndWait([&] {
    EXPECT_TRUE(context->isOnQueue());
    // Calls made from inside the queue run inline, so this nested performAndWait returns instead
    // of waiting on its own queue.
    context->performAndWait([&] { context->performAndWait([&] { depth = 3; }); });
  });
  EXPECT_EQ(depth.load(), 3);
  EXPECT_FALSE(context->isOnQueue());

  // From a block scheduled with perform, and on the main queue from the main thread.
  std::atomic<bool> nested{false};
  // perform schedules the block without waiting, so the test polls until the nested call has run.
  context->perform([&] { context->performAndWait([&] { nested = true; }); });
  EXPECT_TRUE(test::waitUntil([&] { return nested.load(); }));
  auto main = NSManagedObjectContext::create(context->store(), NSManagedObjectContext::ConcurrencyType::MainQueue);
  bool ranInline = false;
  // A main-queue context used from the main thread also runs nested performAndWait inline and
  // reports being on its queue.
  main->performAndWait([&] { main->performAndWait([&] { ranInline = main->isOnQueue(); }); });
  EXPECT_TRUE(ranInline);

  // Two contexts on one store read independently.
  auto other = NSManagedObjectContext::create(context->store(), NSManagedObjectContext::ConcurrencyType::PrivateQueue);
  qint64 counted = 0;
  context->performAndWait([&] {
    // One context's block waits on the other's queue; counting all three assets shows the two
    // queues do not block each other.
    other->performAndWait([&] { counted = EXPECT_VALUE(other->count(NSFetchRequest(QStringLiteral("Asset")))); });
  });
  EXPECT_EQ(counted, 3);
}

} // namespace
} // namespace velmora::objectgraph
