#pragma once

#include "appfoundation/library/KLPhotoAppType.h"
#include "appfoundation/operations/KLOperation.h"
#include "foundation/core/RLSynchronized.h"

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class CUAppleEventOperation;

class RLApplicationController;

// How to quit: ask with the quit event, end the process by force, or ask first and force when asking fails.
class KLQuitMethod
{
public:
  static const KLQuitMethod appleEvent;
  static const KLQuitMethod forceQuit;
  static const KLQuitMethod both;

  constexpr explicit KLQuitMethod(int rawValue = 0) : m_rawValue(rawValue) {}
  constexpr int rawValue() const { return m_rawValue; }
  constexpr bool contains(KLQuitMethod member) const { return (m_rawValue & member.m_rawValue) == member.m_rawValue; }
  constexpr KLQuitMethod operator|(KLQuitMethod other) const { return KLQuitMethod(m_rawValue | other.m_rawValue); }
  constexpr KLQuitMethod operator&(KLQuitMethod other) const { return KLQuitMethod(m_rawValue & other.m_rawValue); }
  constexpr bool operator==(const KLQuitMethod &) const = default;
  void insert(KLQuitMethod member) { m_rawValue |= member.m_rawValue; }
  void remove(KLQuitMethod member) { m_rawValue &= ~member.m_rawValue; }

private:
  int m_rawValue;
};

// Asked when an event attempt fails; calls the completion (before it returns) with the error that ends the quit, or
// none to try again.
using KLQuitRetryHandler =
    std::function<void(const RLError &error, const std::function<void(const RLError &)> &completion)>;

// Quits one application, named by bundle identifier: asks with the quit event and waits until the process has
// really exited, guarded by a time-out per attempt, lets its retry handler decide whether to try again, and can
// fall back to (or start with) a forced termination.
class KLQuitOperation : public KLOperation, public RLSyncOperationProtocol<void>
{
public:
  explicit KLQuitOperation(QString appBundleIdentifier, KLQuitMethod quitMethod = KLQuitMethod::appleEvent);
  // Quits on the shared queue; the handler gets the finished operation.
  static void quitAppWithBundleIdentifier(const QString &bundleIdentifier,
                                          std::function<void(std::shared_ptr<KLQuitOperation>)> completionHandler);

  const QString &appBundleIdentifier() const { return m_appBundleIdentifier; }
  // Seconds each attempt waits for the exit: "iPhotoTimeout" when positive, else 120.
  double timeout() const;
  void setTimeout(double seconds);
  KLQuitMethod quitMethod() const;
  void setQuitMethod(KLQuitMethod method);
  KLQuitRetryHandler retryHandler() const;
  void setRetryHandler(KLQuitRetryHandler handler);
  // Attempts in a row whose failure offers the user nothing to choose before the operation gives up with it.
  static constexpr int maximumSilentRetries = 3;

  void perform() override;

  // The errors of this operation.
  RLError retryError() const;
  RLError notQuitError() const;
  RLError timeoutError() const;

private:
  [[nodiscard]] RLResult<> appleEventPhase();
  [[nodiscard]] RLResult<> forcePhase();
  [[nodiscard]] RLResult<> attempt(bool force);
  [[nodiscard]] RLResult<> quitRequest(const std::shared_ptr<CUAppleEventOperation> &eventOperation);

  const QString m_appBundleIdentifier;
  const std::shared_ptr<RLApplicationController> m_controller;
  const QString m_appName;
  struct Settings
  {
    double timeout = 120;
    KLQuitMethod quitMethod;
    KLQuitRetryHandler retryHandler;
  };
  RLSynchronized<Settings> m_settings;
};

// Operation-protocol extensions: quit the photo application of a type as a sub-operation of `caller`, with the
// caller's status text and, by default, its presentation of errors (Try Again / Cancel). `forceQuitIfNecessary` is
// the caller's, kept all the way from the opening of a library: the callers that script the photo application pass
// false, so a refused quit becomes their question (or, with nobody to ask, their error) and never a force quit.
void quitPhotoAppAndWait(KLOperationProtocol &caller, KLPhotoAppType type, bool forceQuitIfNecessary,
                         const std::optional<KLQuitRetryHandler> &retryHandler = std::nullopt);
void quitPhotoAppAndWait(KLOperationProtocol &caller, KLPhotoAppType type);
void forceQuitPhotoAppAndWait(KLOperationProtocol &caller, KLPhotoAppType type,
                              const std::optional<KLQuitRetryHandler> &retryHandler = std::nullopt);
// Quits only when the application's active library is the one at the path (compared as canonical paths, so
// another spelling of the same library counts).
void quitPhotoApp(KLOperationProtocol &caller, KLPhotoAppType type, const QString &ifHasOpenLibraryAtPath);

} // namespace velmora
