#pragma once

#include "appfoundation/operations/KLAsyncOperation.h"
#include "appfoundation/operations/KLOperation.h"
#include "appfoundation/operations/KLPowerAssertions.h"
#include "foundation/logging/RLLogger.h"
#include "tests/appfoundation/Printers.h"
#include "tests/support/TestLogging.h"
#include "ui/appkit/RLAlertController.h"

#include <QLocale>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <thread>

namespace kltest {

using namespace velmora;

// Waits for work on other threads; the bound only ends a hung test.
inline bool eventually(const std::function<bool()> &done, std::chrono::milliseconds bound = std::chrono::seconds(10))
{
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

using velmora::test::AllowAllFilter;
using velmora::test::collectingLogger;
using velmora::test::CollectingWriter;

// A synchronous application operation whose body is given by the test.
template <class R>
class BlockKLOperation : public KLOperation, public RLSyncOperationProtocol<R>
{
public:
  explicit BlockKLOperation(std::function<R(BlockKLOperation &)> body)
      : KLOperation("BlockKLOperation"), m_body(std::move(body))
  {}
  R perform() override { return m_body(*this); }

private:
  std::function<R(BlockKLOperation &)> m_body;
};

template <class R>
class AsyncKLOperation : public KLAsyncOperation, public RLAsyncOperationProtocol<R>
{
public:
  explicit AsyncKLOperation(std::function<R(AsyncKLOperation &)> body)
      : KLAsyncOperation("AsyncKLOperation"), m_body(std::move(body))
  {}
  R perform() override { return m_body(*this); }

private:
  std::function<R(AsyncKLOperation &)> m_body;
};

// Records the assertions taken and released; installed for the life of the object.
class FakePowerAssertions : public KLPowerAssertions
{
public:
  quint32 createNoIdleSleepAssertion(const QString &name) override
  {
    std::lock_guard lock(mutex);
    names << name;
    if (refuse)
      return 0;
    held << ++last;
    return last;
  }
  void releaseAssertion(quint32 assertionID) override
  {
    std::lock_guard lock(mutex);
    released << assertionID;
    held.removeAll(assertionID);
  }
  std::mutex mutex;
  QStringList names;
  QList<quint32> held;
  QList<quint32> released;
  quint32 last = 0;
  bool refuse = false;
};

// A presenter that records what it was asked and answers with a fixed remaining error, on the calling thread.
class RecordingPresenter : public KLOperationDelegate
{
public:
  void presentError(const RLError &error, KLErrorCompletionHandler handler) override
  {
    {
      std::lock_guard lock(mutex);
      presented << error;
      threads << std::this_thread::get_id();
    }
    if (handler)
      handler(answer);
  }
  // Answers as if the first button had been chosen.
  RLAlertResponse<std::any> presentAlert(const RLAlertConfiguration<std::any> &configuration) override
  {
    {
      std::lock_guard lock(mutex);
      alerts << configuration.messageText;
    }
    const auto &buttons = configuration.buttons;
    return RLAlertResponse<std::any>(
        buttons.isEmpty() || !buttons.first().recoveryBlock ? std::any() : buttons.first().recoveryBlock(),
        std::nullopt);
  }
  int count()
  {
    std::lock_guard lock(mutex);
    return int(presented.size());
  }
  std::mutex mutex;
  QList<RLError> presented;
  QList<std::thread::id> threads;
  QStringList alerts;
  RLError answer;
};

// An error that offers recovery: one option whose block answers `followUp`.
inline RLError recoverableError(qint64 code = 7, const RLError &followUp = RLError())
{
  return RLError::errorWithDomain(QStringLiteral("TestDomain"), code, QStringLiteral("Something failed"),
                                  QStringLiteral("Try again"), {QStringLiteral("Retry")},
                                  {[followUp](const RLError &) { return followUp; }});
}

inline RLError plainError(qint64 code = 9)
{
  return RLError(QStringLiteral("TestDomain"), code, {{NSLocalizedDescriptionKey, QStringLiteral("Plain failure")}});
}

// Sets the default locale for the test's life.
class ScopedLocale
{
public:
  explicit ScopedLocale(const QString &name) : m_previous(QLocale()) { QLocale::setDefault(QLocale(name)); }
  ~ScopedLocale() { QLocale::setDefault(m_previous); }

private:
  QLocale m_previous;
};

} // namespace kltest
