/*
 * Tests the search model below configurations: operators, values, the catalogue of search types,
 * and the predicate trees built from them. Most checks are record round trips through a decoder,
 * together with refusals of malformed records, such as column texts that would reach SQL or
 * excessive nesting. The predicate tests build small trees of caption criteria under compound
 * nodes. They check navigation, moves, undo steps that pass through the root, and change tracking,
 * pumping the main loop where work is queued.
 */
#include "appfoundation/coding/KLDictionaryDecoder.h"
#include "foundation/dispatch/RLUndoManager.h"
#include "librarystore/search/KLSearchPredicate.h"
#include "librarystore/search/KLSearchQuery.h"
#include "librarystore/search/KLSearchType.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

using namespace velmora;
using velmora::test::pumpMainLoop;
using Kind = KLSearchOperator::Kind;

namespace {

// Wraps the record in a decoder with an empty second argument and decodes one operator, the same
// path stored records take.
RLResult<KLSearchOperator> decodeOperator(const QVariant &record)
{
  KLDecoder decoder(record, {});
  return KLSearchOperator::decode(decoder);
}

RLResult<KLSearchValue> decodeValue(const QVariant &record)
{
  KLDecoder decoder(record, {});
  return KLSearchValue::decode(decoder);
}

// A caption-contains criterion with the given text and no second value.
std::shared_ptr<KLSingleSearchPredicate> criterion(const QString &text)
{
  return KLSingleSearchPredicate::create(KLSearchType::caption, KLSearchOperator(Kind::contains, "caption"),
                                         KLSearchValue::text(text), std::nullopt);
}

// Collects ids in list order, so comparisons also check order.
QStringList ids(const KLSearchPredicate::List &list)
{
  QStringList result;
  for (const auto &predicate : list)
    result.append(predicate->id());
  return result;
}

} // namespace

TEST(KLSearchOperatorTests, IdsNamesAndRecordsRoundTripForEveryAlternative)
{
  // An id is the kind name with its columns in angle brackets; a product also lists its factor,
  // and media kinds have no brackets at all.
  EXPECT_EQ(KLSearchOperator(Kind::contains, "filename").id(), QStringLiteral("contains<filename>"));
  EXPECT_EQ(KLSearchOperator::product(Kind::greaterThanProduct, "pixelWidth", "pixelHeight", 1048576).id(),
            QStringLiteral("greaterThan<pixelWidth,pixelHeight,1048576>"));
  EXPECT_EQ(KLSearchOperator::media(Kind::mediaTypeNoMatch).id(), QStringLiteral("mediaTypeNoMatch"));
  EXPECT_NE(KLSearchOperator(Kind::greaterThan, "fileSize"), KLSearchOperator(Kind::greaterThan, "duration"));
  // matchesOperatorBase ignores the column but not the kind, and it tells the two media kinds
  // apart.
  EXPECT_TRUE(
      KLSearchOperator(Kind::contains, "filename").matchesOperatorBase(KLSearchOperator(Kind::contains, "caption")));
  EXPECT_FALSE(KLSearchOperator::media(Kind::mediaTypeMatch)
                   .matchesOperatorBase(KLSearchOperator::media(Kind::mediaTypeNoMatch)));

  // Covers every kind, each built in the shape it needs: product kinds take two columns and a
  // factor, media kinds take no fields, and the rest take the caption column.
  for (int ordinal = 0; ordinal < KLSearchOperator::kindCount; ++ordinal) {
    const Kind kind = Kind(ordinal);
    KLSearchOperator op(kind, "caption");
    if (kind == Kind::greaterThanProduct || kind == Kind::lessThanProduct)
      op = KLSearchOperator::product(kind, "pixelWidth", "pixelHeight", 1048576);
    if (kind == Kind::mediaTypeMatch || kind == Kind::mediaTypeNoMatch)
      op = KLSearchOperator::media(kind);
    const QVariantMap record = op.record();
    ASSERT_EQ(record.keys(), QStringList{KLSearchOperator::kindName(kind)});
    RLResult<KLSearchOperator> decoded = decodeOperator(record);
    ASSERT_TRUE(decoded) << op.id().toStdString();
    EXPECT_EQ(*decoded, op);
    EXPECT_EQ(qHash(*decoded), qHash(op));
    // Only these three kinds report shouldNegate.
    EXPECT_EQ(op.shouldNegate(),
              kind == Kind::doesntContain || kind == Kind::toManyNotEqual || kind == Kind::toManyDoesntContain);
  }
}

TEST(KLSearchOperatorTests, StoredRecordsAreCheckedBeforeTheyCanBuildSql)
{
  const QVariantMap column{{"_0", "filename"}};
  // One known kind next to an extra unknown entry is accepted; two known kinds, or only an unknown
  // one, fail the key count.
  EXPECT_TRUE(decodeOperator(QVariantMap{{"contains", column}, {"unknown", 1}}));
  for (const QVariant &record :
       {QVariant(QVariantMap{{"contains", column}, {"equals", column}}), QVariant(QVariantMap{{"unknown", column}})}) {
    RLResult<KLSearchOperator> decoded = decodeOperator(record);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().localizedDescription(), QStringLiteral("Invalid number of keys found, expected one."));
  }
  // A product record without its factor is refused.
  EXPECT_FALSE(
      decodeOperator(QVariantMap{{"greaterThanProduct", QVariantMap{{"_0", "pixelWidth"}, {"_1", "pixelHeight"}}}}));
  // Media kinds need no fields.
  EXPECT_TRUE(decodeOperator(QVariantMap{{"mediaTypeMatch", QVariantMap()}}));
  // Column texts outside the index's own names, or a product that is no product, are refused.
  EXPECT_FALSE(decodeOperator(QVariantMap{{"contains", QVariantMap{{"_0", "filename) OR (1=1"}}}}));
  // uuid is refused as a product column, and so is a negative factor.
  EXPECT_FALSE(
      decodeOperator(QVariantMap{{"lessThanProduct", QVariantMap{{"_0", "pixelWidth"}, {"_1", "uuid"}, {"_2", 1}}}}));
  EXPECT_FALSE(decodeOperator(
      QVariantMap{{"lessThanProduct", QVariantMap{{"_0", "pixelWidth"}, {"_1", "pixelHeight"}, {"_2", -1}}}}));
}

TEST(KLSearchValueTests, TextFormsCoercionAndRecords)
{
  // Time intervals always print a fractional part (60 gives 60.0, while 90.25 stays 90.25); unit
  // values have no text form.
  EXPECT_EQ(KLSearchValue::timeInterval(60).stringValue(), QStringLiteral("60.0"));
  EXPECT_EQ(KLSearchValue::timeInterval(90.25).stringValue(), QStringLiteral("90.25"));
  EXPECT_EQ(KLSearchValue::boolean(false).stringValue(), QStringLiteral("false"));
  EXPECT_EQ(KLSearchValue::integer(-12).stringValue(), QStringLiteral("-12"));
  EXPECT_EQ(KLSearchValue::byteCountUnits(KLByteCountUnit::gb).stringValue(), QString());

  const QDateTime noon(QDate(2020, 5, 1), QTime(12, 0), QTimeZone::utc());
  // coerce turns the argument into this value's kind: a date-time carries its moment into a date,
  // an integer cannot become a date-time, text passes through, and no value gives no value.
  EXPECT_EQ(KLSearchValue::date(QDateTime()).coerce(KLSearchValue::dateTime(noon)), KLSearchValue::date(noon));
  EXPECT_EQ(KLSearchValue::dateTime(noon).coerce(KLSearchValue::integer(30)), std::nullopt);
  EXPECT_EQ(KLSearchValue::text("").coerce(KLSearchValue::text("kept")), KLSearchValue::text("kept"));
  EXPECT_EQ(KLSearchValue::text("").coerce(std::nullopt), std::nullopt);

  // A record holds one key, the value kind, which maps to the payload under _0; integers are
  // stored as qint64 and units by index, with megabytes as 1.
  EXPECT_EQ(KLSearchValue::integer(12).record(), (QVariantMap{{"integer", QVariantMap{{"_0", qint64(12)}}}}));
  EXPECT_EQ(KLSearchValue::byteCountUnits(KLByteCountUnit::mb).record(),
            (QVariantMap{{"byteCountUnits", QVariantMap{{"_0", qint64(1)}}}}));
  for (const KLSearchValue &value :
       {KLSearchValue::boolean(true), KLSearchValue::text("x"), KLSearchValue::date(noon),
        KLSearchValue::dateTime(noon), KLSearchValue::enumerable(4), KLSearchValue::integer(-3),
        KLSearchValue::byteCountUnits(KLByteCountUnit::kb), KLSearchValue::timeInterval(1.5)})
    EXPECT_EQ(decodeValue(value.record()).value(), value) << value.typeName().toStdString();

  // These are refused: two kinds at once, an unknown kind, unit index 3, an integer far beyond 64
  // bits, an infinite interval, a numeric string where an integer belongs, and text with no
  // payload.
  for (const QVariant &bad : {
           QVariant(QVariantMap{{"text", QVariantMap{{"_0", "a"}}}, {"integer", QVariantMap{{"_0", 1}}}}),
           QVariant(QVariantMap{{"other", 1}}),
           QVariant(QVariantMap{{"byteCountUnits", QVariantMap{{"_0", 3}}}}),
           QVariant(QVariantMap{{"integer", QVariantMap{{"_0", 1e30}}}}),
           QVariant(QVariantMap{{"timeInterval", QVariantMap{{"_0", std::numeric_limits<double>::infinity()}}}}),
           QVariant(QVariantMap{{"integer", QVariantMap{{"_0", "12"}}}}),
           QVariant(QVariantMap{{"text", QVariantMap()}}),
       })
    EXPECT_FALSE(decodeValue(bad)) << QJsonDocument::fromVariant(bad).toJson().toStdString();
}

TEST(KLSearchTypeTests, CatalogueOperatorsAndDefaults)
{
  // There are eighteen leaf types, with isReferenced directly after keyword, and eighteen
  // prototypes.
  const QList<KLSearchType> &types = KLSearchTypes::allLeafSearchTypes();
  ASSERT_EQ(types.size(), 18);
  EXPECT_EQ(types.indexOf(KLSearchType::keyword) + 1, types.indexOf(KLSearchType::isReferenced));
  EXPECT_EQ(KLSearchPrototype::allPrototypes().size(), 18);

  // Title offers seven operators, starting with contains bound to its name column.
  const QList<KLSearchOperator> title = KLSearchTypes::operators(KLSearchType::title);
  EXPECT_EQ(title.size(), 7);
  EXPECT_EQ(title.first(), KLSearchOperator(Kind::contains, "name"));
  EXPECT_EQ(KLSearchTypes::operators(KLSearchType::filename).size(), 5);
  EXPECT_EQ(KLSearchTypes::operators(KLSearchType::megapixels).first().id(),
            QStringLiteral("greaterThan<pixelWidth,pixelHeight,1048576>"));
  // Every operator the catalogue offers names only columns that the column check accepts.
  for (KLSearchType type : types) {
    for (const KLSearchOperator &op : KLSearchTypes::operators(type))
      EXPECT_TRUE(op.namesSearchableColumns()) << op.id().toStdString();
  }

  const QString date = QStringLiteral("date");
  // Defaults depend on the operator: date-before starts with a date-time, in-the-last starts with
  // 30 and enumerable 1, and album isAny needs no value.
  EXPECT_EQ(
      KLSearchTypes::defaultFirstSearchValue(KLSearchType::date, KLSearchOperator(Kind::dateIsBefore, date))->kind(),
      KLSearchValue::Kind::dateTime);
  EXPECT_EQ(KLSearchTypes::defaultFirstSearchValue(KLSearchType::date, KLSearchOperator(Kind::dateInLast, date)),
            KLSearchValue::integer(30));
  EXPECT_EQ(KLSearchTypes::defaultSecondSearchValue(KLSearchType::date, KLSearchOperator(Kind::dateInLast, date)),
            KLSearchValue::enumerable(1));
  EXPECT_EQ(KLSearchTypes::defaultFirstSearchValue(KLSearchType::album, KLSearchOperator(Kind::isAny, "albums")),
            std::nullopt);
  // Place defaults to isAssigned and carries no first value.
  const KLSearchPrototype place = KLSearchTypes::prototype(KLSearchType::place);
  EXPECT_EQ(place.defaultOperator.kind(), Kind::isAssigned);
  EXPECT_FALSE(place.defaultFirstSearchValue);

  const QDateTime chosen(QDate(2019, 2, 3), QTime(10, 0), QTimeZone::utc());
  // Going from date-is-on to date-is-before, the chosen moment carries over as a date-time.
  EXPECT_EQ(KLSearchTypes::newFirstSearchValue(KLSearchType::date, KLSearchValue::date(chosen),
                                               KLSearchOperator(Kind::dateIsOn, date),
                                               KLSearchOperator(Kind::dateIsBefore, date)),
            KLSearchValue::dateTime(chosen));
  // An integer count cannot become a date, so date-is-on gets a value of the date kind instead.
  EXPECT_EQ(KLSearchTypes::newFirstSearchValue(KLSearchType::date, KLSearchValue::integer(30),
                                               KLSearchOperator(Kind::dateInLast, date),
                                               KLSearchOperator(Kind::dateIsOn, date))
                ->kind(),
            KLSearchValue::Kind::date);
  // isAny takes no value, so the album text is dropped.
  EXPECT_EQ(KLSearchTypes::newFirstSearchValue(KLSearchType::album, KLSearchValue::text("Trip"),
                                               KLSearchOperator(Kind::toManyEquals, "albums"),
                                               KLSearchOperator(Kind::isAny, "albums")),
            std::nullopt);
  // The chosen unit carries over between the two size comparisons.
  EXPECT_EQ(KLSearchTypes::newSecondSearchValue(
                KLSearchType::fileSize, KLSearchValue::byteCountUnits(KLByteCountUnit::gb),
                KLSearchOperator(Kind::lessThan, "fileSize"), KLSearchOperator(Kind::greaterThan, "fileSize")),
            KLSearchValue::byteCountUnits(KLByteCountUnit::gb));

  // createPrototype rebinds the operator to the type's own column, here from name to caption.
  const auto caption = KLSearchTypes::createPrototype(KLSearchType::caption, KLSearchOperator(Kind::contains, "name"));
  ASSERT_TRUE(caption);
  EXPECT_EQ(caption->defaultOperator, KLSearchOperator(Kind::contains, "caption"));
  // An operator kind that the type does not offer gives no prototype.
  EXPECT_FALSE(KLSearchTypes::createPrototype(KLSearchType::duration, KLSearchOperator(Kind::contains, "caption")));
  EXPECT_EQ(KLSearchTypes::createPrototype(KLSearchType::mediaType, KLSearchOperator::media(Kind::mediaTypeNoMatch))
                ->defaultOperator.kind(),
            Kind::mediaTypeNoMatch);
  // Fixed value lists: 10 for format, 13 for media type, and none for caption, all with the same
  // operator argument.
  EXPECT_EQ(KLSearchTypes::allowableFirstSearchValues(KLSearchType::format, title.first())->size(), 10);
  EXPECT_EQ(KLSearchTypes::allowableFirstSearchValues(KLSearchType::mediaType, title.first())->size(), 13);
  EXPECT_FALSE(KLSearchTypes::allowableFirstSearchValues(KLSearchType::caption, title.first()));
}

TEST(KLSearchPredicateTests, MovesCountPositionsBeforeTheChildIsTakenOut)
{
  // Traced with children 0 to 4: moving 1 to 3 takes 1 out and puts it before child 3, giving
  // 0,2,1,3,4. Moving 3 to 4 puts it before child 4, where it already is. A target of 5 means the
  // end.
  struct Case
  {
    int from;
    int to;
    QList<int> expected;
  } cases[] = {
      {1, 3, {0, 2, 1, 3, 4}}, {3, 5, {0, 1, 2, 4, 3}}, {3, 4, {0, 1, 2, 3, 4}},
      {3, 0, {3, 0, 1, 2, 4}}, {2, 2, {0, 1, 2, 3, 4}},
  };
  for (const Case &c : cases) {
    // Fresh children are built for each case, because a move changes the tree.
    KLSearchPredicate::List children;
    for (int index = 0; index < 5; ++index)
      children.append(criterion(QString::number(index)));
    auto root = KLCompoundSearchPredicate::create(KLCompoundPredicateType::all, children);
    root->moveChildPredicate(children[c.from], c.to);
    QStringList expected;
    for (int index : c.expected)
      expected.append(children[index]->id());
    EXPECT_EQ(ids(root->concreteChildPredicates()), expected) << c.from << " to " << c.to;
  }
}

TEST(KLSearchPredicateTests, NavigationIdentityAndTruth)
{
  auto a = criterion("a");
  auto b = criterion("");
  auto inner = KLCompoundSearchPredicate::create(KLCompoundPredicateType::any, {b});
  auto c = criterion("c");
  auto root = KLCompoundSearchPredicate::create(KLCompoundPredicateType::all, {a, inner, c});

  // predicateBelow walks depth first: a, then the inner compound, then its child b, then c, then
  // nothing.
  EXPECT_EQ(a->predicateBelow(), inner);
  EXPECT_EQ(inner->predicateBelow(), b);
  EXPECT_EQ(b->predicateBelow(), c);
  EXPECT_EQ(c->predicateBelow(), nullptr);
  EXPECT_EQ(b->rootPredicate(), root);
  EXPECT_EQ(root->findPredicate(b->id()), b);
  EXPECT_TRUE(c->isLastChild());
  // The root has no parent, so it is nobody's last child.
  EXPECT_FALSE(root->isLastChild());
  // The first editable id belongs to the first criterion, not to the root.
  EXPECT_EQ(root->firstEditablePredicateId(), a->id());

  // Appending to a criterion changes nothing; it has no list.
  a->appendChildPredicate(criterion("x"));
  // A criterion has no child list at all, rather than an empty one.
  EXPECT_FALSE(a->childPredicates());
  EXPECT_TRUE(a->concreteChildPredicates().isEmpty());

  // A title containing the empty text matches everything; any other operator does not.
  EXPECT_TRUE(b->isAlwaysTrue());
  // An any compound is always true as soon as one child is, while root's all needs a, which is
  // not.
  EXPECT_TRUE(inner->isAlwaysTrue());
  EXPECT_FALSE(root->isAlwaysTrue());
  b->setSearchOperator(KLSearchOperator(Kind::equals, "caption"));
  EXPECT_FALSE(b->isAlwaysTrue());
  // An empty all is always true, and an empty any is not.
  EXPECT_TRUE(KLCompoundSearchPredicate::create(KLCompoundPredicateType::all, {})->isAlwaysTrue());
  EXPECT_FALSE(KLCompoundSearchPredicate::create(KLCompoundPredicateType::any, {})->isAlwaysTrue());
  // Not in any album, with empty text, is also always true.
  EXPECT_TRUE(KLSingleSearchPredicate::create(KLSearchType::album, KLSearchOperator(Kind::isNotAny, "albums"),
                                              KLSearchValue::text(""), std::nullopt)
                  ->isAlwaysTrue());

  // Equal ids make equal predicates, and removal takes every one of them.
  auto twin = std::make_shared<KLSingleSearchPredicate>(KLSearchType::title, KLSearchOperator(Kind::contains, "name"),
                                                        std::nullopt, std::nullopt, a->id());
  // The twin differs in type and values, yet it compares and hashes equal to a, so only the id
  // counts.
  EXPECT_TRUE(*twin == *a);
  EXPECT_EQ(qHash(*twin), qHash(*a));
  root->appendChildPredicate(twin);
  // Removing a also takes out the twin, which shares its id.
  root->removeChildPredicate(a);
  EXPECT_EQ(ids(root->concreteChildPredicates()), (QStringList{inner->id(), c->id()}));
}

TEST(KLSearchPredicateTests, EditsRegisterUndoStepsWithTheRootAndUndoRestoresParents)
{
  auto undo = std::make_shared<RLUndoManager>();
  auto a = criterion("a");
  auto b = criterion("b");
  auto root = KLCompoundSearchPredicate::create(KLCompoundPredicateType::all, {a, b});
  root->setUndoManager(undo);
  EXPECT_EQ(b->undoManager(), undo);

  // Removal clears the child's parent; undo restores both its position and its parent.
  root->removeChildPredicate(a);
  EXPECT_EQ(a->parentPredicate(), nullptr);
  undo->undo();
  EXPECT_EQ(ids(root->concreteChildPredicates()), (QStringList{a->id(), b->id()}));
  // The restored child still belongs to the tree: its edits keep registering undo steps.
  EXPECT_EQ(a->rootPredicate(), root);
  undo->redo();
  EXPECT_EQ(ids(root->concreteChildPredicates()), QStringList{b->id()});
  // Undoes once more, so that a is back in the tree for the steps below.
  undo->undo();

  // A value edit registers one undo step named Change Search.
  a->setFirstSearchValue(KLSearchValue::text("changed"));
  EXPECT_EQ(undo->undoActionName(), QStringLiteral("Change Search"));
  undo->undo();
  EXPECT_EQ(a->firstSearchValue(), KLSearchValue::text("a"));

  // A type change keeps an operator of the same alternative, bound to the new type's column.
  undo->removeAllActions();
  // Caption to title: contains is offered for title, so it stays, rebound to name, and the text is
  // kept.
  b->setSearchType(KLSearchType::title);
  EXPECT_EQ(b->searchOperator(), KLSearchOperator(Kind::contains, "name"));
  EXPECT_EQ(b->firstSearchValue(), KLSearchValue::text("b"));
  // Title to duration: contains has no duration form, so the operator becomes greaterThan on
  // duration and the value becomes interval 60.
  b->setSearchType(KLSearchType::duration);
  EXPECT_EQ(b->searchOperator(), KLSearchOperator(Kind::greaterThan, "duration"));
  EXPECT_EQ(b->firstSearchValue(), KLSearchValue::timeInterval(60));
  // Each type change is one undo step, so two undos restore caption together with its operator and
  // text.
  undo->undo();
  undo->undo();
  EXPECT_EQ(b->searchType(), KLSearchType::caption);
  EXPECT_EQ(b->searchOperator(), KLSearchOperator(Kind::contains, "caption"));
  EXPECT_EQ(b->firstSearchValue(), KLSearchValue::text("b"));

  // Changing a compound's type is undoable too.
  root->setType(KLCompoundPredicateType::any);
  undo->undo();
  EXPECT_EQ(root->type(), KLCompoundPredicateType::all);

  // Detached criteria register nothing.
  undo->removeAllActions();
  auto detached = criterion("d");
  // This criterion has an undo manager but no parent.
  detached->setUndoManager(undo);
  detached->setFirstSearchValue(KLSearchValue::text("e"));
  EXPECT_FALSE(undo->canUndo());
}

TEST(KLSearchPredicateTests, TreesRoundTripAndHostileRecordsAreRefused)
{
  // Criteria built from prototypes take the prototype's default operator and values.
  auto date = KLSingleSearchPredicate::create(KLSearchTypes::prototype(KLSearchType::date));
  auto size = KLSingleSearchPredicate::create(KLSearchTypes::prototype(KLSearchType::fileSize));
  auto place = KLSingleSearchPredicate::create(KLSearchTypes::prototype(KLSearchType::place));
  auto root = KLCompoundSearchPredicate::create(
      KLCompoundPredicateType::all,
      {date, KLCompoundSearchPredicate::create(KLCompoundPredicateType::any, {size, place})});
  const QVariantMap record = root->record();
  EXPECT_EQ(record.value("predicateType"), QVariant(qint64(1)));
  // A criterion with no first value leaves the key out of its record.
  EXPECT_FALSE(place->record().contains("firstSearchValue"));

  // Decoding rebuilds the tree with the same ids and records, and links parents back up to the
  // decoded root.
  auto decoded = KLCompoundSearchPredicate::decodeCompound(record);
  ASSERT_TRUE(decoded) << decoded.error().localizedDescription().toStdString();
  EXPECT_EQ((*decoded)->record(), record);
  EXPECT_EQ((*decoded)->id(), root->id());
  auto decodedSize = std::static_pointer_cast<KLSingleSearchPredicate>((*decoded)->findPredicate(size->id()));
  ASSERT_TRUE(decodedSize);
  EXPECT_EQ(decodedSize->secondSearchValue(), KLSearchValue::byteCountUnits(KLByteCountUnit::mb));
  EXPECT_EQ(decodedSize->parentPredicate()->rootPredicate(), *decoded);

  // Copies the root record with its children replaced by one given child, so each bad child is
  // tested inside an otherwise valid tree.
  auto withChild = [&](const QVariantMap &child) {
    QVariantMap changed = record;
    changed["childPredicates"] = QVariantList{child};
    return changed;
  };
  QVariantMap sizeRecord = size->record();
  // These are refused: a criterion record marked predicateType 2, an operator the type does not
  // offer, an unknown type name, a missing operator, and an unknown compound type.
  QVariantMap kind2 = sizeRecord;
  kind2["predicateType"] = 2;
  QVariantMap foreignOperator = sizeRecord;
  foreignOperator["searchOperator"] = KLSearchOperator(Kind::contains, "caption").record();
  QVariantMap unknownType = sizeRecord;
  unknownType["searchType"] = "colour";
  QVariantMap noOperator = sizeRecord;
  noOperator.remove("searchOperator");
  QVariantMap badAny = record;
  badAny["compoundPredicateType"] = "none";
  for (const QVariantMap &bad :
       {withChild(kind2), withChild(foreignOperator), withChild(unknownType), withChild(noOperator), badAny})
    EXPECT_FALSE(KLCompoundSearchPredicate::decodeCompound(bad))
        << QJsonDocument::fromVariant(bad).toJson().toStdString();

  // Nesting deeper than the limit is refused instead of exhausting the stack.
  QVariantMap deep = KLCompoundSearchPredicate::create(KLCompoundPredicateType::all, {})->record();
  // Wraps the empty compound 200 times, one child per level.
  for (int level = 0; level < 200; ++level) {
    QVariantMap outer = deep;
    outer["childPredicates"] = QVariantList{deep};
    deep = outer;
  }
  RLResult<std::shared_ptr<KLCompoundSearchPredicate>> bomb = KLCompoundSearchPredicate::decodeCompound(deep);
  ASSERT_FALSE(bomb);
  EXPECT_TRUE(bomb.error().localizedDescription().contains("nested"));
}

TEST(KLSearchPredicateTests, ReferencesTravelAsSmallJsonObjects)
{
  const KLSearchPredicateReference reference{QStringLiteral("ABC")};
  // A reference serializes as a JSON object that holds only the id.
  const QJsonObject object = QJsonDocument::fromJson(reference.data()).object();
  EXPECT_EQ(object.keys(), QStringList{"id"});
  EXPECT_EQ(KLSearchPredicateReference::fromData(reference.data())->id, QStringLiteral("ABC"));
  EXPECT_EQ(KLSearchPredicateReference::typeIdentifier(), QStringLiteral("com.brindlecote.vl-search-predicate"));
  // These are refused: a non-object, a non-string id, and an id of 5000 characters.
  EXPECT_FALSE(KLSearchPredicateReference::fromData("[1]"));
  EXPECT_FALSE(KLSearchPredicateReference::fromData("{\"id\": 3}"));
  EXPECT_FALSE(KLSearchPredicateReference::fromData("{\"id\": \"" + QByteArray(5000, 'x') + "\"}"));
}

TEST(KLSearchPredicateTests, TrackingReportsTheFirstChangeOfAnyCriterionOnce)
{
  auto a = criterion("a");
  auto root = KLCompoundSearchPredicate::create(KLCompoundPredicateType::all,
                                                {KLCompoundSearchPredicate::create(KLCompoundPredicateType::any, {a})});
  int changes = 0;
  // Two edits deep in the tree still raise the handler only once, counted after the main loop has
  // run.
  root->trackChangesRecursively([&] { ++changes; });
  a->setFirstSearchValue(KLSearchValue::text("b"));
  a->setFirstSearchValue(KLSearchValue::text("c"));
  pumpMainLoop();
  EXPECT_EQ(changes, 1);
  // A change of the parent reference is not tracked.
  root->trackChangesRecursively([&] { ++changes; });
  a->setParentPredicate(nullptr);
  pumpMainLoop();
  EXPECT_EQ(changes, 1);
}
