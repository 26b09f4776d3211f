/*
 * Implements the formatter objects that format only: byte counts, dates in a chosen date and time
 * style, and lists of strings. Each has a key table that exposes its settable properties. Also
 * provides the lookup of a shared formatter for an object property and the one-time registration
 * of the formatter classes under their names. Each formatter accepts only a value of the type it
 * expects and answers none for anything else; reading text back always fails with a description
 * that names the class.
 */
#include "librarystore/formats/KLFormatterObjects.h"

#include "appfoundation/helpers/KLText.h"
#include "foundation/collections/RLInfoDictionary.h"
#include "librarystore/formats/KLFormatStyles.h"
#include "librarystore/formats/KLLocaleFormatting.h"
#include "librarystore/formats/RLHMSFormatter.h"
#include "librarystore/objects/KLSortDescriptors.h"

#include <QDateTime>
#include <QStringList>

#include <mutex>

namespace velmora {

namespace {

// The name comes from the virtual className, so the message names the concrete formatter.
RLError doesNotParse(const KLFormatter &formatter)
{
  return RLError::errorWithDescription(formatter.className() + QStringLiteral(" does not support parsing."));
}

KLDateStyle styleForNumber(qint64 number)
{
  // Numbers 0 through 4 map directly to the date style enumerators; any other number, such as 7 or
  // -1, becomes none.
  return number >= 0 && number <= 4 ? KLDateStyle(number) : KLDateStyle::none;
}

} // namespace

const RLKeyTable &KLByteCountFormatter::staticKeyTable()
{
  // The table is built once on top of the base object's table, so countStyle can be reached by key
  // alongside the base properties.
  static const RLKeyTable table = RLKeyTable(&RLObject::staticKeyTable())
                                      .property(QStringLiteral("countStyle"), &KLByteCountFormatter::countStyle,
                                                &KLByteCountFormatter::setCountStyle);
  return table;
}

std::optional<QString> KLByteCountFormatter::stringForObjectValue(const QVariant &value) const
{
  const std::optional<qint64> bytes = kl_format_detail::integerInput(value);
  if (!bytes)
    return std::nullopt;
  // A stored style outside 0 to 3 is never cast; it falls back to the file style, so 5 formats as
  // file.
  const KLByteCountStyle style =
      m_countStyle >= 0 && m_countStyle <= 3 ? KLByteCountStyle(m_countStyle) : KLByteCountStyle::file;
  return KLByteCountString(*bytes, style);
}

RLResult<QVariant> KLByteCountFormatter::getObjectValue(const QString &) const
{
  return RLFailure(doesNotParse(*this));
}

const RLKeyTable &KLDateStyleFormatter::staticKeyTable()
{
  static const RLKeyTable table =
      RLKeyTable(&RLObject::staticKeyTable())
          .property(QStringLiteral("dateStyle"), &KLDateStyleFormatter::dateStyle, &KLDateStyleFormatter::setDateStyle)
          .property(QStringLiteral("timeStyle"), &KLDateStyleFormatter::timeStyle, &KLDateStyleFormatter::setTimeStyle);
  return table;
}

std::optional<QString> KLDateStyleFormatter::stringForObjectValue(const QVariant &value) const
{
  // An invalid date is refused, as is any value that is not a date.
  if (value.typeId() != QMetaType::QDateTime || !value.toDateTime().isValid())
    return std::nullopt;
  return KLStyledDateString(value.toDateTime(), styleForNumber(m_dateStyle), styleForNumber(m_timeStyle));
}

RLResult<QVariant> KLDateStyleFormatter::getObjectValue(const QString &) const
{
  return RLFailure(doesNotParse(*this));
}

std::optional<QString> KLListFormatter::stringForObjectValue(const QVariant &value) const
{
  // A string list is formatted as it is. A general list is formatted only when every item is a
  // string, so a single number in it makes the whole value none.
  if (value.typeId() == QMetaType::QStringList)
    return KLFormatList(value.toStringList());
  if (value.typeId() != QMetaType::QVariantList)
    return std::nullopt;
  QStringList items;
  for (const QVariant &item : value.toList()) {
    if (item.typeId() != QMetaType::QString)
      return std::nullopt;
    items.append(item.toString());
  }
  return KLFormatList(items);
}

RLResult<QVariant> KLListFormatter::getObjectValue(const QString &) const
{
  return RLFailure(doesNotParse(*this));
}

std::shared_ptr<const KLFormatter> KLObjectPropertyFormatter(const KLObjectProperty &property)
{
  // One dimensions formatter is built on the first call and shared with every caller; any other
  // property has no formatter and gets null.
  static const std::shared_ptr<const KLFormatter> dimensions =
      std::make_shared<KLFormatStyleFormatter<KLDimensionsFormatStyle>>(KLFormatStyle::dimensions());
  if (property == KLObjectProperty::dimensions())
    return dimensions;
  return nullptr;
}

void KLRegisterFormatterClasses()
{
  static std::once_flag registered;
  // call_once makes repeated or concurrent calls register each name only once.
  std::call_once(registered, [] {
    RLInfoDictionaryClass<RLHMSFormatter>(QStringLiteral("RLHMSFormatter"));
    RLInfoDictionaryClass<KLByteCountFormatter>(QStringLiteral("KLByteCountFormatter"));
    RLInfoDictionaryClass<KLDateStyleFormatter>(QStringLiteral("KLDateStyleFormatter"));
    RLInfoDictionaryClass<KLListFormatter>(QStringLiteral("KLListFormatter"));
    // The dimensions formatter is a template instance, so it is registered through a factory that
    // builds it with the dimensions style.
    RLRegisterInfoDictionaryClass(QStringLiteral("KLDimensionsFormatter"), [] {
      return std::make_shared<KLFormatStyleFormatter<KLDimensionsFormatStyle>>(KLFormatStyle::dimensions());
    });
  });
}

} // namespace velmora
