#pragma once

// Sending one event as an operation: performing it sends the event, blocks until the reply has arrived, the
// operation is cancelled or its time-out passes, and yields the reply event or throws the error of the send, of the
// reply, of the time-out or of the cancellation.

#include "appleevents/AUAppleEvent.h"

#include "foundation/core/RLSynchronized.h"
#include "foundation/operations/RLOperation.h"

#include <atomic>
#include <chrono>
#include <optional>

namespace velmora {

// The codes of the errors the event operation makes itself, in "RLErrorDomain".
namespace CUAppleEventError {
// No reply came and the target process was seen to end (with synthesizeCrashErrors on).
inline constexpr qint64 SynthesizedCrash = 2000;
// The wait ended without a reply or an error because the process watch cancelled it.
inline constexpr qint64 NoReply = 2001;
} // namespace CUAppleEventError

// "RLErrorDomain" 2000: the operation saw the target process end while it waited.
bool rl_isSynthesizedCrashError(const RLError &error);

class CUAppleEventOperation : public RLOperation, public RLSyncOperationProtocol<std::shared_ptr<AUAppleEvent>>
{
public:
  // The longest wait for a reply unless set otherwise: long enough for the slowest event the photo application
  // answers (an import of many files), short enough that a target that never answers does not hold an operation
  // for ever.
  static constexpr std::chrono::milliseconds DefaultTimeout = std::chrono::minutes(10);

  // How long perform() looks for the end of a process-addressed target before it decides. After the target's
  // connection broke, the process watch is given `lostConnectionLooks` looks `lostConnectionInterval` apart to
  // report an exit (else the broken connection is the failure); with synthesizeCrashErrors on, a wait that the
  // watch ended looks `crashLooks` times, `crashLookInterval` apart, for the exit flag.
  struct ExitLooks
  {
    int lostConnectionLooks = 300;
    std::chrono::milliseconds lostConnectionInterval{10};
    int crashLooks = 3;
    std::chrono::milliseconds crashLookInterval{1000};
  };

  explicit CUAppleEventOperation(std::shared_ptr<AUAppleEvent> appleEvent);
  ~CUAppleEventOperation() override;

  const std::shared_ptr<AUAppleEvent> &appleEvent() const { return m_appleEvent; }
  // The reply the operation stored; none before it ran and after a failure.
  std::shared_ptr<AUAppleEvent> replyEvent() const;

  bool performDebugLogging() const { return m_performDebugLogging.load(); }
  void setPerformDebugLogging(bool on) { m_performDebugLogging = on; }
  bool synthesizeCrashErrors() const { return m_synthesizeCrashErrors.load(); }
  void setSynthesizeCrashErrors(bool on) { m_synthesizeCrashErrors = on; }

  // The bound of the wait for the reply (DefaultTimeout at first); none waits until the reply or a cancel. When it
  // passes, the pending reply is forgotten and perform() throws errAETimeout (-1712), as a synchronous send does.
  std::optional<std::chrono::milliseconds> timeout() const { return m_timeout.get(); }
  void setTimeout(std::optional<std::chrono::milliseconds> timeout) { m_timeout.set(timeout); }
  ExitLooks exitLooks() const { return m_exitLooks.get(); }
  void setExitLooks(const ExitLooks &looks) { m_exitLooks.set(looks); }

  std::shared_ptr<AUAppleEvent> perform() override;
  // Forgets the pending reply (a late one changes nothing) and ends the wait. A caller's cancel makes perform()
  // throw the operation framework's cancellation error; the process watch's cancel makes it throw 2001 (or 2000).
  void cancel() override;

  // The operation's entries plus "appleEvent": the event's description.
  QVariantMap debugDictionary() const override;

private:
  class Semaphore;
  void cancelForExitOfTarget();

  const std::shared_ptr<AUAppleEvent> m_appleEvent;
  // Read once: cancel() may run on any thread while the event is being sent.
  std::optional<AEReturnID> m_returnID;
  std::atomic<bool> m_performDebugLogging{true};
  std::atomic<bool> m_synthesizeCrashErrors{false};
  std::atomic<bool> m_cancelledByExitWatch{false};
  RLSynchronized<std::optional<std::chrono::milliseconds>> m_timeout{DefaultTimeout};
  RLSynchronized<ExitLooks> m_exitLooks;
  // Exists only while perform() runs; the reply handler and cancel() signal it.
  RLSynchronized<std::shared_ptr<Semaphore>> m_eventSemaphore;
};

} // namespace velmora
