#include "foundation/core/RLException.h"

#include <cstdlib>
#include <execinfo.h>

namespace velmora {

namespace {

QStringList symbolsOf(void *const *frames, int count)
{
  QStringList symbols;
  char **names = backtrace_symbols(frames, count);
  if (!names)
    return symbols;
  for (int i = 0; i < count; ++i)
    symbols << QString::fromLocal8Bit(names[i]);
  std::free(names);
  return symbols;
}

} // namespace

RLException::RLException(QString name, QString reason)
    : m_name(std::move(name)), m_reason(std::move(reason)), m_callStackSymbols(RLCallStackSymbols()),
      m_what(m_reason.toUtf8())
{}

QStringList RLCallStackSymbols()
{
  void *frames[128];
  const int count = backtrace(frames, 128);
  return symbolsOf(frames, count);
}

void RLThrowTestException()
{
  throw RLException(NSInternalInconsistencyException, QStringLiteral("Test exception"));
}

} // namespace velmora
