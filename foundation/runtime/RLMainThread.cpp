#include "foundation/runtime/RLMainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace velmora {

namespace {

// Whether the application object takes queued blocks: opened when one is made, closed by the first step of its
// destruction. Callers queue only under this lock, so none can reach an application object that is going; what was
// queued before it closed is deleted with the application object, which ends the waits of RLRunOnMainThreadAndWait.
struct ApplicationGate
{
  std::mutex mutex;
  bool open = false;
};

std::atomic<QThread *> mainThread{nullptr};

ApplicationGate &applicationGate()
{
  static auto *gate = new ApplicationGate;
  return *gate;
}

void closeApplicationGate()
{
  std::lock_guard lock(applicationGate().mutex);
  applicationGate().open = false;
}

void openApplicationGate()
{
  {
    std::lock_guard lock(applicationGate().mutex);
    applicationGate().open = true;
  }
  // Other threads compare with this rather than ask the application object, which may be going while they ask.
  mainThread.store(QThread::currentThread());
  qAddPostRoutine(closeApplicationGate);
}
Q_COREAPP_STARTUP_FUNCTION(openApplicationGate)

enum class Queued { Yes, NoApplication, ApplicationGoing };

// Moves `block` into the queue only when it is queued.
template <typename Block>
Queued queueOnApplication(Block &block)
{
  std::lock_guard lock(applicationGate().mutex);
  QCoreApplication *app = QCoreApplication::instance();
  if (app == nullptr)
    return Queued::NoApplication;
  if (!applicationGate().open)
    return Queued::ApplicationGoing;
  QMetaObject::invokeMethod(app, std::move(block), Qt::QueuedConnection);
  return Queued::Yes;
}

} // namespace

bool RLIsMainThread()
{
  QCoreApplication *app = QCoreApplication::instance();
  if (app == nullptr)
    return true;
  QThread *main = mainThread.load();
  // Before its start-up functions ran, the application object is still being made and can be asked.
  return QThread::currentThread() == (main != nullptr ? main : app->thread());
}

void RLPostToMainThread(std::function<void()> block, RLWithoutApplication without)
{
  if (!block)
    return;
  if (queueOnApplication(block) == Queued::NoApplication && without == RLWithoutApplication::RunOnCallingThread)
    block();
}

void RLRunOnMainThreadAndWait(const std::function<void()> &block, RLWithoutApplication without)
{
  if (!block)
    return;
  if (RLIsMainThread()) {
    if (QCoreApplication::instance() != nullptr || without == RLWithoutApplication::RunOnCallingThread)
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
  auto call = [&block, finisher = std::move(finisher)] {
    {
      std::lock_guard lock(finisher->handover->mutex);
    }
    block();
  };
  switch (queueOnApplication(call)) {
  case Queued::Yes: {
    std::unique_lock lock(handover->mutex);
    handover->condition.wait(lock, [&] { return handover->finished; });
    return;
  }
  case Queued::NoApplication:
    // The application object went after the first look.
    if (without == RLWithoutApplication::RunOnCallingThread)
      block();
    return;
  case Queued::ApplicationGoing:
    return;
  }
}

} // namespace velmora
