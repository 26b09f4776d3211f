#pragma once

// Sending one event as an operation: performing it sends the event, blocks until the reply has arrived (or the
// operation is cancelled), and yields the reply event or throws the error of the send or of the reply.

#include "appleevents/AUAppleEvent.h"

#include "foundation/operations/RLOperation.h"

#include <atomic>

namespace velmora {

// The codes of the errors the event operation makes itself, in "RLErrorDomain".
namespace CUAppleEventError {
// No reply came and the target process was seen to end (with synthesizeCrashErrors on).
inline constexpr qint64 SynthesizedCrash = 2000;
// The wait ended without a reply or an error: the process watch cancelled it.
inline constexpr qint64 NoReply = 2001;
} // namespace CUAppleEventError

// "RLErrorDomain" 2000: the operation saw the target process end while it waited.
bool rl_isSynthesizedCrashError(const RLError &error);

class CUAppleEventOperation : public RLOperation, public RLSyncOperationProtocol<std::shared_ptr<AUAppleEvent>>
{
public:
  explicit CUAppleEventOperation(std::shared_ptr<AUAppleEvent> appleEvent);
  ~CUAppleEventOperation() override;

  const std::shared_ptr<AUAppleEvent> &appleEvent() const { return m_appleEvent; }
  // The reply the operation stored; none before it ran and after a failure.
  std::shared_ptr<AUAppleEvent> replyEvent() const;

  bool performDebugLogging() const { return m_performDebugLogging.load(); }
  void setPerformDebugLogging(bool on) { m_performDebugLogging = on; }
  bool synthesizeCrashErrors() const { return m_synthesizeCrashErrors.load(); }
  void setSynthesizeCrashErrors(bool on) { m_synthesizeCrashErrors = on; }

  std::shared_ptr<AUAppleEvent> perform() override;
  // Forgets the pending reply (a late one changes nothing) and ends the wait.
  void cancel() override;

  QVariantMap debugDictionary() const;
  QString jsonDescription() const;

private:
  class Semaphore;
  std::shared_ptr<Semaphore> eventSemaphore() const;

  const std::shared_ptr<AUAppleEvent> m_appleEvent;
  // Read once: cancel() may run on any thread while the event is being sent.
  std::optional<AEReturnID> m_returnID;
  std::atomic<bool> m_performDebugLogging{true};
  std::atomic<bool> m_synthesizeCrashErrors{false};
  mutable std::mutex m_semaphoreLock;
  std::shared_ptr<Semaphore> m_eventSemaphore;
};

} // namespace velmora
