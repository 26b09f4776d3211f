/*
 * Base for queued operations: it runs a body, stores its result or error, times it, and keeps
 * progress, segments and sub-operations, pausing, cancellation, named conditions and time-outs.
 * main() wraps mainSetup(), the subclass body reached through RLSyncOperationProtocolBase, and
 * mainFinish(), and turns anything thrown into a stored failure. State read from other threads
 * lives in m_state behind a lock, and the pause gate in m_gatePaused with m_gateChanged. Bodies
 * call checkForCancellation() often; it blocks while paused and spreads cancellation from the
 * running task and the root operation. Cancel, pause and resume pass down to the current
 * sub-operation, and superOperation links lead back up to the root.
 */
#include "foundation/operations/RLOperation.h"

#include "foundation/core/RLCompletionLatch.h"
#include "foundation/core/RLStringUtils.h"
#include "foundation/defaults/RLLocalizedString.h"
#include "foundation/dispatch/RLTask.h"
#include "foundation/files/RLSystemFunctions.h"
#include "foundation/logging/RLLogger.h"
#include "foundation/operations/RLDeadline.h"
#include "foundation/operations/RLProgressMirror.h"
#include "foundation/runtime/RLMainThread.h"

#include <QCoreApplication>

#include <cxxabi.h>

#include <chrono>
#include <cstdlib>

namespace velmora {

// Key names for observers, sent around the changes through willChangeValueForKey and
// didChangeValueForKey.
const QString RLOperation::kProgress = QStringLiteral("progress");
const QString RLOperation::kMainThreadProgress = QStringLiteral("mainThreadProgress");
const QString RLOperation::kIsPaused = QStringLiteral("isPaused");

namespace {
// Registered only while executeSubOperation waits for a child.
const RLOperationConditionName kSubOperationCondition(QStringLiteral("subOperation"));
// Condition waits run in 50 ms slices, so a checker passed to wait() is polled at least that
// often.
constexpr auto kConditionWaitSlice = std::chrono::milliseconds(50);

QString nameOrNull(const QString &name)
{
  return name.isEmpty() ? QStringLiteral("null") : name;
}
} // namespace

QString RLTypeName(const std::type_info &type, bool unqualified)
{
  int status = 0;
  char *demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  QString name = RLPlainTypeName(status == 0 && demangled ? demangled : type.name());
  std::free(demangled);
  if (!unqualified)
    return name;
  // Drop the namespaces of the outermost name, leaving template arguments alone.
  int depth = 0;
  int cut = -1;
  for (int i = 0; i < name.size(); ++i) {
    const QChar c = name.at(i);
    if (c == QLatin1Char('<'))
      ++depth;
    else if (c == QLatin1Char('>'))
      --depth;
    else if (depth == 0 && c == QLatin1Char(':') && i + 1 < name.size() && name.at(i + 1) == QLatin1Char(':'))
      cut = i + 2;
  }
  return cut > 0 ? name.mid(cut) : name;
}

// any_cast matches only the exact type, so a long or a float falls through to its type name. An
// empty value prints "()", and the QString x prints "x" in quotes.
QString RLPrintedValue(const std::any &value)
{
  if (!value.has_value())
    return QStringLiteral("()");
  if (const auto *text = std::any_cast<QString>(&value))
    return QStringLiteral("\"%1\"").arg(*text);
  if (const auto *number = std::any_cast<int>(&value))
    return QString::number(*number);
  if (const auto *number = std::any_cast<qint64>(&value))
    return QString::number(*number);
  if (const auto *number = std::any_cast<double>(&value))
    return QString::number(*number);
  if (const auto *flag = std::any_cast<bool>(&value))
    return *flag ? QStringLiteral("true") : QStringLiteral("false");
  if (const auto *variant = std::any_cast<QVariant>(&value))
    return variant->toString();
  return RLTypeName(value.type());
}

RLError RLOperationErrorWithDescription(const QString &description)
{
  return RLError::errorWithDescription(description);
}

RLError RLDeadlineExceededError()
{
  return RLError(QStringLiteral("DeadlineExceededError"), 1,
                 {{NSLocalizedDescriptionKey, QStringLiteral("DeadlineExceededError()")}});
}

// Only the domain is compared, not the code.
bool RLIsDeadlineExceededError(const RLError &error)
{
  return error.domain() == QStringLiteral("DeadlineExceededError");
}

QString RLOperationConditionName::printedForm() const
{
  return QStringLiteral("RLOperationConditionName(rawValue: \"%1\")").arg(m_rawValue);
}

// A condition variable that remembers a signal given while nobody waits, so a completion that comes before its
// wait is never lost.
struct RLOperation::Condition
{
  // The signal lives in its own locked flag; changed is waited on through that flag's lock.
  RLSynchronized<bool> signalled{false};
  std::condition_variable changed;
};

// ---------------------------------------------------------------------------------------------------------------
// Construction and run

RLOperation::RLOperation(RLTimingName timingName) : m_timingName(timingName)
{
  // Every operation starts with timing info and a progress node, so progress() and timingInfo() do
  // not return null.
  auto state = m_state.writeLocked();
  state->timingInfo = std::make_shared<RLTimingInfo>();
  state->progress = RLProgressNode::create();
  state->progress->setLocalizedAdditionalDescription(QStringLiteral(""));
}

const RLKeyTable &RLOperation::staticKeyTable()
{
  // Chains to the queue operation's table and adds the readable properties of this class.
  static const RLKeyTable table = RLKeyTable(&RLQueueOperation::staticKeyTable())
                                      .property(kProgress, &RLOperation::progress)
                                      .property(kMainThreadProgress, &RLOperation::mainThreadProgress)
                                      .property(kIsPaused, &RLOperation::isPaused)
                                      .property(QStringLiteral("completionDuration"), &RLOperation::completionDuration)
                                      .property(QStringLiteral("operationError"), &RLOperation::operationError);
  return table;
}

RLOperation::~RLOperation()
{
  m_observationManager->removeAllObservers();
  // The timer and the mirror stop outside the lock.
  if (const auto timeoutSource = m_state.readLocked()->timeoutSource)
    timeoutSource->cancel();
  if (const auto mirror = m_state.readLocked()->mainThreadProgressMirror)
    mirror->invalidate();
}

QString RLOperation::defaultName() const
{
  return RLTypeName(typeid(*this), false);
}

// Before main() stores a result, this reports the failure "<type> has not been run yet".
RLOperationResult RLOperation::resultStorage() const
{
  if (auto stored = m_state.readLocked()->resultStorage)
    return *std::move(stored);
  return RLOperationResult::failure(
      RLOperationErrorWithDescription(RLTypeName(typeid(*this)) + QStringLiteral(" has not been run yet")));
}

void RLOperation::setResultStorage(RLOperationResult result)
{
  m_state.writeLocked()->resultStorage = std::move(result);
}

// nullopt for any failure, including not having run yet.
std::optional<std::any> RLOperation::operationResult() const
{
  const RLOperationResult stored = resultStorage();
  if (!stored.isSuccess())
    return std::nullopt;
  return stored.value();
}

RLError RLOperation::operationError() const
{
  const RLOperationResult stored = resultStorage();
  return stored.isSuccess() ? RLError() : stored.error();
}

double RLOperation::completionDuration() const
{
  return m_state.readLocked()->completionDuration;
}

void RLOperation::setCompletionDuration(double seconds)
{
  m_state.writeLocked()->completionDuration = seconds;
}

std::shared_ptr<RLTimingInfo> RLOperation::timingInfo() const
{
  return m_state.readLocked()->timingInfo;
}

void RLOperation::setTimingInfo(std::shared_ptr<RLTimingInfo> timingInfo)
{
  // A null argument is ignored, so timingInfo() keeps returning an object.
  if (timingInfo)
    m_state.writeLocked()->timingInfo = std::move(timingInfo);
}

bool RLOperation::adoptsSyncProtocol() const
{
  // True when the dynamic type also derives from the sync protocol base, which main() needs in
  // order to run a body.
  return dynamic_cast<const RLSyncOperationProtocolBase *>(this) != nullptr;
}

void RLOperation::main()
{
  const auto timing = timingInfo();
  timing->startTiming(m_timingName);
  const auto start = std::chrono::steady_clock::now();
  // Anything but a thrown error that cuts the body short becomes the failure, and mainFinish() then does not run.
  RLError raised;
  try {
    raised =
        RLWrapExceptionInError([this] {
          mainSetup();
          if (auto *sync = dynamic_cast<RLSyncOperationProtocolBase *>(this)) {
            // A thrown RLErrorException becomes the stored failure, and mainFinish() still runs.
            try {
              setResultStorage(RLOperationResult::success(sync->performErased()));
            } catch (const RLErrorException &exception) {
              setResultStorage(RLOperationResult::failure(exception.error()));
            }
          } else {
            // A subclass without the protocol fails with a description, and mainFinish() still
            // runs.
            setResultStorage(RLOperationResult::failure(RLOperationErrorWithDescription(
                QStringLiteral("RLOperation subclass %1 does not conform to RLOperationProtocol").arg(defaultName()))));
          }
          mainFinish();
        }).errorOrNone();
  } catch (...) {
    raised = RLErrorFromCurrentException(); // not even a std::exception
  }
  // A raised error replaces whatever result was stored before it.
  if (raised)
    setResultStorage(RLOperationResult::failure(raised));
  // Measured in seconds on the steady clock and recorded for failures too.
  setCompletionDuration(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  timing->endTiming(m_timingName);
}

void RLOperation::mainSetup()
{
  // Segment costs set by the subclass add up to the progress total: costs 3 and 7 give 10. With no
  // costs, the total is left as it was.
  calculateSegmentCosts();
  qint64 total = 0;
  bool haveCosts = false;
  {
    const auto state = m_state.readLocked();
    haveCosts = !state->segmentCosts.empty();
    for (const auto &[segment, cost] : state->segmentCosts) {
      // Overflow of the sum is fatal instead of wrapping to a wrong total.
      if (__builtin_add_overflow(total, cost, &total))
        qFatal("segment costs of %s overflow", qPrintable(name()));
    }
  }
  const auto ownProgress = progress();
  if (haveCosts)
    ownProgress->setTotalUnitCount(total);
  updateProgressName();
  // The handlers hold a weak reference, because the progress node that stores them belongs to this
  // operation.
  const std::weak_ptr<RLOperation> weakSelf = sharedFromThis();
  ownProgress->setPausingHandler([weakSelf] {
    if (auto self = weakSelf.lock())
      self->pause();
  });
  ownProgress->setResumingHandler([weakSelf] {
    if (auto self = weakSelf.lock())
      self->resume();
  });
  if (logDebugMarker()) {
    if (const auto log = logger())
      log->logDebugMarker(RLTypeName(typeid(*this)));
  }
}

void RLOperation::mainFinish()
{
  const auto ownProgress = progress();
  // Marks the progress complete whatever the body reported.
  ownProgress->setCompletedUnitCount(ownProgress->totalUnitCount());
}

RLOperationQueue &RLOperation::sharedQueue()
{
  // Created once, thread-safely as a function-local static, and never deleted.
  static RLOperationQueue *queue = new RLOperationQueue;
  return *queue;
}

void RLOperation::startInBackground()
{
  sharedQueue().addOperation(sharedFromThis());
}

void RLOperation::startAndWaitUntilFinished(const std::function<void()> &start)
{
  auto finished = std::make_shared<RLCompletionLatch>();
  // The block is installed before start, so even an immediate finish opens the latch.
  setCompletionBlock([finished] { finished->open(); });
  start();
  finished->wait();
}

// Blocks the calling thread until the operation finishes, then throws any stored failure.
void RLOperation::runOperation()
{
  startAndWaitUntilFinished([this] { startInBackground(); });
  const RLOperationResult stored = resultStorage();
  if (!stored.isSuccess())
    throw RLErrorException(stored.error());
}

void RLOperation::setMainThreadCompletionBlock(std::function<void()> handler)
{
  // The handler runs on the main thread, not on the thread that finished the operation.
  setCompletionBlock([handler = std::move(handler)] { RLPostToMainThread(handler); });
}

void RLOperation::startInBackgroundWithMainThreadCompletionHandler(
    std::function<void(std::shared_ptr<RLOperation>)> handler)
{
  // The block keeps the operation alive until the handler has run.
  setMainThreadCompletionBlock([self = sharedFromThis(), handler = std::move(handler)] { handler(self); });
  startInBackground();
}

QString RLOperation::description() const
{
  return description(0);
}

QVariantMap RLOperation::debugDictionary() const
{
  const QString currentName = name();
  return {{QStringLiteral("self"), QStringLiteral("<%1: 0x%2>").arg(defaultName()).arg(quintptr(this), 0, 16)},
          {QStringLiteral("name"), currentName.isEmpty() ? RLNullValue() : QVariant(currentName)}};
}

QString RLOperation::description(int indent) const
{
  const QVariantMap dictionary = debugDictionary();
  // Past indent 2 only the short "self" form is printed, which bounds nested output.
  if (indent > 2)
    return dictionary.value(QStringLiteral("self")).toString();
  // Escaped newlines in the printed dictionary are turned back into real ones.
  return RLDescriptionOfValue(dictionary, indent).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
}

// ---------------------------------------------------------------------------------------------------------------
// Progress and segments

std::shared_ptr<RLProgressNode> RLOperation::progress() const
{
  return m_state.readLocked()->progress;
}

void RLOperation::setProgress(std::shared_ptr<RLProgressNode> newProgress)
{
  // A null node is ignored, so progress() does not return null.
  if (!newProgress)
    return;
  willChangeValueForKey(kProgress);
  m_state.writeLocked()->progress = std::move(newProgress);
  didChangeValueForKey(kProgress);
}

std::shared_ptr<RLProgressNode> RLOperation::mainThreadProgress() const
{
  return m_state.readLocked()->mainThreadProgress;
}

bool RLOperation::enableMainThreadProgress() const
{
  return m_state.readLocked()->enableMainThreadProgress;
}

void RLOperation::setEnableMainThreadProgress(bool enable)
{
  m_state.writeLocked()->enableMainThreadProgress = enable;
  // Built on the main thread, and this call waits for it. The mirror copies the worker progress
  // onto a new main-queue node; an older mirror is invalidated outside the lock, and disabling
  // sets mainThreadProgress to null.
  RLRunOnMainThreadAndWait([this, enable] {
    std::shared_ptr<RLProgressMirror> oldMirror;
    std::shared_ptr<RLProgressNode> mainProgress;
    if (enable) {
      const auto source = progress();
      mainProgress = RLProgressNode::create();
      RLProgressSetName(*mainProgress, nameOrNull(RLProgressName(*source)) + QStringLiteral(" (main)"));
      auto mirror = RLProgressMirror::create(source, mainProgress, RLDispatchQueue::mainQueue());
      oldMirror = std::exchange(m_state.writeLocked()->mainThreadProgressMirror, std::move(mirror));
    } else {
      oldMirror = std::exchange(m_state.writeLocked()->mainThreadProgressMirror, nullptr);
    }
    if (oldMirror)
      oldMirror->invalidate();
    willChangeValueForKey(kMainThreadProgress);
    m_state.writeLocked()->mainThreadProgress = mainProgress;
    didChangeValueForKey(kMainThreadProgress);
  });
}

std::shared_ptr<RLProgressNode> RLOperation::currentSegmentProgress() const
{
  return m_state.readLocked()->currentSegmentProgress;
}

std::shared_ptr<RLProgressNode> RLOperation::topLevelProgress() const
{
  const auto state = m_state.readLocked();
  // While a segment is open, descriptions and sub-operation progress attach to the segment rather
  // than to the whole.
  return state->currentSegmentProgress ? state->currentSegmentProgress : state->progress;
}

void RLOperation::setCost(RLProgressSegmentName segment, qint64 cost)
{
  m_state.writeLocked()->segmentCosts[segment] = cost;
}

qint64 RLOperation::costForSegment(RLProgressSegmentName segment) const
{
  const auto state = m_state.readLocked();
  const auto it = state->segmentCosts.find(segment);
  // A segment without a cost weighs 0.
  return it == state->segmentCosts.end() ? 0 : it->second;
}

void RLOperation::updateLocalizedDescription(const QString &text)
{
  RLProgressUpdateLocalizedDescription(topLevelProgress(), text);
}

void RLOperation::updateLocalizedAdditionalDescription(const QString &text)
{
  RLProgressUpdateLocalizedAdditionalDescription(topLevelProgress(), text);
}

void RLOperation::resetProgress()
{
  // After the node is replaced, an existing main-thread node is mirrored from the new one; the old
  // mirror is invalidated after the lock is released.
  setProgress(RLProgressNode::create());
  std::shared_ptr<RLProgressMirror> oldMirror;
  {
    auto state = m_state.writeLocked();
    if (!state->mainThreadProgress)
      return;
    oldMirror = std::exchange(
        state->mainThreadProgressMirror,
        RLProgressMirror::create(state->progress, state->mainThreadProgress, RLDispatchQueue::mainQueue()));
  }
  if (oldMirror)
    oldMirror->invalidate();
}

void RLOperation::updateProgressName()
{
  const QString progressName = name();
  RLProgressSetName(*progress(), progressName);
  if (const auto mainProgress = mainThreadProgress())
    RLProgressSetName(*mainProgress, nameOrNull(progressName) + QStringLiteral(": (main)"));
}

// A nested segment is only logged and stopped in the debugger; the new segment still proceeds.
void RLOperation::segmentGuard(RLProgressSegmentName segment)
{
  if (currentSegmentProgress()) {
    logErrorString(
        QStringLiteral("Tried to start new segment %1 while already in a segment").arg(segment.printedForm()));
    RLStopInDebugger();
  }
}

std::shared_ptr<RLProgressNode> RLOperation::makeSegmentProgress(RLProgressSegmentName segment, qint64 unitCount)
{
  // At least one unit, so a segment given 0 can still be shown complete.
  auto segmentProgress = RLProgressNode::create(std::max<qint64>(unitCount, 1));
  RLProgressSetName(*segmentProgress, QStringLiteral("segment:") + segment.printedForm());
  return segmentProgress;
}

void RLOperation::segmentSetup(RLProgressSegmentName segment, const std::shared_ptr<RLProgressNode> &segmentProgress)
{
  // The segment counts toward the parent with its segment cost and becomes the target of
  // topLevelProgress().
  progress()->addChild(segmentProgress, costForSegment(segment));
  m_state.writeLocked()->currentSegmentProgress = segmentProgress;
}

void RLOperation::segmentTeardown(RLProgressSegmentName segment, const std::shared_ptr<RLProgressNode> &segmentProgress)
{
  (void)segment;
  // Completes the segment even if the body reported less, then clears it.
  segmentProgress->setCompletedUnitCount(segmentProgress->totalUnitCount());
  m_state.writeLocked()->currentSegmentProgress = nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// Sub-operations

std::shared_ptr<RLOperation> RLOperation::subOperation() const
{
  return m_state.readLocked()->subOperation;
}

void RLOperation::setSubOperation(std::shared_ptr<RLOperation> child)
{
  std::shared_ptr<RLOperation> old;
  // Swapped under the lock; the old and new children are then updated outside it.
  old = std::exchange(m_state.writeLocked()->subOperation, child);
  if (old) {
    old->setLogger(nullptr);
    old->setSuperOperation(nullptr);
  }
  if (child) {
    child->setLogger(logger());
    // The child gets a parent link only when this operation adopts the sync protocol; otherwise
    // its parent is null.
    child->setSuperOperation(adoptsSyncProtocol() ? sharedFromThis() : nullptr);
  }
}

std::shared_ptr<RLOperation> RLOperation::superOperation() const
{
  return m_state.readLocked()->superOperation.lock();
}

void RLOperation::setSuperOperation(const std::shared_ptr<RLOperation> &parent)
{
  m_state.writeLocked()->superOperation = parent;
}

std::shared_ptr<RLOperation> RLOperation::rootOperation()
{
  auto operation = sharedFromThis();
  // Follows parent links until one is null.
  while (auto parent = operation->superOperation())
    operation = parent;
  return operation;
}

void RLOperation::setupSuboperation(const std::shared_ptr<RLOperation> &child, qint64 unitCount)
{
  setSubOperation(child);
  // A unit count of 0 or less links the child without adding its progress.
  if (unitCount <= 0)
    return;
  topLevelProgress()->addChild(child->progress(), unitCount);
}

void RLOperation::executeSubOperation(const std::shared_ptr<RLOperation> &child)
{
  // Registered before the start, because signal() ignores unknown names and a fast child's
  // completion would otherwise be lost.
  registerCondition(kSubOperationCondition);
  if (child->adoptsSyncProtocol()) {
    child->start();
  } else {
    const std::weak_ptr<RLOperation> weakSelf = sharedFromThis();
    child->setCompletionBlock([weakSelf] {
      if (auto self = weakSelf.lock())
        self->signal(kSubOperationCondition);
    });
    child->start();
    // The isFinished checker also ends the wait when the child finished before the wait began.
    wait(kSubOperationCondition, [child] { return child->isFinished(); });
  }
  removeCondition(kSubOperationCondition);
}

void RLOperation::teardownSuboperation(const std::shared_ptr<RLOperation> &child, qint64 unitCount)
{
  (void)unitCount;
  // Merges the child's timings into this operation's before unlinking it.
  timingInfo()->addTimingInfo(*child->timingInfo());
  setSubOperation(nullptr);
}

// ---------------------------------------------------------------------------------------------------------------
// Named conditions

void RLOperation::registerCondition(const RLOperationConditionName &name)
{
  auto condition = std::make_shared<Condition>();
  // Registering a name again replaces its condition and drops any pending signal.
  m_state.writeLocked()->conditionsByName.insert(name.rawValue(), std::move(condition));
}

void RLOperation::removeCondition(const RLOperationConditionName &name)
{
  m_state.writeLocked()->conditionsByName.remove(name.rawValue());
}

std::shared_ptr<RLOperation::Condition> RLOperation::conditionNamed(const RLOperationConditionName &name) const
{
  const std::shared_ptr<Condition> condition = m_state.readLocked()->conditionsByName.value(name.rawValue());
  // Waiting on a name that was never registered is fatal.
  if (!condition)
    qFatal("Tried to wait on condition %s without calling performBlockWithConditionName: first",
           qPrintable(name.printedForm()));
  return condition;
}

void RLOperation::wait(const RLOperationConditionName &name)
{
  wait(name, nullptr);
}

void RLOperation::wait(const RLOperationConditionName &name, const std::function<bool()> &conditionChecker)
{
  const auto condition = conditionNamed(name);
  // The checker runs outside the lock; a signal given meanwhile stays remembered until the wait takes it.
  if (conditionChecker && conditionChecker())
    return;
  for (;;) {
    const bool signalled = condition->signalled.waitUntil(
        condition->changed, std::chrono::steady_clock::now() + kConditionWaitSlice, [](bool set) { return set; });
    // exchange(false) consumes the signal, so one signal releases one wait.
    if (signalled && condition->signalled.exchange(false))
      return;
    if (conditionChecker && conditionChecker())
      return;
  }
}

void RLOperation::signal(const RLOperationConditionName &name)
{
  const std::shared_ptr<Condition> condition = m_state.readLocked()->conditionsByName.value(name.rawValue());
  // Signals for names that are not registered are ignored.
  if (!condition)
    return;
  condition->signalled.set(true);
  condition->changed.notify_one();
}

// ---------------------------------------------------------------------------------------------------------------
// Pause, resume, cancellation, time-out

void RLOperation::cancel()
{
  if (const auto child = subOperation())
    child->cancel();
  // The flag goes first: a thread woken from a condition wait must find the operation cancelled.
  RLQueueOperation::cancel();
  // The list is copied under the lock, and the conditions are woken outside it; every pending wait
  // returns.
  const QList<std::shared_ptr<Condition>> conditions = m_state.readLocked()->conditionsByName.values();
  for (const auto &condition : conditions) {
    condition->signalled.set(true);
    condition->changed.notify_all();
  }
  // A paused body must notice the cancellation without waiting for a resume.
  openPauseGateForCancellation();
}

void RLOperation::cancelWithLocalizedDescription(const QString &description)
{
  m_state.writeLocked()->cancellationDescription = description;
  cancel();
}

void RLOperation::pause()
{
  if (const auto child = subOperation())
    child->pause();
  // A cancelled operation is never paused; its child is still asked to pause.
  if (!m_gatePaused.write([this](bool &paused) {
        if (isCancelled())
          return false;
        paused = true;
        return true;
      }))
    return;
  publishPausedState();
}

void RLOperation::resume()
{
  if (const auto child = subOperation())
    child->resume();
  // Opening the gate wakes every thread blocked in checkForCancellation().
  m_gatePaused.write([this](bool &paused) {
    paused = false;
    m_gateChanged.notify_all();
  });
  publishPausedState();
}

bool RLOperation::isPauseGateClosed() const
{
  return m_gatePaused.get();
}

void RLOperation::openPauseGateForCancellation()
{
  m_gatePaused.write([this](bool &paused) {
    paused = false;
    m_gateChanged.notify_all();
  });
  publishPausedState();
}

void RLOperation::publishPausedState()
{
  const std::weak_ptr<RLKeyValueCoding> weakSelf = weak_from_this();
  // Reads the gate when the main thread runs the block, so after several quick changes the
  // published value is the latest one.
  RLPostToMainThread([weakSelf] {
    if (auto self = std::static_pointer_cast<RLOperation>(weakSelf.lock()))
      self->setIsPaused(self->isPauseGateClosed());
  });
}

bool RLOperation::isPaused() const
{
  return m_state.readLocked()->isPaused;
}

void RLOperation::setIsPaused(bool paused)
{
  // Observers are only told when the value actually changes.
  if (m_state.readLocked()->isPaused == paused)
    return;
  willChangeValueForKey(kIsPaused);
  m_state.writeLocked()->isPaused = paused;
  didChangeValueForKey(kIsPaused);
}

RLResult<> RLOperation::checkForCancellation()
{
  // Blocks while paused; a cancellation also opens the gate.
  m_gatePaused.wait(m_gateChanged, [this](bool paused) { return !paused || isCancelled(); });
  std::shared_ptr<RLOperation> root;
  // root stays null for an operation without a parent.
  for (auto parent = superOperation(); parent; parent = parent->superOperation())
    root = parent;
  // A cancelled running task cancels the whole chain from its root.
  if (RLTask::isCurrentCancelled()) {
    if (root)
      root->cancel();
    else
      cancel();
  }
  // A child that started after its chain was cancelled never received the cancel; it stops here all the same.
  if (!isCancelled() && root && root->isCancelled())
    cancel();
  if (!isCancelled())
    return {};
  QString description = m_state.readLocked()->cancellationDescription;
  // Without a given description, the message names the root operation, or this one when it has no
  // parent.
  if (description.isNull())
    description =
        RLLocalizedString(QStringLiteral("The %@ operation was cancelled"),
                          QStringLiteral("Operation cancellation error message"), root ? root->name() : name());
  return RLFailure(RLCancellationError(description));
}

void RLOperation::checkForCancellationAndReturnError()
{
  checkForCancellation().valueOrThrow();
}

void RLOperation::checkForCancellation(const std::function<void()> &cleanupBlock)
{
  if (RLResult<> cancellation = checkForCancellation(); !cancellation) {
    // The cleanup runs before the cancellation is thrown.
    if (cleanupBlock)
      cleanupBlock();
    std::move(cancellation).valueOrThrow();
  }
}

void RLOperation::addTimeout(double seconds, std::function<void()> handler)
{
  // Any earlier timer is cancelled, so at most one time-out is pending; a negative delay fires at
  // once.
  cancelTimeout();
  auto timer = RLDispatchTimer::oneShot(
      RLDispatchQueue::globalQueue(),
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(std::max(seconds, 0.0))),
      std::move(handler));
  const std::shared_ptr<RLDispatchTimer> old = std::exchange(m_state.writeLocked()->timeoutSource, std::move(timer));
  if (old)
    old->cancel();
}

void RLOperation::cancelTimeout()
{
  const std::shared_ptr<RLDispatchTimer> old = std::exchange(m_state.writeLocked()->timeoutSource, nullptr);
  if (old)
    old->cancel();
}

} // namespace velmora
