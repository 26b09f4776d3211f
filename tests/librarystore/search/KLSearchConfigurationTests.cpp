/*
 * Tests for search scopes, search configurations and the registry that groups them and saves them
 * in user defaults. The scope and configuration tests check equality, hashing, and the record each
 * type encodes to and decodes from. The registry tests run against a private defaults store in a
 * temporary folder. Each one seeds the saved-searches key with property-list bytes, creates a
 * registry, makes a change, then waits for the asynchronous write and inspects what was stored.
 * Nothing is written until something changes, so each registry test triggers a change before
 * reading the stored value.
 */
#include "foundation/dispatch/RLUndoManager.h"
#include "foundation/runtime/RLPropertyList.h"
#include "foundation/userdefaults/RLUserDefaults.h"
#include "librarystore/search/KLSearchConfiguration.h"
#include "librarystore/search/KLSearchConfigurationRegistry.h"
#include "librarystore/search/KLSearchPredicate.h"
#include "librarystore/search/KLSearchQuery.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QUrl>

using namespace velmora;
using velmora::test::pumpMainLoop;
using velmora::test::waitUntil;
using Registry = KLSearchConfigurationRegistry;
using Kind = KLSearchOperator::Kind;

namespace {

// Builds the URL and both names from one name, so two calls with the same name give equal
// descriptors; the duplicate check in the scope test relies on this.
KLLibraryDescriptor library(const QString &name)
{
  return KLLibraryDescriptor(name, QUrl::fromLocalFile("/photos/" + name + ".photoslibrary"), name);
}

// Collects names in list order, so a list comparison also checks the order within the group.
QStringList names(const Registry::GroupPtr &group)
{
  QStringList result;
  for (const auto &configuration : group->searchConfigurations())
    result.append(configuration->name());
  return result;
}

// User defaults of their own, in a temporary folder.
class KLSearchRegistryTests : public ::testing::Test
{
protected:
  // Declared before defaults, so the folder already exists when the defaults object is built from
  // its path.
  QTemporaryDir folder;
  RLUserDefaults defaults{QStringLiteral("com.brindlecote.velmora.searchtests"), folder.path()};

  // Reads the saved-searches value back as a list; a missing value, or bytes that do not parse,
  // gives an empty list through value_or and toList.
  QVariantList stored()
  {
    const QByteArray data = defaults.dataForKey(Registry::savedSearchesKey);
    return data.isEmpty() ? QVariantList() : RLPropertyList::valueFromData(data).value_or(QVariant()).toList();
  }
  // Writes a binary property list straight under the key, without going through the registry; a
  // failing ASSERT_TRUE here leaves only this helper.
  void store(const QVariant &value)
  {
    ASSERT_TRUE(defaults.setObjectForKey(Registry::savedSearchesKey,
                                         RLPropertyList::dataFromValue(value, RLPropertyListFormat::Binary).value()));
  }
  // Mirrors the stored form of a group: a raw scope number plus the records of its configurations.
  static QVariantMap groupRecord(qint64 number, QVariantList configurations)
  {
    return {{"_number", number}, {"_searchConfigurations", configurations}};
  }
};

} // namespace

TEST(KLSearchScopeTests, ScopesByCountRecordsAndKinds)
{
  // An empty descriptor list means the current library, and no descriptors are kept.
  EXPECT_EQ(KLSearchScope::fromLibraryDescriptors({}), KLSearchScope::currentLibrary());
  EXPECT_TRUE(KLSearchScope::fromLibraryDescriptors({}).libraryDescriptors().isEmpty());
  // Duplicates collapse: two equal descriptors still make a single-library scope.
  const KLSearchScope one = KLSearchScope::fromLibraryDescriptors({library("A"), library("A")});
  EXPECT_EQ(one.number(), KLSearchScope::Number::single);
  EXPECT_EQ(one.currentLibraryDescriptor(), library("A"));
  EXPECT_EQ(KLSearchScope::fromLibraryDescriptors({library("A"), library("B")}).number(),
            KLSearchScope::Number::multiple);
  // Raw value 0 maps to no number, and 2 maps to multiple.
  EXPECT_EQ(KLSearchScope::numberFromRawValue(0), std::nullopt);
  EXPECT_EQ(KLSearchScope::numberFromRawValue(2), KLSearchScope::Number::multiple);

  // The current-library record is one key whose value is an empty map.
  EXPECT_EQ(KLSearchScope::currentLibrary().record(), (QVariantMap{{"currentLibrary", QVariantMap()}}));
  for (const KLSearchScope &scope :
       {KLSearchScope::currentLibrary(), one, KLSearchScope::multipleLibraries({library("A"), library("B")})})
    EXPECT_EQ(KLSearchScope::decode(scope.record()).value(), scope);
  // Two keys and a lone unknown key both fail with the same key-count error.
  for (const QVariantMap &bad : {QVariantMap{{"currentLibrary", QVariantMap()}, {"multipleLibraries", QVariantMap()}},
                                 QVariantMap{{"other", QVariantMap()}}}) {
    RLResult<KLSearchScope> decoded = KLSearchScope::decode(bad);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().localizedDescription(), QStringLiteral("Invalid number of keys found, expected one."));
  }
  // A multiple-libraries record without its descriptor list is refused.
  EXPECT_FALSE(KLSearchScope::decode(QVariantMap{{"multipleLibraries", QVariantMap()}}));
}

TEST(KLSearchConfigurationTests, IdentityRecordsAndNewSearches)
{
  auto first = KLSearchConfiguration::newConfiguration();
  auto second = KLSearchConfiguration::newConfiguration();
  EXPECT_NE(first->uuid(), second->uuid());
  EXPECT_EQ(first->name(), QStringLiteral("New Search"));
  EXPECT_FALSE(first->isSaved());
  // A new search starts with exactly one criterion, filename contains.
  ASSERT_EQ(first->searchPredicate()->concreteChildPredicates().size(), 1);
  auto criterion =
      std::static_pointer_cast<KLSingleSearchPredicate>(first->searchPredicate()->concreteChildPredicates().first());
  EXPECT_EQ(criterion->searchOperator(), KLSearchOperator(Kind::contains, "filename"));

  // This has the same scope, uuid and predicate as first but a different name and saved flag, so
  // the checks below show that equality and hashing ignore both.
  KLSearchConfiguration renamed(KLSearchScope::currentLibrary(), first->uuid(), "Other", first->searchPredicate(),
                                true);
  EXPECT_TRUE(renamed == *first);
  EXPECT_EQ(qHash(renamed), qHash(*first));

  auto undo = std::make_shared<RLUndoManager>();
  // Setting the undo manager on a configuration reaches its criteria as well.
  first->setUndoManager(undo);
  EXPECT_EQ(criterion->undoManager(), undo);
  // A round trip reproduces the record exactly but does not carry the undo manager.
  auto decoded = KLSearchConfiguration::decode(first->record());
  ASSERT_TRUE(decoded);
  EXPECT_EQ((*decoded)->record(), first->record());
  EXPECT_EQ((*decoded)->undoManager(), nullptr);
  // The saved flag is required, so a record without it is refused.
  QVariantMap missing = first->record();
  missing.remove("_isSaved");
  EXPECT_FALSE(KLSearchConfiguration::decode(missing));
}

TEST_F(KLSearchRegistryTests, FirstStartShowsTheBuiltInsAndWritesAtTheFirstChange)
{
  // With nothing stored, the registry lists two groups: the five built-ins first and an empty
  // second group.
  auto registry = Registry::create(defaults);
  ASSERT_EQ(registry->searchConfigurationGroups().size(), 2);
  EXPECT_EQ(names(registry->searchConfigurationGroups()[0]),
            (QStringList{"Belongs to no albums", "Has no keywords", "Videos less than 5 seconds", "Edited PNG or TIFF",
                         "File size less than 100 KB"}));
  EXPECT_TRUE(registry->searchConfigurationGroups()[1]->searchConfigurations().isEmpty());
  // Every built-in search builds its query.
  for (const auto &configuration : registry->searchConfigurationGroups()[0]->searchConfigurations()) {
    KLSearchQueryBuilder builder;
    EXPECT_TRUE(configuration->searchPredicate()->whereClause(builder)) << configuration->name().toStdString();
  }
  // Gives any pending write time to run; none may happen, because nothing has changed yet.
  pumpMainLoop(std::chrono::milliseconds(20));
  EXPECT_TRUE(stored().isEmpty());

  // Looks up a built-in by uuid; editing its first criterion is the first change, and so it causes
  // the first write.
  auto search = registry->searchConfiguration("929596F3-D654-4E20-8326-B870F2F67EDA");
  ASSERT_TRUE(search);
  auto criterion =
      std::static_pointer_cast<KLSingleSearchPredicate>(search->searchPredicate()->concreteChildPredicates().first());
  criterion->setFirstSearchValue(KLSearchValue::timeInterval(7));
  // Writes happen asynchronously, so the test polls until the key fills.
  ASSERT_TRUE(waitUntil([&] { return !stored().isEmpty(); }));

  // A second registry on the same defaults reads the stored list and keeps both the built-ins'
  // order and the edit.
  auto reloaded = Registry::create(defaults);
  EXPECT_EQ(names(reloaded->searchConfigurationGroups()[0]), names(registry->searchConfigurationGroups()[0]));
  auto again = reloaded->searchConfiguration(search->uuid());
  EXPECT_EQ(
      std::static_pointer_cast<KLSingleSearchPredicate>(again->searchPredicate()->concreteChildPredicates().first())
          ->firstSearchValue(),
      KLSearchValue::timeInterval(7));
}

TEST_F(KLSearchRegistryTests, AnUnreadableSearchStaysStoredButIsNotListed)
{
  // Builds a record whose only criterion uses an operator kind the decoder does not know.
  auto good = KLSearchConfiguration::newConfiguration();
  QVariantMap future = KLSearchConfiguration::newConfiguration()->record();
  QVariantMap root = future["searchPredicate"].toMap();
  QVariantMap child = root["childPredicates"].toList().first().toMap();
  child["searchOperator"] = QVariantMap{{"soundsLike", QVariantMap{{"_0", "filename"}}}};
  root["childPredicates"] = QVariantList{child};
  future["searchPredicate"] = root;
  // A group stored under raw number 3 is not listed, but it must survive writes unchanged.
  const QVariantMap strangeGroup = groupRecord(3, {good->record()});
  store(QVariantList{groupRecord(1, {good->record(), future}), strangeGroup});

  auto registry = Registry::create(defaults);
  ASSERT_EQ(registry->searchConfigurationGroups().size(), 2);
  // Only the readable search is listed in the first group.
  EXPECT_EQ(registry->searchConfigurationGroups()[0]->searchConfigurations().size(), 1);
  EXPECT_EQ(registry->searchConfigurationGroups()[1]->number(), KLSearchScope::Number::multiple);

  // Moving the only readable search to a multiple-libraries scope forces a write.
  registry->searchConfigurationGroups()[0]->searchConfigurations().first()->setSearchScope(
      KLSearchScope::multipleLibraries({library("A"), library("B")}));
  // After the write there are three stored groups: the unreadable search stays in the first, the
  // moved search lands in the second, and the unknown group follows untouched.
  ASSERT_TRUE(waitUntil([&] { return stored().size() == 3; }));
  const QVariantList groups = stored();
  EXPECT_EQ(groups[0].toMap()["_searchConfigurations"].toList(), QVariantList{future});
  EXPECT_EQ(groups[1].toMap()["_searchConfigurations"].toList().size(), 1);
  EXPECT_EQ(groups[2], QVariant(strangeGroup));
}

TEST_F(KLSearchRegistryTests, AnUnreadableValueIsKeptAsideWhenTheBuiltInsReplaceIt)
{
  ASSERT_TRUE(defaults.setObjectForKey(Registry::savedSearchesKey, QByteArray("not a property list")));
  auto registry = Registry::create(defaults);
  EXPECT_EQ(registry->searchConfigurationGroups()[0]->searchConfigurations().size(), 5);
  // Removing with no uuid is enough to make the registry write its list here.
  registry->remove(std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return stored().size() == 2; }));
  // The original bytes were copied to a separate key before the built-ins replaced them.
  EXPECT_EQ(defaults.dataForKey(Registry::unreadableSavedSearchesKey), QByteArray("not a property list"));
}

TEST_F(KLSearchRegistryTests, ScopeChangesRegroupAndRenamesAreSaved)
{
  auto kept = KLSearchConfiguration::newConfiguration();
  // Seeds one saved search in the group stored under number 1, which the registry lists first.
  store(QVariantList{groupRecord(1, {kept->record()})});
  auto registry = Registry::create(defaults);
  ASSERT_EQ(registry->searchConfigurationGroups().size(), 2);
  auto configuration = registry->searchConfiguration(kept->uuid());
  ASSERT_TRUE(configuration);

  // The scope change moves the configuration into the multiple-libraries group, both in memory and
  // in the stored list.
  configuration->setSearchScope(KLSearchScope::multipleLibraries({library("A"), library("B")}));
  ASSERT_TRUE(waitUntil([&] { return stored().size() == 2; }));
  EXPECT_TRUE(registry->searchConfigurationGroups()[0]->searchConfigurations().isEmpty());
  EXPECT_EQ(registry->searchConfigurationGroups()[1]->searchConfigurations(), QList{configuration});

  // A rename on its own also triggers a write.
  configuration->setName("Renamed");
  ASSERT_TRUE(waitUntil([&] {
    const QVariantList groups = stored();
    return groups.size() == 2 &&
           groups[1].toMap()["_searchConfigurations"].toList().value(0).toMap()["_name"] == QVariant("Renamed");
  }));
}

TEST_F(KLSearchRegistryTests, GroupsMoveRemoveFindAndHandDownTheUndoManager)
{
  auto registry = Registry::create(defaults);
  auto group = registry->searchConfigurationGroups()[1];
  QList<std::shared_ptr<KLSearchConfiguration>> abc;
  for (const char *name : {"a", "b", "c"}) {
    auto configuration = KLSearchConfiguration::newConfiguration();
    configuration->setName(name);
    configuration->setSearchScope(KLSearchScope::multipleLibraries({library("A"), library("B")}));
    abc.append(configuration);
  }
  // Target positions are counted in the list before the moved items are taken out. With a,b,c,
  // moving 0 to 2 puts a before c; moving 0 and 2 to 3 puts a then c after b.
  struct Case
  {
    QSet<qsizetype> from;
    qsizetype to;
    QStringList expected;
  } cases[] = {{{0}, 2, {"b", "a", "c"}}, {{2}, 0, {"c", "a", "b"}}, {{0, 2}, 3, {"b", "a", "c"}}};
  for (const Case &c : cases) {
    // The group is reset before each case so that moves do not pile up.
    group->setSearchConfigurations(abc);
    group->move(c.from, c.to);
    EXPECT_EQ(names(group), c.expected);
  }

  // A different configuration that shares b's uuid.
  auto twin = std::make_shared<KLSearchConfiguration>(abc[0]->searchScope(), abc[1]->uuid(), "twin",
                                                      abc[1]->searchPredicate(), false);
  group->setSearchConfigurations(abc);
  // Adding a duplicate uuid does not replace the existing search; lookup still finds b.
  registry->add(twin);
  EXPECT_EQ(registry->searchConfiguration(abc[1]->uuid())->name(), QStringLiteral("b"));
  registry->remove(abc[1]->uuid());
  EXPECT_EQ(names(group), (QStringList{"a", "c"}));
  // Looking up with no uuid gives null.
  EXPECT_EQ(registry->searchConfiguration(std::nullopt), nullptr);

  auto undo = std::make_shared<RLUndoManager>();
  // The registry hands its undo manager to its groups, their configurations and those
  // configurations' criteria.
  registry->setUndoManager(undo);
  EXPECT_EQ(group->undoManager(), undo);
  EXPECT_EQ(abc[0]->searchPredicate()->concreteChildPredicates().first()->undoManager(), undo);
  // Runs the work queued by the changes above before the test ends.
  pumpMainLoop();
}
