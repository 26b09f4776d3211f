/*
 * Builds a QMessageBox for the alert each time it is shown, turns the clicked button back into a
 * numeric response, and records the suppression check box's state when the box closes. build()
 * replaces any earlier box and button list. runModal blocks in exec, while
 * beginSheetModalForWindow opens the box window-modal and answers later from QDialog::finished.
 * Both paths compute the response and call finish() before scheduling the box's deletion, so the
 * button list and check box are read while they still exist. Help clicks go to clickHelp, which
 * asks the delegate first.
 */
#include "ui/appkit/RLAlert.h"

#include "ui/appkit/RLErrorAlertController.h"

#include <QPushButton>

namespace velmora {

// Unchecked and any other state give 0, so only Checked (1) and PartiallyChecked (-1) are
// distinguished.
int RLCheckBoxStateValue(Qt::CheckState state)
{
  switch (state) {
  case Qt::Checked:
    return 1;
  case Qt::PartiallyChecked:
    return -1;
  default:
    return 0;
  }
}

RLAlert::RLAlert(QObject *parent) : QObject(parent)
{}

RLAlert::~RLAlert()
{
  delete m_box;
}

QMessageBox *RLAlert::build(QWidget *parent)
{
  // m_box is a QPointer, so a box already destroyed after deleteLater reads as null here and
  // nothing is deleted twice.
  delete m_box;
  m_buttons.clear();
  auto *box = new QMessageBox(parent);
  m_box = box;
  box->setIcon(alertStyle == RLAlertStyleCritical        ? QMessageBox::Critical
               : alertStyle == RLAlertStyleInformational ? QMessageBox::Information
                                                         : QMessageBox::Warning);
  box->setText(messageText);
  box->setInformativeText(informativeText);
  // With no titles the alert gets a single "OK", whose response is RLAlertFirstButtonReturn, 1000.
  const QStringList titles = m_buttonTitles.isEmpty() ? QStringList{QStringLiteral("OK")} : m_buttonTitles;
  for (const QString &title : titles) {
    // One role for every button keeps them in the order added.
    QPushButton *button = box->addButton(title, QMessageBox::ActionRole);
    m_buttons.append(button);
  }
  // m_buttons holds at least one entry at this point, so first() is valid.
  box->setDefaultButton(qobject_cast<QPushButton *>(m_buttons.first()));
  if (showsHelp) {
    QPushButton *help = box->addButton(QMessageBox::Help);
    // The help button answers without ending the alert.
    QObject::disconnect(help, &QAbstractButton::clicked, nullptr, nullptr);
    connect(help, &QAbstractButton::clicked, this, &RLAlert::clickHelp);
    m_helpButton = help;
  }
  // The check box is created for every alert and only hidden, so finish() always finds one while
  // the box lives.
  m_checkBox = new QCheckBox(suppressionButtonTitle);
  box->setCheckBox(m_checkBox);
  m_checkBox->setVisible(showsSuppressionButton);
  return box;
}

int RLAlert::responseFor(QAbstractButton *clicked) const
{
  // indexOf gives -1 for the help button or a null clickedButton, which gives
  // RLModalResponseCancel. The third button, at index 2, answers 1002.
  const int index = int(m_buttons.indexOf(clicked));
  return index < 0 ? RLModalResponseCancel : RLAlertFirstButtonReturn + index;
}

void RLAlert::finish()
{
  m_suppressionState = m_checkBox ? std::optional<int>(RLCheckBoxStateValue(m_checkBox->checkState())) : std::nullopt;
}

int RLAlert::runModal()
{
  QMessageBox *box = build(nullptr);
  box->setWindowModality(Qt::ApplicationModal);
  box->exec();
  const int response = responseFor(box->clickedButton());
  finish();
  box->deleteLater();
  return response;
}

void RLAlert::beginSheetModalForWindow(QWidget *window, std::function<void(int)> completion)
{
  // The sheet is parented to the top-level window of the widget passed in.
  QMessageBox *box = build(window ? window->window() : nullptr);
  box->setWindowModality(Qt::WindowModal);
  connect(box, &QDialog::finished, this, [this, box, completion = std::move(completion)] {
    const int response = responseFor(box->clickedButton());
    finish();
    box->deleteLater();
    if (completion)
      completion(response);
  });
  box->open();
}

void RLAlert::clickButton(int index)
{
  if (m_box && index >= 0 && index < m_buttons.size())
    m_buttons.at(index)->click();
}

void RLAlert::clickHelp()
{
  // A delegate that returns true has handled help; otherwise the anchor opens in the help book.
  if (showHelp && showHelp(this))
    return;
  RLOpenHelpAnchorInHelpBook(helpAnchor);
}

} // namespace velmora
