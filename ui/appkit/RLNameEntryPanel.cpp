/*
 * Builds a name-entry dialog in code and runs it as a window-modal sheet. The OK button goes
 * through acceptName, which asks the delegate and, on refusal, shows the error through
 * presentError while the sheet stays open. An accepted name or Cancel ends the dialog with done,
 * whose finished signal runs the caller's completion once and closes the panel. The form of
 * beginSheetModalForWindow that gives an optional name is built on the form that reports a return
 * code.
 */
#include "ui/appkit/RLNameEntryPanel.h"

#include "ui/appkit/RLAlert.h"
#include "ui/appkit/RLErrorAlertController.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace velmora {

RLNameEntryPanel::RLNameEntryPanel()
{
  auto *dialog = new QDialog;
  dialog->setObjectName(QStringLiteral("RLNameEntryPanel"));
  m_messageTextField = new QLabel(dialog);
  m_nameTextField = new QLineEdit(dialog);
  m_okButton = new QPushButton(QStringLiteral("OK"), dialog);
  m_cancelButton = new QPushButton(QStringLiteral("Cancel"), dialog);
  // Making OK the default button lets Return accept, through the same delegate check as a click.
  m_okButton->setDefault(true);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(m_cancelButton);
  buttons->addWidget(m_okButton);
  auto *layout = new QVBoxLayout(dialog);
  layout->addWidget(m_messageTextField);
  layout->addWidget(m_nameTextField);
  layout->addLayout(buttons);
  // Without a size constraint sizeToFit can set widths freely; the panel starts 320 wide, with the
  // height the layout asks for.
  layout->setSizeConstraint(QLayout::SetNoConstraint);
  dialog->resize(320, dialog->sizeHint().height());
  connect(m_okButton, &QPushButton::clicked, this, [this] { acceptName(m_okButton); });
  connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancelName(m_cancelButton); });
  // Escape ends the sheet as Cancel does.
  connect(dialog, &QDialog::rejected, this, [] {});
  setWindow(dialog);
  presentError = [](const RLError &error) { rl_presentError(error); };
}

RLNameEntryPanel::RLNameEntryPanel(const QString &message, const QString &name) : RLNameEntryPanel()
{
  setMessage(message);
  setName(name);
}

void RLNameEntryPanel::setMessage(const QString &message)
{
  m_messageTextField->setText(message);
  sizeToFit();
}

// Changes the panel's width by the gap between the message's measured width plus 5 and the field's
// current width: a 200-wide field showing a 300-wide message grows both panel and field by 105,
// and a shorter message shrinks them. The panel is never made narrower than 1.
void RLNameEntryPanel::sizeToFit()
{
  const float fieldWidth = m_messageTextField ? float(m_messageTextField->width()) : 0.0f;
  const float measured = float(QFontMetricsF(m_messageTextField->font()).horizontalAdvance(m_messageTextField->text()));
  const float change = measured + 5.0f - fieldWidth;
  QWidget *dialog = window();
  const int width = std::max(1, dialog->width() + qRound(change));
  dialog->resize(width, dialog->height());
  // The message field follows the panel's width.
  m_messageTextField->resize(m_messageTextField->width() + qRound(change), m_messageTextField->height());
  dialog->update();
}

void RLNameEntryPanel::beginSheetModalForWindow(QWidget *parent, std::function<void(std::optional<QString>)> handler)
{
  beginSheetModalForWindow(
      parent,
      [handler = std::move(handler)](RLNameEntryPanel *panel, int returnCode, void *) {
        // Only RLModalResponseOK gives the field's text as it stands when the sheet ends; any
        // other code gives none.
        handler(returnCode == RLModalResponseOK ? std::optional<QString>(panel->name()) : std::nullopt);
      },
      nullptr);
}

void RLNameEntryPanel::beginSheetModalForWindow(QWidget *parent,
                                                std::function<void(RLNameEntryPanel *, int, void *)> didEnd,
                                                void *context)
{
  QDialog *dialog = panel();
  if (parent) {
    dialog->setParent(parent->window(), dialog->windowFlags() | Qt::Sheet);
    dialog->setWindowModality(Qt::WindowModal);
  }
  // Disconnecting first means that beginning another sheet replaces the earlier completion instead
  // of adding a second one; the handler also disconnects itself, so it runs once.
  disconnect(m_finished);
  m_finished = connect(dialog, &QDialog::finished, this, [this, didEnd = std::move(didEnd), context](int result) {
    disconnect(m_finished);
    panel()->close();
    if (didEnd)
      didEnd(this, result == QDialog::Accepted ? RLModalResponseOK : RLModalResponseCancel, context);
  });
  dialog->open();
}

void RLNameEntryPanel::acceptName(QObject *)
{
  // A missing or expired delegate accepts any name.
  if (const std::shared_ptr<RLNameEntryPanelDelegate> panelDelegate = delegate()) {
    if (const RLResult<> accepted = panelDelegate->nameEntryPanelShouldAcceptName(this, name()); !accepted) {
      if (presentError)
        presentError(accepted.error());
      return;
    }
  }
  panel()->done(QDialog::Accepted);
}

void RLNameEntryPanel::cancelName(QObject *)
{
  panel()->done(QDialog::Rejected);
}

} // namespace velmora
