#pragma once

#include "appfoundation/operations/KLAsyncOperation.h"
#include "appfoundation/operations/KLOperationProtocol.h"

#include <QList>
#include <QPointer>

#include <functional>
#include <memory>

class QWidget;

namespace velmora {

// A presenter that answers through a block: the block gets the error and its result goes to the handler, on the
// calling thread before presentError returns.
class KLBlockErrorPresenter : public KLErrorPresenter
{
public:
  using Block = std::function<RLError(const RLError &error)>;
  explicit KLBlockErrorPresenter(Block block);
  static std::shared_ptr<KLBlockErrorPresenter> errorPresenter(Block block);
  void presentError(const RLError &error, KLErrorCompletionHandler completionHandler) override;

private:
  const Block m_block;
};

// A presenter that shows nothing: it keeps the error it was given and hands it back at once.
class KLNoopErrorPresenter : public KLErrorPresenter
{
public:
  RLError error() const;
  void setError(const RLError &error);
  void presentError(const RLError &error, KLErrorCompletionHandler completionHandler) override;

private:
  RLSynchronized<RLError> m_error;
};

// A window as the delegate of operations: errors as sheets with their recovery buttons, alerts as sheets. A
// cancellation is never shown; an empty error, or a window that has gone, ends at once (the error handed back
// unshown when there was one).
class KLWindowOperationDelegate : public KLOperationDelegate
{
public:
  explicit KLWindowOperationDelegate(QWidget *window);
  QWidget *window() const { return m_window; }
  void presentError(const RLError &error, KLErrorCompletionHandler completionHandler) override;
  RLAlertResponse<std::any> presentAlert(const RLAlertConfiguration<std::any> &configuration) override;

private:
  QPointer<QWidget> m_window;
};

// A view (the view of a view controller) as the delegate of operations: presents on the view's window. A view that
// is in no shown window presents application-modally instead.
class KLViewOperationDelegate : public KLOperationDelegate
{
public:
  explicit KLViewOperationDelegate(QWidget *view);
  QWidget *view() const { return m_view; }
  void presentError(const RLError &error, KLErrorCompletionHandler completionHandler) override;
  RLAlertResponse<std::any> presentAlert(const RLAlertConfiguration<std::any> &configuration) override;

private:
  QPointer<QWidget> m_view;
};

// One deferred check made before a job starts.
class KLErrorChecker
{
public:
  using Block = std::function<RLResult<>()>;
  explicit KLErrorChecker(Block checkerBlock);
  static std::shared_ptr<KLErrorChecker> checkerWithBlock(Block checkerBlock);
  Block checkerBlock() const;
  void setCheckerBlock(Block checkerBlock);
  // Success when there is no block.
  [[nodiscard]] RLResult<> performCheck() const;

private:
  RLSynchronized<Block> m_checkerBlock;
};

// Runs its checks in order and presents each problem: a remaining error ends the operation with that error; a
// problem the user resolved goes on to the next check when it offered recovery, and ends the operation as
// cancelled when it did not. Succeeds when every check passed.
class KLCheckErrorsOperation : public KLAsyncOperation, public RLAsyncOperationProtocol<void>
{
public:
  KLCheckErrorsOperation(QList<std::shared_ptr<KLErrorChecker>> errorCheckers,
                         std::shared_ptr<KLErrorPresenter> presenter);
  const QList<std::shared_ptr<KLErrorChecker>> &errorCheckers() const { return m_errorCheckers; }
  const std::shared_ptr<KLErrorPresenter> &presenter() const { return m_presenter; }
  void perform() override;

private:
  const QList<std::shared_ptr<KLErrorChecker>> m_errorCheckers;
  const std::shared_ptr<KLErrorPresenter> m_presenter;
};

} // namespace velmora
