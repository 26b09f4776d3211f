/*
 * Checks the preferences store: where each domain's property-list file lies under the platform
 * root, reading, writing and updating whole domains, and the command-line tool that exports and
 * imports them. Before each test the fixture points VELMORA_PLATFORM_ROOT at a fresh temporary
 * folder and fixes the machine identifier fact, so paths and by-host file names come out the same
 * on every run; TearDown clears the variable. The tests call pathForDomain, readDomain,
 * writeDomain and updateDomain directly, and they run the tool as a child process through runTool,
 * which checks exit codes 0, 1 and 2. They also check that refused commands leave the domain as it
 * was.
 */
#include "platform/preferences/PreferencesStore.h"

#include "foundation/runtime/RLPropertyList.h"
#include "platform/systemfacts/SystemFacts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace velmora;
using namespace velmora::preferences;

namespace {

class PreferencesStoreTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // If the temporary root could not be made, the ASSERT in SetUp stops the test before its body
    // runs.
    ASSERT_TRUE(m_root.isValid());
    qputenv("VELMORA_PLATFORM_ROOT", QFile::encodeName(m_root.path()));
    // setFact writes under the root set on the line above, so it must come after qputenv. The
    // fixed identifier is the one that shows up in by-host file names.
    ASSERT_TRUE(systemfacts::setFact(QStringLiteral("MachineIdentifier"),
                                     QStringLiteral("00000000-1111-2222-3333-444444444444")));
  }
  void TearDown() override { qunsetenv("VELMORA_PLATFORM_ROOT"); }

  // Runs the export/import tool; answers its exit status.
  int runTool(const QStringList &arguments, QByteArray *output = nullptr)
  {
    // Answers -1 when the tool does not finish within 20 s or does not exit normally, so a hang or
    // crash is never read as an exit code.
    QProcess tool;
    tool.start(defaultsToolPath(), arguments);
    if (!tool.waitForFinished(20000))
      return -1;
    if (output)
      *output = tool.readAllStandardOutput();
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
  }

  QTemporaryDir m_root;
};

// Host::Current puts the machine identifier into the file name. Host::Any with User::Any uses the
// Library folder at the root instead of the user's home.
TEST_F(PreferencesStoreTest, DomainsLieWhereThePlatformKeepsThem)
{
  const QString home = m_root.path() + QStringLiteral("/Users/") + userName();
  const QString id = QStringLiteral("com.apple.Photos");
  EXPECT_EQ(pathForDomain(Domain::application(id)),
            home + QStringLiteral("/Library/Preferences/com.apple.Photos.plist"));
  EXPECT_EQ(
      pathForDomain({id, Host::Current, User::Current, false}),
      home + QStringLiteral("/Library/Preferences/ByHost/com.apple.Photos.00000000-1111-2222-3333-444444444444.plist"));
  EXPECT_EQ(pathForDomain({id, Host::Any, User::Any, false}),
            m_root.path() + QStringLiteral("/Library/Preferences/com.apple.Photos.plist"));
  EXPECT_EQ(pathForDomain(Domain::sandboxed(id)),
            home +
                QStringLiteral("/Library/Containers/com.apple.Photos/Data/Library/Preferences/com.apple.Photos.plist"));
  // An empty id, ".", "..", or an id holding a slash gives no path, and both reading and writing
  // that domain fail.
  for (const QString &bad : {QString(), QStringLiteral(".."), QStringLiteral("."), QStringLiteral("a/b")}) {
    EXPECT_TRUE(pathForDomain(Domain::application(bad)).isEmpty()) << qPrintable(bad);
    EXPECT_FALSE(readDomain(Domain::application(bad)));
    EXPECT_FALSE(writeDomain(Domain::application(bad), {}));
  }
}

TEST_F(PreferencesStoreTest, WholeDomainRoundTripsAndMissingReadsEmpty)
{
  const Domain domain = Domain::sandboxed(QStringLiteral("com.apple.Photos"));
  // A domain with no file yet reads as success with an empty map, unlike a damaged file, which is
  // an error.
  auto empty = readDomain(domain);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->isEmpty());
  const QVariantMap values{{QStringLiteral("IPXDefaultHasBeenLaunched"), true},
                           {QStringLiteral("nested"), QVariantMap{{QStringLiteral("n"), qint64(5)}}},
                           {QStringLiteral("data"), QByteArray("\x01\x02", 2)}};
  ASSERT_TRUE(writeDomain(domain, values));
  auto read = readDomain(domain);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, values);
  const QString path = pathForDomain(domain);
  // Only the owner may read or write the file: the group and other read and write bits must all be
  // clear.
  EXPECT_EQ(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
            QFile::Permissions());
  // Written in binary form; an XML file written by someone else reads the same.
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // A binary property list starts with the magic "bplist".
  EXPECT_TRUE(file.read(6) == "bplist");
  file.close();
  // The file is rewritten in XML form behind the store's back; reading it must give the same
  // values.
  ASSERT_TRUE(RLPropertyList::writeFile(values, path, RLPropertyListFormat::XML));
  EXPECT_EQ(*readDomain(domain), values);
  // No temporary file is left beside the domain.
  const QStringList entries = QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden);
  for (const QString &entry : entries)
    EXPECT_TRUE(entry == QStringLiteral("com.apple.Photos.plist") || entry.endsWith(QStringLiteral(".lock")))
        << qPrintable(entry);
}

TEST_F(PreferencesStoreTest, MalformedOrForeignFilesAreErrorsNotEmptyDomains)
{
  const Domain domain = Domain::application(QStringLiteral("com.example.bad"));
  const QString path = pathForDomain(domain);
  QDir().mkpath(QFileInfo(path).path());
  struct Case
  {
    const char *name;
    QByteArray bytes;
  };
  const QList<Case> cases{
      {"garbage", QByteArray("not a property list")},
      {"truncated binary", QByteArray("bplist00\xd1\x01\x02", 11)},
      {"array", RLPropertyList::dataFromValue(QVariantList{1, 2}, RLPropertyListFormat::XML).value()}};
  for (const Case &c : cases) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(c.bytes);
    file.close();
    EXPECT_FALSE(readDomain(domain)) << c.name;
  }
  // Root can read a file without read permission, so the write-only case is checked only when the
  // test does not run as root.
  if (::geteuid() != 0) {
    QFile::setPermissions(path, QFile::WriteOwner);
    EXPECT_FALSE(readDomain(domain));
  }
}

// 4 threads of 25 updates each must reach a count of 100, which only holds if each read, change
// and write happens as one step. The size of 5 is the count plus one "threadN" key per thread.
TEST_F(PreferencesStoreTest, ConcurrentUpdatesLoseNoChange)
{
  const Domain domain = Domain::application(QStringLiteral("com.example.counter"));
  constexpr int threads = 4;
  constexpr int rounds = 25;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i)
        EXPECT_TRUE(updateDomain(domain, [&](QVariantMap &values) {
          values.insert(QStringLiteral("count"), values.value(QStringLiteral("count")).toLongLong() + 1);
          values.insert(QStringLiteral("thread%1").arg(t), i);
          return true;
        }));
    });
  for (std::thread &worker : workers)
    worker.join();
  auto values = readDomain(domain);
  ASSERT_TRUE(values);
  EXPECT_EQ(values->value(QStringLiteral("count")).toLongLong(), threads * rounds);
  EXPECT_EQ(values->size(), threads + 1);
}

TEST_F(PreferencesStoreTest, ToolExportsAndImportsTheContainerDomainWhenThereIsOne)
{
  const QString id = QStringLiteral("com.apple.Photos");
  // With only the plain domain, export writes that one. Once a container domain exists, export and
  // import use the container, and the plain domain keeps "plain".
  ASSERT_TRUE(writeDomain(Domain::application(id), {{QStringLiteral("where"), QStringLiteral("plain")}}));
  QTemporaryDir exchange;
  const QString file = exchange.path() + QStringLiteral("/out.plist");
  ASSERT_EQ(runTool({QStringLiteral("export"), id, file}), 0);
  EXPECT_EQ(RLPropertyList::readFile(file).value_or(QVariant()).toMap().value(QStringLiteral("where")),
            QStringLiteral("plain"));

  ASSERT_TRUE(writeDomain(Domain::sandboxed(id), {{QStringLiteral("where"), QStringLiteral("container")}}));
  ASSERT_EQ(runTool({QStringLiteral("export"), id, file}), 0);
  EXPECT_EQ(RLPropertyList::readFile(file).value_or(QVariant()).toMap().value(QStringLiteral("where")),
            QStringLiteral("container"));

  ASSERT_TRUE(
      RLPropertyList::writeFile(QVariantMap{{QStringLiteral("k"), qint64(1)}}, file, RLPropertyListFormat::Binary));
  ASSERT_EQ(runTool({QStringLiteral("import"), id, file}), 0);
  EXPECT_EQ(*readDomain(Domain::sandboxed(id)), (QVariantMap{{QStringLiteral("k"), qint64(1)}}));
  EXPECT_EQ(readDomain(Domain::application(id))->value(QStringLiteral("where")), QStringLiteral("plain"));

  QByteArray output;
  // "-" as the file sends the export to standard output, which is parsed here with valueFromData.
  ASSERT_EQ(runTool({QStringLiteral("export"), id, QStringLiteral("-")}, &output), 0);
  EXPECT_EQ(RLPropertyList::valueFromData(output).value_or(QVariant()).toMap().value(QStringLiteral("k")), qint64(1));
}

TEST_F(PreferencesStoreTest, ToolRefusesBadInputAndChangesNothing)
{
  const QString id = QStringLiteral("com.example.tool");
  ASSERT_TRUE(writeDomain(Domain::application(id), {{QStringLiteral("keep"), true}}));
  QTemporaryDir exchange;
  const QString bad = exchange.path() + QStringLiteral("/bad.plist");
  QFile file(bad);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("<plist><array><integer>1</integer></array></plist>");
  file.close();
  EXPECT_EQ(runTool({QStringLiteral("import"), id, bad}), 1);
  EXPECT_EQ(runTool({QStringLiteral("import"), id, exchange.path() + QStringLiteral("/missing.plist")}), 1);
  EXPECT_EQ(runTool({QStringLiteral("import"), QStringLiteral("../escape"), bad}), 1);
  EXPECT_EQ(runTool({QStringLiteral("frobnicate"), id, bad}), 2);
  EXPECT_EQ(*readDomain(Domain::application(id)), (QVariantMap{{QStringLiteral("keep"), true}}));
}

TEST_F(PreferencesStoreTest, ToolReportsAFullDiskAsAFailure)
{
  const QString id = QStringLiteral("com.example.full");
  ASSERT_TRUE(writeDomain(Domain::application(id), {{QStringLiteral("k"), QString(8192, QLatin1Char('x'))}}));
  // Every write to /dev/full fails with no space left, so the tool must notice the failed write
  // and exit 1.
  EXPECT_EQ(runTool({QStringLiteral("export"), id, QStringLiteral("/dev/full")}), 1);

  QProcess tool;
  // Here the tool's standard output is /dev/full itself, and its error message must name standard
  // output.
  tool.setStandardOutputFile(QStringLiteral("/dev/full"));
  tool.start(defaultsToolPath(), {QStringLiteral("export"), id, QStringLiteral("-")});
  ASSERT_TRUE(tool.waitForFinished(20000));
  EXPECT_EQ(tool.exitCode(), 1);
  EXPECT_TRUE(tool.readAllStandardError().contains("standard output"));
}

TEST_F(PreferencesStoreTest, AFifoInPlaceOfAFileIsRefusedWithoutBlocking)
{
  const QString id = QStringLiteral("com.example.fifo");
  const QString path = pathForDomain(Domain::application(id));
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
  ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
  ::alarm(20); // blocking fails the test instead of hanging it
  // A FIFO with no writer would block an open for reading, so readDomain must refuse it without
  // waiting on it.
  const auto values = readDomain(Domain::application(id));
  ::alarm(0);
  EXPECT_FALSE(values);

  QTemporaryDir exchange;
  const QString fifo = exchange.path() + QStringLiteral("/in.plist");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  // The tool likewise refuses a FIFO given as the file to import.
  EXPECT_EQ(runTool({QStringLiteral("import"), QStringLiteral("com.example.other"), fifo}), 1);
}

} // namespace
