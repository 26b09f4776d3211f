/*
 * Sends Apple events from any thread, giving each non-main thread its own reply port. Setup runs
 * once per process through pthread_once and creates a thread-specific key whose destructor returns
 * a thread's port record to a shared pool when the thread exits. A sending thread without a record
 * takes one from the pool or allocates a fresh port, stores it under the key, and writes the port
 * into the event's reply-port attribute before sending. Main-thread sends go straight through
 * without a bound port. Any failed assertion ends the process through qFatal.
 */
#include "appleevents/AESendThreadSafe.h"

#include "appleevents/AUAppleEvent.h"

#include "foundation/core/RLSynchronized.h"
#include "foundation/runtime/RLMainThread.h"
#include "platform/aesend/AESendTransport.h"

#include <QtGlobal>

#include <vector>

#include <pthread.h>

namespace velmora {

// Unqualified, so that the assertions print their conditions as the unit's own texts.
using AE::kPerThreadStorageMagic;

namespace {

struct PerThreadStorage
{
  quint32 magic;
  AESendPort port;
};

// Pool of records from exited threads, guarded by its own lock; it is allocated in InitRoutine, so
// it stays null until the first send or port query.
RLSynchronized<std::vector<PerThreadStorage *>> *sPool = nullptr;
pthread_key_t sPerThreadStorageKey;
pthread_once_t sInited = PTHREAD_ONCE_INIT;

#define AE_SEND_ASSERT(function, condition)                                                                            \
  do {                                                                                                                 \
    if (!(condition))                                                                                                  \
      qFatal("%s: AESendThreadSafe: assertion failed: %s", function, #condition);                                      \
  } while (0)

void ReturnPortToPool(PerThreadStorage *storage)
{
  AE_SEND_ASSERT("ReturnPortToPool", storage != NULL);
  AE_SEND_ASSERT("ReturnPortToPool", storage->magic == kPerThreadStorageMagic);
  AE_SEND_ASSERT("ReturnPortToPool", storage->port != 0);
  sPool->write([&](std::vector<PerThreadStorage *> &pool) { pool.push_back(storage); });
}

// Runs at thread exit with the thread's non-null value; by then the thread's slot for the key has
// already been cleared, which the last assertion checks.
void PerThreadStorageDestructor(void *value)
{
  auto *storage = static_cast<PerThreadStorage *>(value);
  AE_SEND_ASSERT("PerThreadStorageDestructor", storage != NULL);
  AE_SEND_ASSERT("PerThreadStorageDestructor", storage->magic == kPerThreadStorageMagic);
  AE_SEND_ASSERT("PerThreadStorageDestructor", storage->port != 0);
  ReturnPortToPool(storage);
  AE_SEND_ASSERT("PerThreadStorageDestructor", pthread_getspecific(sPerThreadStorageKey) == NULL);
}

void InitRoutine()
{
  const int err = pthread_key_create(&sPerThreadStorageKey, PerThreadStorageDestructor);
  AE_SEND_ASSERT("InitRoutine", err == 0);
  // Records and ports live until the process ends.
  sPool = new RLSynchronized<std::vector<PerThreadStorage *>>;
}

qint32 AllocatePortFromPool(PerThreadStorage **storagePtr)
{
  // Reuses the most recently returned record before allocating a new port.
  PerThreadStorage *storage = sPool->write([](std::vector<PerThreadStorage *> &pool) -> PerThreadStorage * {
    if (pool.empty())
      return nullptr;
    PerThreadStorage *last = pool.back();
    pool.pop_back();
    return last;
  });
  qint32 err = AE::noErr;
  if (!storage) {
    storage = new (std::nothrow) PerThreadStorage;
    if (!storage)
      return AE::memFullErr;
    storage->magic = kPerThreadStorageMagic;
    storage->port = 0;
    RLResult<AESendPort> port = AESend::allocatePort();
    if (port) {
      storage->port = *port;
    } else {
      err = qint32(port.error().code());
      // On failure the port error code becomes the answer and no record is handed out.
      AE_SEND_ASSERT("AllocatePortFromPool", storage->port == 0);
      delete storage;
      storage = nullptr;
    }
  }
  *storagePtr = storage;
  AE_SEND_ASSERT("AllocatePortFromPool", (*storagePtr == NULL) || ((*storagePtr)->magic == kPerThreadStorageMagic));
  AE_SEND_ASSERT("AllocatePortFromPool", (*storagePtr == NULL) || ((*storagePtr)->port != 0));
  return err;
}

RLResult<> BindReplyMachPortToThread(PerThreadStorage *storage, AEDesc &event)
{
  AE_SEND_ASSERT("BindReplyMachPortToThread", storage->magic == kPerThreadStorageMagic);
  AE_SEND_ASSERT("BindReplyMachPortToThread", storage->port != 0);
  // The port is written as a 4-byte value of Mach-port type under the reply-port attribute key.
  return AEPutAttributePtr(event, AE::keyReplyPortAttr, AE::typeMachPort, &storage->port, 4);
}

} // namespace

RLResult<AEDesc> AESendMessageThreadSafe(AEDesc &event, AESendMode sendMode, qint32 timeoutTicks)
{
  const int once = pthread_once(&sInited, InitRoutine);
  if (once != 0)
    return RLFailure(RLError::carbonError(once));
  if (RLIsMainThread())
    return AESendMessage(event, sendMode, timeoutTicks);

  auto *storage = static_cast<PerThreadStorage *>(pthread_getspecific(sPerThreadStorageKey));
  if (!storage) {
    const qint32 err = AllocatePortFromPool(&storage);
    if (err != AE::noErr)
      return RLFailure(RLError::carbonError(err));
    // If the record cannot be stored for this thread, it goes back to the pool instead of being
    // lost.
    const int bound = pthread_setspecific(sPerThreadStorageKey, storage);
    if (bound != 0) {
      ReturnPortToPool(storage);
      return RLFailure(RLError::carbonError(bound));
    }
  }
  if (RLResult<> bound = BindReplyMachPortToThread(storage, event); !bound)
    return RLFailure(bound.error());
  return AESendMessage(event, sendMode, timeoutTicks);
}

RLResult<AEDesc> AESendMessageThreadSafeSynchronous(AEDesc &event, qint32 timeoutTicks)
{
  return AESendMessageThreadSafe(event, AE::kAEWaitReply, timeoutTicks);
}

// Answers 0 when setup fails or the current thread holds no record, for example the main thread,
// which never takes one.
quint32 AESendThreadSafeCurrentThreadPort()
{
  if (pthread_once(&sInited, InitRoutine) != 0)
    return 0;
  auto *storage = static_cast<PerThreadStorage *>(pthread_getspecific(sPerThreadStorageKey));
  return storage ? storage->port : 0;
}

} // namespace velmora
