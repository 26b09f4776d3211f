/*
 * Tests key-value observing on RLObservable subclasses. It covers observeKeyPath with its option
 * flags and the change records it delivers (kind, old and new values, prior flag, indexes), key
 * paths followed through nested objects as they are replaced, and keys declared by dependsOn. It
 * also covers token lifetimes, changes on other threads, and withMainThreadObservationTracking.
 * Recorder captures every record in delivery order, so each test can check the exact sequence a
 * mutation produced.
 */
#include "tests/foundation/observation/ObservationTestTypes.h"

#include "foundation/runtime/RLMainThread.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace velmora;

namespace {

// Collects records in delivery order; the task captures this, so a Recorder must outlive every
// token that uses its task.
struct Recorder
{
  std::vector<RLKeyValueChangeRecord> changes;
  RLKeyValueObservingTask task()
  {
    return [this](RLObservable *, const RLKeyValueChangeRecord &change) { changes.push_back(change); };
  }
};

} // namespace

TEST(RLObservable, DeliversOldAndNewWithPriorAndInitial)
{
  auto person = TestPerson::make("Ada");
  Recorder recorder;
  auto token = person->observeKeyPath("name",
                                      RLKeyValueObservingOptionNew | RLKeyValueObservingOptionOld |
                                          RLKeyValueObservingOptionInitial | RLKeyValueObservingOptionPrior,
                                      recorder.task());
  // Initial runs the task once inside observeKeyPath with the current value as new and no old
  // value.
  ASSERT_EQ(recorder.changes.size(), 1u); // Initial, during the registration
  EXPECT_EQ(recorder.changes[0].newValue.toString(), "Ada");
  EXPECT_FALSE(recorder.changes[0].oldValue.isValid());

  person->setName("Grace");
  // One set produces two more records: the prior one before the change and the final one after it.
  ASSERT_EQ(recorder.changes.size(), 3u);
  EXPECT_TRUE(recorder.changes[1].isPrior);
  EXPECT_EQ(recorder.changes[1].oldValue.toString(), "Ada");
  EXPECT_FALSE(recorder.changes[1].newValue.isValid());
  EXPECT_FALSE(recorder.changes[2].isPrior);
  EXPECT_EQ(recorder.changes[2].kind, RLKeyValueChangeSetting);
  EXPECT_EQ(recorder.changes[2].oldValue.toString(), "Ada");
  EXPECT_EQ(recorder.changes[2].newValue.toString(), "Grace");
}

TEST(RLObservable, OptionsLimitWhatTheRecordCarries)
{
  auto person = TestPerson::make("Ada");
  Recorder recorder;
  // With no options the task still runs on a change, but the record carries neither value.
  auto token = person->observeKeyPath("name", 0, recorder.task());
  person->setName("Grace");
  ASSERT_EQ(recorder.changes.size(), 1u);
  EXPECT_FALSE(recorder.changes[0].oldValue.isValid());
  EXPECT_FALSE(recorder.changes[0].newValue.isValid());
  // An absent object value is the null marker, not a missing entry.
  Recorder childRecorder;
  auto childToken = person->observeKeyPath("child", RLKeyValueObservingOptionNew | RLKeyValueObservingOptionOld,
                                           childRecorder.task());
  person->setChild(TestPerson::make("Kid"));
  ASSERT_EQ(childRecorder.changes.size(), 1u);
  EXPECT_TRUE(childRecorder.changes[0].oldValue.isValid());
  // The old value is a valid variant that is null, so "there was no child" can be told apart from
  // "old value not requested".
  EXPECT_TRUE(childRecorder.changes[0].oldValue.isNull());
}

TEST(RLObservable, ToManyChangesCarryIndexesAndElements)
{
  auto person = TestPerson::make("Ada");
  person->setItems({"a", "b", "c"});
  Recorder recorder;
  auto token = person->observeKeyPath(
      "items", RLKeyValueObservingOptionNew | RLKeyValueObservingOptionOld | RLKeyValueObservingOptionPrior,
      recorder.task());
  person->insertItem("x", 1);
  // After inserting x at 1 the list is a, x, b, c, so index 3 removes c.
  person->removeItem(3);
  // Two mutations with Prior give two records each.
  ASSERT_EQ(recorder.changes.size(), 4u);
  const auto &priorInsertion = recorder.changes[0];
  EXPECT_TRUE(priorInsertion.isPrior);
  EXPECT_EQ(priorInsertion.indexes, RLIndexSet{1});
  EXPECT_FALSE(priorInsertion.oldValue.isValid());
  const auto &insertion = recorder.changes[1];
  EXPECT_EQ(insertion.kind, RLKeyValueChangeInsertion);
  EXPECT_EQ(insertion.indexes, RLIndexSet{1});
  EXPECT_EQ(insertion.newValue.toList(), QVariantList{"x"});
  EXPECT_FALSE(insertion.oldValue.isValid());
  // The prior removal record already has the old element, since c is still in the list when it is
  // sent.
  EXPECT_EQ(recorder.changes[2].oldValue.toList(), QVariantList{"c"}); // the prior removal already names it
  const auto &removal = recorder.changes[3];
  EXPECT_EQ(removal.kind, RLKeyValueChangeRemoval);
  EXPECT_EQ(removal.oldValue.toList(), QVariantList{"c"});
  EXPECT_FALSE(removal.newValue.isValid());
}

TEST(RLObservable, KeyPathsFollowNestedObservablesAsTheyAreReplaced)
{
  auto parent = TestPerson::make("Parent");
  auto first = TestPerson::make("First");
  parent->setChild(first);
  Recorder recorder;
  auto token = parent->observeKeyPath("child.name", RLKeyValueObservingOptionNew | RLKeyValueObservingOptionOld,
                                      recorder.task());
  first->setName("First renamed");
  ASSERT_EQ(recorder.changes.size(), 1u);
  EXPECT_EQ(recorder.changes[0].oldValue.toString(), "First");
  EXPECT_EQ(recorder.changes[0].newValue.toString(), "First renamed");

  auto second = TestPerson::make("Second");
  // Replacing the child reports a name change: old from the first child, new from the second.
  parent->setChild(second);
  ASSERT_EQ(recorder.changes.size(), 2u);
  EXPECT_EQ(recorder.changes[1].oldValue.toString(), "First renamed");
  EXPECT_EQ(recorder.changes[1].newValue.toString(), "Second");

  // The replaced child is no longer followed; the new one is.
  first->setName("ignored");
  second->setName("Second renamed");
  ASSERT_EQ(recorder.changes.size(), 3u);
  EXPECT_EQ(recorder.changes[2].newValue.toString(), "Second renamed");
}

TEST(RLObservable, TokensEndObservationAndOutliveTheirObjects)
{
  auto person = TestPerson::make("Ada");
  Recorder recorder;
  {
    auto token = person->observeKeyPath("name", RLKeyValueObservingOptionNew, recorder.task());
    // The copy and the original share one registration, so cancelling through the copy invalidates
    // the original too.
    RLObservationToken copy = token;
    copy.cancel();
    EXPECT_FALSE(token.isValid());
    person->setName("Grace");
  }
  EXPECT_TRUE(recorder.changes.empty());

  auto parent = TestPerson::make("Parent");
  parent->setChild(TestPerson::make("Child"));
  // The observation of child.name outlives its object; the next lines check that it held no strong
  // reference to it.
  RLObservationToken outliving = parent->observeKeyPath("child.name", 0, recorder.task());
  std::weak_ptr<TestPerson> weakChild = parent->child();
  parent.reset();
  // The observation held neither the object nor its child.
  EXPECT_TRUE(weakChild.expired());
  // Cancelling after the object and its child are gone is a no-op and delivers nothing.
  outliving.cancel();
  EXPECT_TRUE(recorder.changes.empty());
}

TEST(RLObservable, TasksMayEndTheirOwnObservationDuringDelivery)
{
  auto person = TestPerson::make("Ada");
  int calls = 0;
  RLObservationToken token;
  // The task captures token by reference, so its cancel reaches the token stored here once
  // observeKeyPath has returned.
  token = person->observeKeyPath("name", 0, [&](RLObservable *, const RLKeyValueChangeRecord &) {
    ++calls;
    token.cancel();
  });
  person->setName("B");
  person->setName("C");
  // The first set cancelled the observation, so the second set is never delivered.
  EXPECT_EQ(calls, 1);
}

namespace {
// Marks worker threads, so the observer can tell whether it ran on a thread that made the change.
thread_local bool t_isWorker = false;
}

TEST(RLObservable, ChangesOnOtherThreadsAreDeliveredThere)
{
  auto person = TestPerson::make("Ada");
  std::atomic<int> calls{0};
  std::atomic<int> offThread{0};
  auto token = person->observeKeyPath("age", RLKeyValueObservingOptionNew | RLKeyValueObservingOptionOld,
                                      [&](RLObservable *, const RLKeyValueChangeRecord &) {
                                        ++calls;
                                        if (!t_isWorker)
                                          ++offThread;
                                      });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      t_isWorker = true;
      // Observers come and go on every thread while the others change the value.
      for (int i = 0; i < 100; ++i) {
        // A local observation with an empty task is made and destroyed each iteration, to stress
        // registration against the concurrent sets.
        auto local = person->observeKeyPath("age", RLKeyValueObservingOptionOld, {});
        person->setAge(t * 1000 + i);
      }
    });
  }
  for (auto &thread : threads)
    thread.join();
  // 4 threads times 100 sets, each delivered once to the outer observer however the local
  // observers churn.
  EXPECT_EQ(calls.load(), 400);
  EXPECT_EQ(offThread.load(), 0);
}

TEST(RLObservable, FirstObservationsRacingOnAFreshObjectAllHoldAndTheLifetimeIsTheObjects)
{
  auto unobserved = TestPerson::make("Ada");
  unobserved->setAge(1); // announcing with nobody observing
  EXPECT_FALSE(unobserved->hasObserversForKey("age"));
  EXPECT_FALSE(unobserved->hasObservationDictionary());
  // With no state ever made, there is nothing to remove and removal reports false.
  EXPECT_FALSE(unobserved->removeObserverForKeyPath("age", QString()));

  // The observation state is made by whichever comes first: a lifetime asked for, a registration or an observation.
  for (int round = 0; round < 20; ++round) {
    auto person = TestPerson::make("Ada");
    std::atomic<int> calls{0};
    std::vector<RLObservationToken> tokens(4);
    std::vector<std::weak_ptr<const void>> lifetimes(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        // Odd threads take the lifetime first and even threads register first, so both orders race
        // to create the state.
        if (t % 2)
          lifetimes[t] = person->observationLifetime();
        tokens[t] = person->observeKeyPath("age", 0, [&](RLObservable *, const RLKeyValueChangeRecord &) { ++calls; });
        if (t % 2 == 0)
          lifetimes[t] = person->observationLifetime();
      });
    }
    for (auto &thread : threads)
      thread.join();
    person->setAge(2);
    // All four registrations survived the race, so one change reaches four tasks.
    ASSERT_EQ(calls.load(), 4) << "round " << round;
    for (const auto &lifetime : lifetimes) {
      EXPECT_FALSE(lifetime.expired());
      // No lifetime orders before another by owner, so all four share one control block and one
      // observation state.
      EXPECT_FALSE(lifetime.owner_before(lifetimes.front()) || lifetimes.front().owner_before(lifetime));
    }
    // The tokens are still held, yet dropping the object expires every lifetime, so the state's
    // life is tied to the object, not the tokens.
    person.reset();
    for (const auto &lifetime : lifetimes)
      EXPECT_TRUE(lifetime.expired());
  }

  // A lifetime taken before anything observes the object lasts as long as the object, and no longer.
  auto quiet = TestPerson::make("Grace");
  const std::weak_ptr<const void> lifetime = quiet->observationLifetime();
  EXPECT_FALSE(lifetime.expired());
  Recorder recorder;
  auto token = quiet->observeKeyPath("name", RLKeyValueObservingOptionNew, recorder.task());
  quiet->setName("Hopper");
  ASSERT_EQ(recorder.changes.size(), 1u);
  EXPECT_FALSE(lifetime.expired());
  quiet.reset();
  EXPECT_TRUE(lifetime.expired());
  token.cancel();
}

namespace {

// Keys computed from others: "fullName" from two keys of its own, "partnerName" from a key path through another
// object, and two keys declared on each other (a circle that must not recurse).
class TestNamed : public RLObservable
{
public:
  RL_DECLARE_KEY_TABLE()
  QString first() const { return m_first; }
  // setValueNotifying takes the key to announce, the stored member and the new value.
  void setFirst(const QString &first) { setValueNotifying(QStringLiteral("first"), m_first, first); }
  QString last() const { return m_last; }
  void setLast(const QString &last) { setValueNotifying(QStringLiteral("last"), m_last, last); }
  std::shared_ptr<TestPerson> partner() const { return m_partner; }
  void setPartner(std::shared_ptr<TestPerson> partner)
  {
    setValueNotifying(QStringLiteral("partner"), m_partner, std::move(partner));
  }
  QString fullName() const { return m_first + QLatin1Char(' ') + m_last; }
  QString partnerName() const { return m_partner ? m_partner->name() : QString(); }
  qint64 loop() const { return m_loop; }
  // Only loopA is announced; loopB reaches observers only through the declared dependency.
  void setLoop(qint64 loop) { setValueNotifying(QStringLiteral("loopA"), m_loop, loop); }

private:
  QString m_first, m_last;
  std::shared_ptr<TestPerson> m_partner;
  qint64 m_loop = 0;
};

const RLKeyTable &TestNamed::staticKeyTable()
{
  // Keys given no setter are read-only. Each dependsOn names the keys whose changes are also
  // reported as changes of the dependent key, and partnerName depends on a path through another
  // object.
  static const RLKeyTable table = RLKeyTable(&RLObservable::staticKeyTable())
                                      .property("first", &TestNamed::first, &TestNamed::setFirst)
                                      .property("last", &TestNamed::last, &TestNamed::setLast)
                                      .property("partner", &TestNamed::partner, &TestNamed::setPartner)
                                      .property("fullName", &TestNamed::fullName)
                                      .property("partnerName", &TestNamed::partnerName)
                                      .property("loopA", &TestNamed::loop)
                                      .property("loopB", &TestNamed::loop)
                                      .dependsOn("fullName", {"first", "last"})
                                      .dependsOn("partnerName", {"partner.name"})
                                      .dependsOn("loopA", {"loopB"})
                                      .dependsOn("loopB", {"loopA"});
  return table;
}

// A subclass that computes the full name from the last name only.
class TestFamilyNamed : public TestNamed
{
public:
  RL_DECLARE_KEY_TABLE()
};

const RLKeyTable &TestFamilyNamed::staticKeyTable()
{
  // Redeclaring fullName here replaces the base's first-and-last list with last alone.
  static const RLKeyTable table = RLKeyTable(&TestNamed::staticKeyTable()).dependsOn("fullName", {"last"});
  return table;
}

} // namespace

TEST(RLObservable, DependentKeysAreReportedWhenWhatTheyDependOnChanges)
{
  auto named = std::make_shared<TestNamed>();
  named->setFirst("Ada");
  Recorder recorder;
  auto token = named->observeKeyPath(
      "fullName", RLKeyValueObservingOptionNew | RLKeyValueObservingOptionOld | RLKeyValueObservingOptionPrior,
      recorder.task());
  named->setLast("Lovelace");
  ASSERT_EQ(recorder.changes.size(), 2u);
  EXPECT_TRUE(recorder.changes[0].isPrior);
  // The old value is "Ada " because first is "Ada" and last is still empty, joined by one space.
  EXPECT_EQ(recorder.changes[0].oldValue.toString(), "Ada ");
  EXPECT_FALSE(recorder.changes[1].isPrior);
  EXPECT_EQ(recorder.changes[1].kind, RLKeyValueChangeSetting);
  EXPECT_EQ(recorder.changes[1].oldValue.toString(), "Ada ");
  EXPECT_EQ(recorder.changes[1].newValue.toString(), "Ada Lovelace");
  named->setFirst("A.");
  // The second set adds another prior and final pair, making 4.
  ASSERT_EQ(recorder.changes.size(), 4u);
  EXPECT_EQ(recorder.changes[3].newValue.toString(), "A. Lovelace");
  // Observing fullName placed observers on the keys it depends on.
  EXPECT_TRUE(named->hasObserversForKey("first"));

  // The observation of what the key depends on ends with the token.
  token.cancel();
  named->setFirst("Augusta");
  EXPECT_EQ(recorder.changes.size(), 4u);
  EXPECT_FALSE(named->hasObserversForKey("first"));
  EXPECT_FALSE(named->hasObserversForKey("last"));

  // A subclass's declaration replaces its base's.
  auto family = std::make_shared<TestFamilyNamed>();
  Recorder familyRecorder;
  auto familyToken = family->observeKeyPath("fullName", RLKeyValueObservingOptionNew, familyRecorder.task());
  family->setFirst("Ada");
  // On the subclass, first is no longer a dependency of fullName, so changing it reports nothing.
  EXPECT_TRUE(familyRecorder.changes.empty());
  family->setLast("Byron");
  ASSERT_EQ(familyRecorder.changes.size(), 1u);
  EXPECT_EQ(familyRecorder.changes[0].newValue.toString(), "Ada Byron");
}

TEST(RLObservable, DependentKeysFollowKeyPathsThroughOtherObjects)
{
  auto named = std::make_shared<TestNamed>();
  auto first = TestPerson::make("Charles");
  auto second = TestPerson::make("Mary");
  Recorder recorder;
  auto token = named->observeKeyPath("partnerName", RLKeyValueObservingOptionNew | RLKeyValueObservingOptionOld,
                                     recorder.task());
  named->setPartner(first);
  first->setName("Charles B.");
  named->setPartner(second);
  first->setName("no longer the partner");
  second->setName("Mary S.");
  QStringList seen;
  for (const auto &change : recorder.changes)
    seen << change.oldValue.toString() + QStringLiteral(" -> ") + change.newValue.toString();
  // The first old value is empty because there was no partner; after the switch, renames of the
  // first partner are ignored.
  EXPECT_EQ(seen, (QStringList{" -> Charles", "Charles -> Charles B.", "Charles B. -> Mary", "Mary -> Mary S."}));

  // A circle of declarations is observed once around and still reports.
  Recorder loopRecorder;
  auto loopToken = named->observeKeyPath("loopB", RLKeyValueObservingOptionNew, loopRecorder.task());
  named->setLoop(7);
  // The test checks only that something arrived and that the last record has 7, so the number of
  // reports around the circle is left open.
  ASSERT_FALSE(loopRecorder.changes.empty());
  EXPECT_EQ(loopRecorder.changes.back().newValue.toLongLong(), 7);
}

TEST(RLObservationTracking, ReportsTheFirstChangeOfAnyKeyReadOnce)
{
  auto person = TestPerson::make("Ada");
  auto other = TestPerson::make("Other");
  int changes = 0;
  // The body's result is returned to the caller, and the second function runs on the first change
  // to any key the body read.
  const QString read = withMainThreadObservationTracking(
      [&] { return person->valueForKey("name")->toString() + person->valueForKeyPath("age")->toString(); },
      [&] { ++changes; });
  // age starts at 0, so the text read is "Ada" followed by "0".
  EXPECT_EQ(read, "Ada0");
  other->setName("not read");
  EXPECT_EQ(changes, 0);
  person->setAge(3);
  person->setName("again");
  // Tracking ends after its first report, so the second change is not counted.
  EXPECT_EQ(changes, 1); // once, for the first change only
  // Ending the tracking also removed its observer of name.
  EXPECT_FALSE(person->hasObserversForKey("name"));

  // A change made on another thread is reported on the main thread.
  int offMain = 0;
  withMainThreadObservationTracking([&] { (void)person->valueForKey("name"); },
                                    [&] {
                                      // Counts only runs on the main thread, so reaching 1 shows
                                      // the worker's change was carried over to the main thread.
                                      if (RLIsMainThread())
                                        ++offMain;
                                    });
  std::thread([&] { person->setName("from a worker"); }).join();
  // The report arrives later, so the test waits for it instead of checking at once.
  EXPECT_TRUE(velmora::test::waitUntil([&] { return offMain == 1; }));
}

TEST(RLObservationTracking, AChangeBeforeTheBodyReturnsIsReported)
{
  auto person = TestPerson::make("Ada");
  int changes = 0;
  const QString read = withMainThreadObservationTracking(
      [&] {
        const QString name = person->valueForKey("name")->toString();
        // Changed after the read but before the body is done.
        std::thread([&] { person->setName("changed by a worker"); }).join();
        return name;
      },
      [&] { ++changes; });
  EXPECT_EQ(read, "Ada");
  // A change made while the body runs is held until the caller has its result.
  EXPECT_EQ(changes, 0); // the caller has its result first
  EXPECT_TRUE(velmora::test::waitUntil([&] { return changes == 1; }));
  EXPECT_FALSE(person->hasObserversForKey("name"));

  // The body's own write of a key it read is not a change to report; later changes still are.
  changes = 0;
  withMainThreadObservationTracking(
      [&] {
        // The body reads age and writes age + 1; that write must not count as a change.
        person->setAge(person->valueForKey("age")->toLongLong() + 1);
        return 0;
      },
      [&] { ++changes; });
  // Runs anything queued, so a wrongly queued report of the body's own write would be counted
  // here.
  velmora::test::pumpMainLoop();
  EXPECT_EQ(changes, 0);
  person->setAge(10);
  // A change after the body finished is reported at once, on this main thread.
  EXPECT_EQ(changes, 1);
}
