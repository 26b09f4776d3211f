#pragma once

#include "foundation/dispatch/RLUndoManager.h"
#include "foundation/operations/RLOperation.h"

#include <memory>

namespace velmora {

// An operation that, once it has run, can give the operation that reverses it. Adopted next to RLOperation.
class RLUndoableOperation
{
public:
  virtual ~RLUndoableOperation() = default;
  // The reversing operation (itself an RLUndoableOperation); null before the run and when nothing can be undone.
  virtual std::shared_ptr<RLOperation> undoOperation() const = 0;
};

// Stands in the undo entry until the reversing operation is known.
class RLUndoableOperationPlaceholder
{
public:
  explicit RLUndoableOperationPlaceholder(std::shared_ptr<RLOperation> undoOperation = nullptr);
  std::shared_ptr<RLOperation> undoOperation() const;
  void setUndoOperation(std::shared_ptr<RLOperation> operation);
  // The operation the entry stands for has completed (with or without a reversing operation).
  bool isResolved() const;
  void markResolved();

private:
  struct State
  {
    std::shared_ptr<RLOperation> undoOperation;
    bool resolved = false;
  };
  RLSynchronized<State> m_state;
};

// Registers the undo entry at once (its action name set when given), starts the operation in the background and,
// on the main thread when it has finished, calls `completionHandler` and then binds the entry to the operation's
// reversing operation. Undoing runs that operation the same way, which registers the redo entry. Until the
// operation has completed its entry cannot be undone: undo stays disabled instead of being spent on nothing.
void RLPerformUndoableOperation(const std::shared_ptr<RLOperation> &operation,
                                const std::shared_ptr<RLUndoManager> &undoManager, const void *target,
                                const QString &actionName = QString(),
                                std::function<void(std::shared_ptr<RLOperation>)> completionHandler = nullptr);
// The same; blocks until the completion ran. Not for the main thread, which delivers the completion.
void RLPerformUndoableOperationAndWait(const std::shared_ptr<RLOperation> &operation,
                                       const std::shared_ptr<RLUndoManager> &undoManager, const void *target,
                                       const QString &actionName = QString());

// Registers an undo action whose handler must run on the main thread; invoking it elsewhere stops the process.
void RLRegisterUndoOnMainThread(RLUndoManager &undoManager, const void *target, std::function<void()> handler);

} // namespace velmora
