/*
 * Tests how errors become alerts and how alert controllers produce their replies. Covered are
 * building an alert from an error's description, suggestion, recovery options and help anchor;
 * presenting it as a window-modal sheet or an application-modal box; sending help to a web base or
 * a help book; and running alerts for worker threads on the main thread. A modal box runs its own
 * event loop, so whenBoxShows starts a polling timer before the blocking call, and the timer
 * answers the box from inside that loop. HelpCapture replaces the help openers and MemoryDefaults
 * replaces the standard defaults accessor, so no real help opens and no real preference is
 * written.
 */
#include "tests/support/TestSupport.h"
#include "ui/appkit/RLAlertController.h"
#include "ui/appkit/RLAppKitSupport.h"
#include "ui/appkit/RLErrorAlertController.h"

#include "foundation/core/RLErrorBuilder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPainter>
#include <QTimer>

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace velmora;

namespace {

QMessageBox *shownBox(QWidget *window = nullptr)
{
  // With a window, only visible boxes parented to it are searched. Otherwise, or when none is
  // found, the active modal widget is used, which is how application-modal boxes are found.
  if (window)
    for (QMessageBox *box : window->findChildren<QMessageBox *>())
      if (box->isVisible())
        return box;
  return qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
}

QAbstractButton *buttonTitled(QMessageBox *box, const QString &title)
{
  for (QAbstractButton *button : box->buttons())
    if (button->text() == title)
      return button;
  return nullptr;
}

// Answers the next modal box with `act` once it shows (the box runs its own event loop meanwhile).
void whenBoxShows(std::function<void(QMessageBox *)> act)
{
  // Created on the heap because this function returns before the box exists; it deletes itself
  // with deleteLater once it has answered.
  auto *timer = new QTimer;
  timer->setInterval(5);
  // Fires every 5 ms inside the box's own event loop, and stops before calling act so that act
  // runs only once.
  QObject::connect(timer, &QTimer::timeout, [timer, act = std::move(act)] {
    if (QMessageBox *box = shownBox(); box && box->isVisible()) {
      timer->stop();
      timer->deleteLater();
      act(box);
    }
  });
  timer->start();
}

// Replaces the help openers with recorders: web URLs go to urls, and help-book requests go to
// books as book#anchor.
struct HelpCapture
{
  QList<QUrl> urls;
  QStringList books;
  HelpCapture()
  {
    RLSetHelpOpeners(
        [this](const QUrl &url) { urls.append(url); },
        [this](const QString &book, const QString &anchor) { books.append(book + QLatin1Char('#') + anchor); });
  }
};

struct MemoryDefaults
{
  QVariantMap values;
  // Copied before the constructor swaps in the in-memory accessor, and put back by the destructor.
  RLUserDefaultsAccess saved = RLStandardUserDefaults();
  MemoryDefaults()
  {
    RLStandardUserDefaults() = {[this](const QString &key) { return values.value(key); },
                                [this](const QString &key, const QVariant &value) { values.insert(key, value); }};
  }
  ~MemoryDefaults() { RLStandardUserDefaults() = saved; }
};

// An error with two recovery options. Try Again records 0 and recovers with a none error; Force
// Quit records 1 and hands back recoveryError. Both closures copy the pointer, so they can run
// long after this call returns.
RLError recoverableError(QList<int> *chosen, RLError recoveryError = {})
{
  return RLErrorBuilder::buildErrorWithBlock([&](RLErrorBuilder &builder) {
    builder.setDomain(QStringLiteral("KLErrorDomain"));
    builder.setCode(1612);
    builder.setLocalizedDescription(QStringLiteral("The photo application did not quit."));
    builder.setLocalizedRecoverySuggestion(QStringLiteral("Quit it yourself and try again."));
    builder.setHelpAnchor(QStringLiteral("quitting"));
    builder.addRecoveryOptionWithTitle(QStringLiteral("Try Again"), [chosen](const RLError &) {
      chosen->append(0);
      return RLError();
    });
    builder.addRecoveryOptionWithTitle(QStringLiteral("Force Quit"), [chosen, recoveryError](const RLError &) {
      chosen->append(1);
      return recoveryError;
    });
  });
}

} // namespace

// The option titles become the buttons in order, and a help anchor turns the help button on.
TEST(RLErrorAlert, AlertFromAnError)
{
  QList<int> chosen;
  const std::unique_ptr<RLAlert> alert = rl_alertWithError(recoverableError(&chosen));
  EXPECT_EQ(alert->messageText, QStringLiteral("The photo application did not quit."));
  EXPECT_EQ(alert->informativeText, QStringLiteral("Quit it yourself and try again."));
  EXPECT_EQ(alert->buttonTitles(), (QStringList{QStringLiteral("Try Again"), QStringLiteral("Force Quit")}));
  EXPECT_EQ(alert->alertStyle, RLAlertStyleCritical);
  EXPECT_TRUE(alert->showsHelp);

  const std::unique_ptr<RLAlert> plain =
      rl_alertWithError(RLError(QStringLiteral("D"), 1).withUserInfoValue(RLErrorStyleKey, 1));
  EXPECT_TRUE(plain->informativeText.isEmpty());
  EXPECT_EQ(plain->alertStyle, RLAlertStyleInformational);
  EXPECT_FALSE(plain->showsHelp);
  EXPECT_TRUE(plain->buttonTitles().isEmpty());
}

TEST(RLErrorAlert, ChoosingAnOptionRunsItsRecoveryAndHandsBackItsError)
{
  QList<int> chosen;
  const RLError follow(QStringLiteral("KLErrorDomain"), 1101,
                       {{NSLocalizedDescriptionKey, QStringLiteral("Still running")}});
  QWidget window;
  window.resize(400, 300);
  window.show();

  std::optional<RLError> received;
  // With a window the error appears as a window-modal sheet and the handler runs later, so the
  // test waits for it.
  rl_presentError(recoverableError(&chosen, follow), &window, [&](const RLError &error) { received = error; });
  QMessageBox *box = shownBox(&window);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  buttonTitled(box, QStringLiteral("Force Quit"))->click();
  ASSERT_TRUE(velmora::test::waitUntil([&] { return received.has_value(); }));
  EXPECT_EQ(chosen, QList<int>{1});
  EXPECT_EQ(*received, follow);

  // Application-modal: the handler has run when the call returns; the first option answers none.
  received.reset();
  // Without a window the call blocks in a modal box, so the click is arranged before the call.
  whenBoxShows([](QMessageBox *shown) { buttonTitled(shown, QStringLiteral("Try Again"))->click(); });
  rl_presentError(recoverableError(&chosen, follow), [&](const RLError &error) { received = error; });
  ASSERT_TRUE(received.has_value());
  EXPECT_TRUE(received->isNull());
  EXPECT_EQ(chosen, (QList<int>{1, 0}));

  // Nothing for a none error; none for an error without an attempter, whatever the button.
  bool called = false;
  // A none error shows nothing and never calls the handler.
  rl_presentError(RLError(), &window, [&](const RLError &) { called = true; });
  EXPECT_FALSE(called);
  whenBoxShows([](QMessageBox *shown) { shown->buttons().first()->click(); });
  // An error without recovery options still shows a box, and any button answers it with a none
  // error.
  rl_presentError(RLError(QStringLiteral("D"), 3), [&](const RLError &error) { called = error.isNull(); });
  EXPECT_TRUE(called);
}

TEST(RLErrorAlert, ResponsesOutsideTheOptionsReachNoRecovery)
{
  QList<int> chosen;
  auto controller = std::make_shared<RLErrorAlertController>(recoverableError(&chosen));
  // Cancel, one past the last option, one before the first, and a far negative value: each still
  // calls the handler, with a none error, and runs no recovery.
  for (int response : {RLModalResponseCancel, RLAlertFirstButtonReturn + 2, RLAlertFirstButtonReturn - 1, -5000}) {
    std::optional<RLError> received;
    controller->handleResponse(response, [&](const RLError &error) { received = error; });
    ASSERT_TRUE(received.has_value());
    EXPECT_TRUE(received->isNull());
  }
  EXPECT_TRUE(chosen.isEmpty());
}

TEST(RLErrorAlert, HelpGoesToTheWebBaseOrTheHelpBook)
{
  HelpCapture help;
  MemoryDefaults defaults;
  // With no base URL in the defaults, the anchor goes to the help book.
  RLOpenHelpAnchor(QStringLiteral("quitting"));
  ASSERT_EQ(help.books.size(), 1);
  EXPECT_TRUE(help.books.first().endsWith(QStringLiteral("#quitting")));

  defaults.values.insert(RLURLHelpBaseURL, QStringLiteral("https://help.example.org/velmora"));
  EXPECT_EQ(RLHelpBaseURL(), QStringLiteral("https://help.example.org/velmora"));
  RLOpenHelpAnchor(QStringLiteral("quitting"));
  ASSERT_EQ(help.urls.size(), 1);
  // The base gets a slash, then the anchor and .html, appended.
  EXPECT_EQ(help.urls.first(), QUrl(QStringLiteral("https://help.example.org/velmora/quitting.html")));
  // Anchors with path separators, parent references or no text are dropped; the unchanged URL
  // count below shows that none of them opened.
  for (const QString &bad : {QStringLiteral("../secrets"), QStringLiteral("a/b"), QString()})
    RLOpenHelpAnchor(bad);
  // A base that does not parse as a URL opens no URL either.
  defaults.values.insert(RLURLHelpBaseURL, QStringLiteral("::not a url"));
  RLOpenHelpAnchor(QStringLiteral("quitting"));
  EXPECT_EQ(help.urls.size(), 1);

  // The help button of a sheet opens the anchor and leaves the sheet open.
  defaults.values.insert(RLURLHelpBaseURL, QStringLiteral("https://help.example.org/velmora/"));
  QList<int> chosen;
  QWidget window;
  window.show();
  bool ended = false;
  rl_presentError(recoverableError(&chosen), &window, [&](const RLError &) { ended = true; });
  QMessageBox *box = shownBox(&window);
  ASSERT_TRUE(box);
  box->button(QMessageBox::Help)->click();
  velmora::test::pumpMainLoop();
  EXPECT_EQ(help.urls.size(), 2);
  EXPECT_TRUE(box->isVisible());
  EXPECT_FALSE(ended);
  // Try Again ends the sheet, so the window is not destroyed with a box still open.
  buttonTitled(box, QStringLiteral("Try Again"))->click();
  ASSERT_TRUE(velmora::test::waitUntil([&] { return ended; }));
}

// Each button pairs a title with a closure; only the clicked button's closure runs, and its value
// becomes the reply. The last configuration value titles the suppression checkbox.
TEST(RLAlertController, TheChosenButtonsClosureGivesTheReply)
{
  enum class Choice { None, Keep, Replace };
  int keepCalls = 0, replaceCalls = 0;
  RLAlertConfiguration<Choice> config{QStringLiteral("Replace the library?"),
                                      QString(),
                                      {{QStringLiteral("Keep"),
                                        [&] {
                                          ++keepCalls;
                                          return Choice::Keep;
                                        }},
                                       {QStringLiteral("Replace"),
                                        [&] {
                                          ++replaceCalls;
                                          return Choice::Replace;
                                        }}},
                                      RLAlertStyleWarning,
                                      std::nullopt,
                                      QStringLiteral("Do not ask again")};

  whenBoxShows([](QMessageBox *box) {
    EXPECT_TRUE(box->informativeText().isEmpty());
    ASSERT_TRUE(box->checkBox() && box->checkBox()->isVisible());
    box->checkBox()->setChecked(true);
    buttonTitled(box, QStringLiteral("Replace"))->click();
  });
  // runAlert blocks in a modal loop, and the armed timer answers it from inside that loop.
  const RLAlertResponse<Choice> response = RLAlertController<Choice>::runAlert(config);
  EXPECT_EQ(response.reply(), Choice::Replace);
  // The checkbox state reads 1 when checked; without a title it reads 0, as the second run shows.
  EXPECT_EQ(response.suppressionButtonState(), std::optional<int>(1));
  EXPECT_EQ(keepCalls, 0);
  EXPECT_EQ(replaceCalls, 1);

  // Without a suppression title the box is hidden and reports off.
  config.suppressionButtonTitle.reset();
  whenBoxShows([](QMessageBox *box) {
    EXPECT_FALSE(box->checkBox()->isVisible());
    buttonTitled(box, QStringLiteral("Keep"))->click();
  });
  const RLAlertResponse<Choice> second = RLAlertController<Choice>(config).runAlert();
  EXPECT_EQ(second.reply(), Choice::Keep);
  EXPECT_EQ(second.suppressionButtonState(), std::optional<int>(0));
  EXPECT_EQ(replaceCalls, 1);
}

TEST(RLAlertController, SheetsAndWorkerThreads)
{
  HelpCapture help;
  RLAlertConfiguration<bool> config{
      QStringLiteral("Merge?"),
      QStringLiteral("Photos are copied."),
      {{QStringLiteral("Merge"), [] { return true; }}, {QStringLiteral("Cancel"), [] { return false; }}},
      RLAlertStyleInformational,
      QStringLiteral("merging"),
      std::nullopt};
  QWidget window;
  window.show();
  RLAlertController<bool> controller(config);
  std::optional<RLAlertResponse<bool>> answer;
  // beginAlert shows a sheet on the window and returns at once; the response arrives later through
  // the handler.
  controller.beginAlert(&window, [&](RLAlertResponse<bool> response) { answer.emplace(response); });
  QMessageBox *box = shownBox(&window);
  ASSERT_TRUE(box);
  box->button(QMessageBox::Help)->click();
  // No book name comes before the #, so the record holds only the anchor.
  EXPECT_EQ(help.books, QStringList{QStringLiteral("#merging")});
  EXPECT_TRUE(box->isVisible());
  buttonTitled(box, QStringLiteral("Cancel"))->click();
  ASSERT_TRUE(velmora::test::waitUntil([&] { return answer.has_value(); }));
  EXPECT_FALSE(answer->reply());

  // From a worker thread: the alert runs on the main thread and the worker receives the response.
  std::atomic<int> fromWorker{-1};
  whenBoxShows([](QMessageBox *shown) { buttonTitled(shown, QStringLiteral("Merge"))->click(); });
  // The worker blocks while the box runs on the main thread, and the main thread keeps its loop
  // running meanwhile through waitUntil.
  std::thread worker([&] { fromWorker = RLAlertController<bool>::runAlertFromAnyThread(config).reply() ? 1 : 0; });
  ASSERT_TRUE(velmora::test::waitUntil([&] { return fromWorker != -1; }));
  // Joined only after the answer has arrived, so the main thread never blocks while the worker
  // waits on it.
  worker.join();
  EXPECT_EQ(fromWorker, 1);

  // The class-level run, as an operation's thread calls it, also shows the alert on the main thread.
  fromWorker = -1;
  whenBoxShows([](QMessageBox *shown) { buttonTitled(shown, QStringLiteral("Cancel"))->click(); });
  std::thread operation([&] { fromWorker = RLAlertController<bool>::runAlert(config).reply() ? 1 : 0; });
  ASSERT_TRUE(velmora::test::waitUntil([&] { return fromWorker != -1; }));
  operation.join();
  EXPECT_EQ(fromWorker, 0);
}

TEST(RLDrawing, RoundedRectangles)
{
  QPainterPath plain, rounded;
  // A zero horizontal radius gives square corners, so the point near the corner lies inside; radii
  // 8 and 4 cut that corner off.
  RLAddRoundedRectToPath(plain, QRectF(0, 0, 40, 20), 0, 5);
  RLAddRoundedRectToPath(rounded, QRectF(0, 0, 40, 20), 8, 4);
  EXPECT_TRUE(plain.contains(QPointF(0.5, 0.5)));
  EXPECT_FALSE(rounded.contains(QPointF(0.5, 0.5)));
  EXPECT_TRUE(rounded.contains(QPointF(20, 10)));
  // The answer keeps x and adds the height to y: (3, 4) with a height of 20 gives (3, 24).
  EXPECT_EQ(RLRectTopLeft(QRectF(3, 4, 10, 20)), QPointF(3, 24));
  QImage image(40, 20, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setBrush(Qt::black);
  RLFillRoundedRect(&painter, QRectF(0, 0, 40, 20), 8, 4);
  painter.end();
  // The filled rounded rectangle leaves the corner pixel transparent and makes the centre pixel
  // opaque.
  EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(image.pixel(20, 10)), 255);
}

TEST(RLErrorAlert, SimpleSheetFormatsItsText)
{
  QWidget window;
  window.show();
  // %ld and %@ are filled in order from the extra arguments, giving "12 photos in Desktop".
  QPointer<RLAlert> alert =
      RLSimpleAlertSheet(QStringLiteral("Export finished"), &window, QStringLiteral("%ld photos in %@"), qint64(12),
                         QStringLiteral("Desktop"));
  QMessageBox *box = shownBox(&window);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text(), QStringLiteral("Export finished"));
  EXPECT_EQ(box->informativeText(), QStringLiteral("12 photos in Desktop"));
  ASSERT_EQ(box->buttons().size(), 1);
  EXPECT_EQ(box->buttons().first()->text(), QStringLiteral("OK"));
  box->buttons().first()->click();
  // The alert deletes itself later; delivering deferred deletes on each turn lets the QPointer
  // become null.
  EXPECT_TRUE(velmora::test::waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return alert.isNull();
  }));
}
