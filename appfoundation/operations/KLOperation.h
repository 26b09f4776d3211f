#pragma once

#include "appfoundation/operations/KLOperationProtocol.h"
#include "foundation/operations/RLOperation.h"

#include <QVariantMap>

#include <atomic>
#include <optional>

namespace velmora {

class RLDispatchQueue;
class RLDispatchTimer;

// The base of every synchronous long-running job of the application: an RLOperation on the shared queue
// "KLOperation", with titles, a delegate that presents errors and alerts, the mock-file-system switch of its
// thread, prevention of idle sleep while it runs and optional diagnostics. Every KLOperation is itself a delegate:
// a KLOperation child gets its parent as delegate when it is assigned as sub-operation.
//
//   class ActivateOperation : public KLOperation, public RLSyncOperationProtocol<void>
//   {
//   public:
//     ActivateOperation() : KLOperation("ActivateOperation") {}
//     void perform() override;
//   };
class KLOperation : public RLOperation, public KLOperationProtocol
{
public:
  explicit KLOperation(RLTimingName timingName);
  ~KLOperation() override;
  RL_DECLARE_KEY_TABLE()

  RLOperation &operation() override { return *this; }
  const RLOperation &operation() const override { return *this; }

  // The queue every application operation is started on: named "KLOperation", no width limit.
  static RLOperationQueue &sharedQueue();
  // The description of the last photo-framework error seen by a change block in this process; emptied when a change
  // block of a KLOperation succeeds.
  static QString photoKitErrorDescription();
  static void setPhotoKitErrorDescription(const QString &description);

  void startInBackground() override;
  // Runs the handler with this operation on the main thread when it finished, then starts it in the background.
  void startInBackgroundWithMainThreadCompletionHandler(std::function<void(std::shared_ptr<KLOperation>)> handler);

  // Writes the text as a debug line ("null" when empty), then shows it as the status text.
  void updateLocalizedDescription(const QString &text);

  // A KLOperation child gets this operation as its delegate and inherits its mock-file-system flag.
  void setSubOperation(std::shared_ptr<RLOperation> child) override;

  RLResult<std::any> performChangesErased(PHPhotoLibrary &library, const std::function<std::any()> &block) override;

  // Always {"NSScriptingDebugLogLevel": "5"}.
  QMap<QString, QString> photoAppUserDefaults() const override;

  // Seconds between memory-usage log lines; none turns the log off. Setting replaces the timer.
  std::optional<double> logMemoryUsageInfoInterval() const;
  void setLogMemoryUsageInfoInterval(std::optional<double> seconds);
  // Seconds between heap reports; none turns them off. Reports are written only while debug logging is on.
  std::optional<double> collectHeapInfoTimeInterval() const;
  void setCollectHeapInfoTimeInterval(std::optional<double> seconds);

  // One tick of the memory-usage log with the given figures ("resident_size", ...): writes the info line
  // "Memory usage [(…), …]" when the resident size is above 4 GiB.
  void logMemoryUsageInfo(const QVariantMap &figures) const;
  // One heap report: the allocator's report written to a new file "<stamp>-<n>.memgraph" in the log folder. Answers
  // the file, or none when debug logging is off or the file cannot be written.
  std::optional<QString> collectHeapInfo();

  // Takes the no-idle-sleep assertion named by the long action description (empty when there is none).
  void createNoSleepAssertion();
  // The assertion held while the body runs; 0 when none.
  quint32 sleepAssertionID() const { return m_sleepAssertionID.load(); }

  // Runs the body with the thread's mock-file-system switch and the sleep assertion around it.
  void main() override;

  static const QString kLogMemoryUsageInfoInterval;
  static const QString kCollectHeapInfoTimeInterval;

private:
  struct DiagnosticTimer
  {
    std::optional<double> interval;
    std::shared_ptr<RLDispatchTimer> timer;
  };
  struct Diagnostics
  {
    DiagnosticTimer memoryLog;
    DiagnosticTimer heapReports;
    qint64 heapCollectionCount = 0;
    QString memgraphURLPrefix;
  };
  void replaceDiagnosticTimer(DiagnosticTimer Diagnostics::*diagnostic, std::optional<double> seconds,
                              const QString &key, const std::shared_ptr<RLDispatchQueue> &queue,
                              std::function<void(KLOperation &)> tick);
  QString newMemgraphPath();

  RLSynchronized<Diagnostics> m_diagnostics;
  std::atomic<quint32> m_sleepAssertionID{0};
};

} // namespace velmora
