/*
 * Tests RLLogger and its writers: level filtering, error counting, logging of error objects and
 * thrown errors, adding and removing writers, the toggle writer, the standard formatter under
 * concurrent use, and the OS log writer's level mapping. Most tests capture output with an
 * in-memory writer. The others read back a real file written through RLFileHandleLogWriter.
 */
#include "foundation/logging/RLLogger.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <thread>

using namespace velmora;

namespace {

// Collects lines in memory.
class MemoryWriter : public RLLogWriter
{
public:
  // The mutex keeps each line and its level appended together when several threads log at once.
  void logMessage(const QString &line, RLLoggerLevel level) override
  {
    std::lock_guard lock(mutex);
    lines.append(line);
    levels.append(level);
  }
  QStringList lines;
  QList<RLLoggerLevel> levels;
  std::mutex mutex;
};

QStringList fileLines(const QString &path)
{
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return {};
  // Empty parts are skipped, so the final newline adds no entry.
  return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

TEST(RLLogger, LevelFilterPassesInfoErrorAssertAndDebugOnlyWhenEnabled)
{
  auto writer = std::make_shared<MemoryWriter>();
  // The level filter starts with debug off.
  RLLogger logger(writer, std::make_shared<RLLogBasicFormatter>(), std::make_shared<RLLogLevelFilter>());
  EXPECT_FALSE(logger.debugLoggingEnabled());
  bool blockRan = false;
  logger.logDebugBlock([&] {
    blockRan = true;
    return QString("built");
  });
  logger.logDebugString("dropped");
  // The string form writes its text as given, so "%d" stays literal.
  logger.logInfoString("100%d literal");
  // The format form substitutes %ld and %@ from its arguments.
  logger.logError("code %ld: %@", 5, "bad");
  logger.logAssert("assert");
  // With debug off, the block is never called, so its text is never built.
  EXPECT_FALSE(blockRan);
  EXPECT_EQ(writer->lines, (QStringList{"100%d literal", "code 5: bad", "assert"}));

  logger.enableDebugLogging();
  EXPECT_TRUE(logger.debugLoggingEnabled());
  EXPECT_TRUE(std::static_pointer_cast<RLLogLevelFilter>(logger.filter())->debugLoggingEnabled());
  logger.logDebugBlock([] { return std::optional<QString>(); }); // absent text writes nothing
  logger.logDebugBlock([] { return QString("built"); });
  logger.logDebugMarker("stage");
  logger.logDebug([] { return QString("closure"); });
  // The first three lines are from before; the marker line gets a fixed prefix and a space before
  // its text.
  EXPECT_EQ(writer->lines.mid(3),
            (QStringList{"built", QString::fromUtf8("\xE2\x9E\xA1\xEF\xB8\x8F stage"), "closure"}));
  EXPECT_EQ(writer->levels.last(), RLLoggerLevelDebug);
}

TEST(RLLogger, ErrorsAreCountedEvenWhenFilteredButAssertsNever)
{
  class DropAll : public RLLogFilter
  {
  public:
    bool filterAllowsMessage(const std::optional<QString> &, RLLoggerLevel) override { return false; }
  };
  auto writer = std::make_shared<MemoryWriter>();
  // A null formatter is accepted and messages pass unformatted.
  RLLogger logger(writer, nullptr, std::make_shared<DropAll>());
  logger.logError("one");
  logger.logErrorString("two");
  logger.logAssert("never counted");
  // Both error calls are counted though the filter drops them; the assert is not.
  EXPECT_EQ(logger.numErrorsLogged(), 2);
  EXPECT_TRUE(writer->lines.isEmpty());
  EXPECT_FALSE(logger.debugLoggingEnabled()); // the filter answers no for level 1
}

TEST(RLLogger, LogErrorObjectSkipsCancellationsAndAddsTheCallStack)
{
  auto writer = std::make_shared<MemoryWriter>();
  RLLogger logger(writer, nullptr, nullptr);
  // This domain and code are handled as a cancellation: returned unchanged, not written and not
  // counted.
  const RLError cancelled(NSCocoaErrorDomain, 3072);
  EXPECT_EQ(logger.logErrorObject(cancelled), cancelled);
  EXPECT_EQ(logger.numErrorsLogged(), 0);
  // A null error is returned as null and nothing is logged.
  EXPECT_TRUE(logger.logErrorObject(RLError()).isNull());

  // Each logged error returns null and is written as "An error occurred (code): description", with
  // any recovery suggestion in parentheses and any call stack on its own line.
  EXPECT_TRUE(logger.logErrorObject(RLError("D", 7, {{NSLocalizedDescriptionKey, QString("Broken")}})).isNull());
  EXPECT_TRUE(logger
                  .logErrorObject(RLError("D", 8,
                                          {{NSLocalizedDescriptionKey, QString("Broken")},
                                           {NSLocalizedRecoverySuggestionErrorKey, QString("Retry")},
                                           {RLExceptionCallStackSymbolsKey, QString("frame 0")}}))
                  .isNull());
  EXPECT_EQ(writer->lines, (QStringList{"An error occurred (7): Broken", "An error occurred (8): Broken (Retry)",
                                        "Exception call stack: frame 0"}));
  // The count reaches three for two error objects, matching the three lines written.
  EXPECT_EQ(logger.numErrorsLogged(), 3);
}

TEST(RLLogger, LogThrownErrorLogsMessageAndSwallowsTheError)
{
  auto writer = std::make_shared<MemoryWriter>();
  RLLogger logger(writer, nullptr, nullptr);
  const RLError failure("D", 9, {{NSLocalizedDescriptionKey, QString("Disk gone")}});
  // The thrown error is caught and the result is an empty optional.
  const auto result = logger.logThrownError("Loading", [&]() -> int { throw RLErrorException(failure); });
  EXPECT_FALSE(result.has_value());
  ASSERT_EQ(writer->lines.size(), 1);
  // The full printed form names the object's address, so compare around it.
  const QString line = writer->lines.first();
  EXPECT_TRUE(line.startsWith("Loading: ")) << line.toStdString();
  EXPECT_TRUE(line.contains("code=9") && line.contains("Disk gone")) << line.toStdString();
  // Without a throw the value passes through and the error count stays at 1.
  EXPECT_EQ(logger.logThrownError("unused", [] { return 4; }), std::optional<int>(4));
  EXPECT_EQ(logger.numErrorsLogged(), 1);
}

TEST(RLLogger, AddAndRemoveWritersAndToggleWriter)
{
  QTemporaryDir dir;
  const QString path = dir.filePath("a.log");
  auto file = RLFileHandleLogWriter::fileHandleForLoggingAtPath(path, 0600);
  ASSERT_TRUE(file);
  auto memory = std::make_shared<MemoryWriter>();
  RLLogger logger(file, nullptr, nullptr);
  // Adding a second writer replaces the single writer with a composite holding both.
  logger.addWriter(memory);
  logger.logInfoString("both");
  auto composite = std::dynamic_pointer_cast<RLArrayCompositeLogWriter>(logger.writer());
  ASSERT_TRUE(composite);
  EXPECT_EQ(composite->elements().size(), 2);
  logger.removeWriter(memory);
  logger.logInfoString("file only");
  EXPECT_EQ(fileLines(path), (QStringList{"both", "file only"}));
  EXPECT_EQ(memory->lines, QStringList{"both"});

  auto toggled = std::make_shared<MemoryWriter>();
  RLToggleLogWriter toggle(toggled);
  toggle.setWritingEnabled(false);
  toggle.logMessage("dropped", 2);
  toggle.setWritingEnabled(true);
  toggle.logMessage("kept", 2);
  // With no sub-writer, messages are swallowed.
  toggle.setSubWriter(nullptr);
  toggle.logMessage("swallowed", 2);
  EXPECT_EQ(toggled->lines, QStringList{"kept"});
  // The debug dictionary reports the current enabled state.
  EXPECT_EQ(toggle.debugDictionary().value("writingEnabled").toBool(), true);

  // A file whose parent folder does not exist gives no writer.
  EXPECT_FALSE(RLFileHandleLogWriter::fileHandleForLoggingAtPath(dir.filePath("no/such/dir.log"), 0600));
}

TEST(RLLogger, StandardFormatterStampsLinesAndThreadsNeverInterleave)
{
  QTemporaryDir dir;
  const QString path = dir.filePath("threads.log");
  // The standard formatter prefixes each line with a millisecond timestamp and a space.
  auto logger = std::make_shared<RLLogger>(RLFileHandleLogWriter::fileHandleForLoggingAtPath(path, 0600),
                                           std::make_shared<RLLogStandardFormatter>(), nullptr);
  const QString payload(300, u'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i)
        logger->logInfo("%d %@", t, payload);
    });
  for (auto &thread : threads)
    thread.join();
  const QStringList lines = fileLines(path);
  ASSERT_EQ(lines.size(), 800);
  // Matching the whole line proves that each write landed intact: one thread index and exactly 300
  // x's, with no other thread's text mixed in.
  const QRegularExpression shape("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} [0-3] x{300}$");
  for (const QString &line : lines)
    ASSERT_TRUE(shape.match(line).hasMatch()) << line.left(60).toStdString();
}

TEST(RLLogger, OSLogWriterMapsLevelsAndHonoursTheEnabledCheck)
{
  class Recording : public RLOSLogHandle
  {
  public:
    Recording() : RLOSLogHandle("com.example", "test") {}
    // Records each line instead of emitting it.
    void emitLine(Type type, const QString &line) const override { emitted.append({type, line}); }
    mutable QList<std::pair<Type, QString>> emitted;
  };
  auto handle = std::make_shared<Recording>();
  RLOSLogWriter writer(handle);
  // Levels 3 and 4 map to Error, 2 and unknown levels to Info, and level 1 to Debug when debug is
  // enabled.
  for (RLLoggerLevel level : {1, 2, 3, 4, 0, 9})
    writer.logMessage(QString::number(level), level);
  using T = RLOSLogHandle::Type;
  // Debug is off by default, so level 1 is not emitted.
  const QList<std::pair<T, QString>> expected{
      {T::Info, "2"}, {T::Error, "3"}, {T::Error, "4"}, {T::Info, "0"}, {T::Info, "9"}};
  EXPECT_EQ(handle->emitted, expected);
  // Debug enabled on the handle lets level 1 through as Debug.
  handle->setDebugEnabled(true);
  writer.logMessage("dbg", 1);
  EXPECT_EQ(handle->emitted.last(), std::make_pair(T::Debug, QString("dbg")));
}
