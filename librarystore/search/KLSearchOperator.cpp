/*
 * Describes the comparison a search criterion makes: its kind, the column it tests, and, for the
 * product kinds, a second column and a multiplier. The kind table gives each kind a stored name
 * and a shown title. The stored name is the only key of the operator's record, and decode looks
 * that key up again and checks that the named columns are searchable before it returns an
 * operator. id gives a text form of the kind and its columns, and hash covers all four fields.
 */
#include "librarystore/search/KLSearchOperator.h"

#include "appfoundation/coding/KLDictionaryDecoder.h"
#include "librarystore/search/KLSearchQuery.h"

#include <QHashFunctions>

#include <array>

namespace velmora {

namespace {

// name is the key used when coding the operator; title is the text shown for it. The two product
// kinds share their titles with greaterThan and lessThan.
struct KindInfo
{
  const char *name;
  const char *title;
};

// Declaration order of KLSearchOperator::Kind.
constexpr std::array<KindInfo, KLSearchOperator::kindCount> kindInfos = {{
    {"contains", "Contains"},
    {"doesntContain", "Does not contain"},
    {"equals", "Equals"},
    {"notEqual", "Does not equal"},
    {"startsWith", "Starts with"},
    {"endsWith", "Ends with"},
    {"greaterThan", "Greater than"},
    {"greaterThanOrEqual", "Greater than or equal"},
    {"lessThan", "Less than"},
    {"lessThanOrEqual", "Less than or equal"},
    {"isEmpty", "Is empty"},
    {"isNotEmpty", "Is not empty"},
    {"greaterThanProduct", "Greater than"},
    {"lessThanProduct", "Less than"},
    {"isTrue", "Is true"},
    {"isFalse", "Is false"},
    {"isAssigned", "Is assigned"},
    {"isNotAssigned", "Is not assigned"},
    {"dateIsOn", "Is on"},
    {"dateIsNotOn", "Is not on"},
    {"dateIsBefore", "Is before"},
    {"dateIsAfter", "Is after"},
    {"dateInLast", "Is in the last"},
    {"dateNotInLast", "Is not in the last"},
    {"dateInRange", "Is in range"},
    {"toManyEquals", "Equals"},
    {"toManyNotEqual", "Does not equal"},
    {"toManyContains", "Contains"},
    {"toManyDoesntContain", "Does not contain"},
    {"isAny", "Is any"},
    {"isNotAny", "Is none"},
    {"mediaTypeMatch", "Is"},
    {"mediaTypeNoMatch", "Is not"},
}};

using Kind = KLSearchOperator::Kind;

} // namespace

// A plain operator has no second column and a multiplier of 0.
KLSearchOperator::KLSearchOperator(Kind kind, QString column) : KLSearchOperator(kind, std::move(column), {}, 0)
{}

KLSearchOperator::KLSearchOperator(Kind kind, QString column, QString secondColumn, qint64 multiplier)
    : m_kind(kind), m_column(std::move(column)), m_secondColumn(std::move(secondColumn)), m_multiplier(multiplier)
{}

KLSearchOperator KLSearchOperator::product(Kind kind, QString firstColumn, QString secondColumn, qint64 multiplier)
{
  return KLSearchOperator(kind, std::move(firstColumn), std::move(secondColumn), multiplier);
}

// Media operators carry no column, and isMedia lets them skip the column checks.
KLSearchOperator KLSearchOperator::media(Kind kind)
{
  return KLSearchOperator(kind, {}, {}, 0);
}

QString KLSearchOperator::kindName(Kind kind)
{
  // The table is indexed by the enumerator's value, which is why its entries follow the
  // declaration order.
  return QString::fromLatin1(kindInfos[size_t(kind)].name);
}

std::optional<KLSearchOperator::Kind> KLSearchOperator::kindFromName(const QString &name)
{
  // A linear scan that returns the first entry with that name; an unknown name gives nullopt.
  for (size_t index = 0; index < kindInfos.size(); ++index) {
    if (name == QLatin1String(kindInfos[index].name))
      return Kind(index);
  }
  return std::nullopt;
}

QString KLSearchOperator::id() const
{
  // Example: lessThanProduct over w and h with multiplier 2 gives "lessThan<w,h,2>", equals over
  // format gives "equals<format>", and a media kind gives its bare name.
  switch (m_kind) {
  case Kind::greaterThanProduct:
  case Kind::lessThanProduct:
    return QString::fromLatin1(m_kind == Kind::greaterThanProduct ? "greaterThan<" : "lessThan<") + m_column +
           QLatin1Char(',') + m_secondColumn + QLatin1Char(',') + QString::number(m_multiplier) + QLatin1Char('>');
  case Kind::mediaTypeMatch:
  case Kind::mediaTypeNoMatch:
    return kindName(m_kind);
  default:
    return kindName(m_kind) + QLatin1Char('<') + m_column + QLatin1Char('>');
  }
}

QString KLSearchOperator::name() const
{
  return QString::fromLatin1(kindInfos[size_t(m_kind)].title);
}

bool KLSearchOperator::shouldNegate() const
{
  // Only these three kinds return true; other negative kinds such as notEqual or isNotAny return
  // false here.
  return m_kind == Kind::doesntContain || m_kind == Kind::toManyNotEqual || m_kind == Kind::toManyDoesntContain;
}

bool KLSearchOperator::namesSearchableColumns() const
{
  // Other columns must be accepted by KLIsIndexedAssetSearchableColumn. A product also needs its
  // second column accepted and a multiplier above zero, so 0 or a negative multiplier fails.
  if (isMedia())
    return true;
  if (!KLIsIndexedAssetSearchableColumn(m_column))
    return false;
  if (isProduct())
    return KLIsIndexedAssetSearchableColumn(m_secondColumn) && m_multiplier > 0;
  return true;
}

QVariantMap KLSearchOperator::record() const
{
  // Example: equals over format records {"equals": {"_0": "format"}}. A product stores its first
  // column, second column and multiplier under "_0", "_1" and "_2", and a media kind stores an
  // empty payload.
  QVariantMap payload;
  if (isProduct()) {
    payload.insert(QStringLiteral("_0"), m_column);
    payload.insert(QStringLiteral("_1"), m_secondColumn);
    payload.insert(QStringLiteral("_2"), QVariant::fromValue(m_multiplier));
  } else if (!isMedia()) {
    payload.insert(QStringLiteral("_0"), m_column);
  }
  return {{kindName(m_kind), payload}};
}

RLResult<KLSearchOperator> KLSearchOperator::decode(KLDecoder &decoder)
{
  RLResult<KLKeyedDecodingContainer> container = decoder.container();
  if (!container)
    return RLFailure(container.error());
  std::optional<Kind> kind;
  // Keys that name no kind are ignored. Zero recognised keys or more than one fails, so a record
  // holding both "equals" and "contains" is rejected.
  int recognised = 0;
  for (const QString &key : container->allKeys()) {
    if (std::optional<Kind> found = kindFromName(key)) {
      kind = found;
      ++recognised;
    }
  }
  if (recognised != 1)
    return RLFailure(kl_coding_detail::decodingError(QStringLiteral("Invalid number of keys found, expected one.")));
  RLResult<KLKeyedDecodingContainer> payload = container->nestedContainer(kindName(*kind));
  if (!payload)
    return RLFailure(payload.error());
  // Starts as a media operator, which is already complete for the two media kinds; the other
  // branches replace it.
  KLSearchOperator result = media(*kind);
  if (*kind == Kind::greaterThanProduct || *kind == Kind::lessThanProduct) {
    RLResult<QString> first = payload->decode<QString>(QStringLiteral("_0"));
    if (!first)
      return RLFailure(first.error());
    RLResult<QString> second = payload->decode<QString>(QStringLiteral("_1"));
    if (!second)
      return RLFailure(second.error());
    RLResult<qint64> multiplier = payload->decode<qint64>(QStringLiteral("_2"));
    if (!multiplier)
      return RLFailure(multiplier.error());
    result = product(*kind, *first, *second, *multiplier);
  } else if (*kind != Kind::mediaTypeMatch && *kind != Kind::mediaTypeNoMatch) {
    RLResult<QString> column = payload->decode<QString>(QStringLiteral("_0"));
    if (!column)
      return RLFailure(column.error());
    result = KLSearchOperator(*kind, *column);
  }
  // Saved searches are outside input: nothing but the index's own column names may reach the SQL text.
  if (!result.namesSearchableColumns())
    return RLFailure(kl_coding_detail::decodingError(QStringLiteral("Search operator ") + result.id() +
                                                     QStringLiteral(" names a column that cannot be searched")));
  return result;
}

QList<KLSearchOperator> KLSearchOperator::dateOperators(const QString &column)
{
  // Every entry uses the given column, and the list fixes which date operators are offered and in
  // what order; optionalTextOperators does the same for text.
  return {KLSearchOperator(Kind::dateIsOn, column),     KLSearchOperator(Kind::dateIsNotOn, column),
          KLSearchOperator(Kind::dateIsBefore, column), KLSearchOperator(Kind::dateIsAfter, column),
          KLSearchOperator(Kind::dateInLast, column),   KLSearchOperator(Kind::dateNotInLast, column),
          KLSearchOperator(Kind::dateInRange, column)};
}

QList<KLSearchOperator> KLSearchOperator::optionalTextOperators(const QString &column)
{
  return {KLSearchOperator(Kind::isAssigned, column), KLSearchOperator(Kind::isNotAssigned, column),
          KLSearchOperator(Kind::contains, column),   KLSearchOperator(Kind::equals, column),
          KLSearchOperator(Kind::notEqual, column),   KLSearchOperator(Kind::startsWith, column),
          KLSearchOperator(Kind::endsWith, column)};
}

size_t KLSearchOperator::hash(size_t seed) const
{
  // The kind is hashed as an int along with both columns and the multiplier, so operators that
  // differ only in the second column or the multiplier hash apart.
  return qHashMulti(seed, int(m_kind), m_column, m_secondColumn, m_multiplier);
}

} // namespace velmora
