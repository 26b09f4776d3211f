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

void RLPostToMainThread(std::function<void()> block)
{
  if (!block)
    return;
  QCoreApplication *app = QCoreApplication::instance();
  if (app == nullptr) {
    block();
    return;
  }
  QMetaObject::invokeMethod(app, std::move(block), Qt::QueuedConnection);
}

void RLRunOnMainThreadAndWait(const std::function<void()> &block)
{
  if (!block)
    return;
  if (RLIsMainThread()) {
    block();
    return;
  }
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&block] { block(); }, Qt::BlockingQueuedConnection);
}

} // namespace velmora
