/*
 * Builds exception objects that record the call stack where they were made, and turns any caught
 * exception into text for fatal messages.
 */
#include "foundation/core/RLException.h"

#include "foundation/core/RLError.h"

#include <cstdlib>
#include <execinfo.h>

namespace velmora {

namespace {

QStringList symbolsOf(void *const *frames, int count)
{
  QStringList symbols;
  // The symbol strings share one malloc'd block, freed once below; on failure the list stays
  // empty.
  char **names = backtrace_symbols(frames, count);
  if (!names)
    return symbols;
  for (int i = 0; i < count; ++i)
    symbols << QString::fromLocal8Bit(names[i]);
  std::free(names);
  return symbols;
}

} // namespace

// The stack is captured here, so the constructor's own frames are in it; m_reason is initialised
// before m_what.
RLException::RLException(QString name, QString reason)
    : m_name(std::move(name)), m_reason(std::move(reason)), m_callStackSymbols(RLCallStackSymbols()),
      m_what(m_reason.toUtf8())
{}

QStringList RLCallStackSymbols()
{
  // At most 128 frames; deeper stacks are cut off.
  void *frames[128];
  const int count = backtrace(frames, 128);
  return symbolsOf(frames, count);
}

void RLThrowTestException()
{
  throw RLException(NSInternalInconsistencyException, QStringLiteral("Test exception"));
}

QString RLExceptionDescription(const std::exception_ptr &exception)
{
  try {
    // Rethrowing is the only way to inspect an exception_ptr.
    std::rethrow_exception(exception);
  } catch (const RLErrorException &error) {
    return error.error().longDescription();
  } catch (const std::exception &error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
    return QStringLiteral("unknown exception");
  }
}

} // namespace velmora
