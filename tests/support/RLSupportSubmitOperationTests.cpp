/*
 * Drives a support request's full submission against fake help-desk and storage services run as a
 * python3 process. That process prints its port as its first output line and records each request
 * in record/requests.jsonl. The fixture points TMPDIR at a folder of its own so leftover archive
 * folders can be checked. It builds requests wired to a collecting logger and a recording
 * delegate, then waits until the delegate has heard an outcome and the request has dropped its
 * operation. Tests read the recorded requests back, list the uploaded archive with tar, and check
 * the log lines and what the request keeps afterwards.
 */
#include "foundation/userdefaults/RLUserDefaults.h"
#include "support/RLSupportRequest.h"
#include "support/RLSupportSubmitOperation.h"
#include "tests/support/TestLogging.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

using namespace velmora;
using namespace velmora::test;

namespace {

// Prepares a file the way an application's attachment exports its data, or fails.
class ExportingPreflight : public RLPreflightOperation
{
public:
  ExportingPreflight(QString path, bool fails)
      : RLPreflightOperation("ExportingPreflight"), m_path(std::move(path)), m_fails(fails)
  {}
  // With m_fails set, this throws before writing anything, so the attachment adds no file.
  // Otherwise it writes a small file at m_path and returns that file as its only URL.
  QList<QUrl> perform() override
  {
    if (m_fails)
      throw RLErrorException(RLError::errorWithDescription(QStringLiteral("export failed")));
    if (!writeFileBytes(m_path, "exported"))
      throw RLErrorException(RLError::errorWithDescription(QStringLiteral("cannot write")));
    return {QUrl::fromLocalFile(m_path)};
  }

private:
  const QString m_path;
  const bool m_fails;
};

// Passes its path and failure flag to each preflight operation it creates. The base gets an empty
// URL, so the file this attachment adds to the archive is the one its preflight writes.
class ExportingAttachment : public RLSupportAttachment
{
public:
  ExportingAttachment(QString path, bool fails)
      : RLSupportAttachment(QStringLiteral("com.brindlecote.photolibrary"), QUrl(), QStringLiteral("Library")),
        m_path(std::move(path)), m_fails(fails)
  {}
  std::shared_ptr<RLPreflightOperation> createPreflightOperation() const override
  {
    return std::make_shared<ExportingPreflight>(m_path, m_fails);
  }

private:
  const QString m_path;
  const bool m_fails;
};

// Exposes the two overridable file sources as public lists, so each test can set the required
// paths and the folders that count as operation logs.
class ApplicationRequest : public RLSupportRequest
{
public:
  using RLSupportRequest::RLSupportRequest;
  QStringList requiredFilePaths() const override { return required; }
  QList<QUrl> operationLogURLs() const override { return operationLogs; }
  // Listed paths that do not exist, such as gone.plist, are left out of the archive without
  // failing the request, as the first two tests expect.
  QStringList required;
  QList<QUrl> operationLogs;
};

class RecordingDelegate : public RLSupportRequestDelegate
{
public:
  void supportRequestDidSucceed(RLSupportRequest &) override { ++successes; }
  void supportRequestDidFail(RLSupportRequest &, const RLError &error) override { failures.append(error); }
  // Turns positive at the first callback of either kind; finish waits on this, and the cancel test
  // expects it to stay zero.
  int outcomes() const { return successes + int(failures.size()); }
  int successes = 0;
  QList<RLError> failures;
};

class SupportSubmissionTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(m_temporary.isValid());
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
      GTEST_SKIP() << "python3 is needed for the fake support services";
    // The archive's private folder is made in the temporary folder; a test's own shows what is left behind.
    m_savedTemporary = qgetenv("TMPDIR");
    ASSERT_TRUE(QDir().mkpath(path("tmp")));
    // TearDown restores TMPDIR, because the variable is process-wide and later tests would
    // otherwise pack into a folder that has been deleted.
    qputenv("TMPDIR", QFile::encodeName(path("tmp")));
    // Preferences live in the test's own folder, so a setting such as turning operation logs off
    // does not carry over into other tests.
    m_defaults = std::make_unique<RLUserDefaults>(QStringLiteral("com.brindlecote.SubmissionTests"),
                                                  path(QStringLiteral("preferences")));
    // Crash reports are searched only in this folder; the first test expects only the report whose
    // name starts with the app name to be packed.
    RLSupportRequest::setCrashReportFolderPaths({path(QStringLiteral("reports"))});
    // The fake services write requests.jsonl and the uploaded bodies here, so the folder must
    // exist before they start.
    ASSERT_TRUE(QDir().mkpath(path("record")));
  }

  void TearDown() override
  {
    // A test that failed early can leave the server running; killing it keeps the process from
    // outliving the test.
    if (m_server.state() != QProcess::NotRunning) {
      m_server.kill();
      m_server.waitForFinished(5000);
    }
    qputenv("TMPDIR", m_savedTemporary);
  }

  QString path(const QString &relative) const { return m_temporary.filePath(relative); }
  // Writes the contents and returns the file's URL. The write is checked with EXPECT, so a failure
  // is reported but the test goes on.
  QUrl file(const QString &relative, const QByteArray &contents = "contents") const
  {
    EXPECT_TRUE(writeFileBytes(path(relative), contents));
    return QUrl::fromLocalFile(path(relative));
  }

  // Starts the fake services; answers false when they did not come up.
  bool startServices(const QStringList &options = {})
  {
    // Forwarding stderr keeps the server's diagnostics visible while standard output stays free
    // for the port line.
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.start(QStringLiteral("python3"), QStringList{QStringLiteral(VELMORA_FAKE_SUPPORT_SERVICES),
                                                          QStringLiteral("--record"), path(QStringLiteral("record"))} +
                                                  options);
    if (!m_server.waitForStarted(10000) || !waitUntil([&] { return m_server.canReadLine(); }, std::chrono::seconds(10)))
      return false;
    m_port = m_server.readLine().trimmed().toInt();
    // A line that is not a number makes toInt give 0, which counts as a failed start.
    return m_port > 0;
  }

  RLSupportEndpoints endpoints() const
  {
    // Every service shares the one local server, and because the base is plain http,
    // allowPlainHttp is set below.
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(m_port);
    RLSupportEndpoints endpoints;
    endpoints.helpDeskURL = QUrl(base);
    endpoints.agentAddress = QStringLiteral("agent@example.test");
    endpoints.supportAddress = QStringLiteral("support@example.test");
    endpoints.apiToken = QStringLiteral("FAKE");
    endpoints.identityURL = QUrl(base + QStringLiteral("/identity"));
    endpoints.storageURL = QUrl(base);
    endpoints.identityPoolId = QStringLiteral("us-east-1:00000000-0000-0000-0000-000000000000");
    endpoints.bucketName = QStringLiteral("support_data");
    endpoints.allowPlainHttp = true;
    // Ten-second timeouts keep a stuck transfer well inside the sixty-second wait in finish.
    endpoints.requestTimeout = std::chrono::seconds(10);
    endpoints.idleTimeout = std::chrono::seconds(10);
    return endpoints;
  }

  std::shared_ptr<ApplicationRequest> makeRequest()
  {
    auto request = std::make_shared<ApplicationRequest>(*m_defaults);
    request->setEndpoints(endpoints());
    // The logger writes into m_log, whose snapshot the tests search for expected lines.
    request->setLogger(collectingLogger(m_log));
    request->setDelegate(m_delegate);
    request->setAppName(QStringLiteral("Velmora"));
    // The name has an accented letter, an apostrophe and a space. The first test expects the
    // archive key to begin with it lower-cased, keeping the accent and dropping the apostrophe and
    // space.
    request->setCustomerName(QStringLiteral("Zoë O'Brien"));
    request->setEmailAddress(QStringLiteral("zoe@example.com"));
    request->setSubject(QStringLiteral("Photos missing"));
    request->setMessage(QStringLiteral("Two albums are empty after the merge."));
    return request;
  }

  // The requests the services answered (or, with `arrived`, every one whose headers came), in order.
  QList<QJsonObject> requests(bool arrived = false) const
  {
    QList<QJsonObject> list;
    const QByteArray log = readFileBytes(path(QStringLiteral("record/requests.jsonl")));
    for (const QByteArray &line : log.split('\n')) {
      const QJsonObject entry = QJsonDocument::fromJson(line).object();
      // With arrived false, only entries whose complete flag is true are kept; with it true, only
      // those whose flag is not true. Blank or unparsable lines give an empty object and are
      // skipped.
      if (!entry.isEmpty() && entry.value("complete").toBool() != arrived)
        list.append(entry);
    }
    return list;
  }
  // Reduces each recorded request to "METHOD path" so a whole exchange can be compared in order.
  static QStringList summary(const QList<QJsonObject> &requests)
  {
    QStringList lines;
    for (const QJsonObject &request : requests)
      lines << request.value("method").toString() + ' ' + request.value("path").toString();
    return lines;
  }

  // The archive's member names, sorted, as tar lists them.
  static QStringList members(const QString &archive)
  {
    QProcess tar;
    // -tjf lists a bzip2-compressed archive; directories are listed with a trailing slash, hence
    // the '/' added for the log folders in the expected names.
    tar.start(QStringLiteral("tar"), {QStringLiteral("-tjf"), archive});
    tar.waitForFinished();
    QStringList names = QString::fromLocal8Bit(tar.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    names.sort();
    return names;
  }
  // The archive stores absolute paths without their leading slash, so the first character is
  // dropped: /tmp/x/prefs.plist becomes tmp/x/prefs.plist.
  QString member(const QString &relative) const { return path(relative).mid(1); }

  bool finish(const std::shared_ptr<RLSupportRequest> &request)
  {
    // Both conditions are needed: a delegate callback alone could come before the request has
    // cleared its operation and finished resetting its state.
    return waitUntil([&] { return m_delegate->outcomes() > 0 && !request->submitOperation(); },
                     std::chrono::seconds(60));
  }

  // Removed with the fixture, which takes every test file, the preferences and the records with
  // it.
  QTemporaryDir m_temporary;
  QByteArray m_savedTemporary;
  std::unique_ptr<RLUserDefaults> m_defaults;
  QProcess m_server;
  int m_port = 0;
  std::shared_ptr<CollectingWriter> m_log = std::make_shared<CollectingWriter>();
  std::shared_ptr<RecordingDelegate> m_delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(SupportSubmissionTest, TheArchiveHoldsExactlyTheChosenFilesAndTheTicketNamesIt)
{
  ASSERT_TRUE(startServices());
  auto request = makeRequest();
  // gone.plist is never written, and the expected members leave it out.
  request->required = {path(QStringLiteral("prefs.plist")), path(QStringLiteral("gone.plist"))};
  file(QStringLiteral("prefs.plist"));
  file(QStringLiteral("logs/operation.log"));
  file(QStringLiteral("logs/older/operation-1.log"));
  // The log folder is packed whole: each subfolder appears as a directory entry alongside its
  // files.
  request->operationLogs = {QUrl::fromLocalFile(path(QStringLiteral("logs")))};
  file(QStringLiteral("reports/Velmora_2026-12-01.crash"));
  // This report does not start with the app name and is expected to stay out of the archive.
  file(QStringLiteral("reports/Unrelated_2026-12-01.crash"));
  request->addFile(file(QStringLiteral("chosen/notes.txt")));
  request->addScreenshots({file(QStringLiteral("chosen/screen.png"), QByteArray(1234, 'p'))});
  request->addAttachment(std::make_shared<ExportingAttachment>(path(QStringLiteral("export/library.db")), false));
  // This export throws; one log line records it, and the request still succeeds without it.
  request->addAttachment(std::make_shared<ExportingAttachment>(path(QStringLiteral("export/broken.db")), true));
  // Exists on disk but is never referenced, so it must not appear in the archive.
  file(QStringLiteral("not-chosen.txt"));

  // The test expects submitRequest to answer false and a live submitOperation afterwards; the
  // outcome arrives later through the delegate.
  ASSERT_FALSE(request->submitRequest());
  const auto operation = request->submitOperation();
  ASSERT_NE(operation, nullptr);
  ASSERT_TRUE(finish(request));
  // The streamed message is built only when the assertion fails, and then failures holds at least
  // one error for first() to read.
  ASSERT_EQ(m_delegate->failures.size(), 0) << qPrintable(m_delegate->failures.first().localizedDescription());
  EXPECT_EQ(m_delegate->successes, 1);
  // The four segments' shares make up the whole progress.
  EXPECT_EQ(operation->progress()->totalUnitCount(), 75);
  EXPECT_DOUBLE_EQ(operation->progress()->fractionCompleted(), 1.0);

  const QList<QJsonObject> sent = requests();
  // Two identity calls, then the storage PUT, whose path holds the generated key and so is read
  // from the recording, then the help-desk upload and the ticket.
  ASSERT_EQ(summary(sent), (QStringList{"POST /identity", "POST /identity", "PUT " + sent.value(2)["path"].toString(),
                                        "POST /api/v2/uploads.json", "POST /api/v2/tickets.json"}));

  // The upload: the archive under a key of the sender's name, holding the chosen files and nothing else.
  const QJsonObject upload = sent.at(2);
  const QString key = upload.value("key").toString();
  EXPECT_TRUE(key.startsWith(QStringLiteral("zoëobrien-"))) << qPrintable(key);
  EXPECT_TRUE(key.endsWith(QStringLiteral(".tar.bz2"))) << qPrintable(key);
  const QStringList expected = [&] {
    QStringList names{member("prefs.plist"),      member("reports/Velmora_2026-12-01.crash"),
                      member("logs") + '/',       member("logs/operation.log"),
                      member("logs/older") + '/', member("logs/older/operation-1.log"),
                      member("chosen/notes.txt"), member("chosen/screen.png"),
                      member("export/library.db")};
    names.sort();
    return names;
  }();
  // The fake storage saves each body under record and reports its file name as bodyFile.
  EXPECT_EQ(members(path("record/" + upload.value("bodyFile").toString())), expected);

  // The ticket: the sender, the subject, the message with the system and the archive's name, the screenshot.
  const QJsonObject ticket = sent.at(4).value("json").toObject().value("ticket").toObject();
  EXPECT_EQ(ticket.value("subject").toString(), QStringLiteral("Photos missing"));
  EXPECT_EQ(ticket.value("requester").toObject().value("name").toString(), QStringLiteral("Zoë O'Brien"));
  EXPECT_EQ(ticket.value("requester").toObject().value("email").toString(), QStringLiteral("zoe@example.com"));
  const QJsonObject comment = ticket.value("comment").toObject();
  // The body is the message, a blank line, the system info, and then a line naming the archive
  // key.
  EXPECT_EQ(comment.value("body").toString(), QStringLiteral("Two albums are empty after the merge.\n\n") +
                                                  request->systemInfoString() + QStringLiteral("\nArchive name: ") +
                                                  key + QStringLiteral("\n"));
  // The ticket refers to the help-desk upload by the token the fake service returned for it.
  EXPECT_EQ(comment.value("uploads").toArray(), QJsonArray{QStringLiteral("token-1234")});

  // One line for the failed preparation; the rest of the request went on.
  const QStringList lines = m_log->snapshot();
  EXPECT_EQ(lines.filter(QStringLiteral("Error when preflighting attachment")).size(), 1);
  EXPECT_EQ(lines.filter(QStringLiteral("export failed")).size(), 1);
  // What is sent is named by whether the user attached anything.
  EXPECT_FALSE(lines.filter(QStringLiteral("Sending attachments…")).isEmpty());
  EXPECT_TRUE(lines.filter(QStringLiteral("Sending logs…")).isEmpty());

  // Nothing of the archive is left, and the request is ready for the next one.
  EXPECT_TRUE(QDir(path("tmp")).isEmpty());
  // After a success, attachments and subject are cleared while the sender's details stay.
  EXPECT_TRUE(request->attachments().isEmpty());
  EXPECT_TRUE(request->subject().isEmpty());
  EXPECT_EQ(request->customerName(), QStringLiteral("Zoë O'Brien"));
}

TEST_F(SupportSubmissionTest, WithoutFilesOnlyTheCaseIsCommentedOn)
{
  // The fake service is told the case belongs to the sender's address, so the request comments on
  // that case instead of opening a ticket.
  ASSERT_TRUE(startServices({QStringLiteral("--case-owner"), QStringLiteral("zoe@example.com")}));
  auto request = makeRequest();
  // With operation logs off and the only required file missing, no identity or storage call is
  // expected, even though a crash report exists.
  m_defaults->setBoolForKey(RLSupportIncludeOperationLogsKey, false);
  file(QStringLiteral("reports/Velmora_2026-12-01.crash"));
  request->required = {path(QStringLiteral("gone.plist"))};
  // Surrounding spaces are dropped: " 4521 " gives 4521, as the GET path and the last check show.
  request->setCaseNumber(RLSupportRequest::caseNumberFromText(QStringLiteral(" 4521 ")));

  ASSERT_FALSE(request->submitRequest());
  ASSERT_TRUE(finish(request));
  ASSERT_EQ(m_delegate->successes, 1);

  const QList<QJsonObject> sent = requests();
  // The case is looked up, then its owner, then the ticket the service named is updated; the ids
  // come from the fake service.
  ASSERT_EQ(summary(sent), (QStringList{"GET /api/v2/requests/4521.json", "GET /api/v2/users/5.json",
                                        "PUT /api/v2/tickets/900.json"}));
  const QJsonObject comment =
      sent.at(2).value("json").toObject().value("ticket").toObject().value("comment").toObject();
  // With nothing uploaded, the body ends after the system info with no archive line.
  EXPECT_EQ(comment.value("body").toString(),
            QStringLiteral("Two albums are empty after the merge.\n\n") + request->systemInfoString() + '\n');
  // The case number is kept after success, unlike the subject.
  EXPECT_EQ(request->caseNumber(), std::optional<qint64>(4521));
}

TEST_F(SupportSubmissionTest, AFailedUploadOfLogsFailsTheRequestBeforeTheHelpDesk)
{
  // Every storage request is answered with 403.
  ASSERT_TRUE(startServices({QStringLiteral("--storage-status"), QStringLiteral("403")}));
  auto request = makeRequest();
  request->required = {path(QStringLiteral("prefs.plist"))};
  file(QStringLiteral("prefs.plist"));

  ASSERT_FALSE(request->submitRequest());
  ASSERT_TRUE(finish(request));
  ASSERT_EQ(m_delegate->failures.size(), 1);
  EXPECT_EQ(m_delegate->successes, 0);
  EXPECT_TRUE(summary(requests()).join('\n').contains(QStringLiteral("PUT /support_data/")));
  // The storage PUT was tried, and the help desk was never contacted.
  EXPECT_FALSE(summary(requests()).join('\n').contains(QStringLiteral("/api/v2/")));
  // Nothing was attached, so the logs are what is sent.
  EXPECT_FALSE(m_log->snapshot().filter(QStringLiteral("Sending logs…")).isEmpty());
  // Even on failure, the archive's folder is removed.
  EXPECT_TRUE(QDir(path("tmp")).isEmpty());
  // Everything stays for another try.
  EXPECT_EQ(request->subject(), QStringLiteral("Photos missing"));
  EXPECT_EQ(request->message(), QStringLiteral("Two albums are empty after the merge."));
}

TEST_F(SupportSubmissionTest, ACancelStopsTheUploadAtOnceAndTellsNoOne)
{
  // The storage side takes a PUT's headers and never answers, so the upload hangs until cancelled.
  ASSERT_TRUE(startServices({QStringLiteral("--stall-storage")}));
  auto request = makeRequest();
  request->addFile(file(QStringLiteral("chosen/notes.txt")));

  ASSERT_FALSE(request->submitRequest());
  const auto operation = request->submitOperation();
  ASSERT_NE(operation, nullptr);
  // Arrival entries are checked because the stalled PUT is never recorded as complete.
  ASSERT_TRUE(waitUntil([&] { return summary(requests(true)).join('\n').contains(QStringLiteral("PUT /")); },
                        std::chrono::seconds(30)));

  QElapsedTimer timer;
  timer.start();
  request->cancelSubmission();
  // Cancelling drops the request's operation at once, before the operation has finished.
  EXPECT_EQ(request->submitOperation(), nullptr);
  ASSERT_TRUE(waitUntil([&] { return operation->isFinished(); }, std::chrono::seconds(5)));
  // Well under the ten-second timeouts, which shows the transfer is cut off rather than waited
  // out.
  EXPECT_LT(timer.elapsed(), 3000);
  EXPECT_TRUE(operation->operationError().isUserCancelledError())
      << qPrintable(operation->operationError().localizedDescription());

  // Gives any queued delegate call time to arrive before checking that none came.
  pumpMainLoop(std::chrono::milliseconds(200));
  EXPECT_EQ(m_delegate->outcomes(), 0);
  EXPECT_FALSE(summary(requests(true)).join('\n').contains(QStringLiteral("/api/v2/")));
  EXPECT_TRUE(QDir(path("tmp")).isEmpty());
}

TEST_F(SupportSubmissionTest, MissingUploadSettingsFailBeforeAnythingIsPacked)
{
  ASSERT_TRUE(startServices());
  auto request = makeRequest();
  RLSupportEndpoints incomplete = endpoints();
  // With bucketName empty, the upload settings are incomplete.
  incomplete.bucketName.clear();
  request->setEndpoints(incomplete);
  request->addFile(file(QStringLiteral("chosen/notes.txt")));

  ASSERT_FALSE(request->submitRequest());
  ASSERT_TRUE(finish(request));
  ASSERT_EQ(m_delegate->failures.size(), 1);
  EXPECT_EQ(m_delegate->failures.first().code(), RLSupportNoURLConfiguredError);
  // The failure reason names the missing field.
  EXPECT_TRUE(m_delegate->failures.first().localizedFailureReason().contains(QStringLiteral("bucketName")))
      << qPrintable(m_delegate->failures.first().localizedFailureReason());
  // No request reached the server at all, not even the identity call, so the check happens before
  // packing or any network work.
  EXPECT_TRUE(requests(true).isEmpty());
}

} // namespace
