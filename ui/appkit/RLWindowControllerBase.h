#pragma once

#include "ui/appkit/RLResponder.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "ui/appkit/RLUserInterfaceValidation.h"
class RLUndoManager;

// The window controller of the platform: owns its window, is the window's next responder and keeps the window's
// undo manager. The application's window controllers, the progress panel and the name-entry panel derive from it.
class RLWindowControllerBase : public QObject, public RLResponder
{
  Q_OBJECT
public:
  explicit RLWindowControllerBase(QWidget *window = nullptr, QObject *parent = nullptr);
  ~RLWindowControllerBase() override;

  QWidget *window() const { return m_window; }
  void setWindow(QWidget *window);
  QObject *nextResponder() const override { return RLApplicationResponder(); }

  // The window's undo manager (none until set).
  std::shared_ptr<RLUndoManager> undoManager() const { return m_undoManager; }
  void setUndoManager(std::shared_ptr<RLUndoManager> undoManager) { m_undoManager = std::move(undoManager); }

  RLTouchBar *touchBar() const { return m_touchBar; }
  void setTouchBar(RLTouchBar *touchBar) { m_touchBar = touchBar; }
  // Validates the visible items of the controller's touch bar.
  virtual void validateTouchBar();

  // The window controller whose window holds `widget`, or null.
  static RLWindowControllerBase *windowControllerForWidget(const QWidget *widget);

private:
  QPointer<QWidget> m_window;
  std::shared_ptr<RLUndoManager> m_undoManager;
  QPointer<RLTouchBar> m_touchBar;
};
