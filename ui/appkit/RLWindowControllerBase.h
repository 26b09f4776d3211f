#pragma once

#include "ui/appkit/RLResponder.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "ui/appkit/RLUserInterfaceValidation.h"

namespace velmora {

class RLUndoManager;

// The window controller of the platform: owns its window, is the window's next responder and keeps the window's
// undo manager. The application's window controllers, the progress panel and the name-entry panel derive from it.
class RLWindowControllerBase : public QObject, public RLResponder
{
  Q_OBJECT
public:
  explicit RLWindowControllerBase(QWidget *window = nullptr, QObject *parent = nullptr);
  ~RLWindowControllerBase() override;

  // The window; a controller made without one loads it on first use through loadWindow(), then runs windowDidLoad().
  QWidget *window() const;
  bool isWindowLoaded() const { return m_window != nullptr; }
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

protected:
  // Makes the window of a controller made without one; none by default.
  virtual QWidget *loadWindow() { return nullptr; }
  // Runs once after loadWindow() made the window; subclasses set their window up here.
  virtual void windowDidLoad() {}

private:
  QPointer<QWidget> m_window;
  bool m_triedLoadingWindow = false;
  std::shared_ptr<RLUndoManager> m_undoManager;
  QPointer<RLTouchBar> m_touchBar;
};

} // namespace velmora
