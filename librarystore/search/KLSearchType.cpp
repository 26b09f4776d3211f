/*
 * Maps each search type to its stored raw value and title through a table indexed by the enum's
 * integer, to the operators it offers (each bound to an index column name), and to the default and
 * allowed values an editor shows. A prototype joins a type's operator list with one default
 * operator and default values derived from that operator; allPrototypes caches one prototype per
 * leaf type. When the user switches operator, the new values start from the new operator's default
 * and keep the old value when it can be coerced into the default's kind. Date defaults read the
 * UTC clock when they are computed.
 */
#include "librarystore/search/KLSearchType.h"

#include "librarystore/search/KLSearchMediaType.h"
#include "librarystore/search/KLSearchQuery.h"

#include <QDateTime>

#include <array>

namespace velmora {

namespace {

using Kind = KLSearchOperator::Kind;

struct TypeInfo
{
  const char *rawValue;
  const char *title;
};

// Must stay in the enum's declaration order with one entry per case: rawValue, fromRawValue and
// name index it by the enum's integer, so an entry out of step mislabels every type after it.
constexpr std::array<TypeInfo, 18> typeInfos = {{
    {"album", "Album"},
    {"caption", "Caption"},
    {"date", "Date Captured"},
    {"dateAdded", "Date Added"},
    {"duration", "Duration"},
    {"edited", "Edited"},
    {"favorite", "Favorite"},
    {"filename", "Filename"},
    {"fileSize", "File size"},
    {"format", "Format"},
    {"height", "Height"},
    {"isReferenced", "Referenced"},
    {"keyword", "Keyword"},
    {"mediaType", "Media Type"},
    {"megapixels", "Megapixels"},
    {"place", "Place"},
    {"title", "Title"},
    {"width", "Width"},
}};

// Megapixels count 2^20 pixels, as the stored searches have always meant.
constexpr qint64 megapixelMultiplier = 1048576;

// The six operators of a list-valued attribute (albums, keywords), all bound to the one column
// given.
QList<KLSearchOperator> listOperators(const QString &column)
{
  return {KLSearchOperator(Kind::toManyEquals, column),   KLSearchOperator(Kind::toManyNotEqual, column),
          KLSearchOperator(Kind::toManyContains, column), KLSearchOperator(Kind::toManyDoesntContain, column),
          KLSearchOperator(Kind::isAny, column),          KLSearchOperator(Kind::isNotAny, column)};
}

// Five text operators, plus isEmpty and isNotEmpty when `emptiness` is set; filename passes false
// and so offers only five.
QList<KLSearchOperator> textOperators(const QString &column, bool emptiness)
{
  QList<KLSearchOperator> list = {KLSearchOperator(Kind::contains, column), KLSearchOperator(Kind::equals, column),
                                  KLSearchOperator(Kind::notEqual, column), KLSearchOperator(Kind::startsWith, column),
                                  KLSearchOperator(Kind::endsWith, column)};
  if (emptiness) {
    list.append(KLSearchOperator(Kind::isEmpty, column));
    list.append(KLSearchOperator(Kind::isNotEmpty, column));
  }
  return list;
}

// Only ordering comparisons; numeric attributes offer no equality operator.
QList<KLSearchOperator> numberOperators(const QString &column)
{
  return {KLSearchOperator(Kind::greaterThan, column), KLSearchOperator(Kind::greaterThanOrEqual, column),
          KLSearchOperator(Kind::lessThan, column), KLSearchOperator(Kind::lessThanOrEqual, column)};
}

QList<KLSearchOperator> flagOperators(const QString &column)
{
  return {KLSearchOperator(Kind::isTrue, column), KLSearchOperator(Kind::isFalse, column)};
}

// Date defaults are taken from this wall clock, so prototypes built at different moments carry
// different default dates.
QDateTime now()
{
  return QDateTime::currentDateTimeUtc();
}

// The default values are derived from `op`, so `op` should be one of `operators`; both callers
// pick it from the list they pass.
KLSearchPrototype makePrototype(KLSearchType type, const KLSearchOperator &op, QList<KLSearchOperator> operators)
{
  return KLSearchPrototype{type, std::move(operators), op, KLSearchTypes::defaultFirstSearchValue(type, op),
                           KLSearchTypes::defaultSecondSearchValue(type, op)};
}

// The new operator's default, or the old value in the default's kind; none when the operator takes no value.
std::optional<KLSearchValue> carriedOver(const std::optional<KLSearchValue> &fallback,
                                         const std::optional<KLSearchValue> &oldValue)
{
  // No default means the new operator takes no value (flags, isAny, isAssigned), so any old value
  // is dropped. Otherwise the old value is kept in the default's kind; e.g. switching a date
  // criterion from dateInLast (integer 30) to dateIsOn (a date) cannot coerce the integer, so
  // today's date is used.
  if (!fallback)
    return std::nullopt;
  if (std::optional<KLSearchValue> coerced = fallback->coerce(oldValue))
    return coerced;
  return fallback;
}

} // namespace

namespace KLSearchTypes {

QString rawValue(KLSearchType type)
{
  // The enum value is used as an array index with no range check; a value outside the 18 cases
  // reads past the table.
  return QString::fromLatin1(typeInfos[size_t(type)].rawValue);
}

std::optional<KLSearchType> fromRawValue(const QString &text)
{
  // The matching index is returned as the enum value, which is right only because the table
  // follows declaration order; the match is exact and case-sensitive, and unknown text gives none.
  for (size_t index = 0; index < typeInfos.size(); ++index) {
    if (text == QLatin1String(typeInfos[index].rawValue))
      return KLSearchType(index);
  }
  return std::nullopt;
}

QString name(KLSearchType type)
{
  return QString::fromLatin1(typeInfos[size_t(type)].title);
}

const QList<KLSearchType> &allLeafSearchTypes()
{
  static const QList<KLSearchType> all = {KLSearchType::album,        KLSearchType::caption,   KLSearchType::date,
                                          KLSearchType::dateAdded,    KLSearchType::duration,  KLSearchType::edited,
                                          KLSearchType::favorite,     KLSearchType::filename,  KLSearchType::fileSize,
                                          KLSearchType::format,       KLSearchType::height,    KLSearchType::keyword,
                                          KLSearchType::isReferenced, KLSearchType::mediaType, KLSearchType::megapixels,
                                          KLSearchType::place,        KLSearchType::title,     KLSearchType::width};
  return all;
}

QList<KLSearchOperator> operators(KLSearchType type)
{
  // Every case returns a non-empty list; the trailing empty return is reached only by a value
  // outside the enum's cases.
  switch (type) {
  case KLSearchType::album:
    return listOperators(QStringLiteral("albums"));
  case KLSearchType::caption:
    return textOperators(QStringLiteral("caption"), true);
  case KLSearchType::date:
    return KLSearchOperator::dateOperators(QStringLiteral("date"));
  case KLSearchType::dateAdded:
    return KLSearchOperator::dateOperators(QStringLiteral("addedDate"));
  case KLSearchType::duration:
    return numberOperators(QStringLiteral("duration"));
  case KLSearchType::edited:
    return flagOperators(QStringLiteral("edited"));
  case KLSearchType::favorite:
    return flagOperators(QStringLiteral("favorite"));
  case KLSearchType::filename:
    return textOperators(QStringLiteral("filename"), false);
  case KLSearchType::fileSize:
    return numberOperators(QStringLiteral("fileSize"));
  case KLSearchType::format:
    return {KLSearchOperator(Kind::equals, QStringLiteral("format")),
            KLSearchOperator(Kind::notEqual, QStringLiteral("format"))};
  case KLSearchType::height:
    return numberOperators(QStringLiteral("pixelHeight"));
  case KLSearchType::isReferenced:
    return flagOperators(QStringLiteral("isReferenced"));
  case KLSearchType::keyword:
    return listOperators(QStringLiteral("keywords"));
  case KLSearchType::mediaType: {
    // Made once and shared; the media operators are built without a column name.
    static const QList<KLSearchOperator> media = {KLSearchOperator::media(Kind::mediaTypeMatch),
                                                  KLSearchOperator::media(Kind::mediaTypeNoMatch)};
    return media;
  }
  case KLSearchType::megapixels:
    // Megapixel operators get both pixel columns and the multiplier, so the default 12 stands for
    // 12 × 1048576 = 12582912 pixels.
    return {KLSearchOperator::product(Kind::greaterThanProduct, QStringLiteral("pixelWidth"),
                                      QStringLiteral("pixelHeight"), megapixelMultiplier),
            KLSearchOperator::product(Kind::lessThanProduct, QStringLiteral("pixelWidth"),
                                      QStringLiteral("pixelHeight"), megapixelMultiplier)};
  case KLSearchType::place:
    return KLSearchOperator::optionalTextOperators(QStringLiteral("placeName"));
  case KLSearchType::title:
    return textOperators(QStringLiteral("name"), true);
  case KLSearchType::width:
    return numberOperators(QStringLiteral("pixelWidth"));
  }
  return {};
}

// The value kind follows the operator: for dates, dateIsOn, dateIsNotOn and dateInRange take
// today's date, dateInLast and dateNotInLast take a count of 30 (its unit comes from the second
// value), and every other date operator takes the current date and time.
std::optional<KLSearchValue> defaultFirstSearchValue(KLSearchType type, const KLSearchOperator &op)
{
  const Kind kind = op.kind();
  switch (type) {
  case KLSearchType::album:
  case KLSearchType::keyword:
    if (kind == Kind::isAny || kind == Kind::isNotAny)
      return std::nullopt;
    // isAny and isNotAny compare against no text, so only the other list operators get an empty
    // text.
    return KLSearchValue::text({});
  case KLSearchType::caption:
  case KLSearchType::filename:
  case KLSearchType::title:
    return KLSearchValue::text({});
  case KLSearchType::date:
  case KLSearchType::dateAdded:
    if (kind == Kind::dateIsOn || kind == Kind::dateIsNotOn || kind == Kind::dateInRange)
      return KLSearchValue::date(now());
    if (kind == Kind::dateInLast || kind == Kind::dateNotInLast)
      return KLSearchValue::integer(30);
    return KLSearchValue::dateTime(now());
  case KLSearchType::duration:
    return KLSearchValue::timeInterval(60.0);
  case KLSearchType::edited:
  case KLSearchType::favorite:
  case KLSearchType::isReferenced:
    return std::nullopt;
  case KLSearchType::fileSize:
    return KLSearchValue::integer(0);
  case KLSearchType::format:
  case KLSearchType::mediaType:
    // 0 is the first raw value offered; for format it is jpg.
    return KLSearchValue::enumerable(0);
  case KLSearchType::height:
  case KLSearchType::width:
    return KLSearchValue::integer(1024);
  case KLSearchType::megapixels:
    return KLSearchValue::integer(12);
  case KLSearchType::place:
    if (kind == Kind::isAssigned || kind == Kind::isNotAssigned)
      return std::nullopt;
    return KLSearchValue::text({});
  }
  return std::nullopt;
}

// A second value exists only for the in-last operators (the unit, days by default), dateInRange
// (its end date, today) and fileSize (the unit, MB, so the default size reads as 0 MB).
std::optional<KLSearchValue> defaultSecondSearchValue(KLSearchType type, const KLSearchOperator &op)
{
  switch (type) {
  case KLSearchType::date:
  case KLSearchType::dateAdded:
    if (op.kind() == Kind::dateInLast || op.kind() == Kind::dateNotInLast)
      return KLSearchValue::enumerable(qint64(KLSearchDateComponent::days));
    if (op.kind() == Kind::dateInRange)
      return KLSearchValue::date(now());
    return std::nullopt;
  case KLSearchType::fileSize:
    return KLSearchValue::byteCountUnits(KLByteCountUnit::mb);
  default:
    return std::nullopt;
  }
}

// The operator is not consulted; media type and format list every case as (raw value, title)
// pairs, and any other type gets none.
std::optional<QList<KLSearchEnumerableValue>> allowableFirstSearchValues(KLSearchType type, const KLSearchOperator &)
{
  QList<KLSearchEnumerableValue> values;
  if (type == KLSearchType::mediaType) {
    for (KLSearchMediaType media : KLSearchMediaTypeAllCases())
      values.append({qint64(media), KLSearchMediaTypeName(media)});
    return values;
  }
  if (type == KLSearchType::format) {
    for (KLIndexedFormat format : KLIndexedFormatAllCases())
      values.append({qint64(format), KLIndexedFormatName(format)});
    return values;
  }
  return std::nullopt;
}

// Only the in-last operators of the two date types offer a unit menu, listing every date
// component.
std::optional<QList<KLSearchEnumerableValue>> allowableSecondSearchValues(KLSearchType type, const KLSearchOperator &op)
{
  if ((type != KLSearchType::date && type != KLSearchType::dateAdded) ||
      (op.kind() != Kind::dateInLast && op.kind() != Kind::dateNotInLast))
    return std::nullopt;
  QList<KLSearchEnumerableValue> values;
  for (KLSearchDateComponent component : KLSearchDateComponentAllCases())
    values.append({qint64(component), KLSearchDateComponentName(component)});
  return values;
}

// The old operator does not affect the result; only the new operator's default and the old value
// do.
std::optional<KLSearchValue> newFirstSearchValue(KLSearchType type, const std::optional<KLSearchValue> &oldValue,
                                                 const KLSearchOperator &, const KLSearchOperator &newOperator)
{
  return carriedOver(defaultFirstSearchValue(type, newOperator), oldValue);
}

std::optional<KLSearchValue> newSecondSearchValue(KLSearchType type, const std::optional<KLSearchValue> &oldValue,
                                                  const KLSearchOperator &, const KLSearchOperator &newOperator)
{
  return carriedOver(defaultSecondSearchValue(type, newOperator), oldValue);
}

// The first operator in menu order becomes the default; the switch always returns a non-empty
// list, so first() is defined.
KLSearchPrototype prototype(KLSearchType type)
{
  QList<KLSearchOperator> list = operators(type);
  // Copied because the list is moved into makePrototype's by-value parameter; a reference into the
  // list would not survive that move.
  const KLSearchOperator first = list.first();
  return makePrototype(type, first, std::move(list));
}

std::optional<KLSearchPrototype> createPrototype(KLSearchType type, const KLSearchOperator &op)
{
  QList<KLSearchOperator> list = operators(type);
  for (const KLSearchOperator &candidate : list) {
    // Matched by operator alternative, not by column, so an operator taken from another type maps
    // onto this type's own column; the first match wins.
    if (candidate.matchesOperatorBase(op)) {
      // Copied before the list is moved, for the same reason as in prototype().
      const KLSearchOperator found = candidate;
      return makePrototype(type, found, std::move(list));
    }
  }
  return std::nullopt;
}

} // namespace KLSearchTypes

const QList<KLSearchPrototype> &KLSearchPrototype::allPrototypes()
{
  // Built by the lambda on the first call; initialisation of a function-local static runs only
  // once, even when several threads call.
  static const QList<KLSearchPrototype> all = [] {
    QList<KLSearchPrototype> list;
    for (KLSearchType type : KLSearchTypes::allLeafSearchTypes())
      list.append(KLSearchTypes::prototype(type));
    return list;
  }();
  return all;
}

} // namespace velmora
