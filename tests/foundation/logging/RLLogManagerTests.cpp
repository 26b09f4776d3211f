/*
 * Checks how RLLogManager names log files, creates loggers and their private files in its log
 * folder, reports a folder it cannot create, spreads the debug switch, and manages the desktop
 * debug log. A fixture builds each manager over a temporary folder with a logs path and a desktop
 * log path. A recording delegate counts created loggers and debug toggles, and it is detached
 * before it goes out of scope.
 */
#include "foundation/logging/RLLogManager.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace velmora;

namespace {

// Keeps every logger the manager reports as created and counts debug toggles.
class Delegate : public RLLogManagerDelegate
{
public:
  void logManagerDidCreateNewLogger(RLLogManager &, const RLLoggerPtr &logger) override { created.append(logger); }
  void logManagerDidToggleDebugLogging(RLLogManager &) override { ++toggles; }
  QList<RLLoggerPtr> created;
  int toggles = 0;
};

QString contents(const QString &path)
{
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Returns only the permission bits; if stat fails, the zeroed struct gives 0.
mode_t modeOf(const QString &path)
{
  struct stat st = {};
  ::stat(QFile::encodeName(path).constData(), &st);
  return st.st_mode & 0777;
}

class LogManager : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(dir.isValid());
    // Only the Desktop folder is made up front, so the manager has to create the logs folder
    // itself.
    logs = dir.filePath("state/Velmora/logs");
    desktop = dir.filePath("Desktop/Velmora.log");
    QDir().mkpath(dir.filePath("Desktop"));
    manager = std::make_unique<RLLogManager>(QUrl::fromLocalFile(logs), QUrl::fromLocalFile(desktop));
  }
  QTemporaryDir dir;
  QString logs;
  QString desktop;
  std::unique_ptr<RLLogManager> manager;
};

} // namespace

TEST(RLLogManagerNames, FileNamesFollowTheRuleAndStayWithinTheByteLimit)
{
  const QDateTime when(QDate(2024, 5, 2), QTime(14, 3, 7));
  // The name is a yyyy-MM-dd-HHmmss stamp, a dash, the name and ".log", with each slash turned
  // into a colon.
  EXPECT_EQ(RLLogManager::logFileNameForName("General", when), "2024-05-02-140307-General.log");
  EXPECT_EQ(RLLogManager::logFileNameForName("a/b", when), "2024-05-02-140307-a:b.log");

  const QString ascii = RLLogManager::logFileNameForName(QString(300, u'n'), when);
  // Worked example: an 18-byte stamp and dash, plus 227 name bytes, plus 4 for ".log" gives the
  // 249-byte limit.
  EXPECT_EQ(ascii.toUtf8().size(), 249);
  EXPECT_TRUE(ascii.endsWith(".log"));

  // Multi-byte names are cut on a code-point boundary, never inside one.
  const QString photos = QString::fromUtf8("\xF0\x9F\x93\xB7").repeated(100); // four bytes each, two UTF-16 units
  const QString cut = RLLogManager::logFileNameForName(photos, when);
  EXPECT_LE(cut.toUtf8().size(), 249);
  EXPECT_TRUE(cut.endsWith(".log"));
  EXPECT_EQ(QString::fromUtf8(cut.toUtf8()), cut);
  EXPECT_FALSE(cut.contains(QChar::ReplacementCharacter));
  // The 18 prefix characters and the 4 suffix characters are single units, so an even remainder
  // means only whole surrogate pairs were kept.
  EXPECT_EQ((cut.size() - 18 - 4) % 2, 0); // whole surrogate pairs only
}

TEST_F(LogManager, NewLoggersCreateTheFolderAndDistinctPrivateFiles)
{
  Delegate delegate;
  manager->setDelegate(&delegate);
  QString first, second;
  const RLResult<RLLoggerPtr> madeA = manager->newLoggerWithName("Job", &first);
  ASSERT_TRUE(madeA && *madeA);
  const RLLoggerPtr a = *madeA;
  const RLResult<RLLoggerPtr> b = manager->newLoggerWithName("Job", &second);
  ASSERT_TRUE(b && *b);
  // Two loggers with the same name still get separate files.
  EXPECT_NE(first, second);
  EXPECT_TRUE(QFileInfo::exists(first));
  EXPECT_EQ(modeOf(first), 0600u);
  // Same second: the second file carries " 2" unless the clock ticked in between.
  if (QFileInfo(first).fileName().left(17) == QFileInfo(second).fileName().left(17)) {
    EXPECT_TRUE(second.endsWith("-Job 2.log")) << second.toStdString();
  }
  a->logInfoString("to a");
  EXPECT_TRUE(contents(first).endsWith(" to a\n"));
  // Each logger writes only to its own file.
  EXPECT_TRUE(contents(second).isEmpty());
  EXPECT_EQ(delegate.created.size(), 2);
  // Detached before the local delegate is destroyed, because the fixture's manager outlives it.
  manager->setDelegate(nullptr);
}

TEST_F(LogManager, UncreatableFolderGivesNoLoggerAndTheError)
{
  // A plain file named "file" makes the folder "file/logs" impossible to create.
  QFile blocker(dir.filePath("file"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  manager->setLogFolderURL(QUrl::fromLocalFile(dir.filePath("file/logs")));
  QString path;
  const RLResult<RLLoggerPtr> refused = manager->newLoggerWithName("X", &path);
  EXPECT_FALSE(refused);
  EXPECT_TRUE(refused.errorOrNone());
  // The out path is filled in with the intended location even when creation fails.
  EXPECT_TRUE(path.startsWith(dir.filePath("file/logs/")));
}

TEST_F(LogManager, DebugSwitchReachesNewLoggersAndTheGeneralLogger)
{
  Delegate delegate;
  manager->setDelegate(&delegate);
  manager->makeGeneralLogger();
  auto general = manager->generalLogger();
  ASSERT_TRUE(general);
  auto before = manager->newLoggerWithName("Before").value();
  manager->setDebugLoggingEnabled(true);
  EXPECT_TRUE(general->debugLoggingEnabled());
  auto during = manager->newLoggerWithName("During").value();
  EXPECT_TRUE(during->debugLoggingEnabled());
  // Loggers made before the switch keep the setting they were created with.
  EXPECT_FALSE(before->debugLoggingEnabled());
  manager->setDebugLoggingEnabled(false);
  EXPECT_FALSE(manager->newLoggerWithName("After").value()->debugLoggingEnabled());
  EXPECT_TRUE(general->debugLoggingEnabled()); // left on until the process ends
  // Each call to setDebugLoggingEnabled notifies the delegate once.
  EXPECT_EQ(delegate.toggles, 2);
  manager->setDelegate(nullptr);
}

TEST_F(LogManager, DesktopDebugLogIsPrivateAndRecreatedOnEachSwitch)
{
  auto logger = manager->newLoggerWithName("Job").value();
  logger->logInfoString("not yet");
  // The desktop file is not created until the writer is enabled.
  EXPECT_FALSE(QFileInfo::exists(desktop));
  manager->debugLogWriter()->setWritingEnabled(true);
  logger->logInfoString("first");
  manager->debugLogger()->logDebugString("debug logger line");
  EXPECT_EQ(modeOf(desktop), 0600u);
  EXPECT_TRUE(contents(desktop).contains("first"));
  EXPECT_TRUE(contents(desktop).contains("debug logger line"));
  // The switch is reached by key path from the manager, as a settings control bound to it would.
  ASSERT_TRUE(manager->setValueForKeyPath("debugLogWriter.writingEnabled", true));
  EXPECT_TRUE(manager->valueForKeyPath("debugLogWriter.writingEnabled")->toBool());
  logger->logInfoString("second");
  // Enabling again while already enabled recreates the file, so earlier lines are gone.
  EXPECT_FALSE(contents(desktop).contains("first"));
  EXPECT_TRUE(contents(desktop).contains("second"));
  manager->debugLogWriter()->setWritingEnabled(false);
  logger->logInfoString("third");
  // Once disabled, lines no longer reach the desktop file.
  EXPECT_FALSE(contents(desktop).contains("third"));
}
