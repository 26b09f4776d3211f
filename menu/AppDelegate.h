#pragma once

#include "foundation/core/RLResult.h"
#include "sharedlibrarylist/KLSharedLibraryList.h"

#include <QAction>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QSystemTrayIcon;

namespace velmora {

class KLPreferences;
class RLObservationManager;

// What the helper asks of the desktop and of the photo application; the defaults drive the real ones, tests put
// recorders in their place.
struct KLMenuEnvironment
{
  std::function<std::optional<QUrl>()> activeLibraryURL;
  std::function<Qt::KeyboardModifiers()> keyboardModifiers;
  // Switches the photo application to the library; the completion gets the failure, on the main thread.
  std::function<void(const QUrl &, std::function<void(const RLError &)>)> openLibrary;
  std::function<void(const QUrl &)> revealInFileManager;
  // The application folder of the workspace with this identifier, or an empty text.
  std::function<QString(const QString &bundleIdentifier)> applicationForBundleIdentifier;
  std::function<RLResult<>(const QString &applicationPath)> launchApplication;
  std::function<void(const RLError &)> presentError;
  // The helper's own place, from which the application is looked for first.
  QString helperBundlePath;
  // Where the active library is watched; none leaves the menu to other rebuilds.
  std::shared_ptr<KLPreferences> photosPreferences;

  static KLMenuEnvironment system();
};

inline const QString KLVelmoraBundleIdentifier = QStringLiteral("com.brindlecote.Velmora");

// The application found from the helper's place: "<helper>/../../../.." when that is the application (a helper
// inside its bundle), else the workspace's application of that identifier; empty when neither.
QString KLFindVelmoraApplication(const KLMenuEnvironment &environment);

// The menu-bar helper: a tray icon whose menu lists the shared library groups, marks the active library, opens a
// chosen one in the photo application (or reveals it with Ctrl held) and opens the application. Main thread only.
class AppDelegate : public QObject, public KLSharedLibraryListDelegate, public std::enable_shared_from_this<AppDelegate>
{
  Q_OBJECT
public:
  static std::shared_ptr<AppDelegate> make(KLMenuEnvironment environment);
  ~AppDelegate() override;

  void applicationDidFinishLaunching();
  // Reads the list and replaces the menu; on failure the previous menu (or none) stays.
  RLResult<> rebuildMenu();
  void menuNeedsUpdate();
  void librarySelected(QObject *sender);
  void openVelmora();
  void sharedLibraryListDidChange(KLSharedLibraryList &list) override;
  void activeLibraryDidChange();

  QSystemTrayIcon *statusItem() const { return m_statusItem; }
  QMenu *menu() const { return m_menu.get(); }
  QAction *versionMenuItem() const { return m_versionMenuItem; }
  KLSharedLibraryList &sharedLibraryList() { return *m_sharedLibraryList; }

private:
  explicit AppDelegate(KLMenuEnvironment environment);
  void startObserving();
  QString versionTitle() const;
  // A read failure is shown once until a build succeeds again, so a broken list does not alert at every change.
  void presentReadFailure(const RLError &error);

  KLMenuEnvironment m_environment;
  QSystemTrayIcon *m_statusItem = nullptr;
  std::unique_ptr<QMenu> m_menu;
  QPointer<QAction> m_versionMenuItem;
  std::unique_ptr<KLSharedLibraryList> m_sharedLibraryList;
  QIcon m_libraryIcon;
  QIcon m_activeLibraryIcon;
  std::shared_ptr<RLObservationManager> m_observationManager;
  bool m_readFailureShown = false;
};

} // namespace velmora
