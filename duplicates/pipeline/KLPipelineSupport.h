#pragma once

// Small helpers the steps of the duplicate pipeline share.

#include "duplicates/database/KLDuplicatesBundle.h"
#include "foundation/dispatch/RLTask.h"
#include "foundation/operations/RLAsyncSemaphore.h"
#include "foundation/userdefaults/RLUserDefaults.h"

#include <QDateTime>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace velmora {

// How many searches or hashings run at once: the registered default, never below 1 (a width of 0 would wait for a
// free slot for ever).
inline qint64 KLPipelineWidth(const QString &key)
{
  return std::max<qint64>(1, RLUserDefaults::standardUserDefaults().integerForKey(key));
}

// The child tasks of one step, at most `width` running at once. Children that ended are taken as new ones start, so
// the group never holds a long list of ended children: taking the first of a long list moves all the others, and
// taking 20,000 at the end of a step cost a second. A child's error is its own to log; `drain` waits for every
// child. Destroyed early (the step failed or was cancelled), the children are cancelled and waited for.
class KLPipelineTasks
{
public:
  explicit KLPipelineTasks(qint64 width)
      : m_width(std::max<qint64>(1, width)), m_slots(std::make_shared<RLAsyncSemaphore>(m_width))
  {}

  // Waits for a free slot (throwing the cancellation error when the calling task is cancelled), then starts `work`.
  template <class F>
  void add(F &&work)
  {
    m_slots->waitUnlessCancelled();
    // A free slot means a child has ended or is handing in its outcome; take it before the list grows.
    while (m_outstanding >= m_width)
      takeOne();
    m_group.addTask([semaphore = m_slots, work = std::forward<F>(work)]() mutable {
      // The slot is given back however the work ends.
      struct Release
      {
        RLAsyncSemaphore &semaphore;
        ~Release() { semaphore.signal(); }
      } release{*semaphore};
      work();
      return 0;
    });
    ++m_outstanding;
  }

  void drain()
  {
    while (m_outstanding > 0)
      takeOne();
  }

private:
  void takeOne()
  {
    --m_outstanding;
    try {
      (void)m_group.next();
    } catch (const RLErrorException &) {
    }
  }

  const qint64 m_width;
  const std::shared_ptr<RLAsyncSemaphore> m_slots;
  RLTaskGroup<int> m_group;
  qint64 m_outstanding = 0;
};

// Whether a progress text is due: the first time, and then at most ten times a second. Texts made for every one of
// tens of thousands of cached assets cost more than the assets.
class KLProgressTextThrottle
{
public:
  bool isDue()
  {
    const qint64 now = std::chrono::steady_clock::now().time_since_epoch().count();
    qint64 last = m_last.load(std::memory_order_relaxed);
    constexpr qint64 interval = std::chrono::steady_clock::duration(std::chrono::milliseconds(100)).count();
    return (last == 0 || now - last >= interval) && m_last.compare_exchange_strong(last, now);
  }

private:
  std::atomic<qint64> m_last{0};
};

// Whether a cached value is out of date: the asset has a modification date and it is later than the cached one's
// (none cached counts as older). Equal dates reuse the cache.
inline bool KLIsDateNewer(const std::optional<QDateTime> &date, const std::optional<QDateTime> &than)
{
  if (!date)
    return false;
  return !than || *date > *than;
}

// The date's text in debug lines, "null" for none.
inline QString KLDateText(const std::optional<QDateTime> &date)
{
  return date ? date->toString(Qt::ISODateWithMs) : QStringLiteral("null");
}

} // namespace velmora
