// Observers hear of every change of a library, from this process or another, and a change describes exactly how
// a fetch result and an object changed.
#include "foundation/core/RLSynchronized.h"
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/photos/PHChangeRequest.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "tests/platform/photolibrary/PhotoLibraryTestSupport.h"
#include "tests/platform/photos/PhotosTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::photos_test;

namespace {

// Records every change it is told of, in order, after first running an optional hook. Because the
// hook runs before the append, the change being delivered is not yet in the list when the hook
// runs.
class Recorder : public PHPhotoLibraryChangeObserver
{
public:
  void photoLibraryDidChange(const PHChange &change) override
  {
    if (onChange)
      onChange(change);
    changes.write([&](QList<PHChange> &list) { list.append(change); });
  }
  qsizetype count() const
  {
    return changes.read([](const QList<PHChange> &list) { return list.size(); });
  }
  PHChange last() const
  {
    // Requires at least one recorded change. Callers wait for the count to grow before calling it.
    return changes.read([](const QList<PHChange> &list) { return list.last(); });
  }
  std::function<void(const PHChange &)> onChange;
  RLSynchronized<QList<PHChange>> changes;
};

// Applies change details to the identifiers of the result before the change.
QStringList apply(const QStringList &before, const PHFetchResultChangeDetails<PHAsset> &details)
{
  QStringList list = before;
  // Removals are applied from the highest index down so they do not shift the indexes still to be
  // removed. Removing {0, 4} from [0 1 2 3 4] takes 4 first, then 0, leaving [1 2 3].
  if (const auto removed = details.removedIndexes()) {
    const auto indexes = removed->toVector();
    for (auto it = indexes.rbegin(); it != indexes.rend(); ++it)
      list.removeAt(qsizetype(*it));
  }
  // Inserted identifiers are taken from the result after the change at their final indexes. They
  // are inserted in ascending order, so each index is already correct when it is filled.
  const QStringList after = details.fetchResultAfterChanges().allLocalIdentifiers();
  if (const auto inserted = details.insertedIndexes())
    for (qint64 index : *inserted)
      list.insert(qsizetype(index), after.at(qsizetype(index)));
  // Moves read from an unchanged copy: each reads list[from] and writes placed[to]. For the swap
  // case, (3→1), (1→2), (2→3) on [0 1 2 3 4] give [0 3 1 2 4].
  QStringList placed = list;
  details.enumerateMovesWithBlock([&](qsizetype from, qsizetype to) { placed[to] = list[from]; });
  return placed;
}

// Each test starts with seven photos and an empty album titled A. The recorder is registered only
// after the change that creates them.
class ObservationTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(dir.isValid());
    path = makeLibrary(dir.path(), QStringLiteral("Observed"));
    library = PHPhotoLibrary::initWithPhotoLibraryURL(path);
    options = PHFetchOptions(library);
    for (int i = 0; i < 7; ++i) {
      const QString file = dir.filePath(QStringLiteral("p%1.jpg").arg(i));
      photolibrary::test::JpegSpec spec;
      // Capture dates run from the 10th to the 16th, one day apart, so sorting by creation date
      // follows the order of ids.
      spec.dateTimeOriginal = QStringLiteral("2019:04:%1 10:00:00").arg(10 + i);
      ASSERT_TRUE(photolibrary::test::writeJpeg(file, spec));
      files.append(file);
    }
    ASSERT_TRUE(library->performChangesAndWait([&] {
      for (const QString &file : files) {
        auto request = PHAssetCreationRequest::creationRequestForAsset();
        request->addResourceWithType(PHAssetResourceTypePhoto, file);
        ids.append(request->placeholderForCreatedAsset()->localIdentifier());
      }
      auto album = PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(QStringLiteral("A"));
      albumId = album->placeholderForCreatedAssetCollection()->localIdentifier();
    }));
    recorder = std::make_shared<Recorder>();
    library->registerChangeObserver(recorder);
  }

  PHAssetCollectionPtr album() const
  {
    return PHAssetCollection::fetchAssetCollectionsWithLocalIdentifiers({albumId}, options).firstObject();
  }
  // Fetches the photos at the given positions in ids. For example, {5, 6} gives the sixth and
  // seventh photos.
  PHObjectList assets(const QList<int> &which) const
  {
    QStringList chosen;
    for (int i : which)
      chosen.append(ids[i]);
    return PHObjects(PHAsset::fetchAssetsWithLocalIdentifiers(chosen, options));
  }
  // Runs a change and answers the notification it causes.
  PHChange changeAndWait(const std::function<void()> &block)
  {
    // Taking the count before the change lets the wait end only on a notification that comes after
    // it. The most recent recorded change is then returned.
    const qsizetype before = recorder->count();
    auto done = library->performChangesAndWait(block);
    // A failed change is reported with its error description, but the wait still runs.
    EXPECT_TRUE(done) << qPrintable(done ? QString() : done.error().localizedDescription());
    EXPECT_TRUE(velmora::test::waitUntil([&] { return recorder->count() > before; }));
    return recorder->last();
  }

  QTemporaryDir dir;
  QString path;
  std::shared_ptr<PHPhotoLibrary> library;
  PHFetchOptions options;
  QStringList files;
  QStringList ids;
  QString albumId;
  std::shared_ptr<Recorder> recorder;
};

TEST_F(ObservationTest, ChangeDetailsOfAnAlbumFollowEveryKindOfChange)
{
  // Each case gives the expected removed, inserted and changed index sets (an empty optional when
  // there are none) and the moves as (from, to) pairs.
  struct Case
  {
    const char *name;
    std::function<void(PHAssetCollectionChangeRequest &)> change;
    std::optional<RLIndexSet> removed, inserted, changed;
    QList<QPair<qsizetype, qsizetype>> moves;
  };
  // Every case starts from the album [0 1 2 3 4].
  const QList<Case> cases{
      {"inserts",
       [&](auto &r) {
         // Inserting assets 5 and 6 at indexes 1 and 3 gives [0 5 1 6 2 3 4].
         r.insertAssets(assets({5, 6}), RLIndexSet{1, 3});
       },
       {},
       RLIndexSet{1, 3},
       {},
       {}},
      {"removals",
       [&](auto &r) {
         // Removing the first and last leaves [1 2 3], with no moves.
         r.removeAssetsAtIndexes(RLIndexSet{0, 4});
       },
       RLIndexSet{0, 4},
       {},
       {},
       {}},
      {"a change",
       [&](auto &) {
         // Favouring asset 2 changes the album's index 2 without adding, removing or moving
         // anything.
         PHAssetChangeRequest::changeRequestForAsset(
             *PHAsset::fetchAssetsWithLocalIdentifiers({ids[2]}, options).firstObject())
             ->setFavorite(true);
       },
       {},
       {},
       RLIndexSet{2},
       {}},
      {"a move",
       [&](auto &r) { r.moveAssetsAtIndexes(RLIndexSet{0}, 4); },
       {},
       {},
       {},
       {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {0, 4}}},
      {"a swap", [&](auto &r) { r.moveAssetsAtIndexes(RLIndexSet{3}, 1); }, {}, {}, {}, {{3, 1}, {1, 2}, {2, 3}}},
      {"all at once",
       [&](auto &r) {
         r.removeAssetsAtIndexes(RLIndexSet{1});     // [0 2 3 4]
         r.insertAssets(assets({5}), RLIndexSet{0}); // [5 0 2 3 4]
         r.moveAssetsAtIndexes(RLIndexSet{4}, 1);    // [5 4 0 2 3]
         PHAssetChangeRequest::changeRequestForAsset(
             *PHAsset::fetchAssetsWithLocalIdentifiers({ids[3]}, options).firstObject())
             ->setTitle(QStringLiteral("changed"));
       },
       RLIndexSet{1},
       RLIndexSet{0},
       RLIndexSet{4},
       {{4, 1}, {1, 2}, {2, 3}, {3, 4}}},
  };
  for (const Case &c : cases) {
    // Back to [0 1 2 3 4] with no favourite and no title.
    changeAndWait([&] {
      // The album is emptied and refilled with assets 0 to 4 in order.
      auto request = PHAssetCollectionChangeRequest::changeRequestForAssetCollection(*album());
      request->removeAssets(PHObjects(PHAsset::fetchAssetsInAssetCollection(*album(), options)));
      request->addAssets(assets({0, 1, 2, 3, 4}));
      // Every asset in the library is reset, so the favourite or title of the previous case does
      // not appear as a change in this one.
      for (const PHAssetPtr &asset : PHAsset::fetchAssetsWithOptions(options)) {
        auto r = PHAssetChangeRequest::changeRequestForAsset(*asset);
        r->setFavorite(false);
        r->setTitle(QString());
      }
    });
    const PHFetchResult<PHAsset> before = PHAsset::fetchAssetsInAssetCollection(*album(), options);
    ASSERT_EQ(before.allLocalIdentifiers(), (QStringList{ids[0], ids[1], ids[2], ids[3], ids[4]}));
    const PHChange change =
        changeAndWait([&] { c.change(*PHAssetCollectionChangeRequest::changeRequestForAssetCollection(*album())); });
    const auto details = change.changeDetailsForFetchResult(before);
    ASSERT_TRUE(details.has_value()) << c.name;
    EXPECT_TRUE(details->hasIncrementalChanges());
    EXPECT_EQ(details->removedIndexes(), c.removed) << c.name;
    EXPECT_EQ(details->insertedIndexes(), c.inserted) << c.name;
    EXPECT_EQ(details->changedIndexes(), c.changed) << c.name;
    EXPECT_EQ(details->moves(), c.moves) << c.name;
    // The details turn the result before into the result after, and that is what a fetch now gives.
    const QStringList now = PHAsset::fetchAssetsInAssetCollection(*album(), options).allLocalIdentifiers();
    EXPECT_EQ(details->fetchResultAfterChanges().allLocalIdentifiers(), now) << c.name;
    // apply() must rebuild the new order from the old identifiers and the details alone.
    EXPECT_EQ(apply(before.allLocalIdentifiers(), *details), now) << c.name;
    EXPECT_TRUE(details->fetchResultBeforeChanges().isSameResult(before));
    // The same change asked twice gives the same answer; a change that leaves a result alone gives none.
    EXPECT_TRUE(change.changeDetailsForFetchResult(before)->fetchResultAfterChanges().isSameResult(
        details->fetchResultAfterChanges()));
    // The result after the change is not affected by it, so asking about that result gives no
    // details.
    EXPECT_FALSE(change.changeDetailsForFetchResult(details->fetchResultAfterChanges()).has_value()) << c.name;
  }
}

TEST_F(ObservationTest, ChangeDetailsOfObjectsAndOfSortedFetches)
{
  PHFetchOptions byDate = options;
  // Sorted by ascending creation date, index 2 is the third-oldest photo and index 6 the newest.
  byDate.sortDescriptors = {{QStringLiteral("creationDate"), true}};
  const auto sorted = PHAsset::fetchAssetsWithOptions(byDate);
  const PHAssetPtr third = sorted.objectAtIndex(2);
  const PHAssetCollectionPtr albumBefore = album();
  const PHChange change = changeAndWait([&] {
    PHAssetChangeRequest::changeRequestForAsset(*third)->setFavorite(true);
    PHAssetChangeRequest::deleteAssets(assets({6}));
  });
  const auto objectDetails = change.changeDetailsForObject(third);
  ASSERT_TRUE(objectDetails.has_value());
  EXPECT_FALSE(objectDetails->objectWasDeleted());
  EXPECT_TRUE(objectDetails->objectAfterChanges()->isFavorite());
  EXPECT_FALSE(objectDetails->objectBeforeChanges()->isFavorite());
  EXPECT_FALSE(objectDetails->assetContentChanged());
  // The first photo was not touched and the album did not change, so neither has details.
  EXPECT_FALSE(change.changeDetailsForObject(sorted.objectAtIndex(0)).has_value());
  EXPECT_FALSE(change.changeDetailsForObject(albumBefore).has_value());
  const auto sortedDetails = change.changeDetailsForFetchResult(sorted);
  ASSERT_TRUE(sortedDetails.has_value());
  EXPECT_EQ(sortedDetails->changedIndexes(), RLIndexSet{2});
  EXPECT_EQ(sortedDetails->removedIndexes(), RLIndexSet{6}); // the newest photo went to the trash
  EXPECT_EQ(sortedDetails->changedObjects().first()->localIdentifier(), third->localIdentifier());
  EXPECT_EQ(sortedDetails->removedObjects().first()->localIdentifier(), ids[6]);
  // No object was inserted, and the favoured photo is among the updated identifiers.
  EXPECT_TRUE(change.insertedObjectIDs()->isEmpty());
  EXPECT_TRUE(change.updatedObjectIDs()->contains(third->localIdentifier()));

  // An album renamed and then removed from the library by another writer: the album's details follow.
  const PHChange renamed = changeAndWait([&] {
    PHAssetCollectionChangeRequest::changeRequestForAssetCollection(*album())->setTitle(QStringLiteral("B"));
  });
  ASSERT_TRUE(renamed.changeDetailsForObject(albumBefore).has_value());
  EXPECT_EQ(renamed.changeDetailsForObject(albumBefore)->objectAfterChanges()->localizedTitle(), QStringLiteral("B"));
  // The count is taken before the other writer acts, so the wait below can only end on its
  // notification.
  const qsizetype count = recorder->count();
  {
    // The album is deleted through a separate read-write PhotoLibrary, not through the observed
    // PHPhotoLibrary. The scope closes it before the wait.
    auto direct = photolibrary::PhotoLibrary::open(path, photolibrary::PhotoLibrary::OpenMode::ReadWrite);
    ASSERT_TRUE(direct) << qPrintable(direct.error().localizedDescription());
    photolibrary::LibraryWriter writer(**direct);
    // The collection is addressed by the part of albumId before the first '/'.
    const auto deleted = writer.deleteCollection(albumId.section(QLatin1Char('/'), 0, 0));
    ASSERT_TRUE(deleted) << qPrintable(deleted.error().localizedDescription());
  }
  ASSERT_TRUE(velmora::test::waitUntil([&] { return recorder->count() > count; }));
  const auto gone = recorder->last().changeDetailsForObject(albumBefore);
  ASSERT_TRUE(gone.has_value());
  EXPECT_TRUE(gone->objectWasDeleted());
  // The deleted identifiers hold the full albumId, not the shortened one passed to the writer.
  EXPECT_TRUE(recorder->last().deletedObjectIDs()->contains(albumId));
}

TEST_F(ObservationTest, ObserversComeAndGo)
{
  auto second = std::make_shared<Recorder>();
  library->registerChangeObserver(second);
  // Registering the same observer twice must still deliver each change to it only once.
  library->registerChangeObserver(second); // once only
  changeAndWait(
      [&] { PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(QStringLiteral("X")); });
  EXPECT_TRUE(velmora::test::waitUntil([&] { return second->count() == 1; }));
  // Unregistered, and one that is gone: neither hears of later changes.
  library->unregisterChangeObserver(second.get());
  auto dropped = std::make_shared<Recorder>();
  library->registerChangeObserver(dropped);
  std::weak_ptr<Recorder> weak = dropped;
  // Only a weak reference remains, so expired() below shows that the library does not keep the
  // observer alive.
  dropped.reset();
  changeAndWait(
      [&] { PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(QStringLiteral("Y")); });
  // Runs the main loop for 300 ms more, so that a late delivery to the unregistered observer would
  // be counted.
  velmora::test::pumpMainLoop(std::chrono::milliseconds(300));
  EXPECT_EQ(second->count(), 1);
  EXPECT_TRUE(weak.expired());
  // An observer may unregister itself while it is told.
  auto selfRemoving = std::make_shared<Recorder>();
  // The hook unregisters the observer during its first notification. The change is still recorded,
  // because the append follows the hook, but the second change must not reach it.
  selfRemoving->onChange = [&](const PHChange &) { library->unregisterChangeObserver(selfRemoving.get()); };
  library->registerChangeObserver(selfRemoving);
  changeAndWait(
      [&] { PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(QStringLiteral("Z")); });
  changeAndWait(
      [&] { PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(QStringLiteral("W")); });
  EXPECT_EQ(selfRemoving->count(), 1);
}

TEST_F(ObservationTest, AChangeWrittenByAnotherProcessArrivesWithinASecond)
{
  // The top-level collections are fetched before the child runs, so the details describe the
  // child's addition.
  const auto topLevel = PHCollection::fetchTopLevelUserCollectionsWithOptions(options);
  const qsizetype before = recorder->count();
  QProcess child;
  // The child program gets the library path and a photo file. The test then reads its output for
  // DONE.
  child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/photos-change-child"),
              {path, dir.filePath(QStringLiteral("p0.jpg"))});
  ASSERT_TRUE(child.waitForStarted());
  QByteArray output;
  // Reads standard output until DONE appears or no output has come for 30 seconds.
  while (!output.contains("DONE") && child.waitForReadyRead(30000))
    output += child.readAllStandardOutput();
  ASSERT_TRUE(output.contains("DONE")) << child.readAllStandardError().constData();
  // The timer starts only after DONE, so it measures the delay until the notification and not the
  // child's own work.
  QElapsedTimer timer;
  timer.start();
  // The 5-second wait only bounds the test. The check on the elapsed time requires the
  // notification within one second.
  ASSERT_TRUE(velmora::test::waitUntil([&] { return recorder->count() > before; }, std::chrono::seconds(5)));
  EXPECT_LT(timer.elapsed(), 1000);
  child.waitForFinished();
  // The other process's folder arrives as an insertion at the end of the top level.
  const auto details = recorder->last().changeDetailsForFetchResult(topLevel);
  ASSERT_TRUE(details.has_value());
  // The new folder's index equals the old count, which places it after all existing top-level
  // collections.
  EXPECT_EQ(details->insertedIndexes(), RLIndexSet{qint64(topLevel.count())});
  EXPECT_EQ(details->insertedObjects().first()->localizedTitle(), QStringLiteral("KF"));
}

} // namespace
