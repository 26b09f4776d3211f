/*
 * Checks the records passed between the store and its migration service, and the path check
 * applied to paths the service reports. KLAssetInfo and KLCollectionInfo encode to a QVariantMap
 * and decode back to an equal record; decoding refuses a value of the wrong type, or the wrong
 * class key, with XPCErrorReplyInvalid. everyFieldSet gives a record with every field filled as
 * the baseline for the round trip and the refusals. KLCheckedServicePath is fed paths inside,
 * beside and outside a temporary library root.
 */
#include "platform/xpc/XPCInterface.h"
#include "stores/migration/KLMigratedStoreService.h"
#include "stores/migration/KLMigratorRecords.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace velmora;

namespace {

// Every field has a non-default value, including a non-ASCII keyword, so a field lost in the round
// trip shows up as a mismatch.
KLAssetInfo everyFieldSet()
{
  KLAssetInfo info;
  info.uuid = QStringLiteral("RgISIEPbThGVoco5LyiLjQ");
  info.typeIdentifier = QStringLiteral("public.jpeg");
  info.name = QStringLiteral("wedding");
  info.filename = QStringLiteral("wedding.jpg");
  info.fileSize = 463959;
  info.date = QDateTime::fromSecsSinceEpoch(1555339224, Qt::UTC);
  info.modificationDate = QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC);
  info.imageDate = QDateTime::fromSecsSinceEpoch(1555339000, Qt::UTC);
  info.imageTimeZoneName = QStringLiteral("Europe/London");
  info.flagged = true;
  info.rating = 5;
  info.comment = QStringLiteral("Bride Wedding day");
  info.latitude = 51.5;
  info.longitude = -0.13;
  info.pixelWidth = 2048;
  info.pixelHeight = 1367;
  info.hidden = true;
  info.keywordTitles = QStringList{QStringLiteral("wedding"), QStringLiteral("✔")};
  info.isReferenced = true;
  info.originalImagePath = QStringLiteral("/a/Masters/wedding.jpg");
  info.editedImagePath = QStringLiteral("/a/Previews/wedding.jpg");
  info.thumbnailImagePath = QStringLiteral("/a/Thumbnails/wedding.jpg");
  return info;
}

} // namespace

TEST(KLAssetInfo, EncodingAndDecodingKeepsEveryField)
{
  const KLAssetInfo full = everyFieldSet();
  auto decoded = KLAssetInfo::decode(full.encoded());
  ASSERT_OK(decoded);
  EXPECT_EQ(*decoded, full);

  // Optional fields are reset, but keywordTitles is set to an empty list instead, to check that
  // empty and absent stay different.
  KLAssetInfo sparse = full;
  sparse.comment.reset();
  sparse.latitude.reset();
  sparse.longitude.reset();
  sparse.originalImagePath.reset();
  sparse.editedImagePath.reset();
  sparse.thumbnailImagePath.reset();
  sparse.keywordTitles = QStringList();
  const QVariantMap encoded = sparse.encoded();
  // Scalar fields are written out even when every optional beside them is absent.
  for (const char *scalar : {"fileSize", "flagged", "rating", "pixelWidth", "pixelHeight", "hidden", "isReferenced"})
    EXPECT_TRUE(encoded.contains(QString::fromLatin1(scalar))) << scalar;
  auto sparseDecoded = KLAssetInfo::decode(encoded);
  ASSERT_OK(sparseDecoded);
  EXPECT_EQ(*sparseDecoded, sparse);
  ASSERT_TRUE(sparseDecoded->keywordTitles.has_value()) << "an empty keyword list stays a list";
  EXPECT_TRUE(sparseDecoded->keywordTitles->isEmpty());
  EXPECT_FALSE(sparseDecoded->latitude.has_value());

  const QStringList keys = full.codingKeys();
  // There are 22 coding keys; the first three and the last five are checked in order.
  ASSERT_EQ(keys.size(), 22);
  EXPECT_EQ(keys.mid(0, 3), (QStringList{"name", "uuid", "typeIdentifier"}));
  EXPECT_EQ(keys.mid(17), (QStringList{"isReferenced", "keywordTitles", "originalImagePath", "editedImagePath",
                                       "thumbnailImagePath"}));
  EXPECT_EQ(full.debugDictionary().keys().size(), 22);
}

TEST(KLAssetInfo, RecordsWithValuesOfTheWrongClassAreRefused)
{
  const QVariantMap good = everyFieldSet().encoded();
  struct Case
  {
    const char *key;
    QVariant value;
  };
  // Each case puts one wrong value into a valid record: a wrong scalar type, a list holding a
  // number, a string where a list belongs, a list where a string belongs, or the class key of a
  // collection record.
  const Case cases[] = {
      {"uuid", QVariant(qint64(7))},
      {"fileSize", QVariant(QStringLiteral("big"))},
      {"date", QVariant(QStringLiteral("2019-04-15"))},
      {"keywordTitles", QVariant(QVariantList{QStringLiteral("a"), qint64(1)})},
      {"keywordTitles", QVariant(QStringLiteral("a"))},
      {"originalImagePath", QVariant(QVariantList{QStringLiteral("/a")})},
      {"$class", QVariant(KLCollectionInfo::className)},
  };
  for (const Case &c : cases) {
    QVariantMap record = good;
    // insert replaces the key's valid value, so each case changes exactly one field.
    record.insert(QString::fromLatin1(c.key), c.value);
    auto decoded = KLAssetInfo::decode(record);
    ASSERT_FALSE(decoded) << c.key;
    EXPECT_EQ(decoded.error().code(), XPCErrorReplyInvalid);
  }
}

TEST(KLCollectionInfo, MissingAlbumTypeIsZeroAndTheDebugDictionaryHasTheThreeKeys)
{
  // A record with only the class key and uuid decodes: albumType becomes 0 and name stays absent.
  auto decoded = KLCollectionInfo::decode(
      QVariantMap{{XPCClassKey, KLCollectionInfo::className}, {QStringLiteral("uuid"), QStringLiteral("F1")}});
  ASSERT_OK(decoded);
  EXPECT_EQ(decoded->albumType, 0);
  EXPECT_EQ(decoded->uuid, QStringLiteral("F1"));
  EXPECT_FALSE(decoded->name.has_value());
  const QVariantMap debug = decoded->debugDictionary();
  EXPECT_EQ(debug.keys(), (QStringList{"albumType", "name", "uuid"}));
  // An absent name shows in the debug dictionary as a null value, not as a missing key.
  EXPECT_EQ(debug.value(QStringLiteral("name")).typeId(), QMetaType::Nullptr);

  // The arguments are uuid, name and album type; the record must survive a round trip unchanged.
  const KLCollectionInfo folder(QStringLiteral("F2"), QStringLiteral("Trips"), 1718379634);
  auto again = KLCollectionInfo::decode(folder.encoded());
  ASSERT_OK(again);
  EXPECT_EQ(*again, folder);
  EXPECT_EQ(folder.codingKeys(), (QStringList{"uuid", "name", "albumType"}));
}

TEST(KLCheckedServicePath, OnlyCleanAbsolutePathsInsideTheLibraryPass)
{
  QTemporaryDir temporary;
  // The root gets a real file under Masters and a symlink named escape that points out to /etc.
  const QString root = temporary.path() + QStringLiteral("/Old.photolibrary");
  ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Masters")));
  QFile file(root + QStringLiteral("/Masters/a.jpg"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  ASSERT_TRUE(QFile::link(QStringLiteral("/etc"), root + QStringLiteral("/Masters/escape")));
  struct Case
  {
    QString path;
    bool mayLieOutside;
    bool passes;
  };
  // Files that exist or do not exist yet pass; "." or ".." segments fail even where they would
  // resolve inside; the symlink, a sibling sharing the root's prefix, the root itself and a
  // relative path fail; outside paths pass only when allowed, and never with "..", a NUL, an empty
  // string, a device or a folder.
  const Case cases[] = {
      {root + "/Masters/a.jpg", false, true},
      {root + "/Masters/not-yet-there.jpg", false, true},
      {root + "/Masters/../../elsewhere.jpg", false, false},
      {root + "/Masters/./a.jpg", false, false},
      {root + "/Masters/escape/hostname", false, false},
      {root + "-sibling/a.jpg", false, false},
      {root, false, false},
      {"Masters/a.jpg", false, false},
      {"/home/user/Pictures/referenced.jpg", false, false},
      {"/home/user/Pictures/referenced.jpg", true, true},
      {"/home/user/../Pictures/referenced.jpg", true, false},
      {QStringLiteral("/home/user/a") + QChar(0) + QStringLiteral(".jpg"), true, false},
      {QString(), true, false},
      // Only files: reading a device or a folder as a photo never ends or fails late.
      {"/dev/zero", true, false},
      {root + "/Masters", false, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(KLCheckedServicePath(c.path, root, c.mayLieOutside).has_value(), c.passes) << qPrintable(c.path);
  // An absent path is refused even when outside paths are allowed.
  EXPECT_FALSE(KLCheckedServicePath(std::nullopt, root, true).has_value());
}
