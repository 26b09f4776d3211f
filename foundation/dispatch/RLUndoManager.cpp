/*
 * Keeps undo and redo stacks as vectors of groups. `registrationStack` picks where new entries go:
 * the redo stack while undoing, otherwise the undo stack. `m_groupOpen` says whether the top group
 * still takes entries. `runGroup` pops a group and runs its entries newest-first with the undoing
 * or redoing flag set, so everything those actions register collects into one reverse group on the
 * opposite stack. Readiness callbacks on the top group decide `canUndo` and `canRedo`.
 */
#include "foundation/dispatch/RLUndoManager.h"

#include <algorithm>

namespace velmora {

std::vector<RLUndoManager::Group> &RLUndoManager::registrationStack()
{
  // While redoing, `m_undoing` is false, so registrations land on the undo stack.
  return m_undoing ? m_redoStack : m_undoStack;
}

void RLUndoManager::registerUndo(const void *target, Action action, Readiness isReady)
{
  if (!action)
    return;
  // During undo the redo stack is the one being filled, so it is only cleared for fresh user
  // actions.
  if (!m_undoing && !m_redoing)
    m_redoStack.clear();
  std::vector<Group> &stack = registrationStack();
  // A new group is needed when none is open or when the stack was emptied, for example by
  // `removeAllActions` while a group was open.
  if (!m_groupOpen || stack.empty()) {
    stack.push_back(Group{});
    // Outside an explicit group each registration is a group of its own; inside undo or redo one group collects
    // everything the reversed actions register.
    m_groupOpen = m_groupingLevel > 0 || m_undoing || m_redoing;
  }
  stack.back().entries.push_back(Entry{target, std::move(action), std::move(isReady)});
}

void RLUndoManager::setActionName(const QString &name)
{
  std::vector<Group> &stack = registrationStack();
  if (!stack.empty())
    stack.back().actionName = name;
}

QString RLUndoManager::undoActionName() const
{
  return m_undoStack.empty() ? QString() : m_undoStack.back().actionName;
}

QString RLUndoManager::redoActionName() const
{
  return m_redoStack.empty() ? QString() : m_redoStack.back().actionName;
}

void RLUndoManager::beginUndoGrouping()
{
  // Only the outermost begin pushes a group: begin, begin, end, end yields one group.
  if (m_groupingLevel++ == 0) {
    registrationStack().push_back(Group{});
    m_groupOpen = true;
  }
}

void RLUndoManager::endUndoGrouping()
{
  // An end without a matching begin is ignored.
  if (m_groupingLevel == 0)
    return;
  if (--m_groupingLevel == 0) {
    m_groupOpen = false;
    std::vector<Group> &stack = registrationStack();
    // An explicit group that received nothing is dropped, so undo never pops an empty group.
    if (!stack.empty() && stack.back().entries.empty())
      stack.pop_back();
  }
}

int RLUndoManager::groupingLevel() const
{
  return m_groupingLevel;
}

bool RLUndoManager::groupReady(const Group &group)
{
  // Entries without a readiness callback count as ready, and an empty group is ready.
  return std::all_of(group.entries.begin(), group.entries.end(),
                     [](const Entry &entry) { return !entry.isReady || entry.isReady(); });
}

bool RLUndoManager::canUndo() const
{
  // This is false while a group runs, so an action cannot start another undo or redo.
  return !m_undoStack.empty() && !m_undoing && !m_redoing && groupReady(m_undoStack.back());
}

bool RLUndoManager::canRedo() const
{
  return !m_redoStack.empty() && !m_undoing && !m_redoing && groupReady(m_redoStack.back());
}

void RLUndoManager::runGroup(std::vector<Group> &from, bool undoing)
{
  // The group leaves the stack before its actions run, so they see the stack without it.
  Group group = std::move(from.back());
  from.pop_back();
  bool &flag = undoing ? m_undoing : m_redoing;
  flag = true;
  // Closing the group makes the first action's registration open a fresh reverse group. Because
  // the flag is set, that group then stays open for the rest.
  m_groupOpen = false;
  std::vector<Group> &to = undoing ? m_redoStack : m_undoStack;
  const size_t before = to.size();
  for (auto it = group.entries.rbegin(); it != group.entries.rend(); ++it)
    it->action();
  // The reverse group carries the same action name.
  if (to.size() > before && to.back().actionName.isEmpty())
    to.back().actionName = group.actionName;
  flag = false;
  // Closes the reverse group, so the next registration after undo or redo starts its own group.
  m_groupOpen = false;
}

void RLUndoManager::undo()
{
  if (canUndo())
    runGroup(m_undoStack, true);
}

void RLUndoManager::redo()
{
  if (canRedo())
    runGroup(m_redoStack, false);
}

void RLUndoManager::removeAllActions()
{
  m_undoStack.clear();
  m_redoStack.clear();
}

void RLUndoManager::removeAllActions(const void *target)
{
  for (std::vector<Group> *stack : {&m_undoStack, &m_redoStack}) {
    for (Group &group : *stack)
      group.entries.erase(std::remove_if(group.entries.begin(), group.entries.end(),
                                         [target](const Entry &entry) { return entry.target == target; }),
                          group.entries.end());
    // Groups left empty by the removal are dropped, so undo never lands on a group with nothing to
    // run.
    stack->erase(std::remove_if(stack->begin(), stack->end(), [](const Group &group) { return group.entries.empty(); }),
                 stack->end());
  }
}

} // namespace velmora
