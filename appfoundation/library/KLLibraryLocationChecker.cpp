/*
 * Checks whether a photo library's type and location let it be opened or created, each failed
 * check giving an error built by problem with its recovery buttons. perform lists seven checks in
 * the order type, volume, trash, iCloud Drive, Dropbox, Time Machine and permissions, and runs
 * them through a KLCheckErrorsOperation that reports to the error presenter. Checks two to six get
 * the optional additional message appended to their suggestion. m_allowIgnoringError decides
 * whether some problems offer Continue and Cancel instead of OK. canCreateLibraryAtURL runs the
 * same checks with a no-op presenter and no ignorable errors, and returns the operation's error.
 */
#include "appfoundation/library/KLLibraryLocationChecker.h"

#include <QWidget> // the presenters header keeps guarded widget pointers

#include "appfoundation/helpers/KLLibraryHelpers.h"
#include "appfoundation/library/KLLibraryInfo.h"
#include "appfoundation/library/KLLibraryUtilities.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "appfoundation/operations/KLErrorPresenters.h"
#include "foundation/core/RLErrorBuilder.h"
#include "foundation/files/RLPathUtilities.h"
#include "foundation/userdefaults/RLUserDefaults.h"
#include "platform/systemfacts/SystemFacts.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace velmora {
namespace {

enum class Buttons { none, ok, continueCancel };

// The description key is translated here, while the suggestion is expected to be translated
// already. Buttons::none adds no recovery options.
RLError problem(qint64 code, const QString &descriptionKey, const QString &suggestion, Buttons buttons)
{
  return RLErrorBuilder::buildErrorWithBlock([&](RLErrorBuilder &builder) {
    builder.setDomain(KLLibraryErrorDomain);
    builder.setCode(code);
    builder.setLocalizedDescription(KLFoundationText(descriptionKey));
    builder.setLocalizedRecoverySuggestion(suggestion);
    // OK and Cancel both recover by turning the error into a user-cancelled error; Continue
    // recovers with an empty RLError.
    const auto cancelled = [](const RLError &) { return RLError::userCancelledError(); };
    switch (buttons) {
    case Buttons::none:
      break;
    case Buttons::ok:
      builder.addRecoveryOptionWithTitle(KLFoundationText(QStringLiteral("OK")), cancelled);
      break;
    case Buttons::continueCancel:
      builder.addRecoveryOptionWithTitle(KLFoundationText(QStringLiteral("Continue")),
                                         [](const RLError &) { return RLError(); });
      builder.addRecoveryOptionWithTitle(KLFoundationText(QStringLiteral("Cancel")), cancelled);
      break;
    }
  });
}

// "Contains or is": the folder is the parent folder or one of its ancestors.
bool isOrContains(const QUrl &folder, const QString &parentPath)
{
  // Both paths are cleaned, so trailing slashes and "." or ".." segments do not matter. The "/"
  // added to the prefix keeps "/Users/u/Dropbox2" from matching the folder "/Users/u/Dropbox",
  // while "/Users/u/Dropbox/Photos" matches.
  const QString base = QDir::cleanPath(KLPathOfURL(folder));
  const QString path = QDir::cleanPath(parentPath);
  return path == base || path.startsWith(base + QLatin1Char('/'));
}

QString displayName(const QUrl &url)
{
  // The last path component, extension included.
  return QFileInfo(KLPathOfURL(url)).fileName();
}

} // namespace

KLLibraryLocationChecker::KLLibraryLocationChecker(QUrl libraryURL, std::shared_ptr<KLErrorPresenter> errorPresenter)
    : KLOperation("KLLibraryLocationChecker"), m_libraryURL(std::move(libraryURL)),
      m_errorPresenter(std::move(errorPresenter))
{}

bool KLLibraryLocationChecker::isLibraryInTimeMachineAtURL(const QUrl &url)
{
  // Only a whole path component counts; "Backups.backupdb2" does not match.
  return KLPathOfURL(url).split(QLatin1Char('/')).contains(QStringLiteral("Backups.backupdb"));
}

RLResult<> KLLibraryLocationChecker::checkLibraryType() const
{
  // This user default turns the type check off entirely.
  if (RLUserDefaults::standardUserDefaults().boolForKey(QStringLiteral("allowiPhotoLibraries")))
    return {};
  // Reads the library's files to find its type, so a missing library comes out as iPhoto.
  const KLPhotoAppType type = KLLibraryInfo::libraryTypeAtURL(m_libraryURL);
  if (type == KLPhotoAppType::Photos)
    return {};
  // If no app info exists for the type, the app name in the message is empty.
  const auto app = KLPhotoAppInfo::appInfoForType(type);
  return RLFailure(
      problem(KLLibraryErrorRequiresMigration, QStringLiteral("Library requires migration"),
              KLFoundationText(QStringLiteral("The library “%@” is an %@ library and needs to be migrated to Photos "
                                              "first. Select “Migrate iPhoto Libraries” from the File menu to migrate "
                                              "this library to Photos."),
                               displayName(m_libraryURL), app ? app->localizedAppName() : QString()),
              Buttons::ok));
}

RLResult<> KLLibraryLocationChecker::checkVolume() const
{
  // Volume facts are taken for the folder that holds the library, not for the library itself.
  const QString parent = KLPathOfURL(KLURLByDeletingLastPathComponent(m_libraryURL));
  const std::optional<systemfacts::VolumeFacts> volume = systemfacts::volumeFactsForPath(parent);
  if (!volume)
    return {};
  const std::optional<RLVersionNumber> system = RLVersionNumber::versionWithString(systemfacts::systemVersionString());
  // For example, 14.3 is before 14.4 and gives true; an unreadable system version gives false, so
  // network volumes are then allowed.
  const bool beforeFix = system && *system < RLVersionNumber({14, 4});
  // A network volume is refused only on systems before 14.4, and only when the allowNASOnSonoma
  // default is off.
  if (beforeFix && !RLUserDefaults::standardUserDefaults().boolForKey(QStringLiteral("allowNASOnSonoma")) &&
      !volume->isLocal)
    return RLFailure(
        problem(KLLibraryErrorUnsupportedDisk, QStringLiteral("Unsupported disk format"),
                KLFoundationText(QStringLiteral("The library at %@ is on a network drive, which cannot be used due to "
                                                "a bug on macOS Sonoma 14.0 through 14.3. This bug was fixed in macOS "
                                                "14.4, so if you update to macOS 14.4 or later via System Settings, "
                                                "you should then be able to use this library on the network drive."),
                                 parent),
                Buttons::ok));
  // Locking is checked before the format name, so an ExFAT volume without file locking gets this
  // message instead of the ExFAT one.
  if (!volume->supportsFileLocking)
    return RLFailure(
        problem(KLLibraryErrorUnsupportedDisk, QStringLiteral("Unsupported disk format"),
                KLFoundationText(QStringLiteral("The library at %@ is on a disk with a format (%@) that is not "
                                                "supported by Photos. Photos libraries should be stored on disks with "
                                                "the Mac OS Extended or APFS formats."),
                                 parent, volume->formatName.isEmpty() ? QStringLiteral("null") : volume->formatName),
                m_allowIgnoringError ? Buttons::continueCancel : Buttons::ok));
  // The match is exact and case-sensitive on the volume's format name.
  if (volume->formatName == QLatin1String("ExFAT"))
    return RLFailure(problem(
        KLLibraryErrorUnsupportedDisk, QStringLiteral("ExFAT disks not supported"),
        KLFoundationText(QStringLiteral("The library at %@ is on a disk formatted as ExFAT. While macOS "
                                        "supports this disk format, Photos has numerous issues working with "
                                        "libraries stored on an ExFAT disk. You should either copy this library "
                                        "to a disk with the Mac OS Extended or APFS formats, or erase and "
                                        "reformat this disk using Disk Utility if you want to store photo "
                                        "libraries on it."),
                         KLPathOfURL(m_libraryURL)),
        Buttons::ok));
  return {};
}

RLResult<> KLLibraryLocationChecker::checkTrash() const
{
  // The home trash, and the trash folders of other volumes.
  if (!RLURL::isInTrash(m_libraryURL) && !rl_isPathInTrash(KLPathOfURL(m_libraryURL)))
    return {};
  return RLFailure(
      problem(KLLibraryErrorInTrash, QStringLiteral("Library in trash"),
              KLFoundationText(QStringLiteral("The library “%@” cannot currently be used with Photos because it is "
                                              "in the trash. If you would like to use this library, please remove it "
                                              "from the trash first."),
                               displayName(m_libraryURL)),
              Buttons::none));
}

RLResult<> KLLibraryLocationChecker::checkICloudDrive() const
{
  // The library's parent folder is tested, so a library placed directly in the iCloud Drive folder
  // is caught too.
  if (!isOrContains(KLiCloudDriveURL(), KLPathOfURL(KLURLByDeletingLastPathComponent(m_libraryURL))))
    return {};
  return RLFailure(problem(KLLibraryErrorICloudDrive, QStringLiteral("iCloud Drive unsupported"),
                           KLFoundationText(QStringLiteral("Photos libraries cannot be stored on iCloud Drive.")),
                           Buttons::ok));
}

RLResult<> KLLibraryLocationChecker::checkDropbox() const
{
  // With no Dropbox folder known, the check passes.
  const std::optional<QUrl> dropbox = KLDropboxURL();
  if (!dropbox || !isOrContains(*dropbox, KLPathOfURL(KLURLByDeletingLastPathComponent(m_libraryURL))))
    return {};
  return RLFailure(
      problem(KLLibraryErrorDropbox, QStringLiteral("Dropbox not recommended"),
              KLFoundationText(QStringLiteral("Storing your Photos library in Dropbox is not recommended. Dropbox's "
                                              "method of syncing can result in changes on one Mac overwriting changes "
                                              "made on another Mac.")),
              m_allowIgnoringError ? Buttons::continueCancel : Buttons::ok));
}

RLResult<> KLLibraryLocationChecker::checkTimeMachine() const
{
  if (!isLibraryInTimeMachineAtURL(m_libraryURL))
    return {};
  return RLFailure(
      problem(KLLibraryErrorTimeMachine, QStringLiteral("Time Machine backup"),
              KLFoundationText(QStringLiteral("The library “%@” is located in a Time Machine backup and cannot be "
                                              "opened directly in Photos. It's recommended that you restore a copy of "
                                              "the library to another hard drive and work with that copy instead."),
                               KLLibraryInfo(m_libraryURL).defaultLibraryName()),
              m_allowIgnoringError ? Buttons::continueCancel : Buttons::ok));
}

RLResult<> KLLibraryLocationChecker::checkPermissions() const
{
  // Always passes true, so a read-only library offers Continue and Cancel whatever
  // m_allowIgnoringError says.
  return checkPermissionsForLibraryAtURL(m_libraryURL, true);
}

RLResult<> KLLibraryLocationChecker::checkPermissionsForLibraryAtURL(const QUrl &url, bool includeRecoveryOptions)
{
  const QByteArray path = QFile::encodeName(KLPathOfURL(url));
  // A path that does not exist passes, so creating a new library is not blocked here.
  if (!QFileInfo::exists(KLPathOfURL(url)))
    return {};
  // Both read and search (execute) access on the package folder are needed to read anything inside
  // it.
  if (::access(path.constData(), R_OK) != 0 || ::access(path.constData(), X_OK) != 0)
    return RLFailure(
        problem(KLLibraryErrorInsufficientPermissions, QStringLiteral("Insufficient permissions"),
                KLFoundationText(QStringLiteral("You do not have sufficient permission to read the library at %@."),
                                 KLPathOfURL(url)),
                Buttons::none));
  if (::access(path.constData(), W_OK) != 0)
    return RLFailure(
        problem(KLLibraryErrorReadOnly, QStringLiteral("Library is read-only"),
                KLFoundationText(QStringLiteral("Read/write permission is required to view the library at %@."),
                                 KLPathOfURL(url)),
                includeRecoveryOptions ? Buttons::continueCancel : Buttons::none));
  return {};
}

QUrl KLLibraryLocationChecker::perform()
{
  // Checks 2 to 6 carry the additional message after their suggestion.
  auto withMessage = [this](RLResult<> result) -> RLResult<> {
    // Successes and errors pass unchanged when no additional message is set.
    if (result || !m_additionalLocalizedMessage)
      return result;
    const RLError &error = result.error();
    // The message follows the existing suggestion after a blank line.
    return RLFailure(error.withUserInfoValue(NSLocalizedRecoverySuggestionErrorKey,
                                             error.localizedRecoverySuggestion() + QStringLiteral("\n\n") +
                                                 *m_additionalLocalizedMessage));
  };
  // The type and permission checks are not wrapped, so the additional message never reaches them.
  QList<std::shared_ptr<KLErrorChecker>> checkers{
      KLErrorChecker::checkerWithBlock([this] { return checkLibraryType(); }),
      KLErrorChecker::checkerWithBlock([this, withMessage] { return withMessage(checkVolume()); }),
      KLErrorChecker::checkerWithBlock([this, withMessage] { return withMessage(checkTrash()); }),
      KLErrorChecker::checkerWithBlock([this, withMessage] { return withMessage(checkICloudDrive()); }),
      KLErrorChecker::checkerWithBlock([this, withMessage] { return withMessage(checkDropbox()); }),
      KLErrorChecker::checkerWithBlock([this, withMessage] { return withMessage(checkTimeMachine()); }),
      KLErrorChecker::checkerWithBlock([this] { return checkPermissions(); })};
  auto checks = std::make_shared<KLCheckErrorsOperation>(checkers, m_errorPresenter);
  performSubOperation(checks, qint64(0));
  // Returns the URL whatever the checks find; their outcome is reported through the error
  // presenter and the operation, not in this value.
  return m_libraryURL;
}

RLResult<> KLLibraryLocationChecker::canCreateLibraryAtURL(const QUrl &url,
                                                           const std::optional<QString> &additionalLocalizedMessage)
{
  // The no-op presenter shows nothing, so the caller gets the error back instead of a dialog.
  auto checker = std::make_shared<KLLibraryLocationChecker>(url, std::make_shared<KLNoopErrorPresenter>());
  checker->setAdditionalLocalizedMessage(additionalLocalizedMessage);
  // Ignorable problems offer only OK here, not Continue and Cancel.
  checker->setAllowIgnoringError(false);
  checker->start();
  const RLError error = checker->operationError();
  if (error)
    return RLFailure(error);
  return {};
}

} // namespace velmora
