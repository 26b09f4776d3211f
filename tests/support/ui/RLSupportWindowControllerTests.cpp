/*
 * Drives the support window through its controller the way a user would: typing in fields,
 * pressing Send, answering message boxes, dropping onto the screenshot well and the attachments
 * table, using the open panel and choosing a library. Each SupportWindow test starts with a fresh
 * fixture. Its request is a TestRequest that keeps its sender in a defaults file inside a
 * temporary folder. Its environment records termination replies and requests instead of ending the
 * program. Events go through QApplication::sendEvent and QTest, so each check can follow its
 * action directly, except where a submission reports back through the event loop.
 */
#include "support/ui/RLScreenshotImageView.h"
#include "support/ui/RLSupportAttachmentsController.h"
#include "support/ui/RLSupportMessageTextView.h"
#include "support/ui/RLSupportWindowController.h"

#include "foundation/userdefaults/RLUserDefaults.h"
#include "support/RLSupportStrings.h"
#include "support/RLSupportSubmitOperation.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

using namespace velmora;
using namespace std::chrono_literals;

namespace {

// A library object that holds only a name and a path; the path serves as its identifier and, as a
// local file, as its URL.
class TestLibrary : public RLSupportLibraryObject
{
public:
  TestLibrary(QString name, QString path) : m_name(std::move(name)), m_path(std::move(path)) {}
  QString name() const override { return m_name; }
  void setName(const QString &name) override { m_name = name; }
  QString identifier() const override { return m_path; }
  QUrl URL() const override { return QUrl::fromLocalFile(m_path); }

private:
  QString m_name;
  QString m_path;
};

// A request that records the libraries it is asked to attach and whose submission can be held while it gathers its
// files, so that a submission is running for as long as a test needs.
class TestRequest : public RLSupportRequest
{
public:
  using RLSupportRequest::RLSupportRequest;

  // Records the library instead of gathering its data, so a test can check which library the sheet
  // handed over, in call order.
  void addLibrary(const RLSupportLibraryObjectPtr &library) override { addedLibraries.append(library); }

  // Runs on the submission's thread and polls holdSubmission every 5 ms. It returns no files once
  // the flag is cleared, or after at most 10 seconds, so a test that never releases it still ends.
  QList<QUrl> collectURLsToCompress() override
  {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (holdSubmission.load() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
    return {};
  }

  QList<RLSupportLibraryObjectPtr> addedLibraries;
  // Atomic because the main thread sets it while the submission's thread reads it in
  // collectURLsToCompress.
  std::atomic<bool> holdSubmission{false};
};

// The visible message box shown on the window, or null.
QMessageBox *shownBox(QWidget *window)
{
  // Only boxes parented to the window are searched, and hidden ones left from earlier steps are
  // passed over.
  for (QMessageBox *box : window->findChildren<QMessageBox *>())
    if (box->isVisible())
      return box;
  return nullptr;
}

// Matches the title exactly and answers null when no button has it; tests check for null with
// ASSERT_NE before clicking.
QAbstractButton *buttonTitled(QMessageBox *box, const QString &title)
{
  for (QAbstractButton *button : box->buttons())
    if (button->text() == title)
      return button;
  return nullptr;
}

// Drags the data over the widget, moves it there and drops it; answers what the widget said at each step.
struct DropOutcome
{
  // True only when the enter event was accepted with a copy action; a widget that picks move
  // counts as refusing.
  bool entered = false;
  bool moved = false;
  // The area the widget's move answer covers, so a test can see whether the answer holds for the
  // whole widget.
  QRect moveAnswerRect;
  bool dropped = false;
};

DropOutcome dragAndDrop(QWidget *target, const QMimeData &data, QPoint at = QPoint(4, 4))
{
  DropOutcome outcome;
  QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  // Each event starts ignored, so isAccepted reports only what the widget did with it.
  enter.ignore();
  QApplication::sendEvent(target, &enter);
  outcome.entered = enter.isAccepted() && enter.dropAction() == Qt::CopyAction;
  // A refused enter ends the drag here, leaving moved and dropped false, as a real drag would.
  if (!outcome.entered)
    return outcome;
  QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  move.ignore();
  QApplication::sendEvent(target, &move);
  outcome.moved = move.isAccepted() && move.dropAction() == Qt::CopyAction;
  outcome.moveAnswerRect = move.answerRect();
  // The drop is sent even when the move was refused, so a test sees both answers separately.
  QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  drop.ignore();
  QApplication::sendEvent(target, &drop);
  outcome.dropped = drop.isAccepted();
  return outcome;
}

// Wraps the URLs as text/uri-list data, the form that file drops take.
DropOutcome dropURLs(QWidget *target, const QList<QUrl> &urls, QPoint at = QPoint(4, 4))
{
  QMimeData data;
  data.setUrls(urls);
  return dragAndDrop(target, data, at);
}

// For each test, builds defaults in a temporary folder, a TestRequest on them, and a controller
// whose environment records termination calls. Tests that need the widgets call window() or
// showWindow() first.
class SupportWindow : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The preferences and every test file live in this folder, so if it cannot be made the test
    // body does not run.
    ASSERT_TRUE(folder.isValid());
    defaults = std::make_unique<RLUserDefaults>(QStringLiteral("com.brindlecote.RLSupportUITests"),
                                                folder.filePath(QStringLiteral("preferences")));
    request = std::make_shared<TestRequest>(*defaults);
    RLSupportWindowEnvironment environment;
    // Replies are appended in order, so a test can tell a Continue (false) apart from no reply at
    // all.
    environment.replyToApplicationShouldTerminate = [this](bool terminate) { terminateReplies.append(terminate); };
    environment.terminate = [this] { ++terminateRequests; };
    controller = RLSupportWindowController::make(environment);
    // setRequest gives the request its delegate; TheCaseFieldShowsForARequestWithACase checks that
    // a replaced request loses it.
    controller->setRequest(request);
  }

  void TearDown() override
  {
    // Releases a held collectURLsToCompress first; otherwise waitUntilFinished could block for up
    // to 10 seconds.
    request->holdSubmission = false;
    if (auto operation = request->submitOperation())
      operation->waitUntilFinished();
    // A submission that ended reports on the main thread; let it, so nothing outlives the test.
    test::pumpMainLoop(20ms);
    // Checks isWindowLoaded first so that a test which never built the window does not have one
    // built here.
    if (controller->isWindowLoaded())
      for (QWidget *child : controller->window()->findChildren<QDialog *>())
        child->close();
  }

  QWidget *showWindow()
  {
    QWidget *window = controller->window();
    window->show();
    // The expectation reports a window that never appears without stopping the test, because the
    // later visibility checks would mean nothing.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    return window;
  }

  // Writes the bytes under the given name in the temporary folder and answers the path; by default
  // the file holds four bytes, so it is not empty.
  QString file(const QString &name, const QByteArray &bytes = "data")
  {
    const QString path = folder.filePath(name);
    EXPECT_TRUE(test::writeFileBytes(path, bytes));
    return path;
  }

  // A real 32 by 24 PNG the screenshot well can load as a picture, unlike file(), whose bytes are
  // not an image.
  QString image(const QString &name)
  {
    QImage picture(32, 24, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString path = folder.filePath(name);
    EXPECT_TRUE(picture.save(path, "PNG"));
    return path;
  }

  // Gives the request sender, subject, message and help-desk URL. The subject and message are what
  // the success test expects to be cleared and the failure test expects to be kept.
  void fillValidRequest()
  {
    request->setCustomerName(QStringLiteral("Ada Byron"));
    request->setEmailAddress(QStringLiteral("ada@example.test"));
    request->setSubject(QStringLiteral("Import stops"));
    request->setMessage(QStringLiteral("It stops at 40 %."));
    request->setSupportRequestURL(QUrl(QStringLiteral("https://127.0.0.1:9/support")));
  }

  // Declared first so it is destroyed last, after the defaults whose file lies inside it.
  QTemporaryDir folder;
  std::unique_ptr<RLUserDefaults> defaults;
  // Kept as TestRequest so tests can reach holdSubmission and addedLibraries.
  std::shared_ptr<TestRequest> request;
  std::shared_ptr<RLSupportWindowController> controller;
  // Filled by the environment callbacks set up in SetUp.
  QList<bool> terminateReplies;
  int terminateRequests = 0;
};

} // namespace

// Checks binding in both directions: a change of the request shows at once, while a field's text
// reaches the request only when editing ends.
TEST_F(SupportWindow, FieldsShowTheRequestAndEditsReachIt)
{
  request->setCustomerName(QStringLiteral("Ada Byron"));
  showWindow();
  EXPECT_EQ(controller->nameTextField()->text(), "Ada Byron");

  // A change of the request shows in its field.
  request->setSubject(QStringLiteral("Albums missing"));
  EXPECT_EQ(controller->subjectTextField()->text(), "Albums missing");

  // Typing reaches the request when the field's editing ends; the sender is kept in the defaults.
  QLineEdit *email = controller->emailTextField();
  // Focus goes to the field first so the key clicks arrive as typing would.
  email->setFocus();
  QTest::keyClicks(email, QStringLiteral("ada@example.test"));
  QTest::keyClick(email, Qt::Key_Return);
  EXPECT_EQ(request->emailAddress(), "ada@example.test");
  EXPECT_EQ(defaults->stringForKey(RLSupportEmailAddressKey), "ada@example.test");

  // The case field takes digits only, and a number the request refuses leaves the field empty.
  controller->moveFocusToCaseNumberField();
  QLineEdit *caseField = controller->caseNumberTextField();
  // The letters are dropped as they are typed, which leaves 4711.
  QTest::keyClicks(caseField, QStringLiteral("4a7b11"));
  EXPECT_EQ(caseField->text(), "4711");
  QTest::keyClick(caseField, Qt::Key_Return);
  EXPECT_EQ(request->caseNumber(), std::optional<qint64>(4711));
  // setText bypasses typing, and commitEditing pushes the refused 0 to the request, which then
  // clears both the number and the field.
  caseField->setText(QStringLiteral("0"));
  controller->commitEditing();
  EXPECT_EQ(request->caseNumber(), std::nullopt);
  EXPECT_EQ(caseField->text(), "");
}

TEST_F(SupportWindow, TheCaseFieldShowsForARequestWithACase)
{
  // Builds the widgets without showing them, so isHidden reports the field's own hidden flag.
  controller->window();
  EXPECT_FALSE(controller->showCaseNumberField());
  EXPECT_TRUE(controller->caseNumberTextField()->isHidden());
  controller->moveFocusToCaseNumberField();
  EXPECT_TRUE(controller->showCaseNumberField());
  EXPECT_FALSE(controller->caseNumberTextField()->isHidden());

  // A request that already has a case number shows the field as soon as it is set.
  auto withCase = std::make_shared<TestRequest>(*defaults);
  withCase->setCaseNumber(1234);
  controller->setRequest(withCase);
  EXPECT_TRUE(controller->showCaseNumberField());
  EXPECT_EQ(controller->caseNumberTextField()->text(), "1234");
  // The request that was replaced loses its delegate, and the new one has it.
  EXPECT_TRUE(request->delegate().expired());
  EXPECT_FALSE(withCase->delegate().expired());

  // Setting the same request again changes nothing, not even the field's visibility.
  controller->setShowCaseNumberField(false);
  controller->setRequest(withCase);
  EXPECT_FALSE(controller->showCaseNumberField());

  withCase->setCaseNumber(std::nullopt);
  // With neither request holding a case number now, switching back hides the field again.
  controller->setRequest(request);
  EXPECT_FALSE(controller->showCaseNumberField());
  EXPECT_TRUE(controller->caseNumberTextField()->isHidden());
}

// Send first carries the message view's text into the request and then validates it. The missing
// name stops the send before any operation exists.
TEST_F(SupportWindow, AProblemOfTheRequestIsShownAndNothingIsSent)
{
  QWidget *window = showWindow();
  controller->messageTextView()->setPlainText(QStringLiteral("The import stops."));
  QTest::mouseClick(controller->sendButton(), Qt::LeftButton);

  QMessageBox *box = shownBox(window);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Please enter your name.");
  EXPECT_EQ(request->submitOperation(), nullptr);
  EXPECT_EQ(request->message(), "The import stops.");
  box->close();
}

TEST_F(SupportWindow, SendingShowsProgressAndQuittingAsksOnlyWhileItRuns)
{
  QWidget *window = showWindow();
  // With nothing running, quitting is answered at once and no box appears.
  EXPECT_EQ(controller->warnUserAboutQuitting(), RLTerminateNow);
  EXPECT_EQ(shownBox(window), nullptr);

  fillValidRequest();
  // Holds the submission inside collectURLsToCompress so it is still running for every check
  // below.
  request->holdSubmission = true;
  controller->submitRequest();
  const std::shared_ptr<RLSupportSubmitOperation> operation = request->submitOperation();
  ASSERT_NE(operation, nullptr);
  EXPECT_FALSE(controller->sendButton()->isEnabled());
  // The send button stays disabled and the progress indicator stays visible for as long as the
  // operation exists.
  EXPECT_TRUE(controller->progressIndicator()->isVisible());
  // A second send while one runs starts nothing.
  controller->submitRequest();
  EXPECT_EQ(request->submitOperation(), operation);

  // "Continue" keeps the program and the submission going.
  EXPECT_EQ(controller->warnUserAboutQuitting(), RLTerminateLater);
  QMessageBox *box = shownBox(window);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), RLSupportStrings::quitWarningMessage());
  ASSERT_NE(buttonTitled(box, "Continue"), nullptr);
  buttonTitled(box, "Continue")->click();
  EXPECT_EQ(terminateReplies, QList<bool>{false});
  EXPECT_EQ(terminateRequests, 0);
  EXPECT_EQ(request->submitOperation(), operation);

  // "Quit" cancels the submission and asks again, which now terminates at once.
  EXPECT_EQ(controller->warnUserAboutQuitting(), RLTerminateLater);
  box = shownBox(window);
  ASSERT_NE(box, nullptr);
  ASSERT_NE(buttonTitled(box, "Quit"), nullptr);
  // Quit cancels the operation, drops it from the request and requests termination once through
  // the environment.
  buttonTitled(box, "Quit")->click();
  EXPECT_EQ(terminateRequests, 1);
  EXPECT_TRUE(operation->isCancelled());
  EXPECT_EQ(request->submitOperation(), nullptr);
  EXPECT_EQ(controller->warnUserAboutQuitting(), RLTerminateNow);
  // After the cancelled submission, the send button and progress indicator are back in their idle
  // state.
  EXPECT_TRUE(controller->sendButton()->isEnabled());
  EXPECT_FALSE(controller->progressIndicator()->isVisible());
}

TEST_F(SupportWindow, SuccessNamesTheSenderAndClosesTheWindowWhenDismissed)
{
  fillValidRequest();
  request->addFile(QUrl::fromLocalFile(file(QStringLiteral("notes.txt"))));
  QWidget *window = showWindow();
  ASSERT_EQ(controller->messageTextView()->toPlainText(), "It stops at 40 %.");

  // Success is driven straight through succeed(), without any submission.
  request->succeed();
  QMessageBox *box = shownBox(window);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Request submission succeeded");
  // On failure, the informative text is printed so the missing address is easy to see.
  EXPECT_TRUE(box->informativeText().contains("ada@example.test")) << qPrintable(box->informativeText());
  // What was sent is gone from the window; the sender stays.
  EXPECT_EQ(controller->subjectTextField()->text(), "");
  EXPECT_EQ(controller->messageTextView()->toPlainText(), "");
  EXPECT_EQ(controller->nameTextField()->text(), "Ada Byron");
  EXPECT_TRUE(request->attachments().isEmpty());

  ASSERT_NE(buttonTitled(box, "OK"), nullptr);
  // OK closes the whole window, not only the box.
  buttonTitled(box, "OK")->click();
  EXPECT_FALSE(window->isVisible());
}

TEST_F(SupportWindow, FailureIsShownWithItsCauseAndTheWindowKeepsTheRequest)
{
  fillValidRequest();
  QWidget *window = showWindow();
  // The error is handed in directly; the box must show its description in either the text or the
  // informative text, so both are searched.
  request->failWithError(
      RLError::errorWithDomain(QStringLiteral("RLZendeskErrorDomain"), 503, QStringLiteral("Service unavailable")));
  QMessageBox *box = shownBox(window);
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->text().startsWith("Request submission failed")) << qPrintable(box->text());
  EXPECT_TRUE((box->text() + box->informativeText()).contains("Service unavailable"));
  box->close();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(controller->subjectTextField()->text(), "Import stops");
  EXPECT_EQ(controller->messageTextView()->toPlainText(), "It stops at 40 %.");
}

// Unlike the other sending tests, nothing holds this submission. It runs to its end on its own
// thread and reports back through the main loop, which waitUntil pumps for up to 20 seconds.
TEST_F(SupportWindow, ASubmissionReportsItsEndThroughTheWindow)
{
  // No help desk is configured in the tests, so the submission fails once it has packed the files.
  fillValidRequest();
  QWidget *window = showWindow();
  controller->submitRequest();
  ASSERT_NE(request->submitOperation(), nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return shownBox(window) != nullptr; }, 20s));
  EXPECT_TRUE(shownBox(window)->text().startsWith("Request submission failed")) << qPrintable(shownBox(window)->text());
  // At its end the request has no operation and the window is ready to send again, with the
  // message kept.
  EXPECT_EQ(request->submitOperation(), nullptr);
  EXPECT_TRUE(controller->sendButton()->isEnabled());
  EXPECT_FALSE(controller->progressIndicator()->isVisible());
  EXPECT_EQ(controller->messageTextView()->toPlainText(), "It stops at 40 %.");
}

TEST_F(SupportWindow, TheWindowFrameIsKeptBetweenRuns)
{
  QWidget *window = showWindow();
  // Size 640 by 560 is what the next window must come back with.
  window->setGeometry(120, 140, 640, 560);
  window->close();
  // The frame goes to the standard defaults under this key, not to the fixture's defaults file.
  EXPECT_FALSE(RLUserDefaults::standardUserDefaults().stringForKey("NSWindow Frame Support").isEmpty());

  // A controller made without an environment still reads the frame back when its window is built.
  auto next = RLSupportWindowController::make();
  next->setRequest(std::make_shared<TestRequest>(*defaults));
  EXPECT_EQ(next->window()->size(), QSize(640, 560));
}

TEST_F(SupportWindow, TheAttachmentsButtonCountsTheAttachments)
{
  // The count replaces %ld, so 0, 2 and then 1 attachments give the three titles below.
  RLSupportStrings::setAttachmentsButton(QStringLiteral("Attachments (%ld)…"));
  controller->window();
  EXPECT_EQ(controller->attachmentsButton()->text(), "Attachments (0)…");
  request->addFile(QUrl::fromLocalFile(file(QStringLiteral("a.log"))));
  request->addFile(QUrl::fromLocalFile(file(QStringLiteral("b.log"))));
  EXPECT_EQ(controller->attachmentsButton()->text(), "Attachments (2)…");
  request->removeAttachment(request->attachments().first());
  EXPECT_EQ(controller->attachmentsButton()->text(), "Attachments (1)…");
  EXPECT_EQ(controller->attachmentsButtonTitle(), "Attachments (1)…");
}

TEST_F(SupportWindow, TheScreenshotWellTakesScreenshotsAndMoviesOnce)
{
  showWindow();
  RLScreenshotImageView *well = controller->screenshotImageView();
  const QUrl shot = QUrl::fromLocalFile(image(QStringLiteral("shot.png")));
  const QUrl clip = QUrl::fromLocalFile(file(QStringLiteral("clip.mp4")));
  const QUrl notes = QUrl::fromLocalFile(file(QStringLiteral("notes.txt")));
  // A folder whose name ends in .png; the well refuses it, so it does not go by the name alone.
  const QUrl subfolder = QUrl::fromLocalFile(folder.filePath(QStringLiteral("Pictures.png")));
  ASSERT_TRUE(QDir().mkpath(subfolder.toLocalFile()));

  // Nothing of an accepted type: refused.
  EXPECT_FALSE(dropURLs(well, {subfolder, notes}).entered);
  EXPECT_TRUE(request->attachments().isEmpty());

  // A folder and a note among them are passed over.
  const DropOutcome first = dropURLs(well, {subfolder, shot, notes});
  EXPECT_TRUE(first.entered && first.dropped);
  EXPECT_EQ(request->screenshotURLs(), QList<QUrl>{shot});
  EXPECT_EQ(well->displayedURL(), shot);
  // A picture is shown as its own pixmap, not as a file icon.
  EXPECT_FALSE(well->isShowingFileIcon());
  EXPECT_FALSE(well->pixmap().isNull());

  // The same screenshot again adds nothing.
  EXPECT_TRUE(dropURLs(well, {shot}).dropped);
  EXPECT_EQ(request->attachments().size(), 1);

  // A movie is attached and shown as its file's icon.
  EXPECT_TRUE(dropURLs(well, {clip}).dropped);
  EXPECT_EQ(request->screenshotURLs(), (QList<QUrl>{shot, clip}));
  EXPECT_EQ(well->displayedURL(), clip);
  EXPECT_TRUE(well->isShowingFileIcon());
  EXPECT_FALSE(well->pixmap().isNull());

  // Removing the newest shows the one before, then nothing.
  request->removeAttachment(request->attachments().last());
  EXPECT_EQ(well->displayedURL(), shot);
  request->removeAttachment(request->attachments().last());
  EXPECT_TRUE(well->displayedURL().isEmpty());
  EXPECT_TRUE(well->pixmap().isNull());
}

TEST_F(SupportWindow, TheScreenshotWellFollowsOnlyItsCurrentRequest)
{
  // A free-standing well, so no window is involved.
  RLScreenshotImageView well;
  well.setSupportRequest(request);
  auto other = std::make_shared<TestRequest>(*defaults);
  const QUrl shot = QUrl::fromLocalFile(image(QStringLiteral("shot.png")));
  // The screenshot is added before the well follows this request, so setSupportRequest must read
  // attachments that already exist.
  other->addScreenshots({shot});
  well.setSupportRequest(other);
  EXPECT_EQ(well.displayedURL(), shot);
  // The request it left no longer moves it.
  request->addScreenshots({QUrl::fromLocalFile(image(QStringLiteral("other.png")))});
  EXPECT_EQ(well.displayedURL(), shot);
  // A null request empties the well.
  well.setSupportRequest(nullptr);
  EXPECT_TRUE(well.displayedURL().isEmpty());
}

TEST_F(SupportWindow, TheOpenPanelAddsTheChosenScreenshots)
{
  QWidget *window = showWindow();
  const QString shot = image(QStringLiteral("shot.png"));
  file(QStringLiteral("notes.txt"));

  // Cancelled: nothing.
  controller->attachScreenshot();
  auto *panel = window->findChild<QFileDialog *>();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFiles);
  panel->reject();
  EXPECT_TRUE(request->screenshotURLs().isEmpty());
  // Lets the rejected panel finish closing before the next one opens.
  test::pumpMainLoop(10ms);

  // Chosen: the screenshots go to the request, other files do not.
  controller->attachScreenshot();
  panel = window->findChild<QFileDialog *>(QStringLiteral("screenshotOpenPanel"));
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
  panel->setDirectory(folder.path());
  // What the user types into the name field: a screenshot and a note typed past the filter.
  auto *names = panel->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(names, nullptr);
  // Two quoted names in the name field select two files at once.
  names->setText(QStringLiteral("\"shot.png\" \"notes.txt\""));
  static_cast<QDialog *>(panel)->accept();
  // Only the PNG reaches the request; the controller leaves out notes.txt even though the dialog
  // returned it.
  EXPECT_EQ(request->screenshotURLs(), QList<QUrl>{QUrl::fromLocalFile(shot)});
}

TEST_F(SupportWindow, TheAttachmentsSheetListsTakesRemovesAndRevealsFiles)
{
  // Set before the sheet is built, so the table registers this type as a drag type ahead of
  // text/uri-list.
  request->setSupportedFileTypes({QStringLiteral("application/x-velmora-photos")});
  const QUrl first = QUrl::fromLocalFile(file(QStringLiteral("first.log")));
  const QUrl second = QUrl::fromLocalFile(file(QStringLiteral("second.log")));
  request->addFile(first);
  showWindow();
  // showAdvanced opens the attachments sheet; its controller is made once, and asking for it again
  // gives the same object.
  controller->showAdvanced();
  ASSERT_NE(controller->attachmentsSheet(), nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->attachmentsSheet()));
  const std::shared_ptr<RLSupportAttachmentsController> sheet = controller->attachmentsController();
  EXPECT_EQ(sheet->request(), request);
  EXPECT_EQ(controller->attachmentsController(), sheet);
  RLSupportAttachmentsTableView *table = sheet->attachmentsTableView();
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(controller->attachmentsSheet()->isAncestorOf(table));
  EXPECT_EQ(table->registeredDragTypes(),
            (QStringList{QStringLiteral("application/x-velmora-photos"), QStringLiteral("text/uri-list")}));
  RLSupportAttachmentsModel *rows = sheet->attachmentsArrayController();
  ASSERT_EQ(rows->rowCount(), 1);

  // A drop over a row is taken by the whole table and attaches the file after the others.
  const QPoint overFirstRow = table->visualRect(rows->index(0, 0)).center();
  const DropOutcome overRow = dropURLs(table->viewport(), {second}, overFirstRow);
  EXPECT_TRUE(overRow.moved);
  // The answer covers the whole viewport, so the answer holds wherever the drag moves over the
  // table.
  EXPECT_EQ(overRow.moveAnswerRect, table->viewport()->rect());
  EXPECT_TRUE(overRow.dropped);
  ASSERT_EQ(rows->rowCount(), 2);
  EXPECT_EQ(rows->attachmentAtRow(1)->url(), second);

  // A drag of the request's own type without any file is taken over the table but its drop is refused.
  QMimeData photos;
  // Data of the request's own type with no URLs, which the table accepts as a drag but cannot
  // attach.
  photos.setData(QStringLiteral("application/x-velmora-photos"), "1,2,3");
  const DropOutcome photoDrop = dragAndDrop(table->viewport(), photos);
  EXPECT_TRUE(photoDrop.entered);
  EXPECT_FALSE(photoDrop.dropped);
  // Plain text is not a drag the table takes.
  QMimeData text;
  text.setText(QStringLiteral("hello"));
  EXPECT_FALSE(dragAndDrop(table->viewport(), text).entered);
  EXPECT_EQ(rows->rowCount(), 2);

  // Revealing: nothing without a selection, the selected row's file with one.
  QList<QUrl> revealed;
  // Records the URL instead of opening a file browser.
  sheet->setFileRevealer([&](const QUrl &url) { revealed.append(url); });
  sheet->revealAttachment();
  EXPECT_TRUE(revealed.isEmpty());
  table->selectRow(1);
  const QPoint overSecondRow = table->visualRect(rows->index(1, 0)).center();
  // A click and then a double-click on the second row; the double-click reveals that row's file.
  QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, overSecondRow);
  QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, overSecondRow);
  EXPECT_EQ(revealed, QList<QUrl>{second});

  // Removing the selected row's attachment.
  table->selectRow(0);
  auto *remove = sheet->view()->findChild<QPushButton *>(QStringLiteral("removeAttachmentButton"));
  ASSERT_NE(remove, nullptr);
  remove->click();
  ASSERT_EQ(rows->rowCount(), 1);
  EXPECT_EQ(rows->attachmentAtRow(0)->url(), second);
  EXPECT_EQ(request->attachments().size(), 1);

  // An attachment that is not in the list changes nothing.
  sheet->removeAttachment(std::make_shared<RLSupportAttachment>(RLSupportFileURLPasteboardType, first, "first.log"));
  EXPECT_EQ(rows->rowCount(), 1);

  // The sheet closes and opens again with the same controller and rows.
  controller->attachmentsSheet()->reject();
  EXPECT_EQ(controller->attachmentsSheet(), nullptr);
  controller->showAdvanced();
  ASSERT_NE(controller->attachmentsSheet(), nullptr);
  // The same table widget comes back inside the reopened sheet.
  EXPECT_TRUE(controller->attachmentsSheet()->isAncestorOf(table));
  EXPECT_EQ(rows->rowCount(), 1);
}

TEST_F(SupportWindow, TheChosenLibraryIsAttached)
{
  auto photos =
      std::make_shared<TestLibrary>(QStringLiteral("Photos"), QStringLiteral("/libraries/Photos.photoslibrary"));
  auto archive =
      std::make_shared<TestLibrary>(QStringLiteral("Archive"), QStringLiteral("/libraries/Archive.photoslibrary"));
  request->setLibraries({photos, archive});
  // The chooser is filled from the request's libraries without the window being shown.
  const std::shared_ptr<RLSupportAttachmentsController> sheet = controller->attachmentsController();
  auto *chooser = sheet->view()->findChild<QComboBox *>(QStringLiteral("libraryChooser"));
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(chooser->count(), 2);

  // Nothing chosen: nothing attached.
  sheet->addLibraryData();
  EXPECT_TRUE(request->addedLibraries.isEmpty());

  chooser->setCurrentIndex(1);
  EXPECT_EQ(sheet->selectedLibrary(), archive);
  sheet->addLibraryData();
  EXPECT_EQ(request->addedLibraries, QList<RLSupportLibraryObjectPtr>{archive});

  // A library that leaves the request's list is no longer chosen.
  request->setLibraries({photos});
  EXPECT_EQ(chooser->count(), 1);
  EXPECT_EQ(sheet->selectedLibrary(), nullptr);
}

// Paste takes plain text only when the clipboard holds no URLs, so a file's path that comes along
// with the file as text is not inserted.
TEST(SupportMessageTextView, TakesPlainTextButNotFiles)
{
  RLSupportMessageTextView view;
  struct Case
  {
    const char *name;
    bool withText;
    bool withURLs;
    bool inserted;
  };
  for (const Case &c : {Case{"text", true, false, true}, Case{"files with their paths as text", true, true, false},
                        Case{"files", false, true, false}}) {
    SCOPED_TRACE(c.name);
    view.clear();
    // QClipboard::setMimeData takes ownership of the data, so the test does not delete it.
    auto *data = new QMimeData;
    if (c.withText)
      data->setText(QStringLiteral("/home/ada/report.txt"));
    if (c.withURLs)
      data->setUrls({QUrl::fromLocalFile(QStringLiteral("/home/ada/report.txt"))});
    QApplication::clipboard()->setMimeData(data);
    // canPaste must agree with what paste then does.
    EXPECT_EQ(view.canPaste(), c.inserted);
    view.paste();
    EXPECT_EQ(view.toPlainText().isEmpty(), !c.inserted);
  }
}
