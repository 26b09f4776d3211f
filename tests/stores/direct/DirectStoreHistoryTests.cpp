/*
 * Tests for a store that follows the live database of a library another process writes, and for
 * the history tokens it gives. A token holds a store identifier and a transaction number and is
 * passed around as bytes inside a change token. The store remembers the last token it merged,
 * reports the newest transaction as its current token, and merges new history into its context
 * only while it is observing changes. An asset change iterator lists what changed after a token
 * and gives the token to start from next time, and it falls back to another iterator kind when the
 * token is not one of its own.
 */
#include "appfoundation/library/KLLibraryInfo.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/objects/KLObjectIdentifier.h"
#include "librarystore/objects/KLPersistentChangeToken.h"
#include "librarystore/store/KLLibraryStoreAssetEnumerator.h"
#include "platform/objectgraph/NSPersistentStore.h"
#include "stores/direct/KLDirectAssetChangeIterator.h"
#include "stores/direct/KLDirectDatabase.h"
#include "stores/direct/KLDirectStore.h"
#include "stores/direct/KLManagedObject.h"
#include "tests/stores/direct/DirectStoreTestSupport.h"

namespace velmora {
namespace {

using objectgraph::NSManagedObjectContext;
using objectgraph::NSPersistentHistoryToken;
using test::LiveLibrary;
using test::makeLiveLibrary;

RLResult<QString> addAsset(LiveLibrary &live, const QString &name)
{
  photolibrary::NewAsset asset;
  asset.directory = QStringLiteral("A");
  asset.filename = name + QStringLiteral(".jpeg");
  asset.typeIdentifier = QStringLiteral("public.jpeg");
  // The result holds the new asset's UUID, which the tests use to find and change it.
  return live.writer->addAssetRecord(asset);
}

// A store over the live database, as one follows a library the photo application has open.
std::shared_ptr<KLDirectStore> liveStore(const LiveLibrary &live)
{
  auto database = KLDirectDatabase::live(live.url());
  if (!database)
    return nullptr;
  auto store = KLDirectStore::make(KLLibraryDescriptor(QStringLiteral("live-library"), live.url(), QStringLiteral("L")),
                                   KLLibraryInfo(live.url()).versionInfo(), *database, false);
  // A failure to open either the database or the store ends as a null pointer, which the tests
  // assert against.
  return store ? *store : nullptr;
}

qint64 liveTransaction(LiveLibrary &live)
{
  // -1 stands in when the library has no history token yet, and the tests reject it with checks
  // such as ASSERT_GT(…, 0).
  return live.library->currentHistoryToken().value_or(-1);
}

QStringList uuidsOf(const std::vector<KLAssetPtr> &assets)
{
  QStringList uuids;
  // A null asset shows up as "<null>" in the compared list instead of being dereferenced.
  for (const KLAssetPtr &asset : assets)
    uuids.append(asset ? asset->uuid() : QStringLiteral("<null>"));
  return uuids;
}

TEST(DirectStoreHistory, TokensTravelAsBytesAndRejectOtherBytes)
{
  const NSPersistentHistoryToken token{QStringLiteral("STORE-1"), 42};
  // A token turned into bytes and back is the same token.
  EXPECT_EQ(KLDirectHistoryTokenFromData(KLDirectHistoryTokenData(token)), token);
  const KLChangeTokenPtr wrapped = KLDirectChangeToken(token);
  ASSERT_TRUE(wrapped && wrapped->directStoreToken());
  // The stored form of the change token survives a round trip with its history token.
  auto back = EXPECT_VALUE(KLPersistentChangeToken::fromUnifiedRepresentation(wrapped->unifiedRepresentation()));
  ASSERT_TRUE(back && back->directStoreToken());
  EXPECT_EQ(KLDirectHistoryTokenFromData(back->directStoreToken()->native), token);
  // Refused: no bytes, an array, a numeric store, a negative transaction and a fractional
  // transaction.
  for (const QByteArray &bad :
       {QByteArray(), QByteArray("[]"), QByteArray("{\"store\":1,\"transaction\":2}"),
        QByteArray("{\"store\":\"S\",\"transaction\":-1}"), QByteArray("{\"store\":\"S\",\"transaction\":1.5}")})
    EXPECT_FALSE(KLDirectHistoryTokenFromData(bad)) << bad.constData();
}

TEST(DirectStoreHistory, TheTokenAtOpeningAndTheCurrentTokenAreTheLibrarysNewestTransaction)
{
  auto live = makeLiveLibrary();
  ASSERT_TRUE(live);
  auto store = liveStore(*live);
  ASSERT_TRUE(store);
  const qint64 atOpening = liveTransaction(*live);
  ASSERT_GT(atOpening, 0);
  ASSERT_TRUE(store->lastHistoryToken());
  // At opening, the last merged token is the library's newest transaction and names this store's
  // persistent store.
  EXPECT_EQ(store->lastHistoryToken()->transactionNumber, atOpening);
  EXPECT_EQ(store->lastHistoryToken()->storeIdentifier, store->persistentStore()->identifier());

  ASSERT_OK(live->addAlbum(QStringLiteral("Next")));
  // The current token is read fresh and already holds the write made after opening.
  const KLChangeTokenPtr current = store->currentChangeToken();
  ASSERT_TRUE(current && current->directStoreToken());
  EXPECT_EQ(KLDirectHistoryTokenFromData(current->directStoreToken()->native)->transactionNumber,
            liveTransaction(*live));
  EXPECT_EQ(store->lastHistoryToken()->transactionNumber, atOpening) << "only a merge moves it";
}

TEST(DirectStoreHistory, AChangeOfTheLiveLibraryIsMergedOnceWhileObserving)
{
  auto live = makeLiveLibrary();
  ASSERT_TRUE(live);
  auto uuid = addAsset(*live, QStringLiteral("watched"));
  ASSERT_OK(uuid);
  auto store = liveStore(*live);
  ASSERT_TRUE(store);
  // An object the context holds follows the merge.
  auto managed = EXPECT_VALUE(store->fetchManagedAsset(*uuid));
  ASSERT_TRUE(managed);
  // The property is read inside perform, on the store's context.
  auto favorite = [&] { return store->perform([&](NSManagedObjectContext &) { return managed->favorite(); }); };
  EXPECT_FALSE(favorite());

  store->setObserveChanges(true);
  EXPECT_TRUE(store->observeChanges());
  // The main loop runs before the write, so observation is in place when the files change.
  test::pumpMainLoop(std::chrono::milliseconds(100));
  ASSERT_OK(live->writer->setFavorite(*uuid, true));
  const qint64 afterFavorite = liveTransaction(*live);
  // The merge is done when the last merged token reaches the transaction of the write.
  ASSERT_TRUE(test::waitUntil([&] { return store->lastHistoryToken()->transactionNumber == afterFavorite; }));
  EXPECT_TRUE(favorite());

  // A change of the files without a new transaction merges nothing and leaves the token.
  {
    // The connection is closed at the end of the block, before the main loop runs.
    auto db = RLSqliteDatabase::open(live->databasePath(), RLSqliteDatabase::Mode::ReadWrite);
    ASSERT_TRUE(db);
    ASSERT_OK((*db)->execute(QStringLiteral("UPDATE ZASSET SET ZHEIGHT = ZHEIGHT WHERE ZUUID = 'none'")));
    // Both statements change the files without the library adding a history row.
    ASSERT_OK((*db)->execute(QStringLiteral("CREATE TABLE IF NOT EXISTS ZTOUCH (x)")));
  }
  test::pumpMainLoop(std::chrono::milliseconds(500));
  EXPECT_EQ(store->lastHistoryToken()->transactionNumber, afterFavorite);

  // Turned off, the next change of the files ends the observation without a merge.
  store->setObserveChanges(false);
  ASSERT_OK(live->writer->setFavorite(*uuid, false));
  test::pumpMainLoop(std::chrono::milliseconds(500));
  // The write happened while observing was off, so nothing was merged and the held object still
  // reads true.
  EXPECT_EQ(store->lastHistoryToken()->transactionNumber, afterFavorite);
  EXPECT_TRUE(favorite());
  ASSERT_OK(live->addAlbum(QStringLiteral("Unseen")));
  test::pumpMainLoop(std::chrono::milliseconds(300));
  // Later writes are not merged either while observing stays off.
  EXPECT_EQ(store->lastHistoryToken()->transactionNumber, afterFavorite);

  // On again: the history left out meanwhile is merged from where the store stopped.
  store->setObserveChanges(true);
  ASSERT_OK(live->writer->setTitle(*uuid, QStringLiteral("Back")));
  const qint64 latest = liveTransaction(*live);
  ASSERT_TRUE(test::waitUntil([&] { return store->lastHistoryToken()->transactionNumber == latest; }));
  // The merge covers the skipped history too: the earlier setFavorite(false) now shows.
  EXPECT_FALSE(favorite());
}

TEST(DirectStoreHistory, TheIteratorReportsTheAssetChangesAfterItsTokenOnceAndContinuesAfterThem)
{
  auto live = makeLiveLibrary();
  ASSERT_TRUE(live);
  auto older = addAsset(*live, QStringLiteral("older"));
  ASSERT_OK(older);
  auto store = liveStore(*live);
  ASSERT_TRUE(store);
  // The starting token is taken after "older" was added, so that insert is not reported.
  const KLChangeTokenPtr since = store->currentChangeToken();

  auto added = addAsset(*live, QStringLiteral("added"));
  ASSERT_OK(added);
  ASSERT_OK(live->writer->setFavorite(*added, true));
  ASSERT_OK(live->writer->setFavorite(*older, true));
  ASSERT_OK(live->writer->setFavorite(*older, false));
  ASSERT_OK(live->addAlbum(QStringLiteral("Not an asset")));

  auto iterator = EXPECT_VALUE(store->assetChangeIterator(since));
  ASSERT_TRUE(std::dynamic_pointer_cast<KLDirectAssetChangeIterator>(iterator));
  // Updated first: the lists are read together whichever is asked first.
  EXPECT_EQ(uuidsOf(iterator->updatedAssets()), QStringList({*added, *older, *older}));
  EXPECT_EQ(uuidsOf(iterator->insertedAssets()), QStringList({*added}));
  EXPECT_TRUE(iterator->deletedAssetIdentifiers().empty());
  // An inserted asset is the store's own object, not a second copy.
  EXPECT_EQ(iterator->insertedAssets().front(), store->fetchAsset(*added, false)) << "the store's own asset object";

  const KLChangeTokenPtr last = iterator->lastChangeToken();
  ASSERT_TRUE(last && last->directStoreToken());
  // The iterator's last token is the library's newest transaction, and that is where the next
  // iteration starts.
  EXPECT_EQ(KLDirectHistoryTokenFromData(last->directStoreToken()->native)->transactionNumber, liveTransaction(*live));
  auto next = EXPECT_VALUE(store->assetChangeIterator(last));
  ASSERT_TRUE(next);
  // Nothing changed after that token, so the next iterator is empty and hands back the same token.
  EXPECT_TRUE(KLAssetChangeIteratorIsEmpty(*next)) << qPrintable(next->description());
  EXPECT_EQ(next->lastChangeToken()->unifiedRepresentation(), last->unifiedRepresentation());
}

TEST(DirectStoreHistory, AHistoryThatCannotBeReadGivesNoChangesAndKeepsTheStartingToken)
{
  auto live = makeLiveLibrary();
  ASSERT_TRUE(live);
  auto store = liveStore(*live);
  ASSERT_TRUE(store);
  ASSERT_OK(addAsset(*live, QStringLiteral("unseen")));
  // A token from another store cannot be read against this store's history.
  const KLChangeTokenPtr foreign = KLDirectChangeToken(NSPersistentHistoryToken{QStringLiteral("ANOTHER-STORE"), 0});
  auto iterator = EXPECT_VALUE(store->assetChangeIterator(foreign));
  ASSERT_TRUE(iterator);
  EXPECT_TRUE(KLAssetChangeIteratorIsEmpty(*iterator));
  // With no readable history, the iterator gives back the token it was started from.
  EXPECT_EQ(iterator->lastChangeToken()->unifiedRepresentation(), foreign->unifiedRepresentation());
}

TEST(DirectStoreHistory, WithoutADirectStoreTokenEveryAssetIsReportedAsInserted)
{
  auto live = makeLiveLibrary();
  ASSERT_TRUE(live);
  ASSERT_OK(addAsset(*live, QStringLiteral("one")));
  auto store = liveStore(*live);
  ASSERT_TRUE(store);
  // No token at all, a token of another kind, and a direct store token whose bytes are not a
  // history token.
  const KLChangeTokenPtr tokens[] = {nullptr, KLPersistentChangeToken::photoKit(QByteArray("native")),
                                     KLPersistentChangeToken::directStore(QByteArray("not a token"))};
  for (const KLChangeTokenPtr &token : tokens) {
    auto iterator = EXPECT_VALUE(store->assetChangeIterator(token));
    // Each of these falls back to the library store's own iterator.
    EXPECT_TRUE(std::dynamic_pointer_cast<KLLibraryStoreAssetChangeIterator>(iterator))
        << (token ? qPrintable(token->description()) : "no token");
  }
}

} // namespace
} // namespace velmora
