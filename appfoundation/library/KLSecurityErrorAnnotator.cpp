/*
 * Works out, once at construction, which protected place holds a library URL: the Desktop,
 * Downloads or Documents folder, iCloud Drive, a removable volume or a network volume. annotate
 * then appends to an error's description a hint that names that place. Where a settings link
 * exists for the place, it also adds a recovery option that opens System Preferences. For a URL in
 * none of these places, annotate hands the error back unchanged.
 */
#include "appfoundation/library/KLSecurityErrorAnnotator.h"

#include "appfoundation/helpers/KLLibraryHelpers.h"
#include "appfoundation/library/KLLibraryUtilities.h"
#include "foundation/core/RLErrorBuilder.h"
#include "foundation/logging/RLLogManager.h"
#include "foundation/logging/RLLogger.h"
#include "platform/systemfacts/SystemFacts.h"
#include "platform/workspace/RLWorkspace.h"

#include <QDir>
#include <QStandardPaths>

namespace velmora {
namespace {

// True only for paths strictly inside the folder; the folder itself fails because of the appended
// slash. Example: folder "/Users/a/Desktop" with path "/Users/a/Desktop/Lib" is true, but
// "/Users/a/DesktopX/Lib" is false.
bool folderContains(const QString &folder, const QString &path)
{
  // An empty location would clean to an empty base, and the prefix "/" would then match every
  // absolute path.
  if (folder.isEmpty())
    return false;
  const QString base = QDir::cleanPath(folder);
  return QDir::cleanPath(path).startsWith(base + QLatin1Char('/'));
}

} // namespace

KLSecurityErrorAnnotator::KLSecurityErrorAnnotator(const QUrl &url) : m_url(url), m_folder(folderForURL(url))
{}

// Checks run in this order and the first match wins, so a user folder outranks the volume it sits
// on.
KLSecurityFolder KLSecurityErrorAnnotator::folderForURL(const QUrl &url)
{
  const QString path = KLPathOfURL(url);
  if (folderContains(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation), path))
    return KLSecurityFolder::desktop;
  if (folderContains(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation), path))
    return KLSecurityFolder::downloads;
  if (folderContains(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), path))
    return KLSecurityFolder::documents;
  if (folderContains(KLPathOfURL(KLiCloudDriveURL()), path))
    return KLSecurityFolder::iCloudDrive;
  const std::optional<systemfacts::VolumeFacts> volume = systemfacts::volumeFactsForPath(path);
  // A local fixed volume, or a path with no volume facts, falls through to noop.
  if (volume && volume->isLocal && volume->isRemovable)
    return KLSecurityFolder::removableVolume;
  if (volume && !volume->isLocal)
    return KLSecurityFolder::networkVolume;
  return KLSecurityFolder::noop;
}

QString KLSecurityErrorAnnotator::localizedDescription(KLSecurityFolder folder)
{
  switch (folder) {
  case KLSecurityFolder::desktop:
    return KLFoundationText(QStringLiteral("your Desktop folder"));
  case KLSecurityFolder::downloads:
    return KLFoundationText(QStringLiteral("your Downloads folder"));
  case KLSecurityFolder::documents:
    return KLFoundationText(QStringLiteral("your Documents folder"));
  case KLSecurityFolder::iCloudDrive:
    return KLFoundationText(QStringLiteral("iCloud Drive"));
  case KLSecurityFolder::removableVolume:
    return KLFoundationText(QStringLiteral("removable volumes"));
  case KLSecurityFolder::networkVolume:
    return KLFoundationText(QStringLiteral("network volumes"));
  case KLSecurityFolder::noop:
    break;
  }
  return QString();
}

QString KLSecurityErrorAnnotator::settingsURL(KLSecurityFolder folder)
{
  const QString base = QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_");
  switch (folder) {
  case KLSecurityFolder::desktop:
  // iCloud Drive shares the Desktop folder's privacy pane here.
  case KLSecurityFolder::iCloudDrive:
    return base + QStringLiteral("DesktopFolder");
  case KLSecurityFolder::downloads:
    return base + QStringLiteral("DownloadsFolder");
  case KLSecurityFolder::documents:
    return base + QStringLiteral("DocumentsFolder");
  case KLSecurityFolder::removableVolume:
    return base + QStringLiteral("RemovableVolume");
  case KLSecurityFolder::networkVolume:
    return base + QStringLiteral("NetworkVolume");
  case KLSecurityFolder::noop:
    break;
  }
  return QString();
}

RLError KLSecurityErrorAnnotator::annotate(const RLError &error) const
{
  // With no known place there is nothing useful to add, so the original error is returned as is.
  if (m_folder == KLSecurityFolder::noop)
    return error;
  const QString settings = settingsURL(m_folder);
  const KLSecurityFolder folder = m_folder;
  return RLErrorBuilder::buildErrorWithBlock([&](RLErrorBuilder &builder) {
    // The original attributes are copied first, so the new description replaces only that text and
    // leaves the rest intact.
    builder.takeAttributesFromError(error);
    builder.setLocalizedDescription(
        error.localizedDescription() + QStringLiteral("\n\n") +
        KLFoundationText(
            QStringLiteral("Please check the Security & Privacy section in System Preferences to make sure "
                           "Velmora has been granted access to %@"),
            localizedDescription(folder)));
    if (!settings.isEmpty())
      builder.addRecoveryOptionWithTitle(QStringLiteral("Open System Preferences"), [settings](const RLError &) {
        if (const RLResult<> opened = RLWorkspace::openURL(QUrl(settings)); !opened)
          RLLogManager::defaultManager().generalLogger()->logError(
              QStringLiteral("Could not open the system settings: %@"), opened.error().localizedDescription());
        // The handler yields an empty error even when opening fails; that failure is only logged.
        return RLError();
      });
  });
}

} // namespace velmora
