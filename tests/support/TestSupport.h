#pragma once

#include "foundation/core/RLResult.h"

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

namespace velmora::test {

// Folder of the real libraries written by the photo application (../shared/fixtures), or empty when absent.
QString fixturesDir();

// Copies a fixture library (e.g. "Test-15.4.1.photoslibrary") into `into` and returns the copy's path, or an empty
// string when the fixtures are not there. Tests use it with GTEST_SKIP so they never touch the shared originals.
QString copyFixtureLibrary(const QString &name, const QTemporaryDir &into);

// Runs the main thread's event loop until `done` answers true or the timeout passes; answers `done()`.
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Runs the main thread's event loop for the given time.
void pumpMainLoop(std::chrono::milliseconds duration = std::chrono::milliseconds(0));

} // namespace velmora::test

#define VELMORA_REQUIRE_FIXTURES()                                                                                     \
  do {                                                                                                                 \
    if (::velmora::test::fixturesDir().isEmpty())                                                                      \
      GTEST_SKIP() << "fixture libraries not found (set VELMORA_FIXTURES_DIR or place ../shared/fixtures)";            \
  } while (0)

namespace velmora::test {

// The check behind EXPECT_OK/ASSERT_OK: a failed result's error (domain, code, description) is the message.
template <typename T>
::testing::AssertionResult resultSucceeded(const char *expression, const RLResult<T> &result)
{
  if (result)
    return ::testing::AssertionSuccess();
  const RLError &error = result.error();
  return ::testing::AssertionFailure() << expression << " failed: " << qPrintable(error.domain()) << " " << error.code()
                                       << ": " << qPrintable(error.localizedDescription());
}

// The value behind EXPECT_VALUE: a failed result records a failure at the caller's line and answers a default value.
template <typename T>
T valueOrFailure(RLResult<T> result, const char *expression, const char *file, int line)
{
  if (result)
    return std::move(*result);
  ADD_FAILURE_AT(file, line) << resultSucceeded(expression, result).message();
  return T();
}

} // namespace velmora::test

// Expects a result to have succeeded, printing its error when it did not; the result is evaluated once.
#define EXPECT_OK(result) EXPECT_PRED_FORMAT1(::velmora::test::resultSucceeded, result)
#define ASSERT_OK(result) ASSERT_PRED_FORMAT1(::velmora::test::resultSucceeded, result)
// The value of a result expected to succeed, for assertions written against plain values; a failed result is a test
// failure (with its error) and gives a default value.
#define EXPECT_VALUE(result) ::velmora::test::valueOrFailure((result), #result, __FILE__, __LINE__)
