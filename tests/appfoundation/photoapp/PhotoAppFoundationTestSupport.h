#pragma once

// The photo-application layer against the stand-in photo application: a harness per test process (private platform
// root, runtime folder and application folder), short time-outs through the user defaults, libraries made by the
// builder, and operations to run the layer's operations in.

#include "appfoundation/appcontrol/RLApplicationController.h"
#include "appfoundation/operations/KLOperation.h"
#include "appfoundation/photoapp/KLPhotoAppOperationSupport.h"
#include "appfoundation/photoapp/KLPhotosLoadWaiter.h"
#include "foundation/userdefaults/RLUserDefaults.h"
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "tests/platform/photoapp/PhotoAppTestSupport.h"
#include "ui/appkit/RLAlertController.h"

#include <gtest/gtest.h>

#include <functional>

namespace kltest {

using namespace velmora;

// The stand-in with short time-outs: quits and loads are awaited for seconds, not minutes, and the load waiter pauses
// a tenth of a second between attempts.
class PhotoAppFixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    auto controller = RLApplicationController::controllerWithBundleIdentifier(test::PhotosBundleIdentifier);
    controller->setAppURL(QUrl::fromLocalFile(harness.applicationPath()));
    RLUserDefaults &defaults = RLUserDefaults::standardUserDefaults();
    EXPECT_TRUE(defaults.setObjectForKey(QStringLiteral("iPhotoTimeout"), 8.0));
    EXPECT_TRUE(defaults.setObjectForKey(QStringLiteral("loadWaiterAppleEventTimeout"), 2.0));
    EXPECT_TRUE(defaults.setObjectForKey(QStringLiteral("loadWaiterMediaItemTimeout"), 0.0));
    defaults.removeObjectForKey(QStringLiteral("loadWaiterUseWindowList"));
    defaults.removeObjectForKey(QStringLiteral("librarySwitchRetries"));
    KLPhotosLoadWaiter::setPauseDuration(0.1);
  }

  // A library of the builder's newest format with `assets` photos in two albums.
  QString makeLibrary(const QString &name, int assets = 4) { return harness.makeLibrary(name, assets, 2); }

  qint32 runningPid() const
  {
    const auto running = RLWorkspace::runningApplicationsWithBundleIdentifier(test::PhotosBundleIdentifier);
    return running.isEmpty() ? 0 : running.first().processIdentifier;
  }

  // The events the stand-in received, all processes.
  QStringList events() const { return harness.events(); }

  test::PhotoAppHarness harness;
};

// A synchronous application operation whose body is given by the test; `delegate` presents its errors.
class BodyOperation : public KLOperation, public RLSyncOperationProtocol<void>
{
public:
  explicit BodyOperation(std::function<void(BodyOperation &)> body)
      : KLOperation("BodyOperation"), m_body(std::move(body))
  {}
  void perform() override { m_body(*this); }

private:
  std::function<void(BodyOperation &)> m_body;
};

// Chooses recovery options in turn (by title) and answers what the chosen option's handler answers.
class ChoosingPresenter : public KLOperationDelegate
{
public:
  explicit ChoosingPresenter(QStringList choices) : m_choices(std::move(choices)) {}
  void presentError(const RLError &error, KLErrorCompletionHandler handler) override
  {
    QString choice;
    {
      std::lock_guard lock(m_mutex);
      presented << error;
      choice = m_choices.isEmpty() ? QString() : m_choices.takeFirst();
    }
    const qsizetype index = error.localizedRecoveryOptions().indexOf(choice);
    const RLError remaining = index < 0 ? error : error.performRecoveryWithIndex(index);
    if (handler)
      handler(remaining.isNull() ? error.findRecoveryError() : remaining);
  }
  RLAlertResponse<std::any> presentAlert(const RLAlertConfiguration<std::any> &) override
  {
    return RLAlertResponse<std::any>(std::any(), std::nullopt);
  }
  QList<RLError> presentedErrors()
  {
    std::lock_guard lock(m_mutex);
    return presented;
  }

private:
  std::mutex m_mutex;
  QStringList m_choices;
  QList<RLError> presented;
};

// Runs a synchronous operation to its end on a worker (so the main thread keeps running its loop, as the
// application's does) and answers its error.
inline RLError runToEnd(const std::shared_ptr<RLOperation> &operation,
                        std::chrono::seconds bound = std::chrono::seconds(60))
{
  std::atomic<bool> done{false};
  operation->setCompletionBlock([&done] { done = true; });
  operation->startInBackground();
  EXPECT_TRUE(test::waitUntil([&] { return done.load(); }, bound)) << "the operation did not end";
  return operation->operationError();
}

} // namespace kltest
