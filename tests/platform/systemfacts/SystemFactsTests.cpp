/*
 * Checks the system facts layer: the built-in values of the emulated platform, overrides kept in a
 * facts file under the platform root, the machine identifier, volume facts, automation consent and
 * the list of processes with visible windows. SetUp clears VELMORA_PLATFORM_ROOT and deletes the
 * facts file, so each test starts from the built-in values. Each setFact call is seen by the next
 * read, with no reload step between them.
 */
#include "platform/systemfacts/SystemFacts.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace velmora;
using namespace velmora::systemfacts;

namespace {

// Each test process has its own XDG data folder (the test main), so the platform root is private to it.
class SystemFactsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The variable is cleared first so that factsFilePath() names the default root's file, which
    // is then removed.
    qunsetenv("VELMORA_PLATFORM_ROOT");
    QFile::remove(factsFilePath());
  }
};

TEST_F(SystemFactsTest, BuiltInFactsAreThoseOfTheEmulatedPlatform)
{
  EXPECT_EQ(systemVersionString(), QStringLiteral("15.4.1"));
  EXPECT_EQ(systemBuildVersionString(), QStringLiteral("24E263"));
  // With no facts file there is no system library path, and the path manager counts as available.
  EXPECT_EQ(photoLibraryModelVersion(), DefaultPhotoLibraryModelVersion);
  EXPECT_TRUE(photoLibraryPathManagerAvailable());
  EXPECT_FALSE(systemPhotoLibraryPath().has_value());
}

TEST_F(SystemFactsTest, FactsFileOverridesAndIsSeenAfterEachChange)
{
  ASSERT_TRUE(setFact(QStringLiteral("ProductVersion"), QStringLiteral("14.3")));
  ASSERT_TRUE(setFact(QStringLiteral("ProductBuildVersion"), QStringLiteral("23D56")));
  EXPECT_EQ(systemVersionString(), QStringLiteral("14.3"));
  EXPECT_EQ(systemBuildVersionString(), QStringLiteral("23D56"));
  // An invalid QVariant removes the override, and the built-in version comes back.
  ASSERT_TRUE(setFact(QStringLiteral("ProductVersion"), QVariant()));
  EXPECT_EQ(systemVersionString(), QStringLiteral("15.4.1"));
  // A model version of 0 makes the version absent, not 0.
  ASSERT_TRUE(setFact(QStringLiteral("PhotoLibraryModelVersion"), 0));
  EXPECT_FALSE(photoLibraryModelVersion().has_value());
  ASSERT_TRUE(setFact(QStringLiteral("PhotoLibraryPathManager"),
                      QVariantMap{{QStringLiteral("systemLibraryPath"), QStringLiteral("/L/System.photoslibrary")}}));
  EXPECT_EQ(systemPhotoLibraryPath(), QStringLiteral("/L/System.photoslibrary"));
  // A map with available set to false turns the path manager off.
  ASSERT_TRUE(setFact(QStringLiteral("PhotoLibraryPathManager"), QVariantMap{{QStringLiteral("available"), false}}));
  EXPECT_FALSE(photoLibraryPathManagerAvailable());
}

TEST_F(SystemFactsTest, RootComesFromTheEnvironmentSetting)
{
  QTemporaryDir dir;
  qputenv("VELMORA_PLATFORM_ROOT", QFile::encodeName(dir.path()));
  EXPECT_EQ(platformRootFolder(), dir.path());
  EXPECT_EQ(factsFilePath(), dir.path() + QStringLiteral("/System/Facts.plist"));
  qunsetenv("VELMORA_PLATFORM_ROOT");
}

TEST_F(SystemFactsTest, MachineIdentifierHasThePlatformForm)
{
  ASSERT_TRUE(setFact(QStringLiteral("MachineIdentifier"), QStringLiteral("abcdef01-2345-6789-abcd-ef0123456789")));
  // The identifier comes back in upper case, e.g. "abcdef01-…" becomes "ABCDEF01-…".
  EXPECT_EQ(machineIdentifier(), QStringLiteral("ABCDEF01-2345-6789-ABCD-EF0123456789"));
  ASSERT_TRUE(setFact(QStringLiteral("MachineIdentifier"), QVariant()));
  // With the override removed, the identifier is taken from /etc/machine-id when that file exists,
  // in hyphenated 36-character upper-case form.
  if (QFile::exists(QStringLiteral("/etc/machine-id"))) {
    const std::optional<QString> fromSystem = machineIdentifier();
    ASSERT_TRUE(fromSystem.has_value());
    EXPECT_EQ(fromSystem->size(), 36);
    EXPECT_EQ(*fromSystem, fromSystem->toUpper());
  }
}

TEST_F(SystemFactsTest, VolumesAreReadFromTheMountTableAndCanBeFaked)
{
  QTemporaryDir dir;
  // A path that does not exist yet still resolves to a mount that holds the temporary folder.
  const std::optional<VolumeFacts> real = volumeFactsForPath(dir.path() + QStringLiteral("/not/yet/there"));
  ASSERT_TRUE(real.has_value());
  EXPECT_FALSE(real->mountPoint.isEmpty());
  // When the mount point is "/", the prefix check comes down to the path starting with a slash.
  EXPECT_TRUE(dir.path().startsWith(real->mountPoint == QLatin1String("/") ? QStringLiteral("/") : real->mountPoint));
  EXPECT_FALSE(real->fileSystemType.isEmpty());

  const QString stick = dir.path() + QStringLiteral("/Stick");
  const QString share = dir.path() + QStringLiteral("/Share");
  QDir().mkpath(stick);
  QDir().mkpath(share);
  // A path under a faked folder takes that folder as its mount point and its facts from this map
  // instead of the mount table.
  ASSERT_TRUE(setFact(QStringLiteral("Volumes"),
                      QVariantMap{{stick, QVariantMap{{QStringLiteral("fileSystemType"), QStringLiteral("exfat")},
                                                      {QStringLiteral("removable"), true}}},
                                  {share, QVariantMap{{QStringLiteral("fileSystemType"), QStringLiteral("smb3")}}}}));
  const std::optional<VolumeFacts> exfat = volumeFactsForPath(stick + QStringLiteral("/Lib.photoslibrary"));
  ASSERT_TRUE(exfat.has_value());
  EXPECT_EQ(exfat->mountPoint, stick);
  // exfat gives ExFAT, local, removable, no file locking and no case sensitivity; smb3 gives SMB,
  // not local.
  EXPECT_EQ(exfat->formatName, QStringLiteral("ExFAT"));
  EXPECT_TRUE(exfat->isLocal);
  EXPECT_TRUE(exfat->isRemovable);
  EXPECT_FALSE(exfat->supportsFileLocking);
  EXPECT_FALSE(exfat->isCaseSensitive);
  const std::optional<VolumeFacts> smb = volumeFactsForPath(share + QStringLiteral("/a/b"));
  ASSERT_TRUE(smb.has_value());
  EXPECT_FALSE(smb->isLocal);
  EXPECT_EQ(smb->formatName, QStringLiteral("SMB"));
}

TEST_F(SystemFactsTest, ConsentStatesAndTheScriptedPromptAnswer)
{
  const QString target = QStringLiteral("com.apple.Photos");
  // 0 means permitted, which is the answer when no consent fact is set.
  EXPECT_EQ(determinePermissionToAutomate(target, true), 0);
  ASSERT_TRUE(setFact(QStringLiteral("AutomationConsent"), QVariantMap{{target, QStringLiteral("denied")}}));
  EXPECT_EQ(determinePermissionToAutomate(target, true), ErrAEEventNotPermitted);

  ASSERT_TRUE(setFact(QStringLiteral("AutomationConsent"), QVariantMap{{target, QStringLiteral("undetermined")}}));
  // With consent undetermined and no prompt allowed, the call reports that user consent would be
  // needed.
  EXPECT_EQ(determinePermissionToAutomate(target, false), ErrAEEventWouldRequireUserConsent);
  // Asked without a scripted answer: nobody answered.
  EXPECT_EQ(determinePermissionToAutomate(target, true), ErrAEEventWouldRequireUserConsent);
  ASSERT_TRUE(
      setFact(QStringLiteral("AutomationConsentPromptAnswers"), QVariantMap{{target, QStringLiteral("granted")}}));
  // A scripted prompt answer of granted is used as the reply, and it is stored as the consent from
  // then on.
  EXPECT_EQ(determinePermissionToAutomate(target, true), 0);
  // The answer is remembered: no further prompt.
  EXPECT_EQ(automationConsent(target), AutomationConsent::Granted);
}

TEST_F(SystemFactsTest, WindowListHoldsLiveProcessesOnly)
{
  ASSERT_TRUE(setProcessHasVisibleWindow(qint32(::getpid()), true));
  EXPECT_TRUE(processesWithVisibleWindows().contains(qint32(::getpid())));
  // 999999 is used as a process id with no live process, so the list leaves it out even though it
  // was set.
  ASSERT_TRUE(setProcessHasVisibleWindow(999999, true));
  EXPECT_FALSE(processesWithVisibleWindows().contains(999999));
  ASSERT_TRUE(setProcessHasVisibleWindow(qint32(::getpid()), false));
  EXPECT_FALSE(processesWithVisibleWindows().contains(qint32(::getpid())));
}

} // namespace
