/*
 * Runs an operation's body in a task. start claims the operation once, marks it executing and
 * hands mainAsync plus markFinished to a task kept in m_task. runOperation runs the same path on
 * the caller's thread, or waits for a run already claimed, then rethrows the stored failure.
 * Pausing counts nested pauses and holds the one unit of the pause semaphore while the count is
 * above zero. checkForCancellationAsync passes through that unit, so a paused body blocks there
 * until it is resumed or cancelled.
 */
#include "foundation/operations/RLAsyncOperation.h"

#include "foundation/core/RLCompletionLatch.h"

#include <condition_variable>

namespace velmora {

RLAsyncOperation::RLAsyncOperation(RLTimingName timingName)
    : RLOperation(timingName), m_pauseSemaphore(std::make_shared<RLAsyncSemaphore>(1))
{}

RLAsyncOperation::~RLAsyncOperation() = default;

std::shared_ptr<RLTask> RLAsyncOperation::task() const
{
  return m_task.get();
}

std::shared_ptr<RLTask> RLAsyncOperation::createTask(std::function<void()> block)
{
  return RLTask::run(std::move(block));
}

void RLAsyncOperation::start()
{
  if (!claimStart())
    return;
  // A cancelled operation still runs its body, which notices the cancellation at its first cancellation point.
  markExecuting(true);
  auto self = std::static_pointer_cast<RLAsyncOperation>(sharedFromThis());
  // The task captures a shared pointer to the operation, so the operation lives until the body and
  // markFinished have run.
  auto newTask = createTask([self] {
    self->mainAsync();
    self->markFinished();
  });
  m_task.set(std::move(newTask));
}

void RLAsyncOperation::startInBackground()
{
  start();
}

void RLAsyncOperation::runOperation()
{
  if (claimStart()) {
    markExecuting(true);
    mainAsync();
    markFinished();
  } else {
    waitUntilFinished();
  }
  // Both branches reach here only after the body has finished, so the stored result is final.
  const RLOperationResult stored = resultStorage();
  if (!stored.isSuccess())
    throw RLErrorException(stored.error());
}

void RLAsyncOperation::mainAsync()
{
  const auto timing = timingInfo();
  const auto started = std::chrono::steady_clock::now();
  timing->startTiming(timingName());
  auto finishRun = [&] {
    mainFinish();
    timing->endTiming(timingName());
    setCompletionDuration(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  };
  try {
    mainSetup();
    // The body comes from RLAsyncOperationProtocol, a separate base, so the cast is dynamic; a
    // subclass without it fails instead of running.
    auto *body = dynamic_cast<RLAsyncOperationProtocolBase *>(this);
    if (body == nullptr) {
      setResultStorage(RLOperationResult::failure(RLOperationErrorWithDescription(
          QStringLiteral("RLAsyncOperation subclass %1 does not conform to RLAsyncOperationProtocol")
              .arg(defaultName()))));
      finishRun();
      return;
    }
    std::any value = body->performErased();
    setResultStorage(RLOperationResult::success(std::move(value)));
    finishRun();
  } catch (...) {
    // The failure is stored last, so observers of the completing progress still see the previous result.
    const RLError error = RLErrorFromCurrentException();
    finishRun();
    setResultStorage(RLOperationResult::failure(error));
  }
}

void RLAsyncOperation::cancel()
{
  if (const auto runningTask = task())
    runningTask->cancel();
  RLOperation::cancel();
}

void RLAsyncOperation::pause()
{
  // Only the first pause of a nesting takes the unit, and a cancelled operation takes none; e.g.
  // pause, pause, resume leaves the count at 1 and the unit held.
  const bool takeUnit = m_pauseCount.write([this](int &count) { return !isCancelled() && ++count == 1; });
  if (takeUnit) {
    auto self = std::static_pointer_cast<RLAsyncOperation>(sharedFromThis());
    // pauseAsync runs in its own task because taking the unit may block; a cancellation error from
    // it is dropped.
    RLTask::run([self] {
      try {
        self->pauseAsync();
      } catch (const RLErrorException &) {
      }
    });
  }
  if (const auto child = subOperation())
    child->pause();
}

void RLAsyncOperation::pauseAsync()
{
  publishPausedState();
  m_pauseSemaphore->waitUnlessCancelled();
}

void RLAsyncOperation::resume()
{
  // Only what is paused is resumed: a resume without a pause changes nothing.
  const bool release = m_pauseCount.write([](int &count) { return count > 0 && --count == 0; });
  if (release)
    m_pauseSemaphore->signal();
  if (const auto child = subOperation())
    child->resume();
  publishPausedState();
}

bool RLAsyncOperation::isPauseGateClosed() const
{
  return m_pauseCount.get() > 0;
}

void RLAsyncOperation::openPauseGateForCancellation()
{
  // Drops every pending pause at once; e.g. a count of 3 becomes 0 and the unit is given back
  // once.
  const bool release = m_pauseCount.exchange(0) > 0;
  if (release)
    m_pauseSemaphore->signal();
  publishPausedState();
}

void RLAsyncOperation::checkForCancellationAsync()
{
  try {
    m_pauseSemaphore->waitUnlessCancelled();
  } catch (const RLErrorException &) {
    // The task's cancellation reaches the operation chain here, so the failure names the operation.
    checkForCancellationAndReturnError();
    throw;
  }
  // The unit was taken only to wait for the gate, so it is given back at once.
  m_pauseSemaphore->signal();
  checkForCancellationAndReturnError();
}

void RLAsyncOperation::awaitChild(const std::shared_ptr<RLOperation> &child)
{
  auto resumed = std::make_shared<RLCompletionLatch>();
  // Blocks this task's thread until the child's completion block opens the latch.
  child->setCompletionBlock([resumed] { resumed->open(); });
  child->start();
  resumed->wait();
}

} // namespace velmora
