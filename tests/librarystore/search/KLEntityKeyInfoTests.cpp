// The authored resources. The property table: every entry names a display name with a translation and, where it has a
// formatter, one of the classes the formats layer makes from stored dictionaries.
#include "foundation/defaults/RLBundle.h"
#include "foundation/runtime/RLPropertyList.h"
#include "librarystore/search/KLSearchMediaType.h"
#include "librarystore/search/KLSearchPredicate.h"
#include "librarystore/search/KLSearchQuery.h"
#include "librarystore/search/KLSearchType.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace velmora;

// Reads the library's EntityKeyInfo property list as a map from entity to property to info. Every
// property needs a localizedName that has a translation in the EntityKeyInfo table, a
// placeholderString readable as text, and, when it has a formatter, a known class with a
// properties dictionary.
TEST(KLEntityKeyInfoTests, EveryEntryHasATranslatedNameAndAKnownFormatter)
{
  const std::shared_ptr<RLBundle> bundle = RLBundle::bundleForLibrary(QStringLiteral("VelmoraLibraryStore"));
  const QString path = bundle->pathForResource(QStringLiteral("EntityKeyInfo"), QStringLiteral("plist"));
  // An empty path means the bundle has no such resource; the test stops here rather than reading
  // nothing.
  ASSERT_FALSE(path.isEmpty()) << "EntityKeyInfo.plist is not among the library's resources";
  RLResult<QVariant> table = RLPropertyList::readFile(path);
  ASSERT_TRUE(table) << table.error().localizedDescription().toStdString();
  const QVariantMap entities = table->toMap();
  EXPECT_TRUE(entities.contains("KLAsset"));
  EXPECT_TRUE(entities.contains("KLCollection"));

  // The only formatter class names an entry may use.
  const QSet<QString> formatterClasses = {"RLHMSFormatter", "KLByteCountFormatter", "KLDateStyleFormatter",
                                          "KLListFormatter", "KLDimensionsFormatter"};
  for (auto entity = entities.cbegin(); entity != entities.cend(); ++entity) {
    const QVariantMap properties = entity->toMap();
    EXPECT_FALSE(properties.isEmpty()) << entity.key().toStdString();
    for (auto property = properties.cbegin(); property != properties.cend(); ++property) {
      // An "Entity.property" label attached to each failure so the entry at fault can be found.
      const std::string where = (entity.key() + '.' + property.key()).toStdString();
      const QVariantMap info = property->toMap();
      const QString name = info.value("localizedName").toString();
      ASSERT_FALSE(name.isEmpty()) << where;
      EXPECT_TRUE(bundle->lookupLocalizedString(name, QStringLiteral("EntityKeyInfo")).has_value())
          << where << ": no translation of " << name.toStdString();
      EXPECT_TRUE(info.value("placeholderString").canConvert<QString>()) << where;
      if (info.contains("formatter")) {
        const QVariantMap formatter = info.value("formatter").toMap();
        EXPECT_TRUE(formatterClasses.contains(formatter.value("class").toString())) << where;
        EXPECT_EQ(formatter.value("properties").typeId(), QMetaType::QVariantMap) << where;
      }
    }
  }
}

// Gathers every title the search editor shows: three fixed titles plus the names of all leaf
// search types, operator kinds, media types, indexed formats, date components, three byte units
// and both compound types. Each must be translated in the main bundle's Search table.
TEST(KLEntityKeyInfoTests, EveryTitleKeyOfTheSearchEditorHasATranslation)
{
  QStringList keys = {"Single Library", "Multiple Libraries", "Change Search"};
  for (KLSearchType type : KLSearchTypes::allLeafSearchTypes())
    keys.append(KLSearchTypes::name(type));
  // Each kind index from 0 up to kindCount - 1 is turned into an operator through media() only to
  // read its name.
  for (int kind = 0; kind < KLSearchOperator::kindCount; ++kind)
    keys.append(KLSearchOperator::media(KLSearchOperator::Kind(kind)).name());
  for (KLSearchMediaType media : KLSearchMediaTypeAllCases())
    keys.append(KLSearchMediaTypeName(media));
  for (KLIndexedFormat format : KLIndexedFormatAllCases())
    keys.append(KLIndexedFormatName(format));
  for (KLSearchDateComponent component : KLSearchDateComponentAllCases())
    keys.append(KLSearchDateComponentName(component));
  for (KLByteCountUnit unit : {KLByteCountUnit::kb, KLByteCountUnit::mb, KLByteCountUnit::gb})
    keys.append(KLByteCountUnitName(unit));
  for (KLCompoundPredicateType type : {KLCompoundPredicateType::all, KLCompoundPredicateType::any})
    keys.append(KLCompoundPredicateTypeName(type));
  const std::shared_ptr<RLBundle> main = RLBundle::mainBundle();
  for (const QString &key : keys)
    EXPECT_TRUE(main->lookupLocalizedString(key, QStringLiteral("Search")).has_value()) << key.toStdString();
}
