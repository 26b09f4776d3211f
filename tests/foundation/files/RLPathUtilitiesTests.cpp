/*
 * Tests the pure path helpers, the RLURL file queries, and the folder lookups in RLStandardPaths.
 * The path and URL checks need no environment. The standard path tests change XDG_CONFIG_HOME,
 * XDG_DATA_HOME, XDG_RUNTIME_DIR and TMPDIR and restore them afterwards, by hand or through
 * ScopedEnvironment, so later tests see the environment as it was. The runtime folder tests expect
 * a folder to be used only when this user owns it and others cannot enter it. Otherwise a private
 * fallback under TMPDIR is expected, or an EPERM error. The last test looks up the same account
 * from eight threads at once.
 */
#include "foundation/files/RLPathUtilities.h"
#include "foundation/files/RLStandardPaths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace velmora;

TEST(RLPathUtilities, ComponentsExtensionsAndContainment)
{
  // No components gives the root, and a leading slash is added when the first component lacks one.
  EXPECT_EQ(rl_stringWithPathComponents({}), "/");
  EXPECT_EQ(rl_stringWithPathComponents({"/", "a", "b"}), "/a/b");
  EXPECT_EQ(rl_stringWithPathComponents({"a", "b"}), "/a/b");
  // The suffix goes before the last extension. A dot in a folder name, or the leading dot of a
  // hidden file, is not treated as an extension.
  EXPECT_EQ(rl_stringByAppendingStringBeforePathExtension("a.txt", " 2"), "a 2.txt");
  EXPECT_EQ(rl_stringByAppendingStringBeforePathExtension("a", " 2"), "a 2");
  EXPECT_EQ(rl_stringByAppendingStringBeforePathExtension("/x.y/a", " 2"), "/x.y/a 2");
  EXPECT_EQ(rl_stringByAppendingStringBeforePathExtension(".hidden", " 2"), ".hidden 2");
  EXPECT_EQ(rl_stringByAppendingPathComponents("/a", {"b", "c"}), "/a/b/c");
  EXPECT_EQ(rl_stringByPrependingPathComponent("b", "/a/"), "/a/b");

  struct Case
  {
    const char *base, *path;
    bool contained;
  };
  // Containment works on whole components and exact case. /a/bc is not inside /a/b, a base with a
  // trailing slash does not contain /a/b, and a path contains itself.
  const Case cases[] = {
      {"/a/b", "/a/b/c", true}, {"/a/b", "/a/b/", true},  {"/a/b", "/a/b", true},    {"/a/b", "/a/bc", false},
      {"/a/b/", "/a/b", false}, {"/", "/anything", true}, {"/a/b", "/A/b/c", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(rl_containsPath(c.base, c.path), c.contained) << c.base << " " << c.path;

  EXPECT_EQ(rl_relativePathForBasePath("/a/b/c", "/a"), QString("b/c"));
  EXPECT_EQ(rl_relativePathForBasePath("/a/b/c", "/a/"), QString("b/c"));
  // Equal paths give an empty string, which differs from the no-value result for unrelated paths.
  EXPECT_EQ(rl_relativePathForBasePath("/a", "/a"), QString(""));
  EXPECT_FALSE(rl_relativePathForBasePath("/b/c", "/a").has_value());
  // Per-volume .Trashes folders and .Trash-<uid> folders count as trash. A folder merely named
  // Trash does not.
  EXPECT_TRUE(rl_isPathInTrash("/Volumes/X/.Trashes/501/photo.jpg"));
  EXPECT_TRUE(rl_isPathInTrash("/media/x/.Trash-1000/files/p.jpg"));
  EXPECT_FALSE(rl_isPathInTrash("/home/u/Trash/p.jpg"));
}

TEST(RLPathUtilities, URLHelpersHaveSafeDefaults)
{
  // A trailing slash is ignored when comparing. Two empty optionals are equal, but one empty
  // optional never equals a URL.
  EXPECT_TRUE(RLURL::isEqualByPath(QUrl::fromLocalFile("/x/y/"), QUrl::fromLocalFile("/x/y")));
  EXPECT_FALSE(RLURL::isEqualByPath(QUrl::fromLocalFile("/x/y"), std::nullopt));
  EXPECT_TRUE(RLURL::isEqualByPath(std::optional<QUrl>(), std::optional<QUrl>()));
  const QUrl missing = QUrl::fromLocalFile("/no/such/file");
  // A missing file gives defaults instead of errors: size 0, false, and no type identifier.
  EXPECT_EQ(RLURL::fileSize(missing), 0);
  EXPECT_FALSE(RLURL::fileExists(missing));
  EXPECT_FALSE(RLURL::isDirectory(missing));
  EXPECT_FALSE(RLURL::typeIdentifier(missing).has_value());
  // A non-file URL is never in the trash.
  EXPECT_FALSE(RLURL::isInTrash(QUrl("https://example.com/x")));

  QTemporaryDir dir;
  QDir().mkpath(dir.filePath("a/b"));
  QFile file(dir.filePath("a/b/f"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("abc");
  file.close();
  EXPECT_EQ(RLURL::fileSize(QUrl::fromLocalFile(dir.filePath("a/b/f"))), 3);
  EXPECT_EQ(RLURL::fileSize(QUrl::fromLocalFile(dir.filePath("a/b"))), 0); // a folder has no file size
  EXPECT_TRUE(rl_containsURL(QUrl::fromLocalFile(dir.filePath("a")), QUrl::fromLocalFile(dir.filePath("a/b/f"))));
  // Unlike rl_containsPath, a URL does not contain itself.
  EXPECT_FALSE(rl_containsURL(QUrl::fromLocalFile(dir.filePath("a")), QUrl::fromLocalFile(dir.filePath("a"))));
  EXPECT_FALSE(rl_containsURL(QUrl::fromLocalFile(dir.filePath("a")), std::nullopt));

  QStringList seen;
  // A file URL enumerates to just itself.
  RLURL::enumerateContents(QUrl::fromLocalFile(dir.filePath("a/b/f")),
                           [&](const QUrl &u) { seen.append(u.toLocalFile()); });
  EXPECT_EQ(seen, QStringList{dir.filePath("a/b/f")});
  seen.clear();
  RLURL::enumerateContents(QUrl::fromLocalFile(dir.filePath("a")),
                           [&](const QUrl &u) { seen.append(u.toLocalFile()); });
  // Enumerating the folder a is expected to report three URLs here.
  EXPECT_EQ(seen.size(), 3);
  int calls = 0;
  // An exception from the callback is not caught. It leaves enumerateContents, and no callbacks
  // run after the second one.
  EXPECT_THROW(RLURL::enumerateContents(QUrl::fromLocalFile(dir.filePath("a")),
                                        [&](const QUrl &) {
                                          if (++calls == 2)
                                            throw std::runtime_error("stop");
                                        }),
               std::runtime_error);
  EXPECT_EQ(calls, 2);
}

TEST(RLStandardPaths, XdgVariablesAreHonouredWhenAbsolute)
{
  // The old values are saved so they can be restored afterwards. isNull tells an unset variable
  // from one set to empty.
  const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  const QByteArray savedTrash = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_CONFIG_HOME", "/tmp/cfg-test");
  qputenv("XDG_DATA_HOME", "/tmp/data-test");
  EXPECT_EQ(RLStandardFolderPath(RLStandardFolder::Config), "/tmp/cfg-test");
  EXPECT_EQ(RLPreferencesFolderPath(), "/tmp/cfg-test/velmora/preferences");
  EXPECT_EQ(RLStandardFolderPath(RLStandardFolder::Trash), "/tmp/data-test/Trash");
  // A relative value is ignored, and the default under the home folder is used instead.
  qputenv("XDG_CONFIG_HOME", "relative/ignored");
  EXPECT_EQ(RLStandardFolderPath(RLStandardFolder::Config), RLStandardFolderPath(RLStandardFolder::Home) + "/.config");
  saved.isNull() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", saved);
  savedTrash.isNull() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", savedTrash);

  const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
  // With no XDG_RUNTIME_DIR, a fallback folder must still exist, and neither group nor others may
  // read it.
  qunsetenv("XDG_RUNTIME_DIR");
  const QString runtime = RLStandardFolderPath(RLStandardFolder::Runtime);
  EXPECT_TRUE(QFileInfo(runtime).isDir());
  EXPECT_EQ(QFileInfo(runtime).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
  if (!savedRuntime.isNull())
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
}

TEST(RLStandardPaths, ARuntimeFolderThatSomeoneElseOwnsIsNotUsed)
{
  // chown to another user needs root, so the test is skipped without it.
  if (::getuid() != 0)
    GTEST_SKIP() << "making a folder owned by another user needs root";
  QTemporaryDir temporary;
  // Makes the fallback name the lookup uses under TMPDIR and gives it to uid 12345, so the lookup
  // must choose some other folder.
  const QString squatted = temporary.filePath(QStringLiteral("velmora-runtime-%1").arg(::getuid()));
  ASSERT_TRUE(QDir().mkpath(squatted));
  ASSERT_EQ(::chown(QFile::encodeName(squatted).constData(), 12345, 12345), 0);

  const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
  const QByteArray savedTemporary = qgetenv("TMPDIR");
  qunsetenv("XDG_RUNTIME_DIR");
  qputenv("TMPDIR", QFile::encodeName(temporary.path()));
  const QString runtime = RLStandardFolderPath(RLStandardFolder::Runtime);
  // The environment is restored right after the call and before the checks, so a failing assertion
  // cannot leave it changed.
  savedRuntime.isNull() ? qunsetenv("XDG_RUNTIME_DIR") : qputenv("XDG_RUNTIME_DIR", savedRuntime);
  savedTemporary.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", savedTemporary);

  ASSERT_FALSE(runtime.isEmpty());
  EXPECT_NE(runtime, squatted);
  EXPECT_NE(runtime, temporary.path());
  struct stat st = {};
  ASSERT_EQ(::lstat(QFile::encodeName(runtime).constData(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::getuid());
  // The replacement must be a real directory rather than a link, owned by this user, with mode
  // 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

namespace {

// Sets environment variables for one scope and restores them after.
class ScopedEnvironment
{
public:
  void set(const char *name, const QByteArray &value)
  {
    // Records the previous value and whether it was set, so a variable that was set to empty can
    // be told apart from one that was unset.
    m_saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
    qputenv(name, value);
  }
  ~ScopedEnvironment()
  {
    // Restores in reverse order, so a variable set twice ends with the value it had before the
    // first set.
    for (auto it = m_saved.crbegin(); it != m_saved.crend(); ++it)
      it->wasSet ? qputenv(it->name, it->value) : qunsetenv(it->name);
  }

private:
  struct Saved
  {
    const char *name;
    QByteArray value;
    bool wasSet;
  };
  QList<Saved> m_saved;
};

mode_t modeOf(const QString &path)
{
  struct stat st = {};
  // lstat does not follow links. Returning 0 on failure makes any mode comparison fail.
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

} // namespace

TEST(RLStandardPaths, TheApplicationRuntimeFolderIsPrivateOrRefused)
{
  QTemporaryDir session;
  QTemporaryDir temporary;
  ScopedEnvironment environment;
  environment.set("TMPDIR", QFile::encodeName(temporary.path()));
  // The session folder is made private so that it qualifies for use.
  ASSERT_EQ(::chmod(QFile::encodeName(session.path()).constData(), 0700), 0);
  environment.set("XDG_RUNTIME_DIR", QFile::encodeName(session.path()));

  // A private session folder is used; the application's folder in it is made 0700.
  const RLResult<QString> made = RLApplicationRuntimeFolderPath();
  ASSERT_TRUE(made) << made.error().localizedDescription().toStdString();
  EXPECT_EQ(*made, session.path() + "/velmora");
  EXPECT_EQ(modeOf(*made) & 0777, 0700u);
  // A second call succeeds on the folder that already exists and returns the same path.
  EXPECT_EQ(RLApplicationRuntimeFolderPath(), made); // the same folder again

  // One that others may enter is refused, as is a link in its place.
  ASSERT_EQ(::chmod(QFile::encodeName(*made).constData(), 0755), 0);
  const RLResult<QString> open = RLApplicationRuntimeFolderPath();
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().domain(), NSPOSIXErrorDomain);
  EXPECT_EQ(open.error().code(), EPERM);
  // The refusal carries EPERM and names the offending folder under NSFilePathErrorKey.
  EXPECT_EQ(open.error().userInfo().value(NSFilePathErrorKey).toString(), *made);
  ASSERT_TRUE(QDir(*made).removeRecursively());
  // A symlink in the folder's place is refused even though it leads to an existing folder.
  ASSERT_EQ(::symlink(QFile::encodeName(temporary.path()).constData(), QFile::encodeName(*made).constData()), 0);
  EXPECT_EQ(RLApplicationRuntimeFolderPath().errorOrNone().code(), EPERM);

  // A session folder that others may enter does not count: the private fallback under the temporary folder does.
  ASSERT_EQ(::chmod(QFile::encodeName(session.path()).constData(), 0755), 0);
  // The fallback name uses the effective uid.
  const QString fallback = temporary.path() + QStringLiteral("/velmora-runtime-%1").arg(::geteuid());
  EXPECT_EQ(RLStandardFolderPath(RLStandardFolder::Runtime), fallback);
  EXPECT_EQ(RLApplicationRuntimeFolderPath(), fallback + "/velmora");
  EXPECT_EQ(modeOf(fallback) & 0777, 0700u);
}

TEST(RLStandardPaths, AccountsAreLookedUpFromManyThreadsAtOnce)
{
  const std::optional<RLUserAccount> own = RLUserAccountForID(::getuid());
  ASSERT_TRUE(own);
  EXPECT_FALSE(own->name.isEmpty());
  // The account for this process's uid must have a name and an absolute home folder.
  EXPECT_TRUE(own->homeFolder.startsWith(QLatin1Char('/')));
  EXPECT_FALSE(RLUserAccountForID(4000000000u)) << "no account has that id";

  std::vector<std::thread> threads;
  // Eight threads each look up the account 200 times. Any missing or differing result counts as a
  // mismatch. The counter is atomic so increments from concurrent threads are not lost.
  std::atomic<int> mismatches = 0;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        const std::optional<RLUserAccount> again = RLUserAccountForID(::getuid());
        if (!again || again->name != own->name || again->homeFolder != own->homeFolder)
          ++mismatches;
      }
    });
  for (std::thread &thread : threads)
    thread.join();
  EXPECT_EQ(mismatches, 0);
}
