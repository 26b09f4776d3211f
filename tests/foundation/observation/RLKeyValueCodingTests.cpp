/*
 * Tests key-value coding on TestPerson objects and on plain variant trees. It covers reading and
 * writing keys declared in a key table, the errors for undefined keys, unconvertible values and
 * read-only keys, and key paths that step through objects, maps and lists. It also covers a
 * subclass table chained onto its base. Each lookup returns an RLResult, which the tests check
 * both as a boolean and through value_or and errorOrNone. Objects travel inside a QVariant as
 * shared pointers to the base type.
 */
#include "tests/foundation/observation/ObservationTestTypes.h"

#include <gtest/gtest.h>

using namespace velmora;

TEST(RLKeyValueCoding, ReadsAndWritesDeclaredKeysWithConversion)
{
  auto person = TestPerson::make("Ada");
  EXPECT_EQ(person->valueForKey("name")->toString(), "Ada");
  // The write succeeds only after the int variant is converted to the key's type, and the result
  // converts to true.
  EXPECT_TRUE(person->setValueForKey("age", QVariant(36)));
  EXPECT_EQ(person->age(), 36);
  // The integer comes back as the property-list integer type.
  EXPECT_EQ(person->valueForKey("age")->typeId(), QMetaType::LongLong);
  // keys() is compared as an ordered list, so this also fixes the order in which the table reports
  // its keys.
  EXPECT_EQ(person->staticKeyTable().keys(), (QStringList{"name", "age", "child", "items"}));
}

TEST(RLKeyValueCoding, RefusesUndefinedKeysAndWrongValuesWithErrors)
{
  auto person = TestPerson::make("Ada");
  // The misspelt key yields a result that converts to false and carries an error in place of a
  // value.
  const RLResult<QVariant> misspelt = person->valueForKey("nmae");
  EXPECT_FALSE(misspelt);
  RLError error = misspelt.errorOrNone();
  EXPECT_EQ(error.domain(), RLKeyValueCodingErrorDomain);
  EXPECT_EQ(error.code(), RLKeyValueCodingUndefinedKeyError);
  // The description names the key that failed, so a log line shows which lookup went wrong.
  EXPECT_TRUE(error.localizedDescription().contains("nmae"));

  RLResult<> set = person->setValueForKey("missing", "x");
  EXPECT_FALSE(set);
  EXPECT_EQ(set.errorOrNone().code(), RLKeyValueCodingUndefinedKeyError);

  // A list does not convert to an integer; a text that is no number does not either.
  set = person->setValueForKey("age", QVariantList{1, 2});
  EXPECT_FALSE(set);
  EXPECT_EQ(set.errorOrNone().code(), RLKeyValueCodingInvalidValueError);
  // The rejected value left age at its starting 0, so a failed conversion writes nothing.
  EXPECT_EQ(person->age(), 0);

  // A caller that treats an undefined key as absent says so.
  EXPECT_FALSE(person->valueForKey("missing").value_or(QVariant()).isValid());

  const RLResult<QVariant> name = person->valueForKey("name");
  EXPECT_TRUE(name.value_or(QVariant()).isValid());
  // A successful result has no error; the empty error converts to false.
  EXPECT_FALSE(name.errorOrNone());
}

TEST(RLKeyValueCoding, KeyPathsCrossObjectsDictionariesAndLists)
{
  auto parent = TestPerson::make("Parent");
  auto child = TestPerson::make("Child");
  parent->setChild(child);
  child->setItems({QVariantMap{{"title", "first"}}, QVariantMap{{"title", "second"}}});

  EXPECT_EQ(parent->valueForKeyPath("child.name")->toString(), "Child");
  // At a list the rest of the path is applied to each element and the results are collected: two
  // maps give ["first", "second"].
  EXPECT_EQ(parent->valueForKeyPath("child.items.title")->toList(), (QVariantList{"first", "second"}));

  // objectVariant wraps the parent so that a path can step from a plain map into an object.
  const QVariant root = QVariantMap{{"owner", objectVariant(parent)}, {"tags", QVariantList{"a"}}};
  EXPECT_EQ(RLValueForKeyPath(root, "owner.child.name")->toString(), "Child");
  // A missing dictionary entry and an absent object both read as absent, without error.
  RLResult<QVariant> value = RLValueForKeyPath(root, "nothing.deeper");
  EXPECT_FALSE(value.value_or(QVariant()).isValid());
  EXPECT_FALSE(value.errorOrNone());
  // The child has no child of its own, so the path stops at an absent value rather than an error.
  value = parent->valueForKeyPath("child.child.name");
  EXPECT_FALSE(value.value_or(QVariant()).isValid());
  EXPECT_FALSE(value.errorOrNone());
  // A text defines no keys.
  value = RLValueForKeyPath(root, "tags.length");
  EXPECT_FALSE(value.value_or(QVariant()).isValid());
  // The step into the list maps over its one text element, and that element's error comes out of
  // the whole path instead of being turned into an absent value.
  EXPECT_EQ(value.errorOrNone().code(), RLKeyValueCodingUndefinedKeyError);
}

TEST(RLKeyValueCoding, SetsThroughKeyPathsWritingDictionaryCopiesBack)
{
  auto parent = TestPerson::make("Parent");
  parent->setChild(TestPerson::make("Child"));
  EXPECT_TRUE(parent->setValueForKeyPath("child.name", "Renamed"));
  EXPECT_EQ(parent->child()->name(), "Renamed");

  QVariant root = QVariantMap{{"a", QVariantMap{{"b", 1}}}};
  // root is taken by reference; the inner map is a value, so the changed copy must be written back
  // into root for the next read to see 2.
  EXPECT_TRUE(RLSetValueForKeyPath(root, "a.b", 2));
  EXPECT_EQ(RLValueForKeyPath(root, "a.b")->toInt(), 2);

  parent->setItems({QVariantMap{{"x", 1}}});
  // The value is written whole into x of each element, not spread across the elements: the one map
  // gets x = [5], so the read gives [[5]].
  EXPECT_TRUE(parent->setValueForKeyPath("items.x", QVariantList{5}));
  EXPECT_EQ(parent->valueForKeyPath("items.x")->toList(), (QVariantList{QVariantList{5}}));

  // Deeper paths through a list reach into each element.
  QVariant rows = QVariantList{QVariantMap{{"a", QVariantMap{{"b", 1}}}}, QVariantMap{{"a", QVariantMap{{"b", 2}}}}};
  EXPECT_TRUE(RLSetValueForKeyPath(rows, "a.b", 5));
  // Each row received 5, so reading maps over both rows and gives [5, 5].
  EXPECT_EQ(RLValueForKeyPath(rows, "a.b")->toList(), (QVariantList{5, 5}));
  parent->setItems({QVariantMap{{"a", QVariantMap{{"b", 1}, {"c", 3}}}}});
  EXPECT_TRUE(parent->setValueForKeyPath("items.a.b", 7));
  // Only b changed and c survived, so the nested map was copied, edited and written back whole at
  // each level.
  EXPECT_EQ(parent->items(), (QVariantList{QVariantMap{{"a", QVariantMap{{"b", 7}, {"c", 3}}}}}));
}

TEST(RLKeyValueCoding, ObjectsTravelInVariantsAsBasePointers)
{
  auto person = TestPerson::make("Ada");
  const QVariant value = person->toVariant();
  // The base-pointer form and the original share one object, so the variant does not copy the
  // person.
  EXPECT_EQ(RLObjectFromVariant(value).get(), person.get());
  EXPECT_EQ(RLFromVariant<std::shared_ptr<TestPerson>>(value)->get(), person.get());
  // A text variant holds no object, so the typed conversion gives an empty optional instead of a
  // null pointer.
  EXPECT_FALSE(RLFromVariant<std::shared_ptr<TestPerson>>(QVariant("text")).has_value());
  // An object not held by a shared pointer has no variant form.
  TestPerson onStack;
  EXPECT_FALSE(onStack.toVariant().isValid());
}

namespace {
// A subclass adds a key and replaces one of its base's keys.
class TestEmployee : public TestPerson
{
public:
  // Declares the staticKeyTable defined below, which gives the subclass its own table.
  RL_DECLARE_KEY_TABLE()
  QString title() const { return "Engineer"; }
};

const RLKeyTable &TestEmployee::staticKeyTable()
{
  // The function-local static builds the table once. Passing the base table makes lookups fall
  // through to TestPerson's keys, and the computed "name" entry shadows the base's entry without a
  // setter.
  static const RLKeyTable table =
      RLKeyTable(&TestPerson::staticKeyTable())
          .property("title", &TestEmployee::title)
          .computed<TestEmployee>("name", [](const TestEmployee &employee) { return "Dr. " + employee.name(); });
  return table;
}
} // namespace

TEST(RLKeyValueCoding, SubclassTablesExtendAndOverrideTheirBase)
{
  auto employee = std::make_shared<TestEmployee>();
  employee->setName("Lin");
  employee->setAge(40);
  EXPECT_EQ(employee->valueForKey("title")->toString(), "Engineer");
  EXPECT_EQ(employee->valueForKey("name")->toString(), "Dr. Lin");
  EXPECT_EQ(employee->valueForKey("age")->toLongLong(), 40); // inherited
  // keyTable() on the object gives the subclass table; the new key follows the base keys, and the
  // replaced "name" keeps the base's position.
  EXPECT_EQ(employee->keyTable().keys(), (QStringList{"name", "age", "child", "items", "title"}));
  // The replacing key has no setter, so the key is read-only on the subclass.
  const RLResult<> set = employee->setValueForKey("name", "X");
  EXPECT_FALSE(set);
  EXPECT_EQ(set.errorOrNone().code(), RLKeyValueCodingReadOnlyKeyError);
  // className reflects the dynamic type, not the base TestPerson.
  EXPECT_TRUE(employee->className().contains("TestEmployee"));
}
