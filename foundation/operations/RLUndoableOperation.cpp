/*
 * Registers an operation with an undo manager before the operation runs, and fills in its undo
 * only once it has finished. The shared placeholder holds the undo operation and a resolved flag
 * behind a lock. The registered undo action reads the placeholder when it is invoked, and the
 * manager is given a predicate that reports whether the placeholder is resolved.
 */
#include "foundation/operations/RLUndoableOperation.h"

#include "foundation/core/RLCompletionLatch.h"
#include "foundation/runtime/RLMainThread.h"

#include <condition_variable>

namespace velmora {

RLUndoableOperationPlaceholder::RLUndoableOperationPlaceholder(std::shared_ptr<RLOperation> undoOperation)
    : m_state(State{std::move(undoOperation)})
{}

std::shared_ptr<RLOperation> RLUndoableOperationPlaceholder::undoOperation() const
{
  return m_state.readLocked()->undoOperation;
}

void RLUndoableOperationPlaceholder::setUndoOperation(std::shared_ptr<RLOperation> operation)
{
  m_state.writeLocked()->undoOperation = std::move(operation);
}

bool RLUndoableOperationPlaceholder::isResolved() const
{
  return m_state.readLocked()->resolved;
}

void RLUndoableOperationPlaceholder::markResolved()
{
  m_state.writeLocked()->resolved = true;
}

void RLPerformUndoableOperation(const std::shared_ptr<RLOperation> &operation,
                                const std::shared_ptr<RLUndoManager> &undoManager, const void *target,
                                const QString &actionName,
                                std::function<void(std::shared_ptr<RLOperation>)> completionHandler)
{
  // Registration happens before the operation starts, so the undo entry exists at once; the
  // placeholder is shared by the undo action and the completion handler.
  auto placeholder = std::make_shared<RLUndoableOperationPlaceholder>();
  const std::weak_ptr<RLUndoManager> weakManager = undoManager;
  undoManager->registerUndo(
      target,
      [placeholder, weakManager, target, actionName] {
        // The manager is held weakly, so the action never keeps it alive. When the manager is gone
        // or no undo was stored, invoking the action does nothing; otherwise the undo runs through
        // this same function and so registers its own undo under the same target and action name.
        const auto manager = weakManager.lock();
        const auto undo = placeholder->undoOperation();
        if (manager && undo)
          RLPerformUndoableOperation(undo, manager, target, actionName);
      },
      [placeholder] { return placeholder->isResolved(); });
  // A null action name leaves the manager's current action name as it is.
  if (!actionName.isNull())
    undoManager->setActionName(actionName);
  operation->startInBackgroundWithMainThreadCompletionHandler(
      [placeholder, completionHandler = std::move(completionHandler)](const std::shared_ptr<RLOperation> &finished) {
        // The caller's handler runs before the placeholder is filled and marked resolved.
        if (completionHandler)
          completionHandler(finished);
        if (const auto *undoable = dynamic_cast<const RLUndoableOperation *>(finished.get())) {
          auto undo = undoable->undoOperation();
          // Only an undo that is itself an RLUndoableOperation is kept, so that running it can
          // supply the next undo in turn.
          if (undo && dynamic_cast<const RLUndoableOperation *>(undo.get()))
            placeholder->setUndoOperation(std::move(undo));
        }
        // Marked resolved even when no undo was stored.
        placeholder->markResolved();
      });
}

void RLPerformUndoableOperationAndWait(const std::shared_ptr<RLOperation> &operation,
                                       const std::shared_ptr<RLUndoManager> &undoManager, const void *target,
                                       const QString &actionName)
{
  // The latch is opened by the completion handler, so the wait below returns only after the
  // operation finished and its handler ran.
  auto finished = std::make_shared<RLCompletionLatch>();
  // Registration happens on the caller's thread as usual; the undo manager is then used from the main thread.
  RLRunOnMainThreadAndWait([&] {
    RLPerformUndoableOperation(operation, undoManager, target, actionName,
                               [finished](const auto &) { finished->open(); });
  });
  finished->wait();
}

void RLRegisterUndoOnMainThread(RLUndoManager &undoManager, const void *target, std::function<void()> handler)
{
  undoManager.registerUndo(target, [handler = std::move(handler)] {
    // A call from any other thread stops the program with qFatal instead of running the handler.
    if (!RLIsMainThread())
      qFatal("An undo action registered for the main thread was invoked on another thread");
    handler();
  });
}

} // namespace velmora
