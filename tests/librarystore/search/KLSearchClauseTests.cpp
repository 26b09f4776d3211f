// Criteria turned into SQL and run against an in-memory index table of crafted rows, so the tests check what a
// clause matches, not only its text.
#include "librarystore/search/KLSearchMediaType.h"
#include "librarystore/search/KLSearchOperator.h"
#include "librarystore/search/KLSearchPredicate.h"
#include "librarystore/search/KLSearchQuery.h"
#include "librarystore/search/KLSearchValue.h"
#include "tests/librarystore/fake/KLSearchArgumentBinding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace velmora;
using Kind = KLSearchOperator::Kind;

namespace {

// One row of the index table; absent values are NULL.
struct Row
{
  // The uuid is always bound, and the tests sort results by it; every other field stays NULL when
  // absent.
  QString uuid;
  std::optional<QString> albums, caption, filename, name, keywords, burstUuid;
  std::optional<QDateTime> date;
  std::optional<double> duration;
  std::optional<qint64> fileSize, format, pixelWidth, pixelHeight, edited;
  std::optional<qint64> mediaType, mediaSubtype, playbackStyle, playbackVariation, kindSubtype;
};

// An in-memory SQLite database holding a KLIndexedAsset table, into which the tests insert rows
// and on which they run the built clauses.
class IndexTable
{
public:
  IndexTable()
  {
    auto db = RLSqliteDatabase::open(QStringLiteral(":memory:"), RLSqliteDatabase::Mode::Create);
    EXPECT_TRUE(db) << qPrintable(db.errorOrNone().localizedDescription());
    if (db)
      m_db = std::move(*db);
    // Row never fills addedDate, favorite, isReferenced or placeName, so these columns are NULL in
    // every row.
    exec("CREATE TABLE KLIndexedAsset (uuid TEXT, albums TEXT, caption TEXT, date REAL, addedDate REAL, "
         "duration REAL, edited INTEGER, favorite INTEGER, filename TEXT, fileSize INTEGER, format INTEGER, "
         "pixelHeight INTEGER, pixelWidth INTEGER, isReferenced INTEGER, keywords TEXT, placeName TEXT, name TEXT, "
         "mediaType INTEGER, mediaSubtype INTEGER, playbackStyle INTEGER, playbackVariation INTEGER, "
         "kindSubtype INTEGER, burstUuid TEXT)");
  }

  // A failed ASSERT returns only from this helper; the failure is still recorded and the calling
  // test continues.
  void exec(const char *sql)
  {
    ASSERT_TRUE(m_db);
    const RLResult<> done = m_db->execute(QString::fromUtf8(sql));
    ASSERT_TRUE(done) << sql << ": " << qPrintable(done.errorOrNone().localizedDescription());
  }

  // Values are bound to positional placeholders in the INSERT's column order. The index advances
  // even for an absent value, leaving that parameter unbound, which SQLite stores as NULL.
  void insert(const Row &row)
  {
    ASSERT_TRUE(m_db);
    auto prepared = m_db->prepare(QStringLiteral(
        "INSERT INTO KLIndexedAsset (uuid, albums, caption, filename, name, keywords, burstUuid, date, "
        "duration, fileSize, format, pixelWidth, pixelHeight, edited, mediaType, mediaSubtype, "
        "playbackStyle, playbackVariation, kindSubtype) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"));
    ASSERT_TRUE(prepared);
    RLSqliteStatement &statement = **prepared;
    int index = 1;
    auto text = [&](const std::optional<QString> &value) {
      // A present text is always bound as text, even a null QString, so an empty caption is stored
      // as "" rather than NULL.
      if (value)
        statement.bind(index, value->isNull() ? QStringLiteral("") : *value);
      ++index;
    };
    auto integer = [&](const std::optional<qint64> &value) {
      if (value)
        statement.bind(index, *value);
      ++index;
    };
    text(row.uuid);
    text(row.albums);
    text(row.caption);
    text(row.filename);
    text(row.name);
    text(row.keywords);
    text(row.burstUuid);
    // Dates are stored in the form KLIndexedDateValue gives them, the same form the date clauses
    // compare against.
    if (row.date)
      statement.bind(index, KLIndexedDateValue(*row.date));
    ++index;
    if (row.duration)
      statement.bind(index, *row.duration);
    ++index;
    // This order must match the last ten columns of the INSERT; a swapped entry would silently
    // store a value in the wrong column.
    for (const auto &value : {row.fileSize, row.format, row.pixelWidth, row.pixelHeight, row.edited, row.mediaType,
                              row.mediaSubtype, row.playbackStyle, row.playbackVariation, row.kindSubtype})
      integer(value);
    EXPECT_TRUE(statement.exec());
    // Resetting after the row is written lets the same prepared statement be executed again by the
    // next insert.
    statement.reset();
  }

  // The uuids of the rows the condition selects, sorted; every argument is bound by name.
  QStringList matching(const KLSearchQuery &query)
  {
    if (!m_db)
      return {};
    // The clause is placed after WHERE, and ordering by uuid makes the result directly comparable
    // with the sorted expected lists.
    const QString sql =
        QStringLiteral("SELECT uuid FROM KLIndexedAsset WHERE ") + query.query + QStringLiteral(" ORDER BY uuid");
    auto statement = m_db->prepareUncached(sql);
    if (!statement) {
      ADD_FAILURE() << "SQL refused: " << qPrintable(statement.error().localizedDescription());
      return {};
    }
    // bindSearchArguments returns an empty string on success and an error text otherwise.
    EXPECT_EQ(test::bindSearchArguments(**statement, query), QString()) << qPrintable(sql);
    QStringList uuids;
    EXPECT_TRUE((*statement)->forEachRow([&] { uuids.append((*statement)->text(0)); })) << qPrintable(sql);
    return uuids;
  }

private:
  std::unique_ptr<RLSqliteDatabase> m_db;
};

// Builds one operator's clause with a fresh builder. On failure it records a test failure and
// returns "0", which matches no row, so the test can go on.
KLSearchQuery clause(const KLSearchOperator &op, std::optional<KLSearchValue> first,
                     std::optional<KLSearchValue> second = std::nullopt)
{
  KLSearchQueryBuilder builder;
  RLResult<KLSearchQuery> result = op.whereClause(builder, first, second);
  EXPECT_TRUE(result) << op.id().toStdString() << ": " << result.errorOrNone().localizedDescription().toStdString();
  return result.value_or(KLSearchQuery{QStringLiteral("0"), {}});
}

// Expects the clause to fail and returns its error text, or an empty string if it unexpectedly
// succeeded. A fresh builder's counter must still be 1 afterwards, so a failed clause consumes no
// argument name.
QString failure(const KLSearchOperator &op, std::optional<KLSearchValue> first,
                std::optional<KLSearchValue> second = std::nullopt)
{
  KLSearchQueryBuilder builder;
  RLResult<KLSearchQuery> result = op.whereClause(builder, first, second);
  EXPECT_FALSE(result) << op.id().toStdString() << " unexpectedly gave " << result->query.toStdString();
  EXPECT_EQ(builder.argumentNameCounter, 1) << "a failed clause took an argument name";
  return result ? QString() : result.error().localizedDescription();
}

QStringList list(std::initializer_list<const char *> uuids)
{
  QStringList result;
  for (const char *uuid : uuids)
    result.append(QString::fromLatin1(uuid));
  return result;
}

} // namespace

// '%', '_' and '\' match only themselves: "50%" misses "50 percent", and "a_c" misses "abc".
// Matching ignores case, as "ABC" finds abc.jpg. The negative kinds also match the NULL caption of
// c and the empty caption of d, and isEmpty treats NULL and "" alike.
TEST(KLSearchClauseTests, TextMatchingIsLiteralAndNegativesKeepEmptyColumns)
{
  IndexTable table;
  table.insert({.uuid = "a", .caption = "Beach day", .filename = "50% off.jpg"});
  table.insert({.uuid = "b", .caption = "Mountains", .filename = "50 percent off.jpg"});
  table.insert({.uuid = "c", .filename = "a_c.jpg"});
  table.insert({.uuid = "d", .caption = "", .filename = "abc.jpg"});
  table.insert({.uuid = "e", .caption = "beach", .filename = "back\\slash.jpg"});

  struct Case
  {
    Kind kind;
    const char *column;
    const char *text;
    QStringList expected;
  } cases[] = {
      {Kind::contains, "filename", "50%", list({"a"})},
      {Kind::startsWith, "filename", "a_c", list({"c"})},
      {Kind::endsWith, "filename", "_c.jpg", list({"c"})},
      {Kind::contains, "filename", "\\", list({"e"})},
      {Kind::contains, "filename", "ABC", list({"d"})},
      {Kind::contains, "caption", "beach", list({"a", "e"})},
      {Kind::doesntContain, "caption", "beach", list({"b", "c", "d"})},
      {Kind::equals, "caption", "Mountains", list({"b"})},
      {Kind::notEqual, "caption", "Mountains", list({"a", "c", "d", "e"})},
  };
  for (const Case &c : cases) {
    const KLSearchOperator op(c.kind, QString::fromLatin1(c.column));
    EXPECT_EQ(table.matching(clause(op, KLSearchValue::text(QString::fromLatin1(c.text)))), c.expected)
        << op.id().toStdString() << " " << c.text;
  }
  EXPECT_EQ(table.matching(clause(KLSearchOperator(Kind::isEmpty, "caption"), std::nullopt)), list({"c", "d"}));
  EXPECT_EQ(table.matching(clause(KLSearchOperator(Kind::isNotEmpty, "caption"), std::nullopt)), list({"a", "b", "e"}));
}

// Albums are stored between tabs, and "\t\t" is an empty list. Equality matches only a whole
// element, so "Trip" misses "Trip 2", while contains matches inside elements. A literal "_" is in
// no element, so every row, including the NULL one, passes doesntContain. isNotAny matches both
// the empty list and NULL.
TEST(KLSearchClauseTests, ListColumnsMatchWholeElements)
{
  IndexTable table;
  table.insert({.uuid = "a", .albums = "\tTrip\tBeach 50%\t"});
  table.insert({.uuid = "b", .albums = "\tTrip 2\t"});
  table.insert({.uuid = "c", .albums = "\t\t"});
  table.insert({.uuid = "d"});

  const QString albums = QStringLiteral("albums");
  EXPECT_EQ(table.matching(clause(KLSearchOperator(Kind::toManyEquals, albums), KLSearchValue::text("Trip"))),
            list({"a"}));
  EXPECT_EQ(table.matching(clause(KLSearchOperator(Kind::toManyNotEqual, albums), KLSearchValue::text("Trip"))),
            list({"b", "c", "d"}));
  EXPECT_EQ(table.matching(clause(KLSearchOperator(Kind::toManyContains, albums), KLSearchValue::text("Trip"))),
            list({"a", "b"}));
  EXPECT_EQ(table.matching(clause(KLSearchOperator(Kind::toManyEquals, albums), KLSearchValue::text("Beach 50%"))),
            list({"a"}));
  EXPECT_EQ(table.matching(clause(KLSearchOperator(Kind::toManyDoesntContain, albums), KLSearchValue::text("_"))),
            list({"a", "b", "c", "d"}));
  EXPECT_EQ(table.matching(clause(KLSearchOperator(Kind::isAny, albums), std::nullopt)), list({"a", "b"}));
  EXPECT_EQ(table.matching(clause(KLSearchOperator(Kind::isNotAny, albums), std::nullopt)), list({"c", "d"}));

  // A tab would reach across the element boundaries of the stored form.
  EXPECT_FALSE(failure(KLSearchOperator(Kind::toManyEquals, albums), KLSearchValue::text("Trip\tBeach")).isEmpty());
}

// The database compares LIKE patterns of at most 50,000 bytes and fails a longer one only when the search runs:
// such texts are refused when the clause is built.
TEST(KLSearchClauseTests, TextsPastTheLongestPatternAreRefusedWhenBuilt)
{
  // A contains pattern adds a '%' on each side: 49998 + 2 = 50000 bytes, exactly the limit.
  // toManyEquals adds four bytes, so 49996 + 4 = 50000 matches the album stored between tabs in
  // row a.
  IndexTable table;
  const QString longest(49998, u'x');
  table.insert({.uuid = "a", .albums = "\t" + QString(49996, u'x') + "\t", .caption = "<" + longest + ">"});
  table.insert({.uuid = "b", .caption = QString(60000, u'y')});

  // At the limit: built, run and matched.
  EXPECT_EQ(table.matching(clause(KLSearchOperator(Kind::contains, "caption"), KLSearchValue::text(longest))),
            list({"a"}));
  EXPECT_EQ(
      table.matching(clause(KLSearchOperator(Kind::toManyEquals, "albums"), KLSearchValue::text(QString(49996, u'x')))),
      list({"a"}));
  // Equality has no such limit.
  EXPECT_EQ(
      table.matching(clause(KLSearchOperator(Kind::equals, "caption"), KLSearchValue::text(QString(60000, u'y')))),
      list({"b"}));

  struct Case
  {
    Kind kind;
    const char *column;
    QString text;
    qsizetype patternBytes;
  };
  // Each entry gives the pattern size reached. A contains pattern adds 2 bytes (49999 + 2 = 50001)
  // and startsWith or endsWith adds 1 (50000 + 1). toManyEquals adds 4 (49997 + 4) and
  // toManyDoesntContain adds 2. Both 25000 'é' (two UTF-8 bytes each) and 25000 escaped '%' come
  // to 50000 + 2.
  const Case refused[] = {
      {Kind::contains, "caption", QString(49999, u'x'), 50001},
      {Kind::doesntContain, "caption", QString(60000, u'x'), 60002},
      {Kind::startsWith, "filename", QString(50000, u'x'), 50001},
      {Kind::endsWith, "filename", QString(50000, u'x'), 50001},
      {Kind::toManyEquals, "albums", QString(49997, u'x'), 50001},
      {Kind::toManyDoesntContain, "keywords", QString(49999, u'x'), 50001},
      {Kind::contains, "caption", QString(25000, u'\u00e9'), 50002}, // two bytes each
      {Kind::contains, "caption", QString(25000, u'%'), 50002},      // each escaped
  };
  for (const Case &c : refused) {
    const KLSearchOperator op(c.kind, QString::fromLatin1(c.column));
    EXPECT_EQ(failure(op, KLSearchValue::text(c.text)),
              QStringLiteral("Search text is too long: %1 bytes to match, at most 50000 can be searched for")
                  .arg(c.patternBytes))
        << op.id().toStdString();
  }
}

// Megabytes scale by 1,000,000 here, so 2 MB is bound as 2000000: b (2000001) matches, a (1999999)
// does not, and the NULL row c never does.
TEST(KLSearchClauseTests, NumbersScaleByUnitAndMultiplierAndRefuseWhatDoesNotFit)
{
  IndexTable table;
  table.insert({.uuid = "a", .duration = 90.5, .fileSize = 1999999, .pixelWidth = 5000, .pixelHeight = 3000});
  table.insert({.uuid = "b", .duration = 91.0, .fileSize = 2000001, .pixelWidth = 4032, .pixelHeight = 3024});
  table.insert({.uuid = "c"});

  const KLSearchOperator fileSize(Kind::greaterThan, QStringLiteral("fileSize"));
  const KLSearchQuery twoMegabytes =
      clause(fileSize, KLSearchValue::integer(2), KLSearchValue::byteCountUnits(KLByteCountUnit::mb));
  EXPECT_EQ(twoMegabytes.arguments.value(":arg1"), KLSearchArgument(qint64(2000000)));
  EXPECT_EQ(table.matching(twoMegabytes), list({"b"}));

  // A 90.5 second video is shorter than 90.9 seconds: the interval is not truncated.
  EXPECT_EQ(table.matching(clause(KLSearchOperator(Kind::lessThan, QStringLiteral("duration")),
                                  KLSearchValue::timeInterval(90.9))),
            list({"a"}));

  // Megapixels count 2^20 pixels: 4032 x 3024 is under 12 of them.
  const KLSearchOperator megapixels = KLSearchOperator::product(Kind::greaterThanProduct, QStringLiteral("pixelWidth"),
                                                                QStringLiteral("pixelHeight"), 1048576);
  // 12 megapixels are 12 x 1048576 = 12582912 pixels. a has 5000 x 3000 = 15000000 and matches,
  // while b has 4032 x 3024 = 12192768 and does not.
  const KLSearchQuery twelve = clause(megapixels, KLSearchValue::integer(12));
  EXPECT_EQ(twelve.query, QStringLiteral("(pixelWidth * pixelHeight) > :arg1"));
  EXPECT_EQ(twelve.arguments.value(":arg1"), KLSearchArgument(qint64(12582912)));
  EXPECT_EQ(table.matching(twelve), list({"a"}));

  // A missing first value and a text value given to a numeric comparison each fail with an error
  // naming the operator.
  EXPECT_EQ(failure(fileSize, std::nullopt),
            QStringLiteral("No first search value found for search query with greaterThan<fileSize> operator"));
  EXPECT_EQ(failure(fileSize, KLSearchValue::text("2")),
            QStringLiteral("Search operator greaterThan<fileSize> has incorrect first argument type text"));
  // Each of these values cannot be scaled into range: a huge count of gigabytes, max/1000
  // multiplied by 1048576, a NaN interval, and the largest double as a megapixel count. All must
  // fail as out of range rather than wrap.
  for (const auto &[op, value, unit] :
       {std::tuple{fileSize, KLSearchValue::integer(std::numeric_limits<qint64>::max() / 100),
                   std::optional(KLSearchValue::byteCountUnits(KLByteCountUnit::gb))},
        std::tuple{megapixels, KLSearchValue::integer(std::numeric_limits<qint64>::max() / 1000),
                   std::optional<KLSearchValue>()},
        std::tuple{fileSize, KLSearchValue::timeInterval(std::numeric_limits<double>::quiet_NaN()),
                   std::optional<KLSearchValue>()},
        std::tuple{megapixels, KLSearchValue::timeInterval(std::numeric_limits<double>::max()),
                   std::optional<KLSearchValue>()}})
    EXPECT_TRUE(failure(op, value, unit).contains(QStringLiteral("out of range"))) << op.id().toStdString();
}

// The slow-motion row carries two subtype bits, so slomo and timelapse both find it. Photo matches
// rows with mediaType 1 even when their subtype is NULL. Negating panorama keeps plain-image and
// burst, whose subtype columns are NULL or zero.
TEST(KLSearchClauseTests, MediaTypesTestTheirClassificationAndNegationKeepsNullColumns)
{
  IndexTable table;
  table.insert({.uuid = "image", .mediaType = 1, .mediaSubtype = 0});
  table.insert({.uuid = "live", .mediaType = 1, .mediaSubtype = 8, .playbackStyle = 3});
  table.insert({.uuid = "pano-hdr", .mediaType = 1, .mediaSubtype = 3});
  table.insert({.uuid = "plain-image", .mediaType = 1});
  table.insert({.uuid = "burst", .burstUuid = "B1", .mediaType = 1});
  table.insert({.uuid = "slomo", .mediaType = 2, .mediaSubtype = 131072 | 262144});
  table.insert({.uuid = "video", .mediaType = 2, .mediaSubtype = 0, .playbackStyle = 4});
  table.insert({.uuid = "recording", .mediaType = 2, .kindSubtype = 103});

  auto match = [&](KLSearchMediaType type, bool negate) {
    const KLSearchOperator op = KLSearchOperator::media(negate ? Kind::mediaTypeNoMatch : Kind::mediaTypeMatch);
    return table.matching(clause(op, KLSearchValue::enumerable(qint64(type))));
  };
  EXPECT_EQ(match(KLSearchMediaType::photo, false), list({"burst", "image", "live", "pano-hdr", "plain-image"}));
  EXPECT_EQ(match(KLSearchMediaType::photo, true), list({"recording", "slomo", "video"}));
  EXPECT_EQ(match(KLSearchMediaType::livePhoto, false), list({"live"}));
  EXPECT_EQ(match(KLSearchMediaType::panorama, false), list({"pano-hdr"}));
  EXPECT_EQ(match(KLSearchMediaType::hdr, false), list({"pano-hdr"}));
  EXPECT_EQ(match(KLSearchMediaType::panorama, true),
            list({"burst", "image", "live", "plain-image", "recording", "slomo", "video"}));
  EXPECT_EQ(match(KLSearchMediaType::slomo, false), list({"slomo"}));
  EXPECT_EQ(match(KLSearchMediaType::timelapse, false), list({"slomo"}));
  EXPECT_EQ(match(KLSearchMediaType::video, false), list({"video"}));
  EXPECT_EQ(match(KLSearchMediaType::screenRecording, false), list({"recording"}));
  EXPECT_EQ(match(KLSearchMediaType::burst, false), list({"burst"}));

  // A live photo needs its mediaType, a subtype bit and playbackStyle 3, each bound as its own
  // argument, from :arg1 to :arg3.
  KLSearchQueryBuilder builder;
  const KLSearchQuery live = KLSearchMediaTypeWhereClause(KLSearchMediaType::livePhoto, builder, false);
  EXPECT_EQ(live.query, QStringLiteral("mediaType == :arg1 AND ((mediaSubtype & :arg2) != 0) AND (playbackStyle = "
                                       ":arg3)"));
  EXPECT_EQ(live.arguments.value(":arg3"), KLSearchArgument(qint64(3)));

  const KLSearchOperator media = KLSearchOperator::media(Kind::mediaTypeMatch);
  // An enumerable outside the media types and a value of the wrong kind both fail.
  EXPECT_EQ(failure(media, KLSearchValue::enumerable(13)),
            QStringLiteral("Search operatior mediaTypeMatch has invalid media type value 13"));
  EXPECT_EQ(failure(media, KLSearchValue::integer(1)),
            QStringLiteral("Search operator mediaTypeMatch has incorrect argument type integer"));
}

// One builder numbers names across clauses: dateIsOn takes :arg1 and :arg2, the failing contains
// takes none, and the next clause gets :arg3. Its text is wrapped in '%' for LIKE.
TEST(KLSearchClauseTests, ArgumentNamesAreNumberedAcrossCriteriaAndFailuresTakeNone)
{
  KLSearchQueryBuilder builder;
  const KLSearchOperator on(Kind::dateIsOn, QStringLiteral("date"));
  const KLSearchOperator contains(Kind::contains, QStringLiteral("filename"));
  const auto day = on.whereClause(builder, KLSearchValue::date(QDateTime::currentDateTimeUtc()), std::nullopt);
  ASSERT_TRUE(day);
  EXPECT_EQ(day->query, QStringLiteral("(date >= :arg1 AND date < :arg2)"));
  EXPECT_FALSE(contains.whereClause(builder, std::nullopt, std::nullopt));
  const auto text = contains.whereClause(builder, KLSearchValue::text("beach"), std::nullopt);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->query, QStringLiteral("filename LIKE :arg3 ESCAPE '\\'"));
  EXPECT_EQ(text->arguments.value(":arg3"), KLSearchArgument(QStringLiteral("%beach%")));
}

// A column name outside the index fails with "cannot be searched" instead of being pasted into
// SQL. A product operator with multiplier 0 reports that it names no searchable columns, while the
// media operator reports that it does.
TEST(KLSearchClauseTests, ColumnsOutsideTheIndexNeverReachTheQuery)
{
  const KLSearchOperator injected(Kind::contains, QStringLiteral("filename; DROP TABLE KLIndexedAsset; --"));
  EXPECT_TRUE(failure(injected, KLSearchValue::text("x")).contains(QStringLiteral("cannot be searched")));
  const KLSearchOperator media = KLSearchOperator::media(Kind::mediaTypeMatch);
  EXPECT_TRUE(
      KLSearchOperator::product(Kind::lessThanProduct, "pixelWidth", "pixelHeight", 0).namesSearchableColumns() ==
      false);
  EXPECT_TRUE(media.namesSearchableColumns());
}

// dateIsOn needs a date value and dateIsBefore a dateTime. dateInLast fails without a second
// value, and dateInRange fails when its second value is not a date. Component 9 is invalid, and a
// count of max/2 gives no limit date.
TEST(KLSearchClauseTests, DateValuesOfTheWrongKindOrMissingSecondValuesFail)
{
  const QDateTime now = QDateTime::currentDateTimeUtc();
  const QString date = QStringLiteral("date");
  EXPECT_EQ(failure(KLSearchOperator(Kind::dateIsOn, date), KLSearchValue::dateTime(now)),
            QStringLiteral("Search operator dateIsOn<date> has incorrect first argument type dateTime"));
  EXPECT_EQ(failure(KLSearchOperator(Kind::dateIsBefore, date), KLSearchValue::date(now)),
            QStringLiteral("Search operator dateIsBefore<date> has incorrect first argument type date"));
  EXPECT_FALSE(failure(KLSearchOperator(Kind::dateInLast, date), KLSearchValue::integer(3)).isEmpty());
  EXPECT_FALSE(failure(KLSearchOperator(Kind::dateInRange, date), KLSearchValue::date(now), KLSearchValue::integer(1))
                   .isEmpty());
  EXPECT_EQ(failure(KLSearchOperator(Kind::dateInLast, date), KLSearchValue::integer(3), KLSearchValue::enumerable(9)),
            QStringLiteral("Search operator dateInLast<date> has invalid date component 9"));
  EXPECT_EQ(failure(KLSearchOperator(Kind::dateInLast, date),
                    KLSearchValue::integer(std::numeric_limits<qint64>::max() / 2), KLSearchValue::enumerable(2)),
            QStringLiteral("Search operator dateInLast<date> could not calculate limit date for 2, ") +
                QString::number(std::numeric_limits<qint64>::max() / 2));
}

// A day in a time zone, with the local time of its first instant: 01:00 where the clocks jump at midnight.
struct ZoneDay
{
  const char *zone;
  QDate day;
  QTime firstInstant;
};

// Runs the day test once for each ZoneDay value listed in INSTANTIATE_TEST_SUITE_P.
class KLSearchDateClauseTests : public ::testing::TestWithParam<ZoneDay>
{};

TEST_P(KLSearchDateClauseTests, DaysAreHalfOpenInTheBuildersTimeZone)
{
  const ZoneDay param = GetParam();
  const QTimeZone zone(param.zone);
  ASSERT_TRUE(zone.isValid()) << param.zone;
  const QDateTime start(param.day, param.firstInstant, zone);
  const QDateTime nextStart(param.day.addDays(1), QTime(0, 0), zone);
  // Confirms the parameter: one second before start must fall on the previous day, so start really
  // is the day's first instant.
  ASSERT_EQ(start.addSecs(-1).toTimeZone(zone).date(), param.day.addDays(-1)) << "not the day's first instant";

  IndexTable table;
  // Rows sit on both edges of the day and one second inside each edge; 6-none has a NULL date.
  table.insert({.uuid = "1-before", .date = start.addSecs(-1)});
  table.insert({.uuid = "2-first", .date = start});
  table.insert({.uuid = "3-second", .date = start.addSecs(1)});
  table.insert({.uuid = "4-last", .date = nextStart.addSecs(-1)});
  table.insert({.uuid = "5-next", .date = nextStart});
  table.insert({.uuid = "6-none"});

  // Each query uses the zone under test and a fixed "now" one hour after the next day begins, so
  // the results do not depend on the clock or the machine's zone.
  auto run = [&](Kind kind, std::optional<KLSearchValue> first, std::optional<KLSearchValue> second = std::nullopt) {
    KLSearchQueryBuilder builder;
    builder.timeZone = zone;
    builder.now = [&] { return nextStart.addSecs(3600); };
    const auto query = KLSearchOperator(kind, QStringLiteral("date")).whereClause(builder, first, second);
    EXPECT_TRUE(query) << query.errorOrNone().localizedDescription().toStdString();
    return query ? table.matching(*query) : QStringList();
  };
  // Any moment of the day names it, also one that is midnight elsewhere.
  const KLSearchValue noon = KLSearchValue::date(QDateTime(param.day, QTime(12, 0), zone).toUTC());
  EXPECT_EQ(run(Kind::dateIsOn, noon), list({"2-first", "3-second", "4-last"}));
  EXPECT_EQ(run(Kind::dateIsNotOn, noon), list({"1-before", "5-next", "6-none"}));
  // A range from start to the day's last second holds the same three rows as dateIsOn.
  EXPECT_EQ(run(Kind::dateInRange, KLSearchValue::date(start), KLSearchValue::date(nextStart.addSecs(-1))),
            list({"2-first", "3-second", "4-last"}));
  // Before and after are strict: the instant given is itself excluded.
  EXPECT_EQ(run(Kind::dateIsBefore, KLSearchValue::dateTime(start)), list({"1-before"}));
  EXPECT_EQ(run(Kind::dateIsAfter, KLSearchValue::dateTime(nextStart.addSecs(-1))), list({"5-next"}));
  // "now" is one hour into the next day: the last 1 day starts at the first instant of this day.
  EXPECT_EQ(run(Kind::dateInLast, KLSearchValue::integer(1), KLSearchValue::enumerable(1)),
            list({"2-first", "3-second", "4-last", "5-next"}));
  // The complement of the last day includes the NULL row as well as the earlier one.
  EXPECT_EQ(run(Kind::dateNotInLast, KLSearchValue::integer(1), KLSearchValue::enumerable(1)),
            list({"1-before", "6-none"}));
}

INSTANTIATE_TEST_SUITE_P(Zones, KLSearchDateClauseTests,
                         ::testing::Values(ZoneDay{"UTC", QDate(2021, 3, 28), QTime(0, 0)},
                                           ZoneDay{"Europe/Berlin", QDate(2021, 3, 28), QTime(0, 0)},
                                           ZoneDay{"America/Sao_Paulo", QDate(2018, 11, 4), QTime(1, 0)},
                                           ZoneDay{"Asia/Beirut", QDate(2020, 3, 29), QTime(1, 0)}),
                         [](const ::testing::TestParamInfo<ZoneDay> &info) {
                           // Test parameter names may contain only letters, digits and
                           // underscores, so the '/' in zone names becomes '_'.
                           std::string name = info.param.zone;
                           std::replace(name.begin(), name.end(), '/', '_');
                           return name;
                         });

// From 15:30 on 2023-03-31, the limit goes back whole calendar units and snaps to midnight. One
// month back lands on 2023-02-28 because February has no 31st. Counts that overflow give no date.
TEST(KLSearchClauseTests, LimitDatesCountCalendarUnitsBackFromTheStartOfTheDay)
{
  const QTimeZone zone("Europe/Berlin");
  const QDateTime start(QDate(2023, 3, 31), QTime(15, 30), zone);
  auto limit = [&](KLSearchDateComponent component, qint64 count) {
    return KLSearchDateComponentLimitDate(component, start, count, zone);
  };
  EXPECT_EQ(limit(KLSearchDateComponent::days, 1), QDateTime(QDate(2023, 3, 30), QTime(0, 0), zone));
  EXPECT_EQ(limit(KLSearchDateComponent::weeks, 2), QDateTime(QDate(2023, 3, 17), QTime(0, 0), zone));
  EXPECT_EQ(limit(KLSearchDateComponent::months, 1), QDateTime(QDate(2023, 2, 28), QTime(0, 0), zone));
  EXPECT_EQ(limit(KLSearchDateComponent::years, 1), QDateTime(QDate(2022, 3, 31), QTime(0, 0), zone));
  EXPECT_FALSE(limit(KLSearchDateComponent::weeks, std::numeric_limits<qint64>::max()));
  EXPECT_FALSE(limit(KLSearchDateComponent::days, std::numeric_limits<qint64>::min()));
  EXPECT_FALSE(limit(KLSearchDateComponent::months, qint64(1) << 40));
}

// Each child of a group is put in parentheses, and an empty "all" group becomes (1), so both rows
// match the any-of-two group.
TEST(KLSearchClauseTests, GroupsParenthesiseTheirChildrenAndEmptyGroupsStayValidSql)
{
  IndexTable table;
  table.insert({.uuid = "a", .caption = "beach", .filename = "a.jpg"});
  table.insert({.uuid = "b", .caption = "hills", .filename = "b.png"});

  auto beach = KLSingleSearchPredicate::create(KLSearchType::caption, KLSearchOperator(Kind::contains, "caption"),
                                               KLSearchValue::text("beach"), std::nullopt);
  auto png = KLSingleSearchPredicate::create(KLSearchType::filename, KLSearchOperator(Kind::endsWith, "filename"),
                                             KLSearchValue::text(".png"), std::nullopt);
  auto any = KLCompoundSearchPredicate::create(KLCompoundPredicateType::any, {beach, png});
  auto root = KLCompoundSearchPredicate::create(
      KLCompoundPredicateType::all, {any, KLCompoundSearchPredicate::create(KLCompoundPredicateType::all, {})});
  KLSearchQueryBuilder builder;
  auto query = root->whereClause(builder);
  ASSERT_TRUE(query);
  EXPECT_EQ(query->query, QStringLiteral("((caption LIKE :arg1 ESCAPE '\\') OR (filename LIKE :arg2 ESCAPE '\\')) "
                                         "AND (1)"));
  EXPECT_EQ(table.matching(*query), list({"a", "b"}));

  // An empty "any" child is added to the "all" root, after which no row matches.
  root->appendChildPredicate(KLCompoundSearchPredicate::create(KLCompoundPredicateType::any, {}));
  KLSearchQueryBuilder second;
  EXPECT_EQ(table.matching(root->whereClause(second).value()), QStringList());

  KLSearchQueryBuilder empty;
  // An empty group on its own yields an empty query string.
  EXPECT_EQ(KLCompoundSearchPredicate::create(KLCompoundPredicateType::all, {})->whereClause(empty)->query, QString());

  auto broken = KLSingleSearchPredicate::create(KLSearchType::caption, KLSearchOperator(Kind::contains, "caption"),
                                                std::nullopt, std::nullopt);
  // A child with no value makes the whole tree's clause fail.
  root->appendChildPredicate(broken);
  KLSearchQueryBuilder failing;
  EXPECT_FALSE(root->whereClause(failing));
}
