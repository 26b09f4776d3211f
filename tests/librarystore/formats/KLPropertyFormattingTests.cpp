/*
 * Tests the per-entity property tables read from a property list: each top-level key names an
 * entity and maps property keys to info dictionaries with a localized name, an optional formatter
 * given by class and properties, and an optional placeholder. The helpers info and formatterClass
 * build those dictionaries, and the tests write them to a temporary XML plist and read it back
 * through KLPropertyFormatting. Unreadable input gives an empty table instead of an error, while a
 * bad entry or a refused formatter class drops only that piece. The last test swaps the main
 * bundle to check the shared asset and collection tables, their localization, and that each is
 * built once.
 */
#include "librarystore/formats/KLPropertyFormatting.h"

#include "foundation/defaults/RLBundle.h"
#include "foundation/runtime/RLPropertyList.h"
#include "librarystore/formats/KLFormatter.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSizeF>
#include <QTemporaryDir>

#include <thread>
#include <vector>

using namespace velmora;

namespace {

// Leaves formatter and placeholderString out entirely when no valid value is passed, so the tests
// can check how absent keys read.
QVariantMap info(const QString &name, const QVariant &formatter = {}, const QVariant &placeholder = {})
{
  QVariantMap dictionary{{QStringLiteral("localizedName"), name}};
  if (formatter.isValid())
    dictionary.insert(QStringLiteral("formatter"), formatter);
  if (placeholder.isValid())
    dictionary.insert(QStringLiteral("placeholderString"), placeholder);
  return dictionary;
}

// A formatter entry pairs a class name with a map of that formatter's properties.
QVariantMap formatterClass(const QString &className, const QVariantMap &properties = {})
{
  return {{QStringLiteral("class"), className}, {QStringLiteral("properties"), properties}};
}

} // namespace

TEST(KLPropertyFormattingTests, ReadsEveryEntityWithItsFormattersAndPlaceholders)
{
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString path = folder.filePath(QStringLiteral("EntityKeyInfo.plist"));
  const QVariantMap root{
      {QStringLiteral("KLAsset"),
       QVariantMap{
           {QStringLiteral("duration"),
            info(QStringLiteral("Duration"),
                 formatterClass(QStringLiteral("RLHMSFormatter"), {{QStringLiteral("includeMilliseconds"), false}}),
                 QStringLiteral("No duration"))},
           {QStringLiteral("dimensions"),
            info(QStringLiteral("Dimensions"), formatterClass(QStringLiteral("KLDimensionsFormatter")))},
           {QStringLiteral("fileSize"),
            info(QStringLiteral("File Size"), formatterClass(QStringLiteral("KLByteCountFormatter")))},
           // A class outside the allow-list is refused: the info keeps its texts and has no formatter.
           {QStringLiteral("caption"),
            info(QStringLiteral("Caption"), formatterClass(QStringLiteral("QProcess")), QStringLiteral("No caption"))},
           {QStringLiteral("broken"), QStringLiteral("not a dictionary")},
       }},
      {QStringLiteral("KLCollection"), QVariantMap{{QStringLiteral("name"), info(QStringLiteral("Name"))}}},
      {QStringLiteral("KLOther"), QVariantMap{}},
  };
  ASSERT_TRUE(RLPropertyList::writeFile(root, path, RLPropertyListFormat::XML));

  const auto table = KLPropertyFormatting::propertyFormattingFromFile(path);
  // KLOther counts even though it has no properties, so an empty entity still gets a table.
  EXPECT_EQ(table.size(), 3);
  const auto asset = table.value(QStringLiteral("KLAsset"));
  ASSERT_TRUE(asset);
  // Four of the five asset entries survive; the string-valued broken entry is skipped and the
  // others are still read.
  EXPECT_EQ(asset->propertyInfos().size(), 4);
  EXPECT_FALSE(asset->propertyInfoForKey(QStringLiteral("broken")));

  const KLPropertyInfoPtr duration = asset->propertyInfoForKey(QStringLiteral("duration"));
  ASSERT_TRUE(duration && duration->formatter());
  EXPECT_EQ(duration->localizedName(), QStringLiteral("Duration"));
  EXPECT_EQ(duration->placeholderString(), QStringLiteral("No duration"));
  // With includeMilliseconds false the fraction is dropped, so 65.5 seconds shows as 01:05.
  EXPECT_EQ(duration->formatter()->stringForObjectValue(QVariant(65.5)), QStringLiteral("01:05"));

  const KLPropertyInfoPtr dimensions = asset->propertyInfoForKey(QStringLiteral("dimensions"));
  ASSERT_TRUE(dimensions && dimensions->formatter());
  EXPECT_EQ(dimensions->formatter()->stringForObjectValue(QSizeF(4032, 3024)), QStringLiteral("4032 \u00D7 3024"));
  // A missing placeholderString key means no placeholder at all, not an empty one.
  EXPECT_FALSE(dimensions->placeholderString());

  const KLPropertyInfoPtr caption = asset->propertyInfoForKey(QStringLiteral("caption"));
  ASSERT_TRUE(caption);
  EXPECT_FALSE(caption->formatter());
  EXPECT_EQ(caption->placeholderString(), QStringLiteral("No caption"));

  const auto collection = table.value(QStringLiteral("KLCollection"));
  ASSERT_TRUE(collection);
  EXPECT_EQ(collection->propertyInfoForKey(QStringLiteral("name"))->localizedName(), QStringLiteral("Name"));

  // The debug dictionary nests each property's info under propertyInfos, puts the formatter's
  // properties inside it, and omits a placeholder that was never set.
  const QVariantMap debug = asset->debugDictionary();
  const QVariantMap durationDebug =
      debug.value(QStringLiteral("propertyInfos")).toMap().value(QStringLiteral("duration")).toMap();
  EXPECT_EQ(durationDebug.value(QStringLiteral("localizedName")), QVariant(QStringLiteral("Duration")));
  EXPECT_EQ(durationDebug.value(QStringLiteral("formatter")).toMap().value(QStringLiteral("includeMilliseconds")),
            QVariant(false));
  EXPECT_FALSE(debug.value(QStringLiteral("propertyInfos"))
                   .toMap()
                   .value(QStringLiteral("dimensions"))
                   .toMap()
                   .contains(QStringLiteral("placeholderString")));
}

TEST(KLPropertyFormattingTests, MissingOrUnreadableFilesGiveAnEmptyTable)
{
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  // A missing file, truncated XML and a list root instead of a dictionary all give an empty table.
  EXPECT_TRUE(
      KLPropertyFormatting::propertyFormattingFromFile(folder.filePath(QStringLiteral("missing.plist"))).isEmpty());

  const QString garbage = folder.filePath(QStringLiteral("garbage.plist"));
  QFile file(garbage);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("<plist><dict><key>KLAsset");
  file.close();
  EXPECT_TRUE(KLPropertyFormatting::propertyFormattingFromFile(garbage).isEmpty());

  const QString list = folder.filePath(QStringLiteral("list.plist"));
  ASSERT_TRUE(RLPropertyList::writeFile(QVariantList{QStringLiteral("KLAsset")}, list, RLPropertyListFormat::XML));
  EXPECT_TRUE(KLPropertyFormatting::propertyFormattingFromFile(list).isEmpty());
}

TEST(KLPropertyFormattingTests, TheLibrarysTableIsBuiltOnceFromItsBundle)
{
  QTemporaryDir resources;
  ASSERT_TRUE(resources.isValid());
  // The table file goes under VelmoraLibraryStore, and an en.lproj strings file beside it renames
  // Duration to Length.
  ASSERT_TRUE(QDir(resources.path()).mkpath(QStringLiteral("VelmoraLibraryStore/en.lproj")));
  const QVariantMap root{
      {QStringLiteral("KLAsset"),
       QVariantMap{{QStringLiteral("duration"),
                    info(QStringLiteral("Duration"), formatterClass(QStringLiteral("RLHMSFormatter")))}}},
      {QStringLiteral("KLCollection"), QVariantMap{{QStringLiteral("name"), info(QStringLiteral("Name"))}}},
  };
  ASSERT_TRUE(RLPropertyList::writeFile(
      root, resources.filePath(QStringLiteral("VelmoraLibraryStore/EntityKeyInfo.plist")), RLPropertyListFormat::XML));
  QFile strings(resources.filePath(QStringLiteral("VelmoraLibraryStore/en.lproj/EntityKeyInfo.strings")));
  ASSERT_TRUE(strings.open(QIODevice::WriteOnly));
  strings.write("\"Duration\" = \"Length\";\n");
  strings.close();

  // The original main bundle is kept and restored before any ASSERT, so a failing check cannot
  // leave the temporary bundle installed.
  const std::shared_ptr<RLBundle> saved = RLBundle::mainBundle();
  RLBundle::setMainBundle(std::make_shared<RLBundle>(resources.path()));
  // Concurrent first uses build the table once and see the same entries.
  std::vector<std::shared_ptr<const KLPropertyFormatting>> seen(4);
  std::vector<std::thread> threads;
  for (size_t index = 0; index < seen.size(); ++index)
    threads.emplace_back([&seen, index] { seen[index] = KLPropertyFormatting::assetPropertyFormatting(); });
  for (std::thread &thread : threads)
    thread.join();
  const auto collection = KLPropertyFormatting::collectionPropertyFormatting();
  // Restored after both shared tables have been fetched and before the checks that follow.
  RLBundle::setMainBundle(saved);

  ASSERT_TRUE(seen[0]);
  // Comparing shared_ptrs compares addresses, so all four threads must have received the same
  // object.
  for (const auto &formatting : seen)
    EXPECT_EQ(formatting, seen[0]);
  const KLPropertyInfoPtr duration = seen[0]->propertyInfoForKey(QStringLiteral("duration"));
  ASSERT_TRUE(duration && duration->formatter());
  // The name comes from the strings file rather than from the plist's "Duration".
  EXPECT_EQ(duration->localizedName(), QStringLiteral("Length"));
  ASSERT_TRUE(collection);
  EXPECT_EQ(collection->propertyInfoForKey(QStringLiteral("name"))->localizedName(), QStringLiteral("Name"));
  // Built once: the table outlives the bundle it was read from.
  EXPECT_EQ(KLPropertyFormatting::assetPropertyFormatting(), seen[0]);
}
