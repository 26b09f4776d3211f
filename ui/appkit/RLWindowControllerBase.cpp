/*
 * Links a window to the controller that owns it: setWindow records the link on both sides through
 * RLSetWindowController, window() makes a missing window at most once, and
 * windowControllerForWidget reads the link back.
 */
#include "ui/appkit/RLWindowControllerBase.h"

#include "ui/appkit/RLUserInterfaceValidation.h"

namespace velmora {

RLWindowControllerBase::RLWindowControllerBase(QWidget *window, QObject *parent) : QObject(parent)
{
  setWindow(window);
}

RLWindowControllerBase::~RLWindowControllerBase()
{
  // m_window is a QPointer, so a window destroyed elsewhere reads null here and is not deleted
  // again.
  delete m_window;
}

QWidget *RLWindowControllerBase::window() const
{
  if (!m_window && !m_triedLoadingWindow) {
    // Loading is part of reading the window, as the platform's window controllers do it.
    auto *self = const_cast<RLWindowControllerBase *>(this);
    // Set before loading, so a loadWindow() that returns null, or that reads window() itself, is
    // never tried again.
    self->m_triedLoadingWindow = true;
    if (QWidget *loaded = self->loadWindow()) {
      self->setWindow(loaded);
      self->windowDidLoad();
    }
  }
  return m_window;
}

void RLWindowControllerBase::setWindow(QWidget *window)
{
  if (m_window == window)
    return;
  if (m_window)
    RLSetWindowController(m_window, nullptr);
  m_window = window;
  if (window)
    RLSetWindowController(window, this);
}

void RLWindowControllerBase::validateTouchBar()
{
  if (m_touchBar)
    m_touchBar->validateVisibleItems();
}

RLWindowControllerBase *RLWindowControllerBase::windowControllerForWidget(const QWidget *widget)
{
  return qobject_cast<RLWindowControllerBase *>(RLWindowControllerForWindow(widget));
}

} // namespace velmora
