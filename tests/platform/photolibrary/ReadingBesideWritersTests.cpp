// Reading a library that a writer uses now or left behind when it was killed.

#include "platform/photolibrary/LibraryBuilder.h"
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "sqlite/RLSqliteDatabase.h"
#include "tests/platform/photolibrary/PhotoLibraryTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace velmora;
using namespace velmora::photolibrary;
using namespace std::chrono_literals;

namespace {

QString makeLibrary(const QTemporaryDir &dir, const QString &name)
{
  const QString path = dir.filePath(name);
  EXPECT_TRUE(LibraryBuilder::createEmpty(path, QStringLiteral("15.4.1")));
  return path;
}

bool copyTree(const QString &from, const QString &to)
{
  QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  if (!QDir().mkpath(to))
    return false;
  while (it.hasNext()) {
    const QString source = it.next();
    const QString target = to + source.mid(from.size());
    if (it.fileInfo().isDir() ? !QDir().mkpath(target) : !QFile::copy(source, target))
      return false;
  }
  return true;
}

quint32 be32(const char *p)
{
  const auto *u = reinterpret_cast<const unsigned char *>(p);
  return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

// What a checkpoint killed after its first page leaves: the newest first page of the log written into the database
// file, the rest of the file as it was. Answers whether the log had a first page to write.
bool checkpointFirstPageOnly(const QString &database)
{
  QFile wal(database + QStringLiteral("-wal"));
  if (!wal.open(QIODevice::ReadOnly))
    return false;
  const QByteArray log = wal.readAll();
  if (log.size() < 32)
    return false;
  const qsizetype pageSize = be32(log.constData() + 8);
  QByteArray firstPage;
  for (qsizetype at = 32; at + 24 + pageSize <= log.size(); at += 24 + pageSize)
    if (be32(log.constData() + at) == 1)
      firstPage = log.mid(at + 24, pageSize);
  QFile file(database);
  if (firstPage.isEmpty() || !file.open(QIODevice::ReadWrite))
    return false;
  return file.write(firstPage) == pageSize;
}

} // namespace

// A writer that was killed left its log, its log's index and a checkpoint that had written only the first page: the
// database file alone is damaged, the library with its log is whole, and a read-only reader reads it whole.
TEST(PhotoLibraryReadingBesideWriters, ALibraryAKilledWriterLeftReadsWhole)
{
  QTemporaryDir dir;
  const QString path = makeLibrary(dir, QStringLiteral("Live.photoslibrary"));
  auto writable = PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadWrite);
  ASSERT_TRUE(writable);
  {
    LibraryWriter writer(**writable);
    for (int i = 0; i < 150; ++i)
      ASSERT_TRUE(writer.createAlbum(QStringLiteral("Album %1").arg(i), QString()));
  }
  const qsizetype albums = (*writable)->albumsOfKind(AlbumKindRegular).value_or(QList<AlbumRecord>()).size();
  ASSERT_EQ(albums, 150);
  // Copied while the writer holds the files: no process keeps the copy's log index.
  const QString left = dir.filePath(QStringLiteral("Left.photoslibrary"));
  ASSERT_TRUE(copyTree(path, left));
  writable->reset();
  const QString database = left + QStringLiteral("/database/Photos.sqlite");
  ASSERT_TRUE(QFileInfo::exists(database + QStringLiteral("-shm")));
  ASSERT_TRUE(checkpointFirstPageOnly(database));
  {
    bool readsAlone = false;
    if (auto alone = RLSqliteDatabase::open(database, RLSqliteDatabase::Mode::ReadOnlyImmutable))
      if (auto count = (*alone)->prepare(QStringLiteral("SELECT count(*) FROM ZGENERICALBUM")))
        readsAlone = bool((*count)->step());
    ASSERT_FALSE(readsAlone) << "the database file alone reads: the test would show nothing";
  }
  const auto before = photolibrary::test::snapshotTree(left);
  for (int round = 0; round < 2; ++round) {
    auto reader = PhotoLibrary::open(left, PhotoLibrary::OpenMode::ReadOnly);
    ASSERT_TRUE(reader) << qPrintable(reader.errorOrNone().localizedDescription());
    EXPECT_FALSE((*reader)->readsPrivateCopy());
    const auto read = (*reader)->albumsOfKind(AlbumKindRegular);
    ASSERT_TRUE(read) << qPrintable(read.errorOrNone().localizedDescription());
    EXPECT_EQ(read->size(), albums);
  }
  const auto after = photolibrary::test::snapshotTree(left);
  for (auto it = before.begin(); it != before.end(); ++it)
    EXPECT_TRUE(after.value(it.key()) == it.value()) << qPrintable(it.key());
}

// A writer process writes one album after another while this one opens and reads the library read-only over and
// over, then the writer is killed: every read sees the library whole or says it is busy, never damaged.
TEST(PhotoLibraryReadingBesideWriters, ReadsBesideAWriterProcessSucceedOrSayBusy)
{
  QTemporaryDir dir;
  const QString path = makeLibrary(dir, QStringLiteral("Busy.photoslibrary"));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto library = PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadWrite);
    if (!library)
      ::_exit(2);
    LibraryWriter writer(**library);
    for (int i = 0;; ++i)
      if (!writer.createAlbum(QStringLiteral("Album %1").arg(i), QString()))
        ::_exit(3);
  }
  int reads = 0, busy = 0;
  qsizetype last = 0;
  QStringList failures;
  const auto until = std::chrono::steady_clock::now() + 3s;
  while (reads < 30 || std::chrono::steady_clock::now() < until) {
    ++reads;
    auto reader = PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadOnly);
    RLResult<QList<AlbumRecord>> read =
        reader ? (*reader)->albumsOfKind(AlbumKindRegular) : RLResult<QList<AlbumRecord>>(RLFailure(reader.error()));
    if (read) {
      if (read->size() < last)
        failures.append(QStringLiteral("%1 albums after %2").arg(read->size()).arg(last));
      last = read->size();
    } else if (read.error().domain() == RLSQLiteErrorDomain && read.error().code() == RLSQLiteErrorBusy) {
      ++busy;
    } else {
      failures.append(read.error().localizedDescription());
    }
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped early with status " << WEXITSTATUS(status);
  EXPECT_TRUE(failures.isEmpty()) << qPrintable(failures.join(QLatin1Char('\n')));
  EXPECT_LT(busy, reads);
  EXPECT_GT(last, 0);
  // What the killed writer left reads whole.
  auto reader = PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadOnly);
  ASSERT_TRUE(reader) << qPrintable(reader.errorOrNone().localizedDescription());
  const auto read = (*reader)->albumsOfKind(AlbumKindRegular);
  ASSERT_TRUE(read) << qPrintable(read.errorOrNone().localizedDescription());
  EXPECT_GE(read->size(), last);
}
