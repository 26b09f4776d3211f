// The built-in keeper rules, what they keep, and the rule list read back from the user defaults.

#include "DuplicatesTestAsset.h"
#include "duplicates/rules/KLBuiltInDuplicateRules.h"
#include "foundation/userdefaults/RLUserDefaults.h"
#include "tests/support/TestLogging.h"
#include "tests/support/TestSupport.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// "prototype:operator" of each criterion, with ":value" where the operator compares with a chosen value.
QStringList criteriaOf(const KLMutableDuplicateRule &rule)
{
  QStringList texts;
  for (const KLMutableDuplicateCriterionPtr &criterion : rule.duplicateCriteria()) {
    QString text = criterion->prototypeIdentifier() + QLatin1Char(':') + criterion->activeOperator().id();
    if (const std::optional<QString> value = criterion->currentUserValue())
      text += QLatin1Char(':') + *value;
    texts << text;
  }
  return texts;
}

QString keeperOf(const KLMutableDuplicateRulePtr &rule, std::vector<TestAssetSpec> specs)
{
  const std::vector<KLDuplicatePhotoPtr> photos = makePhotos(std::move(specs));
  const QSet<KLDuplicatePhoto *> keepers = rule->duplicateRule().keeperPhotosFromPhotos(photos, nullptr);
  QStringList uuids;
  for (const KLDuplicatePhotoPtr &photo : photos)
    if (keepers.contains(photo.get()))
      uuids << photo->photoUuid();
  return uuids.join(QLatin1Char(','));
}

} // namespace

TEST(KLBuiltInDuplicateRulesTests, FiveFixedRulesMadeOnce)
{
  const std::vector<KLMutableDuplicateRulePtr> &rules = builtInDuplicateRules();
  const struct
  {
    const char *name;
    const char *uuid;
    QStringList criteria;
  } expected[] = {
      {"Keep Velmora recommendation",
       "327BFB55-AF6E-4F2B-BCE9-16E7163A0B39",
       {"isFavorite:isTrue", "isEdited:isTrue", "pixelCount:largest", "isFormat:conformsToUTI:public.heic",
        "keywords:largest", "hasCustomName:isCustom", "descriptionLength:longest", "albumMembership:isAny"}},
      {"Keep favorite photos", "B8EFCD5C-9736-4AFD-A686-762090EAD95A", {"isFavorite:isTrue"}},
      {"Keep the largest duplicate", "3FC4BC5A-1464-4721-AA2E-5911E98E356E", {"fileSize:largest"}},
      {"Keep photos that belong to an album", "8C60450A-8CFB-4259-A221-494DB6DB2CC5", {"albumMembership:isAny"}},
      {"Keep RAW photos", "958B6E90-5868-4CF4-996B-27F194FD19B5", {"isFormat:conformsToUTI:public.camera-raw-image"}},
  };
  ASSERT_EQ(rules.size(), std::size(expected));
  QSet<QString> criterionIds;
  for (size_t i = 0; i < rules.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(rules[i]->name(), QString::fromUtf8(expected[i].name));
    EXPECT_EQ(rules[i]->uuid(), QString::fromUtf8(expected[i].uuid));
    EXPECT_TRUE(rules[i]->builtIn());
    EXPECT_EQ(criteriaOf(*rules[i]), expected[i].criteria);
    for (const KLMutableDuplicateCriterionPtr &criterion : rules[i]->duplicateCriteria())
      criterionIds.insert(criterion->id());
  }
  EXPECT_EQ(criterionIds.size(), 12);
  // The format criteria offer the prototype's whole choice of values, so the editor can show them.
  EXPECT_EQ(rules[0]->duplicateCriteria()[3]->allowableValues(), KLDuplicateCriterion::format().allowableValues);
  EXPECT_EQ(builtInDuplicateRules()[0], rules[0]);
}

TEST(KLBuiltInDuplicateRulesTests, WhatEachRuleKeeps)
{
  const std::vector<KLMutableDuplicateRulePtr> &rules = builtInDuplicateRules();
  const auto photo = [](qint64 side, auto &&...changes) {
    TestAssetSpec spec;
    spec.pixelWidth = side;
    spec.pixelHeight = side;
    spec.fileSize = side * 10;
    (changes(spec), ...);
    return spec;
  };
  const auto favorite = [](TestAssetSpec &spec) { spec.favorite = true; };
  const auto heic = [](TestAssetSpec &spec) { spec.typeIdentifier = QStringLiteral("public.heic"); };
  const auto raw = [](TestAssetSpec &spec) { spec.typeIdentifier = QStringLiteral("public.camera-raw-image"); };
  const auto inAlbum = [](TestAssetSpec &spec) { spec.inAlbum = true; };

  // The recommendation: a favourite first, then the most pixels.
  EXPECT_EQ(keeperOf(rules[0], {photo(100), photo(200), photo(50, favorite)}), QStringLiteral("P2"));
  EXPECT_EQ(keeperOf(rules[0], {photo(100), photo(200), photo(150)}), QStringLiteral("P1"));
  // Equal sizes: the HEIF photo.
  EXPECT_EQ(keeperOf(rules[0], {photo(100), photo(100, heic)}), QStringLiteral("P1"));
  EXPECT_EQ(keeperOf(rules[1], {photo(100), photo(50, favorite)}), QStringLiteral("P1"));
  EXPECT_EQ(keeperOf(rules[2], {photo(100), photo(300), photo(200)}), QStringLiteral("P1"));
  EXPECT_EQ(keeperOf(rules[3], {photo(100), photo(50, inAlbum)}), QStringLiteral("P1"));
  // The RAW photo, not the HEIF one.
  EXPECT_EQ(keeperOf(rules[4], {photo(100, heic), photo(50, raw), photo(100)}), QStringLiteral("P1"));
}

// A copy of a built-in rule is what a user saves; it must read back.
TEST(KLBuiltInDuplicateRulesTests, CopiesOfTheRulesSaveAndReadBack)
{
  std::vector<KLMutableDuplicateRulePtr> rules = builtInDuplicateRules();
  for (const KLMutableDuplicateRulePtr &rule : builtInDuplicateRules())
    rules.push_back(KLMutableDuplicateRule::copyOf(*rule));
  const KLDuplicateRuleList list(rules, rules.back(), false);
  auto read = KLDuplicateRuleList::duplicateRuleList(QJsonDocument(list.toJSON()).toJson(), builtInDuplicateRules());
  ASSERT_OK(read);
  ASSERT_EQ((*read)->duplicateRules().size(), 10u);
  for (size_t i = 5; i < 10; ++i)
    EXPECT_EQ(criteriaOf(*(*read)->duplicateRules()[i]), criteriaOf(*rules[i]));
}

class KLFindDuplicatesRuleListLoadingTests : public ::testing::Test
{
protected:
  KLDuplicateRuleListPtr load() { return KLLoadFindDuplicatesRuleList(defaults, collectingLogger(writer)); }

  QTemporaryDir folder;
  RLUserDefaults defaults{QStringLiteral("com.example.rules"), folder.path()};
  std::shared_ptr<CollectingWriter> writer = std::make_shared<CollectingWriter>();
};

TEST_F(KLFindDuplicatesRuleListLoadingTests, WithoutSavedDataTheBuiltInRulesWithTheRecommendationActive)
{
  // Another kind of value under the older key is not a rule list and says nothing.
  ASSERT_OK(defaults.setObjectForKey(KLFindDuplicatesOldRuleListKey, QStringLiteral("text")));
  const KLDuplicateRuleListPtr list = load();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->duplicateRules(), builtInDuplicateRules());
  ASSERT_TRUE(list->activeDuplicateRule());
  EXPECT_EQ(list->activeDuplicateRule()->uuid(), KLRecommendationDuplicateRuleUuid);
  EXPECT_EQ(list->activeDuplicateRule()->name(), QStringLiteral("Keep Velmora recommendation"));
  EXPECT_TRUE(list->singleKeeperOnly());
  EXPECT_TRUE(writer->snapshot().isEmpty()) << qPrintable(writer->snapshot().join('\n'));
}

TEST_F(KLFindDuplicatesRuleListLoadingTests, ASavedListReadsBackWithTheBuiltInRulesInFront)
{
  auto mine = KLMutableDuplicateRule::withName(QStringLiteral("Mine"));
  mine->setDuplicateCriteria({KLMutableDuplicateCriterion::fromPrototype(KLDuplicateCriterion::fileSize(), std::nullopt,
                                                                         KLCriterionValue::nullValue(), QString())});
  std::vector<KLMutableDuplicateRulePtr> rules = builtInDuplicateRules();
  rules.push_back(mine);
  ASSERT_OK(defaults.setObjectForKey(KLFindDuplicatesRuleListKey,
                                     QJsonDocument(KLDuplicateRuleList(rules, mine, false).toJSON()).toJson()));
  // The older form is not read while the newer one is good.
  ASSERT_OK(defaults.setObjectForKey(KLFindDuplicatesOldRuleListKey, QVariantMap{{"activeRuleUUID", "X"}}));

  const KLDuplicateRuleListPtr list = load();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->duplicateRules().size(), 6u);
  for (size_t i = 0; i < 5; ++i)
    EXPECT_EQ(list->duplicateRules()[i], builtInDuplicateRules()[i]);
  EXPECT_EQ(list->duplicateRules()[5]->name(), QStringLiteral("Mine"));
  EXPECT_EQ(list->activeDuplicateRule(), list->duplicateRules()[5]);
  EXPECT_FALSE(list->singleKeeperOnly());
  EXPECT_TRUE(writer->snapshot().isEmpty()) << qPrintable(writer->snapshot().join('\n'));
}

TEST_F(KLFindDuplicatesRuleListLoadingTests, UnreadableSavedFormsAreLoggedAndTheNextOneIsUsed)
{
  const QVariantMap oldRule{
      {"duplicateCriteria", QVariantList{QVariantMap{{"identifier", "fileSize"}, {"operator", 0}}}},
      {"properties", QVariantMap{{"name", "Old"}, {"builtIn", false}, {"uuid", "OLD"}}}};
  const QVariantMap oldList{{"activeRuleUUID", "OLD"},
                            {"duplicateRules", QVariantList{oldRule}},
                            {"properties", QVariantMap{{"singleKeeperOnly", false}}}};
  const struct
  {
    const char *what;
    QVariant newer;
    QVariant older;
    QStringList logged;
    const char *activeUuid;
  } cases[] = {
      {"corrupt JSON, good dictionary",
       QByteArray("{\"duplicateRules\": [tru"),
       oldList,
       {"Error reading saved Find Duplicates rule list: "},
       "OLD"},
      {"JSON without the option, good dictionary",
       QByteArray("{\"duplicateRules\": []}"),
       oldList,
       {"Error reading saved Find Duplicates rule list: "},
       "OLD"},
      {"a text in place of data, good dictionary",
       QStringLiteral("{}"),
       oldList,
       {"Error reading saved Find Duplicates rule list: "},
       "OLD"},
      {"corrupt JSON, broken dictionary",
       QByteArray("not json"),
       QVariantMap{{"activeRuleUUID", 3}},
       {"Error reading saved Find Duplicates rule list: ", "Error reading old saved Find Duplicates rule list: "},
       "327BFB55-AF6E-4F2B-BCE9-16E7163A0B39"},
      {"no JSON, broken dictionary",
       QVariant(),
       QVariantMap{},
       {"Error reading old saved Find Duplicates rule list: "},
       "327BFB55-AF6E-4F2B-BCE9-16E7163A0B39"},
  };
  for (const auto &testCase : cases) {
    SCOPED_TRACE(testCase.what);
    writer->lines.clear();
    ASSERT_OK(defaults.setObjectForKey(KLFindDuplicatesRuleListKey, testCase.newer));
    ASSERT_OK(defaults.setObjectForKey(KLFindDuplicatesOldRuleListKey, testCase.older));
    const KLDuplicateRuleListPtr list = load();
    ASSERT_TRUE(list);
    ASSERT_TRUE(list->activeDuplicateRule());
    EXPECT_EQ(list->activeDuplicateRule()->uuid(), QString::fromUtf8(testCase.activeUuid));
    const QStringList lines = writer->snapshot();
    ASSERT_EQ(lines.size(), testCase.logged.size()) << qPrintable(lines.join('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i)
      EXPECT_TRUE(lines[i].contains(testCase.logged[i])) << qPrintable(lines[i]);
    // Reading changes nothing that is stored.
    EXPECT_EQ(defaults.objectForKey(KLFindDuplicatesOldRuleListKey), testCase.older);
  }
  // The older list holds exactly its own rules, with the single-keeper option it was saved with.
  ASSERT_OK(defaults.setObjectForKey(KLFindDuplicatesRuleListKey, QByteArray("[")));
  ASSERT_OK(defaults.setObjectForKey(KLFindDuplicatesOldRuleListKey, oldList));
  const KLDuplicateRuleListPtr old = load();
  ASSERT_EQ(old->duplicateRules().size(), 1u);
  EXPECT_FALSE(old->singleKeeperOnly());
}
