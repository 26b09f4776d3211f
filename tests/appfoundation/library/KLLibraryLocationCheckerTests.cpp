/*
 * Exercises the checks that decide whether a photo library may be created at a folder, under a
 * temporary HOME so each test builds its own folder tree. SetUp points HOME at a fresh temporary
 * directory, clears the Volumes and ProductVersion system facts, and removes two user-defaults
 * switches, so every test starts with no declared volumes and both switches off. TearDown puts the
 * old HOME back. The helpers create folders below that home, declare volume facts, and reduce a
 * check to its first error code, with 0 meaning the check passed. The tests cover the order of
 * location problems, volume file systems, message text and buttons, permissions, continuing past
 * problems through a presenter, security annotation, and the library recognition helpers.
 */
#include "appfoundation/library/KLLibraryLocationChecker.h"
#include "appfoundation/library/KLLibraryUtilities.h"
#include "appfoundation/library/KLSecurityErrorAnnotator.h"

#include "appfoundation/operations/KLErrorPresenters.h"
#include "foundation/files/RLStandardPaths.h"
#include "foundation/runtime/RLPropertyList.h"
#include "foundation/userdefaults/RLUserDefaults.h"
#include "platform/systemfacts/SystemFacts.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace velmora;

namespace {

// A private home folder (iCloud Drive, Dropbox and the standard folders are looked for there).
class KLLibraryLocationCheckerTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The old value is kept so TearDown can restore it. From here on, folders looked up under the
    // home, such as iCloud Drive and .dropbox, resolve inside the temporary directory.
    m_oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    (void)systemfacts::setFact(QStringLiteral("Volumes"), QVariant());
    (void)systemfacts::setFact(QStringLiteral("ProductVersion"), QVariant());
    // Both switches are removed because EachLocationProblemInItsOrder and VolumesByTheirFacts set
    // them to true. Without this, a true value could carry over into a later test and turn an
    // expected refusal into a pass.
    RLUserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("allowiPhotoLibraries"));
    RLUserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("allowNASOnSonoma"));
  }
  // Only HOME is restored here. The facts and switches are reset by the next SetUp instead.
  void TearDown() override { qputenv("HOME", m_oldHome); }

  // Creates the folder, with any missing parents, below the temporary home and returns its
  // absolute path. The result of mkpath is not checked.
  QString library(const QString &relative)
  {
    const QString path = home.path() + QLatin1Char('/') + relative;
    QDir().mkpath(path);
    return path;
  }
  // Runs the static check on a local-file URL and returns 0 when it passes, otherwise the code of
  // the error it stopped at. The optional message is passed straight through;
  // MessagesButtonsAndPermissions shows it being appended to the recovery suggestion.
  static qint64 firstProblem(const QString &path, const std::optional<QString> &message = {})
  {
    auto result = KLLibraryLocationChecker::canCreateLibraryAtURL(QUrl::fromLocalFile(path), message);
    return result ? 0 : result.error().code();
  }
  // Replaces the whole Volumes fact with a map holding only this folder, so each call forgets any
  // volume declared before. A failing ASSERT_TRUE inside a void helper returns from the helper
  // only; the test itself keeps running.
  void declareVolume(const QString &folder, const QVariantMap &facts)
  {
    ASSERT_TRUE(systemfacts::setFact(QStringLiteral("Volumes"), QVariantMap{{folder, facts}}));
  }

  // Created with the fixture, before SetUp runs, and removed together with its contents when the
  // fixture is destroyed.
  QTemporaryDir home;
  QByteArray m_oldHome;
};

// Each case isolates one problem so its code is the first one reported.
TEST_F(KLLibraryLocationCheckerTest, EachLocationProblemInItsOrder)
{
  EXPECT_EQ(firstProblem(library(QStringLiteral("Pictures/Fine.photoslibrary"))), 0);
  // Without the switch an .aplibrary is refused with 1110. Setting allowiPhotoLibraries to true
  // makes the same path pass.
  EXPECT_EQ(firstProblem(library(QStringLiteral("Old.aplibrary"))), 1110);
  RLUserDefaults::standardUserDefaults().setBoolForKey(QStringLiteral("allowiPhotoLibraries"), true);
  EXPECT_EQ(firstProblem(library(QStringLiteral("Old.aplibrary"))), 0);

  // The Trash path is the standard Trash folder plus files/. The folder is created so the path
  // exists when it is checked.
  const QString trash = RLStandardFolderPath(RLStandardFolder::Trash) + QStringLiteral("/files/Gone.photoslibrary");
  QDir().mkpath(trash);
  EXPECT_EQ(firstProblem(trash), 1107);
  EXPECT_EQ(firstProblem(library(QStringLiteral("Library/Mobile Documents/com~apple~CloudDocs/A.photoslibrary"))),
            1109);
  // Three folders deeper inside iCloud Drive still gives 1109, so everything below the iCloud
  // Drive folder is refused, not just its top level.
  EXPECT_EQ(firstProblem(library(QStringLiteral("Library/Mobile Documents/com~apple~CloudDocs/x/y/z/A.photoslibrary"))),
            1109);
  // Any path with a .backupdb component gives 1112. ContinuingPassesTheIgnorableProblemsOnly shows
  // that this problem can be continued past.
  EXPECT_EQ(firstProblem(library(QStringLiteral("Backups.backupdb/Mac/A.photoslibrary"))), 1112);

  // The checker learns where Dropbox is from ~/.dropbox/info.json. The file written here names
  // this folder as the personal Dropbox path, the only shape KLDropboxURL accepts in
  // LibraryRecognitionAndTheDropboxFile.
  const QString dropbox = library(QStringLiteral("Dropbox (Personal)"));
  QDir().mkpath(home.path() + QStringLiteral("/.dropbox"));
  QFile info(home.path() + QStringLiteral("/.dropbox/info.json"));
  ASSERT_TRUE(info.open(QIODevice::WriteOnly));
  info.write(QStringLiteral("{\"personal\": {\"path\": \"%1\"}}").arg(dropbox).toUtf8());
  info.close();
  // Nothing there yet: the permissions pass, the Dropbox check fails without a Continue.
  EXPECT_EQ(firstProblem(dropbox + QStringLiteral("/New.photoslibrary")), 1111);
}

// Volume checks are driven by facts, not by real mounts: the Volumes fact is keyed by mount
// folder, and the ProductVersion fact gives the system version.
TEST_F(KLLibraryLocationCheckerTest, VolumesByTheirFacts)
{
  const QString volume = library(QStringLiteral("Volumes/Disk"));
  const QString path = library(QStringLiteral("Volumes/Disk/A.photoslibrary"));
  declareVolume(volume, {{QStringLiteral("fileSystemType"), QStringLiteral("smb3")}});
  // With smb3 on 14.3 the check gives 1108, and the allowNASOnSonoma switch lifts the refusal.
  // Between this result and the pass on 14.4 below, only the version changes.
  ASSERT_TRUE(systemfacts::setFact(QStringLiteral("ProductVersion"), QStringLiteral("14.3")));
  EXPECT_EQ(firstProblem(path), 1108);
  RLUserDefaults::standardUserDefaults().setBoolForKey(QStringLiteral("allowNASOnSonoma"), true);
  EXPECT_EQ(firstProblem(path), 0);
  // The switch is removed before the version changes, so the pass on 14.4 comes from the version
  // alone.
  RLUserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("allowNASOnSonoma"));
  ASSERT_TRUE(systemfacts::setFact(QStringLiteral("ProductVersion"), QStringLiteral("14.4")));
  EXPECT_EQ(firstProblem(path), 0);

  // ExFAT without whole-file locking names the format; with locking, the ExFAT text.
  declareVolume(volume, {{QStringLiteral("fileSystemType"), QStringLiteral("exfat")}});
  // The result converts to false on failure, and the failure's error is read through error().
  auto result = KLLibraryLocationChecker::canCreateLibraryAtURL(QUrl::fromLocalFile(path));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().localizedDescription(), QStringLiteral("Unsupported disk format"));
  EXPECT_TRUE(result.error().localizedRecoverySuggestion().contains(QStringLiteral("(ExFAT)")));
  // Redeclaring the volume replaces its earlier facts entirely, so fileLocking is the only
  // difference from the previous check.
  declareVolume(volume,
                {{QStringLiteral("fileSystemType"), QStringLiteral("exfat")}, {QStringLiteral("fileLocking"), true}});
  result = KLLibraryLocationChecker::canCreateLibraryAtURL(QUrl::fromLocalFile(path));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().localizedDescription(), QStringLiteral("ExFAT disks not supported"));
}

TEST_F(KLLibraryLocationCheckerTest, MessagesButtonsAndPermissions)
{
  const QString cloud = library(QStringLiteral("Library/Mobile Documents/com~apple~CloudDocs/A.photoslibrary"));
  // The extra message follows the check's own suggestion after a blank line. A problem that cannot
  // be continued past offers only an OK button.
  auto result = KLLibraryLocationChecker::canCreateLibraryAtURL(QUrl::fromLocalFile(cloud),
                                                                QStringLiteral("Pick another place."));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().localizedRecoverySuggestion(),
            QStringLiteral("Photos libraries cannot be stored on iCloud Drive.\n\nPick another place."));
  EXPECT_EQ(result.error().localizedRecoveryOptions(), QStringList{QStringLiteral("OK")});

  // Skipped when running as root, because root ignores the owner mode bits and neither permission
  // error would arise.
  if (::geteuid() != 0) {
    const QString locked = library(QStringLiteral("Locked.photoslibrary"));
    // The owner keeps read and search but loses write, which gives 1611. The boolean argument
    // decides the buttons: true offers Continue and Cancel, false offers none.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    auto readOnly = KLLibraryLocationChecker::checkPermissionsForLibraryAtURL(QUrl::fromLocalFile(locked), false);
    ASSERT_FALSE(readOnly);
    EXPECT_EQ(readOnly.error().code(), 1611);
    EXPECT_TRUE(readOnly.error().localizedRecoveryOptions().isEmpty());
    readOnly = KLLibraryLocationChecker::checkPermissionsForLibraryAtURL(QUrl::fromLocalFile(locked), true);
    EXPECT_EQ(readOnly.error().localizedRecoveryOptions(),
              (QStringList{QStringLiteral("Continue"), QStringLiteral("Cancel")}));
    // Write-only access removes read and search, and that case is reported as 1610.
    QFile::setPermissions(locked, QFile::WriteOwner);
    auto unreadable = KLLibraryLocationChecker::checkPermissionsForLibraryAtURL(QUrl::fromLocalFile(locked), true);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().code(), 1610);
    // Full owner access is restored so the temporary home and this folder can be removed
    // afterwards.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
}

TEST_F(KLLibraryLocationCheckerTest, ContinuingPassesTheIgnorableProblemsOnly)
{
  const QString backup = library(QStringLiteral("Backups.backupdb/Mac/A.photoslibrary"));
  QStringList presented;
  // The presenter records each presented code and answers with a null error, which the checker
  // treats as the user having chosen Continue.
  auto continuing = std::make_shared<KLBlockErrorPresenter>([&](const RLError &error) {
    presented << QString::number(error.code());
    return RLError(); // the user chose Continue
  });
  auto checker = std::make_shared<KLLibraryLocationChecker>(QUrl::fromLocalFile(backup), continuing);
  checker->start();
  // The backup location is the only problem and can be continued past, so 1112 is presented
  // exactly once and the operation ends without error.
  EXPECT_TRUE(checker->operationError().isNull()) << qPrintable(checker->operationError().longDescription());
  EXPECT_EQ(presented, QStringList{QStringLiteral("1112")});

  // A problem without Continue ends the check as cancelled, even when the user answered.
  const QString trash = RLStandardFolderPath(RLStandardFolder::Trash) + QStringLiteral("/files/Gone.photoslibrary");
  QDir().mkpath(trash);
  // The same presenter is reused, and the list is cleared so only this run's codes are compared.
  presented.clear();
  checker = std::make_shared<KLLibraryLocationChecker>(QUrl::fromLocalFile(trash), continuing);
  checker->start();
  EXPECT_TRUE(checker->operationError().isUserCancelledError());
  EXPECT_EQ(presented, QStringList{QStringLiteral("1107")});
}

// The annotator classifies a library path as a protected folder, a removable or network volume, or
// nothing. For protected places it adds a note and a settings button to an access error.
TEST_F(KLLibraryLocationCheckerTest, SecurityAnnotationNamesTheProtectedPlace)
{
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  QDir().mkpath(desktop + QStringLiteral("/Photos/L.photoslibrary"));
  const RLError error = RLError::POSIXError(EACCES, QStringLiteral("No access"));
  const KLSecurityErrorAnnotator onDesktop(QUrl::fromLocalFile(desktop + QStringLiteral("/Photos/L.photoslibrary")));
  EXPECT_EQ(onDesktop.folder(), KLSecurityFolder::desktop);
  // The annotation keeps the original text and the POSIX code. It appends a blank line and a
  // sentence about Desktop access, and offers exactly one button.
  const RLError annotated = onDesktop.annotate(error);
  EXPECT_TRUE(annotated.localizedDescription().startsWith(QStringLiteral("No access\n\n")));
  EXPECT_TRUE(annotated.localizedDescription().endsWith(QStringLiteral("access to your Desktop folder")));
  EXPECT_EQ(annotated.code(), EACCES);
  EXPECT_EQ(annotated.localizedRecoveryOptions(), QStringList{QStringLiteral("Open System Preferences")});
  // Only paths strictly below Desktop count as being on the Desktop; the Desktop folder itself
  // does not.
  EXPECT_NE(KLSecurityErrorAnnotator(QUrl::fromLocalFile(desktop)).folder(), KLSecurityFolder::desktop)
      << "the folder is not inside itself";
  // iCloud Drive and Desktop errors lead to the same settings URL.
  EXPECT_EQ(KLSecurityErrorAnnotator::settingsURL(KLSecurityFolder::iCloudDrive),
            KLSecurityErrorAnnotator::settingsURL(KLSecurityFolder::desktop));

  const QString stick = library(QStringLiteral("Volumes/Stick"));
  const QString share = library(QStringLiteral("Volumes/Share"));
  // Both volumes are declared in one fact. The classification comes from these entries, removable
  // for one and the nfs4 file system type for the other.
  ASSERT_TRUE(systemfacts::setFact(
      QStringLiteral("Volumes"),
      QVariantMap{{stick, QVariantMap{{QStringLiteral("removable"), true}}},
                  {share, QVariantMap{{QStringLiteral("fileSystemType"), QStringLiteral("nfs4")}}}}));
  EXPECT_EQ(KLSecurityErrorAnnotator(QUrl::fromLocalFile(stick + QStringLiteral("/L.photoslibrary"))).folder(),
            KLSecurityFolder::removableVolume);
  EXPECT_EQ(KLSecurityErrorAnnotator(QUrl::fromLocalFile(share + QStringLiteral("/L.photoslibrary"))).folder(),
            KLSecurityFolder::networkVolume);
  // A folder under no protected place and on no declared volume is classified as noop, and
  // annotate then returns the error unchanged.
  const KLSecurityErrorAnnotator plain(QUrl::fromLocalFile(library(QStringLiteral("Shared/L.photoslibrary"))));
  EXPECT_EQ(plain.folder(), KLSecurityFolder::noop);
  EXPECT_EQ(plain.annotate(error), error);
}

TEST_F(KLLibraryLocationCheckerTest, LibraryRecognitionAndTheDropboxFile)
{
  // The extension match is case sensitive: .photoslibrary is accepted, while .PhotosLibrary is
  // not.
  EXPECT_TRUE(KLIsValidLibraryAtURL(QUrl::fromLocalFile(library(QStringLiteral("E.photoslibrary")))));
  EXPECT_FALSE(KLIsValidLibraryAtURL(QUrl::fromLocalFile(library(QStringLiteral("E.PhotosLibrary")))));
  const QString marked = library(QStringLiteral("Anything"));
  QDir().mkpath(marked + QStringLiteral("/Database"));
  // The temporary QFile is opened for writing and destroyed at once, leaving an empty file. Only
  // its presence at Database/Library.apdb makes any folder count as a library.
  QFile(marked + QStringLiteral("/Database/Library.apdb")).open(QIODevice::WriteOnly);
  EXPECT_TRUE(KLIsValidLibraryAtURL(QUrl::fromLocalFile(marked)));

  QDir().mkpath(home.path() + QStringLiteral("/.dropbox"));
  const QString infoPath = home.path() + QStringLiteral("/.dropbox/info.json");
  // Each content is written over info.json in turn. A business-only entry and unparsable JSON both
  // give no Dropbox URL; only a personal entry gives one.
  for (const auto &[content, present] :
       {std::pair{QByteArray("{\"business\": {\"path\": \"/b\"}}"), false}, std::pair{QByteArray("{not json"), false},
        std::pair{QByteArray("{\"personal\": {\"path\": \"/p\"}}"), true}}) {
    QFile info(infoPath);
    ASSERT_TRUE(info.open(QIODevice::WriteOnly | QIODevice::Truncate));
    info.write(content);
    info.close();
    EXPECT_EQ(KLDropboxURL().has_value(), present) << content.constData();
  }
  // The iCloud Drive location is derived from HOME, so it is the fixed Mobile Documents path under
  // the temporary home.
  EXPECT_EQ(KLiCloudDriveURL().toLocalFile(),
            home.path() + QStringLiteral("/Library/Mobile Documents/com~apple~CloudDocs"));

  // Multi-library mode is off on 15.2.1 and on for 15.3, unless enableDirectStore is true. SetUp
  // does not clear that key, so it is removed here before the test ends.
  ASSERT_TRUE(systemfacts::setFact(QStringLiteral("ProductVersion"), QStringLiteral("15.2.1")));
  EXPECT_FALSE(KLEnableMultiLibraryMode());
  ASSERT_TRUE(systemfacts::setFact(QStringLiteral("ProductVersion"), QStringLiteral("15.3")));
  EXPECT_TRUE(KLEnableMultiLibraryMode());
  RLUserDefaults::standardUserDefaults().setBoolForKey(QStringLiteral("enableDirectStore"), true);
  EXPECT_FALSE(KLEnableMultiLibraryMode());
  RLUserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("enableDirectStore"));
}

} // namespace
