/*
 * Tests for the folder-size, file-copy and process operations, each checked by its result or error
 * and by what it leaves on disk. A shared tree of 1000, 2000, 30 and 400 bytes feeds the size and
 * copy tests. A counting delegate watches copy progress and can cancel the copy from inside a
 * report. The process tests cover exit statuses, signals, launch failures, collected output,
 * pipes, caller-owned file handles, working folders and cancellation both before and during a run.
 */
#include "tests/foundation/operations/OperationTestSupport.h"

#include "foundation/operations/RLFileOperations.h"
#include "foundation/operations/RLProcessOperation.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmora;

namespace {

// Creates any missing parent folders, then writes size bytes of 'x'. ASSERT_TRUE here only returns
// from this helper, so a failed open is recorded and the calling test keeps running.
void writeFile(const QString &path, qint64 size)
{
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(size, 'x'));
}

// A folder of two files, a hidden file and a nested folder: 1000 + 2000 + 30 + 400 bytes.
QString makeTree(const QTemporaryDir &dir)
{
  // The tree sits under "source" so tests can put siblings such as "copy" beside it and then
  // compare the parent folder's listing.
  const QString root = dir.path() + QStringLiteral("/source");
  writeFile(root + QStringLiteral("/a.bin"), 1000);
  writeFile(root + QStringLiteral("/b.bin"), 2000);
  writeFile(root + QStringLiteral("/.hidden"), 30);
  writeFile(root + QStringLiteral("/nested/deeper/c.bin"), 400);
  // The empty folder adds nothing to the 3430-byte total, but a copied tree must still contain it.
  QDir().mkpath(root + QStringLiteral("/empty"));
  return root;
}

QStringList entries(const QString &folder)
{
  // Hidden entries are listed so ".hidden" takes part in comparisons, while "." and ".." are left
  // out. Comparisons rely on both listings being produced in the same way.
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Counts progress reports and, if a hook is set, passes the operation to it; the cancellation test
// uses that hook to cancel from inside the first report.
class CountingDelegate : public KLCopyFileDelegate
{
public:
  std::function<void(KLCopyFileOperation &)> onUpdate;
  int updates = 0;
  void copyFileOperationDidUpdateProgress(KLCopyFileOperation &operation) override
  {
    ++updates;
    if (onUpdate)
      onUpdate(operation);
  }
};

// Starts the operation and returns its error; the tests treat a null error as success.
RLError runAndGetError(const std::shared_ptr<RLOperation> &operation)
{
  operation->start();
  return operation->operationError();
}

} // namespace

TEST(OperationFiles, FolderSizeCountsFilesOnly)
{
  QTemporaryDir dir;
  const QString root = makeTree(dir);
  QDir().mkpath(dir.path() + QStringLiteral("/emptyFolder"));
  struct Case
  {
    QString path;
    qint64 size;
  };
  // The tree totals 1000 + 2000 + 30 + 400 = 3430, so the hidden file counts and the empty folder
  // adds 0. A plain file gives its own size, and an empty folder gives 0.
  for (const Case &c : {Case{root, 3430}, Case{root + QStringLiteral("/b.bin"), 2000},
                        Case{dir.path() + QStringLiteral("/emptyFolder"), 0}}) {
    auto op = std::make_shared<RLCalculateFolderSizeOperation>(c.path);
    op->start();
    EXPECT_EQ(op->result().valueOrThrow(), c.size) << qPrintable(c.path);
  }
  auto missing = std::make_shared<RLCalculateFolderSizeOperation>(dir.path() + QStringLiteral("/missing"));
  // A path that does not exist yields the errno value ENOENT as the error code instead of a size.
  EXPECT_EQ(runAndGetError(missing).code(), ENOENT);
}

TEST(OperationFiles, CopyMakesTheWholeTreeWithByteProgress)
{
  QTemporaryDir dir;
  const QString source = makeTree(dir);
  ::chmod(QFile::encodeName(source + QStringLiteral("/a.bin")).constData(), 0640);
  const QString destination = dir.path() + QStringLiteral("/copy");
  auto op = std::make_shared<KLCopyFileOperation>(source, destination, false);
  auto delegate = std::make_shared<CountingDelegate>();
  op->setCopyDelegate(delegate);
  ASSERT_TRUE(runAndGetError(op).isNull()) << qPrintable(op->operationError().localizedDescription());
  // Progress is counted in bytes, so both the total and the completed count reach the tree's 3430.
  EXPECT_EQ(op->progress()->totalUnitCount(), 3430);
  EXPECT_EQ(op->progress()->completedUnitCount(), 3430);
  // The tree holds four files, so at least four progress reports are expected.
  EXPECT_GE(delegate->updates, 4);
  // Once the copy succeeds, no current file path is reported.
  EXPECT_TRUE(op->currentFilePath().isNull());
  EXPECT_EQ(entries(destination), entries(source));
  EXPECT_EQ(QFileInfo(destination + QStringLiteral("/nested/deeper/c.bin")).size(), 400);
  EXPECT_EQ(QFile::permissions(destination + QStringLiteral("/a.bin")),
            QFile::permissions(source + QStringLiteral("/a.bin")));
  EXPECT_EQ(QFileInfo(destination + QStringLiteral("/b.bin")).lastModified(),
            QFileInfo(source + QStringLiteral("/b.bin")).lastModified());
  // Only the two named entries may remain, so any temporary item used while copying must be gone.
  EXPECT_EQ(entries(dir.path()), (QStringList{"copy", "source"})) << "no temporary copy is left";

  // A single file, cloned where possible, and a delegate that has gone is not called.
  auto single = std::make_shared<KLCopyFileOperation>(source + QStringLiteral("/b.bin"),
                                                      dir.path() + QStringLiteral("/single.bin"), true);
  {
    // The delegate is destroyed when this block ends, so the run checks that the copy works
    // without calling into it.
    auto gone = std::make_shared<CountingDelegate>();
    single->setCopyDelegate(gone);
  }
  ASSERT_TRUE(runAndGetError(single).isNull());
  EXPECT_EQ(QFileInfo(dir.path() + QStringLiteral("/single.bin")).size(), 2000);
}

TEST(OperationFiles, FailedOrCancelledCopiesLeaveNothingBehind)
{
  QTemporaryDir dir;
  const QString source = makeTree(dir);

  // The destination exists already.
  QDir().mkpath(dir.path() + QStringLiteral("/taken"));
  // The destination folder already exists, so the copy fails with EEXIST in the POSIX domain and
  // must leave that folder empty.
  auto taken = std::make_shared<KLCopyFileOperation>(source, dir.path() + QStringLiteral("/taken"), false);
  const RLError exists = runAndGetError(taken);
  EXPECT_EQ(exists.domain(), NSPOSIXErrorDomain);
  EXPECT_EQ(exists.code(), EEXIST);
  EXPECT_TRUE(exists.localizedDescription().startsWith(QStringLiteral("Could not copy file ")));
  EXPECT_TRUE(entries(dir.path() + QStringLiteral("/taken")).isEmpty());

  // An item that cannot be copied stops the copy with an error that names it.
  const QString withFifo = dir.path() + QStringLiteral("/withFifo");
  writeFile(withFifo + QStringLiteral("/first.bin"), 10);
  // A FIFO inside the source makes the copy fail partway through; the error text must include the
  // FIFO's full path.
  ASSERT_EQ(::mkfifo(QFile::encodeName(withFifo + QStringLiteral("/pipe")).constData(), 0600), 0);
  auto failing = std::make_shared<KLCopyFileOperation>(withFifo, dir.path() + QStringLiteral("/fifoCopy"), false);
  const RLError failed = runAndGetError(failing);
  EXPECT_TRUE(failed.localizedDescription().contains(withFifo + QStringLiteral("/pipe")))
      << qPrintable(failed.localizedDescription());

  // Cancelled at its first progress report; the cancellation is the error even though nothing else failed.
  auto cancelled = std::make_shared<KLCopyFileOperation>(source, dir.path() + QStringLiteral("/cancelled"), false);
  auto delegate = std::make_shared<CountingDelegate>();
  // Cancels from inside the first progress report, while a file is still being copied.
  delegate->onUpdate = [](KLCopyFileOperation &op) { op.cancel(); };
  cancelled->setCopyDelegate(delegate);
  cancelled->setName(QStringLiteral("Copy"));
  const RLError cancellation = runAndGetError(cancelled);
  EXPECT_EQ(cancellation.code(), RLErrorOperationCancelled);
  EXPECT_FALSE(cancelled->currentFilePath().isNull()) << "the file being copied when it stopped is kept";

  // Missing source: the size step fails before anything is copied.
  auto missing = std::make_shared<KLCopyFileOperation>(dir.path() + QStringLiteral("/missing"),
                                                       dir.path() + QStringLiteral("/never"), false);
  EXPECT_EQ(runAndGetError(missing).code(), ENOENT);

  // None of the failed, cancelled or missing-source copies may leave a destination behind, so only
  // the three prepared folders remain.
  EXPECT_EQ(entries(dir.path()), (QStringList{"source", "taken", "withFifo"}));
}

TEST(OperationProcess, ExitStatusesSignalsAndLaunchFailures)
{
  struct Case
  {
    QString program;
    QStringList arguments;
    QString domain;
    qint64 code;
    QString descriptionEnd;
    bool exitStatus = false; // the code is the program's exit status, not an errno value
    qint64 signalNumber = 0;
  };
  // /bin/true yields a null error with an empty domain and code 0. Exit 3 and exit 125 use the
  // exit status as the code. kill -9 gives 137, which is 128 + 9, and records signal 9. A program
  // path that does not exist and an empty program both give ENOENT.
  const QList<Case> cases{
      {QStringLiteral("/bin/true"), {}, QString(), 0, QString()},
      {QStringLiteral("/bin/sh"),
       {QStringLiteral("-c"), QStringLiteral("exit 3")},
       NSPOSIXErrorDomain,
       3,
       QStringLiteral(" terminated with error code 3"),
       true},
      {QStringLiteral("/bin/sh"),
       {QStringLiteral("-c"), QStringLiteral("exit 125")},
       NSPOSIXErrorDomain,
       125,
       QStringLiteral(" terminated with error code 125"),
       true},
      {QStringLiteral("/bin/sh"),
       {QStringLiteral("-c"), QStringLiteral("kill -9 $$")},
       NSPOSIXErrorDomain,
       137,
       QStringLiteral("terminated by signal 9 (Killed)"),
       true,
       9},
      {QStringLiteral("/nonexistent/program"),
       {},
       NSPOSIXErrorDomain,
       ENOENT,
       QStringLiteral("(No such file or directory)")},
      {QString(), {}, NSPOSIXErrorDomain, ENOENT, QString()},
  };
  for (const Case &c : cases) {
    auto op = std::make_shared<RLProcessOperation>(c.program, c.arguments);
    const RLError error = runAndGetError(op);
    EXPECT_EQ(error.domain(), c.domain) << qPrintable(c.arguments.join(' '));
    EXPECT_EQ(error.code(), c.code) << qPrintable(c.arguments.join(' '));
    EXPECT_TRUE(error.localizedDescription().endsWith(c.descriptionEnd)) << qPrintable(error.localizedDescription());
    EXPECT_FALSE(error.isUserCancelledError()) << "no exit status reads as a user cancellation";
    // An exit status is told from an errno value of the same number by the status in the user info.
    EXPECT_EQ(error.userInfo().value(RLProcessExitStatusKey), c.exitStatus ? QVariant(c.code) : QVariant());
    EXPECT_EQ(error.userInfo().value(RLProcessTerminationSignalKey),
              c.signalNumber ? QVariant(c.signalNumber) : QVariant());
    // An empty program name shows up in the description as "Process nil".
    if (c.program.isEmpty()) {
      EXPECT_TRUE(error.localizedDescription().startsWith(QStringLiteral("Process nil ")));
    }
  }
}

TEST(OperationProcess, OutputIsDrainedWhileTheProgramRuns)
{
  // Far more than a pipe holds: a collector that only read at the end would hang the program.
  auto collector = std::make_shared<RLProcessDataCollector>();
  // head writes 3,000,000 zero bytes, and the collector must hold exactly that many.
  auto op = std::make_shared<RLProcessOperation>(
      QStringLiteral("/usr/bin/head"),
      QStringList{QStringLiteral("-c"), QStringLiteral("3000000"), QStringLiteral("/dev/zero")}, QString(), collector);
  ASSERT_TRUE(runAndGetError(op).isNull());
  EXPECT_EQ(collector->data().size(), 3000000);

  QTemporaryDir dir;
  auto pwd = std::make_shared<RLProcessDataCollector>();
  auto inFolder = std::make_shared<RLProcessOperation>(QStringLiteral("/bin/pwd"), QStringList{}, dir.path(), pwd);
  // The collector is read as soon as runAsync returns, so its output is expected to be complete by
  // then. The canonical path is compared because the temporary path may pass through symbolic
  // links.
  inFolder->runAsync();
  EXPECT_EQ(QString::fromLocal8Bit(pwd->data()).trimmed(), QDir(dir.path()).canonicalPath());

  // Standard input from a pipe, output into a plain file the caller owns.
  const QString outputPath = dir.path() + QStringLiteral("/out.txt");
  // The test owns this descriptor: it opens it before the run and closes it itself afterwards.
  const int outputFd = ::open(QFile::encodeName(outputPath).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(outputFd, 0);
  auto input = std::make_shared<RLProcessPipe>();
  ASSERT_EQ(::write(input->writeDescriptor(), "piped\n", 6), 6);
  // Closing the write end before the run lets cat reach the end of its input after "piped\n" and
  // then exit.
  input->closeWriteDescriptor();
  auto cat = std::make_shared<RLProcessOperation>(QStringLiteral("/bin/cat"), QStringList{}, QString(),
                                                  std::make_shared<RLProcessFileHandle>(outputFd), input);
  ASSERT_TRUE(runAndGetError(cat).isNull());
  ::close(outputFd);
  QFile output(outputPath);
  ASSERT_TRUE(output.open(QIODevice::ReadOnly));
  EXPECT_EQ(output.readAll(), QByteArray("piped\n"));
}

TEST(OperationProcess, PipeOutputEndsWhenTheProgramEnds)
{
  // The parent's copy of the writing end goes at launch, so the reader sees the end of the data instead of
  // waiting forever for a writer that is only itself.
  auto output = std::make_shared<RLProcessPipe>();
  auto echo = std::make_shared<RLProcessOperation>(QStringLiteral("/bin/echo"), QStringList{QStringLiteral("hello")},
                                                   QString(), output);
  ASSERT_TRUE(runAndGetError(echo).isNull());
  // A negative write descriptor shows the operation closed the parent's writing end.
  EXPECT_LT(output->writeDescriptor(), 0);
  // With non-blocking reads, a writer that is still open would give EAGAIN instead of 0, so the
  // last read tells the two cases apart.
  ASSERT_EQ(::fcntl(output->readDescriptor(), F_SETFL, O_NONBLOCK), 0);
  char buffer[64];
  const ssize_t got = ::read(output->readDescriptor(), buffer, sizeof buffer);
  // "hello\n" is 6 bytes.
  ASSERT_EQ(got, 6);
  EXPECT_EQ(QByteArray(buffer, int(got)), QByteArray("hello\n"));
  EXPECT_EQ(::read(output->readDescriptor(), buffer, sizeof buffer), 0) << "end of the data, not EAGAIN";
}

TEST(OperationProcess, CancellationTerminatesOrPreventsTheLaunch)
{
  auto longRunning =
      std::make_shared<RLProcessOperation>(QStringLiteral("/bin/sleep"), QStringList{QStringLiteral("30")});
  longRunning->startInBackground();
  // Waits for a positive process identifier, so the cancel hits a program that is already running
  // rather than stopping its launch.
  ASSERT_TRUE(optest::eventually([&] { return longRunning->processIdentifier() > 0; }));
  longRunning->cancel();
  longRunning->waitUntilFinished();
  // Killing the program through cancel is reported as cancellation, not as an exit status or
  // signal.
  EXPECT_EQ(longRunning->operationError().code(), RLErrorOperationCancelled);

  QTemporaryDir dir;
  const QString marker = dir.path() + QStringLiteral("/launched");
  auto never = std::make_shared<RLProcessOperation>(QStringLiteral("/usr/bin/touch"), QStringList{marker});
  // Cancelling before perform makes perform throw without launching touch; the missing marker file
  // proves touch never ran.
  never->cancel();
  EXPECT_THROW(never->perform(), RLErrorException);
  EXPECT_FALSE(QFileInfo::exists(marker));

  // Nor when the operation that runs it was cancelled first.
  auto parent = std::make_shared<optest::BlockOperation<int>>([&](auto &self) {
    // The parent cancels itself before it runs the sub-operation, so the child process must not
    // start and the parent ends with the cancellation error.
    self.cancel();
    self.performSubOperation(
        std::make_shared<RLProcessOperation>(QStringLiteral("/usr/bin/touch"), QStringList{marker}), qint64(1));
    return 0;
  });
  parent->start();
  EXPECT_EQ(parent->operationError().code(), RLErrorOperationCancelled);
  EXPECT_FALSE(QFileInfo::exists(marker));
}
