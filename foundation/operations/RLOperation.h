#pragma once

#include "foundation/core/RLError.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/dispatch/RLDispatchQueue.h"
#include "foundation/dispatch/RLOperationQueue.h"
#include "foundation/dispatch/RLProgressNode.h"
#include "foundation/observation/RLObject.h"
#include "foundation/observation/RLObservationManager.h"
#include "foundation/operations/RLOperationResult.h"
#include "foundation/operations/RLTimingInfo.h"

#include <QHash>
#include <QString>

#include <any>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>

namespace velmora {

class RLLogger;
class RLOperation;
class RLProgressMirror;

// The name of a condition an operation waits on.
class RLOperationConditionName
{
public:
  explicit RLOperationConditionName(QString rawValue) : m_rawValue(std::move(rawValue)) {}
  const QString &rawValue() const { return m_rawValue; }
  // RLOperationConditionName(rawValue: "name")
  QString printedForm() const;
  friend bool operator==(const RLOperationConditionName &a, const RLOperationConditionName &b)
  {
    return a.m_rawValue == b.m_rawValue;
  }

private:
  QString m_rawValue;
};

// What a concrete operation adopts, next to deriving from RLOperation (or RLAsyncOperation):
//
//   class CountOperation : public RLOperation, public RLSyncOperationProtocol<qint64>
//   {
//   public:
//     CountOperation() : RLOperation("CountOperation") {}
//     qint64 perform() override;
//   };
//
// Operations are always made with std::make_shared.
class RLSyncOperationProtocolBase
{
public:
  virtual ~RLSyncOperationProtocolBase() = default;
  virtual std::any performErased() = 0;
};

class RLAsyncOperationProtocolBase
{
public:
  virtual ~RLAsyncOperationProtocolBase() = default;
  virtual std::any performErased() = 0;
};

template <class R>
RLResult<R> RLTypedResult(const RLOperation &operation);

template <class R>
class RLOperationProtocol
{
public:
  using ResultType = R;
  virtual ~RLOperationProtocol() = default;
  // The stored outcome as a value of ResultType, or the error.
  RLResult<R> result() const;
};

// What a typed body answers, type-erased for the queue: the value of `perform()`, or nothing for a void body.
template <class R, class Perform>
std::any RLPerformErased(Perform &&perform)
{
  if constexpr (std::is_void_v<R>) {
    perform();
    return {};
  } else {
    return std::any(perform());
  }
}

template <class R>
class RLSyncOperationProtocol : public RLOperationProtocol<R>, public RLSyncOperationProtocolBase
{
public:
  // Blocking; throws RLErrorException on failure.
  virtual R perform() = 0;
  std::any performErased() final
  {
    return RLPerformErased<R>([this]() -> R { return perform(); });
  }
};

// The base of every unit of background work: a typed result, a timing record, a progress split into weighted
// segments and sub-operations, named conditions, pause, resume, cancellation, a time-out and logging.
class RLOperation : public RLQueueOperation, public RLDebugDictionary
{
public:
  explicit RLOperation(RLTimingName timingName);
  ~RLOperation() override;

  RLOperation(const RLOperation &) = delete;
  RLOperation &operator=(const RLOperation &) = delete;
  // Observable keys: "progress", "mainThreadProgress", "isPaused", plus those of RLQueueOperation.
  RL_DECLARE_KEY_TABLE()

  std::shared_ptr<RLOperation> sharedFromThis() { return std::static_pointer_cast<RLOperation>(shared_from_this()); }

  // --- Result and run ---
  RLOperationResult resultStorage() const;
  void setResultStorage(RLOperationResult result);
  // The success value; none on failure.
  std::optional<std::any> operationResult() const;
  // The failure error; none on success.
  RLError operationError() const;
  double completionDuration() const;
  void setCompletionDuration(double seconds);

  RLTimingName timingName() const { return m_timingName; }
  std::shared_ptr<RLTimingInfo> timingInfo() const;
  void setTimingInfo(std::shared_ptr<RLTimingInfo> timingInfo);

  void main() override;
  virtual void calculateSegmentCosts() {}
  virtual void mainSetup();
  virtual void mainFinish();
  // Adds the operation to the process-wide operation queue.
  virtual void startInBackground();
  // Starts the operation in the background and blocks until it finished; throws its failure.
  virtual void runOperation();
  // Installs a completion block that runs `handler` on the main thread.
  void setMainThreadCompletionBlock(std::function<void()> handler);
  void startInBackgroundWithMainThreadCompletionHandler(std::function<void(std::shared_ptr<RLOperation>)> handler);
  // The same with the concrete type of the operation.
  template <class Op>
  static void startInBackgroundWithMainThreadCompletionHandler(const std::shared_ptr<Op> &operation,
                                                               std::function<void(std::shared_ptr<Op>)> handler)
  {
    operation->startInBackgroundWithMainThreadCompletionHandler(
        [handler = std::move(handler)](const std::shared_ptr<RLOperation> &finished) {
          handler(std::static_pointer_cast<Op>(finished));
        });
  }
  static RLOperationQueue &sharedQueue();

  // {"self": the short description "<Name: 0x…>", "name": the name or null}; a subclass adds its entries to the
  // dictionary its base answers.
  QVariantMap debugDictionary() const override;
  // The debug dictionary's text at the indent; deeper than 2, the short description.
  QString description() const;
  QString description(int indent) const;
  // Owner of the observations subclasses register; all end when the operation is destroyed.
  RLObservationManager &observationManager() const { return *m_observationManager; }

  // --- Logging ---
  std::shared_ptr<RLLogger> logger() const;
  virtual void setLogger(std::shared_ptr<RLLogger> logger);
  bool logDebugMarker() const;
  void setLogDebugMarker(bool marker);

  void logInfoString(const QString &text) const;
  // The text of `key` in the main bundle's string table, written at info level; not looked up without a logger.
  void logInfo(const QString &key, const QString &comment = QString()) const;
  void logDebugString(const QString &text) const;
  void logDebugBlock(const std::function<QString()> &block) const;
  // Null text writes nothing; else "An error occurred: %@".
  void logErrorString(const QString &text) const;
  // Writes the error unless it is a user cancellation, which is handed back; none without a logger.
  RLError logError(const RLError &error) const;
  // Calls the block; a thrown error is written (message ": " error, or the error's description) and swallowed.
  template <class F>
  auto logThrownError(const QString &message, F &&block) const -> std::optional<decltype(block())>
  {
    try {
      return std::optional<decltype(block())>(block());
    } catch (const RLErrorException &exception) {
      logThrownErrorText(message, exception.error());
      return std::nullopt;
    }
  }
  // Calls the block; a cancellation is always rethrown; any other error is written (when a logger is set) and the
  // result is none.
  template <class F>
  auto logErrorOrThrow(F &&block) const -> std::optional<decltype(block())>
  {
    try {
      return std::optional<decltype(block())>(block());
    } catch (const RLErrorException &exception) {
      passOnCancellation(exception.error());
      return std::nullopt;
    }
  }
  template <class F>
  auto logErrorOrThrowWithBlock(F &&block) const
  {
    return logErrorOrThrow(std::forward<F>(block));
  }

  // --- Progress and segments ---
  std::shared_ptr<RLProgressNode> progress() const;
  void setProgress(std::shared_ptr<RLProgressNode> progress);
  std::shared_ptr<RLProgressNode> mainThreadProgress() const;
  bool enableMainThreadProgress() const;
  // Blocks until the main thread has made or dropped the main-thread progress.
  void setEnableMainThreadProgress(bool enable);
  std::shared_ptr<RLProgressNode> currentSegmentProgress() const;
  std::shared_ptr<RLProgressNode> topLevelProgress() const;
  void setCost(RLProgressSegmentName segment, qint64 cost);
  qint64 costForSegment(RLProgressSegmentName segment) const;
  void updateLocalizedDescription(const QString &text);
  void updateLocalizedAdditionalDescription(const QString &text);
  void resetProgress();

  // Runs `block` with a fresh child progress of `unitCount` units (at least 1) that counts for the segment's cost;
  // timed under the segment's name.
  template <class F>
  auto performSegment(RLProgressSegmentName segment, qint64 unitCount, F &&block)
      -> decltype(block(std::shared_ptr<RLProgressNode>()))
  {
    return timingInfo()->performTimed(
        segment.timingName(), [&] { return performSegmentUntimed(segment, unitCount, std::forward<F>(block)); });
  }
  // The awaitable form: the same, not timed.
  template <class F>
  auto performSegmentUntimed(RLProgressSegmentName segment, qint64 unitCount, F &&block)
      -> decltype(block(std::shared_ptr<RLProgressNode>()))
  {
    segmentGuard(segment);
    auto segmentProgress = makeSegmentProgress(segment, unitCount);
    segmentSetup(segment, segmentProgress);
    SegmentTeardown teardown{this, segment, segmentProgress};
    return block(segmentProgress);
  }
  // A segment shown by a progress the caller made; one that already has a parent is left alone and the segment
  // counts as a one-unit segment of its own.
  template <class F>
  auto performSegment(RLProgressSegmentName segment, const std::shared_ptr<RLProgressNode> &externalProgress, F &&block)
      -> decltype(block())
  {
    if (externalProgress->parent())
      return performSegmentUntimed(segment, 1, [&](const std::shared_ptr<RLProgressNode> &) { return block(); });
    segmentGuard(segment);
    segmentSetup(segment, externalProgress);
    SegmentTeardown teardown{this, segment, externalProgress};
    return block();
  }

  // --- Sub-operations ---
  std::shared_ptr<RLOperation> subOperation() const;
  virtual void setSubOperation(std::shared_ptr<RLOperation> child);
  std::shared_ptr<RLOperation> superOperation() const;
  void setSuperOperation(const std::shared_ptr<RLOperation> &parent);
  std::shared_ptr<RLOperation> rootOperation();
  bool adoptsSyncProtocol() const;

  virtual void setupSuboperation(const std::shared_ptr<RLOperation> &child, qint64 unitCount);
  virtual void executeSubOperation(const std::shared_ptr<RLOperation> &child);
  virtual void teardownSuboperation(const std::shared_ptr<RLOperation> &child, qint64 unitCount);

  // Runs the child to its end on this thread (an asynchronous child on its own task, this thread waiting) inside
  // this operation's progress, logger and timings; returns its value or throws its error.
  template <class Op>
  typename Op::ResultType performSubOperation(const std::shared_ptr<Op> &child, qint64 unitCount)
  {
    using R = typename Op::ResultType;
    setupSuboperation(child, unitCount);
    executeSubOperation(child);
    teardownSuboperation(child, unitCount);
    return RLTypedResult<R>(*child).valueOrThrow();
  }
  template <class Op>
  typename Op::ResultType performSubOperation(const std::shared_ptr<Op> &child, RLProgressSegmentName segment)
  {
    return performSegment(
        segment, 1, [&](const std::shared_ptr<RLProgressNode> &) { return performSubOperation(child, qint64(1)); });
  }
  // Awaits an asynchronous block as a sub-operation without progress units; defined in RLAsyncOperation.h.
  template <class F>
  auto async(F &&block) -> decltype(block());

  // --- Named conditions ---
  template <class F>
  auto performBlockWithConditionName(const RLOperationConditionName &name, F &&block) -> decltype(block(name))
  {
    registerCondition(name);
    struct Remover
    {
      RLOperation *operation;
      const RLOperationConditionName &name;
      ~Remover() { operation->removeCondition(name); }
    } remover{this, name};
    return block(name);
  }
  // Blocks until the condition is signalled. A signal given before the wait began is remembered.
  void wait(const RLOperationConditionName &name);
  // The same; also ends when the checker (asked before waiting and after each 0.05 s slice) answers true or throws.
  void wait(const RLOperationConditionName &name, const std::function<bool()> &conditionChecker);
  void signal(const RLOperationConditionName &name);

  // --- Pause, resume, cancellation, time-out ---
  void cancel() override;
  void cancelWithLocalizedDescription(const QString &description);
  virtual void pause();
  virtual void resume();
  // Published pause state, changed on the main thread.
  bool isPaused() const;
  // Waits while paused (cancelling opens the gate); fails with the cancellation error when cancelled.
  RLResult<> checkForCancellation();
  void checkForCancellationAndReturnError();
  void checkForCancellation(const std::function<void()> &cleanupBlock);
  // Arms a one-shot timer on the global queue that calls `handler` after `seconds`; replaces an armed one.
  void addTimeout(double seconds, std::function<void()> handler);
  void cancelTimeout();

  // Keys announced to observers of the operation.
  static const QString kProgress;
  static const QString kMainThreadProgress;
  static const QString kIsPaused;

protected:
  QString defaultName() const override;
  // Whether the pause gate holds the body now; the main-thread publication reads it.
  virtual bool isPauseGateClosed() const;
  virtual void openPauseGateForCancellation();
  // Posts an update of isPaused to the main thread that reads the gate when it runs, so the last update wins.
  void publishPausedState();
  void setIsPaused(bool paused);
  // Installs a completion block that signals the caller, runs `start` and blocks until the operation finished.
  void startAndWaitUntilFinished(const std::function<void()> &start);

private:
  struct Condition;
  struct SegmentTeardown
  {
    RLOperation *operation;
    RLProgressSegmentName segment;
    std::shared_ptr<RLProgressNode> progress;
    ~SegmentTeardown() { operation->segmentTeardown(segment, progress); }
  };

  void segmentGuard(RLProgressSegmentName segment);
  std::shared_ptr<RLProgressNode> makeSegmentProgress(RLProgressSegmentName segment, qint64 unitCount);
  void segmentSetup(RLProgressSegmentName segment, const std::shared_ptr<RLProgressNode> &segmentProgress);
  void segmentTeardown(RLProgressSegmentName segment, const std::shared_ptr<RLProgressNode> &segmentProgress);
  void updateProgressName();
  void registerCondition(const RLOperationConditionName &name);
  void removeCondition(const RLOperationConditionName &name);
  std::shared_ptr<Condition> conditionNamed(const RLOperationConditionName &name) const;
  void logThrownErrorText(const QString &message, const RLError &error) const;
  void passOnCancellation(const RLError &error) const;

  const RLTimingName m_timingName;
  const std::unique_ptr<RLObservationManager> m_observationManager = std::make_unique<RLObservationManager>();
  // The fields that other threads read.
  struct State
  {
    std::optional<RLOperationResult> resultStorage; // none: not run yet
    double completionDuration = 0;
    std::shared_ptr<RLLogger> logger;
    bool logDebugMarker = false;
    std::shared_ptr<RLTimingInfo> timingInfo;
    std::unordered_map<RLProgressSegmentName, qint64> segmentCosts;
    QString cancellationDescription;
    std::shared_ptr<RLProgressNode> currentSegmentProgress;
    std::shared_ptr<RLProgressNode> progress;
    std::shared_ptr<RLProgressNode> mainThreadProgress;
    bool enableMainThreadProgress = false;
    std::shared_ptr<RLProgressMirror> mainThreadProgressMirror;
    std::shared_ptr<RLOperation> subOperation;
    std::weak_ptr<RLOperation> superOperation;
    QHash<QString, std::shared_ptr<Condition>> conditionsByName;
    std::shared_ptr<RLDispatchTimer> timeoutSource;
    bool isPaused = false; // published state, main thread
  };
  RLSynchronized<State> m_state;

  // The pause gate: true while paused.
  RLSynchronized<bool> m_gatePaused{false};
  std::condition_variable m_gateChanged;
};

template <class R>
RLResult<R> RLTypedResult(const RLOperation &operation)
{
  const RLOperationResult stored = operation.resultStorage();
  if (!stored.isSuccess())
    return RLFailure(stored.error());
  if constexpr (std::is_void_v<R>) {
    return RLResult<R>();
  } else {
    if (const R *value = std::any_cast<R>(&stored.value()))
      return RLResult<R>(tl::in_place, *value);
    const QString name = operation.name().isEmpty() ? QStringLiteral("null") : operation.name();
    return RLFailure(RLOperationErrorWithDescription(
        QStringLiteral("Operation %1 returned incorrect result type (expected %2 got %3")
            .arg(name, RLTypeName(typeid(R)), RLPrintedValue(stored.value()))));
  }
}

template <class R>
RLResult<R> RLOperationProtocol<R>::result() const
{
  return RLTypedResult<R>(dynamic_cast<const RLOperation &>(*this));
}

} // namespace velmora
