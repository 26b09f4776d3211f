// Faults a review found: writers killed half-way, links out of the bundle, logs of any size, damaged trees,
// counters at their limit, endless queries, missing tables, and reading that moves time stamps.
#include "platform/photolibrary/ImportIntents.h"
#include "platform/photolibrary/LibraryBuilder.h"
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "tests/platform/photolibrary/PhotoLibraryTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velmora;
using namespace velmora::photolibrary;
using namespace velmora::photolibrary::test;

namespace {

// Each test gets a fresh empty bundle inside its own temporary folder, and QTemporaryDir deletes
// the folder with everything in it when the object goes out of scope.
struct Library
{
  QTemporaryDir dir;
  QString path;
  // This is the SQLite file that tests change directly with runSql, which goes past every check of
  // the library's own writer.
  QString database() const { return path + QStringLiteral("/database/Photos.sqlite"); }

  // The version goes to LibraryBuilder::createEmpty. A failure is only recorded with EXPECT, so
  // the constructor still finishes with path set.
  explicit Library(const QString &version = QStringLiteral("15.4.1"))
  {
    path = dir.filePath(QStringLiteral("Faults.photoslibrary"));
    EXPECT_TRUE(LibraryBuilder::createEmpty(path, version));
  }

  // Returns an owning pointer, or nullptr after recording the error text as a test failure.
  // Callers still assert on the result before they use it.
  std::unique_ptr<PhotoLibrary> open(PhotoLibrary::OpenMode mode) const
  {
    auto library = PhotoLibrary::open(path, mode);
    EXPECT_TRUE(library) << qPrintable(library.errorOrNone().localizedDescription());
    // Dereferencing the result moves its unique_ptr out to the caller.
    return library ? std::move(*library) : nullptr;
  }
};

// Relative paths of every file under a folder.
QStringList filesUnder(const QString &root)
{
  QStringList out;
  // Hidden and system entries are listed too, so leftover dot-files such as partial copies show
  // up.
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext())
    out.append(QDir(root).relativeFilePath(it.next()));
  // Sorting makes two lists comparable with EXPECT_EQ whatever order the iterator walked in.
  out.sort();
  return out;
}

// Runs `body` in a child process, which is killed by SIGKILL wherever `body` raises it. Answers how it ended.
int inChild(const std::function<void()> &body)
{
  const pid_t pid = ::fork();
  // The child ends with _exit, so atexit handlers and static destructors inherited from the test
  // process do not run twice. A body that returns normally gives exit status 0.
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  // This is the raw wait status, which callers decode with WIFSIGNALED and WTERMSIG. It stays 0 if
  // waitpid fails.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(PhotoLibraryFaults, AnImportKilledAtAnyStepLeavesNeitherHiddenFilesNorOrphanOriginals)
{
  using Step = LibraryWriter::ImportStep;
  // Two naming modes times five steps gives ten runs. Each run uses a fresh library, so leftovers
  // of one run cannot hide those of another.
  for (const bool anonymous : {true, false}) {
    for (const Step stop :
         {Step::IntentWritten, Step::FileCreated, Step::FileCopied, Step::FileInPlace, Step::RowsCommitted}) {
      // This label is appended to every failure so the run that broke can be told apart.
      const QString what =
          QStringLiteral("%1 file, killed at step %2").arg(anonymous ? "anonymous" : "named").arg(int(stop));
      Library library;
      ASSERT_TRUE(writeJpeg(library.dir.filePath(QStringLiteral("p.jpg")), JpegSpec{}));
      // A file of someone else's in the letter folders stays whatever happens.
      QDir().mkpath(library.path + QStringLiteral("/originals/A"));
      // A/kept.jpeg is the only entry of originals that must survive an uncommitted import.
      QFile theirs(library.path + QStringLiteral("/originals/A/kept.jpeg"));
      ASSERT_TRUE(theirs.open(QIODevice::WriteOnly));
      theirs.write("theirs");
      theirs.close();
      // Exit codes 3 and 4 mean the library did not open, or the import ran to its end without
      // reaching `stop`. Either case makes the SIGKILL assertion below fail, with the status
      // printed.
      const int status = inChild([&] {
        auto writable = PhotoLibrary::open(library.path, PhotoLibrary::OpenMode::ReadWrite);
        if (!writable)
          ::_exit(3);
        LibraryWriter writer(**writable);
        // The hook kills the child at once when the writer reports `stop`, so no later step and no
        // destructor runs. The flag passed is !anonymous.
        writer.setImportTesting({[&](Step step) {
                                   if (step == stop)
                                     ::raise(SIGKILL);
                                 },
                                 !anonymous});
        (void)writer.importFile(library.dir.filePath(QStringLiteral("p.jpg")));
        ::_exit(4);
      });
      // This is ASSERT rather than EXPECT: a child that was not killed leaves some other state,
      // and the checks below would then test the wrong thing.
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << qPrintable(what) << " status " << status;

      // This is the originals tree as the killed writer left it, before any recovery. The
      // committed case compares against it.
      const QStringList left = filesUnder(library.path + QStringLiteral("/originals"));
      // Whatever step the child died at, a record must be waiting in the intent folder. Opening
      // for writing below is expected to consume it.
      EXPECT_FALSE(QDir(importIntentFolder(library.path)).isEmpty(QDir::Files | QDir::Hidden)) << qPrintable(what);
      {
        auto writable = library.open(PhotoLibrary::OpenMode::ReadWrite); // finishes or undoes the import
        ASSERT_TRUE(writable);
        const auto assets = writable->assets();
        ASSERT_TRUE(assets);
        const QStringList after = filesUnder(library.path + QStringLiteral("/originals"));
        EXPECT_TRUE(after.contains(QStringLiteral("A/kept.jpeg"))) << qPrintable(what);
        // After recovery no record remains, hidden files included.
        EXPECT_TRUE(QDir(importIntentFolder(library.path)).isEmpty(QDir::Files | QDir::Hidden)) << qPrintable(what);
        // No file anywhere under originals may still carry a .partial name.
        for (const QString &file : after)
          EXPECT_FALSE(file.endsWith(QLatin1String(".partial"))) << qPrintable(what) << " " << qPrintable(file);
        if (stop == Step::RowsCommitted) {
          // Committed: the import is whole, and only its record went.
          ASSERT_EQ(assets->size(), 1) << qPrintable(what);
          EXPECT_TRUE(assets->first().originalExists) << qPrintable(what);
          // Recovery of a committed import deletes only the record, which lives outside originals,
          // so the originals tree is unchanged.
          EXPECT_EQ(after, left) << qPrintable(what);
        } else {
          // Not committed: no row, no file of it.
          EXPECT_TRUE(assets->isEmpty()) << qPrintable(what);
          // Without a commit, only the unrelated file remains: the imported copy and any partial
          // file are both gone.
          EXPECT_EQ(after, QStringList{QStringLiteral("A/kept.jpeg")}) << qPrintable(what);
        }
      }
    }
  }
}

TEST(PhotoLibraryFaults, TheRecordsOfAWriterThatStillRunsAreLeftAlone)
{
  Library library;
  // A record of this very process: its import is in progress as far as anyone can tell.
  const QString uuid = QStringLiteral("ABCDEF01-2345-4678-9ABC-DEF012345678");
  QDir().mkpath(library.path + QStringLiteral("/originals/A"));
  QFile file(library.path + QStringLiteral("/originals/A/") + uuid + QStringLiteral(".jpeg"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("in progress");
  file.close();
  // The device and inode numbers of the written file go into the record along with its final and
  // partial paths.
  struct stat st = {};
  ASSERT_EQ(::stat(QFile::encodeName(file.fileName()).constData(), &st), 0);
  // On success the result holds the path of the record file. Because this live process wrote it,
  // opening for writing must leave both the record and the file in place.
  auto record = writeImportIntent(library.path, {uuid, QStringLiteral("originals/A/%1.jpeg").arg(uuid),
                                                 QStringLiteral("originals/A/.%1.jpeg.partial").arg(uuid),
                                                 qint64(st.st_dev), qint64(st.st_ino)});
  ASSERT_TRUE(record);
  ASSERT_TRUE(library.open(PhotoLibrary::OpenMode::ReadWrite));
  EXPECT_TRUE(QFileInfo::exists(*record));
  EXPECT_TRUE(file.exists());

  // Records of a writer that is gone name only their own originals: one naming another file is dropped and the
  // file stays. A record of another host is left: whether its writer lives cannot be known here.
  QFile::remove(*record);
  // Writes a record by hand. It names a file of the database folder as the original, gives a
  // partial path whose ".." climbs out of originals, and gives the pid as a string. The named file
  // is expected to stay whichever host the record claims.
  auto forge = [&](const QString &forUuid, const QString &host) {
    QFile forged(importIntentFolder(library.path) + QLatin1Char('/') + forUuid + QStringLiteral(".json"));
    EXPECT_TRUE(forged.open(QIODevice::WriteOnly));
    forged.write(
        QJsonDocument(QJsonObject{{QStringLiteral("format"), QStringLiteral("com.brindlecote.Velmora.import-intent")},
                                  {QStringLiteral("version"), 1},
                                  {QStringLiteral("uuid"), forUuid},
                                  {QStringLiteral("file"), QStringLiteral("database/DataModelVersion.plist")},
                                  {QStringLiteral("partial"), QStringLiteral("originals/A/../../x.partial")},
                                  {QStringLiteral("host"), host},
                                  {QStringLiteral("pid"), QStringLiteral("999999999")}})
            .toJson());
    return forged.fileName();
  };
  // The record claiming this machine's host is expected to be deleted. The one claiming another
  // host is expected to be kept untouched.
  const QString ownHost = forge(uuid, QSysInfo::machineHostName());
  const QString otherHost =
      forge(QStringLiteral("12345678-9ABC-4DEF-8123-456789ABCDEF"), QStringLiteral("another-machine"));
  ASSERT_TRUE(library.open(PhotoLibrary::OpenMode::ReadWrite));
  EXPECT_TRUE(QFileInfo::exists(library.path + QStringLiteral("/database/DataModelVersion.plist")));
  EXPECT_FALSE(QFileInfo::exists(ownHost));
  EXPECT_TRUE(QFileInfo::exists(otherHost));
}

TEST(PhotoLibraryFaults, AnUpdateThatFindsNoRowFailsAndRecordsNothing)
{
  Library library;
  auto writable = library.open(PhotoLibrary::OpenMode::ReadWrite);
  ASSERT_TRUE(writable);
  LibraryWriter writer(*writable);
  NewAsset record;
  record.directory = QStringLiteral("A");
  record.filename = QStringLiteral("a.jpeg");
  const auto uuid = writer.addAssetRecord(record);
  ASSERT_TRUE(uuid);
  // The connection is closed before the file is changed behind its back.
  writable.reset();
  // The asset names an attributes row that is not there.
  ASSERT_TRUE(runSql(library.database(), QStringLiteral("UPDATE ZASSET SET ZADDITIONALATTRIBUTES = 99999")));
  writable = library.open(PhotoLibrary::OpenMode::ReadWrite);
  ASSERT_TRUE(writable);
  // The history token before the writes, or -1 if there is none. An unchanged token afterwards
  // shows that no failed write recorded history.
  const qint64 token = writable->currentHistoryToken().value_or(-1);
  LibraryWriter again(*writable);
  // Each of the three setters is expected to fail with NotFound and a message containing "exist".
  for (const auto &result : {again.setTitle(*uuid, QStringLiteral("T")), again.setCaption(*uuid, QStringLiteral("C")),
                             again.setKeywords(*uuid, {QStringLiteral("K")})}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), PhotoLibraryErrorNotFound);
    EXPECT_TRUE(result.error().localizedDescription().contains(QStringLiteral("exist")))
        << qPrintable(result.error().localizedDescription());
  }
  EXPECT_EQ(writable->currentHistoryToken().value_or(-1), token);
}

TEST(PhotoLibraryFaults, NoOriginalIsWrittenThroughALinkThatLeavesTheBundle)
{
  Library library;
  ASSERT_TRUE(writeJpeg(library.dir.filePath(QStringLiteral("p.jpg")), JpegSpec{}));
  QTemporaryDir outside;
  const QString originals = library.path + QStringLiteral("/originals");
  // The originals folder is replaced by a symbolic link to a folder outside the bundle.
  ASSERT_TRUE(QDir(originals).removeRecursively());
  ASSERT_TRUE(QFile::link(outside.path(), originals));
  {
    auto writable = library.open(PhotoLibrary::OpenMode::ReadWrite);
    ASSERT_TRUE(writable);
    LibraryWriter writer(*writable);
    const auto imported = writer.importFile(library.dir.filePath(QStringLiteral("p.jpg")));
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().code(), PhotoLibraryErrorInvalidName);
    EXPECT_TRUE(imported.error().localizedDescription().contains(QStringLiteral("leaves the library")));
    // The outside folder must stay empty: not even a partial file may be written there.
    EXPECT_TRUE(QDir(outside.path()).isEmpty());
    // A failed query yields a one-element list, so the check fails instead of passing as empty.
    EXPECT_TRUE(writable->assets().value_or(QList<AssetRecord>{AssetRecord()}).isEmpty());
  }
  // A letter folder that links out is refused the same way; one that links inside the bundle is followed by both.
  ASSERT_TRUE(QFile::remove(originals));
  ASSERT_TRUE(QDir().mkpath(originals));
  QDir().mkpath(library.path + QStringLiteral("/private/letters"));
  // All sixteen letter folders, 0 to 9 and A to F, link to one folder inside the bundle. Whatever
  // letter the writer picks, the file lands in private/letters.
  for (const QChar letter : QStringLiteral("0123456789ABCDEF"))
    ASSERT_TRUE(QFile::link(library.path + QStringLiteral("/private/letters"), originals + QLatin1Char('/') + letter));
  auto writable = library.open(PhotoLibrary::OpenMode::ReadWrite);
  ASSERT_TRUE(writable);
  LibraryWriter writer(*writable);
  const auto imported = writer.importFile(library.dir.filePath(QStringLiteral("p.jpg")));
  ASSERT_TRUE(imported) << qPrintable(imported.errorOrNone().localizedDescription());
  const auto read = writable->asset(*imported);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->originalExists);
  EXPECT_TRUE(QFileInfo::exists(library.path + QStringLiteral("/private/letters/") + read->filename));
}

// The database is refused the same way as originals: a database folder or file (or a companion of it) that links out
// of the bundle, or nowhere, is neither opened for writing nor written.
TEST(PhotoLibraryFaults, NoDatabaseIsWrittenThroughALinkThatLeavesTheBundle)
{
  struct Case
  {
    const char *what;
    const char *link;   // the entry made a link, relative to the bundle
    const char *target; // what it links to, relative to the outside folder (empty: to nowhere)
  };
  // The cases cover the whole folder, the main file, the log linked to a file of another name, and
  // the shared-memory file linked to a path whose parent folder is never made.
  const Case cases[] = {
      {"the database folder", "database", "database"},
      {"the database file", "database/Photos.sqlite", "database/Photos.sqlite"},
      {"the write-ahead log, to a file outside", "database/Photos.sqlite-wal", "elsewhere-wal"},
      {"the shared-memory file, to nowhere", "database/Photos.sqlite-shm", "nowhere/x"},
  };
  for (const Case &c : cases) {
    Library library;
    QTemporaryDir outside;
    const QString entry = library.path + QLatin1Char('/') + QLatin1String(c.link);
    const QString target = outside.filePath(QLatin1String(c.target));
    // An existing folder or file is moved outside, with its parent made first for a file. A
    // missing companion is created empty outside, unless its target must dangle.
    if (QFileInfo(entry).isDir()) {
      ASSERT_TRUE(QDir().rename(entry, target)) << c.what;
    } else if (QFileInfo::exists(entry)) {
      QDir().mkpath(QFileInfo(target).absolutePath());
      ASSERT_TRUE(QFile::rename(entry, target)) << c.what;
    } else if (!QString::fromLatin1(c.target).startsWith(QLatin1String("nowhere"))) {
      QFile made(target);
      ASSERT_TRUE(made.open(QIODevice::WriteOnly)) << c.what;
    }
    // QFile::link(target, entry) makes entry a symbolic link pointing at target.
    ASSERT_TRUE(QFile::link(target, entry)) << c.what;
    // The tree outside is compared after the open to show that nothing there was changed.
    const QMap<QString, FileState> before = snapshotTree(outside.path());

    // This calls PhotoLibrary::open directly because failure is expected here, and Library::open
    // would record that failure as an error.
    auto writable = PhotoLibrary::open(library.path, PhotoLibrary::OpenMode::ReadWrite);
    ASSERT_FALSE(writable) << c.what << " was opened for writing";
    EXPECT_EQ(writable.error().code(), PhotoLibraryErrorInvalidName) << c.what;
    EXPECT_TRUE(writable.error().localizedDescription().contains(QStringLiteral("leaves the library"))) << c.what;
    EXPECT_EQ(snapshotTree(outside.path()), before) << c.what;
    // The dangling link must not be followed to create its target.
    EXPECT_FALSE(QFileInfo::exists(outside.filePath(QStringLiteral("nowhere/x")))) << c.what;
  }
}

// A log as large as the review's (a sparse 20 GiB file) costs only its committed frames; a copy beyond its bounds is
// refused and leaves no folder; a copy left by a killed reader is removed by the next.
TEST(PhotoLibraryFaults, ReadOnlyCopiesAreBoundedAndNeverLeftBehind)
{
  Library library;
  // The writer stays open, so its changes stay in the log.
  auto writable = library.open(PhotoLibrary::OpenMode::ReadWrite);
  ASSERT_TRUE(writable);
  LibraryWriter writer(*writable);
  ASSERT_TRUE(writer.createAlbum(QStringLiteral("In the log"), QString()));
  const QString wal = library.database() + QStringLiteral("-wal");
  // The committed length must exceed 32 bytes, the size of a log header alone, and must not exceed
  // the file.
  const qint64 committed = committedLogLength(wal);
  EXPECT_GT(committed, 32);
  EXPECT_LE(committed, QFileInfo(wal).size());
  // 20 << 30 is 21474836480 bytes. The committed length stays the same because the zero-filled
  // extension adds no frames.
  ASSERT_TRUE(QFile::resize(wal, qint64(20) << 30)); // sparse: no space taken
  EXPECT_EQ(committedLogLength(wal), committed);
  // A log without its index is what is read from a copy.
  ASSERT_TRUE(QFile::remove(library.database() + QStringLiteral("-shm")));
  const QString temp = QDir::tempPath();
  // A copy folder of a reader that is gone (no such process).
  const QString stale = temp + QStringLiteral("/velmora-library-copy-999999999-abcdef");
  ASSERT_TRUE(QDir().mkpath(stale));
  QFile leftover(stale + QStringLiteral("/Photos.sqlite"));
  ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
  leftover.write(QByteArray(1024, 'x'));
  leftover.close();
  {
    auto reader = library.open(PhotoLibrary::OpenMode::ReadOnly);
    ASSERT_TRUE(reader);
    // With the index gone, the reader works from a private copy.
    EXPECT_TRUE(reader->readsPrivateCopy());
    // Exactly the album that lives only in the log is seen, so the copy carries the committed
    // frames.
    EXPECT_EQ(reader->albumsOfKind(AlbumKindRegular).value_or(QList<AlbumRecord>()).size(), 1);
    qint64 copied = 0;
    // Sums the files in this process's copy folders. Staying under 64 MiB, 64 << 20 bytes, shows
    // the 20 GiB log was not copied whole.
    for (const QFileInfo &info :
         QDir(temp).entryInfoList({QStringLiteral("velmora-library-copy-%1-*").arg(::getpid())}, QDir::Dirs))
      for (const QFileInfo &file : QDir(info.filePath()).entryInfoList(QDir::Files))
        copied += file.size();
    EXPECT_GT(copied, 0);
    EXPECT_LT(copied, qint64(64) << 20);
  }
  // Opening the reader removed the stale folder, and destroying the reader removed its own copy.
  EXPECT_FALSE(QFileInfo::exists(stale));
  EXPECT_TRUE(
      QDir(temp).entryList({QStringLiteral("velmora-library-copy-%1-*").arg(::getpid())}, QDir::Dirs).isEmpty());

  QTemporaryDir small;
  // With limits {4096, 0} the copy is refused with Limit, and the target folder stays empty.
  const auto refused = snapshotDatabase(library.database(), small.path(), {}, SnapshotLimits{4096, 0});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), PhotoLibraryErrorLimit);
  EXPECT_TRUE(QDir(small.path()).isEmpty());
  // Even with the first limit at 1 << 40 and the second at 1 << 60, the copy is still refused with
  // Limit.
  const auto noSpace =
      snapshotDatabase(library.database(), small.path(), {}, SnapshotLimits{qint64(1) << 40, qint64(1) << 60});
  ASSERT_FALSE(noSpace);
  EXPECT_EQ(noSpace.error().code(), PhotoLibraryErrorLimit);
}

TEST(PhotoLibraryFaults, DeletingAFolderInACycleOfParentsEnds)
{
  Library library;
  QString outer, inner;
  {
    auto writable = library.open(PhotoLibrary::OpenMode::ReadWrite);
    ASSERT_TRUE(writable);
    LibraryWriter writer(*writable);
    // On failure this yields an empty string, and the album creation below then fails its
    // assertion.
    outer = writer.createFolder(QStringLiteral("Outer"), QString()).value_or(QString());
    inner = writer.createFolder(QStringLiteral("Inner"), outer).value_or(QString());
    ASSERT_TRUE(writer.createAlbum(QStringLiteral("Inside"), inner));
  }
  // Outer's parent becomes Inner: a cycle no walk up or down ends on its own.
  ASSERT_TRUE(runSql(library.database(),
                     QStringLiteral("UPDATE ZGENERICALBUM SET ZPARENTFOLDER = (SELECT Z_PK FROM ZGENERICALBUM WHERE "
                                    "ZUUID = '%1') WHERE ZUUID = '%2'")
                         .arg(inner, outer)));
  auto writable = library.open(PhotoLibrary::OpenMode::ReadWrite);
  ASSERT_TRUE(writable);
  LibraryWriter writer(*writable);
  // Deleting Outer must end and remove both folders and the album inside them.
  const auto deleted = writer.deleteCollection(outer);
  ASSERT_TRUE(deleted) << qPrintable(deleted.errorOrNone().localizedDescription());
  EXPECT_FALSE(writable->album(outer));
  EXPECT_FALSE(writable->album(inner));
  // A failed query yields a one-element list, so it cannot pass as empty.
  EXPECT_TRUE(writable->albumsOfKind(AlbumKindRegular).value_or(QList<AlbumRecord>{AlbumRecord()}).isEmpty());
}

TEST(PhotoLibraryFaults, KeysOrderKeysAndVersionsAtTheirLargestValueAreRefused)
{
  const struct
  {
    const char *what;
    const char *sql;
    // The write expected to hit the limit. It takes the writer and the uuid of the album that
    // already exists.
    std::function<RLResult<>(LibraryWriter &, const QString &)> write;
  } cases[] = {
      {"key counter", "UPDATE Z_PRIMARYKEY SET Z_MAX = 9223372036854775807 WHERE Z_NAME = 'GenericAlbum'",
       [](LibraryWriter &w, const QString &) -> RLResult<> {
         auto made = w.createAlbum(QStringLiteral("New"), QString());
         // This keeps only success or the error, dropping the new uuid.
         return made ? RLResult<>() : RLResult<>(RLFailure(made.error()));
       }},
      {"order key", "UPDATE ZGENERICALBUM SET Z_FOK_PARENTFOLDER = 9223372036854775000 WHERE ZKIND = 2",
       [](LibraryWriter &w, const QString &) -> RLResult<> {
         auto made = w.createAlbum(QStringLiteral("New"), QString());
         return made ? RLResult<>() : RLResult<>(RLFailure(made.error()));
       }},
      {"version", "UPDATE ZGENERICALBUM SET Z_OPT = 9223372036854775807 WHERE ZKIND = 2",
       [](LibraryWriter &w, const QString &album) { return w.renameCollection(album, QStringLiteral("New name")); }},
  };
  for (const auto &c : cases) {
    Library library;
    QString album;
    {
      auto writable = library.open(PhotoLibrary::OpenMode::ReadWrite);
      ASSERT_TRUE(writable);
      LibraryWriter writer(*writable);
      album = writer.createAlbum(QStringLiteral("Existing"), QString()).value_or(QString());
      ASSERT_FALSE(album.isEmpty());
    }
    ASSERT_TRUE(runSql(library.database(), QString::fromLatin1(c.sql))) << c.what;
    auto writable = library.open(PhotoLibrary::OpenMode::ReadWrite);
    ASSERT_TRUE(writable);
    const qint64 token = writable->currentHistoryToken().value_or(-1);
    LibraryWriter writer(*writable);
    const auto result = c.write(writer, album);
    // The refusal must leave history, the album count and every stored key untouched.
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().code(), PhotoLibraryErrorLimit) << c.what;
    EXPECT_EQ(writable->currentHistoryToken().value_or(-1), token) << c.what;
    EXPECT_EQ(writable->albumsOfKind(AlbumKindRegular).value_or(QList<AlbumRecord>()).size(), 1) << c.what;
    // The minimum key and version must stay positive, so no value wrapped around to a negative one
    // was written. The aggregate gives one row, so the lambda runs once.
    auto keys = writable->database().prepare(QStringLiteral("SELECT min(Z_PK), min(Z_OPT) FROM ZGENERICALBUM"));
    ASSERT_TRUE(keys);
    ASSERT_TRUE((*keys)->forEachRow([&] {
      EXPECT_GT((*keys)->int64(0), 0) << c.what;
      EXPECT_GT((*keys)->int64(1), 0) << c.what;
    }));
  }
}

TEST(PhotoLibraryFaults, AnEndlessViewInPlaceOfATableFailsInsteadOfHanging)
{
  Library library;
  // ZKEYWORD becomes a view over a recursive query with no stop, which produces rows without end
  // under the table's column names.
  ASSERT_TRUE(runSql(library.database(),
                     QStringLiteral("DROP TABLE ZKEYWORD; CREATE VIEW ZKEYWORD AS WITH RECURSIVE n(x) AS (SELECT 1 "
                                    "UNION ALL SELECT x + 1 FROM n) SELECT x AS Z_PK, 47 AS Z_ENT, 1 AS Z_OPT, 'u' AS "
                                    "ZUUID, 't' AS ZTITLE, NULL AS ZSHORTCUT FROM n")));
  for (auto mode : {PhotoLibrary::OpenMode::ReadOnly, PhotoLibrary::OpenMode::ReadWrite}) {
    auto opened = library.open(mode);
    ASSERT_TRUE(opened);
    // Each statement gets 300 ms. The 10 s bound below only has to show that the call returned at
    // all.
    opened->database().setStatementTimeLimit(std::chrono::milliseconds(300));
    const auto started = std::chrono::steady_clock::now();
    const auto keywords = opened->keywords();
    ASSERT_FALSE(keywords);
    EXPECT_EQ(keywords.error().domain(), RLSQLiteErrorDomain);
    EXPECT_EQ(keywords.error().code(), RLSQLiteErrorTimedOut);
    EXPECT_TRUE(keywords.error().localizedDescription().contains(QStringLiteral("did not answer")));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // The connection stays usable.
    EXPECT_TRUE(opened->albums());
  }
}

TEST(PhotoLibraryFaults, ALibraryMissingATableOfItsFormatIsDamaged)
{
  const struct
  {
    const char *what;
    const char *sql;
  } cases[] = {
      {"albums", "DROP TABLE ZGENERICALBUM"},
      {"keywords", "DROP TABLE ZKEYWORD"},
      {"album members", "DROP TABLE Z_30ASSETS"},
      {"history changes", "DROP TABLE ACHANGE"},
      {"history transactions", "DROP TABLE ATRANSACTION"},
  };
  for (const auto &c : cases) {
    Library library;
    ASSERT_TRUE(runSql(library.database(), QString::fromLatin1(c.sql))) << c.what;
    for (auto mode : {PhotoLibrary::OpenMode::ReadOnly, PhotoLibrary::OpenMode::ReadWrite}) {
      const auto opened = PhotoLibrary::open(library.path, mode);
      ASSERT_FALSE(opened) << c.what;
      EXPECT_EQ(opened.error().code(), PhotoLibraryErrorSchema) << c.what;
      EXPECT_TRUE(opened.error().localizedDescription().contains(QStringLiteral("damaged"))) << c.what;
    }
  }
  // A library that never kept a history reads without one, and is not written.
  Library library;
  // Drops the three history tables and the key-counter rows with Z_ENT above 16000. Opening for
  // writing still succeeds, but both history and writes are refused with Schema.
  ASSERT_TRUE(
      runSql(library.database(), QStringLiteral("DROP TABLE ACHANGE; DROP TABLE ATRANSACTION; DROP TABLE "
                                                "ATRANSACTIONSTRING; DELETE FROM Z_PRIMARYKEY WHERE Z_ENT > 16000")));
  auto opened = library.open(PhotoLibrary::OpenMode::ReadWrite);
  ASSERT_TRUE(opened);
  const auto history = opened->historyAfter(0);
  ASSERT_FALSE(history);
  EXPECT_EQ(history.error().code(), PhotoLibraryErrorSchema);
  LibraryWriter writer(*opened);
  const auto made = writer.createAlbum(QStringLiteral("x"), QString());
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().code(), PhotoLibraryErrorSchema);
  // The refused write created no album, and a failed query cannot pass as empty.
  EXPECT_TRUE(opened->albumsOfKind(AlbumKindRegular).value_or(QList<AlbumRecord>{AlbumRecord()}).isEmpty());
}

// Reading moves no access time, neither of the database nor of its log and the log's index.
TEST(PhotoLibraryFaults, ReadingMovesNoAccessTime)
{
  Library library;
  ASSERT_TRUE(writeJpeg(library.dir.filePath(QStringLiteral("p.jpg")), JpegSpec{}));
  auto writable = library.open(PhotoLibrary::OpenMode::ReadWrite);
  ASSERT_TRUE(writable);
  {
    LibraryWriter writer(*writable);
    ASSERT_TRUE(writer.importFile(library.dir.filePath(QStringLiteral("p.jpg"))));
  }
  // The first pass keeps the writer open, so a log and its index exist. The second pass closes the
  // writer first.
  for (const bool withLog : {true, false}) {
    if (!withLog)
      writable.reset(); // the last connection checkpoints the log away: the database is then read in place
    // Access times older than the modification times: a reader without O_NOATIME would move them (relatime).
    QDirIterator it(library.path, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    // The bundle folder itself is included along with every entry under it.
    QStringList paths{library.path};
    while (it.hasNext())
      paths.append(it.next());
    for (const QString &p : paths) {
      // The access time is set to 1000000 s after the epoch, while UTIME_OMIT leaves the
      // modification time alone. AT_SYMLINK_NOFOLLOW sets the times of a link itself.
      struct timespec times[2] = {{1000000, 0}, {0, UTIME_OMIT}};
      ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(p).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    const auto before = snapshotTree(library.path);
    {
      auto reader = library.open(PhotoLibrary::OpenMode::ReadOnly);
      ASSERT_TRUE(reader);
      EXPECT_FALSE(reader->readsPrivateCopy()); // the log is read in place through its index
      const auto assets = reader->assets();
      ASSERT_TRUE(assets && assets->size() == 1);
      EXPECT_TRUE(reader->resources(assets->first()));
      EXPECT_TRUE(reader->albums());
      EXPECT_TRUE(reader->keywords());
      EXPECT_TRUE(reader->historyAfter(0));
    }
    const auto after = snapshotTree(library.path);
    // Only entries present before the read are checked. QMap::value gives a default FileState for
    // any entry that disappeared.
    for (auto entry = before.begin(); entry != before.end(); ++entry)
      EXPECT_EQ(after.value(entry.key()).atimeNs, entry.value().atimeNs)
          << qPrintable(entry.key()) << (withLog ? " (log copied)" : " (read in place)");
  }
}

} // namespace
