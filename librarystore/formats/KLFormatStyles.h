#pragma once

#include "appfoundation/coding/KLDictionaryDecoder.h"
#include "librarystore/formats/KLFormatter.h"
#include "librarystore/objects/KLObjectIdentifier.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>
#include <utility>

namespace velmora {

// Format styles: immutable values that turn a value into its display text, and for the parseable ones a text back
// into a value. Each style has `FormatInput` and `FormatOutput` types and `format()`, is equal and hashed by its
// members, and writes itself as a keyed record (`encode()`, nested records under their member's key) that
// `decode(KLDecoder &)` reads back. A parse strategy has `parse()`, answering the value or the reason it failed.

// A half-open range of dates: from the lower bound up to the upper one.
struct KLDateRange
{
  QDateTime lowerBound;
  QDateTime upperBound;
};

class KLPassthroughFormatStyle
{
public:
  class PassthroughStrategy
  {
  public:
    [[nodiscard]] RLResult<QString> parse(const QString &text) const { return text; }
    QVariantMap encode() const { return {}; }
    static RLResult<PassthroughStrategy> decode(KLDecoder &) { return PassthroughStrategy(); }
    friend bool operator==(const PassthroughStrategy &, const PassthroughStrategy &) { return true; }
    friend size_t qHash(const PassthroughStrategy &, size_t seed = 0) { return seed; }
  };
  using FormatInput = QString;
  using FormatOutput = QString;

  QString format(const QString &text) const { return text; }
  const PassthroughStrategy &parseStrategy() const { return m_parseStrategy; }
  void setParseStrategy(const PassthroughStrategy &strategy) { m_parseStrategy = strategy; }

  QVariantMap encode() const;
  static RLResult<KLPassthroughFormatStyle> decode(KLDecoder &decoder);
  friend bool operator==(const KLPassthroughFormatStyle &, const KLPassthroughFormatStyle &) { return true; }
  friend size_t qHash(const KLPassthroughFormatStyle &, size_t seed = 0) { return seed; }

private:
  PassthroughStrategy m_parseStrategy;
};

// Both ends in the user's current locale, calendar and time zone (numeric date and short time), on two lines: the
// first ends in " -".
class KLDateRangeFormatStyle
{
public:
  using FormatInput = KLDateRange;
  using FormatOutput = QString;

  QString format(const KLDateRange &range) const;
  QVariantMap encode() const { return {}; }
  static RLResult<KLDateRangeFormatStyle> decode(KLDecoder &) { return KLDateRangeFormatStyle(); }
  friend bool operator==(const KLDateRangeFormatStyle &, const KLDateRangeFormatStyle &) { return true; }
  friend size_t qHash(const KLDateRangeFormatStyle &, size_t seed = 0) { return seed; }
};

// Reads a duration text ("1:30", ":05.250") into seconds. A text the hours-minutes-seconds formatter rejects is a
// failure with its reason, never a partly read number.
class KLTimeIntervalParseStrategy
{
public:
  [[nodiscard]] RLResult<double> parse(const QString &text) const;
  QVariantMap encode() const { return {}; }
  static RLResult<KLTimeIntervalParseStrategy> decode(KLDecoder &) { return KLTimeIntervalParseStrategy(); }
  friend bool operator==(const KLTimeIntervalParseStrategy &, const KLTimeIntervalParseStrategy &) { return true; }
  friend size_t qHash(const KLTimeIntervalParseStrategy &, size_t seed = 0) { return seed; }
};

// Seconds as the hours-minutes-seconds formatter writes them with its default settings.
class KLTimeIntervalFormatStyle
{
public:
  using FormatInput = double;
  using FormatOutput = QString;

  QString format(double seconds) const;
  const KLTimeIntervalParseStrategy &parseStrategy() const { return m_parseStrategy; }
  void setParseStrategy(const KLTimeIntervalParseStrategy &strategy) { m_parseStrategy = strategy; }

  QVariantMap encode() const;
  static RLResult<KLTimeIntervalFormatStyle> decode(KLDecoder &decoder);
  friend bool operator==(const KLTimeIntervalFormatStyle &, const KLTimeIntervalFormatStyle &) { return true; }
  friend size_t qHash(const KLTimeIntervalFormatStyle &, size_t seed = 0) { return seed; }

private:
  KLTimeIntervalParseStrategy m_parseStrategy;
};

// Plain decimal digits with a leading "-", no grouping, whatever the locale.
class KLUnlocalizedIntegerFormatStyle
{
public:
  using FormatInput = qint64;
  using FormatOutput = QString;

  QString format(qint64 value) const { return QString::number(value); }
  QVariantMap encode() const { return {}; }
  static RLResult<KLUnlocalizedIntegerFormatStyle> decode(KLDecoder &) { return KLUnlocalizedIntegerFormatStyle(); }
  friend bool operator==(const KLUnlocalizedIntegerFormatStyle &, const KLUnlocalizedIntegerFormatStyle &)
  {
    return true;
  }
  friend size_t qHash(const KLUnlocalizedIntegerFormatStyle &, size_t seed = 0) { return seed; }
};

// "4032 × 3024": plain digits around the multiplication sign.
class KLDimensionsFormatStyle
{
public:
  using FormatInput = KLDimensions;
  using FormatOutput = QString;

  QString format(const KLDimensions &dimensions) const;
  QVariantMap encode() const { return {}; }
  static RLResult<KLDimensionsFormatStyle> decode(KLDecoder &) { return KLDimensionsFormatStyle(); }
  friend bool operator==(const KLDimensionsFormatStyle &, const KLDimensionsFormatStyle &) { return true; }
  friend size_t qHash(const KLDimensionsFormatStyle &, size_t seed = 0) { return seed; }
};

// The first style's output formatted by the second.
template <class First, class Second>
class KLCompoundFormatStyle
{
  static_assert(std::is_same_v<typename First::FormatOutput, typename Second::FormatInput>,
                "the second style takes what the first gives");

public:
  using FormatInput = typename First::FormatInput;
  using FormatOutput = typename Second::FormatOutput;

  KLCompoundFormatStyle(First firstStyle, Second secondStyle)
      : m_firstStyle(std::move(firstStyle)), m_secondStyle(std::move(secondStyle))
  {}
  const First &firstStyle() const { return m_firstStyle; }
  const Second &secondStyle() const { return m_secondStyle; }

  FormatOutput format(const FormatInput &value) const { return m_secondStyle.format(m_firstStyle.format(value)); }

  QVariantMap encode() const
  {
    return {{QStringLiteral("firstStyle"), m_firstStyle.encode()},
            {QStringLiteral("secondStyle"), m_secondStyle.encode()}};
  }
  static RLResult<KLCompoundFormatStyle> decode(KLDecoder &decoder)
  {
    RLResult<KLKeyedDecodingContainer> container = decoder.container();
    if (!container)
      return RLFailure(container.error());
    RLResult<First> first = container->template decode<First>(QStringLiteral("firstStyle"));
    if (!first)
      return RLFailure(first.error());
    RLResult<Second> second = container->template decode<Second>(QStringLiteral("secondStyle"));
    if (!second)
      return RLFailure(second.error());
    return KLCompoundFormatStyle(std::move(*first), std::move(*second));
  }
  friend bool operator==(const KLCompoundFormatStyle &a, const KLCompoundFormatStyle &b)
  {
    return a.m_firstStyle == b.m_firstStyle && a.m_secondStyle == b.m_secondStyle;
  }
  friend size_t qHash(const KLCompoundFormatStyle &style, size_t seed = 0)
  {
    return qHashMulti(seed, style.m_firstStyle, style.m_secondStyle);
  }

private:
  First m_firstStyle;
  Second m_secondStyle;
};

// An absent input gives the default output without consulting the style.
template <class Style>
class KLOptionalFormatStyle
{
public:
  using FormatInput = std::optional<typename Style::FormatInput>;
  using FormatOutput = typename Style::FormatOutput;

  KLOptionalFormatStyle(Style style, FormatOutput defaultValue)
      : m_style(std::move(style)), m_defaultValue(std::move(defaultValue))
  {}
  const Style &style() const { return m_style; }
  const FormatOutput &defaultValue() const { return m_defaultValue; }

  FormatOutput format(const FormatInput &value) const { return value ? m_style.format(*value) : m_defaultValue; }

  QVariantMap encode() const
  {
    return {{QStringLiteral("style"), m_style.encode()},
            {QStringLiteral("defaultValue"), QVariant::fromValue(m_defaultValue)}};
  }
  static RLResult<KLOptionalFormatStyle> decode(KLDecoder &decoder)
  {
    RLResult<KLKeyedDecodingContainer> container = decoder.container();
    if (!container)
      return RLFailure(container.error());
    RLResult<Style> style = container->template decode<Style>(QStringLiteral("style"));
    if (!style)
      return RLFailure(style.error());
    RLResult<FormatOutput> defaultValue = container->template decode<FormatOutput>(QStringLiteral("defaultValue"));
    if (!defaultValue)
      return RLFailure(defaultValue.error());
    return KLOptionalFormatStyle(std::move(*style), std::move(*defaultValue));
  }
  friend bool operator==(const KLOptionalFormatStyle &a, const KLOptionalFormatStyle &b)
  {
    return a.m_style == b.m_style && a.m_defaultValue == b.m_defaultValue;
  }
  friend size_t qHash(const KLOptionalFormatStyle &style, size_t seed = 0)
  {
    return qHashMulti(seed, style.m_style, style.m_defaultValue);
  }

private:
  Style m_style;
  FormatOutput m_defaultValue;
};

// The factories offered where a format style is expected.
struct KLFormatStyle
{
  static KLDimensionsFormatStyle dimensions() { return {}; }
  static KLPassthroughFormatStyle passthrough() { return {}; }
  static KLTimeIntervalFormatStyle timerCountdown() { return {}; }
};

// --- Adapters to formatter objects -----------------------------------------------------------------------------

namespace kl_format_detail {
// A formatter's value as a style's input, strictly by type: numbers for numbers, texts for texts; none otherwise.
std::optional<QString> textInput(const QVariant &value);
std::optional<double> doubleInput(const QVariant &value);
std::optional<qint64> integerInput(const QVariant &value);
// A list or pair of two dates.
std::optional<KLDateRange> dateRangeInput(const QVariant &value);
// A size (the dimensions property gives one) or a list of two integers.
std::optional<KLDimensions> dimensionsInput(const QVariant &value);

template <class T>
struct Input;
template <>
struct Input<QString>
{
  static std::optional<QString> from(const QVariant &value) { return textInput(value); }
};
template <>
struct Input<double>
{
  static std::optional<double> from(const QVariant &value) { return doubleInput(value); }
};
template <>
struct Input<qint64>
{
  static std::optional<qint64> from(const QVariant &value) { return integerInput(value); }
};
template <>
struct Input<KLDateRange>
{
  static std::optional<KLDateRange> from(const QVariant &value) { return dateRangeInput(value); }
};
template <>
struct Input<KLDimensions>
{
  static std::optional<KLDimensions> from(const QVariant &value) { return dimensionsInput(value); }
};
// An absent value (invalid or null) is an absent input; a present one must convert.
template <class T>
struct Input<std::optional<T>>
{
  static std::optional<std::optional<T>> from(const QVariant &value)
  {
    if (!value.isValid() || value.isNull())
      return std::optional<T>();
    std::optional<T> inner = Input<T>::from(value);
    if (!inner)
      return std::nullopt;
    return inner;
  }
};

RLError formatterDoesNotParseError();
QVariantMap styleDebugDictionary(QVariantMap dictionary, const QVariantMap &record);
} // namespace kl_format_detail

// Presents a style whose output is text as a formatter object. It formats only: reading text always fails.
template <class Style>
class KLFormatStyleFormatter : public KLFormatter
{
  static_assert(std::is_same_v<typename Style::FormatOutput, QString>, "the style gives text");

public:
  explicit KLFormatStyleFormatter(Style formatStyle) : m_formatStyle(std::move(formatStyle)) {}
  const Style &formatStyle() const { return m_formatStyle; }

  std::optional<QString> stringForObjectValue(const QVariant &value) const override
  {
    auto input = kl_format_detail::Input<typename Style::FormatInput>::from(value);
    if (!input)
      return std::nullopt;
    return m_formatStyle.format(*input);
  }
  [[nodiscard]] RLResult<QVariant> getObjectValue(const QString &) const override
  {
    return RLFailure(kl_format_detail::formatterDoesNotParseError());
  }
  QString className() const override { return QStringLiteral("KLFormatStyleFormatter"); }
  QVariantMap debugDictionary() const override
  {
    return kl_format_detail::styleDebugDictionary(KLFormatter::debugDictionary(), m_formatStyle.encode());
  }

private:
  const Style m_formatStyle;
};

// Presents a parseable style as a formatter object that also reads text through the style's parse strategy.
template <class Style>
class KLParseableFormatStyleFormatter : public KLFormatStyleFormatter<Style>
{
public:
  explicit KLParseableFormatStyleFormatter(Style formatStyle) : KLFormatStyleFormatter<Style>(std::move(formatStyle)) {}

  [[nodiscard]] RLResult<QVariant> getObjectValue(const QString &string) const override
  {
    auto parsed = this->formatStyle().parseStrategy().parse(string);
    if (!parsed)
      return RLFailure(parsed.error());
    return QVariant::fromValue(*parsed);
  }
  QString className() const override { return QStringLiteral("KLParseableFormatStyleFormatter"); }
};

} // namespace velmora
