/*
 * Polls the photo application until it shows its library loaded or the timeout passes, either by
 * asking it for a count over Apple events or by looking for its window on screen. The choice
 * between the two is read from user defaults each time perform runs. Both loops measure elapsed
 * time from their own start, pause between tries and check for cancellation after each try;
 * running out of time just returns with appLoaded false.
 */
#include "appfoundation/photoapp/KLPhotosLoadWaiter.h"

#include "appfoundation/library/KLLibraryUtilities.h"
#include "appfoundation/operations/KLSleepOperation.h"
#include "appfoundation/photoapp/KLPhotoAppOperationSupport.h"
#include "appleevents/CUAppleEventOperation.h"
#include "foundation/userdefaults/RLUserDefaults.h"

#include <QElapsedTimer>

namespace velmora {
namespace {

// Process-wide, so a change reaches every waiter; atomic because it may be read and written from
// different threads.
std::atomic<double> gPauseDuration{1.0};

} // namespace

KLPhotosLoadWaiter::KLPhotosLoadWaiter(double timeout) : KLOperation("KLPhotosLoadWaiter"), m_timeout(timeout)
{}

double KLPhotosLoadWaiter::pauseDuration()
{
  return gPauseDuration.load();
}

void KLPhotosLoadWaiter::setPauseDuration(double seconds)
{
  gPauseDuration = seconds;
}

void KLPhotosLoadWaiter::perform()
{
  if (RLUserDefaults::standardUserDefaults().boolForKey(QStringLiteral("loadWaiterUseWindowList")))
    windowListTest();
  else
    appleEventTest();
}

void KLPhotosLoadWaiter::pause()
{
  performSubOperation(std::make_shared<KLSleepOperation>(pauseDuration()), qint64(0));
}

void KLPhotosLoadWaiter::appleEventTest()
{
  QElapsedTimer clock;
  clock.start();
  // When unset this reads 0, so every event counts containers ('IPct') from the first try on.
  const double mediaItemTimeout = KLNumberDefault(QStringLiteral("loadWaiterMediaItemTimeout"));
  const double eventTimeout = KLNumberDefault(QStringLiteral("loadWaiterAppleEventTimeout"));
  // An earlier setAppLoaded(true) ends the wait before any event is sent.
  if (appLoaded())
    return;
  for (;;) {
    if (!(m_timeout > double(clock.elapsed()) / 1000.0))
      return;
    const DescType cls = mediaItemTimeout > double(clock.elapsed()) / 1000.0 ? AUCode("IPmi") : AUCode("IPct");
    auto event = AUAppleEvent::countEventToApp(KLPhotosAddress(), nullptr, cls);
    auto operation = std::make_shared<CUAppleEventOperation>(event);
    // The flag is checked even when the sub-operation returns without error, so an event cut off
    // by the timeout is never read as an answer.
    auto timedOut = std::make_shared<std::atomic<bool>>(false);
    addTimeout(eventTimeout, [operation, timedOut] {
      timedOut->store(true);
      operation->cancel();
    });
    const RLResult<> sent = KLCatchError([&] { performSubOperation(operation, qint64(0)); });
    if (!sent) {
      cancelTimeout();
      logDebugString(QStringLiteral("Load waiter received error ") + sent.error().localizedDescription());
    } else {
      cancelTimeout();
      if (!timedOut->load()) {
        auto reply = operation->replyEvent();
        auto result = reply ? reply->reply() : nullptr;
        // Only a reply that coerces to a number above 0 marks the library loaded; a missing reply,
        // a non-number or a count of 0 leads to another try.
        auto number = result ? result->coerceToLongLong() : nullptr;
        if (number && number->longLongValue() > 0)
          setAppLoaded(true);
      }
    }
    if (!appLoaded())
      pause();
    checkForCancellationAndReturnError();
    if (appLoaded())
      return;
  }
}

void KLPhotosLoadWaiter::windowListTest()
{
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    if (appLoaded())
      return;
    if (!(m_timeout > double(clock.elapsed()) / 1000.0))
      return;
    if (KLIsPhotosWindowVisible())
      setAppLoaded(true);
    else
      pause();
    checkForCancellationAndReturnError();
  }
}

} // namespace velmora
