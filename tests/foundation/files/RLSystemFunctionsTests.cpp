/*
 * Exercises the system helper functions: wrapping exceptions into error results, running blocks on
 * the main thread, rectangle and range geometry, process and system information, reading the build
 * string from an os-release file, and file references. Each test stands alone and checks return
 * values directly, using temporary folders for anything written to disk.
 */
#include "foundation/files/RLSystemFunctions.h"
#include "foundation/runtime/RLMainThread.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <thread>

#include <sys/utsname.h>

using namespace velmora;

TEST(RLSystemFunctions, ExceptionsBecomeErrors)
{
  // A block that throws nothing yields a success result.
  EXPECT_TRUE(RLWrapExceptionInError([] {}));

  const RLError test = RLWrapExceptionInError([] { RLThrowTestException(); }).error();
  EXPECT_EQ(test.domain(), RLErrorDomain);
  EXPECT_EQ(test.code(), RLErrorExceptionCaught);
  EXPECT_EQ(test.localizedDescription(), QStringLiteral("Test exception"));
  // The call stack is stored as one newline-joined string, so more than two frames and no blank
  // entry also means there is no trailing newline.
  const QStringList frames = test.userInfo().value(RLExceptionCallStackSymbolsKey).toString().split(QLatin1Char('\n'));
  EXPECT_GT(frames.size(), 2);
  EXPECT_FALSE(frames.contains(QString()));

  // A standard exception's what() text becomes the localized description.
  const RLError standard = RLWrapExceptionInError([] { throw std::out_of_range("index 9"); }).error();
  EXPECT_EQ(standard.code(), RLErrorExceptionCaught);
  EXPECT_EQ(standard.localizedDescription(), QStringLiteral("index 9"));

  // A thrown error value keeps its identity, so a cancellation stays a cancellation.
  const RLError cancelled =
      RLWrapExceptionInError([] { throw RLErrorException(RLError::userCancelledError()); }).error();
  EXPECT_TRUE(cancelled.isUserCancelledError());

  const RLError stored(NSPOSIXErrorDomain, EIO);
  // The OrReturnError form passes the block's own failure through unchanged, passes success
  // through, and still turns a throw into an exception-caught error.
  EXPECT_EQ(RLWrapExceptionInErrorOrReturnError([&]() -> RLResult<> { return RLFailure(stored); }).error(), stored);
  EXPECT_TRUE(RLWrapExceptionInErrorOrReturnError([]() -> RLResult<> { return {}; }));
  EXPECT_EQ(RLWrapExceptionInErrorOrReturnError([]() -> RLResult<> { RLThrowTestException(); }).error().code(),
            RLErrorExceptionCaught);
}

TEST(RLSystemFunctions, PerformBlockOnMainThread)
{
  bool ran = false;
  RLPerformBlockOnMainThread([&] { ran = true; });
  EXPECT_TRUE(ran); // inline on the main thread
  // An empty block is accepted.
  RLPerformBlockOnMainThread({});

  std::atomic<bool> onMain{false};
  std::atomic<bool> returned{false};
  // The main thread waits on the returned flag instead of joining first, because a join would
  // block the thread that has to run the block.
  std::thread worker([&] {
    RLPerformBlockOnMainThread([&] { onMain = RLIsMainThread(); });
    returned = true;
  });
  EXPECT_TRUE(velmora::test::waitUntil([&] { return returned.load(); }));
  worker.join();
  EXPECT_TRUE(onMain);
}

TEST(RLSystemFunctions, Geometry)
{
  // Worked example: a 2:1 source in a 100x100 box is width-limited to 100x50, and the leftover 50
  // is split to give y 25.
  EXPECT_EQ(RLFitCenteredRect(200, 100, QRectF(0, 0, 100, 100)), QRectF(0, 25, 100, 50));
  EXPECT_EQ(RLFitCenteredRect(100, 200, QRectF(0, 0, 100, 100)), QRectF(25, 0, 50, 100));
  // A square source in a 200x100 box is height-limited to 100x100, and x is 10 + (200 - 100) / 2 =
  // 60.
  EXPECT_EQ(RLFitCenteredRect(100, 100, QRectF(10, 10, 200, 100)), QRectF(60, 10, 100, 100));
  // The center is (10 + 4/2, 20 + 6/2) = (12, 23).
  EXPECT_EQ(RLCenterOfRect(QRectF(10, 20, 4, 6)), QPointF(12, 23));

  struct Case
  {
    RLRange r1, r2;
    bool contained;
  };
  // Ranges are location and length, so {10,5} covers 10 to 14: {12,3} ends at 14 and fits, {12,4}
  // reaches 15 and does not, and a zero-length range is never contained.
  const Case cases[] = {
      {{10, 5}, {12, 3}, true}, {{10, 5}, {12, 4}, false}, {{10, 5}, {10, 0}, false},
      {{10, 5}, {9, 2}, false}, {{10, 5}, {10, 5}, true},  {{0, 0}, {0, 1}, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(RLRangeContainsRange(c.r1, c.r2), c.contained) << c.r2.location << "," << c.r2.length;
}

TEST(RLSystemFunctions, ProcessAndSystemInformation)
{
  const QVariantMap memory = RLCollectMemoryUsageInfo();
  // ASSERT stops the test here, because the size keys are not checked when collection reported an
  // error.
  ASSERT_FALSE(memory.contains(QStringLiteral("error")));
  EXPECT_GT(memory.value(QStringLiteral("resident_size")).toLongLong(), 0);
  EXPECT_GE(memory.value(QStringLiteral("resident_size_max")).toLongLong(),
            memory.value(QStringLiteral("resident_size")).toLongLong());
  EXPECT_GE(memory.value(QStringLiteral("virtual_size")).toLongLong(),
            memory.value(QStringLiteral("resident_size")).toLongLong());

  const RLVersionNumber system = RLSystemVersionNumber();
  // The version always has three components and is the same on every call.
  EXPECT_EQ(system.countOfDigits(), 3);
  EXPECT_EQ(RLSystemVersionNumber(), system);
  EXPECT_FALSE(RLHardwareModelName().isEmpty());
  EXPECT_FALSE(RLSystemVersionBuildString().isEmpty()); // BUILD_ID or the kernel's release

  // Only the presence of this variable is tested, and it is unset again so later tests do not see
  // it.
  qputenv("XCTestConfigurationFilePath", "/x");
  EXPECT_TRUE(RLIsUnitTesting());
  qunsetenv("XCTestConfigurationFilePath");
  EXPECT_FALSE(RLIsUnitTesting());

  EXPECT_TRUE(RLHomeDirectoryURL().path().endsWith(QLatin1Char('/')));
  EXPECT_TRUE(RLApplicationSupportSubPath().startsWith(QStringLiteral("Application Support/")));
}

TEST(RLSystemFunctions, TheBuildIsBuildIdOfOsReleaseElseTheKernelRelease)
{
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  struct utsname names = {};
  ASSERT_EQ(::uname(&names), 0);
  const QString kernel = QString::fromUtf8(names.release);
  ASSERT_FALSE(kernel.isEmpty());

  // Each case is an os-release text and the build it should give: quotes of either kind are
  // stripped, the key must match exactly, and an empty value falls back to the kernel release.
  const struct
  {
    QByteArray osRelease;
    QString build;
  } cases[] = {
      {"NAME=\"Debian\"\nBUILD_ID=rolling\nVERSION_ID=\"12\"\n", QStringLiteral("rolling")},
      {"BUILD_ID=\"2024-05-01\"\n", QStringLiteral("2024-05-01")},
      {"BUILD_ID='20240501.1'\n", QStringLiteral("20240501.1")},
      {"VERSION_ID=\"12\"\nBUILD_IDENTIFIER=no\n", kernel}, // another key that starts alike
      {"BUILD_ID=\n", kernel},
  };
  const QString path = folder.filePath(QStringLiteral("os-release"));
  // One path is truncated and rewritten for every case.
  for (const auto &entry : cases) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(entry.osRelease);
    file.close();
    EXPECT_EQ(RLSystemVersionBuildStringFromOSRelease(path), entry.build) << entry.osRelease.constData();
  }
  // A file that does not exist also falls back to the kernel release.
  EXPECT_EQ(RLSystemVersionBuildStringFromOSRelease(folder.filePath(QStringLiteral("missing"))), kernel);
}

TEST(RLSystemFunctions, FileReferencesFollowTheItem)
{
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("a"));
  // Creates an empty file so the reference has an item to point at.
  QFile(path).open(QIODevice::WriteOnly);
  const std::optional<FSRef> made = CUFSRefFromPath(path);
  ASSERT_TRUE(made);
  const FSRef ref = *made;
  EXPECT_EQ(CUPathFromFSRef(ref), path);
  EXPECT_FALSE(CUFSRefFromPath(folder.filePath(QStringLiteral("missing"))));
  EXPECT_FALSE(CUFSRefFromPath(QString()));

  // Another item at the same path is not the referenced one.
  QFile::rename(path, folder.filePath(QStringLiteral("b")));
  QFile(path).open(QIODevice::WriteOnly);
  // The reference resolves neither to the new file at the old path nor to the renamed one, and
  // gives a null string.
  EXPECT_TRUE(CUPathFromFSRef(ref).isNull());
}
