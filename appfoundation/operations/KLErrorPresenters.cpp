/*
 * Implements the presenters and delegates that show errors and alerts for operations, and the
 * operation that runs checks before a job. Each error ends in a completion handler that gets the
 * error left over, or a null error when it was resolved or not worth showing. Block and no-op
 * presenters answer at once on the caller's thread, while window and view delegates move to the
 * main thread. Alerts run on the main thread while the caller waits for the response.
 * KLCheckErrorsOperation hands each failed check to its presenter and turns what remains into the
 * operation's error.
 */
#include "appfoundation/operations/KLErrorPresenters.h"

#include "foundation/files/RLSystemFunctions.h"
#include "foundation/runtime/RLMainThread.h"
#include "ui/appkit/RLAlertController.h"
#include "ui/appkit/RLErrorAlertController.h"

#include <QWidget>

namespace velmora {

// ---------------------------------------------------------------------------------------------------------------
// Block and no-op presenters

KLBlockErrorPresenter::KLBlockErrorPresenter(Block block) : m_block(std::move(block))
{}

std::shared_ptr<KLBlockErrorPresenter> KLBlockErrorPresenter::errorPresenter(Block block)
{
  return std::make_shared<KLBlockErrorPresenter>(std::move(block));
}

void KLBlockErrorPresenter::presentError(const RLError &error, KLErrorCompletionHandler completionHandler)
{
  // Without a block the error is handed back as it came, unresolved.
  const RLError remaining = m_block ? m_block(error) : error;
  if (completionHandler)
    completionHandler(remaining);
}

RLError KLNoopErrorPresenter::error() const
{
  return m_error.get();
}

void KLNoopErrorPresenter::setError(const RLError &error)
{
  m_error.set(error);
}

void KLNoopErrorPresenter::presentError(const RLError &error, KLErrorCompletionHandler completionHandler)
{
  // The latest error overwrites any earlier one; it is still passed on, so the caller sees it as
  // unresolved.
  m_error.set(error);
  if (completionHandler)
    completionHandler(error);
}

// ---------------------------------------------------------------------------------------------------------------
// Windows and views

namespace {

// Shows `error` on `window` (application-modal without one) and hands the remaining error to the handler once.
// Cancellations and empty errors are answered at once with none.
void presentOnWindow(const RLError &error, QWidget *window, const KLErrorCompletionHandler &completionHandler)
{
  // Wraps the handler so every path below may call it without a null check.
  auto answer = [completionHandler](const RLError &remaining) {
    if (completionHandler)
      completionHandler(remaining);
  };
  if (error.isNull() || error.isUserCancelledError()) {
    answer(RLError());
    return;
  }
  if (window)
    rl_presentError(error, window, answer);
  else
    rl_presentError(error, answer);
}

QWidget *shownWindowOf(QWidget *view)
{
  if (!view)
    return nullptr;
  QWidget *window = view->window();
  // A hidden or missing window counts as none, so the caller falls back to an application-modal
  // presentation.
  return window && window->isVisible() ? window : nullptr;
}

RLAlertResponse<std::any> alertOnWindow(const RLAlertConfiguration<std::any> &configuration, QWidget *window)
{
  // The main-thread block fills this before the wait ends, so it is set when read below.
  std::optional<RLAlertResponse<std::any>> response;
  RLRunOnMainThreadAndWait([&] {
    RLAlertController<std::any> controller(configuration);
    // With a window the alert is a sheet awaited on it; otherwise it runs as a modal alert.
    if (window)
      response.emplace(controller.beginAlertAndWait(window));
    else
      response.emplace(controller.runAlert());
  });
  return std::move(*response);
}

} // namespace

KLWindowOperationDelegate::KLWindowOperationDelegate(QWidget *window) : m_window(window)
{}

void KLWindowOperationDelegate::presentError(const RLError &error, KLErrorCompletionHandler completionHandler)
{
  // The QPointer is read on the main thread, so a window destroyed before this runs reads as null.
  RLPerformBlockOnMainThread([&] {
    if (!m_window && !error.isNull() && !error.isUserCancelledError()) {
      // Nobody is left to show it: the caller gets the error back unresolved.
      if (completionHandler)
        completionHandler(error);
      return;
    }
    presentOnWindow(error, m_window, completionHandler);
  });
}

RLAlertResponse<std::any> KLWindowOperationDelegate::presentAlert(const RLAlertConfiguration<std::any> &configuration)
{
  return alertOnWindow(configuration, m_window);
}

KLViewOperationDelegate::KLViewOperationDelegate(QWidget *view) : m_view(view)
{}

void KLViewOperationDelegate::presentError(const RLError &error, KLErrorCompletionHandler completionHandler)
{
  // The view pointer, error and handler are copied into the posted block, so this returns at once
  // and the window is looked up only when the block runs.
  RLPostToMainThread(
      [view = m_view, error, completionHandler] { presentOnWindow(error, shownWindowOf(view), completionHandler); });
}

RLAlertResponse<std::any> KLViewOperationDelegate::presentAlert(const RLAlertConfiguration<std::any> &configuration)
{
  // The window is looked up on the main thread first and the alert then runs there through
  // alertOnWindow; a view in no shown window gives an application-modal alert.
  QPointer<QWidget> view = m_view;
  QWidget *window = nullptr;
  RLRunOnMainThreadAndWait([&] { window = shownWindowOf(view); });
  return alertOnWindow(configuration, window);
}

// ---------------------------------------------------------------------------------------------------------------
// Checks before a job

KLErrorChecker::KLErrorChecker(Block checkerBlock) : m_checkerBlock(std::move(checkerBlock))
{}

std::shared_ptr<KLErrorChecker> KLErrorChecker::checkerWithBlock(Block checkerBlock)
{
  return std::make_shared<KLErrorChecker>(std::move(checkerBlock));
}

KLErrorChecker::Block KLErrorChecker::checkerBlock() const
{
  return m_checkerBlock.get();
}

void KLErrorChecker::setCheckerBlock(Block checkerBlock)
{
  m_checkerBlock.set(std::move(checkerBlock));
}

RLResult<> KLErrorChecker::performCheck() const
{
  const Block block = checkerBlock();
  return block ? block() : RLResult<>();
}

KLCheckErrorsOperation::KLCheckErrorsOperation(QList<std::shared_ptr<KLErrorChecker>> errorCheckers,
                                               std::shared_ptr<KLErrorPresenter> presenter)
    : KLAsyncOperation("KLCheckErrorsOperation"), m_errorCheckers(std::move(errorCheckers)),
      m_presenter(std::move(presenter))
{}

void KLCheckErrorsOperation::perform()
{
  for (const std::shared_ptr<KLErrorChecker> &checker : m_errorCheckers) {
    // A null checker counts as passed.
    const RLResult<> checked = checker ? checker->performCheck() : RLResult<>();
    if (checked)
      continue;
    const RLError &problem = checked.error();
    // Without a presenter nothing can resolve the problem: it ends the operation as it stands.
    if (!m_presenter)
      throw RLErrorException(problem);
    // A failed result carries the error the presenter left unresolved; that error, not the
    // original problem, ends the operation.
    if (RLResult<> presented = m_presenter->presentErrorAndWait(problem); !presented)
      throw RLErrorException(presented.error());
    // The user dismissed a problem that offered no way on: that is the user's refusal (the platform's Cocoa 3072),
    // not a cancel of the operation.
    if (!problem.canRecover())
      throw RLErrorException(RLError::userCancelledError());
  }
}

} // namespace velmora
