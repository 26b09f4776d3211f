/*
 * Runs the Contact Support window: builds its form, keeps it in step with an RLSupportRequest, and
 * acts as the request's delegate. Edits reach the request on editingFinished, when the window
 * hides and before sending. The request's announcements for seven keys update only the matching
 * control. During a submission, progress is polled from the operation every 100 ms until the
 * submitOperation key changes, and success or failure comes back through the delegate methods as a
 * sheet. While a submission runs, a quit is put off behind a warning sheet.
 */
#include "support/ui/RLSupportWindowController.h"

#include "foundation/defaults/RLFormatter.h"
#include "foundation/dispatch/RLProgressNode.h"
#include "foundation/userdefaults/RLUserDefaults.h"
#include "support/RLSupportStrings.h"
#include "support/RLSupportSubmitOperation.h"
#include "support/ui/RLScreenshotImageView.h"
#include "support/ui/RLSupportAttachmentsController.h"
#include "support/ui/RLSupportMessageTextView.h"
#include "ui/appkit/RLAlert.h"
#include "ui/appkit/RLErrorAlertController.h"
#include "ui/appkit/RLViewHelpers.h"

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeType>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

namespace velmora {

namespace {
const QString kCustomerName = QStringLiteral("customerName");
const QString kEmailAddress = QStringLiteral("emailAddress");
const QString kSubject = QStringLiteral("subject");
const QString kMessage = QStringLiteral("message");
const QString kCaseNumber = QStringLiteral("caseNumber");
const QString kAttachments = QStringLiteral("attachments");
const QString kSubmitOperation = QStringLiteral("submitOperation");
// Each key maps to one control in updateForKey, and loadFieldsFromRequest walks them all to fill
// the window.
const QStringList kObservedKeys{kCustomerName, kEmailAddress, kSubject,        kMessage,
                                kCaseNumber,   kAttachments,  kSubmitOperation};
// The responses follow the order in which warnUserAboutQuitting adds the buttons: Continue first,
// then Quit.
constexpr int kQuitWarningContinueResponse = RLAlertFirstButtonReturn;
constexpr int kQuitWarningQuitResponse = RLAlertFirstButtonReturn + 1;
// The progress bar's scale: a fraction of 0.25 shows as 250.
constexpr int kProgressSteps = 1000;

QString windowFrameDefaultsKey()
{
  // The user defaults key for the window frame, built from the autosave name.
  return QStringLiteral("NSWindow Frame ") + RLSupportWindowController::windowFrameAutosaveName();
}

// The open panel's filter: every file name pattern of the screenshot types.
QString screenshotNameFilter()
{
  QStringList patterns;
  for (const QMimeType &type : RLSupportRequest::screenshotTypes())
    for (const QString &pattern : type.globPatterns())
      if (!patterns.contains(pattern))
        patterns.append(pattern);
  return QCoreApplication::translate("RLSupport", "Screenshots and movies") + QStringLiteral(" (") +
         patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}
} // namespace

RLSupportWindowEnvironment RLSupportWindowEnvironment::system()
{
  RLSupportWindowEnvironment environment;
  // A quit that was put off is simply never carried out: the application keeps running.
  environment.replyToApplicationShouldTerminate = [](bool) {};
  // Queued, so the quit runs from the event loop after the current handler, such as the alert's
  // callback, has returned.
  environment.terminate = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };
  return environment;
}

std::shared_ptr<RLSupportWindowController> RLSupportWindowController::make(RLSupportWindowEnvironment environment)
{
  // Owned by a shared_ptr from the start, because setRequest calls shared_from_this, which needs
  // such an owner.
  return std::shared_ptr<RLSupportWindowController>(new RLSupportWindowController(std::move(environment)));
}

RLSupportWindowController::RLSupportWindowController(RLSupportWindowEnvironment environment)
    : m_environment(std::move(environment))
{}

RLSupportWindowController::~RLSupportWindowController()
{
  // Ends the observations of the current request so that none of its callbacks outlive this
  // controller.
  if (m_request)
    stopObservingRequest(m_request.get());
}

// --- Window ---

QWidget *RLSupportWindowController::loadWindow()
{
  auto *window = new QWidget(nullptr, Qt::Window);
  window->setObjectName(QStringLiteral("RLSupport"));
  window->setWindowTitle(QCoreApplication::translate("RLSupport", "Contact Support"));

  auto *content = new QWidget(window);
  auto *windowLayout = new QVBoxLayout(window);
  windowLayout->setContentsMargins(0, 0, 0, 0);
  windowLayout->addWidget(content);
  auto *layout = new QVBoxLayout(content);

  // The description is read once, when the window is built; a request set later does not add one.
  const QString description = m_request ? m_request->supportRequestDescription() : QString();
  if (!description.isEmpty()) {
    auto *descriptionLabel = new QLabel(content);
    // Rendered as Markdown, with links opened outside the application.
    descriptionLabel->setTextFormat(Qt::MarkdownText);
    descriptionLabel->setText(description);
    descriptionLabel->setWordWrap(true);
    descriptionLabel->setOpenExternalLinks(true);
    layout->addWidget(descriptionLabel);
  }

  auto *form = new QFormLayout;
  m_nameTextField = new QLineEdit(content);
  m_nameTextField->setObjectName(QStringLiteral("nameTextField"));
  m_emailTextField = new QLineEdit(content);
  m_emailTextField->setObjectName(QStringLiteral("emailTextField"));
  m_subjectTextField = new QLineEdit(content);
  m_subjectTextField->setObjectName(QStringLiteral("subjectTextField"));
  m_caseNumberTextField = new QLineEdit(content);
  m_caseNumberTextField->setObjectName(QStringLiteral("caseNumberTextField"));
  // Only what can be a case number can be typed; the request checks the bounds.
  m_caseNumberTextField->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\s*\\d{0,12}\\s*")), m_caseNumberTextField));
  // The validator admits blanks around up to 12 digits, the length of the largest case number the
  // request takes.
  m_caseNumberLabel = new QLabel(QCoreApplication::translate("RLSupport", "Case number:"), content);
  form->addRow(QCoreApplication::translate("RLSupport", "Name:"), m_nameTextField);
  form->addRow(QCoreApplication::translate("RLSupport", "E-mail:"), m_emailTextField);
  form->addRow(QCoreApplication::translate("RLSupport", "Subject:"), m_subjectTextField);
  form->addRow(m_caseNumberLabel, m_caseNumberTextField);
  layout->addLayout(form);

  layout->addWidget(new QLabel(QCoreApplication::translate("RLSupport", "Message:"), content));
  m_messageTextView = new RLSupportMessageTextView(content);
  m_messageTextView->setObjectName(QStringLiteral("messageTextView"));
  m_messageTextView->setMinimumHeight(160);
  layout->addWidget(m_messageTextView, 1);

  auto *screenshotRow = new QHBoxLayout;
  m_screenshotImageView = new RLScreenshotImageView(content);
  m_screenshotImageView->setObjectName(QStringLiteral("screenshotImageView"));
  m_screenshotImageView->setFixedSize(160, 110);
  screenshotRow->addWidget(m_screenshotImageView);
  auto *screenshotButton = new QPushButton(QCoreApplication::translate("RLSupport", "Attach Screenshot…"), content);
  screenshotButton->setObjectName(QStringLiteral("attachScreenshotButton"));
  connect(screenshotButton, &QPushButton::clicked, this, [this] { attachScreenshot(sender()); });
  screenshotRow->addWidget(screenshotButton, 0, Qt::AlignBottom);
  screenshotRow->addStretch(1);
  layout->addLayout(screenshotRow);

  auto *buttons = new QHBoxLayout;
  m_attachmentsButton = new QPushButton(content);
  m_attachmentsButton->setObjectName(QStringLiteral("attachmentsButton"));
  connect(m_attachmentsButton, &QPushButton::clicked, this, [this] { showAdvanced(sender()); });
  buttons->addWidget(m_attachmentsButton);
  m_progressIndicator = new QProgressBar(content);
  m_progressIndicator->setObjectName(QStringLiteral("progressIndicator"));
  m_progressIndicator->setRange(0, kProgressSteps);
  m_progressIndicator->setTextVisible(false);
  m_progressIndicator->hide();
  buttons->addWidget(m_progressIndicator, 1);
  buttons->addStretch(0);
  m_cancelButton = new QPushButton(QCoreApplication::translate("RLSupport", "Cancel"), content);
  m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
  // Cancel only closes the window; the Hide event then commits the fields and saves the frame, so
  // typed values stay in the request.
  connect(m_cancelButton, &QPushButton::clicked, window, &QWidget::close);
  buttons->addWidget(m_cancelButton);
  m_sendButton = new QPushButton(QCoreApplication::translate("RLSupport", "Send"), content);
  m_sendButton->setObjectName(QStringLiteral("sendButton"));
  // The default button, so Return in a field sends.
  m_sendButton->setDefault(true);
  connect(m_sendButton, &QPushButton::clicked, this, [this] { submitRequest(sender()); });
  buttons->addWidget(m_sendButton);
  layout->addLayout(buttons);

  // The fields reach the request when their editing ends, as a bound field does.
  for (QLineEdit *field :
       {m_nameTextField.data(), m_emailTextField.data(), m_subjectTextField.data(), m_caseNumberTextField.data()})
    connect(field, &QLineEdit::editingFinished, this, &RLSupportWindowController::commitEditing);

  // Parented to the window and deleted with it; updateSubmissionState starts and stops it.
  m_progressTimer = new QTimer(window);
  m_progressTimer->setInterval(100);
  connect(m_progressTimer, &QTimer::timeout, this, &RLSupportWindowController::updateProgress);

  // The root controller presents the attachments controller in showAdvanced.
  m_rootViewController = std::make_shared<RLBaseViewController>();
  m_rootViewController->setView(content);
  // The filter catches the window's Hide to commit edits and save the frame.
  window->installEventFilter(this);
  return window;
}

void RLSupportWindowController::windowDidLoad()
{
  // The frame is restored first, then the case field takes the visibility chosen before the window
  // existed, then the fields are filled.
  restoreWindowFrame();
  setShowCaseNumberField(m_showCaseNumberField);
  // setRequest skips the image view while it does not exist, so the view gets the request here.
  m_screenshotImageView->setSupportRequest(m_request);
  loadFieldsFromRequest();
}

bool RLSupportWindowController::eventFilter(QObject *watched, QEvent *event)
{
  // Hide covers every way the window closes: Cancel, the title bar and the success sheet.
  if (watched == window() && event->type() == QEvent::Hide) {
    commitEditing();
    saveWindowFrame();
  }
  // Passed on, so the base class still sees every event.
  return RLWindowController::eventFilter(watched, event);
}

void RLSupportWindowController::saveWindowFrame()
{
  (void)RLUserDefaults::standardUserDefaults().setObjectForKey(windowFrameDefaultsKey(), frameString(window()));
}

void RLSupportWindowController::restoreWindowFrame()
{
  const QString saved = RLUserDefaults::standardUserDefaults().stringForKey(windowFrameDefaultsKey());
  // With nothing saved (the first opening) the window keeps its layout's size.
  if (!saved.isEmpty())
    setFrameString(window(), saved);
}

void RLSupportWindowController::setShowCaseNumberField(bool show)
{
  m_showCaseNumberField = show;
  // Before loadWindow only the flag is kept, and windowDidLoad applies it.
  if (m_caseNumberTextField) {
    m_caseNumberTextField->setVisible(show);
    m_caseNumberLabel->setVisible(show);
  }
}

const std::shared_ptr<RLSupportAttachmentsController> &RLSupportWindowController::attachmentsController()
{
  // Created on first use and kept, so the sheet reopens with the same controller and view; it is
  // built for the request current at that moment.
  if (!m_attachmentsController)
    m_attachmentsController = std::make_shared<RLSupportAttachmentsController>(m_request);
  return m_attachmentsController;
}

// --- The request ---

void RLSupportWindowController::setRequest(const RLSupportRequestPtr &request)
{
  // Setting the same request again does nothing, which avoids registering a second set of
  // observers.
  if (request == m_request)
    return;
  if (m_request) {
    stopObservingRequest(m_request.get());
    // The old request's delegate is cleared, so its late results do not reach this window.
    m_request->setDelegate({});
  }
  m_request = request;
  // The case field shows only for a request that already has a case number;
  // moveFocusToCaseNumberField shows it when asked.
  setShowCaseNumberField(m_request && m_request->caseNumber().has_value());
  if (m_request) {
    // shared_from_this requires the shared owner that make creates.
    m_request->setDelegate(std::static_pointer_cast<RLSupportRequestDelegate>(shared_from_this()));
    observeRequest();
  }
  if (m_screenshotImageView)
    m_screenshotImageView->setSupportRequest(m_request);
  loadFieldsFromRequest();
}

void RLSupportWindowController::observeRequest()
{
  QPointer<RLSupportWindowController> controller(this);
  for (const QString &key : kObservedKeys) {
    observationManager()->addObserverOfObject(
        m_request.get(), key, [controller, key](RLObservable *object, const RLKeyValueChangeRecord &) {
          if (!controller)
            return;
          // Requests report on the main thread; anything else is carried there.
          QMetaObject::invokeMethod(controller.data(), [controller, key, object] {
            // The request may have been replaced between the announcement and its delivery; an
            // announcement from the old request is dropped.
            if (!controller || !controller->m_request || controller->m_request.get() != object)
              return;
            controller->updateForKey(key);
          });
        });
  }
}

void RLSupportWindowController::stopObservingRequest(RLSupportRequest *request)
{
  // Removes the observer of each observed key from the given request, which may no longer be
  // m_request.
  for (const QString &key : kObservedKeys)
    observationManager()->removeObserverOfObject(request, key);
}

void RLSupportWindowController::updateField(QLineEdit *field, const QString &value)
{
  // Leaves a field being typed in alone when it already says the same.
  if (field && field->text() != value)
    field->setText(value);
}

void RLSupportWindowController::loadFieldsFromRequest()
{
  // Walking every key brings the fields, the message, the button title and the submission state in
  // line with the request.
  for (const QString &key : kObservedKeys)
    updateForKey(key);
}

void RLSupportWindowController::updateForKey(const QString &key)
{
  // Only the control of the key that changed: the others may hold edits not committed yet.
  if (!m_nameTextField)
    return;
  if (key == kCustomerName)
    updateField(m_nameTextField, m_request ? m_request->customerName() : QString());
  else if (key == kEmailAddress)
    updateField(m_emailTextField, m_request ? m_request->emailAddress() : QString());
  else if (key == kSubject)
    updateField(m_subjectTextField, m_request ? m_request->subject() : QString());
  else if (key == kCaseNumber)
    updateCaseNumberField();
  else if (key == kMessage)
    updateMessageView();
  else if (key == kAttachments)
    updateAttachmentsButtonTitle();
  else if (key == kSubmitOperation)
    updateSubmissionState();
}

void RLSupportWindowController::updateMessageView()
{
  const QString message = m_request ? m_request->message() : QString();
  // Compared before setting, because setPlainText also moves the cursor and clears the undo
  // history, even when the text is the same.
  if (m_messageTextView->toPlainText() != message)
    m_messageTextView->setPlainText(message);
}

void RLSupportWindowController::updateCaseNumberField()
{
  const std::optional<qint64> caseNumber = m_request ? m_request->caseNumber() : std::nullopt;
  const QString shown = caseNumber ? QString::number(*caseNumber) : QString();
  // Compared trimmed, so "  42 " typed by the user stays as typed when the request holds 42.
  if (m_caseNumberTextField->text().trimmed() != shown)
    m_caseNumberTextField->setText(shown);
}

void RLSupportWindowController::commitEditing()
{
  if (!m_request || !m_nameTextField)
    return;
  // Read every field before writing any: each write is announced and could touch the window.
  const QString name = m_nameTextField->text();
  const QString email = m_emailTextField->text();
  const QString subject = m_subjectTextField->text();
  // Text that caseNumberFromText does not take becomes no case number.
  const std::optional<qint64> caseNumber = RLSupportRequest::caseNumberFromText(m_caseNumberTextField->text());
  m_request->setCustomerName(name);
  m_request->setEmailAddress(email);
  m_request->setSubject(subject);
  m_request->setCaseNumber(caseNumber);
  // A number the request refused leaves the field showing what it kept.
  updateCaseNumberField();
}

QString RLSupportWindowController::attachmentsButtonTitle() const
{
  const qint64 count = m_request ? m_request->attachments().size() : 0;
  // The count fills the localized title pattern; with no request it is 0.
  return RLFormatString(RLSupportStrings::attachmentsButton(), RLFormatArguments(count), RLFormatLocale::Current);
}

void RLSupportWindowController::updateAttachmentsButtonTitle()
{
  if (m_attachmentsButton)
    m_attachmentsButton->setText(attachmentsButtonTitle());
}

void RLSupportWindowController::updateSubmissionState()
{
  if (!m_sendButton)
    return;
  // A submit operation present on the request means a submission is running.
  const bool sending = m_request && m_request->submitOperation();
  // One submission at a time.
  m_sendButton->setEnabled(m_request && !sending);
  m_progressIndicator->setVisible(sending);
  if (sending) {
    // Updated at once, so the bar does not wait for the first 100 ms tick.
    updateProgress();
    m_progressTimer->start();
  } else {
    m_progressTimer->stop();
  }
}

void RLSupportWindowController::updateProgress()
{
  const std::shared_ptr<RLSupportSubmitOperation> operation = m_request ? m_request->submitOperation() : nullptr;
  const std::shared_ptr<RLProgressNode> progress = operation ? operation->mainThreadProgress() : nullptr;
  if (!progress || progress->isIndeterminate()) {
    // A range of 0 to 0 shows a busy bar, both when there is no progress yet and when it is
    // indeterminate.
    m_progressIndicator->setRange(0, 0);
    return;
  }
  m_progressIndicator->setRange(0, kProgressSteps);
  // Example: a fraction of 0.4372 becomes 437 of 1000.
  m_progressIndicator->setValue(int(progress->fractionCompleted() * kProgressSteps));
}

void RLSupportWindowController::moveFocusToSubjectField()
{
  if (window())
    rl_makeFirstResponder(m_subjectTextField);
}

void RLSupportWindowController::moveFocusToCaseNumberField()
{
  // Shown first, so the field can take focus.
  setShowCaseNumberField(true);
  if (window())
    rl_makeFirstResponder(m_caseNumberTextField);
}

// --- Sheets ---

void RLSupportWindowController::beginSheet(RLAlert *alert, std::function<void(int)> completion)
{
  // Parenting the alert to the controller deletes it with the controller if the sheet never ends;
  // otherwise it is deleted after the completion has run.
  alert->setParent(this);
  QPointer<RLAlert> guarded(alert);
  alert->beginSheetModalForWindow(window(), [guarded, completion = std::move(completion)](int response) {
    if (completion)
      completion(response);
    // deleteLater and not delete, because this callback is still running inside the alert.
    if (guarded)
      guarded->deleteLater();
  });
}

void RLSupportWindowController::displayError(const RLError &error)
{
  // A null error means nothing went wrong, so displayError(submitRequest()) shows something only
  // on failure.
  if (error.isNull())
    return;
  rl_presentError(error, window());
}

// --- Actions ---

void RLSupportWindowController::submitRequest(QObject *)
{
  // No second submission while one is running, and none before the window exists.
  if (!m_request || !window() || m_request->submitOperation())
    return;
  // The fields and the message reach the request before it is submitted; the message view has no
  // editing-end hook and is read only here.
  commitEditing();
  m_request->setMessage(m_messageTextView->toPlainText());
  displayError(m_request->submitRequest());
}

void RLSupportWindowController::showAdvanced(QObject *)
{
  if (!m_request || !window())
    return;
  // One sheet at a time: a second click raises the open sheet.
  if (m_attachmentsSheet) {
    m_attachmentsSheet->raise();
    return;
  }
  const std::shared_ptr<RLSupportAttachmentsController> controller = attachmentsController();
  auto *sheet = new QDialog(window());
  sheet->setObjectName(QStringLiteral("attachmentsSheet"));
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  auto *layout = new QVBoxLayout(sheet);
  // Adding the view to the layout makes the sheet its parent.
  layout->addWidget(controller->view());
  controller->view()->show();
  auto *done = new QDialogButtonBox(QDialogButtonBox::Close, sheet);
  connect(done, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
  layout->addWidget(done);
  // Paired with dismissViewController when the sheet finishes.
  m_rootViewController->presentViewController(controller);
  // A weak pointer, so the connection does not keep the controller alive.
  std::weak_ptr<RLSupportAttachmentsController> weakController = controller;
  connect(sheet, &QDialog::finished, this, [this, sheet, weakController] {
    // The controller keeps its view for the next time; the sheet goes.
    if (const auto presented = weakController.lock()) {
      m_rootViewController->dismissViewController(presented);
      if (presented->isViewLoaded()) {
        presented->view()->hide();
        // Taken out of the sheet before the sheet is deleted on close, so the view survives and
        // can be shown the next time.
        presented->view()->setParent(nullptr);
      }
    }
    // Cleared only if this is still the open sheet.
    if (m_attachmentsSheet == sheet)
      m_attachmentsSheet = nullptr;
  });
  m_attachmentsSheet = sheet;
  sheet->open();
}

void RLSupportWindowController::attachScreenshot(QObject *)
{
  if (!window() || !m_request)
    return;
  auto *panel = new QFileDialog(window(), QCoreApplication::translate("RLSupport", "Attach Screenshots"));
  panel->setObjectName(QStringLiteral("screenshotOpenPanel"));
  panel->setFileMode(QFileDialog::ExistingFiles);
  panel->setAcceptMode(QFileDialog::AcceptOpen);
  panel->setNameFilter(screenshotNameFilter());
  panel->setWindowModality(Qt::WindowModal);
  panel->setAttribute(Qt::WA_DeleteOnClose);
  // The result goes to the request that was current when the panel opened; if that request is gone
  // by then, nothing is added.
  const std::weak_ptr<RLSupportRequest> request = m_request;
  connect(panel, &QFileDialog::finished, this, [panel, request](int result) {
    const RLSupportRequestPtr strong = request.lock();
    if (result != QDialog::Accepted || !strong)
      return;
    // A typed name passes the panel's filter by; only screenshots and movies are taken.
    const QList<QUrl> files = RLScreenshotImageView::screenshotFiles(panel->selectedUrls());
    if (!files.isEmpty())
      strong->addScreenshots(files);
  });
  panel->open();
}

// --- Delegate ---

void RLSupportWindowController::supportRequestDidSucceed(RLSupportRequest &request)
{
  if (!window())
    return;
  // Shown again in case it was hidden during the submission, so the sheet has a window to attach
  // to.
  window()->show();
  auto *alert = new RLAlert;
  alert->messageText = RLSupportStrings::requestSuccessMessage();
  alert->informativeText = RLFormatString(RLSupportStrings::requestSuccessInformativeText(),
                                          RLFormatArguments(request.emailAddress()), RLFormatLocale::Current);
  alert->addButtonWithTitle(RLSupportStrings::ok());
  QPointer<QWidget> shownWindow = window();
  // OK closes the window; the Hide event then commits the fields and saves the frame.
  beginSheet(alert, [shownWindow](int) {
    if (shownWindow)
      shownWindow->close();
  });
}

void RLSupportWindowController::supportRequestDidFail(RLSupportRequest &, const RLError &error)
{
  if (!window())
    return;
  window()->show();
  // The transport's error is kept as the underlying error of the general failure message.
  displayError(RLError::rl_errorWithDomain(QStringLiteral("RLErrorDomain"), RLSupportRequestFailedError,
                                           RLSupportStrings::requestFailedMessage(),
                                           RLSupportStrings::requestFailedInformativeText(), error));
}

// --- Termination ---

RLApplicationTerminateReply RLSupportWindowController::warnUserAboutQuitting()
{
  // With no submission running, the quit goes ahead at once.
  if (!m_request || !m_request->submitOperation())
    return RLTerminateNow;
  // Without a window no warning is shown, but the quit is still put off.
  if (window()) {
    window()->show();
    auto *alert = new RLAlert;
    alert->messageText = RLSupportStrings::quitWarningMessage();
    alert->informativeText = RLSupportStrings::quitWarningInformativeText();
    alert->addButtonWithTitle(RLSupportStrings::quitWarningContinueButton());
    alert->addButtonWithTitle(RLSupportStrings::quitWarningQuitButton());
    QPointer<RLSupportWindowController> controller(this);
    beginSheet(alert, [controller](int response) {
      if (controller)
        controller->handleQuitWarningReply(response);
    });
  }
  return RLTerminateLater;
}

void RLSupportWindowController::handleQuitWarningReply(int response)
{
  // Continue refuses the quit and lets the submission go on.
  if (response == kQuitWarningContinueResponse) {
    if (m_environment.replyToApplicationShouldTerminate)
      m_environment.replyToApplicationShouldTerminate(false);
  } else if (response == kQuitWarningQuitResponse) {
    // Quit cancels the submission before terminating; with the system environment the termination
    // is queued.
    if (m_request)
      m_request->cancelSubmission();
    if (m_environment.terminate)
      m_environment.terminate();
  }
}

} // namespace velmora
