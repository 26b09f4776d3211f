// scripts/inspect-library --info: the library facts as JSON, for comparison with other readers.
#include "platform/photolibrary/LibraryBuilder.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Runs the inspect-library-info program that sits next to the test binary and waits up to 60
// seconds. The program must exit with code 0 even when the library cannot be read. Its standard
// output is parsed as JSON; output that is not a JSON object yields an empty QJsonObject.
QJsonObject inspect(const QString &library)
{
  QProcess tool;
  tool.start(QCoreApplication::applicationDirPath() + QStringLiteral("/inspect-library-info"), {library});
  EXPECT_TRUE(tool.waitForFinished(60000));
  // Standard error is streamed into the failure message so that a tool failure shows its own
  // reason.
  EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
  return QJsonDocument::fromJson(tool.readAllStandardOutput()).object();
}

TEST(InspectLibraryInfoTest, PrintsTheFactsOfABuilderLibrary)
{
  QTemporaryDir dir;
  const QString path = dir.path() + QStringLiteral("/Built.photoslibrary");
  // The builder makes an empty library from the given version string; the values checked below are
  // what the tool reports for that library.
  ASSERT_TRUE(photolibrary::LibraryBuilder::createEmpty(path, QStringLiteral("10.15.7")));
  const QJsonObject json = inspect(path);
  EXPECT_EQ(json.value(QStringLiteral("type")), QStringLiteral("Photos"));
  EXPECT_EQ(json.value(QStringLiteral("versionNumber")), QStringLiteral("5.1"));
  EXPECT_EQ(json.value(QStringLiteral("photoKitModelVersion")).toInteger(), 13703);
  const QJsonObject model = json.value(QStringLiteral("dataModelVersion")).toObject();
  EXPECT_EQ(model.value(QStringLiteral("metaSchemaVersion")).toInteger(), 3);
  EXPECT_EQ(model.value(QStringLiteral("librarySchemaVersion")).toInteger(), 5001);
  const QJsonObject application = json.value(QStringLiteral("application")).toObject();
  EXPECT_EQ(application.value(QStringLiteral("name")), QStringLiteral("Photos"));
  EXPECT_EQ(application.value(QStringLiteral("version")), QStringLiteral("5.1"));

  // A plain temporary folder is not a library. The tool still exits with code 0, but reports a
  // null data-model version and a non-empty error object.
  const QJsonObject missing = inspect(dir.path());
  EXPECT_TRUE(missing.value(QStringLiteral("dataModelVersion")).isNull());
  EXPECT_FALSE(missing.value(QStringLiteral("error")).toObject().isEmpty());
}

TEST(InspectLibraryInfoTest, PrintsTheFactsOfEveryFixtureLibrary)
{
  VELMORA_REQUIRE_FIXTURES();
  const QStringList names =
      QDir(test::fixturesDir() + QStringLiteral("/libraries")).entryList({QStringLiteral("*library")}, QDir::Dirs);
  for (const QString &name : names) {
    QTemporaryDir into;
    // Each fixture is copied into its own temporary folder, so the tool reads a copy and leaves
    // the fixture as it was.
    const QString path = test::copyFixtureLibrary(name, into);
    const QJsonObject json = inspect(path);
    // The checks ask only that each fact is present, since the values differ from one fixture to
    // the next.
    EXPECT_FALSE(json.value(QStringLiteral("type")).toString().isEmpty()) << qPrintable(name);
    EXPECT_FALSE(json.value(QStringLiteral("versionNumber")).isNull()) << qPrintable(name);
    EXPECT_FALSE(json.value(QStringLiteral("application")).toObject().isEmpty()) << qPrintable(name);
  }
}

} // namespace
