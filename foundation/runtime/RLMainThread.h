#pragma once

#include <functional>

namespace velmora {

// The main thread is the thread that runs the Qt application object's event loop. Every interface change, list and
// loaded-state change, completion handler and file-change delivery happens there. These two functions are the one
// way to reach it from other threads (a dispatch queue's main queue goes through them too).

// True on the main thread (also true when no application object exists yet, so start-up code runs inline).
bool RLIsMainThread();

// What a call does when there is no application object: before it exists (start-up code, command-line programs that
// never make one) the block runs on the calling thread; threads that deliver into a running application (watchers)
// drop it instead, so that nothing reaches a process whose application object has already gone.
enum class RLWithoutApplication { RunOnCallingThread, Drop };

// Queues `block` to run on the main thread's event loop and returns at once.
void RLPostToMainThread(std::function<void()> block,
                        RLWithoutApplication without = RLWithoutApplication::RunOnCallingThread);

// Runs `block` on the main thread and returns after it finished: inline when already on the main thread.
// Never call while holding a lock that the main thread may take.
void RLRunOnMainThreadAndWait(const std::function<void()> &block,
                              RLWithoutApplication without = RLWithoutApplication::RunOnCallingThread);

} // namespace velmora
