/*
 * Builds a progress panel from a dialog holding a message label, a progress bar, a secondary label
 * and a cancel button, and presents it either as a window-modal sheet on a visible window or as a
 * free-standing window centred on the primary screen. The range and value setters store their
 * numbers and then call applyValue, which maps them onto the bar's fixed 0 to 1000 range.
 * beginProgressWithWindow records in m_asSheet which presentation it chose, so that endProgress
 * closes the panel the matching way. m_animating is true from beginProgressWithWindow until
 * endProgress.
 */
#include "ui/appkit/RLProgressController.h"

#include "ui/appkit/RLAlert.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QScreen>
#include <QVBoxLayout>

namespace velmora {

RLProgressController::RLProgressController()
{
  // The dialog starts without a parent; setWindow hands it to the base controller, and panel()
  // later casts window() back to this QDialog.
  auto *dialog = new QDialog;
  dialog->setObjectName(QStringLiteral("RLProgress"));
  m_progressMessageTextField = new QLabel(dialog);
  m_progressIndicator = new QProgressBar(dialog);
  m_progressIndicator->setTextVisible(false);
  m_secondaryMessageTextField = new QLabel(dialog);
  m_cancelButton = new QPushButton(QStringLiteral("Cancel"), dialog);
  auto *layout = new QVBoxLayout(dialog);
  layout->addWidget(m_progressMessageTextField);
  layout->addWidget(m_progressIndicator);
  layout->addWidget(m_secondaryMessageTextField);
  layout->addWidget(m_cancelButton, 0, Qt::AlignRight);
  // With no size constraint the layout does not pin the dialog to its size hint, so sizeToFit can
  // resize the dialog freely.
  layout->setSizeConstraint(QLayout::SetNoConstraint);
  // The panel starts 360 pixels wide and only as tall as its four widgets need.
  dialog->resize(360, dialog->sizeHint().height());
  // The click goes to the virtual cancel with the button as sender, so a subclass override
  // receives it.
  connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancel(m_cancelButton); });
  setWindow(dialog);
  // Calling applyValue once with the defaults (range 0 to 100, value 0) puts the bar into its 0 to
  // 1000 range, showing it empty.
  applyValue();
}

void RLProgressController::applyValue()
{
  // The bar works in thousandths of the range so fractional values show.
  if (m_indeterminate) {
    // A 0..0 range makes QProgressBar show its busy animation instead of a fill.
    m_progressIndicator->setRange(0, 0);
    return;
  }
  m_progressIndicator->setRange(0, 1000);
  const double span = m_max - m_min;
  // Example: min 0, max 100, value 37.5 gives a fraction of 0.375 and a bar value of 375. Values
  // below min clamp to 0 and values above max clamp to 1000. An empty or inverted range (max <=
  // min) shows 0.
  const double fraction = span > 0 ? std::clamp((m_value - m_min) / span, 0.0, 1.0) : 0.0;
  m_progressIndicator->setValue(qRound(fraction * 1000));
}

void RLProgressController::setMinValue(double value)
{
  m_min = value;
  applyValue();
}

void RLProgressController::setMaxValue(double value)
{
  m_max = value;
  applyValue();
}

void RLProgressController::setDoubleValue(double value)
{
  m_value = value;
  applyValue();
  m_progressIndicator->repaint();
}

void RLProgressController::setIndeterminate(bool indeterminate)
{
  m_indeterminate = indeterminate;
  applyValue();
  m_progressIndicator->repaint();
}

void RLProgressController::setProgressMessage(const QString &message)
{
  m_progressMessageTextField->setText(message);
  m_progressMessageTextField->repaint();
}

void RLProgressController::setSecondaryMessage(const QString &message)
{
  m_secondaryMessageTextField->setText(message);
}

void RLProgressController::setCancelButtonEnabled(bool enabled)
{
  // An enabled cancel button is shown; a disabled one is hidden, so a panel without cancellation shows none.
  m_cancelButton->setEnabled(enabled);
  m_cancelButton->setVisible(enabled);
}

void RLProgressController::sizeToFit()
{
  const double measured =
      QFontMetricsF(m_progressMessageTextField->font()).horizontalAdvance(m_progressMessageTextField->text());
  // Example: a message measuring 300.4 pixels in a 250-pixel field gives a change of 55.4, so the
  // dialog and the field both grow by 55. A shorter message gives a negative change and shrinks
  // both, and the dialog never goes below 1 pixel wide.
  const double change = measured + 5 - m_progressMessageTextField->width();
  QWidget *dialog = window();
  dialog->resize(std::max(1, dialog->width() + qRound(change)), dialog->height());
  m_progressMessageTextField->resize(m_progressMessageTextField->width() + qRound(change),
                                     m_progressMessageTextField->height());
  dialog->update();
}

void RLProgressController::beginProgressWithWindow(QWidget *parent)
{
  QDialog *dialog = panel();
  // A null or hidden parent falls back to a free-standing window.
  if (parent && parent->isVisible()) {
    QWidget *top = parent->window();
    // Other visible window-modal dialogs directly under the same top-level window are rejected
    // first, so the progress sheet is the only one attached there.
    if (dismissExistingSheets)
      for (QDialog *sheet : top->findChildren<QDialog *>(QString(), Qt::FindDirectChildrenOnly))
        if (sheet != dialog && sheet->isVisible() && sheet->windowModality() == Qt::WindowModal)
          sheet->done(QDialog::Rejected);
    // The existing flags are kept and Qt::Sheet is added, while the dialog is attached to the
    // top-level window rather than the given widget.
    dialog->setParent(top, dialog->windowFlags() | Qt::Sheet);
    dialog->setWindowModality(Qt::WindowModal);
    m_asSheet = true;
    dialog->open();
  } else {
    // Clearing the parent makes the dialog top-level again, which undoes a sheet presentation left
    // by an earlier call.
    dialog->setParent(nullptr, Qt::Dialog);
    m_asSheet = false;
    // Without a primary screen the dialog keeps whatever position it had.
    if (QScreen *screen = QGuiApplication::primaryScreen())
      dialog->move(screen->availableGeometry().center() - dialog->rect().center());
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
  }
  m_animating = true;
}

void RLProgressController::endProgress()
{
  m_animating = false;
  // A sheet was opened with open(), so it is finished with done and its result reads as OK; a
  // free-standing window is simply closed.
  if (m_asSheet)
    panel()->done(RLModalResponseOK);
  else
    panel()->close();
}

void RLProgressController::cancel(QObject *)
{}

} // namespace velmora
