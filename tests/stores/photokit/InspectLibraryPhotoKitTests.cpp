// The photo framework store's reading of the real libraries, printed by scripts/inspect-library --store photokit,
// against the format layer's own reading (scripts/inspect-library) and the independent reader's facts
// (expected/NAME.json).
#include "tests/stores/InspectLibraryTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

using namespace velmora;
using test::byUuid;
using test::expectedFacts;
using test::ProgramRun;
using test::runOnLibrary;

namespace {

class InspectLibraryPhotoKit : public ::testing::TestWithParam<const char *>
{};

} // namespace

TEST_P(InspectLibraryPhotoKit, theStoreShowsWhatTheFormatLayerReadsAndTheReferenceCounts)
{
  VELMORA_REQUIRE_FIXTURES();
  const QString fixture = QString::fromLatin1(GetParam());
  QTemporaryDir folder;
  const QString path = test::copyFixtureLibrary(fixture, folder);
  if (path.isEmpty())
    GTEST_SKIP() << "fixture " << GetParam() << " not found";

  const ProgramRun directRun = runOnLibrary(QStringLiteral(VELMORA_INSPECT_LIBRARY), {path});
  ASSERT_EQ(directRun.exitCode, 0) << qPrintable(directRun.errors);
  const QJsonObject direct = QJsonDocument::fromJson(directRun.output).object();
  const ProgramRun storeRun = runOnLibrary(QStringLiteral(VELMORA_INSPECT_PHOTOKIT), {path});
  ASSERT_EQ(storeRun.exitCode, 0) << qPrintable(storeRun.errors);
  const QJsonObject store = QJsonDocument::fromJson(storeRun.output).object();
  ASSERT_FALSE(direct.isEmpty());
  ASSERT_FALSE(store.isEmpty());

  // Assets: exactly the rows that are neither hidden nor in the trash, each with the same values. The stored file
  // name and the original are the framework's, the rest is what the store's assets answer.
  const QMap<QString, QJsonObject> directAssets = byUuid(direct.value(QStringLiteral("assets")).toArray());
  const QMap<QString, QJsonObject> storeAssets = byUuid(store.value(QStringLiteral("assets")).toArray());
  QSet<QString> shown;
  for (const QJsonObject &asset : directAssets)
    if (!asset.value(QStringLiteral("hidden")).toBool() && !asset.value(QStringLiteral("trashed")).toBool())
      shown.insert(asset.value(QStringLiteral("uuid")).toString());
  EXPECT_EQ(QSet<QString>(storeAssets.keyBegin(), storeAssets.keyEnd()), shown);
  for (const QJsonObject &asset : storeAssets) {
    const QJsonObject reference = directAssets.value(asset.value(QStringLiteral("uuid")).toString());
    for (const char *key : {"originalFilename", "kind", "favorite", "title", "caption", "keywords", "latitude",
                            "longitude", "width", "height", "hasAdjustments", "date"})
      EXPECT_EQ(asset.value(QLatin1String(key)), reference.value(QLatin1String(key)))
          << qPrintable(fixture) << " " << qPrintable(asset.value(QStringLiteral("uuid")).toString()) << " " << key;
  }

  // Albums: every regular album of the format layer's reading outside the trash is in the store's tree with the
  // same title, parent and members that the store shows.
  const QMap<QString, QJsonObject> storeAlbums = byUuid(store.value(QStringLiteral("albums")).toArray());
  for (const QJsonValue &value : direct.value(QStringLiteral("albums")).toArray()) {
    const QJsonObject album = value.toObject();
    if (album.value(QStringLiteral("kind")).toInt() != 2 || album.value(QStringLiteral("trashed")).toBool())
      continue;
    const QString uuid = album.value(QStringLiteral("uuid")).toString();
    ASSERT_TRUE(storeAlbums.contains(uuid)) << qPrintable(fixture) << " album " << qPrintable(uuid);
    const QJsonObject mine = storeAlbums.value(uuid);
    EXPECT_EQ(mine.value(QStringLiteral("title")), album.value(QStringLiteral("title")));
    QJsonArray members;
    for (const QJsonValue &member : album.value(QStringLiteral("assets")).toArray())
      if (shown.contains(member.toString()))
        members.append(member);
    EXPECT_EQ(mine.value(QStringLiteral("assets")).toArray(), members)
        << qPrintable(fixture) << " album " << qPrintable(uuid);
  }

  // The independent reader: photos outside the trash (the store leaves the hidden ones out as well) and the
  // photos each album title shows.
  const QJsonObject expected = expectedFacts(fixture);
  if (expected.isEmpty())
    return;
  qint64 hiddenOutsideTrash = 0;
  for (const QJsonObject &asset : directAssets)
    if (asset.value(QStringLiteral("hidden")).toBool() && !asset.value(QStringLiteral("trashed")).toBool())
      ++hiddenOutsideTrash;
  EXPECT_EQ(storeAssets.size(), expected.value(QStringLiteral("PHOTOS_NOT_IN_TRASH_LEN")).toInt() - hiddenOutsideTrash);
  QMap<QString, int> shownByTitle;
  for (const QJsonObject &album : storeAlbums)
    shownByTitle[album.value(QStringLiteral("title")).toString()] +=
        album.value(QStringLiteral("assets")).toArray().size();
  const QJsonObject albumDict = expected.value(QStringLiteral("ALBUM_DICT")).toObject();
  // Hidden photos count there but are not shown here.
  for (auto it = albumDict.begin(); it != albumDict.end(); ++it) {
    EXPECT_TRUE(shownByTitle.contains(it.key())) << qPrintable(fixture) << " " << qPrintable(it.key());
    EXPECT_LE(shownByTitle.value(it.key()), it.value().toInt()) << qPrintable(fixture) << " " << qPrintable(it.key());
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, InspectLibraryPhotoKit,
                         ::testing::Values("Test-15.4.1.photoslibrary", "Test-14.6.0.photoslibrary",
                                           "Test-13.0.0.photoslibrary", "Test-10.15.7.photoslibrary",
                                           "Test-Movie-5_0.photoslibrary", "Test-RAW-10.15.1.photoslibrary"));
