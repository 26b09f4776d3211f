/*
 * Formats a count of seconds as colon-separated days, hours, minutes and seconds, and parses such
 * text back. Formatting splits the whole seconds by division and drops leading components that are
 * zero. Parsing walks from the right, one colon at a time, and checks each component against
 * kComponents. The two flags reach the key table, the coder and the debug dictionary under the
 * same keys. Only formatting reads them.
 */
#include "librarystore/formats/RLHMSFormatter.h"

#include "foundation/defaults/RLLocalizedString.h"
#include "librarystore/formats/KLFormatStyles.h"

#include <cmath>
#include <limits>

namespace velmora {

namespace {

const QString kIncludeMilliseconds = QStringLiteral("includeMilliseconds");
const QString kIncludeLeadingZero = QStringLiteral("includeLeadingZero");

// The name fills the failure messages, the maximum bounds the parsed value, and the unit is the
// number of seconds one step of the component counts.
struct Component
{
  const char *name;
  qint64 maximum;
  qint64 unit;
};
// Ordered as parsing meets the components, from the right end of the text. Days are bounded only
// by the 32-bit scan.
constexpr Component kComponents[] = {
    {"seconds", 59, 1},
    {"minutes", 59, 60},
    {"hours", 23, 3600},
    {"days", std::numeric_limits<qint32>::max(), 86400},
};

QString padded(quint64 value, int width)
{
  // Pads to the width with leading zeros; wider values are kept whole.
  return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

// The failure texts come from the main string table, keyed by the untranslated text, and are filled with the
// user's locale.
RLError failure(const QString &text, const QVariantList &arguments = {})
{
  // The arguments fill the %@ and %d places of the looked-up text in order.
  return RLError::errorWithDescription(RLLocalizedStringWithArgs(text, {}, arguments));
}

// An integer as the platform's text scanner reads one: optional leading white space, an optional sign, decimal
// digits. A run beyond 32 bits saturates and sets `overflow`. Answers the position after the digits, or -1 when
// nothing was readable.
qsizetype scanInt(const QString &text, qsizetype begin, qsizetype end, qint64 &value, bool &overflow)
{
  qsizetype position = begin;
  while (position < end && text.at(position).isSpace())
    ++position;
  bool negative = false;
  if (position < end && (text.at(position) == QLatin1Char('-') || text.at(position) == QLatin1Char('+'))) {
    negative = text.at(position) == QLatin1Char('-');
    ++position;
  }
  const qsizetype digitsBegin = position;
  qint64 magnitude = 0;
  overflow = false;
  // The negative limit is one larger, so "-2147483648" reads without overflow.
  const qint64 limit = negative ? -qint64(std::numeric_limits<qint32>::min()) : std::numeric_limits<qint32>::max();
  while (position < end && text.at(position) >= QLatin1Char('0') && text.at(position) <= QLatin1Char('9')) {
    magnitude = magnitude * 10 + (text.at(position).unicode() - '0');
    // On overflow, digits are still consumed, so the returned position still ends after the whole
    // run.
    if (magnitude > limit) {
      overflow = true;
      magnitude = limit;
    }
    ++position;
  }
  // White space or a sign with no digit after it counts as unreadable.
  if (position == digitsBegin)
    return -1;
  value = negative ? -magnitude : magnitude;
  return position;
}

} // namespace

const RLKeyTable &RLHMSFormatter::staticKeyTable()
{
  static const RLKeyTable table =
      RLKeyTable(&RLObject::staticKeyTable())
          .property(kIncludeMilliseconds, &RLHMSFormatter::includeMilliseconds, &RLHMSFormatter::setIncludeMilliseconds)
          .property(kIncludeLeadingZero, &RLHMSFormatter::includeLeadingZero, &RLHMSFormatter::setIncludeLeadingZero);
  return table;
}

std::shared_ptr<RLHMSFormatter> RLHMSFormatter::initWithCoder(const QVariantMap &coder)
{
  auto formatter = std::make_shared<RLHMSFormatter>();
  // Missing keys read as false, the same as a new formatter.
  formatter->m_includeMilliseconds = coder.value(kIncludeMilliseconds, false).toBool();
  formatter->m_includeLeadingZero = coder.value(kIncludeLeadingZero, false).toBool();
  return formatter;
}

void RLHMSFormatter::encodeWithCoder(QVariantMap &coder) const
{
  coder.insert(kIncludeMilliseconds, m_includeMilliseconds);
  coder.insert(kIncludeLeadingZero, m_includeLeadingZero);
}

QVariantMap RLHMSFormatter::debugDictionary() const
{
  QVariantMap dictionary = RLObject::debugDictionary();
  dictionary.insert(kIncludeMilliseconds, m_includeMilliseconds);
  dictionary.insert(kIncludeLeadingZero, m_includeLeadingZero);
  return dictionary;
}

std::optional<QString> RLHMSFormatter::stringForObjectValue(const QVariant &value) const
{
  const std::optional<double> number = kl_format_detail::doubleInput(value);
  // Input that is not numeric, or that is infinite or NaN, gives no text.
  if (!number || !std::isfinite(*number))
    return std::nullopt;
  const double v = *number;
  const QString sign = v < 0 ? QStringLiteral("-") : QString();
  const double magnitude = std::fabs(v);
  // 64-bit counts: magnitudes beyond 32 bits of seconds keep counting days instead of wrapping.
  if (magnitude >= 9.0e18)
    return std::nullopt;
  const quint64 whole = quint64(std::floor(magnitude));
  // Milliseconds are truncated, not rounded: 1.9999 seconds gives 999.
  const quint64 ms = quint64((magnitude - double(whole)) * 1000.0);

  const QString millisecondText = (ms != 0 && m_includeMilliseconds) ? QLatin1Char('.') + padded(ms, 3) : QString();
  const quint64 seconds = whole % 60;
  const quint64 minutes = (whole / 60) % 60;
  const quint64 hours = (whole / 3600) % 24;
  const quint64 days = whole / 86400;
  // Seconds are padded only when minutes are shown, and minutes only when hours are. Without the
  // leading-zero flag, 65 gives "1:05" and 5 gives ":5".
  const QString secondsText = (minutes != 0 || m_includeLeadingZero) ? padded(seconds, 2) : QString::number(seconds);
  const QString minutesText = (hours != 0 || m_includeLeadingZero) ? padded(minutes, 2) : QString::number(minutes);

  const QString colon = QStringLiteral(":");
  // For example, 90061.5 with milliseconds gives days 1, hours 1, minutes "01", seconds "01", so
  // "1:1:01:01.500". The hours are never padded.
  if (whole >= 86400)
    return sign + QString::number(days) + colon + QString::number(hours) + colon + minutesText + colon + secondsText +
           millisecondText;
  if (hours != 0)
    return sign + QString::number(hours) + colon + minutesText + colon + secondsText + millisecondText;
  if (minutes != 0)
    return sign + minutesText + colon + secondsText + millisecondText;
  return sign + colon + secondsText + millisecondText;
}

RLResult<QVariant> RLHMSFormatter::getObjectValue(const QString &string) const
{
  // Only a minus at index 0 counts as the sign, and the component scan starts after it.
  const bool negative = string.startsWith(QLatin1Char('-'));
  const qsizetype begin = negative ? 1 : 0;
  qsizetype end = string.size();

  // The fraction: plain digits after the last point, as many places as written.
  double fraction = 0;
  const qsizetype point = string.lastIndexOf(QLatin1Char('.'));
  // A point exists only past the sign; lastIndexOf gives -1 for none, which fails this test.
  if (point >= begin) {
    qsizetype position = point + 1;
    while (position < string.size() && string.at(position) >= QLatin1Char('0') &&
           string.at(position) <= QLatin1Char('9'))
      ++position;
    if (position == point + 1)
      return RLFailure(failure(QStringLiteral("Illegal milliseconds value")));
    // The fraction must run to the end, so "1:30.5x" is rejected rather than cut short.
    if (position != string.size())
      return RLFailure(failure(QStringLiteral("Illegal extra characters")));
    // "1:30.25" gives 0.25. The components are then read only up to the point.
    fraction = (QStringLiteral("0.") + string.mid(point + 1)).toDouble();
    end = point;
  }

  qint64 total = 0;
  // Stops after four components or once the text before the current component is used up.
  for (qsizetype index = 0; index < qsizetype(std::size(kComponents)) && end > begin; ++index) {
    const Component &component = kComponents[index];
    const QString name = QString::fromLatin1(component.name);
    const bool isLast = index + 1 == qsizetype(std::size(kComponents));
    // The days take the whole rest, so text in front of a fifth component is rejected, not ignored.
    const qsizetype colon = isLast ? -1 : string.lastIndexOf(QLatin1Char(':'), end - 1);
    // With no colon before the sign-free start, the component runs from the start of the text.
    const qsizetype componentBegin = colon >= begin ? colon + 1 : begin;
    qint64 value = 0;
    bool overflow = false;
    const qsizetype stop = scanInt(string, componentBegin, end, value, overflow);
    if (stop < 0)
      return RLFailure(failure(QStringLiteral("Invalid value for %@ component"), {name}));
    // A saturated positive run is too large even at the days maximum. A leading minus inside a
    // component, as in "1:-5", is reported as too small.
    if (value > component.maximum || (overflow && value > 0))
      return RLFailure(failure(QStringLiteral("Value %d too large for %@ component"), {value, name}));
    if (value < 0)
      return RLFailure(failure(QStringLiteral("Value %d too small for %@ component"), {value, name}));
    if (stop != end)
      return RLFailure(failure(QStringLiteral("Illegal characters in %@ component"), {name}));
    // Days up to the 32-bit maximum times 86400 still fit in 64 bits.
    total += value * component.unit;
    // A component without a colon in front, or one that starts the text, is the last.
    if (colon <= begin)
      break;
    end = colon;
  }

  // A fraction of zero, including a written ".0", gives a whole qint64. Otherwise the result is a
  // double: "1:30.5" gives 90.5.
  if (fraction == 0)
    return QVariant::fromValue(negative ? -total : total);
  const double magnitude = double(total) + fraction;
  return QVariant(negative ? -magnitude : magnitude);
}

} // namespace velmora
