/*
 * Starts named threads and joins the one an `RLThread` owns when that object is destroyed or
 * assigned over. It also offers a polling sleep that checks a cancellation callback between
 * slices.
 */
#include "foundation/dispatch/RLThread.h"

#include <QDateTime>

#include <chrono>
#include <pthread.h>

namespace velmora {

namespace {

std::thread launch(const QString &name, std::function<void()> body)
{
  return std::thread([name = name.toUtf8().left(15), body = std::move(body)] {
    ::pthread_setname_np(::pthread_self(), name.constData());
    body();
  });
}

} // namespace

RLThread RLThread::start(const QString &name, std::function<void()> body)
{
  return RLThread(launch(name, std::move(body)));
}

void RLThread::startDetached(const QString &name, std::function<void()> body)
{
  launch(name, std::move(body)).detach();
}

RLThread &RLThread::operator=(RLThread &&other) noexcept
{
  if (this != &other) {
    join();
    // The moved-from object is left without a thread, so its destructor and join do nothing.
    m_thread = std::move(other.m_thread);
  }
  return *this;
}

RLThread::~RLThread()
{
  join();
}

void RLThread::join()
{
  if (!m_thread.joinable())
    return;
  if (m_thread.get_id() == std::this_thread::get_id()) {
    // The last owner went on the thread itself: it cannot wait for its own end.
    m_thread.detach();
    return;
  }
  m_thread.join();
}

void RLSleepCancellable(const QDateTime &until, quint64 checkIntervalNanoseconds,
                        const std::function<bool()> &isCancelled)
{
  // An interval of 0 is raised to 1 ns, so each pass still sleeps.
  const auto slice = std::chrono::nanoseconds(std::max<quint64>(checkIntervalNanoseconds, 1));
  while (QDateTime::currentDateTimeUtc() < until && !(isCancelled && isCancelled())) {
    // The last slice is cut to what remains: with a 1 s interval and 250 ms left, it sleeps 250
    // ms.
    const auto remaining = std::chrono::milliseconds(QDateTime::currentDateTimeUtc().msecsTo(until));
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(slice, remaining));
  }
}

} // namespace velmora
