/*
 * Turns one search operator and the criterion's values into a SQL condition with bound arguments.
 * KLSearchOperator::whereClause creates a short-lived ClauseBuilder, whose build first refuses
 * operators naming unsearchable columns and then sends each kind to text, comparison, dates or
 * media, or writes the fixed tests inline. Each path runs its checks first and calls bind only
 * once the clause is certain, so a failure takes no argument name from the shared
 * KLSearchQueryBuilder. Column names are spliced into the SQL text, and user values only ever go
 * in through bind.
 */
#include "librarystore/search/KLSearchMediaType.h"
#include "librarystore/search/KLSearchOperator.h"
#include "librarystore/search/KLSearchQuery.h"
#include "librarystore/search/KLSearchValue.h"

#include "foundation/core/RLError.h"

#include <cmath>

namespace velmora {

namespace {

using Kind = KLSearchOperator::Kind;
using ValueKind = KLSearchValue::Kind;

// Declares the backslash as the LIKE escape character, matching what escapedForLike inserts; every
// LIKE and NOT LIKE clause below must append it, or the backslashes would be matched literally.
const QString escapeClause = QStringLiteral(" ESCAPE '\\'");
// The longest LIKE pattern the database compares, in bytes of UTF-8 (its default limit).
constexpr qsizetype kMaximumLikePatternBytes = 50000;

// The user's text matched literally: the pattern characters and the escape character itself are escaped.
QString escapedForLike(const QString &text)
{
  // Walks the text once, putting a backslash before each backslash, percent and underscore, so
  // "50%_off" becomes "50\%\_off" and matches only those characters themselves.
  QString escaped;
  // Reserves the unescaped size; escaping can only make the text longer.
  escaped.reserve(text.size());
  for (QChar c : text) {
    if (c == u'\\' || c == u'%' || c == u'_')
      escaped += u'\\';
    escaped += c;
  }
  return escaped;
}

// Maps the comparison and truth-test kinds to their SQL spelling; any other kind gets an empty
// string, so callers use it only for the kinds listed here.
QString sqlOperator(Kind kind)
{
  switch (kind) {
  case Kind::greaterThan:
  case Kind::greaterThanProduct:
    return QStringLiteral(">");
  case Kind::greaterThanOrEqual:
    return QStringLiteral(">=");
  case Kind::lessThan:
  case Kind::lessThanProduct:
    return QStringLiteral("<");
  case Kind::lessThanOrEqual:
    return QStringLiteral("<=");
  case Kind::isTrue:
    return QStringLiteral("IS TRUE");
  case Kind::isFalse:
    return QStringLiteral("IS FALSE");
  case Kind::isAssigned:
    return QStringLiteral("IS NOT NULL");
  case Kind::isNotAssigned:
    return QStringLiteral("IS NULL");
  default:
    return {};
  }
}

// The conditions of one operator call; every check runs before any argument name is taken.
class ClauseBuilder
{
public:
  // Holds references to the operator, the builder and the caller's values, so it must not outlive
  // the whereClause call that creates it.
  ClauseBuilder(const KLSearchOperator &op, KLSearchQueryBuilder &builder, const std::optional<KLSearchValue> &first,
                const std::optional<KLSearchValue> &second)
      : m_op(op), m_builder(builder), m_first(first), m_second(second), m_column(op.column())
  {}

  RLResult<KLSearchQuery> build();

private:
  // Wraps a description in an error; every failure message below names the operator by its id.
  RLError error(const QString &text) const { return RLError::errorWithDescription(text); }
  RLError noFirstValue() const
  {
    return error(QStringLiteral("No first search value found for search query with ") + m_op.id() +
                 QStringLiteral(" operator"));
  }
  // Reads m_first, so it may only be called once requireFirst has found a first value.
  RLError wrongFirstValue() const
  {
    return error(QStringLiteral("Search operator ") + m_op.id() +
                 QStringLiteral(" has incorrect first argument type ") + m_first->typeName());
  }
  // Covers both a missing second value and a second value of the wrong kind.
  RLError wrongSecondValue() const
  {
    if (!m_second)
      return error(QStringLiteral("Search operator ") + m_op.id() + QStringLiteral(" has no second search value"));
    return error(QStringLiteral("Search operator ") + m_op.id() +
                 QStringLiteral(" has incorrect second argument type ") + m_second->typeName());
  }
  // Dereferences m_first; called only after the first value has been read.
  RLError outOfRange() const
  {
    return error(QStringLiteral("Search operator ") + m_op.id() + QStringLiteral(" has a value out of range: ") +
                 m_first->stringValue());
  }

  // A nullopt kind accepts any first value; the presence check comes first so wrongFirstValue can
  // read the value's type name.
  RLResult<> requireFirst(std::optional<ValueKind> kind) const
  {
    if (!m_first)
      return RLFailure(noFirstValue());
    if (kind && m_first->kind() != *kind)
      return RLFailure(wrongFirstValue());
    return {};
  }

  // Takes a fresh name from the shared builder and records the value under it in this clause's
  // arguments; each call uses up one name.
  QString bind(KLSearchArgument value)
  {
    const QString name = m_builder.newArgumentName();
    m_result.arguments.insert(name, std::move(value));
    return name;
  }

  RLResult<KLSearchQuery> text();
  RLResult<KLSearchQuery> comparison();
  RLResult<KLSearchQuery> dates();
  RLResult<KLSearchQuery> media();
  // Moves the collected arguments out with the query text, so each ClauseBuilder finishes once.
  RLResult<KLSearchQuery> done(QString query)
  {
    m_result.query = std::move(query);
    return std::move(m_result);
  }

  const KLSearchOperator &m_op;
  KLSearchQueryBuilder &m_builder;
  const std::optional<KLSearchValue> &m_first;
  const std::optional<KLSearchValue> &m_second;
  const QString &m_column;
  // Collects the arguments bound so far; done hands it over with the query text.
  KLSearchQuery m_result;
};

RLResult<KLSearchQuery> ClauseBuilder::build()
{
  // Runs before any other step because the column names are pasted into the SQL text rather than
  // bound.
  if (!m_op.namesSearchableColumns())
    return RLFailure(error(QStringLiteral("Search operator ") + m_op.id() +
                           QStringLiteral(" names a column that cannot be searched")));
  const QString &c = m_column;
  switch (m_op.kind()) {
  case Kind::contains:
  case Kind::doesntContain:
  case Kind::equals:
  case Kind::notEqual:
  case Kind::startsWith:
  case Kind::endsWith:
  case Kind::toManyEquals:
  case Kind::toManyNotEqual:
  case Kind::toManyContains:
  case Kind::toManyDoesntContain:
    return text();
  case Kind::greaterThan:
  case Kind::greaterThanOrEqual:
  case Kind::lessThan:
  case Kind::lessThanOrEqual:
  case Kind::greaterThanProduct:
  case Kind::lessThanProduct:
    return comparison();
  case Kind::isEmpty:
    // NULL and the empty string both count as empty, and isNotEmpty below is the exact complement.
    return done(QStringLiteral("(") + c + QStringLiteral(" IS NULL OR ") + c + QStringLiteral(" == '')"));
  case Kind::isNotEmpty:
    return done(QStringLiteral("(") + c + QStringLiteral(" IS NOT NULL AND ") + c + QStringLiteral(" <> '')"));
  case Kind::isTrue:
  case Kind::isFalse:
  case Kind::isAssigned:
  case Kind::isNotAssigned:
    // A single-column test with no argument, for example "c IS NOT NULL" for isAssigned.
    return done(c + QLatin1Char(' ') + sqlOperator(m_op.kind()));
  case Kind::dateIsOn:
  case Kind::dateIsNotOn:
  case Kind::dateIsBefore:
  case Kind::dateIsAfter:
  case Kind::dateInLast:
  case Kind::dateNotInLast:
  case Kind::dateInRange:
    return dates();
  case Kind::isAny:
    // Compares with the stored form of an empty list; a NULL column makes "!=" not true in SQL, so
    // rows without a value fail isAny and pass isNotAny.
    return done(c + QStringLiteral(" != ") + bind(KLIndexedStringListUnifiedRepresentation({})));
  case Kind::isNotAny: {
    const QString a = bind(KLIndexedStringListUnifiedRepresentation({}));
    return done(QStringLiteral("(") + c + QStringLiteral(" IS NULL OR ") + c + QStringLiteral(" == ") + a +
                QLatin1Char(')'));
  }
  case Kind::mediaTypeMatch:
  case Kind::mediaTypeNoMatch:
    return media();
  }
  // Reached only when the kind matches none of the cases above.
  return RLFailure(noFirstValue());
}

// Negative tests also keep rows whose column is empty: "caption does not contain X" keeps uncaptioned photos.
RLResult<KLSearchQuery> ClauseBuilder::text()
{
  // Any value kind is accepted; the text paths read the value as a string.
  if (RLResult<> checked = requireFirst(std::nullopt); !checked)
    return RLFailure(checked.error());
  const QString t = m_first->stringValue();
  const QString &c = m_column;
  const QString e = escapedForLike(t);
  const Kind kind = m_op.kind();
  // The to-many kinds search a list column whose elements are separated by tabs.
  const bool list = kind == Kind::toManyEquals || kind == Kind::toManyNotEqual || kind == Kind::toManyContains ||
                    kind == Kind::toManyDoesntContain;
  // A tab would cross the element boundaries of the stored list form.
  if (list && t.contains(u'\t'))
    return RLFailure(error(QStringLiteral("Search operator ") + m_op.id() +
                           QStringLiteral(" cannot search for a text that contains a tab")));
  // toManyEquals and toManyNotEqual wrap the text in tabs so it matches one whole element: "beach"
  // becomes "%\tbeach\t%", which misses an element "beaches".
  const QString tab(u'\t');
  // Stays empty for equals and notEqual, which compare the raw text and so pass the length check.
  QString pattern; // of the LIKE tests
  switch (kind) {
  case Kind::contains:
  case Kind::doesntContain:
  case Kind::toManyContains:
  case Kind::toManyDoesntContain:
    pattern = QLatin1Char('%') + e + QLatin1Char('%');
    break;
  case Kind::startsWith:
    pattern = e + QLatin1Char('%');
    break;
  case Kind::endsWith:
    pattern = QLatin1Char('%') + e;
    break;
  case Kind::toManyEquals:
  case Kind::toManyNotEqual:
    pattern = QLatin1Char('%') + tab + e + tab + QLatin1Char('%');
    break;
  default:
    break;
  }
  // The database refuses longer patterns only when the search runs.
  if (const qsizetype bytes = pattern.toUtf8().size(); bytes > kMaximumLikePatternBytes)
    return RLFailure(error(QStringLiteral("Search text is too long: %1 bytes to match, at most %2 can be searched for")
                               .arg(bytes)
                               .arg(kMaximumLikePatternBytes)));
  switch (kind) {
  case Kind::contains:
  case Kind::startsWith:
  case Kind::endsWith:
  case Kind::toManyEquals:
  case Kind::toManyContains:
    // Binds the escaped pattern, never the raw text, so the user's percent and underscore
    // characters stay literal.
    return done(c + QStringLiteral(" LIKE ") + bind(pattern) + escapeClause);
  case Kind::doesntContain:
  case Kind::toManyNotEqual:
  case Kind::toManyDoesntContain: {
    const QString a = bind(pattern);
    return done(QStringLiteral("(") + c + QStringLiteral(" IS NULL OR ") + c + QStringLiteral(" NOT LIKE ") + a +
                escapeClause + QLatin1Char(')'));
  }
  case Kind::equals:
    // Equality binds the raw text, since "=" gives no special meaning to pattern characters.
    return done(c + QStringLiteral(" = ") + bind(t));
  case Kind::notEqual: {
    const QString a = bind(t);
    return done(QStringLiteral("(") + c + QStringLiteral(" IS NULL OR ") + c + QStringLiteral(" <> ") + a +
                QLatin1Char(')'));
  }
  default:
    return RLFailure(noFirstValue());
  }
}

// A count (times a byte unit or the product's multiplier) binds as an integer; a time interval binds as a real, so
// a 90.5 second video is shorter than 90.9 seconds. Whatever does not fit is an error, never a wrapped value.
RLResult<KLSearchQuery> ClauseBuilder::comparison()
{
  // The value kind is checked below, because both integers and time intervals are allowed.
  if (RLResult<> checked = requireFirst(std::nullopt); !checked)
    return RLFailure(checked.error());
  const bool product = m_op.isProduct();
  KLSearchArgument argument;
  if (m_first->kind() == ValueKind::integer) {
    qint64 value = m_first->integerValue();
    // A byte-unit second value scales the count: with a unit multiplier of 1024, 5 becomes 5120;
    // any other second value is ignored. __builtin_mul_overflow returns true when the product does
    // not fit in 64 bits.
    if (m_second && m_second->kind() == ValueKind::byteCountUnits &&
        __builtin_mul_overflow(value, KLByteCountUnitMultiplier(m_second->unitValue()), &value))
      return RLFailure(outOfRange());
    // A product operator scales the user's value by its multiplier, so 12 with a multiplier of
    // 1048576 is compared as 12582912 against the product of the two columns.
    if (product && __builtin_mul_overflow(value, m_op.multiplier(), &value))
      return RLFailure(outOfRange());
    argument = value;
  } else if (m_first->kind() == ValueKind::timeInterval) {
    double value = m_first->timeIntervalValue();
    if (product)
      value *= double(m_op.multiplier());
    // Scaling a large interval can reach infinity; an infinite or NaN value is refused rather than
    // bound.
    if (!std::isfinite(value))
      return RLFailure(outOfRange());
    argument = value;
  } else {
    return RLFailure(wrongFirstValue());
  }
  const QString op = sqlOperator(m_op.kind());
  if (product)
    return done(QStringLiteral("(") + m_column + QStringLiteral(" * ") + m_op.secondColumn() + QStringLiteral(") ") +
                op + QLatin1Char(' ') + bind(std::move(argument)));
  return done(m_column + QLatin1Char(' ') + op + QLatin1Char(' ') + bind(std::move(argument)));
}

// Days are half-open: "is on" runs from the first instant of the day up to, not including, the first instant of the
// next day (in the builder's time zone, so a day that starts at 01:00 after a DST change starts there), and "is
// not on" is its exact complement.
RLResult<KLSearchQuery> ClauseBuilder::dates()
{
  const QString &c = m_column;
  // The day boundaries below are computed in this zone, not in the zone the stored date carries.
  const QTimeZone &zone = m_builder.timeZone;
  // Gives the first instant of the calendar day that contains date in the builder's zone, moved by
  // offset days; offset 1 gives the end of a half-open day. The result is invalid when that start
  // cannot be computed.
  auto dayStart = [&](const QDateTime &date, qint64 offset) {
    return date.toTimeZone(zone).date().addDays(offset).startOfDay(zone);
  };
  auto cannotCompute = [&] {
    return error(QStringLiteral("Search operator ") + m_op.id() + QStringLiteral(" could not calculate the day of ") +
                 m_first->stringValue());
  };
  switch (m_op.kind()) {
  case Kind::dateIsOn:
  case Kind::dateIsNotOn: {
    if (RLResult<> checked = requireFirst(ValueKind::date); !checked)
      return RLFailure(checked.error());
    const QDateTime start = dayStart(m_first->dateValue(), 0);
    const QDateTime end = dayStart(m_first->dateValue(), 1);
    // Checked before either bind, so a failure takes no argument name.
    if (!start.isValid() || !end.isValid())
      return RLFailure(cannotCompute());
    const QString a1 = bind(start);
    const QString a2 = bind(std::optional<QDateTime>(end));
    if (m_op.kind() == Kind::dateIsOn)
      return done(QStringLiteral("(") + c + QStringLiteral(" >= ") + a1 + QStringLiteral(" AND ") + c +
                  QStringLiteral(" < ") + a2 + QLatin1Char(')'));
    return done(QStringLiteral("(") + c + QStringLiteral(" IS NULL OR ") + c + QStringLiteral(" < ") + a1 +
                QStringLiteral(" OR ") + c + QStringLiteral(" >= ") + a2 + QLatin1Char(')'));
  }
  case Kind::dateIsBefore:
  case Kind::dateIsAfter: {
    if (RLResult<> checked = requireFirst(ValueKind::dateTime); !checked)
      return RLFailure(checked.error());
    // Compares with the exact instant, not with day boundaries, and excludes the instant itself.
    const QString op = m_op.kind() == Kind::dateIsBefore ? QStringLiteral(" < ") : QStringLiteral(" > ");
    return done(c + op + bind(m_first->dateValue()));
  }
  case Kind::dateInLast:
  case Kind::dateNotInLast: {
    if (RLResult<> checked = requireFirst(ValueKind::integer); !checked)
      return RLFailure(checked.error());
    // The second value is the raw date component, such as a unit of days or months, carried as an
    // enumerable.
    if (!m_second || m_second->kind() != ValueKind::enumerable)
      return RLFailure(wrongSecondValue());
    const std::optional<KLSearchDateComponent> component = KLSearchDateComponentFromRawValue(m_second->integerValue());
    if (!component)
      return RLFailure(error(QStringLiteral("Search operator ") + m_op.id() +
                             QStringLiteral(" has invalid date component ") +
                             QString::number(m_second->integerValue())));
    const qint64 count = m_first->integerValue();
    // Counts back from the builder's current time by count units of the component, in the
    // builder's zone; nullopt means it could not be calculated.
    const std::optional<QDateTime> limit =
        KLSearchDateComponentLimitDate(*component, m_builder.now(), count, m_builder.timeZone);
    if (!limit)
      return RLFailure(error(QStringLiteral("Search operator ") + m_op.id() +
                             QStringLiteral(" could not calculate limit date for ") +
                             QString::number(qint64(*component)) + QStringLiteral(", ") + QString::number(count)));
    const QString a = bind(*limit);
    // In-last keeps rows at or after the limit; not-in-last is its complement, including rows with
    // no date.
    if (m_op.kind() == Kind::dateInLast)
      return done(c + QStringLiteral(" >= ") + a);
    return done(QStringLiteral("(") + c + QStringLiteral(" IS NULL OR ") + c + QStringLiteral(" < ") + a +
                QLatin1Char(')'));
  }
  case Kind::dateInRange: {
    if (RLResult<> checked = requireFirst(ValueKind::date); !checked)
      return RLFailure(checked.error());
    if (!m_second || m_second->kind() != ValueKind::date)
      return RLFailure(wrongSecondValue());
    const QDateTime start = dayStart(m_first->dateValue(), 0);
    // The end is the start of the day after the second date, so the whole last day is included:
    // the 3rd to the 5th becomes the 3rd at 00:00 up to the 6th at 00:00. A second date before the
    // first gives a range that matches no row.
    const QDateTime end = dayStart(m_second->dateValue(), 1);
    if (!start.isValid() || !end.isValid())
      return RLFailure(cannotCompute());
    const QString a1 = bind(start);
    const QString a2 = bind(end);
    return done(QStringLiteral("(") + c + QStringLiteral(" >= ") + a1 + QStringLiteral(" AND ") + c +
                QStringLiteral(" < ") + a2 + QLatin1Char(')'));
  }
  default:
    return RLFailure(noFirstValue());
  }
}

RLResult<KLSearchQuery> ClauseBuilder::media()
{
  if (!m_first)
    return RLFailure(noFirstValue());
  // Media operators carry the media type as an enumerable raw value.
  if (m_first->kind() != ValueKind::enumerable)
    return RLFailure(error(QStringLiteral("Search operator ") + m_op.id() +
                           QStringLiteral(" has incorrect argument type ") + m_first->typeName()));
  const std::optional<KLSearchMediaType> type = KLSearchMediaTypeFromRawValue(m_first->integerValue());
  if (!type)
    return RLFailure(error(QStringLiteral("Search operatior ") + m_op.id() +
                           QStringLiteral(" has invalid media type value ") +
                           QString::number(m_first->integerValue())));
  // The clause itself, and any arguments it binds, come from the media-type code; the flag asks
  // for the negated test.
  return KLSearchMediaTypeWhereClause(*type, m_builder, m_op.kind() == Kind::mediaTypeNoMatch);
}

} // namespace

// Builds a temporary and runs it at once, so the references it holds stay valid for the whole
// call.
RLResult<KLSearchQuery> KLSearchOperator::whereClause(KLSearchQueryBuilder &builder,
                                                      const std::optional<KLSearchValue> &first,
                                                      const std::optional<KLSearchValue> &second) const
{
  return ClauseBuilder(*this, builder, first, second).build();
}

} // namespace velmora
