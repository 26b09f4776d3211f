// The direct store's reading of the real libraries, printed by scripts/inspect-library --store direct, against the
// format layer's own reading (scripts/inspect-library), the photo framework store's reading (--store photokit) and
// the independent reader's facts (expected/NAME.json).
#include "tests/stores/InspectLibraryTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>

using namespace velmora;
using test::byUuid;
using test::expectedFacts;
using test::jsonText;
using test::runJson;

namespace {

// Every file below the folder with its size: what "nothing of the library is written" is checked by.
QMap<QString, qint64> treeOf(const QString &folder)
{
  QMap<QString, qint64> files;
  QDir root(folder);
  for (const QFileInfo &info : root.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
    if (info.isDir() && !info.isSymLink()) {
      const QMap<QString, qint64> below = treeOf(info.filePath());
      for (auto it = below.cbegin(); it != below.cend(); ++it)
        files.insert(it.key(), it.value());
    } else {
      files.insert(info.filePath(), info.size());
    }
  }
  return files;
}

class InspectLibraryDirect : public ::testing::TestWithParam<const char *>
{};

} // namespace

TEST_P(InspectLibraryDirect, theStoreShowsWhatTheFormatLayerAndThePhotoFrameworkStoreRead)
{
  VELMORA_REQUIRE_FIXTURES();
  const QString fixture = QString::fromLatin1(GetParam());
  QTemporaryDir folder;
  const QString path = test::copyFixtureLibrary(fixture, folder);
  if (path.isEmpty())
    GTEST_SKIP() << "fixture " << GetParam() << " not found";

  const QMap<QString, qint64> before = treeOf(path);
  const QJsonObject store = runJson(QStringLiteral(VELMORA_INSPECT_DIRECT), {path});
  EXPECT_EQ(treeOf(path), before) << "the library is read from a snapshot outside it";
  const QJsonObject format = runJson(QStringLiteral(VELMORA_INSPECT_LIBRARY), {path});
  const QJsonObject photoKit = runJson(QStringLiteral(VELMORA_INSPECT_PHOTOKIT), {path});
  ASSERT_FALSE(store.isEmpty());
  ASSERT_FALSE(format.isEmpty());
  ASSERT_FALSE(photoKit.isEmpty());

  // Assets: exactly the rows that are neither hidden nor in the trash, with the format layer's values.
  const QMap<QString, QJsonObject> formatAssets = byUuid(format.value(QStringLiteral("assets")));
  const QMap<QString, QJsonObject> storeAssets = byUuid(store.value(QStringLiteral("assets")));
  QSet<QString> shown;
  for (const QJsonObject &asset : formatAssets)
    if (!asset.value(QStringLiteral("hidden")).toBool() && !asset.value(QStringLiteral("trashed")).toBool())
      shown.insert(asset.value(QStringLiteral("uuid")).toString());
  EXPECT_EQ(QSet<QString>(storeAssets.keyBegin(), storeAssets.keyEnd()), shown);
  for (const QJsonObject &asset : storeAssets) {
    const QJsonObject reference = formatAssets.value(asset.value(QStringLiteral("uuid")).toString());
    for (const char *key : {"filename", "originalFilename", "kind", "favorite", "title", "caption", "keywords",
                            "latitude", "longitude", "width", "height", "hasAdjustments", "date"})
      EXPECT_EQ(jsonText(asset.value(QLatin1String(key))), jsonText(reference.value(QLatin1String(key))))
          << qPrintable(fixture) << " " << qPrintable(asset.value(QStringLiteral("uuid")).toString()) << " " << key;
  }

  // The photo framework store shows the same photos with the same values, and the same albums and folders. (Each
  // store works the type out its own way for the oldest libraries, so the type is not compared.)
  const QMap<QString, QJsonObject> photoKitAssets = byUuid(photoKit.value(QStringLiteral("assets")));
  EXPECT_EQ(QSet<QString>(storeAssets.keyBegin(), storeAssets.keyEnd()),
            QSet<QString>(photoKitAssets.keyBegin(), photoKitAssets.keyEnd()));
  for (const QJsonObject &asset : storeAssets) {
    const QJsonObject other = photoKitAssets.value(asset.value(QStringLiteral("uuid")).toString());
    for (const char *key : {"filename", "originalFilename", "kind", "favorite", "title", "caption", "keywords",
                            "latitude", "longitude", "width", "height", "hasAdjustments", "date", "original"})
      EXPECT_EQ(jsonText(asset.value(QLatin1String(key))), jsonText(other.value(QLatin1String(key))))
          << qPrintable(fixture) << " " << qPrintable(asset.value(QStringLiteral("uuid")).toString()) << " " << key;
  }
  const QMap<QString, QJsonObject> storeAlbums = byUuid(store.value(QStringLiteral("albums")));
  const QMap<QString, QJsonObject> photoKitAlbums = byUuid(photoKit.value(QStringLiteral("albums")));
  EXPECT_EQ(QSet<QString>(storeAlbums.keyBegin(), storeAlbums.keyEnd()),
            QSet<QString>(photoKitAlbums.keyBegin(), photoKitAlbums.keyEnd()))
      << qPrintable(fixture);
  for (const QJsonObject &album : storeAlbums) {
    const QJsonObject other = photoKitAlbums.value(album.value(QStringLiteral("uuid")).toString());
    for (const char *key : {"title", "kind", "parentUuid", "assets"})
      EXPECT_EQ(jsonText(album.value(QLatin1String(key))), jsonText(other.value(QLatin1String(key))))
          << qPrintable(fixture) << " album " << qPrintable(album.value(QStringLiteral("uuid")).toString()) << " "
          << key;
  }
  EXPECT_EQ(jsonText(store.value(QStringLiteral("folders"))), jsonText(photoKit.value(QStringLiteral("folders"))))
      << qPrintable(fixture);

  // Every regular album of the format layer outside the trash is there, with the members the store shows.
  for (const QJsonValue &value : format.value(QStringLiteral("albums")).toArray()) {
    const QJsonObject album = value.toObject();
    if (album.value(QStringLiteral("kind")).toInt() != 2 || album.value(QStringLiteral("trashed")).toBool())
      continue;
    const QString uuid = album.value(QStringLiteral("uuid")).toString();
    ASSERT_TRUE(storeAlbums.contains(uuid)) << qPrintable(fixture) << " album " << qPrintable(uuid);
    QJsonArray members;
    for (const QJsonValue &member : album.value(QStringLiteral("assets")).toArray())
      if (shown.contains(member.toString()))
        members.append(member);
    EXPECT_EQ(jsonText(storeAlbums.value(uuid).value(QStringLiteral("title"))),
              jsonText(album.value(QStringLiteral("title"))));
    EXPECT_EQ(jsonText(storeAlbums.value(uuid).value(QStringLiteral("assets"))), jsonText(members))
        << qPrintable(fixture) << " album " << qPrintable(uuid);
  }

  // The independent reader: photos outside the trash, less the hidden ones the store leaves out.
  const QJsonObject expected = expectedFacts(fixture);
  if (expected.isEmpty())
    return;
  qint64 hiddenOutsideTrash = 0;
  for (const QJsonObject &asset : formatAssets)
    if (asset.value(QStringLiteral("hidden")).toBool() && !asset.value(QStringLiteral("trashed")).toBool())
      ++hiddenOutsideTrash;
  EXPECT_EQ(storeAssets.size(), expected.value(QStringLiteral("PHOTOS_NOT_IN_TRASH_LEN")).toInt() - hiddenOutsideTrash);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, InspectLibraryDirect,
                         ::testing::Values("Test-15.4.1.photoslibrary", "Test-14.6.0.photoslibrary",
                                           "Test-13.0.0.photoslibrary", "Test-10.15.7.photoslibrary",
                                           "Test-Movie-5_0.photoslibrary", "Test-RAW-10.15.1.photoslibrary"));
