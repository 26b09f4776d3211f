#pragma once

#include "foundation/core/RLResult.h"
#include "ui/appkit/RLWindowControllerBase.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <functional>
#include <optional>

namespace velmora {

class RLNameEntryPanel;

class RLNameEntryPanelDelegate
{
public:
  virtual ~RLNameEntryPanelDelegate() = default;
  // Success accepts the name; a failure refuses it with the error that says why.
  virtual RLResult<> nameEntryPanelShouldAcceptName(RLNameEntryPanel *panel, const QString &name) = 0;
};

// Asks for one name in a sheet: a message, a name field prefilled with a proposal, accept and cancel. A delegate
// may refuse a name with an error, shown while the sheet stays open.
class RLNameEntryPanel : public RLWindowControllerBase
{
  Q_OBJECT
public:
  RLNameEntryPanel();
  RLNameEntryPanel(const QString &message, const QString &name);

  QString message() const { return m_messageTextField->text(); }
  void setMessage(const QString &message);
  QString name() const { return m_nameTextField->text(); }
  void setName(const QString &name) { m_nameTextField->setText(name); }
  // Not owned: the panel forgets the delegate when it goes.
  std::shared_ptr<RLNameEntryPanelDelegate> delegate() const { return m_delegate.lock(); }
  void setDelegate(std::weak_ptr<RLNameEntryPanelDelegate> delegate) { m_delegate = std::move(delegate); }

  QLabel *messageTextField() const { return m_messageTextField; }
  QLineEdit *nameTextField() const { return m_nameTextField; }
  QPushButton *okButton() const { return m_okButton; }
  QPushButton *cancelButton() const { return m_cancelButton; }
  QDialog *panel() const { return static_cast<QDialog *>(window()); }

  // Shown as a sheet on the parent; the handler receives the name when accepted, none when cancelled.
  void beginSheetModalForWindow(QWidget *parent, std::function<void(std::optional<QString>)> handler);
  // The form that reports the return code (1 accepted, 0 cancelled) with the context.
  void beginSheetModalForWindow(QWidget *parent,
                                std::function<void(RLNameEntryPanel *, int returnCode, void *context)> didEnd,
                                void *context);

  Q_INVOKABLE void acceptName(QObject *sender = nullptr);
  Q_INVOKABLE void cancelName(QObject *sender = nullptr);
  // Widens or narrows the panel so the message fits on one line.
  void sizeToFit();

  // How a refused name's error is shown (application-modal by default); replaceable for tests.
  std::function<void(const RLError &)> presentError;

private:
  QLabel *m_messageTextField;
  QLineEdit *m_nameTextField;
  QPushButton *m_okButton;
  QPushButton *m_cancelButton;
  std::weak_ptr<RLNameEntryPanelDelegate> m_delegate;
  QMetaObject::Connection m_finished;
};

} // namespace velmora
