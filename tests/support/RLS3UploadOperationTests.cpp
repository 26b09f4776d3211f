/*
 * Tests the operation that uploads a support archive to an S3-style object store. A fake HTTP
 * server stands in for both the identity service, which hands out temporary credentials in two
 * calls, and the store, which receives the PUT. The tests read back the recorded requests to check
 * the signature, headers and body. Other tests cover refusals that carry the server's reason, an
 * empty file, a stalled transfer and cancelling. The remaining tests cover memory growth while a
 * large file is sent and the shape of generated object names.
 */
#include "support/RLS3UploadOperation.h"

#include "FakeHttpServer.h"
#include "SigV4Check.h"
#include "SupportClientTestSupport.h"
#include "TestLogging.h"
#include "TestSupport.h"
#include "support/RLHttpExchange.h"

#if defined(__SANITIZE_ADDRESS__)
// The allocator interface of the sanitizer runtime (its header is not always installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <atomic>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace velmora {
namespace {

using test::FakeHttpRequest;
using test::FakeHttpResponse;
using test::FakeHttpServer;

// The secret handed out with the fake credentials. The signature check recomputes each signature
// with this same value.
const QByteArray kFakeSecret = "fake-secret-key";

// The identity service's two anonymous calls, answered with made-up credentials.
void routeIdentity(FakeHttpServer &server)
{
  // Calls are told apart by the X-Amz-Target header: GetId first, then GetCredentialsForIdentity.
  // Any other target gets a 400, so an unexpected call fails the test.
  server.route("POST", "/identity", [](const FakeHttpRequest &request) {
    if (request.header("X-Amz-Target") == "AWSCognitoIdentityService.GetId")
      return FakeHttpResponse::json(200, R"({"IdentityId":"us-east-1:identity-1"})");
    if (request.header("X-Amz-Target") == "AWSCognitoIdentityService.GetCredentialsForIdentity")
      return FakeHttpResponse::json(200, R"({"IdentityId":"us-east-1:identity-1","Credentials":{
          "AccessKeyId":"FAKEACCESSKEY","SecretKey":")" +
                                             kFakeSecret + R"(","SessionToken":"fake-session-token","Expiration":1}})");
    return FakeHttpResponse::json(400, R"({"__type":"UnknownOperationException"})");
  });
}

// Writes size bytes of a fixed pattern in 1 MiB chunks, cutting the last chunk short; for example,
// 1000 bytes is a single write of 1000. Answers an empty path if the file cannot be opened.
QString writeArchive(const QTemporaryDir &folder, qint64 size)
{
  const QString path = folder.filePath("archive.tar.bz2");
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    return {};
  QByteArray chunk(1 << 20, Qt::Uninitialized);
  // Fills the chunk with a repeating pattern, so the file's bytes are not all the same.
  for (qsizetype i = 0; i < chunk.size(); ++i)
    chunk[i] = char(i * 7);
  for (qint64 written = 0; written < size; written += chunk.size())
    file.write(chunk.constData(), std::min<qint64>(chunk.size(), size - written));
  return path;
}

// Uploads into the support_data folder of the fake endpoints. The default key contains a non-ASCII
// letter, to check that the object path is percent-encoded as UTF-8.
std::shared_ptr<RLS3UploadOperation> makeUpload(const FakeHttpServer &server, const QString &path,
                                                const QString &key = QString::fromUtf8("zoëobrien-2026-12-15.tar.bz2"),
                                                std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
  return std::make_shared<RLS3UploadOperation>(test::fakeEndpoints(server, timeout), QUrl::fromLocalFile(path),
                                               "support_data", key);
}

TEST(RLS3UploadOperationTests, UploadsTheFileSignedWithPoolCredentialsAndReportsPercent)
{
  QTemporaryDir folder;
  const QString path = writeArchive(folder, 5 << 20);
  FakeHttpServer server;
  routeIdentity(server);
  // The key's ë appears as its two UTF-8 bytes, %C3%AB.
  const QByteArray objectPath = "/support_data/zo%C3%ABobrien-2026-12-15.tar.bz2";
  server.route("PUT", objectPath, [](const FakeHttpRequest &) { return FakeHttpResponse::json(200, ""); });

  auto upload = makeUpload(server, path);
  // The default object name shown to the user is checked, then replaced, so the progress lines
  // below read "Sending logs…".
  EXPECT_EQ(upload->localizedUploadObjectName(), "attachments");
  upload->setLocalizedUploadObjectName("logs");
  EXPECT_EQ(upload->uploadFileSize(), 5 << 20);
  auto writer = std::make_shared<test::CollectingWriter>();
  upload->setLogger(test::collectingLogger(writer));
  const test::RunOutcome outcome = test::runToEnd(upload);
  ASSERT_FALSE(outcome.error) << qPrintable(outcome.error.longDescription());

  const QList<FakeHttpRequest> requests = server.requests();
  // The two identity calls come first, then the PUT.
  ASSERT_EQ(requests.size(), 3);
  EXPECT_EQ(test::readFileBytes(path).size(), requests[2].bodySize);
  const FakeHttpRequest &put = requests[2];
  EXPECT_EQ(put.path, objectPath);
  EXPECT_EQ(put.header("Content-Type"), "application/x-bzip2");
  EXPECT_EQ(put.header("x-amz-security-token"), "fake-session-token");
  // If-None-Match: * asks the store to refuse the PUT if the object already exists.
  EXPECT_EQ(put.header("If-None-Match"), "*");
  // An empty answer from sigV4Problem means the signature verifies against the fake secret, region
  // and service.
  EXPECT_EQ(test::sigV4Problem(put, kFakeSecret, "us-east-1", "s3"), QString());
  // The body hash the server computed on arrival must match the hash of the file.
  EXPECT_EQ(
      QString::fromLatin1(QCryptographicHash::hash(test::readFileBytes(path), QCryptographicHash::Sha256).toHex()),
      QString::fromLatin1(put.bodySha256Hex));

  // One line per percent reached, rising to 100.
  QList<int> percents;
  static const QRegularExpression pattern(QString::fromUtf8("Sending logs… \\((\\d+)%\\)"));
  for (const QString &line : writer->snapshot()) {
    if (const QRegularExpressionMatch match = pattern.match(line); match.hasMatch())
      percents << match.captured(1).toInt();
  }
  ASSERT_FALSE(percents.isEmpty());
  // Sorted with no adjacent repeats means each logged percent is strictly higher than the one
  // before it.
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(std::adjacent_find(percents.begin(), percents.end()), percents.end());
  EXPECT_EQ(percents.last(), 100);
}

TEST(RLS3UploadOperationTests, RefusedUploadsAndCredentialsFailWithTheServersReason)
{
  QTemporaryDir folder;
  const QString path = writeArchive(folder, 1000);
  {
    FakeHttpServer server;
    routeIdentity(server);
    server.route("PUT", "/support_data/a.tar.bz2", [](const FakeHttpRequest &) {
      return FakeHttpResponse::json(403, "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>");
    });
    const test::RunOutcome outcome = test::runToEnd(makeUpload(server, path, "a.tar.bz2"));
    // The HTTP status becomes the error code, and the store's XML code and message appear in the
    // description.
    EXPECT_EQ(outcome.error.code(), 403);
    EXPECT_TRUE(outcome.error.localizedDescription().contains("AccessDenied: Access Denied"))
        << qPrintable(outcome.error.localizedDescription());
  }
  {
    FakeHttpServer server;
    server.route("POST", "/identity", [](const FakeHttpRequest &) {
      return FakeHttpResponse::json(400, R"({"__type":"ResourceNotFoundException","message":"no such pool"})");
    });
    const test::RunOutcome outcome = test::runToEnd(makeUpload(server, path, "a.tar.bz2"));
    EXPECT_EQ(outcome.error.code(), 400);
    EXPECT_TRUE(outcome.error.localizedDescription().contains("no such pool"));
    // A failing identity call stops the run before the credentials call and before the upload.
    EXPECT_EQ(server.requests().size(), 1);
  }
}

TEST(RLS3UploadOperationTests, AnEmptyArchiveUploadsWithoutDividingByZero)
{
  QTemporaryDir folder;
  const QString path = writeArchive(folder, 0);
  FakeHttpServer server;
  routeIdentity(server);
  server.route("PUT", "/support_data/a.tar.bz2",
               [](const FakeHttpRequest &) { return FakeHttpResponse::json(200, ""); });
  auto upload = makeUpload(server, path, "a.tar.bz2");
  EXPECT_EQ(upload->uploadFileSize(), 0);
  const test::RunOutcome outcome = test::runToEnd(upload);
  EXPECT_FALSE(outcome.error) << qPrintable(outcome.error.longDescription());
  ASSERT_EQ(server.requests().size(), 3);
  // The PUT is still sent, with an empty body.
  EXPECT_EQ(server.requests()[2].bodySize, 0);
}

TEST(RLS3UploadOperationTests, AStalledTransferTimesOutAndACancelStopsItAtOnce)
{
  QTemporaryDir folder;
  const QString path = writeArchive(folder, 32 << 20);
  {
    FakeHttpServer server;
    routeIdentity(server);
    server.setKeepBodies(false);
    // After 1 MiB of body has arrived, the server stalls, so the upload makes no further progress.
    server.stallBodiesAfter(1 << 20);
    const test::RunOutcome outcome =
        test::runToEnd(makeUpload(server, path, "a.tar.bz2", std::chrono::milliseconds(700)));
    EXPECT_EQ(outcome.error.domain(), RLNetworkErrorDomain);
    EXPECT_EQ(outcome.error.code(), RLNetworkErrorStalled) << qPrintable(outcome.error.longDescription());
    EXPECT_LT(outcome.elapsedMs, 8000);
  }
  {
    FakeHttpServer server;
    routeIdentity(server);
    server.setKeepBodies(false);
    auto upload = makeUpload(server, path, "a.tar.bz2");
    // The callback cancels once the stall begins. The upload must end with the cancelled code
    // promptly, instead of waiting out the 20-second default time-out.
    server.stallBodiesAfter(1 << 20, [upload] { upload->cancel(); });
    const test::RunOutcome outcome = test::runToEnd(upload);
    EXPECT_EQ(outcome.error.code(), RLErrorOperationCancelled) << qPrintable(outcome.error.longDescription());
    EXPECT_LT(outcome.elapsedMs, 8000);
  }
}

// Memory in use now, in bytes. Under AddressSanitizer freed blocks wait in a quarantine that the resident size
// counts, so there the allocator's own figure of live blocks is the one that shows buffering.
qint64 memoryInUse()
{
#if defined(__SANITIZE_ADDRESS__)
  return qint64(__sanitizer_get_current_allocated_bytes());
#else
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly))
    return -1;
  for (const QByteArray &line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:"))
      return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
  }
  // -1 when the figure cannot be read, which makes the large-file test skip.
  return -1;
#endif
}

TEST(RLS3UploadOperationTests, ALargeArchiveStreamsFromTheFile)
{
  if (memoryInUse() < 0)
    GTEST_SKIP() << "memory in use cannot be read here";
  QTemporaryDir folder;
  // The file is 256 MiB and the growth limit is 64 MiB, a quarter of it, so reading the whole file
  // into memory fails the test.
  const qint64 size = qint64(256) << 20;
  const QString path = writeArchive(folder, size);
  FakeHttpServer server;
  routeIdentity(server);
  server.setKeepBodies(false);
  server.route("PUT", "/support_data/a.tar.bz2",
               [](const FakeHttpRequest &) { return FakeHttpResponse::json(200, ""); });
  const qint64 before = memoryInUse();
  std::atomic<qint64> peak = before;
  // Sampled while the body arrives, so the peak falls inside the transfer.
  server.setOnBodyPiece([&peak] {
    const qint64 now = memoryInUse();
    qint64 seen = peak.load();
    // Lock-free maximum: on failure compare_exchange_weak reloads seen, and the loop stops once
    // the stored peak is at least now.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  });
  const test::RunOutcome outcome = test::runToEnd(makeUpload(server, path, "a.tar.bz2"));
  // Cleared so that no later body piece calls into a callback holding a reference to the local
  // peak.
  server.setOnBodyPiece({});
  ASSERT_FALSE(outcome.error) << qPrintable(outcome.error.longDescription());
  // value(2) gives an empty request if fewer than three arrived, so a missing PUT fails the check
  // instead of indexing out of range.
  EXPECT_EQ(server.requests().value(2).bodySize, size);
  const qint64 growth = peak.load() - before;
  EXPECT_LT(growth, qint64(64) << 20) << "memory in use grew by " << growth / (1 << 20) << " MiB";
}

TEST(RLS3UploadOperationTests, ArchiveKeysAreCleanAndNeverRepeat)
{
  // A fixed time, so the date and time part of the name is known.
  const QDateTime time(QDate(2026, 12, 15), QTime(3, 45, 0));
  static const QRegularExpression shape("^-2026-12-15-034500-[0-9a-f]{12}\\.tar\\.bz2$");
  // Spaces and punctuation alone leave nothing before the first dash. A 12-digit hex suffix
  // follows the time.
  const QString first = RLSupportArchiveObjectName(" .,;/!? ", time);
  EXPECT_TRUE(shape.match(first).hasMatch()) << qPrintable(first);
  // Two calls with the same text and time differ, so the suffix does not come from these inputs
  // alone.
  EXPECT_NE(first, RLSupportArchiveObjectName(" .,;/!? ", time));
  // Letters are lower-cased and a non-ASCII letter is kept. The apostrophe, space, slash, dots and
  // newline are dropped.
  const QString named = RLSupportArchiveObjectName(QString::fromUtf8("Zoë O'Brien/..\n"), time);
  EXPECT_TRUE(named.startsWith(QString::fromUtf8("zoëobrien-2026-12-15-034500-"))) << qPrintable(named);
}

} // namespace
} // namespace velmora
