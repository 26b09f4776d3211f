/*
 * Implements the out-of-line parts of the format styles and the helpers that turn a formatter's
 * QVariant into a style's input. Styles whose only member is a strategy without members share one
 * decoding template. Each input helper accepts a value only when its type matches and the value
 * fits, and answers none otherwise; a formatter built on these helpers then answers none as well.
 */
#include "librarystore/formats/KLFormatStyles.h"

#include "foundation/core/RLVariantTypes.h"
#include "librarystore/formats/KLLocaleFormatting.h"
#include "librarystore/formats/RLHMSFormatter.h"

#include <QSize>
#include <QSizeF>

#include <cmath>

namespace velmora {

namespace {

// This is the record key under which a style stores its parse strategy, so encoding and decoding
// must use the same key.
const QString kParseStrategy = QStringLiteral("parseStrategy");

// The record of a style whose one member is a strategy without members: the key must be there, and nothing inside
// it is read.
template <class Style, class Strategy>
RLResult<Style> decodeStrategyOnly(KLDecoder &decoder)
{
  // A record that is not a keyed container fails here, and that error is passed up unchanged.
  RLResult<KLKeyedDecodingContainer> container = decoder.container();
  if (!container)
    return RLFailure(container.error());
  // A missing parseStrategy key fails the whole style, even though the strategy itself holds
  // nothing.
  RLResult<Strategy> strategy = container->decode<Strategy>(kParseStrategy);
  if (!strategy)
    return RLFailure(strategy.error());
  Style style;
  style.setParseStrategy(*strategy);
  return style;
}

} // namespace

QVariantMap KLPassthroughFormatStyle::encode() const
{
  return {{kParseStrategy, m_parseStrategy.encode()}};
}

RLResult<KLPassthroughFormatStyle> KLPassthroughFormatStyle::decode(KLDecoder &decoder)
{
  return decodeStrategyOnly<KLPassthroughFormatStyle, PassthroughStrategy>(decoder);
}

QString KLDateRangeFormatStyle::format(const KLDateRange &range) const
{
  return KLDefaultDateString(range.lowerBound) + QStringLiteral(" -\n") + KLDefaultDateString(range.upperBound);
}

RLResult<double> KLTimeIntervalParseStrategy::parse(const QString &text) const
{
  // A fresh hours-minutes-seconds formatter does the reading; its error is passed up unchanged,
  // and a successful value is read as a double.
  RLResult<QVariant> value = RLHMSFormatter().getObjectValue(text);
  if (!value)
    return RLFailure(value.error());
  return value->toDouble();
}

QString KLTimeIntervalFormatStyle::format(double seconds) const
{
  // A value the formatter declines becomes an empty string, not none.
  return RLHMSFormatter().stringForObjectValue(QVariant(seconds)).value_or(QString());
}

QVariantMap KLTimeIntervalFormatStyle::encode() const
{
  return {{kParseStrategy, m_parseStrategy.encode()}};
}

RLResult<KLTimeIntervalFormatStyle> KLTimeIntervalFormatStyle::decode(KLDecoder &decoder)
{
  return decodeStrategyOnly<KLTimeIntervalFormatStyle, KLTimeIntervalParseStrategy>(decoder);
}

QString KLDimensionsFormatStyle::format(const KLDimensions &dimensions) const
{
  return QString::number(dimensions.width()) + QStringLiteral(" \u00D7 ") + QString::number(dimensions.height());
}

namespace kl_format_detail {

std::optional<QString> textInput(const QVariant &value)
{
  // Only a real string qualifies; a number is never turned into text here.
  if (value.typeId() != QMetaType::QString)
    return std::nullopt;
  return value.toString();
}

std::optional<double> doubleInput(const QVariant &value)
{
  // Any numeric type, integer or floating, is accepted and widened to double.
  if (!RLIsNumberTypeId(value.typeId()))
    return std::nullopt;
  return value.toDouble();
}

std::optional<qint64> integerInput(const QVariant &value)
{
  if (!RLIsIntegerTypeId(value.typeId()))
    return std::nullopt;
  // An unsigned value above the largest qint64, such as 2^63, would wrap to a negative number in
  // toLongLong, so it is rejected.
  if (RLIsUnsignedIntegerTypeId(value.typeId()) && value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
    return std::nullopt;
  return value.toLongLong();
}

std::optional<KLDateRange> dateRangeInput(const QVariant &value)
{
  if (value.typeId() != QMetaType::QVariantList)
    return std::nullopt;
  const QVariantList list = value.toList();
  // Both entries must be QDateTime values, so a list of three items, or of two strings, is not a
  // range.
  if (list.size() != 2 || list[0].typeId() != QMetaType::QDateTime || list[1].typeId() != QMetaType::QDateTime)
    return std::nullopt;
  return KLDateRange{list[0].toDateTime(), list[1].toDateTime()};
}

std::optional<KLDimensions> dimensionsInput(const QVariant &value)
{
  if (value.typeId() == QMetaType::QSize)
    return KLDimensions(value.toSize().width(), value.toSize().height());
  if (value.typeId() == QMetaType::QSizeF) {
    const QSizeF size = value.toSizeF();
    // Pixel sizes are whole; a fractional or out-of-range size is not a dimension.
    if (size.width() != std::floor(size.width()) || size.height() != std::floor(size.height()) ||
        std::fabs(size.width()) > 9.0e15 || std::fabs(size.height()) > 9.0e15)
      return std::nullopt;
    // The checks above make this conversion exact. For example, 4032.0 by 3024.0 becomes 4032 by
    // 3024, and 9e15 lies below 2^53, so every whole value that passes is held exactly.
    return KLDimensions(qint64(size.width()), qint64(size.height()));
  }
  return std::nullopt;
}

RLError formatterDoesNotParseError()
{
  return RLError::errorWithDescription(
      QStringLiteral("KLFormatStyleFormater does not support parsing. Please use KLParseableFormatStyleFormatter "
                     "instead."));
}

// The style's encoded record is added under formatStyle to a copy of the formatter's own
// dictionary, replacing any entry already under that key.
QVariantMap styleDebugDictionary(QVariantMap dictionary, const QVariantMap &record)
{
  dictionary.insert(QStringLiteral("formatStyle"), record);
  return dictionary;
}

} // namespace kl_format_detail

} // namespace velmora
