#pragma once

// Synchronous sends from any thread. Each secondary thread gets a reply port of its own on its first send, taken
// from a process-wide pool and given back when the thread ends; the port is written into every event the thread
// sends, so each reply reaches the thread that waits for it. The main thread sends without a port of its own.

#include "appleevents/records/AEDataModel.h"

namespace velmora {

namespace AE {
// Marks a per-thread reply-port record; every use checks it.
inline constexpr quint32 kPerThreadStorageMagic = 0x5054536D;
} // namespace AE

// Answers the reply record (a null record when the mode waits for none); the event keeps the thread's reply-port
// attribute afterwards. Failures are OSStatus errors with the status of the send.
RLResult<AEDesc> AESendMessageThreadSafe(AEDesc &event, AESendMode sendMode, qint32 timeoutTicks);
RLResult<AEDesc> AESendMessageThreadSafeSynchronous(AEDesc &event, qint32 timeoutTicks);

// The calling thread's reply port, or 0 when it has none yet (the main thread never has one).
quint32 AESendThreadSafeCurrentThreadPort();

} // namespace velmora
