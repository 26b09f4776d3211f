#pragma once

#include <QCheckBox>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

namespace velmora {

// Alert styles and responses, numbered as the platform numbers them.
enum RLAlertStyle { RLAlertStyleWarning = 0, RLAlertStyleInformational = 1, RLAlertStyleCritical = 2 };
inline constexpr int RLAlertFirstButtonReturn = 1000;
inline constexpr int RLModalResponseOK = 1;
inline constexpr int RLModalResponseCancel = 0;

// Check-box states: off 0, on 1, mixed -1.
int RLCheckBoxStateValue(Qt::CheckState state);

// The platform alert on a QMessageBox: message, informative text, style, buttons in the order added (the first is
// the default; the n-th answers 1000 + n), an optional help button that leaves the alert open, and a suppression
// check box. Without buttons the alert shows one "OK" button of its own.
class RLAlert : public QObject
{
  Q_OBJECT
public:
  explicit RLAlert(QObject *parent = nullptr);
  ~RLAlert() override;

  QString messageText;
  QString informativeText;
  int alertStyle = RLAlertStyleWarning;
  bool showsHelp = false;
  QString helpAnchor;
  bool showsSuppressionButton = false;
  QString suppressionButtonTitle;
  // The help button's delegate: answers whether it handled the help (the platform help opens otherwise).
  std::function<bool(RLAlert *)> showHelp;

  void addButtonWithTitle(const QString &title) { m_buttonTitles.append(title); }
  QStringList buttonTitles() const { return m_buttonTitles; }
  // The check box's state after the alert closed (it exists in every alert; hidden unless shown).
  std::optional<int> suppressionButtonState() const { return m_suppressionState; }

  // Application-modal; returns the response.
  int runModal();
  // Window-modal on `window`; returns at once, `completion` receives the response when the sheet ends.
  void beginSheetModalForWindow(QWidget *window, std::function<void(int)> completion);
  // The box while the alert is shown, for tests and for ending a sheet from code.
  QMessageBox *messageBox() const { return m_box; }
  // Ends a shown alert as if its n-th button had been pressed.
  void clickButton(int index);
  void clickHelp();

private:
  QMessageBox *build(QWidget *parent);
  int responseFor(QAbstractButton *clicked) const;
  void finish();

  QStringList m_buttonTitles;
  QPointer<QMessageBox> m_box;
  QList<QAbstractButton *> m_buttons;
  QPointer<QAbstractButton> m_helpButton;
  QPointer<QCheckBox> m_checkBox;
  std::optional<int> m_suppressionState;
};

// The platform help when an alert's delegate does not handle it: the anchor in the application's help book.
void RLOpenHelpAnchorInHelpBook(const QString &anchor);

} // namespace velmora
