/*
 * Checks that RLWeakArray and RLWeakDictionary hold weak references: releasing the last strong
 * pointer frees the object. The container keeps its slot or key, which reads as null until
 * removed. The helper names prints such a slot as "-" so a test can see where it is. A further
 * test checks that RLSelectionCountOf classifies a list as none, one or multiple and still gives
 * back all its elements.
 */
#include "foundation/collections/RLWeakContainers.h"

#include <QString>

#include <gtest/gtest.h>

using namespace velmora;

namespace {
struct Item
{
  QString name;
};
std::shared_ptr<Item> make(const QString &name)
{
  return std::make_shared<Item>(Item{name});
}
QStringList names(const RLWeakArray<Item> &array)
{
  QStringList result;
  for (const auto &item : array)
    result << (item ? item->name : QStringLiteral("-"));
  return result;
}
} // namespace

TEST(RLWeakArray, ReleasedSlotsReadAsNullUntilRemoved)
{
  auto a = make("a"), b = make("b"), c = make("c");
  RLWeakArray<Item> array{a, b, c};
  // A copy taken before the release keeps all three slots, even after the original drops its null.
  const RLWeakArray<Item> copy = array;
  std::weak_ptr<Item> watch = b;
  b.reset();
  EXPECT_TRUE(watch.expired()); // the array did not keep it alive
  EXPECT_EQ(array.count(), 3);
  EXPECT_EQ(names(array), (QStringList{"a", "-", "c"}));
  array.removeWeakNils();
  EXPECT_EQ(names(array), (QStringList{"a", "c"}));
  EXPECT_EQ(copy.count(), 3); // copies keep their own slots
  array.removeAt(0);
  EXPECT_EQ(array[0]->name, "c");

  const RLWeakArray<Item> empty;
  EXPECT_EQ(empty.startIndex(), 0);
  EXPECT_EQ(empty.endIndex(), 0);
  EXPECT_TRUE(empty.begin() == empty.end());
}

TEST(RLWeakDictionary, ReleasedValuesStayStoredUntilRemoveNils)
{
  auto value = make("v");
  RLWeakDictionary<QString, Item> dictionary{{"k", value}};
  auto iterator = dictionary.makeIterator();
  EXPECT_EQ(dictionary["k"]->name, "v");
  value.reset();
  // Once the value is released, values() and new iterators skip the key, while storedKeys still
  // lists it. checkEmpty counts only live values.
  EXPECT_EQ(dictionary["k"], nullptr);
  EXPECT_TRUE(dictionary.values().empty());
  EXPECT_FALSE(dictionary.makeIterator().next().has_value());
  EXPECT_FALSE(iterator.next().has_value()); // an iterator started earlier also skips it
  EXPECT_EQ(dictionary.storedKeys(), QList<QString>{"k"});
  EXPECT_TRUE(dictionary.checkEmpty());

  auto kept = make("kept");
  // After these two writes, only a is stored; the released entry under k is gone.
  dictionary.setValue("a", kept);
  dictionary.setValue("missing", nullptr); // absent under an absent key changes nothing
  EXPECT_EQ(dictionary.storedKeys(), QList<QString>{"a"});
  auto live = dictionary.makeIterator();
  dictionary.setValue("a", nullptr); // does not affect the iteration under way
  auto pair = live.next();
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->first, "a");
  EXPECT_EQ(pair->second.get(), kept.get());
}

TEST(RLSelectionCount, ClassifiesCollections)
{
  using List = std::vector<int>;
  // None holds nothing. One keeps its element in one. Multiple keeps the list in multiple.
  const auto none = RLSelectionCountOf(List{});
  EXPECT_EQ(none.kind, RLSelectionCount<List>::None);
  EXPECT_TRUE(none.allElements().empty());
  const auto one = RLSelectionCountOf(List{7});
  EXPECT_EQ(one.kind, RLSelectionCount<List>::One);
  EXPECT_EQ(one.one, 7);
  EXPECT_EQ(one.allElements(), List{7});
  const auto many = RLSelectionCountOf(List{1, 2});
  EXPECT_EQ(many.kind, RLSelectionCount<List>::Multiple);
  EXPECT_EQ(many.multiple, (List{1, 2}));
  EXPECT_EQ(many.allElements(), (List{1, 2}));
}
