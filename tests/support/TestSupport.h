#pragma once

#include <QString>
#include <QTemporaryDir>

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
