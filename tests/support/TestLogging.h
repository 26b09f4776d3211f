#pragma once

// A logger whose lines a test reads back.

#include "foundation/logging/RLLogger.h"

#include <QStringList>

#include <memory>
#include <mutex>

namespace velmora::test {

class CollectingWriter : public RLLogWriter
{
public:
  void logMessage(const QString &line, RLLoggerLevel level) override
  {
    std::lock_guard lock(mutex);
    lines << line;
    levels << level;
  }
  QStringList snapshot()
  {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::mutex mutex;
  QStringList lines;
  QList<RLLoggerLevel> levels;
};

class AllowAllFilter : public RLLogFilter
{
public:
  bool filterAllowsMessage(const std::optional<QString> &, RLLoggerLevel) override { return true; }
};

// A logger that keeps every line, debug lines included.
inline std::shared_ptr<RLLogger> collectingLogger(const std::shared_ptr<CollectingWriter> &writer)
{
  return std::make_shared<RLLogger>(writer, std::make_shared<RLLogBasicFormatter>(),
                                    std::make_shared<AllowAllFilter>());
}

} // namespace velmora::test
