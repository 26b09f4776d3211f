#pragma once

#include <QString>

#include <functional>
#include <mutex>
#include <vector>

namespace velmora {

// Undo and redo stacks of groups of actions. Actions registered while undoing are filed as redo actions, those
// registered while redoing as undo actions; a new registration outside both clears the redo stack. A registration
// outside an explicit group makes a group of its own. An action may say that it is not ready yet (the work it
// reverses is still running): while the top group holds such an action, undo is disabled and does nothing.
// Used on the main thread.
class RLUndoManager
{
public:
  using Action = std::function<void()>;
  using Readiness = std::function<bool()>;

  void registerUndo(const void *target, Action action, Readiness isReady = {});
  void setActionName(const QString &name);
  QString undoActionName() const;
  QString redoActionName() const;

  void beginUndoGrouping();
  void endUndoGrouping();
  int groupingLevel() const;

  bool canUndo() const;
  bool canRedo() const;
  void undo();
  void redo();
  bool isUndoing() const { return m_undoing; }
  bool isRedoing() const { return m_redoing; }

  void removeAllActions();
  void removeAllActions(const void *target);

private:
  struct Entry
  {
    const void *target;
    Action action;
    Readiness isReady;
  };
  struct Group
  {
    QString actionName;
    std::vector<Entry> entries;
  };

  std::vector<Group> &registrationStack();
  void runGroup(std::vector<Group> &from, bool undoing);
  static bool groupReady(const Group &group);

  std::vector<Group> m_undoStack;
  std::vector<Group> m_redoStack;
  int m_groupingLevel = 0;
  bool m_groupOpen = false; // the top group of the registration stack takes further registrations
  bool m_undoing = false;
  bool m_redoing = false;
};

} // namespace velmora
