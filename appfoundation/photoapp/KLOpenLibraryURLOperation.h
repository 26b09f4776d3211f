#pragma once

#include "appfoundation/library/KLLibraryInfo.h"
#include "appfoundation/operations/KLAsyncOperation.h"
#include "foundation/core/RLResult.h"

#include <QMap>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

// Asked when the photo application did not finish loading in time; hands the error that ends the operation, or none
// to wait again, to the reply (before returning).
using KLOpenRetryHandler = std::function<void(const RLError &error, const std::function<void(const RLError &)> &reply)>;

// Switches the photo application to a library and, when asked, waits until it has loaded it: refuses libraries that
// cannot be opened (before anything changes), quits the photo application when it runs another library or with
// other launch preferences, saves the old library's preferences into it and makes the new library the active one,
// opens it through the workspace with retries, and waits for the load, offering to try again. Every failure keeps
// its domain and code and says "Velmora was unable to open the library “NAME” (REASON)".
// How a library is opened: whether the photo application comes to the front after its launch, whether the
// library's volume is mounted, whether a photo application that will not quit is forced to, and whether the
// operation waits until the library has loaded.
struct KLOpenLibraryOptions
{
  bool activateAfterLaunch = false;
  bool autoMount = true;
  bool forceQuitIfNecessary = false;
  bool waitForPhotoAppToLoad = false;
};

class KLOpenLibraryURLOperation : public KLAsyncOperation, public RLAsyncOperationProtocol<void>
{
public:
  KLOpenLibraryURLOperation(QUrl libraryURL, KLOpenLibraryOptions options);
  // Runs an operation in the calling task.
  static RLResult<> open(const QUrl &libraryURL, KLOpenLibraryOptions options);

  const QUrl &libraryURL() const { return m_libraryURL; }
  bool autoMount() const { return m_autoMount; }
  bool activateAfterLaunch() const { return m_activateAfterLaunch; }
  bool forceQuitIfNecessary() const { return m_forceQuitIfNecessary; }
  const KLLibraryInfo &libraryInfo() const { return m_libraryInfo; }

  // Read-write; set before the operation starts.
  virtual double timeout() const { return m_timeout; }
  virtual void setTimeout(double seconds) { m_timeout = seconds > 0 ? seconds : 120.0; }
  virtual bool waitForPhotoAppToLoad() const { return m_waitForPhotoAppToLoad; }
  virtual void setWaitForPhotoAppToLoad(bool wait) { m_waitForPhotoAppToLoad = wait; }
  virtual QMap<QString, QString> userDefaults() const { return m_userDefaults; }
  virtual void setUserDefaults(const QMap<QString, QString> &defaults) { m_userDefaults = defaults; }
  virtual KLOpenRetryHandler retryHandler() const { return m_retryHandler; }
  virtual void setRetryHandler(KLOpenRetryHandler handler) { m_retryHandler = std::move(handler); }

  virtual QString libraryName() const;
  virtual bool libraryIsActive() const;
  virtual bool libraryIsOpen() const;
  virtual RLError launchFailedError() const;
  virtual RLError tryAgainError() const;
  virtual int maxNumRetries() const;
  virtual void waitForPhotoApp();
  virtual void activateLibrary();
  virtual void openLibraryViaWorkspace();
  // Throws the refusal: 1104 not found, 1106 not a library, 1115 another application's, 1112 Time Machine, 1000
  // newer than the installed photo application.
  virtual void canOpenLibrary();
  virtual std::optional<QString> stringForUserDefaultsValue(const QVariant &value) const;
  virtual bool needsQuit();
  virtual void openLibrary();
  void perform() override;

private:
  const QUrl m_libraryURL;
  const bool m_activateAfterLaunch;
  const bool m_autoMount;
  const bool m_forceQuitIfNecessary;
  const KLLibraryInfo m_libraryInfo;
  double m_timeout = 120.0;
  bool m_waitForPhotoAppToLoad = false;
  QMap<QString, QString> m_userDefaults;
  KLOpenRetryHandler m_retryHandler;
};

// Operation-protocol extension: opens the library in the photo application as a sub-operation of `caller`, with the
// caller's photo-application user defaults and its presentation of errors.
void openLibraryURL(KLOperationProtocol &caller, const QUrl &libraryURL, KLOpenLibraryOptions options);

enum class KLCrashCheckResult { noCrash, crashWithRelaunch };

// Whether the photo application crashed under a change that failed with `error`: with a crash error and the
// application gone, reopens the library (with `relaunch`) or throws an error naming the library; a crash error while
// the application runs again, or any other error, is thrown as it came.
KLCrashCheckResult checkForPhotosCrashWithError(KLOperationProtocol &caller, const RLError &error,
                                                const QUrl &libraryURL, bool relaunch);

} // namespace velmora
