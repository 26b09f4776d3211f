// Script objects, the event operation and the caching operations, against the test application.

#include "appleevents/CUAppleEventOperation.h"
#include "appleevents/CUScriptObject.h"
#include "appleevents/CUScriptObjectOperations.h"

#include "foundation/logging/RLLogger.h"
#include "tests/platform/aesend/AETestApp.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>

#include <atomic>
#include <csignal>
#include <thread>

using namespace velmora;

namespace {

// The class code of the test application's items, used to build specifiers and to match the Item
// entity of the model.
constexpr DescType cItem = AUCode("cItm");
// The bundle identifier under which the model is registered and the test application is launched.
const QString kBundle = QStringLiteral("com.velmora.scripttest");

// Each test subclass only overrides className, so a test can see which registered class a factory
// produced.
class TestApplicationObject : public CUScriptObject
{
public:
  using CUScriptObject::CUScriptObject;
  QString className() const override { return QStringLiteral("TestApplicationObject"); }
};

class TestItemObject : public CUScriptObject
{
public:
  using CUScriptObject::CUScriptObject;
  QString className() const override { return QStringLiteral("TestItemObject"); }
};

class TestOtherObject : public CUScriptObject
{
public:
  using CUScriptObject::CUScriptObject;
  QString className() const override { return QStringLiteral("TestOtherObject"); }
};

// Builds one property entry of the model's property list. A non-empty destination makes it a
// relationship, to-many as the caller chooses; otherwise it is an attribute.
QVariantMap property(const QString &name, const QVariantMap &userInfo, const QString &destination = {},
                     bool toMany = false)
{
  QVariantMap p{{QStringLiteral("name"), name}, {QStringLiteral("userInfo"), userInfo}};
  if (!destination.isEmpty()) {
    p.insert(QStringLiteral("kind"), QStringLiteral("relationship"));
    p.insert(QStringLiteral("destination"), destination);
    p.insert(QStringLiteral("toMany"), toMany);
  } else {
    p.insert(QStringLiteral("kind"), QStringLiteral("attribute"));
  }
  return p;
}

// A userInfo map that carries only a property's four-character event code.
QVariantMap code(const char *appleEventCode)
{
  return {{QStringLiteral("appleEventCode"), QString::fromLatin1(appleEventCode)}};
}

// The test application's dictionary.
std::shared_ptr<CUScriptModel> testModel()
{
  // Application has name, items (a to-many relationship to Item), classifiedItems (the same code
  // but with requiresSeparateClassRetrieval set) and frontItem (a to-one relationship).
  const QVariantMap application{
      {QStringLiteral("name"), QStringLiteral("Application")},
      {QStringLiteral("className"), QStringLiteral("TestApplicationObject")},
      {QStringLiteral("userInfo"), QVariantMap{{QStringLiteral("objectClass"), QStringLiteral("capp")}}},
      {QStringLiteral("properties"),
       QVariantList{property(QStringLiteral("name"), code("pnam")),
                    property(QStringLiteral("items"), code("cItm"), QStringLiteral("Item"), true),
                    property(QStringLiteral("classifiedItems"),
                             QVariantMap{{QStringLiteral("appleEventCode"), QStringLiteral("cItm")},
                                         {QStringLiteral("requiresSeparateClassRetrieval"), true}},
                             QStringLiteral("Item"), true),
                    property(QStringLiteral("frontItem"), code("pfrt"), QStringLiteral("Item"), false)}}};
  // Item has name and identifier, value with descriptor type "long" (the model test expects
  // typeSInt32 for it), and uncoded with an empty userInfo and so no code.
  const QVariantMap item{
      {QStringLiteral("name"), QStringLiteral("Item")},
      {QStringLiteral("className"), QStringLiteral("TestItemObject")},
      {QStringLiteral("userInfo"), QVariantMap{{QStringLiteral("objectClass"), QStringLiteral("cItm")}}},
      {QStringLiteral("properties"),
       QVariantList{
           property(QStringLiteral("name"), code("pnam")), property(QStringLiteral("identifier"), code("ID  ")),
           property(QStringLiteral("value"), QVariantMap{{QStringLiteral("appleEventCode"), QStringLiteral("valu")},
                                                         {QStringLiteral("descriptorType"), QStringLiteral("long")}}),
           property(QStringLiteral("uncoded"), {})}}};
  // Other has no properties. It exists only as a class that a reply's class list may name.
  const QVariantMap other{
      {QStringLiteral("name"), QStringLiteral("Other")},
      {QStringLiteral("className"), QStringLiteral("TestOtherObject")},
      {QStringLiteral("userInfo"), QVariantMap{{QStringLiteral("objectClass"), QStringLiteral("cOth")}}}};
  // Uncoded has no userInfo and so no object class; the model test expects typeUnknownCode for it.
  const QVariantMap uncoded{{QStringLiteral("name"), QStringLiteral("Uncoded")},
                            {QStringLiteral("className"), QStringLiteral("CUScriptObject")}};
  // A model that fails to build is reported by EXPECT_TRUE, and the function then returns null.
  RLResult<std::shared_ptr<CUScriptModel>> model = CUScriptModel::modelWithPropertyList(
      QVariantMap{{QStringLiteral("entities"), QVariantList{application, item, other, uncoded}}});
  EXPECT_TRUE(model);
  return model.value_or(nullptr);
}

void registerTestModel()
{
  // The function-local static runs the registration once per process, however many tests call
  // SetUp; C++ also makes that first initialization thread-safe.
  static const bool once = [] {
    CUScriptObject::registerScriptObjectClass(QStringLiteral("TestApplicationObject"),
                                              [](const auto &s) { return std::make_shared<TestApplicationObject>(s); });
    CUScriptObject::registerScriptObjectClass(QStringLiteral("TestItemObject"),
                                              [](const auto &s) { return std::make_shared<TestItemObject>(s); });
    CUScriptObject::registerScriptObjectClass(QStringLiteral("TestOtherObject"),
                                              [](const auto &s) { return std::make_shared<TestOtherObject>(s); });
    // The model is registered under kBundle, so its entities get that bundle's address.
    CUScriptObject::registerScriptModel(kBundle, testModel());
    return true;
  }();
  Q_UNUSED(once);
}

QStringList names(const QVariant &items)
{
  QStringList result;
  for (const QVariant &item : items.toList()) {
    auto object = CUScriptObjectFromValue(item);
    result << (object ? object->valueForSlot(QStringLiteral("name")).toString() : QStringLiteral("<none>"));
  }
  return result;
}

// Starts the operation and returns its error. An error that tests false means success, which is
// why the tests use ASSERT_FALSE(run(...)).
template <typename Op>
RLError run(const std::shared_ptr<Op> &operation)
{
  operation->start();
  return operation->operationError();
}

// Collects the lines an operation logs.
class CapturingWriter : public RLLogWriter
{
public:
  // Log lines may be written from threads other than the test's, so each append takes the lock
  // that the test also takes before it reads the lines.
  void logMessage(const QString &line, RLLoggerLevel) override
  {
    std::lock_guard guard(lock);
    lines << line;
  }
  std::mutex lock;
  QStringList lines;
};

class PlainFormatter : public RLLogFormatter
{
public:
  // Returns the format text unchanged, so the tests can match line prefixes such as "Send: ".
  QString stringForFunc(const char *, const QString &format, const QVariantList *, RLLoggerLevel) override
  {
    return format;
  }
};

class EverythingFilter : public RLLogFilter
{
public:
  // Lets every message through at every level, so a missing line means nothing was logged.
  bool filterAllowsMessage(const std::optional<QString> &, RLLoggerLevel) override { return true; }
};

class ScriptTest : public ::testing::Test
{
protected:
  // The classes and the model must be registered before any script object is built.
  void SetUp() override { registerTestModel(); }

  aetest::TestApp launch(const QStringList &arguments = {}) { return launcher.launch(arguments, kBundle); }

  // An application object has a null specifier; specifiers built from it have a null container,
  // which stands for the application.
  std::shared_ptr<TestApplicationObject> application() { return std::make_shared<TestApplicationObject>(nullptr); }

  aetest::TestAppLauncher launcher;
};

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Model and cache

TEST_F(ScriptTest, ModelCodesAndRegistration)
{
  auto model = testModel();
  // An entity without an objectClass in its userInfo gets typeUnknownCode.
  EXPECT_EQ(model->entityNamed(QStringLiteral("Uncoded"))->scriptObjectClass(), AE::typeUnknownCode);
  EXPECT_EQ(CUScriptObject::scriptObjectClassForObjectClass(cItem), QStringLiteral("TestItemObject"));
  auto item = CUScriptObject::entityDescriptionForClass(QStringLiteral("TestItemObject"));
  ASSERT_NE(item, nullptr);
  // Pointer equality works here because addresses made from the same bundle identifier are shared.
  EXPECT_EQ(item->address(), AUAddress::addressWithBundleIdentifier(kBundle));
  EXPECT_EQ(item->propertyNamed(QStringLiteral("uncoded"))->appleEventCode(), AE::typeUnknownCode);
  // name has no descriptorType, so it is unknown, while value's "long" maps to typeSInt32.
  EXPECT_EQ(item->propertyNamed(QStringLiteral("name"))->descriptorType(), AE::typeUnknownCode);
  EXPECT_EQ(item->propertyNamed(QStringLiteral("value"))->descriptorType(), AE::typeSInt32);
  // The base class has no entity of its own.
  EXPECT_EQ(CUScriptObject::entityDescriptionForClass(QStringLiteral("CUScriptObject")), nullptr);

  // An entity without a name makes the model fail: the result holds no model and carries an error.
  const RLResult<std::shared_ptr<CUScriptModel>> unnamed = CUScriptModel::modelWithPropertyList(
      QVariantMap{{QStringLiteral("entities"),
                   QVariantList{QVariantMap{{QStringLiteral("properties"), QVariantList{QVariantMap{}}}}}}});
  EXPECT_EQ(unnamed.value_or(nullptr), nullptr);
  EXPECT_TRUE(unnamed.errorOrNone());
}

TEST_F(ScriptTest, SpecifiersForKeyPaths)
{
  auto app = application();
  // "items.name" becomes a pnam property specifier whose container is every item (ordinal all) of
  // the application, which has a null container.
  auto names = app->objectSpecifierForKeyPath(QStringLiteral("items.name"));
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(AUCast<AUType>(names->keyData())->type(), AUCode("pnam"));
  auto all = names->container();
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->objectClass(), cItem);
  EXPECT_EQ(all->keyData()->descriptorType(), AE::typeAbsoluteOrdinal);
  EXPECT_EQ(all->container(), nullptr);

  // A to-one relationship names the destination's class code, not its own code.
  auto front = app->objectSpecifierForKeyPath(QStringLiteral("frontItem"));
  // frontItem's own code is pfrt, yet the key data is cItm.
  EXPECT_EQ(AUCast<AUType>(front->keyData())->type(), cItem);

  // A specifier for item 1 under the application.
  auto item = std::make_shared<TestItemObject>(AUObjectSpecifier::indexSpecifierWithContainer(nullptr, cItem, 1));
  auto uncoded = item->objectSpecifierForKeyPath(QStringLiteral("uncoded"));
  EXPECT_EQ(AUCast<AUType>(uncoded->keyData())->type(), AE::typeUnknownCode);
  // An unknown key gives null rather than throwing.
  EXPECT_EQ(item->propertyDescriptionForKey(QStringLiteral("missing")), nullptr);
  // The lookup follows the key path through the items relationship to the value property of Item.
  EXPECT_EQ(app->entityDescription()->propertyDescriptionForKeyPath(QStringLiteral("items.value"))->appleEventCode(),
            AUCode("valu"));

  // A script object stands for its specifier in events.
  EXPECT_EQ(item->convertToDescriptor(), item->specifier());
  // Converting a QVariant that holds the object gives the same specifier pointer.
  EXPECT_EQ(convertToDescriptor(QVariant::fromValue(std::shared_ptr<CUScriptObject>(item))), item->specifier());

  // An unregistered class code falls back to the base CUScriptObject, which has no address; a
  // registered code picks the registered subclass.
  auto plain = CUScriptObject::scriptObjectWithSpecifier(item->specifier(), AUCode("none"));
  EXPECT_EQ(plain->className(), QStringLiteral("CUScriptObject"));
  EXPECT_EQ(plain->specifier(), item->specifier());
  EXPECT_EQ(plain->address(), nullptr);
  EXPECT_EQ(CUScriptObject::scriptObjectWithSpecifier(item->specifier(), cItem)->className(),
            QStringLiteral("TestItemObject"));
}

TEST_F(ScriptTest, WhatCountsAsCached)
{
  auto app = application();
  // Nothing is cached at first. A list of null objects caches "items" itself but not "items.name",
  // because there are no objects to hold names.
  EXPECT_FALSE(app->isValueCachedForKeyPath(QStringLiteral("items")));
  app->setValueForSlot(QStringLiteral("items"), QVariantList{AUNullObject(), AUNullObject()});
  EXPECT_TRUE(app->isValueCachedForKeyPath(QStringLiteral("items")));
  EXPECT_FALSE(app->isValueCachedForKeyPath(QStringLiteral("items.name")));

  auto first = std::make_shared<TestItemObject>(nullptr);
  auto second = std::make_shared<TestItemObject>(nullptr);
  app->setValueForSlot(QStringLiteral("items"),
                       QVariantList{QVariant::fromValue(std::shared_ptr<CUScriptObject>(first)),
                                    QVariant::fromValue(std::shared_ptr<CUScriptObject>(second))});
  // Real objects are present, but none of them has a name slot yet.
  EXPECT_FALSE(app->isValueCachedForKeyPath(QStringLiteral("items.name")));
  // cacheValue spreads the list over the elements in order: "A" goes to the first item, "B" to the
  // second.
  app->cacheValue(QStringLiteral("items.name"), QVariantList{QStringLiteral("A"), QStringLiteral("B")});
  EXPECT_TRUE(app->isValueCachedForKeyPath(QStringLiteral("items.name")));
  EXPECT_EQ(second->valueForSlot(QStringLiteral("name")), QVariant(QStringLiteral("B")));
  EXPECT_EQ(app->debugDictionary().value(QStringLiteral("items")).toList().size(), 2);

  // An empty list has no element that lacks a name, so every deeper path counts as cached.
  app->setValueForSlot(QStringLiteral("items"), QVariantList{});
  EXPECT_TRUE(app->isValueCachedForKeyPath(QStringLiteral("items.name")));
}

TEST_F(ScriptTest, ValuesFromRepliesFollowTheClassList)
{
  auto reply = AUAppleEvent::eventWithEventClass(AE::kCoreEventClass, AE::kAEAnswer, nullptr);
  // The two class codes match the two specifiers in order, so a becomes TestOtherObject and b
  // becomes TestItemObject; the text item has no class and comes out as a plain string.
  auto a = AUObjectSpecifier::uniqueIDSpecifierWithContainer(nullptr, cItem, QStringLiteral("a"));
  auto b = AUObjectSpecifier::uniqueIDSpecifierWithContainer(nullptr, cItem, QStringLiteral("b"));
  reply->setParameter(AE::keyDirectObject,
                      AUList::listWithDescriptors({a, b, AUString::stringDescWithString(QStringLiteral("text"))}));
  auto classes = AUAppleEvent::eventWithEventClass(AE::kCoreEventClass, AE::kAEAnswer, nullptr);
  classes->setParameter(AE::keyDirectObject, AUList::listWithDescriptors(
                                                 {AUType::typeWithType(AUCode("cOth")), AUType::typeWithType(cItem)}));
  const QVariantList values = CUValueFromReplies(reply, classes).valueOrThrow().toList();
  ASSERT_EQ(values.size(), 3);
  EXPECT_EQ(CUScriptObjectFromValue(values.at(0))->className(), QStringLiteral("TestOtherObject"));
  EXPECT_EQ(CUScriptObjectFromValue(values.at(1))->className(), QStringLiteral("TestItemObject"));
  EXPECT_EQ(values.at(2), QVariant(QStringLiteral("text")));

  // A class list that is not a list is refused: valueOrThrow throws an error starting with
  // "Invalid class list ".
  classes->setParameter(AE::keyDirectObject, AUString::stringDescWithString(QStringLiteral("nonsense")));
  try {
    (void)CUValueFromReplies(reply, classes).valueOrThrow();
    ADD_FAILURE() << "an invalid class list was accepted";
  } catch (const RLErrorException &e) {
    EXPECT_TRUE(e.error().localizedDescription().startsWith(QStringLiteral("Invalid class list ")));
  }
  // A single value is itself, not a list of one; no direct object is none.
  reply->setParameter(AE::keyDirectObject, AUNumber::numberDescWithLong(5));
  EXPECT_EQ(CUValueFromReplies(reply, nullptr).valueOrThrow(), QVariant::fromValue(qint32(5)));
  EXPECT_FALSE(
      CUValueFromReplies(AUAppleEvent::eventWithEventClass(AE::kCoreEventClass, AE::kAEAnswer, nullptr), nullptr)
          .valueOrThrow()
          .isValid());
}

// ---------------------------------------------------------------------------------------------------------------
// The event operation

TEST_F(ScriptTest, EventOperationRepliesAndReplyErrors)
{
  // Asks the running test application for the name of its first item, which it answers with
  // "Alpha".
  const aetest::TestApp app = launch();
  auto address = AUAddress::addressWithBundleIdentifier(kBundle);
  auto item = AUObjectSpecifier::indexSpecifierWithContainer(nullptr, cItem, 1);
  auto operation = std::make_shared<CUAppleEventOperation>(AUAppleEvent::getDataEventToApp(
      address, AUObjectSpecifier::propertySpecifierWithContainer(item, AUCode("pnam"))));
  // The defaults: debug logging on, crash synthesis off, and no reply before the operation runs.
  EXPECT_TRUE(operation->performDebugLogging());
  EXPECT_FALSE(operation->synthesizeCrashErrors());
  EXPECT_EQ(operation->replyEvent(), nullptr);

  auto writer = std::make_shared<CapturingWriter>();
  operation->setLogger(
      std::make_shared<RLLogger>(writer, std::make_shared<PlainFormatter>(), std::make_shared<EverythingFilter>()));
  // With logging on, one run writes exactly two lines: "Send: " before the event goes out and
  // "Receive: " for its reply.
  ASSERT_FALSE(run(operation));
  ASSERT_NE(operation->replyEvent(), nullptr);
  EXPECT_EQ(operation->replyEvent()->reply()->objectValue(), QVariant(QStringLiteral("Alpha")));
  {
    std::lock_guard guard(writer->lock);
    ASSERT_EQ(writer->lines.size(), 2);
    EXPECT_TRUE(writer->lines.at(0).startsWith(QStringLiteral("Send: ")));
    EXPECT_TRUE(writer->lines.at(1).startsWith(QStringLiteral("Receive: ")));
  }

  auto quiet = std::make_shared<CUAppleEventOperation>(AUAppleEvent::countEventToApp(address, nullptr, cItem));
  auto quietWriter = std::make_shared<CapturingWriter>();
  quiet->setLogger(std::make_shared<RLLogger>(quietWriter, std::make_shared<PlainFormatter>(),
                                              std::make_shared<EverythingFilter>()));
  // With debug logging off, the same kind of run writes nothing.
  quiet->setPerformDebugLogging(false);
  ASSERT_FALSE(run(quiet));
  EXPECT_TRUE(quietWriter->lines.isEmpty());

  // Index 99 is past the application's items. The error reply becomes the operation's error, and
  // no reply event is kept.
  auto missing = std::make_shared<CUAppleEventOperation>(
      AUAppleEvent::getDataEventToApp(address, AUObjectSpecifier::indexSpecifierWithContainer(nullptr, cItem, 99)));
  const RLError error = run(missing);
  EXPECT_EQ(error.code(), AE::errAENoSuchObject);
  EXPECT_EQ(missing->replyEvent(), nullptr);

  // An application that is not running fails with procNotFound.
  auto absent = std::make_shared<CUAppleEventOperation>(AUAppleEvent::countEventToApp(
      AUAddress::addressWithBundleIdentifier(QStringLiteral("com.example.absent")), nullptr, cItem));
  EXPECT_EQ(run(absent).code(), AE::procNotFound);

  // Matching needs both the domain and the code: the next code and the same code in the OSStatus
  // domain both fail.
  EXPECT_TRUE(rl_isSynthesizedCrashError(RLError(RLErrorDomain, 2000)));
  EXPECT_FALSE(rl_isSynthesizedCrashError(RLError(RLErrorDomain, 2001)));
  EXPECT_FALSE(rl_isSynthesizedCrashError(RLError(NSOSStatusErrorDomain, 2000)));
}

TEST_F(ScriptTest, EventOperationDescriptionExtendsTheOperations)
{
  auto event = AUAppleEvent::countEventToApp(AUAddress::addressWithBundleIdentifier(kBundle), nullptr, cItem);
  auto operation = std::make_shared<CUAppleEventOperation>(event);
  operation->setName(QStringLiteral("count items"));
  // The debug dictionary holds the object's address text, the name and the event's own
  // description, and it has no "__self__" key.
  const QVariantMap dictionary = operation->debugDictionary();
  EXPECT_TRUE(
      dictionary.value(QStringLiteral("self")).toString().startsWith(QStringLiteral("<CUAppleEventOperation: 0x")))
      << qPrintable(dictionary.value(QStringLiteral("self")).toString());
  EXPECT_EQ(dictionary.value(QStringLiteral("name")).toString(), QStringLiteral("count items"));
  EXPECT_FALSE(dictionary.contains(QStringLiteral("__self__")));
  EXPECT_EQ(dictionary.value(QStringLiteral("appleEvent")).toMap().value(QStringLiteral("description")).toString(),
            event->description());

  // Both texts come from the one dictionary.
  const QJsonObject json = QJsonDocument::fromJson(operation->jsonDescription().toUtf8()).object();
  // The JSON and the plain description are both built from that dictionary.
  EXPECT_EQ(json.value(QStringLiteral("name")).toString(), QStringLiteral("count items"));
  EXPECT_TRUE(json.value(QStringLiteral("appleEvent")).isObject());
  EXPECT_TRUE(operation->description().contains(QStringLiteral("appleEvent")));
}

TEST_F(ScriptTest, CancellingEndsTheWaitAndDropsTheLateReply)
{
  // The test application answers each event only after a delay of 300 ms.
  const aetest::TestApp app =
      launch({QStringLiteral("--fault"), QStringLiteral("slow"), QStringLiteral("--delay-ms"), QStringLiteral("300")});
  // A caller's cancel is a user cancellation, without the looks for an exit, with crash synthesis on or off.
  for (const bool synthesize : {false, true}) {
    // All four combinations of crash synthesis and addressing run against the same slow
    // application.
    for (const bool byPid : {false, true}) {
      auto address = byPid ? AUAddress::addressWithPid(app.pid) : AUAddress::addressWithBundleIdentifier(kBundle);
      auto event = AUAppleEvent::countEventToApp(address, nullptr, cItem);
      auto operation = std::make_shared<CUAppleEventOperation>(event);
      operation->setSynthesizeCrashErrors(synthesize);
      // The canceller waits until the application has recorded this event, so the cancel lands
      // while the operation waits for the reply.
      const qsizetype before = app.events().size();
      std::thread canceller([&] {
        velmora::test::waitUntil([&] { return app.events().size() == before + 1; });
        operation->cancel();
      });
      const auto start = std::chrono::steady_clock::now();
      const RLError error = run(operation);
      canceller.join();
      // The time bound shows that the cancel ended the wait instead of letting the run fall
      // through to a longer one.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500)) << synthesize << byPid;
      EXPECT_TRUE(error.isUserCancelledError()) << error.longDescription().toStdString();
      EXPECT_EQ(error.domain(), RLErrorDomain);
      EXPECT_EQ(error.code(), RLErrorOperationCancelled);
      // The reply table entry is gone, so the late reply has nothing to match, and replyEvent
      // stays null.
      EXPECT_FALSE(AUAppleEvent::isEventPending(event->returnID()));
      EXPECT_EQ(operation->replyEvent(), nullptr);
    }
  }
}

// Cancels its operation from another thread as soon as the operation logs that it sends, so the cancel lands
// while the event is being handed to the reply table and sent.
class CancelOnSendWriter : public RLLogWriter
{
public:
  void logMessage(const QString &line, RLLoggerLevel) override
  {
    // Sets the flag that the canceller thread spins on.
    if (line.startsWith(QStringLiteral("Send: ")))
      sending = true;
  }
  std::atomic<bool> sending{false};
};

TEST_F(ScriptTest, CancelWhileSendingLeavesNoPendingReply)
{
  // The application never answers, so only the cancel can end each run.
  const aetest::TestApp app = launch({QStringLiteral("--fault"), QStringLiteral("no-reply")});
  // Three hundred rounds give the cancel many chances to land at a different point between logging
  // the send and the event being registered and sent.
  for (int i = 0; i < 300; ++i) {
    auto event = AUAppleEvent::countEventToApp(AUAddress::addressWithBundleIdentifier(kBundle), nullptr, cItem);
    auto operation = std::make_shared<CUAppleEventOperation>(event);
    auto writer = std::make_shared<CancelOnSendWriter>();
    operation->setLogger(
        std::make_shared<RLLogger>(writer, std::make_shared<PlainFormatter>(), std::make_shared<EverythingFilter>()));
    std::thread canceller([&] {
      // Spins until the send has been logged, yielding so that the operation's thread can run.
      while (!writer->sending.load())
        std::this_thread::yield();
      operation->cancel();
    });
    const RLError error = run(operation);
    canceller.join();
    EXPECT_TRUE(error.isUserCancelledError()) << i;
    // The target never answers: an entry left behind would hold the event and its handler for ever.
    ASSERT_FALSE(AUAppleEvent::isEventPending(event->returnID())) << "iteration " << i;
  }
}

TEST_F(ScriptTest, TargetThatDiesWhileTheEventWaits)
{
  struct Case
  {
    bool byPid;
    bool synthesize;
    QString domain;
    qint64 code;
  };
  // By pid with synthesis the error is SynthesizedCrash, by pid without it NoReply, and by bundle
  // identifier it is connectionInvalid in the OSStatus domain.
  const Case cases[] = {
      {true, true, RLErrorDomain, CUAppleEventError::SynthesizedCrash},
      {true, false, RLErrorDomain, CUAppleEventError::NoReply},
      // By bundle identifier there is no process watch: the lost connection fails the event.
      {false, false, NSOSStatusErrorDomain, AE::connectionInvalid},
  };
  for (const Case &c : cases) {
    // A new application is launched for each case, since the crash fault ends the process.
    const aetest::TestApp app = launch({QStringLiteral("--fault"), QStringLiteral("crash")});
    auto address = c.byPid ? AUAddress::addressWithPid(app.pid) : AUAddress::addressWithBundleIdentifier(kBundle);
    auto operation = std::make_shared<CUAppleEventOperation>(AUAppleEvent::countEventToApp(address, nullptr, cItem));
    operation->setSynthesizeCrashErrors(c.synthesize);
    // The looks for the exit flag, shortened: the watch raises the flag right after its cancel.
    operation->setExitLooks({300, std::chrono::milliseconds(10), 3, std::chrono::milliseconds(20)});
    const RLError error = run(operation);
    EXPECT_EQ(error.domain(), c.domain) << c.byPid << c.synthesize;
    EXPECT_EQ(error.code(), c.code) << c.byPid << c.synthesize;
  }
}

TEST_F(ScriptTest, EventOperationTimesOut)
{
  const aetest::TestApp app = launch({QStringLiteral("--fault"), QStringLiteral("no-reply")});
  for (const bool byPid : {false, true}) {
    auto address = byPid ? AUAddress::addressWithPid(app.pid) : AUAddress::addressWithBundleIdentifier(kBundle);
    auto event = AUAppleEvent::countEventToApp(address, nullptr, cItem);
    auto operation = std::make_shared<CUAppleEventOperation>(event);
    // The default timeout is checked first, then shortened to 300 ms.
    EXPECT_EQ(operation->timeout(), CUAppleEventOperation::DefaultTimeout);
    operation->setTimeout(std::chrono::milliseconds(300));
    // Crash synthesis is on, yet a target that stays alive and silent still ends in a timeout.
    operation->setSynthesizeCrashErrors(true);
    const auto start = std::chrono::steady_clock::now();
    const RLError error = run(operation);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The run waited at least the full timeout and ended well before 1500 ms.
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::milliseconds(1500));
    EXPECT_EQ(error.domain(), NSOSStatusErrorDomain);
    EXPECT_EQ(error.code(), AE::errAETimeout);
    // The localized text of an OSStatus error gives the numeric code.
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("Apple event error -1712"));
    // The timed-out event leaves no entry behind in the reply table.
    EXPECT_FALSE(AUAppleEvent::isEventPending(event->returnID()));
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Caching operations

TEST_F(ScriptTest, WatchedTargetThatDropsTheConnectionButLives)
{
  // The process watch never fires, so the broken connection itself must end the wait.
  const aetest::TestApp app = launch({QStringLiteral("--fault"), QStringLiteral("hang-up")});
  auto operation = std::make_shared<CUAppleEventOperation>(
      AUAppleEvent::countEventToApp(AUAddress::addressWithPid(app.pid), nullptr, cItem));
  // Crash synthesis is on, yet the result stays connectionInvalid, which rl_isAppleEventCrashError
  // still counts as a crash error.
  operation->setSynthesizeCrashErrors(true);
  operation->setExitLooks({30, std::chrono::milliseconds(10), 3, std::chrono::milliseconds(20)});
  std::atomic<bool> finished{false};
  RLError error;
  // Runs on its own thread so the test can give up after 60 seconds instead of hanging.
  std::thread runner([&] {
    error = run(operation);
    finished = true;
  });
  if (!velmora::test::waitUntil([&] { return finished.load(); }, std::chrono::seconds(60))) {
    ADD_FAILURE() << "the operation still waits after its target dropped the connection";
    // Cancelling ends the hung run, so that the join below can return.
    operation->cancel();
  }
  runner.join();
  EXPECT_EQ(error.domain(), NSOSStatusErrorDomain);
  EXPECT_EQ(error.code(), AE::connectionInvalid);
  EXPECT_TRUE(rl_isAppleEventCrashError(error));
  // kill with signal 0 sends nothing and returns 0 only while the process exists.
  EXPECT_EQ(::kill(app.pid, 0), 0) << "the target lives on";
}

TEST_F(ScriptTest, CachingKeyPathsSendsOnlyForMissingPrefixes)
{
  const aetest::TestApp app = launch();
  auto root = application();
  // A new application object lacks both "items" and their names, so caching "items.name" costs two
  // events.
  ASSERT_FALSE(run(root->operationToCache(QStringLiteral("items.name"))));
  EXPECT_EQ(names(root->valueForSlot(QStringLiteral("items"))),
            (QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma")}));
  EXPECT_EQ(app.events().size(), 2);
  // The element objects are of the registered class and address the application's items.
  auto first = CUScriptObjectFromValue(root->valueForSlot(QStringLiteral("items")).toList().first());
  EXPECT_EQ(first->className(), QStringLiteral("TestItemObject"));

  // Everything cached: nothing is sent. A deeper path of a cached prefix sends one event.
  ASSERT_FALSE(run(root->operationToCache(QStringLiteral("items.name"))));
  // The same path again finds everything cached and sends nothing.
  EXPECT_EQ(app.events().size(), 2);
  // "items" is already cached, so only the value level is missing and one more event is sent, for
  // three in all.
  ASSERT_FALSE(run(root->operationToCache(QStringLiteral("items.value"))));
  EXPECT_EQ(app.events().size(), 3);
  // The value comes back as a qint64 of 10 in the first item's slot.
  EXPECT_EQ(first->valueForSlot(QStringLiteral("value")), QVariant::fromValue(qint64(10)));

  // A single value is cached as itself.
  ASSERT_FALSE(run(root->operationToCache(QStringLiteral("name"))));
  // Caching "name" was the fourth event.
  EXPECT_EQ(root->valueForSlot(QStringLiteral("name")), QVariant(QStringLiteral("AETestApp")));

  // Separate class retrieval sends the class event after the value event.
  auto other = application();
  // A new root with separate class retrieval sends a value event and then a class event, bringing
  // the total to six; the last one names pcls.
  ASSERT_FALSE(run(other->operationToCache(QStringLiteral("classifiedItems"))));
  const QStringList events = app.events();
  ASSERT_EQ(events.size(), 6);
  EXPECT_TRUE(events.at(5).contains(QStringLiteral("pcls")));
  EXPECT_EQ(names(other->valueForSlot(QStringLiteral("classifiedItems"))).size(), 3);
}

TEST_F(ScriptTest, EmptyListsAndErrorsOfCaching)
{
  // The application is launched with an empty item list.
  const aetest::TestApp app = launch({QStringLiteral("--items"), QString()});
  auto root = application();
  ASSERT_FALSE(run(root->operationToCache(QStringLiteral("items"))));
  EXPECT_EQ(root->valueForSlot(QStringLiteral("items")), QVariant(QVariantList{}));
  // An empty list counts as cached for any deeper path, since there are no elements to fill.
  EXPECT_TRUE(root->isValueCachedForKeyPath(QStringLiteral("items.name")));

  auto count = root->operationToCacheCount(QStringLiteral("items"));
  ASSERT_FALSE(run(count));
  // The count operation's typed result reads 0.
  EXPECT_EQ(RLTypedResult<qint64>(*count).valueOrThrow(), 0);

  // Asking for the count or an index of an attribute fails with a message naming the key and the
  // entity or key.
  const RLError notRelationship = run(root->operationToCacheCount(QStringLiteral("name")));
  EXPECT_EQ(notRelationship.localizedDescription(),
            QStringLiteral("Tried to cache count of non-relationship key name of entity Application"));
  EXPECT_EQ(run(root->operationToCacheValue(0, QStringLiteral("name"))).localizedDescription(),
            QStringLiteral("Tried to cache index for non relationship key name"));
  // An error reply of the application ends the operation with that error.
  auto item = std::make_shared<TestItemObject>(AUObjectSpecifier::indexSpecifierWithContainer(nullptr, cItem, 1));
  // The application's error reply becomes the operation's error, and nothing is cached.
  EXPECT_EQ(run(item->operationToCache(QStringLiteral("name"))).code(), AE::errAENoSuchObject);
  EXPECT_FALSE(item->isValueCachedForKeyPath(QStringLiteral("name")));
}

TEST_F(ScriptTest, AnAbsurdCountFromTheApplicationIsRefused)
{
  // In this mode the application answers a count with 4294967295.
  const aetest::TestApp app = launch({QStringLiteral("--fault"), QStringLiteral("huge-count")});
  auto root = application();
  const RLError error = run(root->operationToCacheCount(QStringLiteral("items")));
  EXPECT_EQ(error.localizedDescription(),
            QStringLiteral("Count 4294967295 in reply event is more than 10000000 elements"));
  // The refused count leaves "items" uncached instead of making a list of that size.
  EXPECT_FALSE(root->isValueCachedForKeyPath(QStringLiteral("items")));
}

TEST_F(ScriptTest, CountThenFillByIndex)
{
  const aetest::TestApp app = launch();
  auto root = application();
  // Counting fills "items" with three null placeholders and no objects.
  auto count = root->operationToCacheCount(QStringLiteral("items"));
  ASSERT_FALSE(run(count));
  EXPECT_EQ(RLTypedResult<qint64>(*count).valueOrThrow(), 3);
  QVariantList cells = root->valueForSlot(QStringLiteral("items")).toList();
  ASSERT_EQ(cells.size(), 3);
  EXPECT_TRUE(AUIsNullObject(cells.at(1)));

  // Index 1 is zero-based: the event uses an indx key form with 'magn'(2), so the number sent is
  // one higher.
  auto second = root->operationToCacheValue(1, QStringLiteral("items"));
  ASSERT_FALSE(run(second));
  EXPECT_TRUE(app.events().last().contains(QStringLiteral("'indx'")));
  EXPECT_TRUE(app.events().last().contains(QStringLiteral("'magn'(2)")));
  cells = root->valueForSlot(QStringLiteral("items")).toList();
  EXPECT_TRUE(AUIsNullObject(cells.at(0)));
  auto object = CUScriptObjectFromValue(cells.at(1));
  ASSERT_NE(object, nullptr);
  // Only cell 1 is filled, with an object whose specifier holds the unique ID "item-2" taken from
  // the reply; cells 0 and 2 stay null.
  EXPECT_EQ(object->specifier()->keyData()->objectValue(), QVariant(QStringLiteral("item-2")));
  EXPECT_TRUE(AUIsNullObject(cells.at(2)));

  // Outside the counted list: refused before anything is sent.
  const qsizetype before = app.events().size();
  // Index 3 equals the count, so the operation fails before anything is sent, and the event count
  // stays the same.
  EXPECT_TRUE(run(root->operationToCacheValue(3, QStringLiteral("items"))));
  EXPECT_EQ(app.events().size(), before);
}

// A parent runs the factories' operations as its sub-operations and receives their typed results.
class CacheAsParent : public RLOperation, public RLSyncOperationProtocol<void>
{
public:
  // Runs four factory operations one after another as its sub-operations, recording each result in
  // seen, and ends with one that must fail.
  explicit CacheAsParent(std::shared_ptr<CUScriptObject> root) : RLOperation("CacheAsParent"), m_root(std::move(root))
  {}

  void perform() override
  {
    // The count is 3 here, so the next step asks for index count - 1 = 2.
    const qint64 count = performSubOperation(m_root->operationToCacheCount(QStringLiteral("items")), 0);
    seen << QString::number(count);
    // Zero-based index 2 goes out as 'magn'(3), as the test checks on the second event.
    const QVariant last = performSubOperation(m_root->operationToCacheValue(count - 1, QStringLiteral("items")), 0);
    const std::shared_ptr<CUScriptObject> item = CUScriptObjectFromValue(last);
    seen << item->specifier()->keyData()->objectValue().toString();
    performSubOperation(m_root->operationToCache(QStringLiteral("name")), 0);
    seen << m_root->valueForSlot(QStringLiteral("name")).toString();
    const std::shared_ptr<AUAppleEvent> reply =
        performSubOperation(item->operationToSet(QStringLiteral("name"), QStringLiteral("Renamed")), 0);
    seen << (reply ? QStringLiteral("set") : QStringLiteral("no reply"));
    // A failing child ends the parent with the child's error.
    performSubOperation(m_root->operationToCacheCount(QStringLiteral("name")), 0);
    // Never appended, because the failing child before it ends perform.
    seen << QStringLiteral("not reached");
  }

  // Written only by perform() and read after the run.
  QStringList seen; // written by perform() only, read after the run

private:
  std::shared_ptr<CUScriptObject> m_root;
};

TEST_F(ScriptTest, FactoriesRunAsSubOperations)
{
  const aetest::TestApp app = launch();
  auto parent = std::make_shared<CacheAsParent>(application());
  const RLError error = run(parent);
  // seen stops after "set", because the failing sub-operation ended perform before "not reached".
  EXPECT_EQ(parent->seen, (QStringList{QStringLiteral("3"), QStringLiteral("item-3"), QStringLiteral("AETestApp"),
                                       QStringLiteral("set")}));
  EXPECT_EQ(error.localizedDescription(),
            QStringLiteral("Tried to cache count of non-relationship key name of entity Application"));
  const QStringList events = app.events();
  // Four events were sent: count, index, name and set. The failing count of a non-relationship key
  // is refused before any sending.
  ASSERT_EQ(events.size(), 4);
  EXPECT_TRUE(events.at(0).startsWith(QStringLiteral("core/cnte")));
  EXPECT_TRUE(events.at(1).contains(QStringLiteral("'magn'(3)")));
  EXPECT_TRUE(events.at(3).startsWith(QStringLiteral("core/setd")));
}

TEST_F(ScriptTest, SettingProperties)
{
  const aetest::TestApp app = launch();
  auto item = std::make_shared<TestItemObject>(
      AUObjectSpecifier::uniqueIDSpecifierWithContainer(nullptr, cItem, QStringLiteral("item-2")));
  // A new object with the same specifier reads the name from the application, not from item's own
  // cache.
  auto readName = [&] {
    auto fresh = std::make_shared<TestItemObject>(item->specifier());
    EXPECT_FALSE(run(fresh->operationToCache(QStringLiteral("name"))));
    return fresh->valueForSlot(QStringLiteral("name"));
  };

  // Setting the name sends an event and succeeds.
  ASSERT_FALSE(run(item->operationToSet(QStringLiteral("name"), QStringLiteral("Bravo"))));
  EXPECT_EQ(readName(), QVariant(QStringLiteral("Bravo")));
  EXPECT_FALSE(item->isValueCachedForKeyPath(QStringLiteral("name"))); // setting leaves the cache alone

  // The property's descriptor type decides the coercion: text that reads as a number is sent as one.
  ASSERT_FALSE(run(item->operationToSet(QStringLiteral("value"), QStringLiteral("42"))));

  // The refused cases below must leave this event count unchanged.
  const qsizetype sent = app.events().size();
  struct Case
  {
    const char *name;
    QVariant value;
    QString key;
    QString message;
  };
  // Each case fails while the operation is being made: the message prefix names the cause and the
  // code is -1.
  const Case refused[] = {
      {"no conversion", QVariant(QPoint(1, 2)), QStringLiteral("name"),
       QStringLiteral("Could not convert property value to Apple Event descriptor: ")},
      {"no coercion", QVariant(QStringLiteral("forty-two")), QStringLiteral("value"),
       QStringLiteral("Could not convert property value to Apple Event descriptor: forty-two")},
      {"no code", QVariant(QStringLiteral("x")), QStringLiteral("uncoded"),
       QStringLiteral("Could not determine type for attribute ???? of entity Item")},
      {"unknown key", QVariant(QStringLiteral("x")), QStringLiteral("missing"),
       QStringLiteral("No property description found for key missing on class TestItemObject")},
  };
  for (const Case &c : refused) {
    try {
      // The throw comes from operationToSet itself, so no operation exists and nothing is sent.
      item->operationToSet(c.key, c.value);
      ADD_FAILURE() << c.name;
    } catch (const RLErrorException &e) {
      EXPECT_TRUE(e.error().localizedDescription().startsWith(c.message))
          << c.name << ": " << e.error().localizedDescription().toStdString();
      EXPECT_EQ(e.error().code(), -1);
    }
  }
  EXPECT_EQ(app.events().size(), sent);
  // The refused values left the name the application holds unchanged.
  EXPECT_EQ(readName(), QVariant(QStringLiteral("Bravo")));

  // Setting no value at all sends the null record on purpose.
  auto clear = item->operationToSet(QStringLiteral("name"), QVariant());
  // A QVariant() is sent as a keyAEData parameter of type typeNull rather than being refused.
  EXPECT_EQ(clear->appleEvent()->parameterForKeyword(AE::keyAEData)->descriptorType(), AE::typeNull);
}
