#include "foundation/runtime/RLMainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace velmora {

bool RLIsMainThread()
{
  QCoreApplication *app = QCoreApplication::instance();
  return app == nullptr || QThread::currentThread() == app->thread();
}

void RLPostToMainThread(std::function<void()> block, RLWithoutApplication without)
{
  if (!block)
    return;
  QCoreApplication *app = QCoreApplication::instance();
  if (app == nullptr) {
    if (without == RLWithoutApplication::RunOnCallingThread)
      block();
    return;
  }
  QMetaObject::invokeMethod(app, std::move(block), Qt::QueuedConnection);
}

void RLRunOnMainThreadAndWait(const std::function<void()> &block, RLWithoutApplication without)
{
  if (!block)
    return;
  QCoreApplication *app = QCoreApplication::instance();
  if (app == nullptr) {
    if (without == RLWithoutApplication::RunOnCallingThread)
      block();
    return;
  }
  if (QThread::currentThread() == app->thread()) {
    block();
    return;
  }
  // The hand-over and the wait go through a standard mutex rather than Qt's blocking call: Qt's own wait is invisible
  // to the thread sanitizer, which then takes the caller's later release of what the block read for a race.
  struct Handover
  {
    std::mutex mutex;
    std::condition_variable condition;
    bool finished = false;
  };
  // Ends the wait when the queued call goes: after it ran, or when Qt drops it because the application object went.
  struct Finisher
  {
    explicit Finisher(std::shared_ptr<Handover> handover) : handover(std::move(handover)) {}
    Finisher(const Finisher &) = delete;
    Finisher &operator=(const Finisher &) = delete;
    ~Finisher()
    {
      {
        std::lock_guard lock(handover->mutex);
        handover->finished = true;
      }
      handover->condition.notify_all();
    }
    const std::shared_ptr<Handover> handover;
  };
  auto handover = std::make_shared<Handover>();
  auto finisher = std::make_shared<Finisher>(handover);
  {
    // Publishes everything the caller did so far (the block included) to the main thread, which takes the lock first.
    std::lock_guard lock(handover->mutex);
  }
  QMetaObject::invokeMethod(
      app,
      [&block, finisher = std::move(finisher)] {
        {
          std::lock_guard lock(finisher->handover->mutex);
        }
        block();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(handover->mutex);
  handover->condition.wait(lock, [&] { return handover->finished; });
}

} // namespace velmora
