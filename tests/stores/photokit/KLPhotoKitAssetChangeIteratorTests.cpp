/*
 * Checks the store's asset change iterator on a new library holding three photos. Each test takes
 * a change token from the store, changes the library through the framework, then opens an iterator
 * from that token and checks the inserted, updated and deleted local identifiers and the assets it
 * fetches. An iterator's lastChangeToken is what the next read starts from, so reading on from it
 * must neither repeat nor skip a change. A static hook lets a test change the library while the
 * history is being read; TearDown clears it.
 */
#include "librarystore/objects/KLAsset.h"
#include "librarystore/objects/KLPersistentChangeToken.h"
#include "stores/photokit/KLPhotoKitAssetChangeIterator.h"
#include "stores/photokit/KLPhotoKitStore.h"
#include "tests/stores/photokit/PhotoKitStoreTestSupport.h"

#include <QTemporaryDir>

using namespace velmora;
using namespace velmora::photokit_test;

namespace {

class KLPhotoKitAssetChangeIteratorTest : public ::testing::Test
{
protected:
  // Makes the library in the temporary folder, adds three photos through the framework and opens
  // the store over the same path; ids holds their local identifiers.
  void SetUp() override
  {
    path = makeLibrary(folder);
    library = PHPhotoLibrary::initWithPhotoLibraryURL(path);
    ids = addPhotos(*library, 3);
    store = openStore(path);
    ASSERT_TRUE(store);
  }
  // Clearing the static hook keeps one test's hook from firing in the next.
  void TearDown() override { KLPhotoKitAssetChangeIterator::setHistoryReadHookForTesting({}); }

  std::shared_ptr<KLPhotoKitAssetChangeIterator> iteratorSince(const KLChangeTokenPtr &token)
  {
    RLResult<KLAssetChangeIteratorPtr> iterator = store->assetChangeIterator(token);
    EXPECT_TRUE(iterator) << qPrintable(iterator ? QString() : iterator.error().localizedDescription());
    // Answers nullptr when the store refuses the token or the iterator is of another type.
    return iterator ? std::dynamic_pointer_cast<KLPhotoKitAssetChangeIterator>(*iterator) : nullptr;
  }
  static QSet<QString> uuids(const std::vector<KLAssetPtr> &assets)
  {
    QSet<QString> result;
    for (const KLAssetPtr &asset : assets)
      result.insert(asset->uuid());
    return result;
  }

  QTemporaryDir folder;
  QString path;
  PHPhotoLibraryPtr library;
  QStringList ids;
  std::shared_ptr<KLPhotoKitStore> store;
};

} // namespace

TEST_F(KLPhotoKitAssetChangeIteratorTest, noChangesSinceTheTokenStillGivesAToken)
{
  const std::shared_ptr<KLPhotoKitAssetChangeIterator> iterator = iteratorSince(store->currentChangeToken());
  ASSERT_TRUE(iterator);
  EXPECT_TRUE(iterator->insertedAssets().empty());
  EXPECT_TRUE(iterator->updatedAssets().empty());
  EXPECT_TRUE(iterator->deletedAssetIdentifiers().empty());
  // Even with no changes read, the iterator carries a framework token to read on from.
  ASSERT_TRUE(iterator->lastChangeToken());
  EXPECT_TRUE(iterator->lastChangeToken()->photoKitToken());
  // With the token cleared, the description ends by saying so.
  iterator->setLastChangeToken(nullptr);
  EXPECT_TRUE(iterator->description().endsWith(QStringLiteral("lastChangeToken null")));
}

TEST_F(KLPhotoKitAssetChangeIteratorTest, insertedAndUpdatedAssetsSinceTheToken)
{
  const KLChangeTokenPtr since = store->currentChangeToken();
  const QStringList added = addPhotos(*library, 2, 10);
  change(*library,
         [&] { PHAssetChangeRequest::changeRequestForAsset(*fetchPHAsset(*library, ids[0]))->setFavorite(true); });
  // Deleting moves to the trash: an update of the asset, which the store's fetch no longer finds.
  change(*library, [&] { PHAssetChangeRequest::deleteAssets({fetchPHAsset(*library, added[1])}); });

  const std::shared_ptr<KLPhotoKitAssetChangeIterator> iterator = iteratorSince(since);
  ASSERT_TRUE(iterator);
  EXPECT_EQ(iterator->insertedLocalIdentifiers(), (QSet<QString>{added[0], added[1]}));
  // added[1] was inserted and then trashed, so it is both inserted and updated, and ids[0] is
  // updated by its favourite flag.
  EXPECT_EQ(iterator->updatedLocalIdentifiers(), (QSet<QString>{ids[0], added[1]}));
  EXPECT_TRUE(iterator->deletedLocalIdentifiers().isEmpty());
  // The asset lists leave out the trashed added[1]: inserted holds only added[0], updated only
  // ids[0].
  EXPECT_EQ(uuids(iterator->insertedAssets()), QSet<QString>{added[0]});
  EXPECT_EQ(uuids(iterator->updatedAssets()), QSet<QString>{ids[0]});
  EXPECT_TRUE(iterator->description().startsWith(QStringLiteral("KLPhotoKitAssetChangeIterator: inserted {")));

  // Reading on from the iterator's token finds nothing more.
  const std::shared_ptr<KLPhotoKitAssetChangeIterator> next = iteratorSince(iterator->lastChangeToken());
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->insertedLocalIdentifiers().isEmpty());
  EXPECT_TRUE(next->updatedLocalIdentifiers().isEmpty());
  EXPECT_TRUE(next->deletedLocalIdentifiers().isEmpty());
}

TEST_F(KLPhotoKitAssetChangeIteratorTest, aChangeMadeWhileTheHistoryIsReadIsReadNextTime)
{
  const KLChangeTokenPtr since = store->currentChangeToken();
  const QStringList first = addPhotos(*library, 1, 20);
  QStringList raced;
  KLPhotoKitAssetChangeIterator::setHistoryReadHookForTesting([&] {
    // The hook clears itself before adding, so it fires only once, during this read.
    KLPhotoKitAssetChangeIterator::setHistoryReadHookForTesting({});
    raced = addPhotos(*library, 1, 30);
  });
  const std::shared_ptr<KLPhotoKitAssetChangeIterator> iterator = iteratorSince(since);
  ASSERT_TRUE(iterator);
  ASSERT_EQ(raced.size(), 1);
  // The photo added during the read is not in this iterator, and its lastChangeToken stops before
  // it, so the next read finds it.
  EXPECT_EQ(iterator->insertedLocalIdentifiers(), QSet<QString>{first[0]});

  const std::shared_ptr<KLPhotoKitAssetChangeIterator> next = iteratorSince(iterator->lastChangeToken());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->insertedLocalIdentifiers(), QSet<QString>{raced[0]});
}

TEST_F(KLPhotoKitAssetChangeIteratorTest, aTokenOfAnotherLibraryFails)
{
  QTemporaryDir otherFolder;
  const QString otherPath = makeLibrary(otherFolder, QStringLiteral("Other"));
  const PHPersistentChangeToken foreign = PHPhotoLibrary::initWithPhotoLibraryURL(otherPath)->currentChangeToken();
  // A token archived from another library is refused rather than read.
  EXPECT_FALSE(store->assetChangeIterator(KLPersistentChangeToken::photoKit(foreign.archivedData())));
}
