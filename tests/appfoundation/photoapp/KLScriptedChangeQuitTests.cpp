// A scripted change of one photo, as the callers that script the photo application make it: the photo application
// opens the photo's library (quitting with the caller's force-quit flag, here off, as those callers pass it) and
// then receives the set event. The outcome those callers describe: the change lands in the library when the
// application quits as asked or already has the library open, and when it refuses to quit no event is sent.
#include "tests/appfoundation/photoapp/PhotoAppFoundationTestSupport.h"

#include "appfoundation/library/KLLibraryUtilities.h"
#include "appfoundation/photoapp/KLOpenLibraryURLOperation.h"
#include "appleevents/CUAppleEventOperation.h"

using namespace kltest;

namespace {

class KLScriptedChangeQuitTest : public PhotoAppFixture
{
protected:
  // Opens the library without force quit, then sets the caption of the photo with the id.
  RLError setCaption(const QString &library, const QString &photoUuid, const QString &caption)
  {
    auto change = std::make_shared<BodyOperation>([&](BodyOperation &op) {
      openLibraryURL(op, QUrl::fromLocalFile(library), {.waitForPhotoAppToLoad = true});
      auto item = AUObjectSpecifier::uniqueIDSpecifierWithContainer(nullptr, AUCode("IPmi"),
                                                                    photoUuid + QStringLiteral("/L0/001"));
      auto event =
          AUAppleEvent::setDataEventToApp(KLAddressForBundleIdentfier(KLPhotosBundleIdentifier),
                                          AUObjectSpecifier::propertySpecifierWithContainer(item, AUCode("IPde")),
                                          AUString::stringDescWithString(caption));
      op.performSubOperation(std::make_shared<CUAppleEventOperation>(event), qint64(0));
    });
    return runToEnd(change, std::chrono::seconds(90));
  }
  static QString firstPhoto(const QString &library)
  {
    auto read = photolibrary::PhotoLibrary::open(library, photolibrary::PhotoLibrary::OpenMode::ReadOnly);
    EXPECT_TRUE(read);
    return read ? (*read)->assets().value().value(0).uuid : QString();
  }
  static QString captionOf(const QString &library, const QString &uuid)
  {
    auto read = photolibrary::PhotoLibrary::open(library, photolibrary::PhotoLibrary::OpenMode::ReadOnly);
    EXPECT_TRUE(read);
    return read ? (*read)->asset(uuid).value().caption : QString();
  }
};

TEST_F(KLScriptedChangeQuitTest, TheChangeLandsWhenPhotosQuitsAsAskedAndNoEventGoesOutWhenItRefuses)
{
  const QString a = makeLibrary(QStringLiteral("A"));
  const QString b = makeLibrary(QStringLiteral("B"));
  const QString inA = firstPhoto(a);
  const QString inB = firstPhoto(b);
  const qint32 first = harness.launch({}, {a});
  ASSERT_TRUE(test::waitUntil([&] { return harness.events(first).contains(QStringLiteral("opened ") + a); }));

  // Another library is open: Photos is asked to quit, quits, and is launched on the photo's library.
  RLError error = setCaption(b, inB, QStringLiteral("First"));
  ASSERT_TRUE(error.isNull()) << qPrintable(error.longDescription());
  EXPECT_TRUE(harness.events(first).contains(QStringLiteral("event aevt/quit")));
  EXPECT_TRUE(test::PhotoAppHarness::waitUntilGone(first));
  const qint32 second = runningPid();
  EXPECT_TRUE(harness.events(second).contains(QStringLiteral("event core/setd")));
  EXPECT_EQ(captionOf(b, inB), QStringLiteral("First"));

  // The library is open already: no quit, the event follows.
  error = setCaption(b, inB, QStringLiteral("Second"));
  ASSERT_TRUE(error.isNull()) << qPrintable(error.longDescription());
  EXPECT_EQ(runningPid(), second);
  EXPECT_FALSE(harness.events(second).contains(QStringLiteral("event aevt/quit")));
  EXPECT_EQ(captionOf(b, inB), QStringLiteral("Second"));

  // Photos refuses to quit and nobody is there to ask: the change fails with the opening's error, Photos keeps its
  // library and is not ended by force, and no set event is sent.
  harness.setControls({QStringLiteral("refuse-quit")});
  const qsizetype setsBefore = harness.events(second).count(QStringLiteral("event core/setd"));
  error = setCaption(a, inA, QStringLiteral("Never"));
  EXPECT_FALSE(error.isNull());
  EXPECT_TRUE(error.localizedDescription().startsWith(QStringLiteral("Velmora was unable to open the library “A”")))
      << qPrintable(error.localizedDescription());
  EXPECT_TRUE(test::PhotoAppHarness::isRunning(second));
  EXPECT_EQ(harness.events(second).count(QStringLiteral("event core/setd")), setsBefore);
  EXPECT_NE(captionOf(a, inA), QStringLiteral("Never"));

  // With someone to ask, the refusal is a question (Try Again / Cancel), never a force quit.
  auto presenter = std::make_shared<ChoosingPresenter>(QStringList{QStringLiteral("Cancel")});
  auto change = std::make_shared<BodyOperation>(
      [&](BodyOperation &op) { openLibraryURL(op, QUrl::fromLocalFile(a), {.waitForPhotoAppToLoad = true}); });
  change->setDelegate(presenter);
  EXPECT_FALSE(runToEnd(change, std::chrono::seconds(90)).isNull());
  ASSERT_FALSE(presenter->presentedErrors().isEmpty());
  EXPECT_EQ(presenter->presentedErrors().first().localizedRecoveryOptions(),
            (QStringList{QStringLiteral("Try Again"), QStringLiteral("Cancel")}));
  EXPECT_TRUE(test::PhotoAppHarness::isRunning(second));
}

} // namespace
