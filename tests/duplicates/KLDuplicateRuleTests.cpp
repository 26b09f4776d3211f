// Criteria in their stored and older forms, editable criteria and rules, the rule's keeper choice, and the rule list.

#include "DuplicatesTestAsset.h"
#include "appfoundation/coding/KLDictionaryDecoder.h"
#include "appfoundation/library/KLLibraryDescriptor.h"
#include "duplicates/rules/KLDuplicateRuleList.h"
#include "tests/support/TestLogging.h"
#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::test;

namespace {

// Decodes through a variant map, the same path stored dictionaries take, so these tests exercise
// the real decoder.
template <class T>
RLResult<T> decodeJSON(const QJsonObject &object)
{
  return KLDictionaryDecoder().decode<T>(object.toVariantMap());
}

// Makes a built-in rule named "Built in " plus its uuid, the shape the rule-list tests pass in as
// built-ins.
KLMutableDuplicateRulePtr builtInRule(const QString &uuid, std::vector<KLDuplicateCriterion> criteria)
{
  return KLMutableDuplicateRule::fromDuplicateRule(KLDuplicateRule{"Built in " + uuid, criteria, true, uuid});
}

} // namespace

TEST(KLDuplicateCriterionCodingTests, RoundTripsThroughItsStoredForm)
{
  KLDuplicateCriterion criterion = KLDuplicateCriterion::format();
  // For the format criterion, operator index 1 is the one stored as doesntConformToUTI.
  criterion.activeOperator = criterion.duplicateOperators[1];
  criterion.userValue = KLCriterionValue::jpegUTI();
  criterion.enteredValue = QStringLiteral("typed");
  const QJsonObject stored = criterion.toJSON();
  // QJsonObject lists its keys in sorted order. The stored form has exactly these five keys, with
  // no name and no operator list.
  EXPECT_EQ(QStringList(stored.keys()),
            QStringList({"activeOperator", "enteredValue", "id", "prototypeIdentifier", "userValue"}));
  EXPECT_EQ(stored.value("activeOperator").toString(), QStringLiteral("doesntConformToUTI"));
  auto decoded = decodeJSON<KLDuplicateCriterion>(stored);
  ASSERT_OK(decoded);
  EXPECT_EQ(*decoded, criterion);

  // A stored name or operator list is not read: the prototype's current ones are shown.
  QJsonObject older = stored;
  older.insert("name", "Old Name");
  decoded = decodeJSON<KLDuplicateCriterion>(older);
  ASSERT_OK(decoded);
  EXPECT_EQ(decoded->name, QStringLiteral("Format"));
}

TEST(KLDuplicateCriterionCodingTests, DecodingFailures)
{
  QJsonObject stored = KLDuplicateCriterion::dimensions().toJSON();
  // isTrue is not one of the dimensions operators, and the message lists the operators that are.
  stored.insert("activeOperator", "isTrue");
  auto failed = decodeJSON<KLDuplicateCriterion>(stored);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().localizedDescription(),
            QStringLiteral("Saved operator isTrue not found in operator list [largest, smallest]"));

  stored = KLDuplicateCriterion::dimensions().toJSON();
  // An identifier that no prototype carries fails, even though every other key is valid.
  stored.insert("prototypeIdentifier", "isHidden");
  failed = decodeJSON<KLDuplicateCriterion>(stored);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().localizedDescription(),
            QStringLiteral("No criterion prototype found for identifier isHidden"));

  stored = KLDuplicateCriterion::dimensions().toJSON();
  // enteredValue is required, even for a size criterion that never uses it.
  stored.remove("enteredValue");
  EXPECT_FALSE(decodeJSON<KLDuplicateCriterion>(stored));

  QJsonObject value = KLCriterionValue::pngUTI().toJSON();
  auto readValue = decodeJSON<KLCriterionValue>(value);
  ASSERT_OK(readValue);
  EXPECT_EQ(*readValue, KLCriterionValue::pngUTI());
  // A criterion value without its "value" key cannot be decoded.
  value.remove("value");
  EXPECT_FALSE(decodeJSON<KLCriterionValue>(value));
}

TEST(KLMutableDuplicateCriterionTests, EditingConvertingAndEquality)
{
  // No operator is given here; setting index 1 afterwards is what the observer records.
  auto keyword = KLMutableDuplicateCriterion::fromPrototype(KLDuplicateCriterion::keywordMatch(), std::nullopt,
                                                            KLCriterionValue::nullValue(), QStringLiteral("Beach"));
  QStringList changed;
  RLObservationToken token = keyword->observeKeyPath(
      "activeOperator", RLKeyValueObservingOptionNew,
      [&](RLObservable *, const RLKeyValueChangeRecord &change) { changed << change.newValue.toString(); });
  keyword->setActiveOperator(keyword->duplicateOperators()[1]);
  EXPECT_EQ(changed, QStringList({"doesntContainEnteredValue"}));
  EXPECT_EQ(keyword->enteredValue(), QStringLiteral("Beach"));
  // The description reads the prototype name, the active operator's wording and the entered value.
  EXPECT_EQ(keyword->description(), QStringLiteral("Keyword is not Beach"));

  const KLDuplicateCriterion first = keyword->duplicateCriterion();
  const KLDuplicateCriterion second = keyword->duplicateCriterion();
  // Each conversion to the stored form mints a new criterion id.
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(first.activeOperator, keyword->activeOperator());
  EXPECT_TRUE(*keyword == *keyword);
  auto twin =
      KLMutableDuplicateCriterion::fromPrototype(KLDuplicateCriterion::keywordMatch(), keyword->activeOperator(),
                                                 KLCriterionValue::nullValue(), QStringLiteral("Beach"));
  // The twin has the same prototype, operator and values but is not equal, so equality also
  // compares the identity that differs between the two objects.
  EXPECT_FALSE(*keyword == *twin);

  const auto library =
      KLMutableDuplicateCriterion::libraryCriterion(KLLibraryDescriptor("L", QUrl::fromLocalFile("/l"), "N"));
  EXPECT_EQ(library->userValue(), KLCriterionValue("L", "N", "L"));
  EXPECT_EQ(library->currentUserValue(), QStringLiteral("L"));
  EXPECT_EQ(library->activeOperator().id(), QStringLiteral("equalLibraries"));
  EXPECT_TRUE(library->description().endsWith(QStringLiteral(" L")));
}

TEST(KLMutableDuplicateCriterionTests, OlderDictionaryForm)
{
  auto format = KLMutableDuplicateCriterion::fromSpecDictionary(
      {{"identifier", "isFormat"}, {"operator", 1}, {"userValue", "public.jpeg"}});
  ASSERT_OK(format);
  EXPECT_EQ((*format)->activeOperator().id(), QStringLiteral("doesntConformToUTI"));
  EXPECT_EQ((*format)->userValue(), KLCriterionValue::jpegUTI());
  format = KLMutableDuplicateCriterion::fromSpecDictionary(
      {{"identifier", "isFormat"}, {"operator", 0}, {"userValue", "public.nothing"}});
  ASSERT_OK(format);
  EXPECT_EQ((*format)->userValue(), KLCriterionValue::heicUTI());

  // Each entry pairs a broken older dictionary with the start of the error it must give.
  // pixelCount has two operators, so both 2 and -1 are outside the list.
  const struct
  {
    QVariantMap dictionary;
    const char *prefix;
  } failures[] = {
      {{{"identifier", "pixelCount"}, {"operator", 2}}, "Operator index 2 out of bounds in specDictionary "},
      {{{"identifier", "pixelCount"}, {"operator", -1}}, "Operator index -1 out of bounds in specDictionary "},
      {{{"identifier", "pixelCount"}, {"operator", "1"}}, "Could not find operator in specDictionary "},
      {{{"operator", 0}, {"userValue", "x"}}, "Could not find prototype identifier in specDictionary "},
      {{{"identifier", "isHidden"}, {"operator", 0}},
       "Could not find prototype for identifier isHidden in specDictionary "},
      {{{"identifier", "isFormat"}, {"operator", 0}, {"userValue", 3}}, "Could not find userValue in specDictionary "},
  };
  // SCOPED_TRACE labels each failure with the expected prefix, so the failing entry can be
  // identified.
  for (const auto &failure : failures) {
    SCOPED_TRACE(failure.prefix);
    auto made = KLMutableDuplicateCriterion::fromSpecDictionary(failure.dictionary);
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().localizedDescription().startsWith(QString::fromUtf8(failure.prefix)))
        << made.error().localizedDescription().toStdString();
  }
}

TEST(KLDuplicateRuleTests, KeepersNarrowCriterionByCriterion)
{
  const auto logged = std::make_shared<CollectingWriter>();
  const auto logger = collectingLogger(logged);
  KLDuplicateCriterion keywordMatch = KLDuplicateCriterion::keywordMatch();
  // No photo has this keyword, so the first criterion would keep nothing; it is skipped rather
  // than emptying the set.
  keywordMatch.enteredValue = QStringLiteral("nobody has this");
  KLDuplicateCriterion largest = KLDuplicateCriterion::fileSize();
  KLDuplicateCriterion newest = KLDuplicateCriterion::date();
  KLDuplicateCriterion favorite = KLDuplicateCriterion::favorite();

  TestAssetSpec a, b, c;
  // P0 and P1 tie at 9 bytes, and the file-size criterion keeps both. P1 is newer, so the date
  // criterion keeps P1 alone. Only P2 is a favourite.
  a.fileSize = 9;
  b.fileSize = 9;
  c.fileSize = 1;
  a.date = QDateTime(QDate(2020, 1, 1), QTime(0, 0), QTimeZone::utc());
  b.date = QDateTime(QDate(2021, 1, 1), QTime(0, 0), QTimeZone::utc());
  c.favorite = true;
  const auto photos = makePhotos({a, b, c});

  // The first criterion keeps none and is skipped; the second narrows to two, the third to one, and the favourite
  // criterion after it would have preferred the third photo but is not asked.
  const KLDuplicateRule rule{"R", {keywordMatch, largest, newest, favorite}, false, "U"};
  const QSet<KLDuplicatePhoto *> keepers = rule.keeperPhotosFromPhotos(photos, logger);
  EXPECT_EQ(keepers, QSet<KLDuplicatePhoto *>({photos[1].get()}));
  // Only the two criteria that narrowed the set log a line; the skipped keyword criterion and the
  // favourite criterion, which is never asked, log nothing.
  ASSERT_EQ(logged->lines.size(), 2);
  EXPECT_EQ(logged->lines[0], QStringLiteral("Criterion “File size is largest” chose 2  photo({library: LIB, uuid P0}, "
                                             "{library: LIB, uuid P1}"));
  EXPECT_TRUE(logged->lines[1].startsWith(QStringLiteral("Criterion “Date is newest” chose 1  photo(")));

  const KLDuplicateRule none{"Nothing", {}, false, "N"};
  // A rule with no criteria keeps every photo it is given.
  EXPECT_EQ(none.keeperPhotosFromPhotos(photos, nullptr).size(), 3);
  EXPECT_EQ(none.description(), QStringLiteral("Nothing: criteria (none)"));
  // An empty photo list gives an empty set, whatever the criteria.
  EXPECT_TRUE(rule.keeperPhotosFromPhotos({}, nullptr).isEmpty());
  EXPECT_EQ(KLDuplicateRule({"Size", {largest}, false, "S"}).description(),
            QStringLiteral("Size: criteria (File size is largest)"));
}

TEST(KLDuplicateRuleTests, StoredFormNeedsAllFourKeys)
{
  const KLDuplicateRule rule{"R", {KLDuplicateCriterion::fileSize()}, true, "U"};
  QJsonObject stored = rule.toJSON();
  // An unknown extra key is ignored, and the rule reads back equal.
  stored.insert("extra", 1);
  auto decoded = decodeJSON<KLDuplicateRule>(stored);
  ASSERT_OK(decoded);
  EXPECT_EQ(*decoded, rule);
  // Without builtIn the stored rule no longer decodes.
  stored.remove("builtIn");
  EXPECT_FALSE(decodeJSON<KLDuplicateRule>(stored));
}

TEST(KLMutableDuplicateRuleTests, CopiesConversionsAndOlderForm)
{
  const auto builtIn = builtInRule("B", {KLDuplicateCriterion::fileSize(), KLDuplicateCriterion::keywordMatch()});
  // A copy is never built in and gets a new uuid.
  const auto copy = KLMutableDuplicateRule::copyOf(*builtIn);
  EXPECT_FALSE(copy->builtIn());
  EXPECT_NE(copy->uuid(), builtIn->uuid());
  EXPECT_FALSE(*copy == *builtIn);
  // Changing the copy's criterion leaves the original's entered value unchanged, so the copy holds
  // its own criteria.
  copy->duplicateCriteria()[1]->setEnteredValue(QStringLiteral("changed"));
  EXPECT_EQ(builtIn->duplicateCriteria()[1]->enteredValue(), QStringLiteral("Keyword"));
  // withName mints a fresh uuid on every call, even for the same name.
  EXPECT_NE(KLMutableDuplicateRule::withName("a")->uuid(), KLMutableDuplicateRule::withName("a")->uuid());

  const KLDuplicateRule stored = builtIn->duplicateRule();
  const auto back = KLMutableDuplicateRule::fromDuplicateRule(stored);
  const auto again = KLMutableDuplicateRule::fromDuplicateRule(stored);
  // Two conversions of the same stored rule are not equal, because each gets new criterion ids.
  EXPECT_FALSE(*back == *again);
  EXPECT_EQ(back->name(), builtIn->name());
  // Unlike copyOf, converting from the stored form keeps the uuid and the built-in flag.
  EXPECT_EQ(back->uuid(), builtIn->uuid());
  EXPECT_TRUE(back->builtIn());
  EXPECT_NE(back->duplicateCriteria()[0]->id(), builtIn->duplicateCriteria()[0]->id());
  EXPECT_EQ(back->duplicateCriteria()[1]->enteredValue(), QStringLiteral("Keyword"));
  EXPECT_EQ(KLMutableDuplicateRule::withName("Empty")->description(nullptr, 0),
            QStringLiteral("Empty: criteria (none)"));

  // The stored rule serialised to JSON bytes reads back with both criteria.
  auto fromJSON = KLMutableDuplicateRule::duplicateRuleFromJSON(QJsonDocument(stored.toJSON()).toJson());
  ASSERT_OK(fromJSON);
  EXPECT_EQ((*fromJSON)->duplicateRule().duplicateCriteria.size(), 2u);

  // Neither entry gives a usable criterion, yet the rule still loads, with an empty criteria list.
  const QVariantList criteria{QVariantMap{{"identifier", "random"}, {"operator", 0}},
                              QVariantMap{{"identifier", "isHidden"}, {"operator", 0}}};
  const auto old = [&](const QVariant &builtInValue) {
    return KLMutableDuplicateRule::fromOldInfoDictionary(
        {{"duplicateCriteria", criteria},
         {"properties", QVariantMap{{"name", "Old"}, {"builtIn", builtInValue}, {"uuid", "OLD"}}}});
  };
  // An integer builtIn of 1 reads as built in, and 2 reads as not built in.
  auto one = old(qint64(1));
  ASSERT_OK(one);
  EXPECT_TRUE((*one)->builtIn());
  EXPECT_TRUE((*one)->duplicateCriteria().empty());
  auto two = old(qint64(2));
  ASSERT_OK(two);
  EXPECT_FALSE((*two)->builtIn());
  // A string "1" is not taken as a builtIn value, so the rule fails to load.
  auto text = old(QStringLiteral("1"));
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().localizedDescription().startsWith("No builtIn value found for duplicate rule in "));
  // Without "properties" there is no name, uuid or builtIn to read, and loading fails.
  auto noProperties = KLMutableDuplicateRule::fromOldInfoDictionary({{"duplicateCriteria", criteria}});
  ASSERT_FALSE(noProperties);
  EXPECT_TRUE(noProperties.error().localizedDescription().startsWith("No properties found for duplicate rule in "));
}

TEST(KLDuplicateRuleListTests, RoundTripInsertsTheBuiltInRules)
{
  const std::vector<KLMutableDuplicateRulePtr> builtins = {builtInRule("B1", {KLDuplicateCriterion::fileSize()}),
                                                           builtInRule("B2", {KLDuplicateCriterion::date()})};
  auto user = KLMutableDuplicateRule::withName("Mine");
  KLDuplicateCriterion title = KLDuplicateCriterion::title();
  // Title operator index 6 is substringEnteredValue, as the decoded rule confirms below.
  title.activeOperator = title.duplicateOperators[6];
  title.enteredValue = QStringLiteral("holiday");
  user->setDuplicateCriteria(
      {KLMutableDuplicateCriterion::fromPrototype(title, title.activeOperator, title.userValue, title.enteredValue),
       KLMutableDuplicateCriterion::fromPrototype(KLDuplicateCriterion::format(), std::nullopt,
                                                  KLCriterionValue::pngUTI(), QString())});
  std::vector<KLMutableDuplicateRulePtr> rules = builtins;
  rules.push_back(user);
  // The user rule is active and the single-keeper option is on; both must survive the round trip.
  const KLDuplicateRuleList list(rules, user, true);

  const QJsonObject stored = list.toJSON();
  // Built-in rules are not stored; only the user's rule is written.
  EXPECT_EQ(stored.value("duplicateRules").toArray().size(), 1);
  EXPECT_EQ(stored.value("activeDuplicateRuleUuid").toString(), user->uuid());
  // Decoding puts the given built-ins first, as the very same objects, followed by the stored
  // rules.
  auto decoded = KLDuplicateRuleList::duplicateRuleList(QJsonDocument(stored).toJson(), builtins);
  ASSERT_OK(decoded);
  const KLDuplicateRuleList &read = **decoded;
  ASSERT_EQ(read.duplicateRules().size(), 3u);
  EXPECT_EQ(read.duplicateRules()[0], builtins[0]);
  EXPECT_EQ(read.duplicateRules()[1], builtins[1]);
  const KLMutableDuplicateRulePtr &mine = read.duplicateRules()[2];
  EXPECT_EQ(read.activeDuplicateRule(), mine);
  EXPECT_TRUE(read.singleKeeperOnly());
  EXPECT_EQ(mine->name(), QStringLiteral("Mine"));
  EXPECT_EQ(mine->uuid(), user->uuid());
  ASSERT_EQ(mine->duplicateCriteria().size(), 2u);
  EXPECT_EQ(mine->duplicateCriteria()[0]->activeOperator().id(), QStringLiteral("substringEnteredValue"));
  EXPECT_EQ(mine->duplicateCriteria()[0]->enteredValue(), QStringLiteral("holiday"));
  EXPECT_EQ(mine->duplicateCriteria()[1]->userValue(), KLCriterionValue::pngUTI());
  EXPECT_NE(mine->duplicateCriteria()[0]->id(), user->duplicateCriteria()[0]->id());
  // Criterion ids change with every conversion, so the lists are not equal.
  EXPECT_FALSE(read == list);
}

TEST(KLDuplicateRuleListTests, DecodingPicksTheActiveRuleAndFailsWithoutRulesOrOption)
{
  const std::vector<KLMutableDuplicateRulePtr> builtins = {builtInRule("B1", {}), builtInRule("B2", {})};
  const auto decode = [&](QJsonObject object, const std::vector<KLMutableDuplicateRulePtr> &with) {
    return KLDuplicateRuleList::duplicateRuleList(QJsonDocument(object).toJson(), with);
  };
  // A list of only built-ins stores B2's uuid as active, and decoding resolves it to the same
  // built-in object.
  auto onlyBuiltIn = decode(KLDuplicateRuleList(builtins, builtins[1], false).toJSON(), builtins);
  ASSERT_OK(onlyBuiltIn);
  EXPECT_EQ((*onlyBuiltIn)->activeDuplicateRule(), builtins[1]);
  // A null active uuid and an unknown active uuid both fall back to the first rule.
  for (const QJsonValue &active : {QJsonValue(), QJsonValue("deleted rule")}) {
    auto read = decode(
        {{"duplicateRules", QJsonArray()}, {"activeDuplicateRuleUuid", active}, {"singleKeeperOnly", false}}, builtins);
    ASSERT_OK(read);
    EXPECT_EQ((*read)->activeDuplicateRule(), builtins[0]);
  }
  // With no stored rules and no built-ins there is no rule to make active, so decoding fails.
  auto empty = decode({{"duplicateRules", QJsonArray()}, {"singleKeeperOnly", false}}, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().localizedDescription(), QStringLiteral("Tried to decode duplicate rule list with no rules"));
  // singleKeeperOnly is required; without it decoding fails even when built-ins are given.
  EXPECT_FALSE(decode({{"duplicateRules", QJsonArray()}}, builtins));

  const KLDuplicateRuleList inactive({}, nullptr, false);
  // A list with no active rule stores the active uuid as JSON null.
  EXPECT_TRUE(inactive.toJSON().value("activeDuplicateRuleUuid").isNull());
  EXPECT_TRUE(KLDuplicateRuleList(builtins, nullptr, true) == KLDuplicateRuleList(builtins, nullptr, true));
  // Lists with the same rules differ when their active rules differ.
  EXPECT_FALSE(KLDuplicateRuleList(builtins, nullptr, true) == KLDuplicateRuleList(builtins, builtins[0], true));
}

TEST(KLDuplicateRuleListTests, OlderDictionaryForm)
{
  // In the older form, fileSize operator 1 is the smallest operator.
  const QVariantMap rule{{"duplicateCriteria", QVariantList{QVariantMap{{"identifier", "fileSize"}, {"operator", 1}}}},
                         {"properties", QVariantMap{{"name", "Old"}, {"builtIn", false}, {"uuid", "U1"}}}};
  // A rule with no duplicateCriteria entry is still accepted and becomes active by its uuid.
  const QVariantMap other{{"properties", QVariantMap{{"name", "Other"}, {"builtIn", true}, {"uuid", "U2"}}}};
  auto imported = KLDuplicateRuleList::fromOldInfoDictionary({{"activeRuleUUID", "U2"},
                                                              {"duplicateRules", QVariantList{rule, other}},
                                                              {"properties", QVariantMap{{"singleKeeperOnly", true}}}},
                                                             {});
  ASSERT_OK(imported);
  EXPECT_EQ((*imported)->activeDuplicateRule()->uuid(), QStringLiteral("U2"));
  EXPECT_TRUE((*imported)->activeDuplicateRule()->builtIn());
  EXPECT_EQ((*imported)->duplicateRules()[0]->duplicateCriteria()[0]->activeOperator().id(),
            QStringLiteral("smallest"));
  // An active uuid that matches no rule falls back to the first rule, as long as there is one.
  auto fallback = KLDuplicateRuleList::fromOldInfoDictionary({{"activeRuleUUID", "gone"},
                                                              {"duplicateRules", QVariantList{rule}},
                                                              {"properties", QVariantMap{{"singleKeeperOnly", false}}}},
                                                             {});
  ASSERT_OK(fallback);
  EXPECT_EQ((*fallback)->activeDuplicateRule()->uuid(), QStringLiteral("U1"));

  // Each dictionary supplies the key the previous one lacked, so the entries walk through the
  // checks in the order they are made; a duplicateRules value that is not a list fails like a
  // missing one.
  const struct
  {
    QVariantMap dictionary;
    const char *prefix;
  } failures[] = {
      {{}, "No activeRuleUUID found in duplicate rule list dictionary "},
      {{{"activeRuleUUID", "U"}, {"duplicateRules", "x"}}, "No duplicate rule dicts found in duplicate rule list"},
      {{{"activeRuleUUID", "U"}, {"duplicateRules", QVariantList()}}, "Could not find properties in duplicate rule"},
      {{{"activeRuleUUID", "U"}, {"duplicateRules", QVariantList()}, {"properties", QVariantMap()}},
       "Could not find singleKeeperOnly in duplicate rule list dictionary "},
      {{{"activeRuleUUID", "U"},
        {"duplicateRules", QVariantList()},
        {"properties", QVariantMap{{"singleKeeperOnly", true}}}},
       "Active rule with UUID U not found in duplicate rule list dictionary "},
  };
  // With an empty built-in list, the final entry has no rule at all to fall back on, so the
  // unknown active uuid fails.
  for (const auto &failure : failures) {
    SCOPED_TRACE(failure.prefix);
    auto made = KLDuplicateRuleList::fromOldInfoDictionary(failure.dictionary, {});
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().localizedDescription().startsWith(QString::fromUtf8(failure.prefix)))
        << made.error().localizedDescription().toStdString();
  }
}
