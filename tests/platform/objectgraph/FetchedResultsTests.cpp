/*
 * Tests the fetched results controller in two ways: the pure difference function over ordered
 * object-ID lists, and a live controller over a small builder-made library. The live test writes
 * five assets and fetches them sorted by filename in batches of two. It checks that only the
 * batches it touches are read in. It then changes the library through the writer and merges
 * persistent history, so the controller's delegate receives the resulting changes. describe turns
 * a change list into one short string, so a whole sequence compares as a single value.
 */
#include "platform/objectgraph/NSFetchedResultsController.h"
#include "platform/objectgraph/NSManagedObjectContext.h"
#include "platform/objectgraph/NSPersistentStore.h"
#include "platform/photolibrary/LibraryBuilder.h"
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>

namespace velmora::objectgraph {
namespace {

using Change = NSFetchedResultsController::Change;

// Makes object IDs that differ only by pk, so the difference cases can be written as plain
// numbers.
NSManagedObjectID id(qint64 pk)
{
  return NSManagedObjectID{3, pk};
}

// Formats each change as type name, pk and old>new index; names is indexed by the enum value, so
// its order must follow the order of Change::Type's values.
QString describe(const QList<Change> &changes)
{
  QStringList out;
  const char *names[] = {"ins", "del", "mov", "upd"};
  for (const Change &c : changes)
    out.append(QStringLiteral("%1 %2 %3>%4")
                   .arg(QLatin1String(names[int(c.type)]))
                   .arg(c.objectID.pk)
                   .arg(c.oldIndex)
                   .arg(c.newIndex));
  return out.join(QStringLiteral(", "));
}

// Index -1 marks the side where an object is absent. Reversing 1,2,3 to 3,2,1 with 1 updated gives
// 3 moving 2>0 and 2 moving 1>1, while 1 is reported as an update 0>2 and not as a move.
// Deletions, insertions, moves and updates come in that order, and an update for 9, which is in
// neither list, is dropped.
TEST(ObjectGraphFetchedResults, DifferenceReportsDeletionsInsertionsMovesAndUpdates)
{
  const struct
  {
    QList<qint64> before, after, updated;
    const char *expected;
  } cases[] = {
      {{1, 2, 3}, {1, 2, 3}, {}, ""},
      {{1, 2, 3}, {1, 2, 3}, {2, 9}, "upd 2 1>1"},
      {{1, 2, 3}, {1, 3}, {}, "del 2 1>-1"},
      {{1, 3}, {1, 2, 3}, {}, "ins 2 -1>1"},
      {{1, 2, 3, 4}, {4, 1, 2, 3}, {}, "mov 4 3>0"},
      {{1, 2, 3}, {3, 2, 1}, {1}, "mov 3 2>0, mov 2 1>1, upd 1 0>2"},
      {{1, 2, 3}, {5, 3, 1}, {1}, "del 2 1>-1, ins 5 -1>0, mov 3 2>1, upd 1 0>2"},
  };
  for (const auto &c : cases) {
    QList<NSManagedObjectID> before, after;
    QSet<NSManagedObjectID> updated;
    for (qint64 pk : c.before)
      before.append(id(pk));
    for (qint64 pk : c.after)
      after.append(id(pk));
    for (qint64 pk : c.updated)
      updated.insert(id(pk));
    EXPECT_EQ(describe(NSFetchedResultsDifference(before, after, updated)), QLatin1String(c.expected));
  }
}

TEST(ObjectGraphFetchedResults, ReadsBatchesLazilyAndFollowsMerges)
{
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("F.photoslibrary"));
  ASSERT_OK(photolibrary::LibraryBuilder::createEmpty(path, QStringLiteral("15.4.1")));
  auto library = EXPECT_VALUE(photolibrary::PhotoLibrary::open(path, photolibrary::PhotoLibrary::OpenMode::ReadWrite));
  ASSERT_TRUE(library);
  photolibrary::LibraryWriter writer(*library);
  QStringList uuids;
  for (const char *name : {"b", "d", "f", "h", "j"}) {
    photolibrary::NewAsset asset;
    asset.directory = QStringLiteral("A");
    asset.filename = QLatin1String(name) + QStringLiteral(".jpeg");
    asset.typeIdentifier = QStringLiteral("public.jpeg");
    uuids.append(EXPECT_VALUE(writer.addAssetRecord(asset)));
  }
  auto store = EXPECT_VALUE(NSPersistentStore::open(library->databasePath(), NSPersistentStore::Access::LiveReadOnly));
  ASSERT_TRUE(store);
  auto context = NSManagedObjectContext::create(store, NSManagedObjectContext::ConcurrencyType::PrivateQueue);
  NSFetchRequest request(QStringLiteral("Asset"));
  request.sortDescriptors = {{QStringLiteral("filename"), true}};
  request.predicate = EXPECT_VALUE(NSPredicate::withFormat(QStringLiteral("trashedState == 0")));
  // With batches of two, reading index 0 loads objects 0 and 1 only, which is why index 2 below is
  // still a fault.
  request.fetchBatchSize = 2;
  NSFetchedResultsController controller(context, request);
  QList<QList<Change>> delivered;
  controller.setDelegate([&](const QList<Change> &changes) { delivered.append(changes); });
  NSPersistentHistoryToken token;
  context->performAndWait([&] {
    // The token is taken before any later write, so the history fetch after it returns only the
    // trash and the insert.
    token = EXPECT_VALUE(context->currentHistoryToken());
    ASSERT_OK(controller.performFetch());
    ASSERT_EQ(controller.count(), 5);
    const NSManagedObjectPtr first = controller.objectAtIndex(0);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->isFault());
    EXPECT_EQ(first->value(QStringLiteral("filename")).toString(), QStringLiteral("b.jpeg"));
    // The third object's batch was never read.
    EXPECT_TRUE(context->objectWithID(controller.objectIDs()[2])->isFault());
    EXPECT_EQ(controller.objectAtIndex(4)->value(QStringLiteral("filename")).toString(), QStringLiteral("j.jpeg"));
    // An index past the end gives null rather than failing.
    EXPECT_EQ(controller.objectAtIndex(5), nullptr);
  });

  // Trash "d", add "a": one deletion and one insertion, reported after the merge.
  ASSERT_OK(writer.setAssetTrashed(uuids[1], true));
  photolibrary::NewAsset added;
  added.directory = QStringLiteral("A");
  added.filename = QStringLiteral("a.jpeg");
  added.typeIdentifier = QStringLiteral("public.jpeg");
  ASSERT_OK(writer.addAssetRecord(added));
  context->performAndWait([&] {
    for (const auto &t :
         EXPECT_VALUE(context->execute(NSPersistentHistoryChangeRequest::fetchHistoryAfterToken(token))))
      ASSERT_OK(context->mergeChanges(t));
    // The count stays at 5 because d.jpeg left the trashedState == 0 set and a.jpeg joined it,
    // sorting first.
    EXPECT_EQ(controller.count(), 5);
    EXPECT_EQ(controller.objectAtIndex(0)->value(QStringLiteral("filename")).toString(), QStringLiteral("a.jpeg"));
  });
  // Reads see the newest state, so one merge may already carry both changes; together they are exactly these.
  QList<Change> all;
  for (const auto &changes : delivered)
    all += changes;
  ASSERT_EQ(all.size(), 2) << describe(all).toStdString();
  EXPECT_EQ(all[0].type, Change::Type::Delete);
  // The deletion carries d.jpeg's old index 1, and the insertion carries a.jpeg's new index 0.
  EXPECT_EQ(all[0].oldIndex, 1);
  EXPECT_EQ(all[1].type, Change::Type::Insert);
  EXPECT_EQ(all[1].newIndex, 0);
}

} // namespace
} // namespace velmora::objectgraph
