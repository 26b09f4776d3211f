/*
 * Exercises RLZendeskRequestOperation end to end against a local FakeHttpServer. Each test routes
 * method-and-path pairs to canned replies and builds the operation with makeOperation from
 * sampleContent and fakeEndpoints aimed at that server. It runs the operation synchronously
 * through runToEnd, then compares the server's recorded requests, in arrival order, and the
 * resulting RLError. Covered are ticket filing, screenshot uploads, comments on an existing case,
 * error mapping, a Basic challenge, redirects, time-outs, cancelling, TLS trust and case-number
 * parsing.
 */
#include "support/RLZendeskRequestOperation.h"

#include "FakeHttpServer.h"
#include "SupportClientTestSupport.h"
#include "TestLogging.h"
#include "TestSupport.h"
#include "support/RLHttpExchange.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QProcess>
#include <QSslKey>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace velmora {
namespace {

using test::FakeHttpRequest;
using test::FakeHttpResponse;
using test::FakeHttpServer;

// The name holds a non-ASCII letter and an apostrophe, so UTF-8 and JSON escaping are both
// checked. The expected comment bodies below are message, a blank line, systemInfoString and a
// newline.
RLZendeskRequestContent sampleContent()
{
  RLZendeskRequestContent content;
  content.customerName = QString::fromUtf8("Zoë O'Brien");
  content.emailAddress = "zoe@example.test";
  content.subject = "The library does not open";
  content.message = "It hangs at start.";
  content.systemInfoString = "Velmora 1.0; Debian 12 (bookworm)";
  return content;
}

// A body that is not a JSON object parses to an empty QJsonObject, so a comparison against it
// fails instead of crashing.
QJsonObject jsonBody(const FakeHttpRequest &request)
{
  return QJsonDocument::fromJson(request.body).object();
}

// Gives one "METHOD /path" string per request, query left out, so a single ASSERT_EQ checks the
// order and the count of requests together.
QStringList methodsAndPaths(const QList<FakeHttpRequest> &requests)
{
  QStringList lines;
  for (const FakeHttpRequest &request : requests)
    lines << QString::fromLatin1(request.method + ' ' + request.path);
  return lines;
}

// Returns a shared_ptr because runToEnd takes a std::shared_ptr<RLOperation> and the cancel test
// captures the operation in a lambda. `timeout` is the idle time-out; fakeEndpoints makes the
// total time-outs three times as long.
std::shared_ptr<RLZendeskRequestOperation> makeOperation(const FakeHttpServer &server, RLZendeskRequestContent content,
                                                         std::optional<QString> archiveName = std::nullopt,
                                                         std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
  return std::make_shared<RLZendeskRequestOperation>(std::move(content), std::move(archiveName),
                                                     test::fakeEndpoints(server, timeout));
}

TEST(RLZendeskRequestOperationTests, FilesANewTicketWithTheCommentAndTheAgentsToken)
{
  struct Case
  {
    std::optional<QString> archiveName;
    QString expectedBody;
  };
  // Without an archive name the body ends after the system info line. With one, an "Archive name:
  // " line is appended after it.
  const QList<Case> cases = {
      {std::nullopt, "It hangs at start.\n\nVelmora 1.0; Debian 12 (bookworm)\n"},
      {QString("zoeobrien-2026-12-15-034500-0a1b2c3d4e5f.tar.bz2"),
       "It hangs at start.\n\nVelmora 1.0; Debian 12 (bookworm)\nArchive name: "
       "zoeobrien-2026-12-15-034500-0a1b2c3d4e5f.tar.bz2\n"},
  };
  for (const Case &c : cases) {
    // A fresh server for each case, so requests() holds only this case's traffic.
    FakeHttpServer server;
    ASSERT_TRUE(server.isListening());
    server.route("POST", "/api/v2/tickets.json",
                 [](const FakeHttpRequest &) { return FakeHttpResponse::json(201, R"({"ticket":{"id":9}})"); });
    auto operation = makeOperation(server, sampleContent(), c.archiveName);
    auto writer = std::make_shared<test::CollectingWriter>();
    // The logger is set before the run so every line, debug ones included, is captured.
    operation->setLogger(test::collectingLogger(writer));
    const test::RunOutcome outcome = test::runToEnd(operation);
    EXPECT_FALSE(outcome.error) << qPrintable(outcome.error.longDescription());
    // The request is logged, its credentials never.
    const QString log = writer->snapshot().join('\n');
    EXPECT_TRUE(log.contains("sending request to " + server.url().toString() + "/api/v2/tickets.json with method POST"))
        << qPrintable(log);
    // "FAKE" is the apiToken from fakeEndpoints. The header name and the scheme must not appear in
    // the log either.
    EXPECT_FALSE(log.contains("FAKE") || log.contains("Authorization") || log.contains("Basic")) << qPrintable(log);

    const QList<FakeHttpRequest> requests = server.requests();
    ASSERT_EQ(methodsAndPaths(requests), QStringList{"POST /api/v2/tickets.json"});
    const FakeHttpRequest &post = requests.first();
    // The first request already carries credentials, without waiting for a challenge. The user
    // part is the agent address with "/token" and the apiToken as the password.
    EXPECT_EQ(post.header("Authorization"), "Basic " + QByteArray("agent@example.test/token:FAKE").toBase64());
    EXPECT_EQ(post.header("Content-Type"), "application/json");
    // QJsonObject equality is exact, so any extra key in the ticket, such as an empty uploads
    // list, makes this fail.
    const QJsonObject expected{
        {"ticket", QJsonObject{{"requester",
                                QJsonObject{{"name", QString::fromUtf8("Zoë O'Brien")}, {"email", "zoe@example.test"}}},
                               {"comment", QJsonObject{{"body", c.expectedBody}}},
                               {"subject", "The library does not open"}}}};
    EXPECT_EQ(jsonBody(post), expected) << post.body.toStdString();
  }
}

TEST(RLZendeskRequestOperationTests, UploadsScreenshotsStreamedUnderEncodedNamesBeforeTheTicket)
{
  QTemporaryDir folder;
  // A space, a non-ASCII letter, '+' and '&' in the name test how the filename query is encoded.
  // The 300000-byte file is compared byte for byte after upload.
  const QString first = folder.filePath(QString::fromUtf8("Screen shot ë+1&2.png"));
  const QString second = folder.filePath("b.png");
  ASSERT_TRUE(test::writeFileBytes(first, QByteArray(300000, 'a')));
  ASSERT_TRUE(test::writeFileBytes(second, "png bytes"));

  FakeHttpServer server;
  int uploads = 0;
  // The counter hands out token-1, token-2 in call order, so the ticket's uploads list also shows
  // the order of the uploads.
  server.route("POST", "/api/v2/uploads.json", [&uploads](const FakeHttpRequest &) {
    return FakeHttpResponse::json(201, QByteArray(R"({"upload":{"token":"token-)") + QByteArray::number(++uploads) +
                                           R"("}})");
  });
  server.route("POST", "/api/v2/tickets.json",
               [](const FakeHttpRequest &) { return FakeHttpResponse::json(201, "{}"); });
  RLZendeskRequestContent content = sampleContent();
  content.screenshotURLs = {QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)};
  const test::RunOutcome outcome = test::runToEnd(makeOperation(server, content));
  ASSERT_FALSE(outcome.error) << qPrintable(outcome.error.longDescription());

  const QList<FakeHttpRequest> requests = server.requests();
  ASSERT_EQ(methodsAndPaths(requests),
            (QStringList{"POST /api/v2/uploads.json", "POST /api/v2/uploads.json", "POST /api/v2/tickets.json"}));
  // Each character outside the plain set is percent-encoded from its UTF-8 bytes. '+' and '&' must
  // be encoded too, or they would split or alter the query.
  EXPECT_EQ(requests[0].query, "filename=Screen%20shot%20%C3%AB%2B1%262.png");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/binary");
  EXPECT_EQ(requests[0].body, test::readFileBytes(first));
  EXPECT_EQ(requests[1].query, "filename=b.png");
  // The tokens go into the comment's uploads array in the order the screenshots were listed.
  EXPECT_EQ(jsonBody(requests[2]).value("ticket").toObject().value("comment").toObject().value("uploads").toArray(),
            (QJsonArray{QString("token-1"), QString("token-2")}));
}

TEST(RLZendeskRequestOperationTests, CommentsPrivatelyOnlyOnTheSendersOwnCase)
{
  struct Case
  {
    const char *requesterAddress;
    QStringList expectedRequests;
  };
  // The lookup chain is case number, then request, then requester user, then email compared with
  // the sender's. Upper-case ZOE still matches zoe, so the comparison ignores case.
  const QList<Case> cases = {
      {"ZOE@example.test",
       {"GET /api/v2/requests/4521.json", "GET /api/v2/users/42.json", "PUT /api/v2/tickets/777.json"}},
      // Another customer's case: the message must not reach that ticket.
      {"someone.else@example.test",
       {"GET /api/v2/requests/4521.json", "GET /api/v2/users/42.json", "POST /api/v2/tickets.json"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.requesterAddress);
    FakeHttpServer server;
    server.route("GET", "/api/v2/requests/4521.json", [](const FakeHttpRequest &) {
      // The request id 777 differs from the case number 4521, so the PUT path must use the id from
      // this reply, not the number the user typed.
      return FakeHttpResponse::json(200, R"({"request":{"id":777,"requester_id":42,"subject":"private"}})");
    });
    // Captures c by reference; the server and its routes are destroyed at the end of this
    // iteration, before c goes out of scope.
    server.route("GET", "/api/v2/users/42.json", [&c](const FakeHttpRequest &) {
      return FakeHttpResponse::json(200, QByteArray(R"({"user":{"id":42,"email":")") + c.requesterAddress + "\"}}");
    });
    server.route("PUT", "/api/v2/tickets/777.json",
                 [](const FakeHttpRequest &) { return FakeHttpResponse::json(200, "{}"); });
    server.route("POST", "/api/v2/tickets.json",
                 [](const FakeHttpRequest &) { return FakeHttpResponse::json(201, "{}"); });
    RLZendeskRequestContent content = sampleContent();
    content.caseNumber = 4521;
    const test::RunOutcome outcome = test::runToEnd(makeOperation(server, content, QString("a.tar.bz2")));
    ASSERT_FALSE(outcome.error) << qPrintable(outcome.error.longDescription());

    const QList<FakeHttpRequest> requests = server.requests();
    ASSERT_EQ(methodsAndPaths(requests), c.expectedRequests);
    const QJsonObject last = jsonBody(requests.last());
    // Matching sender: the comment is private, authored as the requester and reopens the ticket.
    // Otherwise a new ticket is filed under the sender's own address.
    if (requests.last().method == "PUT") {
      const QJsonObject expected{
          {"ticket", QJsonObject{{"comment", QJsonObject{{"body", "It hangs at start.\n\nVelmora 1.0; Debian 12 "
                                                                  "(bookworm)\nArchive name: a.tar.bz2\n"},
                                                         {"author_id", 42},
                                                         {"public", false}}},
                                 {"status", "open"}}}};
      EXPECT_EQ(last, expected) << requests.last().body.toStdString();
    } else {
      EXPECT_EQ(last.value("ticket").toObject().value("requester").toObject().value("email").toString(),
                "zoe@example.test");
    }
  }
}

TEST(RLZendeskRequestOperationTests, ErrorRepliesBecomeErrors)
{
  struct Case
  {
    const char *name;
    int status;
    QByteArray body;
    QString domain;
    qint64 code;
    QString description;
    QString suggestion;
  };
  // The app's error domain is read from a freshly made error rather than written here as text.
  const QString appDomain = RLError::errorWithDescription("x").domain();
  // HTTP errors keep the status as the code, the reply's description and its details, an object
  // re-serialized compactly. Bodies that parse but are not objects, or are empty, get the app
  // domain with -1. Malformed JSON surfaces the parser's error.
  const QList<Case> cases = {
      {"error object", 404, R"({"error":"RecordNotFound","description":"Not found","details":{"base":[1]}})",
       RLZendeskErrorDomain, 404, "Not found", R"({"base":[1]})"},
      {"error text details", 422, R"({"description":"Invalid","details":"bad email"})", RLZendeskErrorDomain, 422,
       "Invalid", "bad email"},
      {"status without JSON", 500, "<html>oops</html>", RLZendeskErrorDomain, 500, {}, {}},
      {"array", 200, "[1,2]", appDomain, -1, "Invalid data returned from request", {}},
      {"empty", 200, "", appDomain, -1, "No data returned from request", {}},
      {"malformed", 200, R"({"ticket": )", NSCocoaErrorDomain, 3840, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    server.route("POST", "/api/v2/tickets.json",
                 [&c](const FakeHttpRequest &) { return FakeHttpResponse::json(c.status, c.body); });
    const test::RunOutcome outcome = test::runToEnd(makeOperation(server, sampleContent()));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error.domain(), c.domain);
    EXPECT_EQ(outcome.error.code(), c.code);
    // A null description means that case leaves it unchecked. The suggestion is always compared,
    // so {} requires an empty one.
    if (!c.description.isNull()) {
      EXPECT_EQ(outcome.error.localizedDescription(), c.description);
    }
    EXPECT_EQ(outcome.error.localizedRecoverySuggestion(), c.suggestion);
  }
}

TEST(RLZendeskRequestOperationTests, AnswersABasicChallengeOnceWithTheSupportAccount)
{
  FakeHttpServer server;
  int calls = 0;
  server.route("POST", "/api/v2/tickets.json", [&calls](const FakeHttpRequest &) {
    // Only the first call is challenged; any retry succeeds, so a second challenge loop cannot
    // hide.
    if (++calls > 1)
      return FakeHttpResponse::json(201, "{}");
    FakeHttpResponse challenge = FakeHttpResponse::json(401, "{}");
    challenge.headers.append({QByteArray("WWW-Authenticate"), QByteArray("Basic realm=\"desk\"")});
    return challenge;
  });
  const test::RunOutcome outcome = test::runToEnd(makeOperation(server, sampleContent()));
  EXPECT_FALSE(outcome.error) << qPrintable(outcome.error.longDescription());
  const QList<FakeHttpRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 2);
  // The answer to the challenge uses the support address, not the agent address sent unprompted.
  EXPECT_EQ(requests[1].header("Authorization"), "Basic " + QByteArray("support@example.test/token:FAKE").toBase64());
}

TEST(RLZendeskRequestOperationTests, UploadRepliesWithoutATokenFailBeforeAnyTicket)
{
  QTemporaryDir folder;
  const QString shot = folder.filePath("a.png");
  ASSERT_TRUE(test::writeFileBytes(shot, "x"));
  FakeHttpServer server;
  server.route("POST", "/api/v2/uploads.json",
               [](const FakeHttpRequest &) { return FakeHttpResponse::json(201, R"({"upload":{}})"); });
  RLZendeskRequestContent content = sampleContent();
  // The first upload's reply lacks a token, so the run stops there. The missing second file is
  // never reached and no ticket is filed.
  content.screenshotURLs = {QUrl::fromLocalFile(shot), QUrl::fromLocalFile(folder.filePath("gone.png"))};
  test::RunOutcome outcome = test::runToEnd(makeOperation(server, content));
  EXPECT_EQ(outcome.error.localizedDescription(), R"(No upload token found in response {"upload":{}})");
  EXPECT_EQ(methodsAndPaths(server.requests()), QStringList{"POST /api/v2/uploads.json"});

  // A missing file alone fails before any request. The server still holds the earlier upload,
  // hence a size of 1.
  content.screenshotURLs = {QUrl::fromLocalFile(folder.filePath("gone.png"))};
  outcome = test::runToEnd(makeOperation(server, content));
  EXPECT_EQ(outcome.error.localizedDescription(), "Could not find file to upload at " + folder.filePath("gone.png"));
  EXPECT_EQ(server.requests().size(), 1);
}

TEST(RLZendeskRequestOperationTests, NeverFollowsARedirectToAnotherHost)
{
  // A second loopback address is a different host for the redirect check; where it cannot be bound
  // the test is skipped.
  FakeHttpServer elsewhere(QHostAddress("127.0.0.2"));
  if (!elsewhere.isListening())
    GTEST_SKIP() << "127.0.0.2 cannot be bound here";
  FakeHttpServer server;
  const QByteArray target = elsewhere.url().toEncoded() + "/api/v2/tickets.json";
  server.route("POST", "/api/v2/tickets.json", [&target](const FakeHttpRequest &) {
    FakeHttpResponse response = FakeHttpResponse::json(307, "{}");
    response.headers.append({"Location", target});
    return response;
  });
  const test::RunOutcome outcome = test::runToEnd(makeOperation(server, sampleContent()));
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error.underlyingError().domain(), RLNetworkErrorDomain);
  EXPECT_EQ(outcome.error.underlyingError().code(), RLNetworkErrorRedirected);
  // No connection at all reached the other host, not merely no request.
  EXPECT_EQ(elsewhere.connectionsSeen(), 0);
}

TEST(RLZendeskRequestOperationTests, DroppedStalledAndSlowServersFailWithinTheTimeOutKeepingTheCause)
{
  struct Case
  {
    const char *name;
    FakeHttpResponse response;
    qint64 code;
  };
  // Gaps of 50 ms stay far under the 800 ms idle time-out, so only the 2400 ms total time-out
  // (three times 800) can end the reply.
  FakeHttpResponse drip = FakeHttpResponse::json(201, QByteArray(200, ' ') + "{}");
  drip.dripIntervalMs = 50;
  const QList<Case> cases = {
      {"dropped", FakeHttpResponse::of(FakeHttpResponse::Kind::Close), QNetworkReply::RemoteHostClosedError},
      {"stalled", FakeHttpResponse::of(FakeHttpResponse::Kind::Stall), RLNetworkErrorStalled},
      // Bytes keep coming, so only the total time-out ends it.
      {"slow", drip, RLNetworkErrorTimedOut},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server;
    server.route("POST", "/api/v2/tickets.json", [&c](const FakeHttpRequest &) { return c.response; });
    // With 800 ms, a stall ends after the idle limit and a slow reply after the 2400 ms total,
    // each with its own error code.
    auto operation = makeOperation(server, sampleContent(), std::nullopt, std::chrono::milliseconds(800));
    const test::RunOutcome outcome = test::runToEnd(operation);
    ASSERT_TRUE(outcome.error);
    // The network failure is wrapped: the outer error says no data came back, and the cause is
    // kept as the underlying error.
    EXPECT_EQ(outcome.error.localizedDescription(), "No data returned from request");
    EXPECT_EQ(outcome.error.underlyingError().domain(), RLNetworkErrorDomain);
    EXPECT_EQ(outcome.error.underlyingError().code(), c.code);
    // 5000 ms sits well above the 2400 ms total time-out, so a hang or retry loop shows up as a
    // failure.
    EXPECT_LT(outcome.elapsedMs, 5000);
  }
}

TEST(RLZendeskRequestOperationTests, ACancelStopsAnUploadAtOnce)
{
  QTemporaryDir folder;
  const QString shot = folder.filePath("movie.mov");
  // 32 MiB (32 << 20 bytes) is far more than the 1 MiB after which the server stops reading, so
  // the upload cannot finish first.
  ASSERT_TRUE(test::writeFileBytes(shot, QByteArray(32 << 20, 'm')));
  FakeHttpServer server;
  server.setKeepBodies(false);
  RLZendeskRequestContent content = sampleContent();
  content.screenshotURLs = {QUrl::fromLocalFile(shot)};
  auto operation = makeOperation(server, content);
  // The server stops reading a megabyte in, so the transfer is under way and would wait out the time-out.
  server.stallBodiesAfter(1 << 20, [operation] { operation->cancel(); });
  const test::RunOutcome outcome = test::runToEnd(operation);
  // The code must be the cancel code, not a time-out, and must come well before any 2400 ms-plus
  // limit.
  EXPECT_EQ(outcome.error.code(), RLErrorOperationCancelled) << qPrintable(outcome.error.longDescription());
  EXPECT_LT(outcome.elapsedMs, 5000);
  // The stalled upload never finished on the server.
  EXPECT_TRUE(server.requests().isEmpty());
}

// A throwaway certificate for 127.0.0.1, made by the openssl tool; none when the tool is missing.
std::optional<QSslConfiguration> makeLoopbackCertificate(const QTemporaryDir &folder)
{
  const QString openssl = QStandardPaths::findExecutable("openssl");
  if (openssl.isEmpty())
    return std::nullopt;
  QProcess process;
  process.start(openssl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                          "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", folder.filePath("key.pem"), "-out",
                          folder.filePath("cert.pem")});
  // A run past 30 s or a non-zero exit counts as no certificate, and the caller skips.
  if (!process.waitForFinished(30000) || process.exitCode() != 0)
    return std::nullopt;
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setLocalCertificate(QSslCertificate(test::readFileBytes(folder.filePath("cert.pem"))));
  configuration.setPrivateKey(QSslKey(test::readFileBytes(folder.filePath("key.pem")), QSsl::Rsa));
  // The server does not ask the client for a certificate.
  configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
  return configuration;
}

TEST(RLZendeskRequestOperationTests, TalksHttpsAndTrustsOnlyTheConfiguredAuthorities)
{
  QTemporaryDir folder;
  const std::optional<QSslConfiguration> tls = makeLoopbackCertificate(folder);
  if (!tls)
    GTEST_SKIP() << "no openssl tool to make a test certificate";
  FakeHttpServer server(QHostAddress::LocalHost, tls);
  ASSERT_TRUE(server.isListening());
  server.route("POST", "/api/v2/tickets.json",
               [](const FakeHttpRequest &) { return FakeHttpResponse::json(201, "{}"); });
  RLSupportEndpoints endpoints = test::fakeEndpoints(server);
  // Plain HTTP is turned off, so the run must use TLS against the server's HTTPS URL.
  endpoints.allowPlainHttp = false;

  // The certificate is nobody's the system trusts.
  test::RunOutcome outcome =
      test::runToEnd(std::make_shared<RLZendeskRequestOperation>(sampleContent(), std::nullopt, endpoints));
  // The system trust store does not contain the generated certificate, so the handshake fails
  // before any request arrives.
  EXPECT_EQ(outcome.error.underlyingError().code(), QNetworkReply::SslHandshakeFailedError)
      << qPrintable(outcome.error.longDescription());
  EXPECT_TRUE(server.requests().isEmpty());

  // Naming the generated certificate as the trusted authority file lets the same server pass.
  endpoints.caCertificatesFile = folder.filePath("cert.pem");
  outcome = test::runToEnd(std::make_shared<RLZendeskRequestOperation>(sampleContent(), std::nullopt, endpoints));
  EXPECT_FALSE(outcome.error) << qPrintable(outcome.error.longDescription());
  EXPECT_EQ(methodsAndPaths(server.requests()), QStringList{"POST /api/v2/tickets.json"});
}

TEST(RLZendeskRequestOperationTests, CaseNumbersAreOnlyPlainBoundedNumbers)
{
  // Surrounding spaces and one leading '#' are allowed. Accepted values run from 1 to
  // 999999999999. Zero, negatives, 13 or more digits, overflow, other text, non-ASCII digits and
  // empty input all give nullopt.
  const QList<std::pair<QString, std::optional<qint64>>> cases = {
      {"4521", 4521},
      {" #4521 ", 4521},
      {"999999999999", 999999999999},
      {"0", std::nullopt},
      {"-3", std::nullopt},
      {"1000000000000", std::nullopt},
      {"9999999999999999999999999", std::nullopt},
      {"case 12", std::nullopt},
      {"12a", std::nullopt},
      {QString::fromUtf8("١٢"), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto &[text, expected] : cases)
    EXPECT_EQ(RLParseSupportCaseNumber(text), expected) << qPrintable(text);
}

} // namespace
} // namespace velmora
