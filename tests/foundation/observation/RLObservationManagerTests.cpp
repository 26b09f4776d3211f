/*
 * Tests RLObservationManager, which holds key-value observations, notification registrations and
 * publisher subscriptions for its owner and ends them on removeAllObservers or destruction. A
 * registration is identified by its target, its key path and an identifier scoped to the manager,
 * built from the manager's address and an optional input identifier. Adding again under the same
 * identifier replaces the earlier registration. The tests cover will and did pairs, sub-key paths
 * over list elements, targets destroyed first or replaced at the same address, adds made from
 * inside a task, notification centres, and publishers delivering through a scheduler.
 */
#include "foundation/observation/RLObservationManager.h"
#include "tests/foundation/observation/ObservationTestTypes.h"

#include <gtest/gtest.h>

using namespace velmora;

namespace {
RLKeyValueObservingTask counter(int &count)
{
  // count is captured by reference, so the caller's int must outlive the registration.
  return [&count](RLObservable *, const RLKeyValueChangeRecord &) { ++count; };
}
} // namespace

TEST(RLObservationManager, IdentifiersScopeRegistrationsPerManager)
{
  auto person = TestPerson::make("Ada");
  int plain = 0, named = 0, other = 0;
  {
    RLObservationManager manager;
    RLObservationManager otherManager;
    manager.addObserverOfObject(person.get(), "name", counter(plain));
    manager.addObserverOfObject(person.get(), "name", 0, "id", counter(named));
    otherManager.addObserverOfObject(person.get(), "name", counter(other));
    // The identifier is the manager's address printed with %p, and "-id" is appended when an input
    // identifier is given.
    EXPECT_EQ(manager.identifierForInputIdentifier(QString()), QString::asprintf("%p", &manager));
    EXPECT_EQ(manager.identifierForInputIdentifier("id"), QString::asprintf("%p-id", &manager));

    person->setName("B");
    // The three registrations sit in separate slots, so one change reaches each once.
    EXPECT_EQ((std::vector{plain, named, other}), (std::vector{1, 1, 1}));
    // Removes only the "id" slot; the plain slot and the other manager's registration stay.
    manager.removeObserverOfObject(person.get(), "name", "id");
    person->setName("C");
    EXPECT_EQ((std::vector{plain, named, other}), (std::vector{2, 1, 2}));
    // Removing what is not there is logged and ignored.
    manager.removeObserverOfObject(person.get(), "name", "id");
  }
  // Destroying the managers ended everything.
  person->setName("D");
  EXPECT_EQ((std::vector{plain, named, other}), (std::vector{2, 1, 2}));
  // Destroying both managers left no observation state on the person.
  EXPECT_FALSE(person->hasObservationDictionary());
}

TEST(RLObservationManager, WillDidPairsShareTheIdentifierlessSlot)
{
  auto person = TestPerson::make("Ada");
  RLObservationManager manager;
  QStringList events;
  // The will task gets the record sent before the change, with the old value; the did task gets
  // the record after it, with the new one.
  manager.addObserverOfObject(
      person.get(), "name", RLKeyValueObservingOptionOld | RLKeyValueObservingOptionNew,
      [&](RLObservable *, const RLKeyValueChangeRecord &change) { events << "will " + change.oldValue.toString(); },
      [&](RLObservable *, const RLKeyValueChangeRecord &change) { events << "did " + change.newValue.toString(); });
  person->setName("B");
  EXPECT_EQ(events, (QStringList{"will Ada", "did B"}));

  // Without a will task only the did task runs; the new pair replaced the old one.
  manager.addObserverOfObject(person.get(), "name", RLKeyValueObservingTask(),
                              [&](RLObservable *, const RLKeyValueChangeRecord &) { events << "did only"; });
  person->setName("C");
  EXPECT_EQ(events, (QStringList{"will Ada", "did B", "did only"}));
  // A plain observation takes the same slot.
  int plain = 0;
  manager.addObserverOfObject(person.get(), "name", counter(plain));
  person->setName("D");
  EXPECT_EQ(events.size(), 3);
  EXPECT_EQ(plain, 1);
  // The pair and the plain task all used the one identifierless slot, so only one observation
  // record remains.
  EXPECT_EQ(manager.debugDictionary().value("observationInfos").toList().size(), 1);
}

TEST(RLObservationManager, SubKeyPathsTouchOnlyTheDifference)
{
  auto owner = TestPerson::make("owner");
  auto a = TestPerson::make("a"), b = TestPerson::make("b"), c = TestPerson::make("c");
  owner->setItems({a->toVariant(), b->toVariant()});
  RLObservationManager manager;
  QStringList calls;
  // "name" is observed on every element of items under the identifier "els"; the task gets the
  // element and the sub-key path.
  manager.addObserverOfObject(
      owner.get(), "items", QStringList{"name"}, RLKeyValueObservingOptionNew, "els",
      [&](RLObservable *element, const QString &subKeyPath, const RLKeyValueChangeRecord &change) {
        Q_UNUSED(element);
        calls << subKeyPath + "=" + change.newValue.toString();
      });
  const QStringList bKeys = b->observationDictionaryKeys();
  // b stays, a leaves and c arrives, so only a and c should be touched.
  owner->setItems({b->toVariant(), c->toVariant()});
  EXPECT_EQ(b->observationDictionaryKeys(), bKeys); // b kept its registration untouched
  EXPECT_FALSE(a->hasObservationDictionary());
  a->setName("x");
  c->setName("y");
  // a was dropped, so its rename is ignored, and the newly added c reports.
  EXPECT_EQ(calls, QStringList{"name=y"});

  manager.removeObserverOfObject(owner.get(), "items", QStringList{"name"}, "els");
  EXPECT_FALSE(b->hasObservationDictionary());
  EXPECT_FALSE(c->hasObservationDictionary());
  // Removal cleared the state on the owner and on every element.
  EXPECT_FALSE(owner->hasObservationDictionary());
}

TEST(RLObservationManager, TargetsGoneFirstAreNotTouched)
{
  RLObservationManager manager;
  int calls = 0;
  {
    auto person = TestPerson::make("Ada");
    manager.addObserverOfObject(person.get(), "name", counter(calls));
    // The age registration uses the identifier "x", so it sits in its own slot beside the name
    // one.
    manager.addObserverOfObject(person.get(), "age", 0, "x", counter(calls));
    // The manager does not keep the target alive.
    std::weak_ptr<TestPerson> weak = person;
    person.reset();
    EXPECT_TRUE(weak.expired());
  }
  TestPerson *dangling = nullptr;
  {
    auto person = TestPerson::make("Gone");
    dangling = person.get();
    manager.addObserverOfObject(dangling, "name", counter(calls));
  }
  // The target is gone before removal; the test expects neither call to run a task, and the
  // manager must not touch the dead object.
  manager.removeObserverOfObject(dangling, "name");
  manager.removeAllObservers();
  EXPECT_EQ(calls, 0);
}

TEST(RLObservationManager, AnObjectAtTheAddressOfOneGoneIsObservedAndEndedAfresh)
{
  // The allocator may hand a gone target's address to a new object; the manager must not take the new object's
  // registration for the old record.
  alignas(TestPerson) unsigned char storage[sizeof(TestPerson)];
  int calls = 0;
  auto *first = new (storage) TestPerson;
  TestPerson *second = nullptr;
  {
    RLObservationManager manager;
    manager.addObserverOfObject(first, "name", counter(calls));
    first->~TestPerson();
    second = new (storage) TestPerson;
    // The add for the second object must create a fresh registration, not match the record left by
    // the first.
    manager.addObserverOfObject(second, "name", counter(calls));
    second->setName("B");
    EXPECT_EQ(calls, 1);
  }
  // The manager's end removed the second object's registration.
  second->setName("C");
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(second->hasObservationDictionary());
  // Objects built by placement new need their destructor called by hand.
  second->~TestPerson();
}

TEST(RLObservationManager, TasksMayCallTheManagerAgainDuringTheAdd)
{
  auto person = TestPerson::make("Ada");
  RLObservationManager manager;
  int inner = 0;
  // Initial runs the task during this add, and the task adds again through withObservationLock;
  // the nested add must complete.
  manager.addObserverOfObject(person.get(), "name", RLKeyValueObservingOptionInitial, "outer",
                              [&](RLObservable *object, const RLKeyValueChangeRecord &) {
                                manager.withObservationLock(
                                    [&] { manager.addObserverOfObject(object, "age", counter(inner)); });
                              });
  person->setAge(5);
  // The age observer added from inside the initial delivery is live and counts the set once.
  EXPECT_EQ(inner, 1);
}

TEST(RLObservationManager, NotificationsAreScopedAndReplacedPerCentreNameAndSender)
{
  auto center = std::make_shared<RLNotificationCenter>();
  RLObservationManager manager;
  int sender = 0;
  QStringList received;
  manager.addObserverForNotificationCenter(center, "A", &sender,
                                           [&](const RLNotification &note) { received << "first " + note.name; });
  // Same centre, name and sender as the first, so this replaces it.
  manager.addObserverForNotificationCenter(center, "A", &sender,
                                           [&](const RLNotification &note) { received << "second " + note.name; });
  manager.addObserverForNotificationCenter(center, QString(), nullptr,
                                           [&](const RLNotification &note) { received << "any " + note.name; });
  // A null sender is printed as "(null)" within the identifier.
  EXPECT_TRUE(manager.identifierForNotificationCenter(center, QString(), nullptr).contains("-(null)-"));

  EXPECT_EQ(manager.tokensForNotificationCenter(center).size(), 2); // the replaced registration is gone
  center->postNotificationName("A", &sender);
  center->postNotificationName("B");
  EXPECT_EQ(received, (QStringList{"second A", "any A", "any B"}));

  manager.removeObserverForNotificationCenter(center, "A", &sender);
  // The second removal finds nothing, and only a log line results.
  manager.removeObserverForNotificationCenter(center, "A", &sender); // logged, ignored
  center->postNotificationName("A", &sender);
  EXPECT_EQ(received.last(), "any A");
  manager.removeAllObservers();
  EXPECT_TRUE(manager.tokensForNotificationCenter(center).isEmpty());
  center->postNotificationName("A", &sender);
  EXPECT_EQ(received.size(), 4);
}

TEST(RLObservationManager, SubscriptionsAreHeldUntilCompletionOrRemoval)
{
  RLObservationManager manager;
  int cancelled = 0;
  // The token is built from the function run when it ends; storing the same token twice keeps one
  // entry.
  RLObservationToken token([&] { ++cancelled; });
  manager.storeCancellable(token);
  manager.storeCancellable(token);
  EXPECT_EQ(manager.cancellableCount(), 1);

  // A publisher that emits on demand and completes when told.
  std::function<void(const int &)> send;
  std::function<void(const RLError &)> complete;
  // A publisher is a function taking a value callback and a completion callback and returning the
  // token that ends the subscription.
  RLPublisher<int> publisher = [&](std::function<void(const int &)> value, std::function<void(const RLError &)> done) {
    send = value;
    complete = done;
    return RLObservationToken([&] { ++cancelled; });
  };
  std::vector<int> values;
  bool finished = false;
  manager.receiveFromPublisher<int>(
      publisher, {}, [&](const RLError &error) { finished = !error; },
      [&](const int &value) { values.push_back(value); });
  // The subscription is stored beside the earlier token.
  EXPECT_EQ(manager.cancellableCount(), 2);
  send(4);
  complete(RLError());
  EXPECT_EQ(values, std::vector<int>{4});
  EXPECT_TRUE(finished);
  // Completion dropped the subscription, leaving only the stored token.
  EXPECT_EQ(manager.cancellableCount(), 1);

  // Reassigning the local copy does not end the token, since the manager still holds its own copy.
  token = RLObservationToken();
  manager.removeAllObservers();
  EXPECT_EQ(manager.cancellableCount(), 0);
  EXPECT_EQ(cancelled, 2); // the stored token at removal, the completed subscription when it was dropped
}

TEST(RLObservationManager, PublisherDeliveriesGoThroughTheScheduler)
{
  RLObservationManager manager;
  std::vector<std::function<void()>> queued;
  RLScheduler scheduler = [&](std::function<void()> block) { queued.push_back(std::move(block)); };
  // Emits one value and completes during the subscription.
  RLPublisher<QString> publisher = [](std::function<void(const QString &)> value,
                                      std::function<void(const RLError &)> done) {
    value("first");
    // A failure completion with the text "failed".
    done(RLError::errorWithDescription("failed"));
    return RLObservationToken([] {});
  };
  QStringList received;
  RLError completion;
  manager.receiveFromPublisher<QString>(
      publisher, scheduler, [&](const RLError &error) { completion = error; },
      [&](const QString &value) { received << value; });
  EXPECT_TRUE(received.isEmpty()); // nothing delivered before the scheduler runs it
  // The value and the completion were each queued as a separate block.
  ASSERT_EQ(queued.size(), 2u);
  for (auto &block : queued)
    block();
  EXPECT_EQ(received, QStringList{"first"});
  EXPECT_EQ(completion.localizedDescription(), "failed");
  // A failure completion also drops the subscription.
  EXPECT_EQ(manager.cancellableCount(), 0);

  // Without a scheduler the completion arrives before the subscription is stored; it is not stored afterwards.
  manager.receiveFromPublisher<QString>(publisher, {}, {}, [&](const QString &value) { received << value; });
  EXPECT_EQ(received.size(), 2);
  EXPECT_EQ(manager.cancellableCount(), 0);
}

TEST(RLObservationManager, ACompletionScheduledBeforeTheManagerWentIsHarmless)
{
  std::vector<std::function<void()>> queued;
  RLScheduler scheduler = [&](std::function<void()> block) { queued.push_back(std::move(block)); };
  std::function<void(const RLError &)> complete;
  RLPublisher<int> publisher = [&](std::function<void(const int &)>, std::function<void(const RLError &)> done) {
    complete = done;
    return RLObservationToken([] {});
  };
  bool finished = false;
  {
    RLObservationManager manager;
    manager.receiveFromPublisher<int>(publisher, scheduler, [&](const RLError &) { finished = true; }, {});
    EXPECT_EQ(manager.cancellableCount(), 1);
    // The completion is queued for later; the block outlives the manager that produced it.
    complete(RLError()); // queued for later, while the manager still lives
  }
  ASSERT_EQ(queued.size(), 1u);
  // The queued block still runs the completion task, and must not reach into the destroyed
  // manager.
  queued.front()(); // runs after the manager has gone
  EXPECT_TRUE(finished);
}

TEST(RLObservationManager, TypedObservationStartsWithTheCurrentValue)
{
  auto person = TestPerson::make("Ada");
  RLObservationManager manager;
  QStringList values;
  // addObserver delivers the current value at once, then each new one until removal.
  manager.addObserver(person.get(), "name", [&](const QVariant &value) { values << value.toString(); });
  person->setName("Grace");
  manager.removeAllObservers();
  person->setName("ignored");
  EXPECT_EQ(values, (QStringList{"Ada", "Grace"}));
}
