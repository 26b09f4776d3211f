#pragma once

#include "foundation/dispatch/RLTask.h"
#include "foundation/operations/RLAsyncSemaphore.h"
#include "foundation/operations/RLOperation.h"

namespace velmora {

template <class R>
class RLAsyncOperationProtocol : public RLOperationProtocol<R>, public RLAsyncOperationProtocolBase
{
public:
  // Runs on a task thread; may block (that is how it awaits). Throws RLErrorException on failure.
  virtual R perform() = 0;
  std::any performErased() final
  {
    return RLPerformErased<R>([this]() -> R { return perform(); });
  }
};

// An operation whose body runs in a task instead of on a thread of the operation queue: `start` creates the task
// and returns; the operation finishes when the task has run the body. Pausing goes through a one-unit semaphore that
// the body passes at each `checkForCancellationAsync()`.
class RLAsyncOperation : public RLOperation
{
public:
  explicit RLAsyncOperation(RLTimingName timingName);
  ~RLAsyncOperation() override;

  bool isAsynchronous() const override { return true; }
  // Runs once: a second start does nothing.
  void start() override;
  void startInBackground() override;
  // Runs the body on the calling thread (in the calling task) and throws its failure.
  void runOperation() override;
  void cancel() override;
  void pause() override;
  void resume() override;

  std::shared_ptr<RLTask> task() const;
  virtual std::shared_ptr<RLTask> createTask(std::function<void()> block);
  virtual void mainAsync();
  // Publishes the paused state and takes the pause unit; throws the cancellation error when the task is cancelled.
  virtual void pauseAsync();
  // Waits while paused, then throws when the task or the operation is cancelled.
  virtual void checkForCancellationAsync();
  const std::shared_ptr<RLAsyncSemaphore> &pauseSemaphore() const { return m_pauseSemaphore; }

  // Starts the child and waits for it to finish; this operation is not recorded as the child's parent.
  template <class Op>
  typename Op::ResultType performSubOperation(const std::shared_ptr<Op> &child, qint64 unitCount)
  {
    using R = typename Op::ResultType;
    setupSuboperation(child, unitCount);
    awaitChild(child);
    RLResult<R> result = RLTypedResult<R>(*child);
    teardownSuboperation(child, unitCount);
    return std::move(result).valueOrThrow();
  }
  template <class Op>
  typename Op::ResultType performSubOperation(const std::shared_ptr<Op> &child, RLProgressSegmentName segment)
  {
    return performSegmentUntimed(
        segment, 1, [&](const std::shared_ptr<RLProgressNode> &) { return performSubOperation(child, qint64(1)); });
  }

protected:
  bool isPauseGateClosed() const override;
  void openPauseGateForCancellation() override;

private:
  void awaitChild(const std::shared_ptr<RLOperation> &child);

  RLSynchronized<std::shared_ptr<RLTask>> m_task;
  const std::shared_ptr<RLAsyncSemaphore> m_pauseSemaphore;
  // Pauses not yet resumed; the gate's unit is held (or about to be taken) while it is above 0.
  RLSynchronized<int> m_pauseCount{0};
};

// Wraps one block in an asynchronous operation so that a blocking operation can await it as a sub-operation.
template <class T>
class RLAsyncBlockOperation : public RLAsyncOperation, public RLAsyncOperationProtocol<T>
{
public:
  explicit RLAsyncBlockOperation(std::function<T()> asyncBlock)
      : RLAsyncOperation("RLAsyncBlockOperation"), m_asyncBlock(std::move(asyncBlock))
  {}
  T perform() override { return m_asyncBlock(); }

private:
  const std::function<T()> m_asyncBlock;
};

template <class F>
auto RLOperation::async(F &&block) -> decltype(block())
{
  using T = decltype(block());
  auto child = std::make_shared<RLAsyncBlockOperation<T>>(std::function<T()>(std::forward<F>(block)));
  return performSubOperation(child, qint64(0));
}

// Runs a block and turns anything it raises into a thrown RLErrorException: a thrown error passes unchanged, any
// other exception becomes the exception error (RLErrorDomain 1003).
template <class F>
auto RLThrowExceptions(F &&block) -> decltype(block())
{
  try {
    return block();
  } catch (const RLErrorException &) {
    throw;
  } catch (...) {
    throw RLErrorException(RLErrorFromCurrentException());
  }
}

} // namespace velmora
