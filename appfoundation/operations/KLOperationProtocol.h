#pragma once

#include "foundation/core/RLError.h"
#include "foundation/core/RLResult.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/observation/RLKeyValueCoding.h"

#include <QMap>
#include <QString>

#include <any>
#include <functional>
#include <memory>
#include <type_traits>

namespace velmora {

class RLOperation;
class PHPhotoLibrary;
template <class Reply>
struct RLAlertConfiguration;
template <class Reply>
class RLAlertResponse;

// Receives what remains of a presented error: none when a recovery succeeded or nothing is left to handle.
using KLErrorCompletionHandler = std::function<void(const RLError &remainingError)>;

// Whatever shows errors to the user: windows, view controllers, operations, the block and no-op presenters.
class KLErrorPresenter
{
public:
  virtual ~KLErrorPresenter() = default;
  // Presents `error` and calls `completionHandler` (when given) exactly once, with the error that remains.
  virtual void presentError(const RLError &error, KLErrorCompletionHandler completionHandler) = 0;
  // The awaitable form: returns when the presentation ended without a remaining error, fails with the remaining
  // error otherwise. Blocks the calling thread; on the main thread it runs the event loop meanwhile.
  RLResult<> presentErrorAndWait(const RLError &error);
};

// A presenter of errors that also puts questions to the user (windows, view controllers, operations).
class KLOperationDelegate : public KLErrorPresenter
{
public:
  // Shows the alert and answers the response of the button the user chose; blocking (a worker thread waits, the
  // main thread runs the event loop). The typed form is KLPresentAlert (KLPresentAlert.h).
  virtual RLAlertResponse<std::any> presentAlert(const RLAlertConfiguration<std::any> &configuration) = 0;
};

// The surface every application operation offers (KLOperation, KLAsyncOperation); only RLOperation subclasses
// adopt it. The texts and flags are kept here, guarded, and announced as key-value changes of the operation.
class KLOperationProtocol : public KLOperationDelegate
{
public:
  ~KLOperationProtocol() override;

  // The operation that adopts the protocol.
  virtual RLOperation &operation() = 0;
  virtual const RLOperation &operation() const = 0;

  QString localizedTitle() const;
  void setLocalizedTitle(const QString &text);
  // Also the name of the sleep-prevention assertion of the operation.
  QString localizedLongActionDescription() const;
  void setLocalizedLongActionDescription(const QString &text);
  QString localizedStatusMessage() const;
  void setLocalizedStatusMessage(const QString &text);
  QString informativeProgressMessage() const;
  void setInformativeProgressMessage(const QString &text);

  // Presents errors and alerts; never kept alive by the operation (the owner of a window or view keeps it).
  std::shared_ptr<KLOperationDelegate> delegate() const;
  void setDelegate(const std::weak_ptr<KLOperationDelegate> &delegate);

  bool shouldUseMockFilesystem() const;
  void setShouldUseMockFilesystem(bool flag);
  bool shouldPreventSystemSleep() const;
  void setShouldPreventSystemSleep(bool flag);

  // The user defaults with which this operation wants the photo application to run.
  virtual QMap<QString, QString> photoAppUserDefaults() const = 0;
  virtual void startInBackground() = 0;

  // Through the delegate when there is one. Otherwise nothing is shown: the error is logged (cancellations are not)
  // and handed back to the handler on a background queue, and no error is answered with none at once, so every
  // caller gets its one answer.
  void presentError(const RLError &error, KLErrorCompletionHandler completionHandler) override;
  // On the main thread: the delegate's alert, else an application-modal one.
  RLAlertResponse<std::any> presentAlert(const RLAlertConfiguration<std::any> &configuration) override;

  // Error presentation up the chain of parent operations (asynchronous form): nothing is shown for no error or an
  // error that offers no recovery; a parent KLOperation presents first and its remaining error is the result;
  // then the own delegate, on the main thread. Blocks the calling task thread until the user answered.
  RLResult<> presentErrorOnMainThread(const RLError &error);
  // The blocking form, for the operation's own thread: the parent's answer when there is a parent KLOperation,
  // else the own delegate's, waited for on the named condition "waitForSheetToEnd". Returns the remaining error
  // (none when resolved, not shown, or nobody can show it). Refused on the main thread, which has to run the
  // sheet: the error comes back unshown.
  RLError presentErrorOnMainThreadAndWait(const RLError &error);

  // Runs `block` in a change block of `library` and waits until the photo framework has finished it: the block's
  // value, the framework's error made readable (KLCleanupPhotoKitError), the error of an exception the block threw
  // (then nothing of the change is saved), or KLErrorDomain 1620 "No result returned from PHPhotoLibrary
  // performChanges block" when neither a value nor an error arrived. KLOperation waits on the named condition
  // "libraryPerformChanges"; KLAsyncOperation blocks its task.
  template <class F>
  auto performChanges(PHPhotoLibrary &library, F &&block) -> RLResult<decltype(block())>
  {
    using T = decltype(block());
    RLResult<std::any> erased = performChangesErased(library, [&]() -> std::any {
      if constexpr (std::is_void_v<T>) {
        block();
        return std::any();
      } else {
        return std::any(block());
      }
    });
    if (!erased)
      return RLFailure(erased.error());
    if constexpr (std::is_void_v<T>)
      return {};
    else
      return std::any_cast<T>(std::move(*erased));
  }
  virtual RLResult<std::any> performChangesErased(PHPhotoLibrary &library, const std::function<std::any()> &block) = 0;

  // Pauses for `seconds` as a sub-operation (KLSleepOperation); cancelling this operation ends the pause early and
  // then fails with the cancellation error. Negative and not-a-number durations count as 0.
  void sleep(double seconds);
  // The task form: suspends the current task; throws the cancellation error when the task is cancelled.
  static void sleepInTask(double seconds);

  // Keys announced when the texts and flags change.
  static const QString kLocalizedTitle;
  static const QString kLocalizedLongActionDescription;
  static const QString kLocalizedStatusMessage;
  static const QString kInformativeProgressMessage;
  static const QString kShouldUseMockFilesystem;
  static const QString kShouldPreventSystemSleep;

protected:
  KLOperationProtocol() = default;
  // Adds the keys of the texts and flags to the key table of an adopting class.
  template <class Op>
  static RLKeyTable &addProtocolKeys(RLKeyTable &table);

private:
  struct Attributes
  {
    QString localizedTitle;
    QString localizedLongActionDescription;
    QString localizedStatusMessage;
    QString informativeProgressMessage;
    std::weak_ptr<KLOperationDelegate> delegate;
    bool shouldUseMockFilesystem = false;
    bool shouldPreventSystemSleep = false;
  };
  template <typename V>
  void setAttribute(V Attributes::*member, V value, const QString &key);

  RLSynchronized<Attributes> m_attributes;
};

template <class Op>
RLKeyTable &KLOperationProtocol::addProtocolKeys(RLKeyTable &table)
{
  using Text = QString (KLOperationProtocol::*)() const;
  using SetText = void (KLOperationProtocol::*)(const QString &);
  using Flag = bool (KLOperationProtocol::*)() const;
  using SetFlag = void (KLOperationProtocol::*)(bool);
  const auto text = [&table](const QString &key, Text get, SetText set) {
    table.computed<Op>(
        key, [get](const Op &op) { return QVariant((op.*get)()); },
        [set](Op &op, const QVariant &value) {
          (op.*set)(value.toString());
          return true;
        });
  };
  const auto flag = [&table](const QString &key, Flag get, SetFlag set) {
    table.computed<Op>(
        key, [get](const Op &op) { return QVariant((op.*get)()); },
        [set](Op &op, const QVariant &value) {
          (op.*set)(value.toBool());
          return true;
        });
  };
  text(kLocalizedTitle, &KLOperationProtocol::localizedTitle, &KLOperationProtocol::setLocalizedTitle);
  text(kLocalizedLongActionDescription, &KLOperationProtocol::localizedLongActionDescription,
       &KLOperationProtocol::setLocalizedLongActionDescription);
  text(kLocalizedStatusMessage, &KLOperationProtocol::localizedStatusMessage,
       &KLOperationProtocol::setLocalizedStatusMessage);
  text(kInformativeProgressMessage, &KLOperationProtocol::informativeProgressMessage,
       &KLOperationProtocol::setInformativeProgressMessage);
  flag(kShouldUseMockFilesystem, &KLOperationProtocol::shouldUseMockFilesystem,
       &KLOperationProtocol::setShouldUseMockFilesystem);
  flag(kShouldPreventSystemSleep, &KLOperationProtocol::shouldPreventSystemSleep,
       &KLOperationProtocol::setShouldPreventSystemSleep);
  return table;
}

} // namespace velmora
