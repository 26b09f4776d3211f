#include "foundation/operations/RLTimingInfo.h"

#include <QStringList>

#include <algorithm>
#include <vector>

namespace velmora {

QString RLProgressSegmentName::printedForm() const
{
  return QStringLiteral("RLProgressSegmentName(rawValue: \"%1\")").arg(stringValue());
}

// Every member takes the lock: a record is normally used by one thread, but merging a finished child and reading
// the totals from a monitoring thread must not race.
void RLTimingInfo::startTiming(RLTimingName name)
{
  std::lock_guard lock(m_lock);
  m_timerStartDates[name] = Clock::now();
}

void RLTimingInfo::endTiming(RLTimingName name)
{
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(m_lock);
  const auto start = m_timerStartDates.find(name);
  if (start == m_timerStartDates.end())
    return;
  m_timerElapsedTimes[name] += std::chrono::duration<double>(now - start->second).count();
  m_timerStartDates.erase(start);
}

void RLTimingInfo::addTimingInfo(const RLTimingInfo &other)
{
  if (&other == this)
    return;
  std::vector<std::pair<RLTimingName, double>> entries;
  {
    std::lock_guard lock(other.m_lock);
    entries.assign(other.m_timerElapsedTimes.begin(), other.m_timerElapsedTimes.end());
  }
  for (const auto &[name, seconds] : entries) {
    std::lock_guard lock(m_lock);
    m_timerElapsedTimes[name] += seconds;
  }
}

double RLTimingInfo::elapsedTime(RLTimingName name) const
{
  std::lock_guard lock(m_lock);
  const auto it = m_timerElapsedTimes.find(name);
  return it == m_timerElapsedTimes.end() ? 0.0 : it->second;
}

QString RLTimingInfo::timingInfoString() const
{
  std::vector<std::pair<RLTimingName, double>> entries;
  {
    std::lock_guard lock(m_lock);
    entries.assign(m_timerElapsedTimes.begin(), m_timerElapsedTimes.end());
  }
  // Code-point order of the texts: UTF-8 byte order is the same.
  std::sort(entries.begin(), entries.end(),
            [](const auto &a, const auto &b) { return a.first.rawValue() < b.first.rawValue(); });
  QStringList lines;
  for (const auto &[name, seconds] : entries)
    lines.append(name.stringValue() + QStringLiteral(" -> ") + QString::number(seconds, 'f', 4));
  return lines.join(QLatin1Char('\n'));
}

QString RLTimingInfo::description() const
{
  QStringList entries;
  {
    std::lock_guard lock(m_lock);
    for (const auto &[name, seconds] : m_timerElapsedTimes)
      entries.append(QStringLiteral("%1 = %2").arg(name.stringValue()).arg(seconds));
  }
  return QStringLiteral("<RLTimingInfo: %1>: {%2}")
      .arg(QStringLiteral("0x%1").arg(quintptr(this), 0, 16), entries.join(QStringLiteral("; ")));
}

} // namespace velmora
