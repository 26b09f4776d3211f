/*
 * Checks RLFileManager against real files in a temporary folder. It covers how names are made
 * unique, how directory walks order, stop and report errors, how links and hard links affect walks
 * and size totals, and how old files are pruned. The manager comes from defaultManager or
 * rl_currentThreadFileManager. Most results are RLResult values whose errors are compared by
 * domain and POSIX code. Walks instead return a QVariant: empty when the walk finishes, the
 * handler's value when the handler stops it, or an RLError when it fails.
 */
#include "foundation/files/RLFileManager.h"
#include "foundation/files/RLPathUtilities.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utime.h>

using namespace velmora;

namespace {

// The data defaults to one byte so every touched file has a size. The size checks below pass
// larger data.
void touch(const QString &path, const QByteArray &data = "x")
{
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(data);
}

void setAge(const QString &path, int days)
{
  // Backdates by whole days of 86400 seconds. For example, days 30 sets both the access and
  // modification times 2,592,000 seconds before now.
  const time_t when = time(nullptr) - time_t(days) * 86400;
  struct utimbuf times = {when, when};
  ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
}

bool xattrsSupported(const QString &path)
{
  // Writing a probe attribute shows whether the file system accepts user extended attributes.
  // lsetxattr acts on a link itself, not on its target.
  return ::lsetxattr(QFile::encodeName(path).constData(), "user.probe", "1", 1, 0) == 0;
}

} // namespace

TEST(RLFileManager, UniqueNamesReplaceSlashesAndCountBeforeTheExtension)
{
  QTemporaryDir dir;
  RLFileManager &fm = RLFileManager::rl_currentThreadFileManager();
  touch(dir.filePath("a:b.txt"));
  // A slash cannot be part of a file name, so it becomes a colon. a:b.txt already exists, so the
  // counter 2 goes before the extension.
  EXPECT_EQ(fm.rl_uniqueFilePathForName("a/b.txt", dir.path()), dir.filePath("a:b 2.txt"));
  touch(dir.filePath("Folder/inner"));
  touch(dir.filePath("Folder 2/inner"));
  // Folder and Folder 2 both exist, so 3 is the first free number. With no extension, the counter
  // goes at the end.
  EXPECT_EQ(fm.rl_uniqueFilePathForName("Folder", dir.path()), dir.filePath("Folder 3"));
  EXPECT_EQ(fm.rl_uniqueFileURLForName("new.jpg", QUrl::fromLocalFile(dir.path())),
            QUrl::fromLocalFile(dir.filePath("new.jpg")));

  // Exclusive creation never hands out a name that exists, and the created file is the caller's.
  const RLResult<RLCreatedFile> a = fm.rl_createUniqueFile("log.txt", dir.path(), 0600);
  // The second call finds log.txt taken by the first and gets log 2.txt. Each result carries an
  // open descriptor for the file it created.
  const RLResult<RLCreatedFile> b = fm.rl_createUniqueFile("log.txt", dir.path(), 0600);
  ASSERT_TRUE(a && a->descriptor.isValid());
  ASSERT_TRUE(b && b->descriptor.isValid());
  EXPECT_EQ(a->path, dir.filePath("log.txt"));
  EXPECT_EQ(b->path, dir.filePath("log 2.txt"));
  // Creating inside a missing parent folder fails with an error in the POSIX domain.
  const RLResult<RLCreatedFile> refused = fm.rl_createUniqueFile("x", dir.filePath("missing"), 0600);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().domain(), NSPOSIXErrorDomain);
}

TEST(RLFileManager, WalkOrdersAndEarlyStop)
{
  QTemporaryDir dir;
  const QString A = dir.filePath("A");
  touch(A + "/B/f");
  RLFileManager &fm = RLFileManager::defaultManager();
  // Gathers the visited paths in order. The handler always returns an empty QVariant so the walk
  // never stops early, and the walk's own result must then be empty too.
  auto collect = [&](RLDirectoryRecursionType type) {
    QStringList seen;
    EXPECT_FALSE(fm.rl_iterateDirectory(A, type, [&](const QString &p) {
                     seen.append(p);
                     return QVariant();
                   }).isValid());
    return seen;
  };
  // Post-order visits children before their folder, and pre-order visits the folder first. With no
  // recursion, only A's direct entry B is visited and A itself is not.
  EXPECT_EQ(collect(RLDirectoryRecursionPostOrder), (QStringList{A + "/B/f", A + "/B", A}));
  EXPECT_EQ(collect(RLDirectoryRecursionPreOrder), (QStringList{A, A + "/B", A + "/B/f"}));
  EXPECT_EQ(collect(RLDirectoryRecursionNone), (QStringList{A + "/B"}));

  int calls = 0;
  // Returning a valid QVariant stops the walk and becomes its result. f is the third path in
  // pre-order, so the handler runs exactly three times.
  const QVariant stopped = fm.rl_iterateDirectory(A, RLDirectoryRecursionPreOrder, [&](const QString &p) {
    ++calls;
    return p.endsWith("/B/f") ? QVariant(QString("found")) : QVariant();
  });
  EXPECT_EQ(stopped.toString(), "found");
  EXPECT_EQ(calls, 3);

  // An unreadable folder is the walk's error unless the handler passes over it.
  const QVariant missing = fm.rl_iterateDirectory(dir.filePath("none"), RLDirectoryRecursionNone,
                                                  [](const QString &) { return QVariant(); });
  // A missing folder makes the walk's result an RLError wrapped in the QVariant.
  ASSERT_EQ(missing.metaType(), QMetaType::fromType<RLError>());
  EXPECT_TRUE(missing.value<RLError>().localizedDescription().startsWith("The directory "));
  // The second callback receives the error and the path. When it returns true, the walk ends with
  // an empty result instead of the error.
  EXPECT_FALSE(fm.rl_iterateDirectory(
                     dir.filePath("none"), RLDirectoryRecursionNone, [](const QString &) { return QVariant(); },
                     [](const RLError &, const QString &) { return true; })
                   .isValid());
}

TEST(RLFileManager, LinkLoopsEndTheWalkAndCountSizesOnce)
{
  QTemporaryDir dir;
  const QString root = dir.filePath("root");
  touch(root + "/sub/data", QByteArray(10000, 'd'));
  // sub/up leads back to root, so a walk that followed links would go round forever.
  ASSERT_EQ(::symlink(QFile::encodeName(root).constData(), QFile::encodeName(root + "/sub/up").constData()), 0);
  ASSERT_EQ(::symlink("loop", QFile::encodeName(root + "/loop").constData()), 0); // a link to itself: broken
  // hard is a second name for data, so the same 10000 bytes appear twice in the tree.
  ASSERT_EQ(::link(QFile::encodeName(root + "/sub/data").constData(), QFile::encodeName(root + "/hard").constData()),
            0);
  RLFileManager &fm = RLFileManager::defaultManager();
  int visits = 0;
  fm.rl_iterateDirectory(root, RLDirectoryRecursionPostOrder, [&](const QString &) {
    ++visits;
    return QVariant();
  });
  // Fewer than 10 visits shows the walk did not keep descending through up or loop.
  EXPECT_LT(visits, 10);
  const quint64 one = fm.rl_physicalSizeOfFileAtPath(root + "/sub/data");
  EXPECT_GT(one, 0u);
  // The folder total equals one file's size. data and hard share storage and are counted once, and
  // the two links add nothing.
  EXPECT_EQ(fm.rl_physicalSizeOfFolderAtPath(root), one);
  // data is on the ignore list, yet sub still holds the link up, so sub is not empty.
  EXPECT_TRUE(fm.rl_isDirectoryEmpty(dir.filePath("root/sub"), {}, {"data"}) == false); // "up" is a link
}

TEST(RLFileManager, SizesTypesAndEmptiness)
{
  QTemporaryDir dir;
  RLFileManager &fm = RLFileManager::defaultManager();
  touch(dir.filePath("f"), "12345");
  ASSERT_EQ(::symlink("f", QFile::encodeName(dir.filePath("l")).constData()), 0);
  EXPECT_EQ(fm.rl_totalSizeOfFileAtPath(dir.filePath("f")), 5u);
  // A link and a folder both count as 0 toward total size. Only f's own five bytes count.
  EXPECT_EQ(fm.rl_totalSizeOfFileAtPath(dir.filePath("l")), 0u);
  EXPECT_EQ(fm.rl_totalSizeOfFileAtPath(dir.path()), 0u);
  EXPECT_EQ(fm.rl_objectTypeAtPath(dir.filePath("l")), RLFileObjectTypeSymbolicLink);
  // Passing true follows the link and reports the type of f.
  EXPECT_EQ(fm.rl_objectTypeAtPath(dir.filePath("l"), true), RLFileObjectTypeRegular);
  EXPECT_EQ(fm.rl_objectTypeAtPath(dir.filePath("none")), RLFileObjectTypeNone);
  EXPECT_NE(fm.rl_objectIDAtPath(dir.filePath("f"), false).objectNumber, 0u);
  EXPECT_TRUE(fm.rl_isDirectoryAtPath(dir.path()));

  const auto linkAttributes = fm.rl_fileAttributesAtPath(dir.filePath("l"), false);
  ASSERT_TRUE(linkAttributes);
  EXPECT_EQ(linkAttributes->value(NSFileType).toString(), NSFileTypeSymbolicLink);
  // When the link is followed, NSFileSize is the five bytes of f.
  EXPECT_EQ(fm.rl_fileAttributesAtPath(dir.filePath("l"), true).value().value(NSFileSize).toLongLong(), 5);
  const auto none = fm.rl_fileAttributesAtPath(dir.filePath("none"), false);
  EXPECT_FALSE(none);
  // A missing path fails with ENOENT rather than returning empty attributes.
  EXPECT_EQ(none.errorOrNone().code(), ENOENT);

  const QString e = dir.filePath("e");
  QDir().mkpath(e + "/empty1/empty2");
  touch(e + "/.DS_Store");
  touch(e + "/skip/me");
  // The skip list takes full paths and the ignore list takes names. skip is passed over, .DS_Store
  // is ignored, and empty1 counts as empty because it holds only the empty folder empty2.
  EXPECT_TRUE(fm.rl_isDirectoryEmpty(e, {e + "/skip"}, {".DS_Store"}));
  // Without the skip list, skip/me is a real file and makes e non-empty.
  EXPECT_FALSE(fm.rl_isDirectoryEmpty(e, {}, {".DS_Store"}));
  // A regular file is never an empty directory.
  EXPECT_FALSE(fm.rl_isDirectoryEmpty(dir.filePath("f")));
  // A link is an entry of its own, even when it leads to an empty folder.
  const QString linked = dir.filePath("linked");
  QDir().mkpath(linked);
  ASSERT_EQ(::symlink(QFile::encodeName(e + "/empty1").constData(), QFile::encodeName(linked + "/toEmpty").constData()),
            0);
  EXPECT_TRUE(fm.rl_isDirectoryEmpty(e + "/empty1"));
  EXPECT_FALSE(fm.rl_isDirectoryEmpty(linked));
  // The link is judged as itself, not as the empty folder it leads to.
  EXPECT_FALSE(fm.rl_isDirectoryEmpty(linked + "/toEmpty"));
  EXPECT_TRUE(fm.rl_isDirectoryEmpty(linked, {}, {"toEmpty"}));

  EXPECT_TRUE(fm.rl_createDirectoryAtPath(dir.filePath("x/y/z")));
  EXPECT_TRUE(fm.rl_isDirectoryAtPath(dir.filePath("x/y/z")));
  // f is a regular file and cannot hold entries, so creating a path through it fails with ENOTDIR.
  EXPECT_EQ(fm.rl_createDirectoryAtPath(dir.filePath("f/sub")).errorOrNone().code(), ENOTDIR);
  EXPECT_TRUE(fm.rl_volumeMountPathForFilePath(dir.path()).has_value());
  // A path that does not exist has no mount path.
  EXPECT_FALSE(fm.rl_volumeMountPathForFilePath(dir.filePath("none")).has_value());
  EXPECT_TRUE(fm.rl_volumeFormatStringAtPath(dir.path()).has_value());
}

TEST(RLFileManager, PruningRemovesOldestWhileOverTheLimit)
{
  QTemporaryDir dir;
  RLFileManager &fm = RLFileManager::defaultManager();
  // Each of the three files holds 1000 bytes, 3000 in all.
  const QByteArray kb(1000, 'x');
  touch(dir.filePath("old1"), kb);
  setAge(dir.filePath("old1"), 30);
  touch(dir.filePath("old2"), kb);
  setAge(dir.filePath("old2"), 20);
  touch(dir.filePath("new"), kb);
  setAge(dir.filePath("new"), 1);
  const QUrl url = QUrl::fromLocalFile(dir.path());

  fm.rl_removeFilesInDirectory(url, 10, 100000); // under the limit: nothing goes
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 3);
  // old1 is the oldest and goes first. That leaves 2000, which is under 2500, so pruning stops.
  fm.rl_removeFilesInDirectory(url, 10, 2500); // one removal brings the total below
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"new", "old2"}));
  // A limit of 0 removes every file older than 10 days, but new is one day old and stays.
  fm.rl_removeFilesInDirectory(url, 10, 0); // never a file newer than the cutoff
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"new"});
  // With a cutoff of 0 days, the one-day-old file is past the cutoff too.
  fm.rl_removeFilesInDirectory(url, 0, 0);
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST(RLFileManager, ExtendedAttributesOfAnyLengthInTheUserNamespace)
{
  // tmpfs takes values beyond one disk block; ext4 does not.
  QTemporaryDir shm(QStringLiteral("/dev/shm/rl-xattr-XXXXXX"));
  QTemporaryDir fallback;
  // /dev/shm is used when a folder can be made there. Otherwise the default temporary folder is
  // used.
  QTemporaryDir &dir = shm.isValid() ? shm : fallback;
  const QString f = dir.filePath("f");
  touch(f);
  if (!xattrsSupported(f))
    GTEST_SKIP() << "the temporary folder's file system has no user extended attributes";
  ::lremovexattr(QFile::encodeName(f).constData(), "user.probe");
  RLFileManager &fm = RLFileManager::defaultManager();
  const QByteArray big(3000, 'q');
  const QByteArray bigger = QByteArray(4096, 'w') + "end"; // longer than 4095 bytes: read whole
  EXPECT_TRUE(fm.rl_setExtendedAttribute(big, "com.example.small", f));
  const RLResult<> tooLarge = fm.rl_setExtendedAttribute(bigger, "com.example.large", f);
  // Some file systems refuse a value this large, so the test skips rather than fails.
  if (!tooLarge)
    GTEST_SKIP() << "values of 4 KiB are not supported here";
  EXPECT_TRUE(fm.rl_setExtendedAttribute("x", "com.apple.FinderInfo", f)); // platform-only: no-op
  // Expects the names exactly as they were given, in the order they were set, and without the
  // platform-only name.
  EXPECT_EQ(fm.rl_extendedAttributeNamesAtPath(f), (QStringList{"com.example.small", "com.example.large"}));
  EXPECT_EQ(fm.rl_extendedAttributeForName("com.example.large", f), bigger);
  EXPECT_EQ(fm.rl_extendedAttributeForName("com.example.small", f), big);
  EXPECT_TRUE(fm.rl_removeExtendedAttributeWithName("com.example.small", f));
  const RLResult<QByteArray> removed = fm.rl_extendedAttributeForName("com.example.small", f);
  EXPECT_FALSE(removed.has_value());
  const RLError error = removed.errorOrNone();
  EXPECT_EQ(error.domain(), NSPOSIXErrorDomain);
  // The message quotes both the attribute name and the path.
  EXPECT_EQ(error.localizedDescription(),
            QString::fromUtf8("Could not retrieve extended attribute “com.example.small” for path “%1”.").arg(f));
  // Removing an attribute that is already gone fails.
  EXPECT_FALSE(fm.rl_removeExtendedAttributeWithName("com.example.small", f));
  EXPECT_EQ(fm.rl_extendedAttributeNamesAtPath(dir.filePath("none")).errorOrNone().code(), ENOENT);
}

TEST(RLFileManager, CloneCopiesAndNeverReplaces)
{
  QTemporaryDir dir;
  touch(dir.filePath("src"), "payload");
  ::chmod(QFile::encodeName(dir.filePath("src")).constData(), 0640);
  EXPECT_TRUE(RLCloneFile(dir.filePath("src"), dir.filePath("dst")));
  QFile copy(dir.filePath("dst"));
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), "payload");
  // Cloning never overwrites: an existing destination gives EEXIST.
  EXPECT_EQ(RLCloneFile(dir.filePath("src"), dir.filePath("dst")).errorOrNone().code(), EEXIST);
  EXPECT_EQ(RLCloneFile(dir.filePath("none"), dir.filePath("dst2")).errorOrNone().code(), ENOENT);
  // Hidden entries are listed too, so the check also shows that the failed clones left no partial
  // or temporary files behind.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"dst", "src"}));
}
