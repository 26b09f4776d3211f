/*
 * Tests how errors reach a presenter: waiting on a presenter directly, the blocking form a
 * background operation uses to ask its delegate on the main thread, cancelling that wait, routing
 * child operations through their parent, and the window and view delegates that show message-box
 * sheets. Each operation test starts the body on a background thread and pumps the main loop with
 * waitUntil until the operation finishes. The pumping is needed because delegates answer on the
 * main thread and would otherwise never be reached. Sheets are driven by finding the visible
 * QMessageBox child of the window and clicking one of its buttons by title.
 */
#include "tests/appfoundation/AppFoundationTestSupport.h"

#include "appfoundation/operations/KLErrorPresenters.h"
#include "foundation/runtime/RLMainThread.h"
#include "tests/support/TestSupport.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QWidget>

#include <gtest/gtest.h>

using namespace velmora;
using namespace kltest;

namespace {

// The shown message box of a window, once it is up.
QMessageBox *waitForSheet(QWidget *window)
{
  QMessageBox *box = nullptr;
  // waitUntil pumps the main loop until the predicate holds, but its outcome is not checked here.
  // A box that never appeared or never became visible comes back as whatever the last search
  // found, possibly null, so callers assert on the result.
  velmora::test::waitUntil([&] {
    box = window->findChild<QMessageBox *>();
    return box && box->isVisible();
  });
  return box;
}

// Clicks the first button whose text matches exactly. When none matches, the test is marked failed
// but keeps running.
void clickButtonTitled(QMessageBox *box, const QString &title)
{
  for (QAbstractButton *button : box->buttons()) {
    if (button->text() == title) {
      button->click();
      return;
    }
  }
  ADD_FAILURE() << "no button " << title.toStdString();
}

// Runs `body` as an application operation in the background and pumps the main loop until it finished.
template <class Op>
void runInBackground(const std::shared_ptr<Op> &op)
{
  op->startInBackground();
  // The wait is bounded at twenty seconds. ASSERT_TRUE in a void helper returns only from this
  // helper, so the calling test goes on after a timeout.
  ASSERT_TRUE(velmora::test::waitUntil([&] { return op->isFinished(); }, std::chrono::seconds(20)));
}

// A presenter that answers twice, as a faulty one might.
class TwiceAnsweringPresenter : public KLErrorPresenter
{
public:
  // The handler is called twice, first with the given error and then with none, so tests can check
  // that only the first answer counts.
  void presentError(const RLError &error, KLErrorCompletionHandler handler) override
  {
    handler(error);
    handler(RLError());
  }
};

} // namespace

TEST(KLErrorPresentation, AwaitingAPresenterTakesItsFirstAnswer)
{
  // The no-op presenter answers with the error it was shown. The wait therefore yields a failed
  // result carrying that error, and error() remembers it.
  KLNoopErrorPresenter noop;
  velmora::RLResult<> handedBack = noop.presentErrorAndWait(plainError());
  ASSERT_FALSE(handedBack);
  EXPECT_EQ(handedBack.error(), plainError());
  EXPECT_EQ(noop.error(), plainError());

  // A block presenter answers with its block's return value; returning no error turns the wait
  // into a success.
  KLBlockErrorPresenter resolving([](const RLError &) { return RLError(); });
  EXPECT_TRUE(resolving.presentErrorAndWait(plainError()));

  TwiceAnsweringPresenter twice;
  // With two answers, the wait keeps the first one (code 4), not the later empty error that would
  // have meant success.
  velmora::RLResult<> first = twice.presentErrorAndWait(plainError(4));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().code(), 4);
}

TEST(KLErrorPresentation, BlockingFormShowsOnlyRecoverableErrorsThroughTheDelegate)
{
  // Each case holds the error to present, whether the operation has a delegate, the delegate's
  // answer, the expected result and the expected number of presentations.
  struct Case
  {
    RLError error;
    bool withDelegate;
    RLError answer;
    RLError expected;
    int presentations;
  };
  // Only a recoverable error with a delegate is presented. The empty error and the plain error
  // both come back as none without asking, even though the delegate would answer plainError(5). A
  // recoverable error with no delegate also yields none. With a delegate, the result is the
  // delegate's answer: none, or plainError(6).
  const Case cases[] = {
      {RLError(), true, RLError(), RLError(), 0},
      {plainError(), true, plainError(5), RLError(), 0}, // no recovery: neither shown nor returned
      {recoverableError(), false, RLError(), RLError(), 0},
      {recoverableError(), true, RLError(), RLError(), 1},
      {recoverableError(), true, plainError(6), plainError(6), 1},
  };
  for (const Case &c : cases) {
    auto presenter = std::make_shared<RecordingPresenter>();
    presenter->answer = c.answer;
    // Starts at plainError(99) so a body that never assigns fails the comparison.
    RLError result = plainError(99);
    auto op = std::make_shared<BlockKLOperation<int>>([&](BlockKLOperation<int> &self) {
      result = self.presentErrorOnMainThreadAndWait(c.error);
      return 0;
    });
    if (c.withDelegate)
      op->setDelegate(presenter);
    runInBackground(op);
    EXPECT_EQ(result, c.expected) << c.error.code() << c.withDelegate;
    EXPECT_EQ(presenter->count(), c.presentations);
    // Every recorded presentation must come from the thread running the test, which is the main
    // thread pumping the loop.
    for (const std::thread::id &thread : presenter->threads)
      EXPECT_EQ(thread, std::this_thread::get_id()) << "the delegate is asked on the main thread";
  }
}

TEST(KLErrorPresentation, BlockingFormIsRefusedOnTheMainThread)
{
  auto presenter = std::make_shared<RecordingPresenter>();
  auto op = std::make_shared<BlockKLOperation<int>>([](auto &) { return 0; });
  op->setDelegate(presenter);
  // Called directly on the main thread, the blocking form hands the error back as given and never
  // asks the delegate. Waiting there for an answer delivered on that same thread could not finish.
  const RLError handedBack = op->presentErrorOnMainThreadAndWait(recoverableError(3));
  EXPECT_EQ(handedBack.domain(), QStringLiteral("TestDomain"));
  EXPECT_EQ(handedBack.code(), 3);
  EXPECT_EQ(presenter->count(), 0);
}

namespace {

// A presenter that never answers, as a sheet the user leaves open.
class SilentPresenter : public RecordingPresenter
{
public:
  // Records the error and keeps the handler without calling it, under the base's mutex. The
  // presentation count rises while the waiting body stays blocked.
  void presentError(const RLError &error, KLErrorCompletionHandler handler) override
  {
    std::lock_guard lock(mutex);
    presented << error;
    handlers << std::move(handler);
  }
  QList<KLErrorCompletionHandler> handlers;
};

} // namespace

TEST(KLErrorPresentation, CancellingTheWaitForAnAnswerIsTheOperationsCancellation)
{
  auto presenter = std::make_shared<SilentPresenter>();
  RLError result;
  auto op = std::make_shared<BlockKLOperation<int>>([&](BlockKLOperation<int> &self) {
    result = self.presentErrorOnMainThreadAndWait(recoverableError());
    return 0;
  });
  // The name shows up in the cancellation's description checked below.
  op->setName(QStringLiteral("import"));
  op->setDelegate(presenter);
  op->startInBackground();
  // Waiting until the presentation is recorded makes sure the cancel arrives while the body is
  // blocked in the wait, not before the body reached it.
  ASSERT_TRUE(velmora::test::waitUntil([&] { return presenter->count() == 1; }));
  // Cancelling the operation ends the wait with the operation's cancellation error instead of an
  // answer. That error also counts as a user cancellation.
  op->cancel();
  ASSERT_TRUE(velmora::test::waitUntil([&] { return op->isFinished(); }, std::chrono::seconds(20)));
  EXPECT_EQ(result.domain(), RLErrorDomain);
  EXPECT_EQ(result.code(), RLErrorOperationCancelled);
  EXPECT_EQ(result.localizedDescription(), QStringLiteral("The import operation was cancelled"));
  EXPECT_TRUE(result.isUserCancelledError());
}

TEST(KLErrorPresentation, ChildrenAskTheirParentFirst)
{
  auto parentPresenter = std::make_shared<RecordingPresenter>();
  auto childPresenter = std::make_shared<RecordingPresenter>();

  // Blocking form: the parent's answer is the child's, and the child's own delegate is not asked.
  parentPresenter->answer = plainError(11);
  RLError blockingResult;
  auto parent = std::make_shared<BlockKLOperation<int>>([&](BlockKLOperation<int> &self) {
    auto child = std::make_shared<BlockKLOperation<int>>([&](BlockKLOperation<int> &me) {
      // The child sets its own delegate inside its body, yet the blocking form still asks the
      // parent's delegate and stops there.
      me.setDelegate(childPresenter);
      blockingResult = me.presentErrorOnMainThreadAndWait(recoverableError());
      return 0;
    });
    return self.performSubOperation(child, qint64(1));
  });
  parent->setDelegate(parentPresenter);
  runInBackground(parent);
  EXPECT_EQ(blockingResult, plainError(11));
  EXPECT_EQ(parentPresenter->count(), 1);
  EXPECT_EQ(childPresenter->count(), 0);

  // Asynchronous form: a parent that resolves the error lets the child's own delegate present it next; a parent
  // that leaves an error stops there.
  for (const bool parentResolves : {true, false}) {
    parentPresenter = std::make_shared<RecordingPresenter>();
    childPresenter = std::make_shared<RecordingPresenter>();
    // When the parent resolves, the child's delegate is asked next and its plainError(13) becomes
    // the result. When the parent leaves plainError(12), that error is the result and the child's
    // delegate is never asked.
    parentPresenter->answer = parentResolves ? RLError() : plainError(12);
    childPresenter->answer = plainError(13);
    std::optional<velmora::RLResult<>> asyncResult;
    auto syncParent = std::make_shared<BlockKLOperation<int>>([&](BlockKLOperation<int> &self) {
      auto child = std::make_shared<AsyncKLOperation<int>>([&](AsyncKLOperation<int> &me) {
        // The result is stored in an optional so the checks can tell a body that never ran from
        // one that got an answer.
        asyncResult.emplace(me.presentErrorOnMainThread(recoverableError()));
        return 0;
      });
      child->setDelegate(childPresenter);
      return self.performSubOperation(child, qint64(1));
    });
    syncParent->setDelegate(parentPresenter);
    runInBackground(syncParent);
    ASSERT_TRUE(asyncResult.has_value());
    ASSERT_FALSE(*asyncResult);
    EXPECT_EQ(asyncResult->error(), parentResolves ? plainError(13) : plainError(12));
    EXPECT_EQ(parentPresenter->count(), 1);
    EXPECT_EQ(childPresenter->count(), parentResolves ? 1 : 0);
  }
}

TEST(KLErrorPresentation, WindowSheetsAnswerWithWhatTheRecoveryLeaves)
{
  QWidget window;
  window.resize(400, 300);
  window.show();
  // The delegate is held here by shared_ptr; operations do not keep their delegate alive.
  auto delegate = std::make_shared<KLWindowOperationDelegate>(&window);

  // A cancellation is never shown.
  int cancelledCalls = 0;
  RLError cancelledAnswer = plainError();
  // A user-cancelled error is answered before presentError returns, with no error, and no message
  // box is created.
  delegate->presentError(RLError::userCancelledError(), [&](const RLError &remaining) {
    cancelledAnswer = remaining;
    ++cancelledCalls;
  });
  EXPECT_EQ(cancelledCalls, 1);
  EXPECT_TRUE(cancelledAnswer.isNull());
  EXPECT_EQ(window.findChild<QMessageBox *>(), nullptr);

  // An operation's blocking presentation shows one sheet on the window and returns the option's follow-up error.
  RLError result;
  auto op = std::make_shared<BlockKLOperation<int>>([&](BlockKLOperation<int> &self) {
    // The recoverable error carries plainError(21) as its option's follow-up, so clicking Retry
    // resolves to that error rather than none.
    result = self.presentErrorOnMainThreadAndWait(recoverableError(1, plainError(21)));
    return 0;
  });
  op->setDelegate(delegate);
  op->startInBackground();
  QMessageBox *sheet = waitForSheet(&window);
  ASSERT_NE(sheet, nullptr);
  // Exactly one sheet: the blocking presentation must not stack a second box on the window.
  EXPECT_EQ(window.findChildren<QMessageBox *>().size(), 1);
  clickButtonTitled(sheet, QStringLiteral("Retry"));
  ASSERT_TRUE(velmora::test::waitUntil([&] { return op->isFinished(); }));
  EXPECT_EQ(result, plainError(21));
}

TEST(KLErrorPresentation, ViewsPresentOnTheirWindowAndSkipCancellations)
{
  QWidget window;
  // The window owns the view through its Qt parent, and the delegate reaches the window through
  // the view.
  auto *view = new QWidget(&window);
  window.resize(400, 300);
  window.show();
  auto delegate = std::make_shared<KLViewOperationDelegate>(view);

  std::optional<RLError> cancelledAnswer;
  // Unlike the window delegate's test, this cancellation answer is awaited with waitUntil, so it
  // may arrive on a later turn of the loop.
  delegate->presentError(RLError::userCancelledError(), [&](const RLError &remaining) { cancelledAnswer = remaining; });
  ASSERT_TRUE(velmora::test::waitUntil([&] { return cancelledAnswer.has_value(); }));
  EXPECT_TRUE(cancelledAnswer->isNull());
  EXPECT_EQ(window.findChild<QMessageBox *>(), nullptr);

  std::optional<RLError> answer;
  // This recoverable error has no follow-up, so choosing Retry leaves no error.
  delegate->presentError(recoverableError(), [&](const RLError &remaining) { answer = remaining; });
  QMessageBox *sheet = waitForSheet(&window);
  ASSERT_NE(sheet, nullptr);
  clickButtonTitled(sheet, QStringLiteral("Retry"));
  ASSERT_TRUE(velmora::test::waitUntil([&] { return answer.has_value(); }));
  EXPECT_TRUE(answer->isNull());
}
