#pragma once

#include "foundation/core/RLSynchronized.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <string_view>
#include <type_traits>
#include <unordered_map>

namespace velmora {

// A name made from a text literal of the program: it owns no storage; equal texts make equal names wherever the
// literals live.
class RLTimingName
{
public:
  constexpr RLTimingName() = default;
  constexpr explicit RLTimingName(std::string_view rawValue) : m_rawValue(rawValue) {}
  template <size_t N>
  constexpr RLTimingName(const char (&literal)[N]) : m_rawValue(literal, N - 1)
  {}

  constexpr std::string_view rawValue() const { return m_rawValue; }
  void setRawValue(std::string_view rawValue) { m_rawValue = rawValue; }
  QString stringValue() const { return QString::fromUtf8(m_rawValue.data(), qsizetype(m_rawValue.size())); }

  friend constexpr bool operator==(RLTimingName a, RLTimingName b) { return a.m_rawValue == b.m_rawValue; }

private:
  std::string_view m_rawValue;
};

class RLProgressSegmentName
{
public:
  constexpr explicit RLProgressSegmentName(std::string_view rawValue) : m_rawValue(rawValue) {}
  template <size_t N>
  constexpr RLProgressSegmentName(const char (&literal)[N]) : m_rawValue(literal, N - 1)
  {}

  constexpr std::string_view rawValue() const { return m_rawValue; }
  QString stringValue() const { return QString::fromUtf8(m_rawValue.data(), qsizetype(m_rawValue.size())); }
  // The printed form of the value: RLProgressSegmentName(rawValue: "name").
  QString printedForm() const;
  // A segment is timed under a timer of the same text.
  constexpr RLTimingName timingName() const { return RLTimingName(m_rawValue); }

  friend constexpr bool operator==(RLProgressSegmentName a, RLProgressSegmentName b)
  {
    return a.m_rawValue == b.m_rawValue;
  }

private:
  std::string_view m_rawValue;
};

} // namespace velmora

template <>
struct std::hash<velmora::RLTimingName>
{
  size_t operator()(velmora::RLTimingName name) const noexcept
  {
    return std::hash<std::string_view>()(name.rawValue());
  }
};
template <>
struct std::hash<velmora::RLProgressSegmentName>
{
  size_t operator()(velmora::RLProgressSegmentName name) const noexcept
  {
    return std::hash<std::string_view>()(name.rawValue());
  }
};

namespace velmora {

// Named timers of one operation, accumulating seconds on the steady clock. The timing members are used by the one
// thread that runs the operation; only addTimingInfo takes the lock, so finished sub-operations can be merged.
class RLTimingInfo
{
public:
  using Clock = std::chrono::steady_clock;

  void startTiming(RLTimingName name);
  void endTiming(RLTimingName name);
  template <class F>
  auto performTimed(RLTimingName name, F &&block) -> decltype(block())
  {
    struct Ender
    {
      RLTimingInfo *info;
      RLTimingName name;
      ~Ender() { info->endTiming(name); }
    };
    startTiming(name);
    Ender ender{this, name};
    return block();
  }
  // Adds the other record's totals; its running timers are not carried over. `other` must be idle.
  void addTimingInfo(const RLTimingInfo &other);
  double elapsedTime(RLTimingName name) const;
  // "name -> 1.2346" lines sorted by name, joined by a line feed.
  QString timingInfoString() const;
  QString description() const;

private:
  struct Timers
  {
    std::unordered_map<RLTimingName, Clock::time_point> startDates;
    std::unordered_map<RLTimingName, double> elapsedTimes;
  };
  RLSynchronized<Timers> m_timers;
};

} // namespace velmora
