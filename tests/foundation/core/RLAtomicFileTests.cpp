/*
 * Checks the file helpers and the sync types. RLWriteFileAtomically and
 * RLCreateSymbolicLinkAtomically must write the right content and mode, and in RefuseExisting mode
 * must fail with EEXIST and the path in userInfo. After a commit, an abandoned writer or a failed
 * rename, they must leave no temporary entry. The helper contents reads a file back, and leftovers
 * lists any stray entries. Later tests cover RLResult and its throwing path, RLSynchronized under
 * several threads, and RLCompletionLatch opened before or during a wait.
 */
#include "foundation/core/RLAtomicFile.h"
#include "foundation/core/RLCompletionLatch.h"
#include "foundation/core/RLResult.h"
#include "foundation/core/RLSynchronized.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace velmora;

namespace {

QByteArray contents(const QString &path)
{
  QFile file(path);
  // A file that cannot be opened reads as a marker text, so it cannot be mistaken for an empty
  // file.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Entries of the folder other than the ones named, so a stray temporary file shows up.
QStringList leftovers(const QTemporaryDir &dir, const QStringList &expected)
{
  // Hidden and system entries are listed too, so a dot-named temporary file still counts as a
  // leftover.
  QStringList names = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QString &name : expected)
    names.removeAll(name);
  return names;
}

// Odd values fail with a POSIX EINVAL error, and even values are halved.
RLResult<int> half(int value)
{
  if (value % 2)
    return RLFailure(RLError(NSPOSIXErrorDomain, EINVAL));
  return value / 2;
}

} // namespace

TEST(RLAtomicFile, ReplaceAndRefuseExisting)
{
  QTemporaryDir dir;
  const QString path = dir.filePath("data.bin");

  ASSERT_TRUE(RLWriteFileAtomically(path, "first", RLWriteMode::RefuseExisting, 0600));
  EXPECT_EQ(contents(path), "first");
  struct stat st
  {};
  // Masking with 07777 drops the file-type bits, leaving only the permission bits to compare with
  // 0600.
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // The refused write leaves the first contents untouched.
  const auto refused = RLWriteFileAtomically(path, "second", RLWriteMode::RefuseExisting);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().domain(), NSPOSIXErrorDomain);
  EXPECT_EQ(refused.error().code(), EEXIST);
  EXPECT_EQ(refused.error().userInfo().value(NSFilePathErrorKey).toString(), path);
  EXPECT_EQ(contents(path), "first");

  ASSERT_TRUE(RLWriteFileAtomically(path, "third", RLWriteMode::Replace));
  EXPECT_EQ(contents(path), "third");
  EXPECT_EQ(leftovers(dir, {"data.bin"}), QStringList());
}

TEST(RLAtomicFile, UncommittedOrFailedWritesLeaveNothing)
{
  QTemporaryDir dir;
  const QString path = dir.filePath("never.txt");
  {
    // While the writer is alive, its temporary file is the one entry in the folder. It is never
    // committed, so leaving this scope must delete it.
    auto file = RLAtomicFile::create(path);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write(QByteArray("partial")));
    EXPECT_EQ(leftovers(dir, {}).size(), 1);
  }
  EXPECT_EQ(leftovers(dir, {}), QStringList());

  // The destination is a folder: the rename fails and the temporary file goes with it.
  QDir(dir.path()).mkdir("folder");
  const auto failed = RLWriteFileAtomically(dir.filePath("folder"), "x", RLWriteMode::Replace);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), EISDIR);
  EXPECT_EQ(leftovers(dir, {"folder"}), QStringList());

  // Missing parent folders give ENOENT.
  const auto missingFolder = RLWriteFileAtomically(dir.filePath("no/such/file"), "x", RLWriteMode::Replace);
  ASSERT_FALSE(missingFolder);
  EXPECT_EQ(missingFolder.error().code(), ENOENT);
}

TEST(RLAtomicFile, SymbolicLinks)
{
  QTemporaryDir dir;
  const QString link = dir.filePath("link");
  ASSERT_TRUE(RLCreateSymbolicLinkAtomically("target-one", link, RLWriteMode::RefuseExisting));
  // The stored target is relative, so Qt reports it resolved against the link's folder.
  EXPECT_EQ(QFile::symLinkTarget(link), dir.filePath("target-one"));
  const auto refused = RLCreateSymbolicLinkAtomically("target-two", link, RLWriteMode::RefuseExisting);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), EEXIST);
  ASSERT_TRUE(RLCreateSymbolicLinkAtomically("target-two", link, RLWriteMode::Replace));
  EXPECT_EQ(QFile::symLinkTarget(link), dir.filePath("target-two"));
  EXPECT_EQ(leftovers(dir, {"link"}), QStringList());
}

TEST(RLResult, ValuesErrorsAndThrowing)
{
  const auto even = half(8);
  ASSERT_TRUE(even);
  EXPECT_EQ(*even, 4);
  EXPECT_TRUE(even.errorOrNone().isNull());

  const auto odd = half(3);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.errorOrNone().code(), EINVAL);
  // and_then chains two halvings: 12 becomes 6, then 3.
  EXPECT_EQ(half(12).and_then([](int v) { return tl::expected<int, RLError>(half(v)); }).value(), 3);

  EXPECT_EQ(half(6).valueOrThrow(), 3);
  try {
    (void)half(5).valueOrThrow();
    FAIL() << "no exception";
  } catch (const RLErrorException &exception) {
    EXPECT_EQ(exception.error().code(), EINVAL);
  }
  // A default RLResult with no value type is a success, so valueOrThrow does not throw.
  EXPECT_NO_THROW(RLResult<>().valueOrThrow());
}

TEST(RLSynchronized, ConcurrentWritesAreNotLost)
{
  RLSynchronized<std::vector<int>> values;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&values, t] {
      for (int i = 0; i < 1000; ++i)
        values.write([&](std::vector<int> &v) { v.push_back(t * 1000 + i); });
    });
  for (auto &thread : threads)
    thread.join();
  EXPECT_EQ(values.read([](const std::vector<int> &v) { return v.size(); }), 4000u);
  // exchange hands back the old vector and leaves the new empty one stored.
  EXPECT_EQ(values.exchange({}).size(), 4000u);
  EXPECT_TRUE(values.get().empty());
}

TEST(RLSynchronized, LockedHandleHoldsTheLockForItsLifetime)
{
  // A read-modify-write through the handle is one step: no increment is lost.
  RLSynchronized<int> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&counter] {
      for (int i = 0; i < 1000; ++i) {
        // The handle keeps the lock from the read through the write. yield widens the gap where
        // another thread would slip in if the lock were released.
        auto value = counter.writeLocked();
        const int seen = *value;
        std::this_thread::yield();
        *value = seen + 1;
      }
    });
  for (auto &thread : threads)
    thread.join();
  EXPECT_EQ(*counter.readLocked(), 4000);
}

TEST(RLSynchronized, WaitReturnsOnceTheConditionHolds)
{
  RLSynchronized<int> stage(0);
  std::condition_variable changed;
  std::thread producer([&] {
    for (int i = 1; i <= 3; ++i) {
      stage.write([&](int &value) { value = i; });
      changed.notify_all();
    }
  });
  // The producer may already have stored 3 before this call, so wait has to test the condition
  // before blocking.
  stage.wait(changed, [](int value) { return value == 3; });
  EXPECT_EQ(stage.get(), 3);
  producer.join();

  const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  // The value stays 3, so waiting for 4 times out after about 20 ms, while waiting for 3 succeeds
  // at once.
  EXPECT_FALSE(stage.waitUntil(changed, soon, [](int value) { return value == 4; }));
  EXPECT_TRUE(stage.waitUntil(changed, soon, [](int value) { return value == 3; }));
}

TEST(RLCompletionLatch, OpenedBeforeOrAfterTheWaitReleasesIt)
{
  RLCompletionLatch early;
  early.open();
  early.wait(); // returns at once

  // The latch lives on the waiter's stack, as a synchronous call keeps it: each round the waiter returns and
  // destroys it as soon as it can, which the sanitizers would catch if the opener still used it then.
  for (int round = 0; round < 100; ++round) {
    std::atomic<bool> ran{false};
    std::thread opener;
    {
      RLCompletionLatch latch;
      // ran is set before open, so it must be seen as true once wait returns.
      opener = std::thread([&] {
        ran = true;
        latch.open();
      });
      latch.wait();
      EXPECT_TRUE(ran.load());
    }
    // The thread is joined only after the latch has been destroyed, which tests that open no
    // longer touches it by then.
    opener.join();
  }
}
