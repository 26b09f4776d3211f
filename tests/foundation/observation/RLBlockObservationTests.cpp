/*
 * Tests block-based observation on TestPerson. Registrations are keyed by key path and an optional
 * identifier, the initial option calls the block during registration, sub-key-path observers
 * follow the elements of a to-many key as they come and go, and element registrations keep working
 * after their owner is gone.
 */
#include "tests/foundation/observation/ObservationTestTypes.h"

#include <gtest/gtest.h>

using namespace velmora;

TEST(RLBlockObservation, RegistrationsAreKeyedByKeyPathAndIdentifier)
{
  auto person = TestPerson::make("Ada");
  int first = 0, second = 0, named = 0;
  person->addObserverForKeyPath("name", [&](RLObservable *, const RLKeyValueChangeRecord &) { ++first; });
  // Same key path, no identifier: replaces the first registration.
  person->addObserverForKeyPath("name", [&](RLObservable *, const RLKeyValueChangeRecord &) { ++second; });
  person->addObserverForKeyPath("name", "tag", [&](RLObservable *, const RLKeyValueChangeRecord &) { ++named; });
  person->setName("B");
  // The replaced block is never called.
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(named, 1);

  const QString key = RLObservable::keyForTarget(person.get(), "name", QString());
  // A missing identifier appears in the key as "(null)".
  EXPECT_TRUE(key.endsWith(":name:(null)"));
  EXPECT_TRUE(person->observationDictionaryKeys().contains(key));

  // A null identifier removes the registration that has no identifier.
  EXPECT_TRUE(person->removeObserverForKeyPath("name", QString()));
  person->setName("C");
  EXPECT_EQ(second, 1);
  EXPECT_EQ(named, 2);
  EXPECT_TRUE(person->removeObserverForKeyPath("name", "tag"));
  // Removing the last registration drops the whole dictionary.
  EXPECT_FALSE(person->hasObservationDictionary());
  // A second removal is reported and changes nothing.
  EXPECT_FALSE(person->removeObserverForKeyPath("name", "tag"));
  person->addObserverForKeyPath("name", [](RLObservable *, const RLKeyValueChangeRecord &) {});
  // A new registration creates the dictionary again.
  EXPECT_TRUE(person->hasObservationDictionary());
}

TEST(RLBlockObservation, InitialRunsBeforeTheAddReturnsAndMayRegisterAgain)
{
  auto person = TestPerson::make("Ada");
  QStringList seen;
  // The initial option calls the block once, inside the add, with the current value.
  person->addObserverForKeyPath("name", RLKeyValueObservingOptionInitial | RLKeyValueObservingOptionNew, "outer",
                                [&](RLObservable *object, const RLKeyValueChangeRecord &change) {
                                  seen << change.newValue.toString();
                                  if (seen.size() == 1)
                                    object->addObserverForKeyPath("age", "inner", {});
                                });
  EXPECT_EQ(seen, QStringList{"Ada"});
  EXPECT_EQ(person->observationDictionaryKeys().size(), 2);
}

TEST(RLBlockObservation, SubKeyPathsFollowElementsAsTheyComeAndGo)
{
  auto owner = TestPerson::make("Owner");
  auto a = TestPerson::make("a"), b = TestPerson::make("b"), c = TestPerson::make("c");
  owner->setItems({a->toVariant(), b->toVariant()});
  QStringList calls;
  owner->addObserverForKey("items", {"name", "age"}, RLKeyValueObservingOptionNew,
                           [&](RLObservable *element, const QString &subKeyPath, const RLKeyValueChangeRecord &) {
                             calls << element->valueForKey("name")->toString() + "/" + subKeyPath;
                           });
  // Each element gets its own registrations, one of them ending in "name+age".
  EXPECT_TRUE(a->observationDictionaryKeys().first().endsWith(":name+age") ||
              a->observationDictionaryKeys().last().endsWith(":name+age"));
  EXPECT_EQ(a->observationDictionaryKeys().size(), 2);

  a->setAge(3);
  // b stays, a goes, c comes.
  owner->setItems({b->toVariant(), c->toVariant()});
  // a has left, so its rename is not reported; c's rename is reported under its new name.
  a->setName("a2");
  c->setName("c2");
  b->setAge(1);
  EXPECT_EQ(calls, (QStringList{"a/age", "c2/name", "b/age"}));
  // a's registrations were removed when it left the list.
  EXPECT_FALSE(a->hasObservationDictionary());

  // Removing the observer clears the remaining elements and the owner.
  owner->removeObserverForKey("items", {"name", "age"});
  EXPECT_FALSE(b->hasObservationDictionary());
  EXPECT_FALSE(c->hasObservationDictionary());
  EXPECT_FALSE(owner->hasObservationDictionary());
}

TEST(RLBlockObservation, AnOwnerGoingFirstLeavesElementRegistrationsSafe)
{
  int calls = 0;
  auto child = TestPerson::make("child");
  {
    auto owner = TestPerson::make("owner");
    owner->setItems({child->toVariant()});
    owner->addObserverForKey("items", {"name"}, 0,
                             [&](RLObservable *, const QString &, const RLKeyValueChangeRecord &) { ++calls; });
  }
  // The element registration belongs to the element and keeps working; nothing refers to the gone owner.
  child->setName("renamed");
  // The element's registration still fires once after the owner is destroyed.
  EXPECT_EQ(calls, 1);
}
