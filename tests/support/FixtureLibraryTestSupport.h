#pragma once

// For tests that change a copy of the fixture library through the photo framework: the fixture that copies it and
// a watch on its change transactions.

#include "appfoundation/library/KLLibraryDescriptor.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/PHTesting.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>
#include <QUrl>

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

namespace velmora::test {

// A test on its own copy of "Test-15.4.1.photoslibrary"; skipped when the fixtures are absent.
class FixtureLibraryTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    VELMORA_REQUIRE_FIXTURES();
    freshCopy();
  }
  // A new copy of the fixture library, for the next case of a table.
  void freshCopy()
  {
    heldLibrary.reset();
    dir = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(dir->isValid());
    path = copyFixtureLibrary(QStringLiteral("Test-15.4.1.photoslibrary"), *dir);
    ASSERT_FALSE(path.isEmpty());
    // The framework closes a library's database when its last user goes, which may be on its own queue after a run
    // has returned; held open here, the library is never being closed while the test reads it.
    heldLibrary = PHPhotoLibrary::initWithPhotoLibraryURL(path);
    descriptor = KLLibraryDescriptor(QStringLiteral("fixture"), QUrl::fromLocalFile(path), QStringLiteral("Test"));
  }

  std::unique_ptr<QTemporaryDir> dir;
  QString path;
  std::shared_ptr<PHPhotoLibrary> heldLibrary;
  KLLibraryDescriptor descriptor{QString(), QUrl(), QString()};
};

// Counts the change transactions of a library while it lives, and fails the one numbered `failAt` (from 1).
class TransactionWatch
{
public:
  explicit TransactionWatch(const QString &libraryPath, int failAt = 0)
      : m_library(PHPhotoLibrary::initWithPhotoLibraryURL(libraryPath))
  {
    photos_testing::setChangeHook(
        *m_library, [count = m_count, failAt](photos_testing::ChangePhase phase, int) -> RLResult<> {
          if (phase == photos_testing::ChangePhase::BeforeWrite && ++*count == failAt)
            return RLFailure(RLError::errorWithDescription(QStringLiteral("Injected failure")));
          return {};
        });
  }
  ~TransactionWatch() { photos_testing::setChangeHook(*m_library, {}); }
  TransactionWatch(const TransactionWatch &) = delete;
  TransactionWatch &operator=(const TransactionWatch &) = delete;
  int count() const { return m_count->load(); }

private:
  std::shared_ptr<std::atomic<int>> m_count = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<PHPhotoLibrary> m_library;
};

} // namespace velmora::test
