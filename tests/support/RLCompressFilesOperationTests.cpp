/*
 * Tests that the compress-files operation packs the chosen local paths into a bzip2 tar archive,
 * checked by listing and extracting that archive with the system tar. The fixture gives each test
 * a fresh temporary folder, clears the VELMORA_TAR override before and after, and collects the
 * operation's log lines so tests can look for what was left out. Tests that need tar to misbehave
 * point VELMORA_TAR at a small shell script they write into the temporary folder. The operation
 * runs either synchronously through the fixture's compress helper, or in the background so that it
 * can be cancelled.
 */
#include "foundation/core/RLError.h"
#include "support/RLCompressFilesOperation.h"
#include "tests/support/TestLogging.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <unistd.h>

using namespace velmora;
using namespace velmora::test;

namespace {

class CompressFilesTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(m_temporary.isValid());
    // Cleared so that a value left in the environment cannot send this test to the wrong program.
    qunsetenv("VELMORA_TAR");
  }
  // Cleared again so the fake scripts of the failure and cancel tests never outlive those tests.
  void TearDown() override { qunsetenv("VELMORA_TAR"); }

  QString path(const QString &relative) const { return m_temporary.filePath(relative); }

  // Runs the operation; answers its error, none on success.
  RLError compress(const QStringList &paths, const QString &archive)
  {
    QList<QUrl> urls;
    for (const QString &item : paths)
      urls.append(QUrl::fromLocalFile(item));
    auto operation = std::make_shared<RLCompressFilesOperation>(urls, QUrl::fromLocalFile(archive));
    operation->setLogger(collectingLogger(m_log));
    // runOperation reports failure as RLErrorException. It is turned into a returned value so a
    // test can check the error as data and go on with its remaining cases.
    try {
      operation->runOperation();
    } catch (const RLErrorException &exception) {
      return exception.error();
    }
    // A default RLError is the no-error value that the tests check with ASSERT_FALSE(error).
    return RLError();
  }

  // The archive's member names, sorted, read by tar itself.
  static QStringList members(const QString &archive)
  {
    QProcess tar;
    // -t lists the archive, -j reads bzip2 and -f names the archive file; tar prints one member
    // name per line.
    tar.start(QStringLiteral("tar"), {QStringLiteral("-tjf"), archive});
    tar.waitForFinished();
    // SkipEmptyParts drops the empty piece after the final newline. Sorting makes the comparison
    // independent of the order in which tar stored the entries.
    QStringList names = QString::fromLocal8Bit(tar.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    names.sort();
    return names;
  }

  // Members are expected as absolute paths without their leading slash. For example,
  // /tmp/x/source/a.txt is listed as tmp/x/source/a.txt, and dropping the first character gives
  // that form.
  QString member(const QString &absolutePath) const { return absolutePath.mid(1); }

  QTemporaryDir m_temporary;
  // Shared with the operation's logger, so lines written during a run stay readable after the
  // operation object is gone.
  std::shared_ptr<CollectingWriter> m_log = std::make_shared<CollectingWriter>();
};

TEST_F(CompressFilesTest, PacksExactlyTheChosenItemsAndLeavesOutWhatIsGone)
{
  // The item named -rf checks that a path starting with a dash reaches tar as a file name and not
  // as an option.
  ASSERT_TRUE(writeFileBytes(path(QStringLiteral("source/a.txt")), "first file"));
  ASSERT_TRUE(writeFileBytes(path(QStringLiteral("source/-rf")), "a name like an option"));
  ASSERT_TRUE(writeFileBytes(path(QStringLiteral("source/logs/b.log")), "second"));
  ASSERT_TRUE(writeFileBytes(path(QStringLiteral("source/logs/old/c.log")), "third"));
  ASSERT_TRUE(writeFileBytes(path(QStringLiteral("source/not chosen.txt")), "stays out"));
  // The link inside logs points at a file that was not chosen. The expected listing holds the link
  // but not its target, so links are stored rather than followed.
  ASSERT_TRUE(QFile::link(path(QStringLiteral("source/not chosen.txt")), path(QStringLiteral("source/logs/link"))));
  const QString archive = path(QStringLiteral("private/support/archive.tar.bz2"));
  // An older archive already sits at the destination and must be replaced. Its folder is made
  // owner-only, since a folder others can reach is refused (see RefusesAFolderOthersCanReach).
  ASSERT_TRUE(writeFileBytes(archive, "an old archive"));
  ASSERT_TRUE(QFile::setPermissions(path(QStringLiteral("private/support")),
                                    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

  // Never created: it stands for an item that disappears before packing, and it must be skipped
  // with a log line instead of failing the run.
  const QString vanished = path(QStringLiteral("source/vanished.log"));
  const RLError error = compress({path(QStringLiteral("source/a.txt")), path(QStringLiteral("source/-rf")), vanished,
                                  path(QStringLiteral("source/logs"))},
                                 archive);
  ASSERT_FALSE(error) << qPrintable(error.localizedDescription());

  // Folders are listed with a trailing slash, and their contents are packed recursively, including
  // the nested old folder.
  QStringList expected{path(QStringLiteral("source/a.txt")),           path(QStringLiteral("source/-rf")),
                       path(QStringLiteral("source/logs")) + u'/',     path(QStringLiteral("source/logs/b.log")),
                       path(QStringLiteral("source/logs/old")) + u'/', path(QStringLiteral("source/logs/old/c.log")),
                       path(QStringLiteral("source/logs/link"))};
  for (QString &name : expected)
    name = member(name);
  expected.sort();
  EXPECT_EQ(members(archive), expected);

  QProcess extract;
  // -O writes the named member to standard output, so its content can be compared without
  // extracting to disk.
  extract.start(QStringLiteral("tar"),
                {QStringLiteral("-xOjf"), archive, member(path(QStringLiteral("source/logs/old/c.log")))});
  extract.waitForFinished();
  EXPECT_EQ(extract.readAllStandardOutput(), "third");
  // The archive must not be readable by group or others, even though it replaced a file created
  // with default permissions.
  EXPECT_EQ(QFileInfo(archive).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

  const QStringList lines = m_log->snapshot();
  // Exactly one start line is expected, and exactly one line naming the vanished path.
  EXPECT_TRUE(lines.filter(QStringLiteral("Compressing files")).size() == 1) << qPrintable(lines.join(u'\n'));
  EXPECT_EQ(lines.filter(QStringLiteral("Left out of the archive: ") + vanished).size(), 1)
      << qPrintable(lines.join(u'\n'));
}

TEST_F(CompressFilesTest, LeavesOutWhatCannotBeRead)
{
  // Root ignores permission bits, so the unreadable file would be packed and the test would prove
  // nothing.
  if (::geteuid() == 0)
    GTEST_SKIP() << "every file is readable to root";
  ASSERT_TRUE(writeFileBytes(path(QStringLiteral("source/readable.txt")), "yes"));
  ASSERT_TRUE(writeFileBytes(path(QStringLiteral("source/secret.txt")), "no"));
  // Write-only for the owner: the file exists but cannot be opened for reading.
  ASSERT_TRUE(QFile::setPermissions(path(QStringLiteral("source/secret.txt")), QFile::WriteOwner));
  const QString archive = path(QStringLiteral("out/archive.tar.bz2"));
  // Only the folder is chosen, so the unreadable file is met while walking it. The listing must
  // hold just the folder and the readable file.
  const RLError error = compress({path(QStringLiteral("source"))}, archive);
  ASSERT_FALSE(error) << qPrintable(error.localizedDescription());
  EXPECT_EQ(members(archive), (QStringList{member(path(QStringLiteral("source"))) + u'/',
                                           member(path(QStringLiteral("source/readable.txt")))}));
  EXPECT_EQ(m_log->snapshot()
                .filter(QStringLiteral("Left out of the archive: ") + path(QStringLiteral("source/secret.txt")))
                .size(),
            1);
}

TEST_F(CompressFilesTest, RefusesAFolderOthersCanReach)
{
  ASSERT_TRUE(writeFileBytes(path(QStringLiteral("a.txt")), "data"));
  ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("shared"))));
  // Every owner, user, group and other bit in QFile::Permissions, so group and others can write
  // into this folder.
  ASSERT_TRUE(QFile::setPermissions(path(QStringLiteral("shared")), QFile::Permissions(0x7777)));
  ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("private"))));
  ASSERT_TRUE(
      QFile::setPermissions(path(QStringLiteral("private")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  // A link to the owner-only folder. Writing through the link is refused even though the folder it
  // points at is private.
  ASSERT_TRUE(QFile::link(path(QStringLiteral("private")), path(QStringLiteral("link"))));

  for (const QString &folder : {QStringLiteral("shared"), QStringLiteral("link")}) {
    const RLError error = compress({path(QStringLiteral("a.txt"))}, path(folder + QStringLiteral("/archive.tar.bz2")));
    EXPECT_TRUE(error) << qPrintable(folder);
  }
  // Neither refusal may leave an archive or a temporary file behind in either real folder.
  EXPECT_TRUE(QDir(path(QStringLiteral("shared"))).isEmpty());
  EXPECT_TRUE(QDir(path(QStringLiteral("private"))).isEmpty());
}

TEST_F(CompressFilesTest, AFailingTarLeavesNothingBehindAndChangedFilesStillPack)
{
  ASSERT_TRUE(writeFileBytes(path(QStringLiteral("a.txt")), "data"));
  const QString fakeTar = path(QStringLiteral("fake-tar"));
  // The script prints some bytes, as if partway through an archive, and then exits with the status
  // the loop puts in FAKE_TAR_STATUS.
  ASSERT_TRUE(writeFileBytes(fakeTar, "#!/bin/sh\nprintf 'part of an archive'\nexit \"$FAKE_TAR_STATUS\"\n"));
  ASSERT_TRUE(QFile::setPermissions(fakeTar, QFile::ReadOwner | QFile::ExeOwner));
  qputenv("VELMORA_TAR", QFile::encodeName(fakeTar));

  const struct
  {
    QByteArray status;
    bool succeeds;
  } cases[] = {{"2", false}, {"1", true}, {"0", true}};
  for (const auto &run : cases) {
    qputenv("FAKE_TAR_STATUS", run.status);
    const QString archive = path(QStringLiteral("out/archive.tar.bz2"));
    const RLError error = compress({path(QStringLiteral("a.txt"))}, archive);
    EXPECT_EQ(!error, run.succeeds) << run.status.constData();
    EXPECT_EQ(QFileInfo::exists(archive), run.succeeds) << run.status.constData();
    if (!run.succeeds) {
      EXPECT_EQ(error.code(), 2);
      // The partial output is removed, and no temporary file is left in the destination folder.
      EXPECT_TRUE(QDir(path(QStringLiteral("out"))).isEmpty());
    }
  }
  qunsetenv("FAKE_TAR_STATUS");
}

TEST_F(CompressFilesTest, AnEmptyListMakesAnEmptyArchive)
{
  const QString archive = path(QStringLiteral("out/archive.tar.bz2"));
  // An empty list still produces an archive that tar can list, with no members.
  const RLError error = compress({}, archive);
  ASSERT_FALSE(error) << qPrintable(error.localizedDescription());
  EXPECT_TRUE(QFileInfo::exists(archive));
  EXPECT_TRUE(members(archive).isEmpty());
}

TEST_F(CompressFilesTest, ACancelledArchiveIsRemoved)
{
  ASSERT_TRUE(writeFileBytes(path(QStringLiteral("a.txt")), "data"));
  const QString fakeTar = path(QStringLiteral("slow-tar"));
  const QString started = path(QStringLiteral("started"));
  ASSERT_TRUE(
      writeFileBytes(fakeTar, "#!/bin/sh\nprintf 'part of an archive'\ntouch \"$FAKE_TAR_STARTED\"\nexec sleep 30\n"));
  ASSERT_TRUE(QFile::setPermissions(fakeTar, QFile::ReadOwner | QFile::ExeOwner));
  qputenv("VELMORA_TAR", QFile::encodeName(fakeTar));
  qputenv("FAKE_TAR_STARTED", QFile::encodeName(started));

  const QString archive = path(QStringLiteral("out/archive.tar.bz2"));
  auto operation = std::make_shared<RLCompressFilesOperation>(
      QList<QUrl>{QUrl::fromLocalFile(path(QStringLiteral("a.txt")))}, QUrl::fromLocalFile(archive));
  // Runs off the test's thread, unlike runOperation in compress, so cancel can be called while tar
  // is still working.
  operation->startInBackground();
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(started); }, std::chrono::seconds(10)));
  // The archive already exists while tar runs, so its absence after cancel proves a real deletion.
  EXPECT_TRUE(QFileInfo::exists(archive));
  operation->cancel();
  EXPECT_TRUE(waitUntil([&] { return operation->isFinished(); }, std::chrono::seconds(10)));
  // A cancelled run must report the user-cancelled error and not a tar failure.
  EXPECT_TRUE(operation->operationError().isUserCancelledError())
      << qPrintable(operation->operationError().localizedDescription());
  EXPECT_FALSE(QFileInfo::exists(archive));
  qunsetenv("FAKE_TAR_STARTED");
}

} // namespace
