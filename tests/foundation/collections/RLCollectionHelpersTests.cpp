/*
 * Tests the QVariant collection helpers for lists and maps: mapping and filtering with a stop
 * flag, matching elements by the value at a key path, sorting and sorted insertion, property-list
 * dictionary files and their errors, and reading bools and integers from maps. Elements are mostly
 * maps built by item(), which leaves the group key out when given an invalid QVariant, so absent
 * keys can be told apart from present values. A lazily filled array closes the file.
 */
#include "foundation/collections/RLCollectionHelpers.h"
#include "tests/foundation/observation/ObservationTestTypes.h"

#include <QSize>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;

namespace {
// An invalid group leaves the key out rather than storing an invalid value.
QVariantMap item(const QString &name, const QVariant &group)
{
  QVariantMap map{{"name", name}};
  if (group.isValid())
    map.insert("group", group);
  return map;
}
} // namespace

TEST(RLCollectionHelpers, MappingDropsAbsentResultsAndHonoursStop)
{
  const QVariantList numbers{1, 2, 3, 4, 5, 6};
  // An invalid result drops the element, so only the odd numbers remain.
  const QVariantList odd = rl_arrayByApplyingBlockToObjects(
      numbers, [](const QVariant &value, qsizetype, bool *) { return value.toInt() % 2 ? value : QVariant(); });
  EXPECT_EQ(odd, (QVariantList{1, 3, 5}));
  // Stop is set at index 2, so the walk ends after 3 has been kept.
  const QVariantList firstThree =
      rl_arrayByApplyingBlockToObjects(numbers, [](const QVariant &value, qsizetype index, bool *stop) {
        *stop = index == 2;
        return value;
      });
  EXPECT_EQ(firstThree, (QVariantList{1, 2, 3}));
  // Dividing by 4 maps 1 to 3 onto 0 and 4 to 6 onto 1; the set form keeps one of each.
  const QVariantList set =
      rl_setByApplyingBlockToObjects(numbers, [](const QVariant &value, bool *) { return value.toInt() / 4; });
  EXPECT_EQ(set, (QVariantList{0, 1}));

  const QVariantList objects{item("a", 1), item("b", QVariant()), item("a", 2), QVariantMap{{"group", 3}}};
  // Keys come from name and values from group; the element without a name gives no entry, hence 2
  // entries.
  const QVariantMap byName = rl_dictionaryWithKeyPathForKeys(objects, "name", "group");
  EXPECT_EQ(byName.size(), 2);
  EXPECT_EQ(byName.value("a").toInt(), 2); // the later element wins
  // b has no group, so its entry holds a null value rather than being left out.
  EXPECT_TRUE(byName.value("b").isValid() && byName.value("b").isNull());
}

TEST(RLCollectionHelpers, MatchingRules)
{
  const QVariantList objects{item("a", 1), item("b", QVariant()), item("c", 1.0), item("d", 2)};
  EXPECT_EQ(rl_arrayByMatchingValue(objects, 1, "group").size(), 2); // 1 equals 1.0
  // An absent target matches absent values under the equality rule, and nothing under the predicate rule.
  EXPECT_EQ(rl_arrayByMatchingValue(objects, QVariant(), "group"), QVariantList{objects[1]});
  EXPECT_FALSE(rl_objectMatchingValue(objects, QVariant(), "group").isValid());
  // d is the only element whose group is 2.
  EXPECT_EQ(rl_objectMatchingValue(objects, 2, "group"), objects[3]);
  EXPECT_EQ(rl_indexOfObjectMatchingValue(objects, 2, "group"), 3);
  // Not found is the largest qsizetype, not -1.
  EXPECT_EQ(rl_indexOfObjectMatchingValue(objects, 9, "group"), RLNotFound);
  EXPECT_EQ(RLNotFound, std::numeric_limits<qsizetype>::max());
  auto greater = [](const QVariant &value, const QVariant &target) { return value.toInt() > target.toInt(); };
  // With a predicate, the first element whose group exceeds 1 is d, with group 2.
  EXPECT_EQ(rl_objectMatchingValue(objects, 1, "group", greater), objects[3]);

  const QVariantMap dictionary{{"x", item("a", 1)}, {"y", item("b", 2)}, {"z", item("c", 2)}};
  // y and z both have group 2; y comes first in the map's key order and is returned.
  EXPECT_EQ(rl_keyOfObjectMatchingValue(dictionary, 2, "group"), "y");
  // No match gives a null string.
  EXPECT_TRUE(rl_keyOfObjectMatchingValue(dictionary, 5, "group").isNull());
  EXPECT_EQ(rl_dictionaryByMatchingValue(dictionary, 2, "group").keys(), (QStringList{"y", "z"}));
  // Two equal maps collapse to one element in the set form.
  EXPECT_EQ(rl_setByMatchingValue(QVariantList{item("a", 1), item("a", 1)}, 1, "group").size(), 1);
}

TEST(RLCollectionHelpers, IndexAndKeyMatchingSkipElementsWithoutTheKey)
{
  auto person = TestPerson::make("Ada");
  // A text element defines no "name" key; the index form passes over it.
  const QVariantList objects{"plain text", person->toVariant(), item("Ada", 1)};
  EXPECT_EQ(rl_indexOfObjectMatchingValue(objects, "Ada", "name"), 1);
  const QVariantMap dictionary{{"a", "plain text"}, {"b", item("Ada", 1)}};
  EXPECT_EQ(rl_keyOfObjectMatchingValue(dictionary, "Ada", "name"), "b");
}

TEST(RLCollectionHelpers, SortingAndSortedInsertion)
{
  auto p1 = TestPerson::make("b"), p2 = TestPerson::make("a"), p3 = TestPerson::make("c");
  const QVariantList people{p1->toVariant(), p2->toVariant(), p3->toVariant()};
  // Sorted by name: a (p2), b (p1), c (p3).
  EXPECT_EQ(rl_sortedArrayUsingKeyPath(people, "name"), (QVariantList{people[1], people[0], people[2]}));
  // Negating the three-way comparison gives descending order.
  EXPECT_EQ(rl_sortedArrayUsingComparator(QVariantList{3, 1, 2},
                                          [](const QVariant &a, const QVariant &b) { return -RLCompareValues(a, b); }),
            (QVariantList{3, 2, 1}));
  // Absent values sort first.
  EXPECT_EQ(rl_sortedArrayUsingKeyPath(QVariantList{item("x", 2), item("y", QVariant()), item("z", 1)}, "group")
                .first()
                .toMap()
                .value("name"),
            "y");

  const QVariantList sorted{1, 2, 2, 3};
  struct Case
  {
    int value;
    qsizetype index;
  };
  // 2 goes to index 1, before the existing 2s; 0 goes first, 4 after everything, and 3 at index 3,
  // before the existing 3.
  for (const Case &c : {Case{2, 1}, Case{0, 0}, Case{4, 4}, Case{3, 3}})
    EXPECT_EQ(rl_insertionIndexForObject(sorted, c.value), c.index) << c.value;
  EXPECT_EQ(rl_insertionIndexForObject(QVariantList(), 5), 0);
  QVariantList list{1, 3};
  rl_insertObjectSorted(list, 2);
  EXPECT_EQ(list, (QVariantList{1, 2, 3}));
}

TEST(RLCollectionHelpers, DictionaryFilesReportTheirErrors)
{
  QTemporaryDir dir;
  const QString path = dir.filePath("values.plist");
  // Atomic mode writes the nested list too; reading through the URL form must give the same
  // dictionary.
  EXPECT_TRUE(rl_writeToFile({{"a", 1}, {"b", QVariantList{"x"}}}, path, RLFileWriting::Atomic));
  auto read = rl_dictionaryWithContentsOfFile(path);
  ASSERT_TRUE(read.has_value());
  // Read through toLongLong so the test does not depend on the integer width stored in the file.
  EXPECT_EQ(read->value("a").toLongLong(), 1);
  EXPECT_EQ(rl_dictionaryWithContentsOfURL(QUrl::fromLocalFile(path)), read);

  // A value with no property-list form: nothing is written.
  const QString badPath = dir.filePath("bad.plist");
  // A QSize has no property-list form; the write fails with an error and leaves no file behind.
  const RLResult<> refused = rl_writeToFile({{"a", QVariant::fromValue(QSize(1, 2))}}, badPath, RLFileWriting::InPlace);
  EXPECT_FALSE(refused);
  EXPECT_TRUE(refused.errorOrNone());
  EXPECT_FALSE(QFile::exists(badPath));

  const QString arrayPath = dir.filePath("array.plist");
  QFile file(arrayPath);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // A well-formed property list whose root is an array, not a dictionary.
  file.write(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array><string>x</string></array></plist>\n");
  file.close();
  const auto notADictionary = rl_dictionaryWithContentsOfFile(arrayPath);
  EXPECT_FALSE(notADictionary.has_value());
  EXPECT_EQ(notADictionary.errorOrNone().localizedDescription(),
            QStringLiteral("The contents of the file at %1 are not an NSDictionary").arg(arrayPath));
  // A file that does not exist also gives an error.
  const auto missing = rl_dictionaryWithContentsOfFile(dir.filePath("missing.plist"));
  EXPECT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.errorOrNone());
}

TEST(RLCollectionHelpers, DictionaryConveniences)
{
  // 0x100000005 is 2^32 + 5, so keeping the low 32 bits leaves 5.
  QVariantMap map{{"a", 1}, {"b", 2}, {"c", 1}, {"flag", true}, {"big", qint64(0x100000005)}};
  EXPECT_TRUE(rl_containsObject(map, 2));
  EXPECT_TRUE(rl_boolForKey(map, "flag"));
  EXPECT_FALSE(rl_boolForKey(map, "missing"));
  EXPECT_EQ(rl_integerForKey(map, "big"), 5); // read as a 32-bit integer
  EXPECT_EQ(rl_integerForKey(map, "missing"), 0);
  // Texts are read as the platform reads them.
  const std::pair<QString, bool> flags[] = {{"YES", true},  {"NO", false},  {"no", false},    {"0", false},
                                            {" 007", true}, {"true", true}, {"false", false}, {"", false}};
  // YES, " 007" and true read as true; NO, no, 0, false and the empty text read as false.
  for (const auto &[text, expected] : flags)
    EXPECT_EQ(rl_boolForKey({{"k", text}}, "k"), expected) << text.toStdString();
  // The leading number is read up to the first non-digit, with leading spaces skipped, and 0
  // results when none starts the text; 99999999999 is clamped to the 32-bit maximum 2147483647.
  const std::pair<QString, qint64> numbers[] = {{"12abc", 12}, {" -7", -7}, {"x1", 0}, {"99999999999", 2147483647}};
  for (const auto &[text, expected] : numbers)
    EXPECT_EQ(rl_integerForKey({{"k", text}}, "k"), expected) << text.toStdString();
  // Every entry whose value equals 1 goes: a, c and flag, leaving b and big.
  rl_removeObject(map, 1);
  EXPECT_EQ(map.keys(), (QStringList{"b", "big"})); // true counts as the number 1
  // Keys and values swap places.
  EXPECT_EQ(rl_inverseDictionary({{"x", "1"}, {"y", "2"}}), (QVariantMap{{"1", "x"}, {"2", "y"}}));

  int calls = 0;
  // The factory runs only when the key is absent and its result is stored, so the second call
  // finds 7 and ignores 8.
  EXPECT_EQ(rl_objectForKey(map, "made",
                            [&] {
                              ++calls;
                              return QVariant(7);
                            })
                .toInt(),
            7);
  EXPECT_EQ(rl_objectForKey(map, "made",
                            [&] {
                              ++calls;
                              return QVariant(8);
                            })
                .toInt(),
            7);
  EXPECT_EQ(calls, 1);
  // With an empty factory the result is invalid and nothing is stored.
  EXPECT_FALSE(rl_objectForKey(map, "none", {}).isValid());
  EXPECT_FALSE(map.contains("none"));

  RLKeyValueChangeRecord change;
  change.oldValue = QVariantList{"a", "b"};
  change.newValue = QVariantList{"b", "c"};
  QVariantList added, removed;
  // Fills the out lists by the same rule as the generic form; a default record leaves both empty,
  // even after an earlier call had filled them.
  rl_kvoChangeGetAddedObjects(change, &added, &removed);
  EXPECT_EQ(added, QVariantList{"c"});
  EXPECT_EQ(removed, QVariantList{"a"});
  rl_kvoChangeGetAddedObjects(RLKeyValueChangeRecord(), &added, &removed);
  EXPECT_TRUE(added.isEmpty() && removed.isEmpty());
}

TEST(RLCollectionHelpers, ListConveniencesAndDeepCopy)
{
  // Every 1 is removed, not just the first.
  EXPECT_EQ(rl_arrayByRemovingObject({1, 2, 1, 3}, 1), (QVariantList{2, 3}));
  EXPECT_EQ(rl_arrayByRemovingObjectsInArray({1, 2, 3, 4}, {2, 4}), (QVariantList{1, 3}));
  // A single value is wrapped, a list passes through, and an invalid value gives an empty list.
  EXPECT_EQ(rl_objectAsArray(5), QVariantList{5});
  EXPECT_EQ(rl_objectAsArray(QVariantList{1, 2}), (QVariantList{1, 2}));
  EXPECT_TRUE(rl_objectAsArray(QVariant()).isEmpty());

  const QVariantList numbers{1, 2, 3, 2, 4};
  auto even = [](const QVariant &value, qsizetype, bool *) { return value.toInt() % 2 == 0; };
  EXPECT_EQ(rl_filteredArrayByPassingTest(numbers, even), (QVariantList{2, 2, 4}));
  // The first element passing the test, 2, is returned; when none passes, the result is invalid.
  EXPECT_EQ(rl_objectPassingTest(numbers, even).toInt(), 2);
  EXPECT_FALSE(rl_objectPassingTest(numbers, [](const QVariant &, qsizetype, bool *) { return false; }).isValid());
  // The stop flag ends the walk after the current element, whose answer still counts.
  EXPECT_EQ(rl_filteredSetByPassingTest(numbers,
                                        [](const QVariant &value, bool *stop) {
                                          *stop = value.toInt() == 3;
                                          return value.toInt() >= 2;
                                        }),
            (QVariantList{2, 3}));

  const QVariantList original{QVariantMap{{"k", QVariantList{1}}}};
  // Setting k through the copy changes only the copy; the original's nested map and list keep
  // their values.
  QVariant copy = rl_deepCopy(original);
  ASSERT_TRUE(RLSetValueForKeyPath(copy, "k", 2));
  EXPECT_EQ(original, (QVariantList{QVariantMap{{"k", QVariantList{1}}}}));
  EXPECT_EQ(copy.toList().first().toMap().value("k").toInt(), 2);
}

TEST(RLLazyArray, ComputesOnFirstAccessAndRetriesAbsentAnswers)
{
  int calls = 0;
  // The count is fixed when the array is made, and the function gets the index to compute.
  RLLazyArray array(3, [&](qsizetype index) {
    ++calls;
    return index == 1 ? QVariant() : QVariant(index * 10);
  });
  EXPECT_EQ(array.count(), 3);
  EXPECT_EQ(array[2].toInt(), 20);
  EXPECT_EQ(array[2].toInt(), 20);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(array[1].isValid());
  EXPECT_FALSE(array[1].isValid());
  // An invalid answer is not cached: two reads of index 2 make one call, two reads of index 1 make
  // two more, so calls reaches 3 and only index 2 stays cached.
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(array.cachedObjects().size(), 1);
}
