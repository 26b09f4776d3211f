#pragma once

#include "ui/appkit/RLWindowControllerBase.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

namespace velmora {

// A progress panel shown as a sheet on a visible window, or as a centred window of its own.
class RLProgressController : public RLWindowControllerBase
{
  Q_OBJECT
public:
  RLProgressController();

  QProgressBar *progressIndicator() const { return m_progressIndicator; }
  QLabel *progressMessageTextField() const { return m_progressMessageTextField; }
  QLabel *secondaryMessageTextField() const { return m_secondaryMessageTextField; }
  QPushButton *cancelButton() const { return m_cancelButton; }
  QDialog *panel() const { return static_cast<QDialog *>(window()); }

  QWidget *parentWindow() const { return m_parentWindow; }
  void setParentWindow(QWidget *window) { m_parentWindow = window; }
  bool dismissExistingSheets = true;

  void setMinValue(double value);
  void setMaxValue(double value);
  // These redraw at once, so progress shows while the main thread is busy.
  void setDoubleValue(double value);
  void setIndeterminate(bool indeterminate);
  void setProgressMessage(const QString &message);
  void setSecondaryMessage(const QString &message);
  void setCancelButtonEnabled(bool enabled);
  // The panel's width follows the progress message: message width + 5 − field width.
  void sizeToFit();

  void beginProgress() { beginProgressWithWindow(m_parentWindow); }
  void beginProgressWithWindow(QWidget *window);
  void endProgress();
  bool isShownAsSheet() const { return m_asSheet; }
  bool isAnimating() const { return m_animating; }
  // The cancel button's action; does nothing here.
  Q_INVOKABLE virtual void cancel(QObject *sender);

private:
  void applyValue();

  QProgressBar *m_progressIndicator;
  QLabel *m_progressMessageTextField;
  QLabel *m_secondaryMessageTextField;
  QPushButton *m_cancelButton;
  QPointer<QWidget> m_parentWindow;
  double m_min = 0, m_max = 100, m_value = 0;
  bool m_indeterminate = false;
  bool m_asSheet = false;
  bool m_animating = false;
};

} // namespace velmora
