/*
 * Tests the adjustment record type. They cover encoding it to an XML property list with required
 * keys and optional ones in a fixed order, and decoding it from binary or XML bytes. They also
 * cover writing it to a file by replacing the old file in one step, building it from older library
 * values, and making an external-edit record that carries a file's generation identifier. A shared
 * sample record and a map of older-library values feed most tests, and decoded records are checked
 * against the sample with equality. The last two tests wrap a record in an in-memory asset
 * resource and run its retrieval and thumbnail operations.
 */
#include "librarystore/media/KLAdjustmentData.h"

#include "librarystore/media/KLLoadMediaOperation.h"

#include "appfoundation/assets/KLAssetResourceData.h"
#include "foundation/runtime/RLKeyedArchive.h"
#include "foundation/runtime/RLPropertyList.h"

#include "tests/librarystore/fake/KLFakeLibraryStore.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace velmora;

namespace {

// Every field is set here, both optional ones included, so encodings of this record hold seven
// keys against five for a record built from the older-library values.
KLAdjustmentData sampleRecord()
{
  // The explicit length 6 keeps the leading zero byte and everything after it; the QByteArray
  // constructor taking only a pointer would stop at that byte and give an empty array.
  return KLAdjustmentData(QByteArray("\x00\x01"
                                     "edit",
                                     6),
                          QStringLiteral("com.example.editor"), QStringLiteral("com.example.format"),
                          QStringLiteral("1.2"), 3, QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC), 2);
}

// Only the four keys an older-library record needs, with no renderTypes key, so records built from
// it have neither optional field and a base version of 0.
QVariantMap rkValues()
{
  return {{QStringLiteral("data"), QByteArray("bytes")},
          {QStringLiteral("originator"), QStringLiteral("com.example.editor")},
          {QStringLiteral("format"), QStringLiteral("com.example.format")},
          {QStringLiteral("formatVersion"), QStringLiteral("1")}};
}

TEST(KLAdjustmentData, EncodesTheRequiredKeysAndTheOptionalOnesOnlyWhenPresent)
{
  // A record of an older library without render types has no timestamp either: exactly five keys.
  auto bare = KLAdjustmentData::fromRKAdjustmentDataValues(rkValues());
  ASSERT_OK(bare);
  auto xml = bare->xmlPropertyList();
  ASSERT_OK(xml);
  // Seeded with a value other than the expected XML, so the check below passes only if
  // valueFromData wrote the format it detected into it.
  RLPropertyListFormat format = RLPropertyListFormat::Binary;
  auto read = RLPropertyList::valueFromData(*xml, &format);
  ASSERT_OK(read);
  EXPECT_EQ(format, RLPropertyListFormat::XML);
  // QVariantMap keeps its keys sorted, so this list is in alphabetical order and says nothing
  // about the order in which they were written.
  EXPECT_EQ(read->toMap().keys(), (QStringList{"adjustmentBaseVersion", "adjustmentData", "adjustmentEditorBundleID",
                                               "adjustmentFormatIdentifier", "adjustmentFormatVersion"}));

  // The sample sets both optional fields, giving the five required keys plus two.
  auto full = sampleRecord().xmlPropertyList();
  ASSERT_OK(full);
  EXPECT_EQ(RLPropertyList::valueFromData(*full)->toMap().size(), 7);
  // Searching the raw XML text for key names checks the written order: render types come after the
  // format version and before the timestamp.
  EXPECT_LT(full->indexOf("adjustmentFormatVersion"), full->indexOf("adjustmentRenderTypes"));
  EXPECT_LT(full->indexOf("adjustmentRenderTypes"), full->indexOf("adjustmentTimestamp"));
}

TEST(KLAdjustmentData, DecodingNeedsEveryRequiredKeyAndReadsAnyFormat)
{
  // The loop removes each key of the full map once, encodes what is left as binary and tries to
  // decode it.
  const QVariantMap complete = sampleRecord().encode();
  for (const QString &key : complete.keys()) {
    QVariantMap lacking = complete;
    lacking.remove(key);
    auto bytes = RLPropertyList::dataFromValue(lacking, RLPropertyListFormat::Binary);
    ASSERT_OK(bytes);
    // Only the two optional keys may be missing; dropping any of the required keys must make
    // decoding give no record.
    const bool optional = key == "adjustmentRenderTypes" || key == "adjustmentTimestamp";
    EXPECT_EQ(KLAdjustmentData::adjustmentDataFrom(*bytes).has_value(), optional) << qPrintable(key);
  }
  // A key that is present with the wrong value type fails like a missing one: adjustmentData must
  // hold bytes, and text is refused.
  QVariantMap wrongType = complete;
  wrongType.insert(QStringLiteral("adjustmentData"), QStringLiteral("not bytes"));
  EXPECT_FALSE(
      KLAdjustmentData::adjustmentDataFrom(*RLPropertyList::dataFromValue(wrongType, RLPropertyListFormat::XML)));
  // Bytes that are no property list at all also give an empty result.
  EXPECT_FALSE(KLAdjustmentData::adjustmentDataFrom("not a property list"));

  // Decoding the binary encoding of the full map must give a record equal to the sample, so
  // reading does not depend on the XML format that xmlPropertyList writes.
  auto binary = RLPropertyList::dataFromValue(complete, RLPropertyListFormat::Binary);
  ASSERT_OK(binary);
  auto decoded = KLAdjustmentData::adjustmentDataFrom(*binary);
  ASSERT_OK(decoded);
  EXPECT_EQ(*decoded, sampleRecord());
}

// Written through a temporary file that replaces the old one in one step: a hard link to the old file keeps the old
// record, and no temporary file stays behind.
TEST(KLAdjustmentData, WritesAtomicallyAndReadsBackEqualFields)
{
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Adjustments.plist"));
  const QString oldLink = dir.filePath(QStringLiteral("old.plist"));
  ASSERT_TRUE(test::writeFileBytes(path, "old record"));
  // A second hard link to the same file object: a write in place would change what this link
  // reads, while a rename over the path leaves it on the old content.
  ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(oldLink).constData()), 0);

  ASSERT_OK(sampleRecord().writeTo(QUrl::fromLocalFile(path)));
  auto back = KLAdjustmentData::adjustmentDataWithContentsOf(QUrl::fromLocalFile(path));
  ASSERT_OK(back);
  EXPECT_EQ(*back, sampleRecord());
  EXPECT_EQ(test::readFileBytes(oldLink), QByteArray("old record"));
  // Two names remain, the new file and the old link; a leftover temporary file, hidden ones
  // included, would make three.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);

  // Errors of reading and writing are passed on.
  EXPECT_FALSE(sampleRecord().writeTo(QUrl::fromLocalFile(dir.filePath(QStringLiteral("no/such/folder/a.plist")))));
  // Reading a file that does not exist gives the file layer's no-such-file code, passed through
  // unchanged.
  auto missing = KLAdjustmentData::adjustmentDataWithContentsOf(QUrl::fromLocalFile(dir.filePath("none.plist")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), RLFileReadNoSuchFileError);
}

TEST(KLAdjustmentData, RecordOfOlderLibraryValues)
{
  // Each case changes a copy of the older-library values; an empty error text means the record
  // must be built.
  struct Case
  {
    const char *name;
    std::function<void(QVariantMap &)> change;
    QString error; // empty: succeeds
  };
  // Error texts name the failing field and then its value, with null standing for a missing key. A
  // renderTypes value given as text is not an error, yet the loop still expects no render types
  // for that case.
  const Case cases[] = {
      {"complete", [](QVariantMap &) {}, {}},
      {"render types as text", [](QVariantMap &v) { v.insert("renderTypes", QStringLiteral("5")); }, {}},
      {"empty", [](QVariantMap &v) { v.clear(); }, "Invalid adjustment data null"},
      {"data as text", [](QVariantMap &v) { v.insert("data", QStringLiteral("abc")); }, "Invalid adjustment data abc"},
      {"originator a number", [](QVariantMap &v) { v.insert("originator", 5); }, "Invalid editor bundle ID 5"},
      {"format missing", [](QVariantMap &v) { v.remove("format"); }, "Invalid format identifier null"},
      {"version missing", [](QVariantMap &v) { v.remove("formatVersion"); }, "Invalid format version null"},
      // The first failing check wins.
      {"format and version missing",
       [](QVariantMap &v) {
         v.remove("format");
         v.remove("formatVersion");
       },
       "Invalid format identifier null"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QVariantMap values = rkValues();
    c.change(values);
    auto record = KLAdjustmentData::fromRKAdjustmentDataValues(values);
    if (!c.error.isEmpty()) {
      ASSERT_FALSE(record);
      EXPECT_EQ(record.error().localizedDescription(), c.error);
      // All these failures share code -1, so only the description tells them apart.
      EXPECT_EQ(record.error().code(), -1);
      continue;
    }
    ASSERT_OK(record);
    EXPECT_EQ(record->data(), QByteArray("bytes"));
    EXPECT_EQ(record->editorBundleID(), QStringLiteral("com.example.editor"));
    EXPECT_EQ(record->formatIdentifier(), QStringLiteral("com.example.format"));
    EXPECT_EQ(record->formatVersion(), QStringLiteral("1"));
    // Records built from older values get no render types from text and no timestamp, and their
    // base version is 0.
    EXPECT_EQ(record->renderTypes(), std::nullopt);
    EXPECT_EQ(record->baseVersion(), 0);
    EXPECT_EQ(record->adjustmentTimestamp(), std::nullopt);
  }
  // A number for renderTypes is taken over: 5 as qint64 comes back as 5, while the text "5" above
  // gave none.
  QVariantMap withRenderTypes = rkValues();
  withRenderTypes.insert(QStringLiteral("renderTypes"), qint64(5));
  EXPECT_EQ(KLAdjustmentData::fromRKAdjustmentDataValues(withRenderTypes)->renderTypes(), 5);
}

TEST(KLAdjustmentData, OnlyTheLegacyEditorsOwnFormatIsUnsupported)
{
  // Only editor and format vary; the other fields are fixed and play no part in the check.
  const auto record = [](const char *editor, const char *format) {
    return KLAdjustmentData({}, editor, format, "1", 0, std::nullopt, 0);
  };
  // Only the legacy editor combined with its own format is refused; either of the two with
  // something else is accepted.
  EXPECT_FALSE(record("com.apple.OSX.legacy", "com.apple.photo").supportedByPhotoKit());
  EXPECT_TRUE(record("com.apple.OSX.legacy", "com.example.format").supportedByPhotoKit());
  EXPECT_TRUE(record("com.example.editor", "com.apple.photo").supportedByPhotoKit());
}

// The generation identifier names the file object: the same for every look at one file, also after it was moved or
// had its permissions changed, and new when the file is replaced (renamed over, or removed and made again).
TEST(KLAdjustmentData, ExternalEditRecordCarriesTheFilesGenerationIdentifier)
{
  QTemporaryDir dir;
  const QString photo = dir.filePath(QStringLiteral("IMG_1.jpg"));
  ASSERT_TRUE(test::writeFileBytes(photo, "first"));
  const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
  auto record = KLAdjustmentData::externalEditDataForPhotoURL(QUrl::fromLocalFile(photo));
  ASSERT_TRUE(record);
  // The external-edit record uses fixed editor, format and version values, 0 for render types and
  // base version, and a timestamp no earlier than just before the call.
  EXPECT_EQ(record->editorBundleID(), QStringLiteral("com.apple.Photos"));
  EXPECT_EQ(record->formatIdentifier(), QStringLiteral("com.apple.Photos.externalEdit"));
  EXPECT_EQ(record->formatVersion(), QStringLiteral("1"));
  EXPECT_EQ(record->renderTypes(), 0);
  EXPECT_EQ(record->baseVersion(), 0);
  ASSERT_TRUE(record->adjustmentTimestamp());
  EXPECT_GE(*record->adjustmentTimestamp(), before);
  EXPECT_TRUE(record->supportedByPhotoKit());

  // The record's data is the file's generation identifier, as the comparison with
  // fileGenerationIdentifier below shows; a second call on the unchanged file gives the same
  // bytes.
  const QByteArray first = record->data();
  EXPECT_FALSE(first.isEmpty());
  EXPECT_EQ(KLAdjustmentData::externalEditDataForPhotoURL(QUrl::fromLocalFile(photo))->data(), first);
  // Neither new permissions nor a move within the folder replace the file.
  ASSERT_TRUE(QFile::setPermissions(photo, QFile::ReadOwner));
  const QString moved = dir.filePath(QStringLiteral("IMG_1 moved.jpg"));
  ASSERT_TRUE(QFile::rename(photo, moved));
  EXPECT_EQ(KLAdjustmentData::fileGenerationIdentifier(moved), first);
  ASSERT_TRUE(QFile::rename(moved, photo));
  ASSERT_TRUE(QFile::setPermissions(photo, QFile::ReadOwner | QFile::WriteOwner));

  const QString replacement = dir.filePath(QStringLiteral("new.jpg"));
  ASSERT_TRUE(test::writeFileBytes(replacement, "second"));
  // QFile::rename refuses an existing destination, so POSIX rename puts the new file object over
  // the path in one step.
  ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(photo).constData()), 0);
  const QByteArray renamedOver = KLAdjustmentData::fileGenerationIdentifier(photo).value_or(QByteArray());
  EXPECT_NE(renamedOver, first);
  ASSERT_TRUE(QFile::remove(photo));
  ASSERT_TRUE(test::writeFileBytes(photo, "third"));
  const QByteArray remade = KLAdjustmentData::fileGenerationIdentifier(photo).value_or(QByteArray());
  EXPECT_NE(remade, first);
  // Removing and recreating the file must not reuse the renamed-over file's identifier either.
  EXPECT_NE(remade, renamedOver);
}

TEST(KLAdjustmentData, ExternalEditRecordOfAnUnreadableFileHoldsTheArchivedNullObject)
{
  // A path that cannot be read still yields a record, but its data is a keyed archive whose root
  // is the null object rather than an identifier.
  auto record = KLAdjustmentData::externalEditDataForPhotoURL(QUrl::fromLocalFile("/nonexistent/IMG_1.jpg"));
  ASSERT_TRUE(record);
  auto root = RLKeyedArchive::root(record->data(), {});
  ASSERT_OK(root);
  EXPECT_EQ(root->className(), QStringLiteral("NSNull"));
  EXPECT_EQ(record->formatIdentifier(), QStringLiteral("com.apple.Photos.externalEdit"));
}

TEST(KLAdjustmentDataAssetResource, IsAnInMemoryPropertyListWithoutPictureOrFile)
{
  auto store = fake::FakeLibraryStore::make(QStringLiteral("LIB"));
  std::weak_ptr<fake::FakeLibraryStore> weakStore = store;
  auto made = KLAdjustmentDataAssetResource::make(sampleRecord(), QStringLiteral("U1"), store);
  ASSERT_OK(made);
  const auto resource = *made;
  // This drops the test's other strong reference; the store must then expire, so the resource
  // holds no strong reference to it.
  store.reset();
  EXPECT_TRUE(weakStore.expired()) << "the resource keeps its store alive";

  EXPECT_EQ(resource->assetUuid(), QStringLiteral("U1"));
  EXPECT_EQ(resource->type(), PHAssetResourceTypeAdjustmentData);
  EXPECT_EQ(resource->filename(), QStringLiteral("AdjustmentData.plist"));
  EXPECT_EQ(resource->typeIdentifier(), QStringLiteral("com.apple.property-list"));
  EXPECT_TRUE(resource->isLocallyAvailable());
  // With no picture behind the resource, its dimensions read as zero by zero.
  EXPECT_EQ(resource->dimensionsString(), QStringLiteral("0 × 0"));
  EXPECT_FALSE(resource->localFileURL());
  // dataSize is the length of the record's XML encoding.
  EXPECT_EQ(resource->dataSize(), sampleRecord().xmlPropertyList()->size());

  // With no destination URL, the data stays in memory and is read from the result object after the
  // operation runs.
  auto inMemory = resource->retrieveDataOperation(std::nullopt, false, false);
  inMemory->operation().runOperation();
  ASSERT_TRUE(inMemory->assetResourceData());
  EXPECT_EQ(inMemory->assetResourceData()->resourceType(), PHAssetResourceTypeAdjustmentData);
  auto bytes = inMemory->assetResourceData()->readData();
  ASSERT_OK(bytes);
  EXPECT_EQ(*KLAdjustmentData::adjustmentDataFrom(*bytes), sampleRecord());

  auto thumbnail = resource->thumbnailOperation(KLThumbnailSize::regular, 0, true, true, 1.0);
  // The thumbnail operation both throws when run and keeps the error for imageResultOrError.
  EXPECT_THROW(thumbnail->runOperation(), RLErrorException);
  const auto image = thumbnail->imageResultOrError();
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().localizedDescription(), QStringLiteral("Tried to retrieve thumbnail for adjustment data"));
}

// The caller's overwrite flag reaches the write: an existing file stays unless replacing it was allowed.
TEST(KLAdjustmentDataAssetResource, WritesToADestinationOnlyOverAFileWhenAllowed)
{
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Adjustments.plist"));
  // A null store is accepted for a resource that only writes to a destination.
  auto resource = *KLAdjustmentDataAssetResource::make(sampleRecord(), QStringLiteral("U1"), nullptr);

  // The third argument is the overwrite flag; false is enough while nothing is at the path.
  auto fresh = resource->retrieveDataOperation(QUrl::fromLocalFile(path), false, false);
  fresh->operation().runOperation();
  EXPECT_EQ(test::readFileBytes(path), resource->data());

  ASSERT_TRUE(test::writeFileBytes(path, "someone else's"));
  auto refused = resource->retrieveDataOperation(QUrl::fromLocalFile(path), false, false);
  // With the flag off, an existing file makes the operation throw and leave no result, and the
  // file keeps its content.
  EXPECT_THROW(refused->operation().runOperation(), RLErrorException);
  EXPECT_FALSE(refused->assetResourceData());
  EXPECT_EQ(test::readFileBytes(path), QByteArray("someone else's"));

  auto replacing = resource->retrieveDataOperation(QUrl::fromLocalFile(path), false, true);
  replacing->operation().runOperation();
  ASSERT_TRUE(replacing->assetResourceData());
  EXPECT_EQ(test::readFileBytes(path), resource->data());
  // Only the destination file is left, so the replacing write leaves no temporary file behind.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

} // namespace
