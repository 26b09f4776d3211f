// A process killed with SIGKILL at any moment of a change block leaves a library that SQLite's integrity check
// accepts, that reads as before the block or after it, and that holds no partly copied original once it is opened
// again.
#include "platform/photos/PHPhotoLibrary.h"
#include "sqlite/RLSqliteDatabase.h"
#include "tests/platform/photolibrary/PhotoLibraryTestSupport.h"
#include "tests/platform/photos/PhotosTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <csignal>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::photos_test;

namespace {

class KillTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(dir.isValid());
    // Photos of some size, so that a kill can land while one is being copied.
    for (int i = 0; i < 3; ++i) {
      const QString file = dir.filePath(QStringLiteral("photo%1.jpg").arg(i));
      photolibrary::test::JpegSpec spec;
      spec.width = 64 + i;
      ASSERT_TRUE(photolibrary::test::writeJpeg(file, spec));
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::Append));
      f.write(QByteArray(12 * 1024 * 1024 + i, '\0'));
      f.close();
      files.append(file);
      sizes.insert(QFileInfo(file).size());
    }
  }

  // Runs the child on a new library and kills it when `ready` says so. Answers the library's path.
  QString runAndKill(const QString &name, const QStringList &extra, const std::function<bool(QProcess &)> &killWhen)
  {
    const QString path = makeLibrary(dir.path(), name);
    QProcess child;
    child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/photos-change-child"),
                QStringList{path} + files + extra);
    EXPECT_TRUE(child.waitForStarted());
    if (killWhen(child)) {
      ::kill(pid_t(child.processId()), SIGKILL);
    }
    if (child.state() != QProcess::NotRunning) {
      EXPECT_TRUE(child.waitForFinished(60000));
    }
    return path;
  }

  // Checks the library a killed child left; answers whether it reads as after the block.
  bool expectBeforeOrAfter(const QString &path)
  {
    // The database first, as SQLite finds it.
    {
      auto db =
          RLSqliteDatabase::open(path + QStringLiteral("/database/Photos.sqlite"), RLSqliteDatabase::Mode::ReadWrite);
      EXPECT_TRUE(db) << qPrintable(db.errorOrNone().localizedDescription());
      auto check = db ? (*db)->prepare(QStringLiteral("PRAGMA integrity_check")) : RLFailure(db.error());
      EXPECT_TRUE(check && (*check)->step().value_or(false));
      EXPECT_EQ(check ? (*check)->text(0) : QString(), QStringLiteral("ok")) << qPrintable(path);
    }

    // Then through the framework, which finishes what the child left staged when it opens the library.
    auto library = PHPhotoLibrary::initWithPhotoLibraryURL(path);
    PHFetchOptions all(library);
    all.includeAllRows = true;
    const auto assets = PHAsset::fetchAssetsWithOptions(all);
    const auto folders = PHCollectionList::fetchCollectionListsWithType(
        PHCollectionListTypeFolder, PHCollectionListSubtypeRegularFolder, PHFetchOptions(library));
    const bool after = assets.count() > 0;
    if (!after) {
      EXPECT_EQ(folders.count(), 0);
      EXPECT_TRUE(originalFiles(path).isEmpty()) << qPrintable(originalFiles(path).join(QLatin1Char(',')));
      return false;
    }
    EXPECT_EQ(assets.count(), files.size());
    EXPECT_EQ(folders.count(), 1);
    if (folders.count() == 1) {
      EXPECT_EQ(childTitles(*folders.firstObject()), (QStringList{"K1", "K2", "K3"}));
      const auto k1 = PHCollection::fetchCollectionsInCollectionList(*folders.firstObject(), all).firstObject();
      EXPECT_EQ(PHAsset::fetchAssetsInAssetCollection(static_cast<const PHAssetCollection &>(*k1), all).count(),
                files.size());
    }
    // Every original is in its place, whole, and nothing else lies in the originals folder.
    QStringList expected;
    for (const PHAssetPtr &asset : assets) {
      EXPECT_TRUE(asset->mainFileExists()) << qPrintable(asset->mainFileURL());
      EXPECT_TRUE(sizes.contains(QFileInfo(asset->mainFileURL()).size())) << qPrintable(asset->mainFileURL());
      expected.append(QDir(path + QStringLiteral("/originals")).relativeFilePath(asset->mainFileURL()));
    }
    expected.sort();
    EXPECT_EQ(originalFiles(path), expected);
    return true;
  }

  QTemporaryDir dir;
  QStringList files;
  QSet<qint64> sizes;
};

TEST_F(KillTest, KilledAtEachPhaseTheLibraryReadsAsBeforeOrAfter)
{
  struct Case
  {
    const char *phase;
    int step;
    bool after;
  };
  int n = 0;
  for (const Case c : {Case{"BeforeWrite", 0, false}, Case{"FileStaged", 0, false}, Case{"FileStaged", 2, false},
                       Case{"DuringWrite", 5, false}, Case{"AfterWrite", 11, false}, Case{"Committed", 0, true}}) {
    const QString path =
        runAndKill(QStringLiteral("paused%1").arg(n++),
                   {QStringLiteral("--pause"), QLatin1String(c.phase), QString::number(c.step)}, [](QProcess &child) {
                     // Wait for the child to stop at its phase.
                     QByteArray output;
                     while (!output.contains("PAUSED") && child.waitForReadyRead(30000))
                       output += child.readAllStandardOutput();
                     EXPECT_TRUE(output.contains("PAUSED"))
                         << output.constData() << child.readAllStandardError().constData();
                     return true;
                   });
    if (c.phase == QLatin1String("FileStaged") || c.phase == QLatin1String("Committed")) {
      // The staged files are there before the library is opened again.
      bool staged = false;
      for (const QString &file : originalFiles(path))
        staged |= file.contains(QStringLiteral(".velmora-staged."));
      EXPECT_TRUE(staged) << c.phase;
    }
    EXPECT_EQ(expectBeforeOrAfter(path), c.after) << c.phase << ' ' << c.step;
  }
}

TEST_F(KillTest, KilledAtRandomMomentsTheLibraryReadsAsBeforeOrAfter)
{
  // How long a whole block takes here, from the child's start to its end.
  QElapsedTimer timer;
  timer.start();
  const QString whole = runAndKill(QStringLiteral("whole"), {}, [](QProcess &) { return false; });
  const qint64 duration = timer.elapsed();
  EXPECT_TRUE(expectBeforeOrAfter(whole));
  int before = 0, after = 0;
  for (int i = 0; i < 10; ++i) {
    const int delay = int(QRandomGenerator::global()->bounded(quint32(duration)));
    const QString path = runAndKill(QStringLiteral("random%1").arg(i), {},
                                    [&](QProcess &child) { return !child.waitForFinished(delay); });
    (expectBeforeOrAfter(path) ? after : before) += 1;
  }
  // Both outcomes are fine; the point is that there is no third.
  RecordProperty("before", before);
  RecordProperty("after", after);
  EXPECT_EQ(before + after, 10);
}

} // namespace
