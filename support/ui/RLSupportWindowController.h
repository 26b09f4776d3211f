#pragma once

#include "support/RLSupportRequest.h"
#include "support/ui/RLScreenshotImageView.h"
#include "support/ui/RLSupportMessageTextView.h"
#include "ui/viewcontrollers/RLWindowController.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <memory>

namespace velmora {

class RLAlert;
class RLSupportAttachmentsController;

// The application's answers to a request to quit, numbered as the platform numbers them.
enum RLApplicationTerminateReply { RLTerminateCancel = 0, RLTerminateNow = 1, RLTerminateLater = 2 };

// What the window asks of the application when the user quits during a submission; tests put recorders in place.
struct RLSupportWindowEnvironment
{
  // Answers a quit that was put off with RLTerminateLater.
  std::function<void(bool shouldTerminate)> replyToApplicationShouldTerminate;
  // Asks the application to quit again.
  std::function<void()> terminate;

  static RLSupportWindowEnvironment system();
};

// The window in which the user writes a support request: sender, subject, message, case number, screenshots and
// the attachments sheet. It is the delegate of its request: it starts the submission, shows its progress, its
// success and its failure, and warns when the user quits while a request is still being sent. Main thread only.
class RLSupportWindowController : public RLWindowController,
                                  public RLSupportRequestDelegate,
                                  public std::enable_shared_from_this<RLSupportWindowController>
{
  Q_OBJECT
public:
  // The request is the delegate's owner and holds it weakly, so the controller lives in a shared pointer.
  static std::shared_ptr<RLSupportWindowController>
  make(RLSupportWindowEnvironment environment = RLSupportWindowEnvironment::system());
  ~RLSupportWindowController() override;

  // The name the window's frame is kept under.
  static QString windowFrameAutosaveName() { return QStringLiteral("Support"); }

  bool showCaseNumberField() const { return m_showCaseNumberField; }
  void setShowCaseNumberField(bool show);

  // Made on first use with the request of that moment (which must be set), and kept.
  const std::shared_ptr<RLSupportAttachmentsController> &attachmentsController();

  const RLSupportRequestPtr &request() const { return m_request; }
  // A different request replaces the old one as the window's model (and the old one loses its delegate).
  void setRequest(const RLSupportRequestPtr &request);

  // The window's controls, made with the window.
  QLineEdit *nameTextField() const { return m_nameTextField; }
  QLineEdit *emailTextField() const { return m_emailTextField; }
  QLineEdit *subjectTextField() const { return m_subjectTextField; }
  QLineEdit *caseNumberTextField() const { return m_caseNumberTextField; }
  RLSupportMessageTextView *messageTextView() const { return m_messageTextView; }
  RLScreenshotImageView *screenshotImageView() const { return m_screenshotImageView; }
  QPushButton *attachmentsButton() const { return m_attachmentsButton; }
  QPushButton *sendButton() const { return m_sendButton; }
  QProgressBar *progressIndicator() const { return m_progressIndicator; }
  // The content view controller, which presents the attachments sheet.
  const RLViewControllerPtr &rootViewController() const { return m_rootViewController; }

  void moveFocusToSubjectField();
  void moveFocusToCaseNumberField();
  // The attachments button's title: the localized format with the number of attachments.
  QString attachmentsButtonTitle() const;
  // A window-modal sheet; a none error shows nothing.
  void displayError(const RLError &error);

  // Actions.
  Q_INVOKABLE void submitRequest(QObject *sender = nullptr);
  Q_INVOKABLE void showAdvanced(QObject *sender = nullptr);
  Q_INVOKABLE void attachScreenshot(QObject *sender = nullptr);
  // Writes what the fields hold into the request.
  void commitEditing();

  // Delegate of the request.
  void supportRequestDidSucceed(RLSupportRequest &request) override;
  void supportRequestDidFail(RLSupportRequest &request, const RLError &error) override;

  // Termination: now when no submission runs, else later after the user answered the warning sheet.
  RLApplicationTerminateReply warnUserAboutQuitting();
  void handleQuitWarningReply(int response);

  // The sheets shown, while they are.
  QDialog *attachmentsSheet() const { return m_attachmentsSheet; }

protected:
  QWidget *loadWindow() override;
  void windowDidLoad() override;
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  explicit RLSupportWindowController(RLSupportWindowEnvironment environment);

  void observeRequest();
  void stopObservingRequest(RLSupportRequest *request);
  void loadFieldsFromRequest();
  void updateField(QLineEdit *field, const QString &value);
  void updateForKey(const QString &key);
  void updateCaseNumberField();
  void updateMessageView();
  void updateAttachmentsButtonTitle();
  void updateSubmissionState();
  void updateProgress();
  void saveWindowFrame();
  void restoreWindowFrame();
  void beginSheet(RLAlert *alert, std::function<void(int)> completion);

  RLSupportWindowEnvironment m_environment;
  bool m_showCaseNumberField = false;
  std::shared_ptr<RLSupportAttachmentsController> m_attachmentsController;
  RLSupportRequestPtr m_request;
  RLViewControllerPtr m_rootViewController;

  QPointer<QLineEdit> m_nameTextField;
  QPointer<QLineEdit> m_emailTextField;
  QPointer<QLineEdit> m_subjectTextField;
  QPointer<QLineEdit> m_caseNumberTextField;
  QPointer<QLabel> m_caseNumberLabel;
  QPointer<RLSupportMessageTextView> m_messageTextView;
  QPointer<RLScreenshotImageView> m_screenshotImageView;
  QPointer<QPushButton> m_attachmentsButton;
  QPointer<QPushButton> m_sendButton;
  QPointer<QPushButton> m_cancelButton;
  QPointer<QProgressBar> m_progressIndicator;
  QPointer<QTimer> m_progressTimer;
  QPointer<QDialog> m_attachmentsSheet;
};

} // namespace velmora
