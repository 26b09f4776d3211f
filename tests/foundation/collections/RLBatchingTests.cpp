/*
 * Pins the edge rules of the batching helpers: RLBatches splits lazily, RLSplit splits eagerly,
 * and RLBatch pulls up to a maximum from a next function. The lazy and eager forms differ on empty
 * input, and a negative maximum ends the process.
 */
#include "foundation/collections/RLBatching.h"

#include <QString>

#include <gtest/gtest.h>

#include <list>

using namespace velmora;

namespace {
using Batches = std::vector<std::vector<int>>;
// 1 to n inclusive; empty when n is 0 or less.
std::vector<int> upTo(int n)
{
  std::vector<int> result;
  for (int i = 1; i <= n; ++i)
    result.push_back(i);
  return result;
}
} // namespace

TEST(RLBatching, LazyBatchesEdgeRules)
{
  struct Case
  {
    int count;
    qint64 size;
    Batches expected;
  };
  // A size of 0 or below puts everything in one batch. With zero elements, size 0 still gives one
  // empty batch while size 2 gives none.
  const std::vector<Case> cases{
      {7, 3, {{1, 2, 3}, {4, 5, 6}, {7}}},
      {6, 3, {{1, 2, 3}, {4, 5, 6}}},
      {7, 0, {upTo(7)}},
      {7, -5, {upTo(7)}},
      {0, 0, {{}}},
      {0, 2, {}},
  };
  for (const Case &c : cases) {
    const auto sequence = RLBatches(upTo(c.count), c.size);
    EXPECT_EQ(sequence.toVector(), c.expected) << c.count << " by " << c.size;
    EXPECT_EQ(sequence.toVector(), c.expected) << "second iteration";
  }

  // Works on collections stepped one position at a time.
  const std::list<QString> names{"a", "b", "c"};
  auto iterator = RLBatches(names, 2).makeIterator();
  EXPECT_EQ(iterator.next(), (std::vector<QString>{"a", "b"}));
  auto shared = iterator; // copies share the position
  EXPECT_EQ(shared.next(), (std::vector<QString>{"c"}));
  // The copy moved the shared position past c, so the original finds nothing and stays exhausted
  // on repeated calls.
  EXPECT_FALSE(iterator.next().has_value());
  EXPECT_FALSE(iterator.next().has_value());
}

TEST(RLBatching, EagerSplitEdgeRules)
{
  const QStringList letters{"a", "b", "c", "d", "e"};
  // Five letters by 2 give batches of 2, 2 and the 1 left over; a size of 5 or more gives one
  // batch.
  EXPECT_EQ(RLSplit(letters, 2), (std::vector<QStringList>{{"a", "b"}, {"c", "d"}, {"e"}}));
  EXPECT_EQ(RLSplit(letters, 5), std::vector<QStringList>{letters});
  EXPECT_EQ(RLSplit(letters, 10), std::vector<QStringList>{letters});
  // Unlike the lazy form, an empty list yields one empty batch for every size, even 3 or -1.
  for (qint64 size : {qint64(3), qint64(0), qint64(-1)})
    EXPECT_EQ(RLSplit(QStringList(), size), std::vector<QStringList>{QStringList()}) << size;
}

TEST(RLBatching, PullingFromAnIterator)
{
  const std::vector<int> source = upTo(5);
  size_t position = 0;
  int asked = 0;
  auto next = [&]() -> std::optional<int> {
    ++asked;
    if (position >= source.size())
      return std::nullopt;
    return source[position++];
  };
  EXPECT_EQ(RLBatch(next, 0), std::vector<int>{});
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(RLBatch(next, 3), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(RLBatch(next, 3), (std::vector<int>{4, 5}));
  EXPECT_EQ(RLBatch(next, 3), std::vector<int>{});
  // 9 means three calls each time with size 3: next is asked the full maximum even after it
  // returned nullopt, while size 0 asks nothing.
  EXPECT_EQ(asked, 9);
}

// A negative maximum ends the process with a message containing "negative maximum size"; the death
// test runs it in a child process.
TEST(RLBatchingDeathTest, NegativeMaximumStopsTheProcess)
{
  auto next = []() -> std::optional<int> { return 1; };
  EXPECT_DEATH(RLBatch(next, -1), "negative maximum size");
}
