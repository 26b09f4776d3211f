/*
 * Collects a logger's output in memory for tests. capturingLogger builds an RLLogger that writes
 * to a CapturedLines through RLLogNoFilter, and returns both so a test can read the lines
 * afterwards.
 */
#pragma once

#include "foundation/core/RLSynchronized.h"
#include "foundation/logging/RLLogger.h"

#include <QStringList>

#include <memory>

namespace velmora::test {

// Every line a logger writes, debug lines included.
class CapturedLines : public RLLogWriter
{
public:
  void logMessage(const QString &line, RLLoggerLevel) override
  {
    // Each line is appended through m_lines.write; the level is dropped and only the text is kept.
    m_lines.write([&](QStringList &lines) { lines.append(line); });
  }
  QStringList lines() const { return m_lines.get(); }
  // The lines that begin with `prefix`.
  QStringList linesStartingWith(const QString &prefix) const
  {
    QStringList found;
    for (const QString &line : lines())
      if (line.startsWith(prefix))
        found.append(line);
    return found;
  }

private:
  RLSynchronized<QStringList> m_lines;
};

inline std::pair<std::shared_ptr<RLLogger>, std::shared_ptr<CapturedLines>> capturingLogger()
{
  auto lines = std::make_shared<CapturedLines>();
  return {std::make_shared<RLLogger>(lines, nullptr, std::make_shared<RLLogNoFilter>()), lines};
}

} // namespace velmora::test
