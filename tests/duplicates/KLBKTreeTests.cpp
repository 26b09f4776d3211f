#include "duplicates/pipeline/KLBKTree.h"

#include "tests/support/TestLogging.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <thread>

namespace velmora {

// A point on a line whose distance is the truncated real distance, as the float-vector and print distances are;
// the triangle inequality then holds only to within one.
struct LinePoint
{
  double x = 0;
};

template <>
struct TWKHashValueTraits<LinePoint>
{
  static LinePoint fromData(const QByteArray &data) { return LinePoint{data.toDouble()}; }
  static QByteArray dataValue(LinePoint value) { return QByteArray::number(value.x); }
  static qint64 distance(LinePoint a, LinePoint b)
  {
    if (std::isnan(a.x) || std::isnan(b.x))
      throw RLErrorException(RLError::errorWithDescription(QStringLiteral("No distance to nothing")));
    return qint64(std::abs(a.x - b.x));
  }
  static QString text(LinePoint value) { return QString::number(value.x); }
};

namespace {

template <class V>
struct TestRecord
{
  using HashValue = V;
  V value;
  QString uuid;
  QString library = QStringLiteral("L");

  static qint64 distance(const V &a, const V &b) { return TWKHashValueTraits<V>::distance(a, b); }
  const V &key() const { return value; }
  KLObjectIdentifier assetIdentifier() const { return KLObjectIdentifier(uuid, library); }
  QString recordDescription() const { return QStringLiteral("\u201C%1\u201D").arg(uuid); }
};

using HashRecord = TestRecord<quint64>;
using LineRecord = TestRecord<LinePoint>;

template <class Records>
QStringList uuids(const Records &records)
{
  QStringList list;
  for (const auto &record : records)
    list << record.uuid;
  return list;
}

TEST(BKTree, ChildrenHangAtTheirDistanceAndDeepen)
{
  KLBKTree<HashRecord> tree;
  EXPECT_TRUE(tree.search(0, 64).empty());

  tree.add({0b000, QStringLiteral("root")});
  tree.add({0b111, QStringLiteral("three")});   // 3 from the root
  tree.add({0b1101, QStringLiteral("deeper")}); // 3 from the root, 2 from "three"

  const auto *root = tree.rootNode();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->depth(), 0);
  const auto *three = root->child(3);
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(three->depth(), 1);
  EXPECT_EQ(uuids(three->records()), QStringList{"three"});
  const auto *deeper = three->child(2);
  ASSERT_NE(deeper, nullptr);
  EXPECT_EQ(deeper->depth(), 2);
  EXPECT_EQ(uuids(deeper->records()), QStringList{"deeper"});
}

TEST(BKTree, EqualKeysShareANodeAndAnAssetIsHeldOnce)
{
  KLBKTree<HashRecord> tree;
  tree.add({42, QStringLiteral("a")});
  tree.add({42, QStringLiteral("b")});
  tree.add({42, QStringLiteral("a")});
  tree.add({42, QStringLiteral("a"), QStringLiteral("other library")});
  EXPECT_EQ(uuids(tree.rootNode()->records()), (QStringList{"a", "b", "a"}));
  EXPECT_EQ(tree.rootNode()->records()[2].library, QStringLiteral("other library"));
  EXPECT_EQ(uuids(tree.search(42, 0)), (QStringList{"a", "b", "a"}));
  EXPECT_TRUE(tree.search(43, 0).empty());
}

TEST(BKTree, ResultsListANodeBeforeItsChildrenInIncreasingDistanceDepthFirst)
{
  KLBKTree<HashRecord> tree;
  tree.add({0, QStringLiteral("r1")});
  tree.add({0, QStringLiteral("r2")});
  tree.add({0b11, QStringLiteral("at2")});
  tree.add({0b1, QStringLiteral("at1")});
  tree.add({0b10, QStringLiteral("underAt1")});  // 1 from the root, 2 from "at1"
  tree.add({0b101, QStringLiteral("underAt2")}); // 2 from the root, 2 from "at2"
  // The threshold is inclusive: records at distance 2 count at threshold 2.
  EXPECT_EQ(uuids(tree.search(0, 2)), (QStringList{"r1", "r2", "at1", "underAt1", "at2", "underAt2"}));
  EXPECT_EQ(uuids(tree.search(0, 1)), (QStringList{"r1", "r2", "at1", "underAt1"}));
}

TEST(BKTree, SearchAgreesWithALinearScan)
{
  std::mt19937_64 random(7);
  std::vector<HashRecord> records;
  KLBKTree<HashRecord> tree;
  for (int i = 0; i < 1500; ++i) {
    // Clusters of near values, so small radii find something.
    quint64 value = random();
    if (i % 3 != 0)
      value = records[size_t(random() % records.size())].value ^ (quint64(1) << (random() % 64));
    records.push_back({value, QString::number(i)});
    tree.add(records.back());
  }
  for (qint64 threshold : {qint64(0), qint64(1), qint64(4), qint64(10), qint64(40), qint64(64), qint64(100),
                           std::numeric_limits<qint64>::max()}) {
    for (int q = 0; q < 30; ++q) {
      const quint64 query = q % 2 ? records[size_t(q * 41)].value : random();
      QStringList expected;
      for (const auto &record : records) {
        if (hammingDistance(record.value, query) <= threshold)
          expected << record.uuid;
      }
      QStringList got = uuids(tree.search(query, threshold));
      expected.sort();
      got.sort();
      EXPECT_EQ(got, expected) << "threshold " << threshold;
    }
  }
  EXPECT_TRUE(tree.search(records[0].value, -1).empty());
  EXPECT_TRUE(tree.search(records[0].value, std::numeric_limits<qint64>::min()).empty());
}

// 64-bit trees are searched through a flat copy of the tree; it must answer what the node walk answers, in the same
// order, also for a tree grown after a search and when the first searches run at once.
TEST(BKTree, FlatSearchListsWhatTheNodeWalkLists)
{
  std::mt19937_64 random(3);
  KLBKTree<HashRecord> tree;
  std::vector<quint64> values;
  auto grow = [&](int count) {
    for (int i = 0; i < count; ++i) {
      quint64 value = random();
      if (!values.empty() && i % 4 != 0)
        value = values[size_t(random() % values.size())] ^ (quint64(1) << (random() % 64)) ^
                (quint64(1) << (random() % 64));
      values.push_back(value);
      tree.add({value, QString::number(values.size())});
    }
  };
  auto nodeWalk = [&](quint64 query, qint64 threshold) {
    std::vector<HashRecord> found;
    tree.rootNode()->search(query, threshold, std::nullopt, nullptr, found);
    return uuids(found);
  };
  auto check = [&](const char *stage) {
    for (qint64 threshold : {qint64(0), qint64(2), qint64(4), qint64(10), qint64(64), qint64(1000)}) {
      for (int q = 0; q < 40; ++q) {
        const quint64 query = q % 2 ? values[random() % values.size()] : random();
        EXPECT_EQ(uuids(tree.search(query, threshold)), nodeWalk(query, threshold))
            << stage << ", threshold " << threshold;
      }
    }
  };
  grow(3000);
  check("built");
  grow(500);
  check("grown after a search");

  grow(1);
  const quint64 query = values[17];
  const QStringList expected = nodeWalk(query, 6);
  std::vector<QStringList> answers(4);
  std::vector<std::thread> threads;
  for (auto &answer : answers)
    threads.emplace_back([&] { answer = uuids(tree.search(query, 6)); });
  for (auto &thread : threads)
    thread.join();
  for (const auto &answer : answers)
    EXPECT_EQ(answer, expected);
}

// Without debug lines to write, a 64-bit tree places the records added since its last read together; the tree must
// come out as adding them one by one (which the debug-logging tree does) makes it: the same nodes, records in the
// same order, an asset held once per node, also when records join a tree that has been read.
TEST(BKTree, RecordsPlacedTogetherMakeTheTreeOneByOneInsertionMakes)
{
  const auto writer = std::make_shared<test::CollectingWriter>();
  auto logger = test::collectingLogger(writer);
  logger->enableDebugLogging();
  KLBKTree<HashRecord> oneByOne(logger);
  KLBKTree<HashRecord> together;
  std::mt19937_64 random(9);
  std::vector<quint64> values;
  auto grow = [&](int count) {
    for (int i = 0; i < count; ++i) {
      quint64 value = random();
      if (!values.empty() && i % 3 != 0)
        value = values[random() % values.size()] ^ (i % 3 == 1 ? 0 : quint64(1) << (random() % 64));
      values.push_back(value);
      // Every seventh record is an asset added before, with the same key or another one.
      const QString uuid = QString::number(i % 7 == 6 ? random() % values.size() : values.size());
      oneByOne.add({value, uuid});
      together.add({value, uuid});
    }
  };
  auto dump = [](const KLBKTree<HashRecord> &tree) {
    return tree.toJson([](quint64 key) { return QJsonValue(QString::number(key)); },
                       [](const HashRecord &record) { return QJsonValue(record.uuid); });
  };
  grow(1);
  EXPECT_EQ(dump(together), dump(oneByOne));
  grow(1500);
  EXPECT_EQ(dump(together), dump(oneByOne));
  EXPECT_EQ(uuids(together.search(values[5], 3)), uuids(oneByOne.search(values[5], 3)));
  grow(400);
  EXPECT_EQ(dump(together), dump(oneByOne));
}

// The block tables answer small radii from the keys that share a bit block with the value, and a scan of every key
// answers large ones; they must list what the node walk lists, in its order, whichever way the keys lie (also when
// a few blocks hold most keys, where the search walks instead), and again after the tree grew.
TEST(BKTree, BlockSearchAndScanListWhatTheNodeWalkLists)
{
  using bktree_detail::FlatSearchMethod;
  struct Keys
  {
    const char *name;
    std::function<quint64(std::mt19937_64 &, const std::vector<quint64> &)> next;
  };
  auto flip = [](std::mt19937_64 &random, quint64 value, int bits) {
    for (int i = 0; i < bits; ++i)
      value ^= quint64(1) << (random() % 64);
    return value;
  };
  const std::vector<Keys> kinds{
      {"uniform", [](std::mt19937_64 &random, const std::vector<quint64> &) { return random(); }},
      {"clustered",
       [&](std::mt19937_64 &random, const std::vector<quint64> &held) {
         return held.empty() || random() % 4 == 0 ? random()
                                                  : flip(random, held[random() % held.size()], int(random() % 4));
       }},
      // Few distinct values, most of them repeated (records sharing a node) or a bit away, and all alike in their
      // low 39 bits, so three of the five blocks hold every key.
      {"duplicate-heavy",
       [&](std::mt19937_64 &random, const std::vector<quint64> &held) {
         if (held.size() < 40)
           return (random() << 39) | 0x5A5A5A5A5Aull;
         const quint64 value = held[random() % 40];
         return random() % 2 ? value : flip(random, value, 1);
       }},
  };
  for (const Keys &kind : kinds) {
    SCOPED_TRACE(kind.name);
    std::mt19937_64 random(5);
    KLBKTree<HashRecord> tree;
    std::vector<quint64> values;
    auto grow = [&](int count) {
      for (int i = 0; i < count; ++i) {
        values.push_back(kind.next(random, values));
        tree.add({values.back(), QString::number(values.size())});
      }
    };
    auto check = [&](const char *stage) {
      std::vector<const KLBKTreeNode<HashRecord> *> nodes;
      const bktree_detail::FlatIndex index = bktree_detail::makeFlatIndex(*tree.rootNode(), nodes);
      auto listed = [&](quint64 query, qint64 threshold, FlatSearchMethod method) {
        QStringList list;
        for (const quint32 node : bktree_detail::flatSearch(index, query, threshold, method))
          list << uuids(nodes[node]->records());
        return list;
      };
      for (qint64 threshold = 0; threshold <= 13; ++threshold) {
        for (int q = 0; q < 30; ++q) {
          // Stored keys, keys moved by up to the radius and beyond, and unrelated ones.
          const quint64 stored = values[random() % values.size()];
          const quint64 query = q % 3 == 0 ? stored : q % 3 == 1 ? flip(random, stored, q % 16) : random();
          std::vector<HashRecord> walked;
          tree.rootNode()->search(query, threshold, std::nullopt, nullptr, walked);
          const QStringList expected = uuids(walked);
          if (q % 3 == 0) {
            EXPECT_FALSE(expected.isEmpty());
          }
          EXPECT_EQ(uuids(tree.search(query, threshold)), expected) << stage << ", threshold " << threshold;
          EXPECT_EQ(listed(query, threshold, FlatSearchMethod::walk), expected) << stage << ", threshold " << threshold;
          EXPECT_EQ(listed(query, threshold, FlatSearchMethod::scan), expected) << stage << ", threshold " << threshold;
          if (threshold < bktree_detail::kBlockCount) {
            EXPECT_EQ(listed(query, threshold, FlatSearchMethod::blocks), expected)
                << stage << ", threshold " << threshold;
          }
        }
      }
    };
    grow(2000);
    check("built");
    grow(300);
    check("grown after a search");
  }
}

// Distances that are truncated reals break the triangle inequality by up to one; distances above 64 happen with
// the print distance. Neither may lose a match.
TEST(BKTree, TruncatedAndLargeDistancesLoseNoMatch)
{
  {
    KLBKTree<LineRecord> tree;
    tree.add({{0.0}, QStringLiteral("root")});
    tree.add({{1.9}, QStringLiteral("edge")}); // hangs at 1; 1.1 from the query below
    EXPECT_EQ(uuids(tree.search({3.0}, 1)), QStringList{"edge"});
  }
  {
    KLBKTree<LineRecord> tree;
    tree.add({{0.0}, QStringLiteral("root")});
    tree.add({{100.0}, QStringLiteral("far")});
    tree.add({{150.5}, QStringLiteral("farther")});
    EXPECT_EQ(uuids(tree.search({100.0}, 0)), QStringList{"far"});
    EXPECT_EQ(uuids(tree.search({150.0}, 1)), QStringList{"farther"});
  }
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> position(-10, 3010);
  std::uniform_real_distribution<double> fraction(0, 0.9);
  std::vector<LineRecord> records;
  KLBKTree<LineRecord> tree;
  // At least 1.1 apart, so no two records share a node (distance 0) while their distances to a query differ.
  for (int i = 0; i < 1500; ++i)
    records.push_back({{2.0 * i + fraction(random)}, QString::number(i)});
  std::shuffle(records.begin(), records.end(), random);
  for (const auto &record : records)
    tree.add(record);
  for (qint64 threshold : {0, 1, 3, 70}) {
    for (int q = 0; q < 100; ++q) {
      const LinePoint query{position(random)};
      qsizetype expected = 0;
      for (const auto &record : records)
        expected += TWKHashValueTraits<LinePoint>::distance(record.value, query) <= threshold;
      EXPECT_EQ(qsizetype(tree.search(query, threshold).size()), expected) << "threshold " << threshold;
    }
  }
}

TEST(BKTree, DistanceFailuresFailInsertionWithoutChangeAndSkipSubtreesInSearch)
{
  KLBKTree<TestRecord<QByteArray>> raw;
  raw.add({QByteArrayLiteral("a"), QStringLiteral("first")});
  try {
    raw.add({QByteArrayLiteral("b"), QStringLiteral("second")});
    FAIL() << "raw data has no distance";
  } catch (const RLErrorException &exception) {
    EXPECT_EQ(exception.error().domain(), QStringLiteral("KLErrorDomain"));
    EXPECT_EQ(exception.error().code(), 1509);
    EXPECT_TRUE(exception.error().localizedDescription().startsWith(QStringLiteral("Error comparing hash distance ")));
    EXPECT_EQ(exception.error().localizedRecoverySuggestion(),
              QStringLiteral("Could not compare distance between \u201Cfirst\u201D and \u201Csecond\u201D"));
  }
  EXPECT_EQ(uuids(raw.rootNode()->records()), QStringList{"first"});
  EXPECT_TRUE(raw.rootNode()->children().empty());

  // A failure deeper down leaves the tree as it was too.
  KLBKTree<LineRecord> tree;
  tree.add({{0.0}, QStringLiteral("root")});
  EXPECT_THROW(tree.add({{NAN}, QStringLiteral("nothing")}), RLErrorException);
  tree.add({{5.0}, QStringLiteral("five")});
  EXPECT_EQ(tree.rootNode()->children().size(), 1u);

  const auto writer = std::make_shared<test::CollectingWriter>();
  tree.setLogger(test::collectingLogger(writer));
  EXPECT_TRUE(tree.search({NAN}, 100).empty());
  EXPECT_TRUE(writer->snapshot().join('\n').contains(QStringLiteral("No distance to nothing")));
}

TEST(BKTree, DebugLinesNameNodesAndDistances)
{
  const auto writer = std::make_shared<test::CollectingWriter>();
  auto logger = test::collectingLogger(writer);
  logger->enableDebugLogging();
  KLBKTree<HashRecord> tree(logger);
  tree.add({0, QStringLiteral("A")});
  tree.add({0, QStringLiteral("A")});
  tree.add({0b101, QStringLiteral("B")});
  tree.search(0b100, 1, KLObjectIdentifier(QStringLiteral("Q"), QStringLiteral("L")));
  const QString log = writer->snapshot().join('\n');
  EXPECT_TRUE(
      log.contains(QStringLiteral("Attempted to add same asset identifier to BK tree twice {library: L, uuid A}")))
      << qPrintable(log);
  EXPECT_TRUE(log.contains(QStringLiteral("distance: \"A\", \"B\", 2")));
  EXPECT_TRUE(
      log.contains(QStringLiteral("Node {library: L, uuid A} adding child {library: L, uuid B} with distance 2")));
  EXPECT_TRUE(log.contains(QStringLiteral("New node for <05000000 00000000>")));
  EXPECT_TRUE(log.contains(QStringLiteral("Finding matches with threshold 1 for {library: L, uuid Q}")));
  EXPECT_TRUE(log.contains(QStringLiteral("distance: \"A:L\", \"Q:L\", 1")));
}

} // namespace
} // namespace velmora
