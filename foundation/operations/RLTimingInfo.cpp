#include "foundation/operations/RLTimingInfo.h"

#include <QStringList>

#include <algorithm>
#include <vector>

namespace velmora {

QString RLProgressSegmentName::printedForm() const
{
  return QStringLiteral("RLProgressSegmentName(rawValue: \"%1\")").arg(stringValue());
}

// Every member goes through the lock: a record is normally used by one thread, but merging a finished child and reading
// the totals from a monitoring thread must not race.
void RLTimingInfo::startTiming(RLTimingName name)
{
  m_timers.writeLocked()->startDates[name] = Clock::now();
}

void RLTimingInfo::endTiming(RLTimingName name)
{
  const Clock::time_point now = Clock::now();
  m_timers.write([&](Timers &timers) {
    const auto start = timers.startDates.find(name);
    if (start == timers.startDates.end())
      return;
    timers.elapsedTimes[name] += std::chrono::duration<double>(now - start->second).count();
    timers.startDates.erase(start);
  });
}

void RLTimingInfo::addTimingInfo(const RLTimingInfo &other)
{
  if (&other == this)
    return;
  // One lock at a time, so that two records merged into each other on two threads cannot deadlock.
  const auto entries = other.m_timers.read([](const Timers &timers) {
    return std::vector<std::pair<RLTimingName, double>>(timers.elapsedTimes.begin(), timers.elapsedTimes.end());
  });
  m_timers.write([&](Timers &timers) {
    for (const auto &[name, seconds] : entries)
      timers.elapsedTimes[name] += seconds;
  });
}

double RLTimingInfo::elapsedTime(RLTimingName name) const
{
  const auto timers = m_timers.readLocked();
  const auto it = timers->elapsedTimes.find(name);
  return it == timers->elapsedTimes.end() ? 0.0 : it->second;
}

QString RLTimingInfo::timingInfoString() const
{
  std::vector<std::pair<RLTimingName, double>> entries;
  {
    const auto timers = m_timers.readLocked();
    entries.assign(timers->elapsedTimes.begin(), timers->elapsedTimes.end());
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
    const auto timers = m_timers.readLocked();
    for (const auto &[name, seconds] : timers->elapsedTimes)
      entries.append(QStringLiteral("%1 = %2").arg(name.stringValue()).arg(seconds));
  }
  return QStringLiteral("<RLTimingInfo: %1>: {%2}")
      .arg(QStringLiteral("0x%1").arg(quintptr(this), 0, 16), entries.join(QStringLiteral("; ")));
}

} // namespace velmora
