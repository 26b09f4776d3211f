/*
 * Implements the application's base synchronous operation: starting on the shared queue, wiring
 * children, running photo-library change blocks, wrapping the body, and the diagnostics timers.
 * The body runs in main, which sets the thread's mock-file-system switch and a no-idle-sleep
 * assertion before the base class runs it, and undoes both afterwards. A change block suspends the
 * operation on a named condition until the framework's completion signals it, sharing the outcome
 * through a heap object the callbacks own. Diagnostics live in one locked struct, and each setter
 * replaces a repeating timer that holds the operation only weakly.
 */
#include "appfoundation/operations/KLOperation.h"

#include "appfoundation/operations/KLChangeBlock_p.h"
#include "appfoundation/operations/KLMockFilesystemSwitch.h"
#include "appfoundation/operations/KLPowerAssertions.h"
#include "appfoundation/photokit/KLPhotoKitErrors.h"
#include "appfoundation/values/KLLockedValue.h"
#include "foundation/core/RLAtomicFile.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/dispatch/RLDispatchQueue.h"
#include "foundation/files/RLFileManager.h"
#include "foundation/files/RLSystemFunctions.h"
#include "foundation/logging/RLLogManager.h"
#include "foundation/logging/RLLogger.h"
#include "foundation/runtime/RLMainThread.h"
#include "platform/photos/PHPhotoLibrary.h"

#include <QDateTime>
#include <QDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <malloc.h>

namespace velmora {

const QString KLOperation::kLogMemoryUsageInfoInterval = QStringLiteral("logMemoryUsageInfoInterval");
const QString KLOperation::kCollectHeapInfoTimeInterval = QStringLiteral("collectHeapInfoTimeInterval");

namespace {

// One description per process, shared by every operation and by KLAsyncOperation; the lock makes
// it readable and writable from any thread.
RLSynchronized<QString> &photoKitErrorDescriptionStorage()
{
  static RLSynchronized<QString> storage;
  return storage;
}

// A byte count as the platform's byte-count formatter writes it by default: decimal units, whole bytes and kB,
// one decimal place for MB, two from GB on ("4.29 GB").
QString byteCountText(qint64 bytes)
{
  // Below a thousand in either direction the count is written whole, with the singular only for
  // exactly 1.
  if (bytes < 1000 && bytes > -1000)
    return bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(bytes);
  static const char *const units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double value = double(bytes);
  int unit = -1;
  // Each step divides by 1000 and moves one unit up, stopping at EB. For 4294967296 this gives
  // 4294967.296 (kB), then 4294.967 (MB), then 4.295 (GB), written with two decimals as "4.29 GB";
  // 1000 gives "1 kB".
  while (std::fabs(value) >= 1000 && unit < 5) {
    value /= 1000;
    ++unit;
  }
  const int decimals = unit == 0 ? 0 : (unit == 1 ? 1 : 2);
  return QStringLiteral("%1 %2").arg(QString::number(value, 'f', decimals), QLatin1String(units[unit]));
}

// The textual form of a list of pairs of texts: [("a", "b"), ("c", "d")].
QString pairListText(const QList<std::pair<QString, QString>> &pairs)
{
  QStringList parts;
  for (const auto &[first, second] : pairs)
    parts << QStringLiteral("(\"%1\", \"%2\")").arg(first, second);
  return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

std::chrono::nanoseconds intervalOf(double seconds)
{
  // Seconds are clamped to between 1 ms and 10^9 s before conversion, so 0 or a negative gives 1
  // ms and 0.5 gives 500000000 ns; the upper clamp keeps the product inside qint64.
  return std::chrono::nanoseconds(qint64(std::clamp(seconds, 0.001, 1.0e9) * 1.0e9));
}

} // namespace

KLOperation::KLOperation(RLTimingName timingName) : RLOperation(timingName)
{}

KLOperation::~KLOperation()
{
  // Releases both diagnostic timers under the lock so neither outlives the operation.
  m_diagnostics.write([](Diagnostics &diagnostics) {
    diagnostics.memoryLog.timer.reset();
    diagnostics.heapReports.timer.reset();
  });
}

const RLKeyTable &KLOperation::staticKeyTable()
{
  static const RLKeyTable table = [] {
    RLKeyTable keys(&RLOperation::staticKeyTable());
    return addProtocolKeys<KLOperation>(keys);
  }();
  return table;
}

RLOperationQueue &KLOperation::sharedQueue()
{
  static RLOperationQueue queue(QStringLiteral("KLOperation"));
  return queue;
}

QString KLOperation::photoKitErrorDescription()
{
  return photoKitErrorDescriptionStorage().get();
}

void KLOperation::setPhotoKitErrorDescription(const QString &description)
{
  photoKitErrorDescriptionStorage().set(description);
}

void KLOperation::startInBackground()
{
  sharedQueue().addOperation(sharedFromThis());
}

void KLOperation::startInBackgroundWithMainThreadCompletionHandler(
    std::function<void(std::shared_ptr<KLOperation>)> handler)
{
  // The block keeps the operation alive until the handler has run.
  setMainThreadCompletionBlock(
      [self = std::static_pointer_cast<KLOperation>(sharedFromThis()), handler = std::move(handler)] {
        if (handler)
          handler(self);
      });
  startInBackground();
}

void KLOperation::updateLocalizedDescription(const QString &text)
{
  // Only a null string logs "null"; an empty but non-null string logs an empty line.
  logDebugString(text.isNull() ? QStringLiteral("null") : text);
  RLOperation::updateLocalizedDescription(text);
}

void KLOperation::setSubOperation(std::shared_ptr<RLOperation> child)
{
  // The base class records the child first; a child that is no KLOperation gets neither delegate
  // nor flag.
  RLOperation::setSubOperation(child);
  if (auto applicationChild = std::dynamic_pointer_cast<KLOperation>(child)) {
    applicationChild->setDelegate(std::static_pointer_cast<KLOperation>(sharedFromThis()));
    // The flag is copied at this moment; setting the parent's flag later does not reach a child
    // already assigned.
    applicationChild->setShouldUseMockFilesystem(shouldUseMockFilesystem());
  }
}

QMap<QString, QString> KLOperation::photoAppUserDefaults() const
{
  return {{QStringLiteral("NSScriptingDebugLogLevel"), QStringLiteral("5")}};
}

// ---------------------------------------------------------------------------------------------------------------
// Change blocks

RLResult<std::any> KLOperation::performChangesErased(PHPhotoLibrary &library, const std::function<std::any()> &block)
{
  static const RLOperationConditionName kLibraryPerformChanges(QStringLiteral("libraryPerformChanges"));
  struct Shared
  {
    KLLockedResult<std::any> result;
    RLSynchronized<std::optional<std::any>> holder;
    std::atomic<bool> completed{false};
  };
  // Owned jointly by this call and both callbacks, so either callback may still run after this
  // method has returned.
  const auto shared = std::make_shared<Shared>();
  // Held weakly so a pending completion does not keep the operation alive; a gone operation is
  // neither logged to nor signalled.
  const std::weak_ptr<RLOperation> weakSelf = sharedFromThis();
  return performBlockWithConditionName(kLibraryPerformChanges, [&](const RLOperationConditionName &name) {
    library.performChanges(
        [shared, &block] {
          kl_change_block::runChangePart(block, shared->holder,
                                         [&](const RLError &error) { shared->result.setResult(RLFailure(error)); });
        },
        [shared, weakSelf, name](bool success, const RLError &error) {
          const auto self = std::static_pointer_cast<KLOperation>(weakSelf.lock());
          // A framework error wins over any value: it is cleaned, stored as the result and
          // recorded with its long description.
          if (!error.isNull()) {
            const RLError cleaned = KLCleanupPhotoKitError(error);
            shared->result.setResult(RLFailure(cleaned));
            setPhotoKitErrorDescription(cleaned.longDescription());
            if (self)
              self->logDebugBlock(
                  [cleaned] { return QStringLiteral("Got PhotoKit error ") + cleaned.longDescription(); });
          } else if (std::optional<std::any> value = shared->holder.get(); value && success) {
            // A change the framework reports as failed is no success, also when it gives no error (then 1620).
            shared->result.setResult(std::move(*value));
            setPhotoKitErrorDescription(QString());
          }
          // Set in every case, also when no result was stored, so the waiting loop can end with
          // the 1620 failure.
          shared->completed = true;
          if (self)
            self->signal(name);
        });
    // The change cannot be called back: even a cancel waits for the framework's answer.
    bool reported = false;
    // The wait predicate: done once the completion ran or a result was stored, including a failure
    // the change part stored when its block threw. It logs a stored failure's description at most
    // once, however often it is evaluated.
    const auto answered = [&] {
      const std::optional<RLResult<std::any>> result = shared->result.getResult();
      if (result && !*result && !reported) {
        reported = true;
        const QString description = photoKitErrorDescription();
        if (!description.isEmpty())
          logDebugBlock([description] { return QStringLiteral("Returning PhotoKit error ") + description; });
      }
      return shared->completed.load() || result.has_value();
    };
    // Loops until the predicate holds, so a wake that comes before the answer puts the operation
    // back to wait.
    while (!answered())
      wait(name, answered);
    if (std::optional<RLResult<std::any>> result = shared->result.getResult())
      return std::move(*result);
    return RLResult<std::any>(RLFailure(kl_change_block::noResultError()));
  });
}

// ---------------------------------------------------------------------------------------------------------------
// Running the body

void KLOperation::main()
{
  // Read before any change; the restore below writes false only when the thread started with the
  // switch off.
  const bool wasMock = KLCurrentThreadMockFilesystem();
  if (shouldUseMockFilesystem())
    KLSetCurrentThreadMockFilesystem(true);
  // Read once, so the release below matches the decision made before the body even if the flag
  // changes while it runs.
  const bool preventSleep = shouldPreventSystemSleep();
  if (preventSleep)
    createNoSleepAssertion();
  RLOperation::main();
  if (!wasMock)
    KLSetCurrentThreadMockFilesystem(false);
  if (preventSleep) {
    // Exchanging with 0 takes the assertion out of the field, so it is released once and
    // sleepAssertionID reads 0 after the body.
    if (const quint32 assertion = m_sleepAssertionID.exchange(0))
      KLPowerAssertions::shared()->releaseAssertion(assertion);
  }
}

void KLOperation::createNoSleepAssertion()
{
  const quint32 assertion = KLPowerAssertions::shared()->createNoIdleSleepAssertion(localizedLongActionDescription());
  // 0 means no assertion was taken; the one already held, if any, is kept.
  if (assertion == 0)
    return;
  // An assertion taken twice keeps only the newest; the older one is given back at once.
  if (const quint32 previous = m_sleepAssertionID.exchange(assertion))
    KLPowerAssertions::shared()->releaseAssertion(previous);
}

// ---------------------------------------------------------------------------------------------------------------
// Diagnostics

void KLOperation::replaceDiagnosticTimer(DiagnosticTimer Diagnostics::*diagnostic, std::optional<double> seconds,
                                         const QString &key, const std::shared_ptr<RLDispatchQueue> &queue,
                                         std::function<void(KLOperation &)> tick)
{
  changeValueForKey(key, [&] {
    // The replaced timer is answered out of the lock and cancelled when it goes, after the lock is given back.
    const std::shared_ptr<RLDispatchTimer> replaced = m_diagnostics.write([&](Diagnostics &diagnostics) {
      DiagnosticTimer &timer = diagnostics.*diagnostic;
      std::shared_ptr<RLDispatchTimer> old = std::exchange(timer.timer, nullptr);
      timer.interval = seconds;
      // No interval: the slot is left with no timer and interval none, and only the old timer is
      // handed out.
      if (!seconds)
        return old;
      const std::weak_ptr<RLOperation> weakSelf = sharedFromThis();
      // First fire and period are both the clamped interval; the tick holds the operation only
      // weakly and is skipped once it is gone.
      timer.timer = RLDispatchTimer::repeating(queue, intervalOf(*seconds), intervalOf(*seconds), [weakSelf, tick] {
        if (auto self = std::static_pointer_cast<KLOperation>(weakSelf.lock()))
          tick(*self);
      });
      return old;
    });
  });
}

std::optional<double> KLOperation::logMemoryUsageInfoInterval() const
{
  return m_diagnostics.readLocked()->memoryLog.interval;
}

void KLOperation::setLogMemoryUsageInfoInterval(std::optional<double> seconds)
{
  replaceDiagnosticTimer(&Diagnostics::memoryLog, seconds, kLogMemoryUsageInfoInterval, RLDispatchQueue::mainQueue(),
                         [](KLOperation &self) { self.logMemoryUsageInfo(RLCollectMemoryUsageInfo()); });
}

std::optional<double> KLOperation::collectHeapInfoTimeInterval() const
{
  return m_diagnostics.readLocked()->heapReports.interval;
}

void KLOperation::setCollectHeapInfoTimeInterval(std::optional<double> seconds)
{
  // Off the main thread: writing the report must never hold up the interface.
  replaceDiagnosticTimer(&Diagnostics::heapReports, seconds, kCollectHeapInfoTimeInterval,
                         RLDispatchQueue::globalQueue(), [](KLOperation &self) { (void)self.collectHeapInfo(); });
}

void KLOperation::logMemoryUsageInfo(const QVariantMap &figures) const
{
  // Nothing is logged for no figures, for a resident size that is missing or not an integer type,
  // or for one not above 2^32 bytes (4 GiB).
  if (figures.isEmpty())
    return;
  const QVariant resident = figures.value(QStringLiteral("resident_size"));
  const int type = resident.typeId();
  if (type != QMetaType::LongLong && type != QMetaType::ULongLong && type != QMetaType::Int)
    return;
  if (resident.toLongLong() < 4294967297LL)
    return;
  QList<std::pair<QString, QString>> pairs;
  // Every figure is formatted as a byte count; a value that is no number becomes 0 and reads "0
  // bytes".
  for (auto it = figures.cbegin(); it != figures.cend(); ++it)
    pairs.append({it.key(), byteCountText(it.value().toLongLong())});
  std::sort(pairs.begin(), pairs.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  // For a resident size of 5000000000 the line holds ("resident_size", "5.00 GB") among the other
  // figures, sorted by name.
  if (logger())
    logInfoString(QStringLiteral("Memory usage ") + pairListText(pairs));
}

QString KLOperation::newMemgraphPath()
{
  const QString name = m_diagnostics.write([](Diagnostics &diagnostics) {
    // The stamp is taken on the first report and kept, so all reports of one operation share it
    // and differ only by the counter: <stamp>-1.memgraph, <stamp>-2.memgraph, and so on.
    if (diagnostics.memgraphURLPrefix.isEmpty())
      diagnostics.memgraphURLPrefix = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    return QStringLiteral("%1-%2.memgraph").arg(diagnostics.memgraphURLPrefix).arg(++diagnostics.heapCollectionCount);
  });
  const QString folder = RLLogManager::defaultManager().logFolderURL().toLocalFile();
  // The log folder is created if missing, then the thread's file manager picks the path in it for
  // the name.
  QDir().mkpath(folder);
  return RLFileManager::rl_currentThreadFileManager().rl_uniqueFilePathForName(name, folder);
}

std::optional<QString> KLOperation::collectHeapInfo()
{
  // Debug logging off: no report, no file and no counter step.
  if (!RLLogManager::defaultManager().debugLoggingEnabled())
    return std::nullopt;
  // The allocator's own report of this process, in memory first, then written in one step.
  char *buffer = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&buffer, &size);
  if (!stream)
    return std::nullopt;
  const int reported = malloc_info(0, stream);
  // Closing first flushes the stream, so buffer and size hold the whole report; the buffer is
  // freed once copied.
  std::fclose(stream);
  const QByteArray report(buffer, qsizetype(size));
  std::free(buffer);
  if (reported != 0)
    return std::nullopt;
  const QString path = newMemgraphPath();
  // Written in one step with owner-only permissions (0600), refusing an existing file; a failed
  // write answers none, though the counter has already advanced.
  if (!RLWriteFileAtomically(path, report, RLWriteMode::RefuseExisting, 0600))
    return std::nullopt;
  return path;
}

} // namespace velmora
