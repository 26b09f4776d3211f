/*
 * Checks two decisions, each fed only by its inputs. KLLibraryURLRequiresDirectStore takes a
 * library URL and a KLDirectStoreEnvironment of three callbacks: multi-library mode, a version
 * reader for a URL, and the system library's location. KLReadAMFIStatus reads a map of variables
 * and looks at its "boot-args" entry.
 */
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "librarystore/diagnostics/KLCodeIntegrity.h"
#include "librarystore/store/KLLibraryStoreQueries.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

using namespace velmora;

TEST(KLDirectStoreTests, LibraryURLRequiresDirectStore)
{
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString system = folder.filePath(QStringLiteral("System.photoslibrary"));
  const QString other = folder.filePath(QStringLiteral("Other.photoslibrary"));
  ASSERT_TRUE(QDir().mkpath(system) && QDir().mkpath(other));
  ASSERT_TRUE(QFile::link(system, folder.filePath(QStringLiteral("link"))));
  // Builds a version info whose only entry is the requires-direct-store flag, so each case sets
  // just that flag.
  const auto version = [](bool required) {
    return std::make_shared<KLVersionInfo>(QVariantMap{{kKLVersionRequiresDirectStoreNumber, required}});
  };

  // Only another library with a version that requires it, or any such library when no system
  // library is known, expects true. The trailing "/", the link and the "x/.." path are all
  // expected to count as the system library itself.
  const struct
  {
    bool multiLibrary;
    KLVersionInfoPtr version;
    std::optional<QString> systemLibrary;
    QString url;
    bool required;
  } cases[] = {
      {true, version(true), system, other, false},                    // multi-library mode opens everything
      {false, nullptr, system, other, false},                         // not a readable library
      {false, version(false), system, other, false},                  // the version does not require it
      {false, version(true), system, system, false},                  // the system library itself
      {false, version(true), system, other, true},                    // another library of that version
      {false, version(true), std::nullopt, system, true},             // no system library known
      {false, version(true), system, system + "/", false},            // a trailing "/"
      {false, version(true), system, folder.filePath("link"), false}, // reached through a link
      {false, version(true), system, folder.filePath("x/../System.photoslibrary"), false},
  };
  for (const auto &c : cases) {
    // The callbacks capture the current case by reference, so each environment is used only inside
    // its own iteration.
    KLDirectStoreEnvironment environment{[&] { return c.multiLibrary; }, [&](const QUrl &) { return c.version; },
                                         [&]() -> std::optional<QUrl> {
                                           return c.systemLibrary ? std::optional(QUrl::fromLocalFile(*c.systemLibrary))
                                                                  : std::nullopt;
                                         }};
    EXPECT_EQ(KLLibraryURLRequiresDirectStore(QUrl::fromLocalFile(c.url), environment), c.required)
        << c.url.toStdString();
  }
  // A default-constructed environment, with no callbacks set, is expected to answer false.
  EXPECT_FALSE(KLLibraryURLRequiresDirectStore(QUrl::fromLocalFile(other), {}));
}

TEST(KLCodeIntegrityTests, BootArgumentsSwitchEnforcementOffOnlyWithTheExactWord)
{
  // Only the exact lowercase token "amfi=0x80" inside a string switches enforcement off. Extra
  // spaces between tokens are fine, but any other spelling, a byte array, an integer or a missing
  // value leaves it on.
  const struct
  {
    QVariant bootArgs;
    bool enabled;
  } cases[] = {
      {QStringLiteral("amfi=0x80"), false},
      {QStringLiteral("-v   debug=0x14e amfi=0x80 keepsyms=1"), false},
      {QStringLiteral("amfi=0x81"), true},
      {QStringLiteral("amfi=0X80"), true},
      {QStringLiteral("AMFI=0x80"), true},
      {QStringLiteral("amfi=0x80=1"), true},
      {QStringLiteral("amfi = 0x80"), true},
      {QByteArray("amfi=0x80"), true},
      {qint64(128), true},
      {QVariant(), true},
  };
  for (const auto &c : cases) {
    QVariantMap variables{{QStringLiteral("other"), 1}};
    // The map always keeps an unrelated key, so an invalid value tests a missing "boot-args" and
    // not an empty map. The empty map is checked below.
    if (c.bootArgs.isValid())
      variables.insert(QStringLiteral("boot-args"), c.bootArgs);
    EXPECT_EQ(KLReadAMFIStatus(variables), c.enabled) << c.bootArgs.toString().toStdString();
  }
  EXPECT_TRUE(KLReadAMFIStatus({}));
  // The test expects the real NVRAM read to come back false here and the combined check to report
  // enforcement on.
  EXPECT_FALSE(KLRetrieveNVRAM());
  EXPECT_TRUE(KLIsAMFIEnabled());
}
