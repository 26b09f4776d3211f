/*
 * Tests the debug logger client, which has a service process run a log tool and stream its output
 * into a file in the application's logs folder. SetUp points XDG_STATE_HOME at a temporary folder
 * and VELMORA_LOG_TOOL at a fake tool built with the tests. Each fake tool appends its process id
 * to the file named by FAKE_LOG_TOOL_PIDS, which is how the tests learn which processes to watch.
 * The tests check the arguments the tool received, refused requests and the size cap. They also
 * check that each tool process is gone after a stop, after the client is destroyed, and after the
 * service or client is killed.
 */
#include "foundation/files/RLStandardPaths.h"
#include "support/RLDebugLoggerClient.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>

using namespace velmora;
using namespace velmora::test;

namespace {

class DebugLoggerTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(m_temporary.isValid());
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_temporary.filePath(QStringLiteral("state"))));
    qputenv("FAKE_LOG_TOOL_PIDS", QFile::encodeName(pidsPath()));
    qputenv("VELMORA_LOG_TOOL", VELMORA_FAKE_LOG_TOOL);
    // Cleared so that only the size-limit test sets a cap.
    qunsetenv("VELMORA_LOG_STREAM_MAX_BYTES");
  }

  QString pidsPath() const { return m_temporary.filePath(QStringLiteral("pids")); }
  // Names are relative to the application logs folder, which is expected to lie under the
  // temporary state folder; the escape check in the refusal test relies on this.
  QString logPath(const QString &name) const { return RLApplicationLogsFolderPath() + QLatin1Char('/') + name; }

  // The process ids of every fake tool started so far, once `count` of them have recorded themselves.
  QList<qint64> toolPids(qsizetype count)
  {
    QList<qint64> pids;
    // The list is cleared and the file reread on each poll, because tools append their ids as they
    // start. waitUntil's result is ignored, so on time-out the caller gets fewer ids and its size
    // assertion fails.
    waitUntil([&] {
      pids.clear();
      for (const QByteArray &line : readFileBytes(pidsPath()).split('\n'))
        if (!line.isEmpty())
          pids.append(line.toLongLong());
      return pids.size() >= count;
    });
    return pids;
  }

  // Gone and reaped: a zombie keeps its /proc entry.
  static bool processGone(qint64 pid, std::chrono::milliseconds timeout = std::chrono::seconds(5))
  {
    // Polls /proc for the id until the entry disappears or the time-out passes.
    return waitUntil([pid] { return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)); }, timeout);
  }

  QTemporaryDir m_temporary;
};

TEST_F(DebugLoggerTest, StreamsTheToolIntoTheLogFolderAndStopsByIdentifier)
{
  // The old content must be replaced by the new stream, not appended to.
  ASSERT_TRUE(writeFileBytes(logPath(QStringLiteral("first.log")), "an old stream's content\n"));
  RLDebugLoggerClient client;
  // The matches include a bare + and a value with a space. The expected argument line shows both
  // reach the tool unchanged after --, so neither is read as an option.
  const QString first = EXPECT_VALUE(client.startStreaming(
      {QStringLiteral("_COMM=velmora"), QStringLiteral("+"), QStringLiteral("SYSLOG_IDENTIFIER=a b")},
      QStringLiteral("first.log")));
  const QString second = EXPECT_VALUE(client.startStreaming({}, QStringLiteral("second.log")));
  EXPECT_NE(first, second);
  // Identifiers are upper-case UUIDs in the 8-4-4-4-12 form.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                  .match(first)
                  .hasMatch());
  const QList<qint64> pids = toolPids(2);
  ASSERT_EQ(pids.size(), 2);

  // Waiting for the third streamed line confirms the tool is running before the header line is
  // checked.
  ASSERT_TRUE(waitUntil([&] { return readFileBytes(logPath(QStringLiteral("first.log"))).contains("line 3 "); }));
  const QByteArray streamed = readFileBytes(logPath(QStringLiteral("first.log")));
  EXPECT_TRUE(streamed.startsWith("arguments: --follow --no-pager --output=short-precise --priority=debug -- "
                                  "_COMM=velmora + SYSLOG_IDENTIFIER=a b\n"))
      << streamed.left(200).constData();
  EXPECT_FALSE(streamed.contains("old stream"));
  // The log file must not be readable by group or others.
  EXPECT_EQ(QFileInfo(logPath(QStringLiteral("first.log"))).permissions() & (QFile::ReadOther | QFile::ReadGroup),
            QFile::Permissions());

  EXPECT_OK(client.stopStreaming(first));
  EXPECT_TRUE(processGone(pids[0]));
  EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(pids[1])));
  // The stopped file's size is taken, then the second stream is given time to write more. The
  // first file must not grow, so stopping also stops writing.
  const qint64 stoppedSize = QFileInfo(logPath(QStringLiteral("first.log"))).size();
  EXPECT_TRUE(waitUntil([&] { return readFileBytes(logPath(QStringLiteral("second.log"))).contains("line 5 "); }));
  EXPECT_EQ(QFileInfo(logPath(QStringLiteral("first.log"))).size(), stoppedSize);

  // Stopping again, or an identifier the service never gave, does nothing.
  EXPECT_OK(client.stopStreaming(first));
  EXPECT_OK(client.stopStreaming(QStringLiteral("not-a-stream")));
  // The other stream's tool must survive the repeated and unknown stops.
  EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(pids[1])));
  EXPECT_OK(client.stopStreaming(second));
  EXPECT_TRUE(processGone(pids[1]));
}

TEST_F(DebugLoggerTest, RefusesOutputOutsideTheLogFolderAndOptionsAsMatches)
{
  const QString outside = m_temporary.filePath(QStringLiteral("outside"));
  ASSERT_TRUE(writeFileBytes(outside, "keep me"));
  ASSERT_TRUE(QDir().mkpath(RLApplicationLogsFolderPath()));
  // A link inside the logs folder to a file outside it. Writing through the link must be refused,
  // so the outside file keeps its content.
  ASSERT_TRUE(QFile::link(outside, logPath(QStringLiteral("link.log"))));

  RLDebugLoggerClient client;
  // Refused cases cover names that leave the folder, an absolute path, an empty name, .., and the
  // link. They also cover matches that start with a dash, and a match whose field name before = is
  // not upper-case.
  const struct
  {
    QStringList matches;
    QString fileName;
  } refused[] = {
      {{}, QStringLiteral("../escape.log")},
      {{}, outside},
      {{}, QString()},
      {{}, QStringLiteral("..")},
      {{}, QStringLiteral("link.log")},
      {{QStringLiteral("--directory=/")}, QStringLiteral("a.log")},
      {{QStringLiteral("-f")}, QStringLiteral("a.log")},
      {{QStringLiteral("lower=case")}, QStringLiteral("a.log")},
  };
  for (const auto &request : refused) {
    auto started = client.startStreaming(request.matches, request.fileName);
    EXPECT_FALSE(started) << qPrintable(request.fileName) << " " << qPrintable(request.matches.join(u' '));
  }
  EXPECT_EQ(readFileBytes(outside), "keep me");
  EXPECT_FALSE(QFileInfo::exists(m_temporary.filePath(QStringLiteral("state/escape.log"))));
  EXPECT_FALSE(QFileInfo::exists(logPath(QStringLiteral("a.log"))));
  // No refused request started a tool, since no id was written.
  EXPECT_TRUE(readFileBytes(pidsPath()).isEmpty());

  // A tool path that does not exist must fail at start with a readable reason.
  qputenv("VELMORA_LOG_TOOL", "/nonexistent/log-tool");
  RLDebugLoggerClient missingTool;
  auto started = missingTool.startStreaming({}, QStringLiteral("b.log"));
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().localizedDescription().contains(QStringLiteral("could not be started")));
}

TEST_F(DebugLoggerTest, TheFileStopsAtItsSizeLimitAndTheToolIsReaped)
{
  // A cap of 4096 bytes. Once the cap is reached, the stream ends and its tool must be reaped
  // without a stop call.
  qputenv("VELMORA_LOG_STREAM_MAX_BYTES", "4096");
  RLDebugLoggerClient client;
  EXPECT_VALUE(client.startStreaming({}, QStringLiteral("capped.log")));
  const QList<qint64> pids = toolPids(1);
  ASSERT_EQ(pids.size(), 1);
  EXPECT_TRUE(processGone(pids[0], std::chrono::seconds(20)));
  const qint64 size = QFileInfo(logPath(QStringLiteral("capped.log"))).size();
  // The file ends a little under the cap and never goes past it: between 4001 and 4096 bytes.
  EXPECT_GT(size, 4000);
  EXPECT_LE(size, 4096);
}

TEST_F(DebugLoggerTest, StreamsEndWithTheirClientOrService)
{
  QList<qint64> pids;
  {
    // This client is destroyed at the end of the block, and both of its tools must end with it.
    RLDebugLoggerClient client;
    EXPECT_VALUE(client.startStreaming({}, QStringLiteral("a.log")));
    EXPECT_VALUE(client.startStreaming({}, QStringLiteral("b.log")));
    pids = toolPids(2);
    ASSERT_EQ(pids.size(), 2);
  }
  EXPECT_TRUE(processGone(pids[0]));
  EXPECT_TRUE(processGone(pids[1]));

  // A service killed outright takes its tools with it.
  RLDebugLoggerClient client;
  EXPECT_VALUE(client.startStreaming({}, QStringLiteral("c.log")));
  // The id file keeps every id from this test, so the count grows to 3 and the newest id is last.
  pids = toolPids(3);
  ASSERT_EQ(pids.size(), 3);
  ASSERT_GT(client.serviceProcessIdentifier(), 0);
  ::kill(pid_t(client.serviceProcessIdentifier()), SIGKILL);
  EXPECT_TRUE(processGone(pids[2]));

  // A service told to end stops its streams first.
  RLDebugLoggerClient ending;
  EXPECT_VALUE(ending.startStreaming({}, QStringLiteral("t.log")));
  pids = toolPids(4);
  ASSERT_EQ(pids.size(), 4);
  ASSERT_GT(ending.serviceProcessIdentifier(), 0);
  ::kill(pid_t(ending.serviceProcessIdentifier()), SIGTERM);
  EXPECT_TRUE(processGone(pids[3]));

  // So does a client killed outright.
  QProcess dying;
  // A separate helper program starts a stream to d.log and writes output once it has. Killed
  // outright, it cannot stop the stream itself.
  dying.start(QStringLiteral(VELMORA_DEBUG_LOGGER_TEST_CLIENT), {QStringLiteral("d.log")});
  ASSERT_TRUE(dying.waitForReadyRead(10000)) << dying.readAllStandardError().constData();
  pids = toolPids(5);
  ASSERT_EQ(pids.size(), 5);
  ASSERT_TRUE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(pids[4])));
  dying.kill();
  dying.waitForFinished();
  EXPECT_TRUE(processGone(pids[4]));
}

} // namespace
