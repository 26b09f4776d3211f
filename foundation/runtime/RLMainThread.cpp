#include "foundation/runtime/RLMainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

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
  // A call still queued when the application object goes is dropped by Qt, which releases the wait.
  QMetaObject::invokeMethod(
      app, [&block] { block(); }, Qt::BlockingQueuedConnection);
}

} // namespace velmora
