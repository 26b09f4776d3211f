/*
 * Exercises the operation that builds a pHash BK tree from cached hashes and the operation that
 * searches it. A build operation takes the identifiers a test enumerator yields, in that order,
 * reads each one's cached hash of the tree's type from `test::HashCaches`, and leaves out
 * identifiers with no such hash or one that cannot be decoded. The finished tree is then handed to
 * search operations, which log what they find. The tests also cover a cache database that cannot
 * be created, which throws, and the JSON dumps written when the "saveBKTrees" default is on.
 */
#include "duplicates/pipeline/KLBKTreeOperations.h"

#include "tests/duplicates/DuplicatesPipelineTestSupport.h"
#include "tests/support/TestLogging.h"

#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::asset;

// Builds a pHash tree over the caches' group, enumerating the identifiers in exactly the order
// given.
std::shared_ptr<KLCreateBKTreeOperation<TWKpHashType>> buildOperation(test::HashCaches &caches,
                                                                      std::vector<KLObjectIdentifier> identifiers)
{
  return std::make_shared<KLCreateBKTreeOperation<TWKpHashType>>(
      TWKHashTypes::pHash, caches.group, std::make_shared<test::IdentifierEnumerator>(std::move(identifiers)));
}

// Collects each record's uuid in the order the span holds them, so tests can check node contents
// and search order.
QStringList uuids(std::span<const KLLibraryHashRecord<quint64>> records)
{
  QStringList list;
  for (const auto &record : records)
    list << record.hashRecord().uuid;
  return list;
}

TEST(BKTreeOperations, TheTreeHoldsTheHashedAssetsAndASearchNeedsTwo)
{
  test::HashCaches caches;
  caches.addPHash(asset("a"), 0);
  // Hash 0 like "a", so both records share the root node although their libraries differ.
  caches.addPHash(asset("b", "L2"), 0); // equal hash, other library
  // 0xFFFF is 16 bits from 0, so "c" becomes the root's only child.
  caches.addPHash(asset("c"), 0xFFFF);
  // A hash of another type (3) for "a" is ignored by a pHash tree.
  caches.add(asset("a"), 3, QByteArrayLiteral("another hash type"));
  // "d" was never hashed.
  const auto op = buildOperation(caches, {asset("a"), asset("b", "L2"), asset("c"), asset("d")});
  op->runOperation();
  const auto tree = op->result().value();
  // One unit per enumerated identifier, counting the never-hashed "d" as well.
  EXPECT_EQ(op->progress()->totalUnitCount(), 4);
  ASSERT_NE(tree->rootNode(), nullptr);
  EXPECT_EQ(uuids(tree->rootNode()->records()), (QStringList{"a", "b"}));
  EXPECT_EQ(tree->rootNode()->children().size(), 1u);

  const auto writer = std::make_shared<test::CollectingWriter>();
  auto logger = test::collectingLogger(writer);
  logger->enableDebugLogging();
  // At threshold 0 the search from "a" finds "a" and "b"; the log line shows that the asking asset
  // is listed among its own matches.
  KLSearchBKTreeOperation<TWKpHashType> pair(tree, TWKHashTypes::pHash, 0, asset("a"), {});
  pair.setLogger(logger);
  EXPECT_EQ(uuids(pair.perform()), (QStringList{"a", "b"}));
  KLSearchBKTreeOperation<TWKpHashType> alone(tree, TWKHashTypes::pHash, 0xFFFF, asset("c"), {});
  alone.setLogger(logger);
  // "c" matches only itself, which counts as no match: a result needs two records.
  EXPECT_TRUE(alone.perform().empty());
  const QString log = writer->snapshot().join('\n');
  EXPECT_TRUE(log.contains(
      QStringLiteral("Found 2 matches for {library: L1, uuid a}: [{library: L1, uuid a}, {library: L2, uuid b}]")))
      << qPrintable(log);
  EXPECT_TRUE(log.contains(QStringLiteral("Found no matches for {library: L1, uuid c}")));
}

// The cache is read a library at a time, the tree still takes the records in the enumeration's order.
TEST(BKTreeOperations, RecordsOfInterleavedLibrariesKeepTheEnumerationsOrder)
{
  test::HashCaches caches;
  // Records of L2 and L1 alternate, and "z" has no hash, so the root must list x, a, y, b in
  // enumeration order.
  caches.addPHash(asset("x", "L2"), 7);
  caches.addPHash(asset("a"), 7);
  caches.addPHash(asset("y", "L2"), 7);
  caches.addPHash(asset("b"), 7);
  const auto op = buildOperation(caches, {asset("x", "L2"), asset("a"), asset("y", "L2"), asset("b"), asset("z")});
  op->runOperation();
  const auto tree = op->result().value();
  ASSERT_NE(tree->rootNode(), nullptr);
  EXPECT_EQ(uuids(tree->rootNode()->records()), (QStringList{"x", "a", "y", "b"}));
}

// A cached print of another extractor revision (or a damaged row) must not fail every later search.
TEST(BKTreeOperations, UndecodableCachedHashesAreLeftOutOfTheTree)
{
  test::HashCaches caches;
  // Type 3 with bytes that do not decode as a feature print.
  caches.add(asset("broken"), 3, QByteArrayLiteral("not an archive"));
  const auto op = std::make_shared<KLCreateBKTreeOperation<TWKFeaturePrintObservationHashType>>(
      TWKHashTypes::featurePrintObservation, caches.group,
      std::make_shared<test::IdentifierEnumerator>(std::vector{asset("broken")}));
  const auto writer = std::make_shared<test::CollectingWriter>();
  op->setLogger(test::collectingLogger(writer));
  op->runOperation();
  // The only record is left out, so the tree is empty and a message is logged instead of an
  // exception.
  EXPECT_EQ(op->result().value()->rootNode(), nullptr);
  EXPECT_FALSE(writer->snapshot().isEmpty());
}

TEST(BKTreeOperations, AFailedDatabaseEndsTheBuilding)
{
  test::HashCaches caches;
  // A file where the library's folder should be: the cache cannot be created.
  QFile blocker(caches.folder.path() + QStringLiteral("/blocked"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  caches.addPHash(asset("a"), 1);
  const auto op = buildOperation(caches, {asset("a"), asset("b", "blocked"), asset("c")});
  // The file named "blocked" stands where library "blocked" needs a folder; building stops with
  // the exception instead of skipping "b".
  EXPECT_THROW(op->runOperation(), RLErrorException);
}

// Each dump is a new "bktree_….json" beside the earlier ones; the names handed out before (by this process too) are
// not used again.
TEST(BKTreeOperations, DumpsAreCompactSortedAndNeverReplaced)
{
  // Turns on the dumps for this test only.
  const test::ScopedDefaults defaults{{QStringLiteral("saveBKTrees"), true}};
  const QDir folder(KLBKTreeDebugCacheDirectory()->URL().toLocalFile());
  auto dumps = [&] { return folder.entryList({QStringLiteral("bktree_*.json")}, QDir::Files); };
  // Returns the contents of the single dump that did not exist before; a count other than one
  // fails and yields empty bytes.
  auto newDump = [&](const QStringList &before) -> QByteArray {
    QStringList added = dumps();
    for (const QString &name : before)
      added.removeAll(name);
    EXPECT_EQ(added.size(), 1) << qPrintable(added.join(", "));
    if (added.size() != 1)
      return {};
    QFile file(folder.filePath(added.first()));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
  };

  test::HashCaches caches;
  const QStringList beforeEmpty = dumps();
  buildOperation(caches, {})->runOperation();
  // An empty tree dumps as an empty object.
  EXPECT_EQ(newDump(beforeEmpty), QByteArrayLiteral("{}"));

  caches.addPHash(asset("a"), 0x0102);
  // 0x0102 and 0x0103 differ in one bit, so "b" hangs under the root at key "1".
  caches.addPHash(asset("b"), 0x0103);
  const QStringList beforeFilled = dumps();
  buildOperation(caches, {asset("a"), asset("b")})->runOperation();
  const QByteArray text = newDump(beforeFilled);
  EXPECT_FALSE(text.contains('\n'));
  // "children" before "depth" shows that the object keys are written sorted.
  EXPECT_LT(text.indexOf("\"children\""), text.indexOf("\"depth\""));
  const QJsonObject root = QJsonDocument::fromJson(text).object().value("rootNode").toObject();
  EXPECT_EQ(root.value("depth").toInt(), 0);
  const QJsonObject record = root.value("records").toArray().at(0).toObject();
  EXPECT_EQ(record.value("libraryIdentifier").toString(), QStringLiteral("L1"));
  // Data values as arrays of their bytes.
  EXPECT_EQ(record.value("hashRecord").toObject().value("hashData").toArray(), (QJsonArray{2, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(root.value("children").toObject().contains(QStringLiteral("1")));
  // The earlier dumps are all still there.
  for (const QString &name : beforeFilled)
    EXPECT_TRUE(folder.exists(name)) << qPrintable(name);
}

} // namespace
} // namespace velmora
