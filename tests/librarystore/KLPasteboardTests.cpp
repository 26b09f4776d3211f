/*
 * Checks which property lists the asset and collection pasteboard items accept, and how
 * KLPasteboard carries those items. The first test runs one table of property lists through both
 * item readers, so the two readers must agree, and then writes a collection item and reads it
 * back. The second reads a two-item pasteboard with the first-item and all-items helpers and
 * passes it through a QMimeData with file URLs. It then reads a QMimeData from another writer in
 * which only one entry is usable.
 */
#include "foundation/runtime/RLPropertyList.h"
#include "librarystore/pasteboard/KLPasteboard.h"

#include <gtest/gtest.h>

#include <QMimeData>

using namespace velmora;

namespace {

// Collects the pairs into a QVariantMap; QMap::insert replaces an earlier value, so a repeated key
// keeps its last value.
QVariantMap plist(std::initializer_list<std::pair<QString, QVariant>> entries)
{
  QVariantMap map;
  for (const auto &[key, value] : entries)
    map.insert(key, value);
  return map;
}

} // namespace

TEST(KLPasteboardTests, ItemsAreReadOnlyFromDictionariesOfStringsWithUuidAndLibrary)
{
  const struct
  {
    QVariant propertyList;
    bool readable;
  } cases[] = {
      {plist({{"uuid", "U"}, {"libraryIdentifier", "L"}}), true},
      {plist({{"uuid", "U"}, {"libraryIdentifier", "L"}, {"extra", "x"}}), true},
      {plist({{"uuid", "U"}}), false},
      {plist({{"libraryIdentifier", "L"}}), false},
      {plist({{"uuid", "U"}, {"libraryIdentifier", "L"}, {"name", qint64(3)}}), false},
      // What an archived object looks like: a dictionary with other values than strings.
      {plist({{"$archiver", "NSKeyedArchiver"}, {"$objects", QVariantList{"x"}}, {"uuid", "U"}}), false},
      {QVariant(QStringLiteral("U:L")), false},
      {QVariant(QByteArray("bplist00")), false},
  };
  // Both readers must give the same answer for each case: a dictionary is readable only when every
  // value is a string and both uuid and libraryIdentifier are present, so an extra string key
  // passes but a number under name, or archiver entries, fail.
  for (const auto &c : cases) {
    EXPECT_EQ(KLAssetPasteboardItem::fromPasteboardPropertyList(c.propertyList).has_value(), c.readable)
        << c.propertyList.toString().toStdString();
    EXPECT_EQ(KLCollectionPasteboardItem::fromPasteboardPropertyList(c.propertyList).has_value(), c.readable);
  }

  const auto unnamed =
      KLAssetPasteboardItem::fromPasteboardPropertyList(plist({{"uuid", "U"}, {"libraryIdentifier", "L"}}));
  ASSERT_TRUE(unnamed);
  EXPECT_FALSE(unnamed->name());
  // An absent name leaves nothing after the space that follows the identifier's description.
  EXPECT_EQ(unnamed->description(), QStringLiteral("KLAssetPasteboardItem: ") +
                                        KLObjectIdentifier(QStringLiteral("U"), QStringLiteral("L")).description() +
                                        QStringLiteral(" "));
  // Written and read back: the same identifier and name, also without a name.
  for (const std::optional<QString> &name :
       {std::optional<QString>(), std::optional<QString>(QStringLiteral("Trip"))}) {
    // The loop covers both an absent name and "Trip", so an absent name must read back as absent
    // rather than as an empty string.
    const KLCollectionPasteboardItem written(KLObjectIdentifier(QStringLiteral("A"), QStringLiteral("L")), name);
    const auto read = KLCollectionPasteboardItem::fromPasteboardPropertyList(written.pasteboardPropertyList());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->collectionIdentifier(), written.collectionIdentifier());
    EXPECT_EQ(read->name(), name);
  }
}

TEST(KLPasteboardTests, ReadHelpersAndTheMimeDataForm)
{
  const QVariant photo =
      KLAssetPasteboardItem(KLObjectIdentifier(QStringLiteral("P"), QStringLiteral("L")), "p").pasteboardPropertyList();
  // The first item carries another type, the second a photo.
  KLPasteboard pasteboard({{{NSPasteboardTypeAlbum, photo}}, {{NSPasteboardTypePhoto, photo}}});
  // Only the first item is consulted, and it holds an album entry, so nothing is read although the
  // second item holds a photo.
  EXPECT_FALSE(KLReadFirstItem<KLAssetPasteboardItem>(pasteboard));
  // Items without the type are skipped rather than failing the whole read, so of the two items one
  // asset, P, comes back.
  const auto all = KLReadAllItems<KLAssetPasteboardItem>(pasteboard);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].uuid(), QStringLiteral("P"));
  EXPECT_TRUE(pasteboard.canRead(NSPasteboardTypePhoto));
  EXPECT_FALSE(pasteboard.canRead(NSPasteboardTypeLibrary));
  // An empty pasteboard gives an empty list, not an absent result; the dereference here depends on
  // that.
  EXPECT_EQ(KLReadAllItems<KLAssetPasteboardItem>(KLPasteboard())->size(), 0u);

  // Through a QMimeData and back, with the file URLs.
  pasteboard.setFileURLs({QUrl::fromLocalFile(QStringLiteral("/tmp/a.jpg"))});
  QMimeData mimeData;
  pasteboard.writeToMimeData(mimeData);
  const KLPasteboard read = KLPasteboard::fromMimeData(mimeData);
  ASSERT_EQ(read.items().size(), 2u);
  EXPECT_EQ(read.propertyList(1, NSPasteboardTypePhoto), photo);
  // Index 1 keeps its photo entry but not the album entry of index 0, so entries stay with their
  // own item across the trip.
  EXPECT_FALSE(read.propertyList(1, NSPasteboardTypeAlbum));
  EXPECT_EQ(read.fileURLs(), pasteboard.fileURLs());

  // A single dictionary from another writer is one item; oversized or unparsable data is ignored.
  QMimeData outside;
  // The XML data is a single dictionary and reads as one item; the album data is one byte over
  // MaximumDataSize and the library data does not parse, and plain text adds neither items nor
  // file URLs.
  outside.setData(NSPasteboardTypePhoto, *RLPropertyList::dataFromValue(photo, RLPropertyListFormat::XML));
  outside.setData(NSPasteboardTypeAlbum, QByteArray(KLPasteboard::MaximumDataSize + 1, ' '));
  outside.setData(NSPasteboardTypeLibrary, QByteArray("not a property list"));
  outside.setText(QStringLiteral("text only"));
  const KLPasteboard fromOutside = KLPasteboard::fromMimeData(outside);
  ASSERT_EQ(fromOutside.items().size(), 1u);
  EXPECT_TRUE(KLReadFirstItem<KLAssetPasteboardItem>(fromOutside));
  EXPECT_FALSE(fromOutside.canRead(NSPasteboardTypeAlbum));
  EXPECT_TRUE(fromOutside.fileURLs().isEmpty());
}
