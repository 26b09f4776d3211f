#pragma once

#include <functional>

namespace velmora {

// The main thread is the thread that runs the Qt application object's event loop. Every interface change, list and
// loaded-state change, completion handler and file-change delivery happens there.

// True on the main thread (also true when no application object exists yet, so start-up code runs inline).
bool RLIsMainThread();

// Queues `block` to run on the main thread's event loop and returns at once.
void RLPostToMainThread(std::function<void()> block);

// Runs `block` on the main thread and returns after it finished: inline when already on the main thread.
// Never call while holding a lock that the main thread may take.
void RLRunOnMainThreadAndWait(const std::function<void()> &block);

} // namespace velmora
