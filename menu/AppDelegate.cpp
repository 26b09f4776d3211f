/*
 * Keeps a tray icon whose menu lists the shared photo libraries and lets the user switch to one,
 * reveal it, or open the main application. KLMenuEnvironment::system fills each hook with a real
 * desktop or photo-application action, and AppDelegate reaches the outside world only through
 * those hooks. AppDelegate::make creates the delegate, registers it as the library list's delegate
 * and starts watching the preferences' library URL. rebuildMenu reads the library groups, turns
 * the menu model's entries into actions and swaps in the new menu. List changes and preference
 * changes both lead back to rebuildMenu.
 */
#include "menu/AppDelegate.h"

#include "appfoundation/errors/RLRecoverableError.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "appfoundation/photoapp/KLOpenLibraryURLOperation.h"
#include "appfoundation/photoapp/KLPreferences.h"
#include "foundation/core/RLVersionNumber.h"
#include "foundation/defaults/RLBundle.h"
#include "foundation/observation/RLObservationManager.h"
#include "foundation/runtime/RLMainThread.h"
#include "menu/KLMenuModel.h"
#include "platform/workspace/RLWorkspace.h"
#include "ui/appkit/RLErrorAlertController.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QSystemTrayIcon>

// Resources of a static library are registered by hand, outside any namespace.
static void initMenuResources()
{
  Q_INIT_RESOURCE(VelmoraMenu);
}

namespace velmora {

namespace {

QIcon requiredIcon(const QString &name)
{
  // Registration runs before the lookup so that the ":/" paths below can resolve.
  initMenuResources();
  QIcon icon(QStringLiteral(":/%1.png").arg(name));
  // A missing image aborts the program, so the constructor never finishes with a null icon.
  if (icon.isNull())
    qFatal("VelmoraMenu: the image \"%s\" is missing from the program's resources", qPrintable(name));
  return icon;
}

} // namespace

KLMenuEnvironment KLMenuEnvironment::system()
{
  KLMenuEnvironment environment;
  // Gives nullopt both when the photo application's info is unavailable and when its URL is empty,
  // so the menu then marks no library as active.
  environment.activeLibraryURL = []() -> std::optional<QUrl> {
    const auto info = KLPhotoAppInfo::photosAppInfo();
    if (!info)
      return std::nullopt;
    const QUrl url = info->activeLibraryURL();
    return url.isEmpty() ? std::nullopt : std::optional<QUrl>(url);
  };
  environment.keyboardModifiers = [] { return QGuiApplication::queryKeyboardModifiers(); };
  // The options launch and activate the application and mount the volume when needed, but never
  // force it to quit; the completion gets operationError(), which callers test as a boolean.
  environment.openLibrary = [](const QUrl &url, std::function<void(const RLError &)> completion) {
    auto operation = std::make_shared<KLOpenLibraryURLOperation>(
        url, KLOpenLibraryOptions{.activateAfterLaunch = true, .autoMount = true, .forceQuitIfNecessary = false});
    operation->startInBackgroundWithMainThreadCompletionHandler(
        [completion = std::move(completion)](const std::shared_ptr<RLOperation> &finished) {
          completion(finished->operationError());
        });
  };
  environment.revealInFileManager = [](const QUrl &url) {
    if (auto revealed = RLWorkspace::revealFileInFileManager(url); !revealed)
      rl_presentError(revealed.error());
  };
  environment.applicationForBundleIdentifier = [](const QString &identifier) {
    return RLWorkspace::pathForApplicationWithBundleIdentifier(identifier);
  };
  environment.launchApplication = [](const QString &applicationPath) -> RLResult<> {
    auto launched = RLWorkspace::openApplication(applicationPath, RLOpenConfiguration{});
    if (!launched)
      return RLFailure(launched.error());
    return {};
  };
  environment.presentError = [](const RLError &error) { rl_presentError(error); };
  environment.helperBundlePath = QCoreApplication::applicationDirPath();
  environment.photosPreferences = KLPreferences::prefsForUserDefaults();
  return environment;
}

QString KLFindVelmoraApplication(const KLMenuEnvironment &environment)
{
  // Goes four folders up from the helper's folder, for example "/x/a/b/c/d" becomes "/x", and
  // accepts that folder only if its bundle identifier is the application's.
  const QString candidate = QDir::cleanPath(environment.helperBundlePath + QStringLiteral("/../../../.."));
  if (auto bundle = RLApplicationBundle::bundleAtPath(candidate);
      bundle && bundle->bundleIdentifier == KLVelmoraBundleIdentifier)
    return candidate;
  // Falls back to a lookup by identifier; with no lookup hook the result is empty and openVelmora
  // reports that it could not find the application.
  return environment.applicationForBundleIdentifier
             ? environment.applicationForBundleIdentifier(KLVelmoraBundleIdentifier)
             : QString();
}

std::shared_ptr<AppDelegate> AppDelegate::make(KLMenuEnvironment environment)
{
  // Uses plain new because the constructor is private. setDelegate and startObserving run only
  // after the shared_ptr owns the object, because weak_from_this() is empty until then.
  std::shared_ptr<AppDelegate> delegate(new AppDelegate(std::move(environment)));
  delegate->m_sharedLibraryList->setDelegate(delegate);
  delegate->startObserving();
  return delegate;
}

AppDelegate::AppDelegate(KLMenuEnvironment environment)
    : m_environment(std::move(environment)), m_statusItem(new QSystemTrayIcon(this)),
      m_sharedLibraryList(std::make_unique<KLSharedLibraryList>()),
      m_libraryIcon(requiredIcon(QStringLiteral("library"))),
      m_activeLibraryIcon(requiredIcon(QStringLiteral("active_library"))),
      m_observationManager(std::make_shared<RLObservationManager>())
{}

AppDelegate::~AppDelegate()
{
  // Stops the preference callbacks once the delegate is being destroyed.
  m_observationManager->removeAllObservers();
}

void AppDelegate::startObserving()
{
  // Without preferences no observer is added, so only launch and list changes rebuild the menu.
  if (!m_environment.photosPreferences)
    return;
  // Changes only, on the main thread; a failed rebuild keeps the menu there is.
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  // The callback holds only a weak pointer, so the observation never keeps the delegate alive.
  m_observationManager->addObserverOfObject(m_environment.photosPreferences.get(), KLPreferences::kLibraryURL,
                                            [weak](RLObservable *, const RLKeyValueChangeRecord &) {
                                              if (auto self = weak.lock())
                                                self->activeLibraryDidChange();
                                            });
}

void AppDelegate::applicationDidFinishLaunching()
{
  m_statusItem->setIcon(QIcon(QStringLiteral(":/StatusBar.png")));
  m_statusItem->show();
  if (auto built = rebuildMenu(); !built)
    presentReadFailure(built.error());
}

QString AppDelegate::versionTitle() const
{
  const auto bundle = RLBundle::mainBundle();
  const auto display = rl_displayVersionNumber(*bundle);
  const auto build = versionNumber(*bundle);
  return KLVersionTitle(display ? std::optional(display->versionString()) : std::nullopt,
                        build ? std::optional(build->versionString()) : std::nullopt);
}

RLResult<> AppDelegate::rebuildMenu()
{
  QList<KLSharedLibraryGroup> groups;
  // The list reports failure by throwing; this becomes a failed result before the menu is touched,
  // so the existing menu stays.
  try {
    groups = m_sharedLibraryList->sharedLibraryInfo();
  } catch (const RLErrorException &e) {
    return RLFailure(e.error());
  }
  // The flag is cleared only after a successful read, so the next read failure alerts again.
  m_readFailureShown = false;
  const std::optional<QUrl> active = m_environment.activeLibraryURL ? m_environment.activeLibraryURL() : std::nullopt;

  auto menu = std::make_unique<QMenu>();
  menu->setToolTipsVisible(true);
  QAction *versionItem = nullptr;
  for (const KLMenuEntry &entry : KLBuildMenuModel(groups, active, versionTitle())) {
    switch (entry.kind) {
    case KLMenuEntry::Kind::header:
      menu->addAction(entry.title)->setEnabled(false);
      break;
    case KLMenuEntry::Kind::library: {
      QAction *item = menu->addAction(entry.active ? m_activeLibraryIcon : m_libraryIcon, entry.title);
      // librarySelected reads this URL back from the action.
      item->setData(entry.url);
      item->setToolTip(entry.toolTip);
      if (entry.active) {
        QFont bold = menu->font();
        bold.setBold(true);
        item->setFont(bold);
      }
      // With this as the context object, the connection ends if the delegate is destroyed first.
      connect(item, &QAction::triggered, this, [this, item] { librarySelected(item); });
      break;
    }
    case KLMenuEntry::Kind::separator:
      menu->addSeparator();
      break;
    case KLMenuEntry::Kind::version:
      versionItem = menu->addAction(entry.title);
      versionItem->setEnabled(false);
      break;
    case KLMenuEntry::Kind::openVelmora:
      connect(menu->addAction(QIcon(QStringLiteral(":/Velmora.png")), entry.title), &QAction::triggered, this,
              [this] { openVelmora(); });
      break;
    }
  }
  // Each time the menu opens, the version item's visibility is checked again.
  connect(menu.get(), &QMenu::aboutToShow, this, [this] { menuNeedsUpdate(); });
  m_statusItem->setContextMenu(menu.get());
  // The old menu may be open or delivering the action that led here: it goes once control returns to the loop.
  if (m_menu)
    m_menu.release()->deleteLater();
  m_menu = std::move(menu);
  // QPointer turns null if the action is destroyed, and versionItem stays null when the model has
  // no version entry.
  m_versionMenuItem = versionItem;
  return {};
}

void AppDelegate::menuNeedsUpdate()
{
  // The version line is visible only while Alt is held as the menu opens.
  if (m_versionMenuItem)
    m_versionMenuItem->setVisible(m_environment.keyboardModifiers().testFlag(Qt::AltModifier));
}

void AppDelegate::librarySelected(QObject *sender)
{
  auto *item = qobject_cast<QAction *>(sender);
  if (!item)
    return m_environment.presentError(RLError::errorWithDescription(QStringLiteral("Sender is not menu item")));
  const QVariant data = item->data();
  if (data.metaType().id() != QMetaType::QUrl)
    return m_environment.presentError(RLError::errorWithDescription(QStringLiteral("No library URL in menu item")));
  const QUrl url = data.toUrl();
  // Holding Ctrl reveals the library in the file manager instead of opening it.
  if (m_environment.keyboardModifiers().testFlag(Qt::ControlModifier))
    return m_environment.revealInFileManager(url);
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  m_environment.openLibrary(url, [weak](const RLError &error) {
    // No error and user cancellation stay silent; a completion that arrives after the delegate is
    // gone does nothing.
    if (auto self = weak.lock(); self && error && !error.isUserCancelledError())
      self->m_environment.presentError(error);
  });
}

void AppDelegate::openVelmora()
{
  const QString application = KLFindVelmoraApplication(m_environment);
  if (application.isEmpty())
    return m_environment.presentError(
        RLError::errorWithDescription(QStringLiteral("Could not find Velmora application")));
  // A launch failure is reported in KLErrorDomain with code 2600, carrying the underlying error's
  // description.
  if (auto launched = m_environment.launchApplication(application); !launched)
    m_environment.presentError(RLError::errorWithDomain(
        KLErrorDomain, 2600, QCoreApplication::translate("VelmoraMenu", "Unable to open Velmora"),
        launched.error().localizedDescription()));
}

void AppDelegate::sharedLibraryListDidChange(KLSharedLibraryList &)
{
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  // The rebuild is posted to the main thread, and the weak pointer makes it a no-op if the
  // delegate is gone by then; RLWithoutApplication::Drop is the policy passed for the case with no
  // application.
  RLPostToMainThread(
      [weak] {
        if (auto self = weak.lock())
          if (auto built = self->rebuildMenu(); !built)
            self->presentReadFailure(built.error());
      },
      RLWithoutApplication::Drop);
}

void AppDelegate::activeLibraryDidChange()
{
  (void)rebuildMenu();
}

void AppDelegate::presentReadFailure(const RLError &error)
{
  // Later failures stay silent until rebuildMenu succeeds and clears the flag.
  if (m_readFailureShown)
    return;
  m_readFailureShown = true;
  m_environment.presentError(error);
}

} // namespace velmora
