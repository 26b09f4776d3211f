/*
 * Answers questions about the system photo application and about library packages by asking
 * platform facts, the application controller, the workspace and the file system. Each function
 * stands on its own and keeps no state between calls, apart from constant lookup lists built once.
 */
#include "appfoundation/library/KLLibraryUtilities.h"

#include "appfoundation/appcontrol/RLApplicationController.h"
#include "appfoundation/helpers/KLLibraryHelpers.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "appleevents/AUObjectSpecifier.h"
#include "foundation/userdefaults/RLUserDefaults.h"
#include "platform/systemfacts/SystemFacts.h"
#include "platform/workspace/RLWorkspace.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace velmora {

QString KLPrefsPathForLibraryURL(const QUrl &libraryURL)
{
  // The name is appended to the URL first and only then turned into a path, so the result is the
  // file inside the library package.
  return KLPathOfURL(KLURLByAppendingPathComponent(libraryURL, QStringLiteral("com.apple.Photos.plist")));
}

std::optional<QUrl> KLInstalledURL()
{
  return RLApplicationController::controllerWithBundleIdentifier(KLPhotosBundleIdentifier)->appURL();
}

std::optional<RLVersionNumber> KLInstalledVersionNumber()
{
  const auto photos = KLPhotoAppInfo::photosAppInfo();
  return photos ? photos->installedVersionNumber() : std::nullopt;
}

bool KLIsValidLibraryAtURL(const QUrl &url)
{
  // Matched against the exact extension text. A library whose extension does not match can still
  // qualify below through a marker item.
  static const QStringList extensions{QStringLiteral("mrwddb"), QStringLiteral("photolibrary"),
                                      QStringLiteral("aplibrary"), QStringLiteral("photoslibrary")};
  if (extensions.contains(KLPathExtension(url)))
    return true;
  static const QStringList markers{QStringLiteral("Database/apdb/Library.apdb"),
                                   QStringLiteral("Database/Library.apdb"),
                                   QStringLiteral("iPhotoMain.db"),
                                   QStringLiteral("Library.iPhoto"),
                                   QStringLiteral("Library6.iPhoto"),
                                   QStringLiteral("Library.data")};
  // Stops at the first marker that exists, in the order listed.
  for (const QString &marker : markers)
    if (kl_fileExists(KLURLByAppendingPathComponent(url, marker)))
      return true;
  return false;
}

std::optional<QUrl> KLPhotoLibraryPathManager::systemLibraryURL() const
{
  const std::optional<QString> path = systemfacts::systemPhotoLibraryPath();
  return path ? std::optional<QUrl>(QUrl::fromLocalFile(*path)) : std::nullopt;
}

void KLPhotoLibraryPathManager::enableMultiLibraryMode() const
{
  systemfacts::enableMultiLibraryMode();
}

std::optional<KLPhotoLibraryPathManager> KLPhotoLibraryPathManagerClass()
{
  if (!systemfacts::photoLibraryPathManagerAvailable())
    return std::nullopt;
  return KLPhotoLibraryPathManager();
}

std::optional<QUrl> KLSystemLibraryURL()
{
  const auto manager = KLPhotoLibraryPathManagerClass();
  return manager ? manager->systemLibraryURL() : std::nullopt;
}

bool KLEnableMultiLibraryMode()
{
  // The user default is checked first, so turning it on skips both the system version query and
  // the path manager.
  if (RLUserDefaults::standardUserDefaults().boolForKey(QStringLiteral("enableDirectStore")))
    return false;
  const std::optional<RLVersionNumber> system = RLVersionNumber::versionWithString(systemfacts::systemVersionString());
  // Only major and minor are compared. For example, "15.2.1" parses to major 15 and minor 2 and
  // returns false, while "15.3" gets through. An unparsable version string does not block the
  // call.
  if (system && system->majorVersionNumber() == 15 && system->minorVersionNumber() == 2)
    return false;
  const auto manager = KLPhotoLibraryPathManagerClass();
  if (!manager)
    return false;
  manager->enableMultiLibraryMode();
  return true;
}

bool KLIsPhotosWindowVisible()
{
  const QList<RLRunningApplication> running =
      RLWorkspace::runningApplicationsWithBundleIdentifier(KLPhotosBundleIdentifier);
  // Only the first running instance is tested, by whether its process identifier is among those
  // that have a visible window.
  if (running.isEmpty())
    return false;
  return systemfacts::processesWithVisibleWindows().contains(running.first().processIdentifier);
}

std::shared_ptr<AUAddress> KLAddressForBundleIdentfier(const QString &bundleIdentifier)
{
  auto controller = RLApplicationController::controllerWithBundleIdentifier(bundleIdentifier);
  // The process address is used only when the application is running and the controller returns
  // one. Otherwise the address is built from the bundle identifier.
  if (controller->isRunning())
    if (auto address = controller->pidAddress())
      return address;
  return AUAddress::addressWithBundleIdentifier(bundleIdentifier);
}

std::shared_ptr<AUAddress> KLPhotosAddress()
{
  return KLAddressForBundleIdentfier(KLPhotosBundleIdentifier);
}

QUrl KLiCloudDriveURL()
{
  return QUrl::fromLocalFile(QDir::homePath() + QStringLiteral("/Library/Mobile Documents/com~apple~CloudDocs"));
}

std::optional<QUrl> KLDropboxURL()
{
  QFile file(QDir::homePath() + QStringLiteral("/.dropbox/info.json"));
  // Fails with no URL when the file cannot be opened or is over 1 MiB (1048576 bytes), so a huge
  // file is never read into memory.
  if (!file.open(QIODevice::ReadOnly) || file.size() > 1024 * 1024)
    return std::nullopt;
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject())
    return std::nullopt;
  // A missing "personal" member converts to an empty object, so the path comes out undefined and
  // the isString test below rejects it.
  const QJsonValue path = document.object().value(QStringLiteral("personal")).toObject().value(QStringLiteral("path"));
  if (!path.isString() || path.toString().isEmpty())
    return std::nullopt;
  return QUrl::fromLocalFile(path.toString());
}

} // namespace velmora
