/*
 * Checks that CUAlias can find a file system item again after the item is moved, renamed, deleted
 * or replaced. Each test makes an alias from a path, changes the files on disk, and then checks
 * what resolution returns. Aliases are rebuilt from their bytes with aliasData and aliasWithData.
 * Alias files written with writeAliasFileAtPath can point at other alias files and are followed by
 * pathFromAliasFile. The last test resolves whole paths through absolute and relative symlinks,
 * alias files and a link cycle.
 */
#include "foundation/files/CUAlias.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace velmora;

namespace {

// Makes the parent folders first because QFile::open will not create them. The one byte gives the
// file a non-zero size. A failed ASSERT_TRUE here returns only from this helper, not from the
// calling test.
void touch(const QString &path)
{
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("x");
}

bool link(const QString &target, const QString &at)
{
  // The target string is stored as given, so a relative target is later read against the link's
  // own folder.
  return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()) == 0;
}

} // namespace

TEST(CUAlias, FindsTheItemAfterAMoveOrRenameAndThroughItsBytes)
{
  QTemporaryDir dir;
  const QString original = dir.filePath("x/a.txt");
  touch(original);
  // value() unwraps the result, so the test relies on creation succeeding for an existing file.
  auto alias = CUAlias::aliasWithPath(original).value();
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->resolveAlias(), std::optional<QString>(original));

  // Renamed and moved into a sibling folder: the stored path stays, resolution finds the new place.
  QDir().mkpath(dir.filePath("y/deeper"));
  const QString moved = dir.filePath("y/deeper/renamed.txt");
  ASSERT_TRUE(QFile::rename(original, moved));
  EXPECT_EQ(alias->aliasPath(), std::optional<QString>(original));
  // Rebuilding from bytes shows that the stored form alone is enough to find the moved item.
  auto fromBytes = CUAlias::aliasWithData(alias->aliasData());
  bool changed = false;
  // An empty base path is passed. changed must be set because the stored path no longer matched
  // where the item is.
  EXPECT_EQ(fromBytes->resolveAliasRelativeToPath({}, &changed), std::optional<QString>(moved));
  EXPECT_TRUE(changed);
  EXPECT_EQ(fromBytes->aliasPath(), std::optional<QString>(moved)); // the record was brought up to date
  EXPECT_TRUE(alias->description().contains("aliasPath = " + original));

  // Gone altogether: none.
  ASSERT_TRUE(QFile::remove(moved));
  // The first alias still records the old path, and with the item gone from both places,
  // resolution gives no value.
  EXPECT_FALSE(alias->resolveAlias().has_value());
}

TEST(CUAlias, ANewItemOnTheInodeOfADeletedOneIsNotTheAliasedItem)
{
  QTemporaryDir dir;
  const QString original = dir.filePath("a.txt");
  touch(original);
  // The deleted file's inode number is kept so later files can be compared with it.
  struct stat before = {};
  ASSERT_EQ(::stat(QFile::encodeName(original).constData(), &before), 0);
  auto alias = CUAlias::aliasWithPath(original).value();
  ASSERT_TRUE(QFile::remove(original));

  // Most file systems hand a freed inode to the next file made nearby.
  QString reused;
  // Up to 20 files are made, stopping at the first one whose inode equals the deleted file's.
  for (int i = 0; i < 20 && reused.isEmpty(); ++i) {
    const QString candidate = dir.filePath(QStringLiteral("other-%1.txt").arg(i));
    touch(candidate);
    struct stat st = {};
    ASSERT_EQ(::stat(QFile::encodeName(candidate).constData(), &st), 0);
    if (st.st_ino == before.st_ino)
      reused = candidate;
  }
  // Without reuse the check below would prove nothing, so the test is skipped rather than passed.
  if (reused.isEmpty())
    GTEST_SKIP() << "this file system did not reuse the inode";
  // An item with the same inode exists in the same folder, yet the alias is expected to resolve to
  // nothing.
  EXPECT_FALSE(alias->resolveAlias().has_value());
}

TEST(CUAlias, RefusesMissingPathsAndDamagedBytes)
{
  // A missing path is refused when the alias is created, and the message names that path.
  const auto refused = CUAlias::aliasWithPath("/no/such/item");
  EXPECT_FALSE(refused);
  const RLError error = refused.errorOrNone();
  EXPECT_EQ(error.domain(), NSOSStatusErrorDomain);
  EXPECT_EQ(error.code(), -43);
  EXPECT_EQ(error.localizedDescription(), "Could not create file system reference for path /no/such/item");
  // An empty path is refused too.
  EXPECT_FALSE(CUAlias::aliasWithPath(QString()));
  // Empty data, a bare header string, and 100 bytes of 0xff each still give an alias object that
  // is used directly. Only its resolution and its path come back empty.
  for (const QByteArray &junk : {QByteArray(), QByteArray("bplist00"), QByteArray(100, '\xff')}) {
    auto alias = CUAlias::aliasWithData(junk);
    EXPECT_FALSE(alias->resolveAlias().has_value());
    EXPECT_FALSE(alias->aliasPath().has_value());
  }
}

TEST(CUAlias, AliasFilesResolveInChains)
{
  QTemporaryDir dir;
  const QString target = dir.filePath("target.jpg");
  touch(target);
  auto alias = CUAlias::aliasWithPath(target).value();
  ASSERT_TRUE(alias->writeAliasFileAtPath(dir.filePath("first alias")));
  // The second alias points at the first alias file, not at the target, which makes a two-step
  // chain.
  auto second = CUAlias::aliasWithPath(dir.filePath("first alias")).value();
  ASSERT_TRUE(second->writeAliasFileAtPath(dir.filePath("second alias")));
  EXPECT_TRUE(CUAlias::isAliasFileFromPath(dir.filePath("second alias")));
  EXPECT_FALSE(CUAlias::isAliasFileFromPath(target));
  // Following the chain ends at the real file. A plain file passed in comes back unchanged.
  EXPECT_EQ(CUAlias::pathFromAliasFile(dir.filePath("second alias"), false), target);
  EXPECT_EQ(CUAlias::pathFromAliasFile(target, false), target);
  const RLResult<QString> missing = CUAlias::pathFromAliasFile(dir.filePath("missing"), false);
  EXPECT_FALSE(missing);
  EXPECT_TRUE(missing.errorOrNone().localizedDescription().startsWith("Could not resolve alias file at "));
  ASSERT_TRUE(QFile::remove(target));
  const RLResult<QString> gone = CUAlias::pathFromAliasFile(dir.filePath("first alias"), false);
  EXPECT_FALSE(gone);
  // With the target removed, following the chain fails with the same code -43 that a missing path
  // gives at creation.
  EXPECT_EQ(gone.errorOrNone().code(), -43);
}

TEST(CUAlias, ResolvingPathsThroughLinksAliasesAndCycles)
{
  QTemporaryDir dir;
  const QString real = dir.filePath("real/photos");
  touch(real + "/p.jpg");
  ASSERT_TRUE(link(dir.filePath("real"), dir.filePath("abs")));
  ASSERT_TRUE(link("real", dir.filePath("rel"))); // relative destination: read against the link's folder
  ASSERT_TRUE(CUAlias::aliasWithPath(real).value()->writeAliasFileAtPath(dir.filePath("photos alias")));
  // loopA and loopB point at each other, so following either one never reaches a real item.
  ASSERT_TRUE(link(dir.filePath("loopB"), dir.filePath("loopA")));
  ASSERT_TRUE(link(dir.filePath("loopA"), dir.filePath("loopB")));

  const RLResult<QString> plain = CUAlias::pathByResolvingSymlinksAndAliasesInPath(real + "/p.jpg");
  EXPECT_EQ(plain, real + "/p.jpg");
  EXPECT_FALSE(plain.errorOrNone());
  EXPECT_EQ(CUAlias::pathByResolvingSymlinksAndAliasesInPath(dir.filePath("abs/photos/p.jpg")), real + "/p.jpg");
  EXPECT_EQ(CUAlias::pathByResolvingSymlinksAndAliasesInPath(dir.filePath("rel/photos/p.jpg")), real + "/p.jpg");
  EXPECT_EQ(CUAlias::pathByResolvingSymlinksAndAliasesInPath(dir.filePath("photos alias/p.jpg")), real + "/p.jpg");
  // Only the part of the path that exists is resolved through abs. The missing tail is appended as
  // it is, and no error is reported.
  const RLResult<QString> missing = CUAlias::pathByResolvingSymlinksAndAliasesInPath(dir.filePath("abs/missing/x"));
  EXPECT_EQ(missing, dir.filePath("real/missing/x"));
  EXPECT_FALSE(missing.errorOrNone());
  const RLError error = CUAlias::pathByResolvingSymlinksAndAliasesInPath(dir.filePath("loopA/x")).errorOrNone();
  EXPECT_TRUE(error.localizedDescription().contains("contains circular alias/symlink references"));
}
