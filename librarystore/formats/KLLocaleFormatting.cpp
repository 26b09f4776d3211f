/*
 * Formats dates and byte counts in a locale through ICU, and keeps each ICU formatter it builds
 * for reuse. Both date functions go through KLStyledDateString. It builds a text key from the two
 * styles, the locale name and the zone id, and asks kl_dateFormatterForKey for the formatter under
 * that key. The lambda it passes builds that formatter from a skeleton or from the styles.
 * KLByteCountString first picks the unit by repeated scaling. It then formats through
 * byteFormatter, which keeps one ICU number formatter per thread, locale and unit.
 */
#include "librarystore/formats/KLLocaleFormatting.h"

#include "appfoundation/helpers/KLDates.h"
#include "appfoundation/helpers/KLICU_p.h"
#include "librarystore/search/KLSearchValue.h"

#include <unicode/measunit.h>
#include <unicode/numberformatter.h>

#include <QHash>

#include <cmath>
#include <limits>
#include <memory>

namespace velmora {

namespace {

// ICU skeleton used when both styles are none: year, numeric month and day, the locale's preferred
// hour and two-digit minutes, in the order the locale places them.
const QString kDefaultDateSkeleton = QStringLiteral("yMdjmm");

QString zoneName(const QTimeZone &timeZone)
{
  // Only the cache key uses this name; an invalid zone is keyed as "UTC" so the key never has an
  // empty part.
  return QString::fromLatin1(timeZone.isValid() ? timeZone.id() : QByteArrayLiteral("UTC"));
}

// The ordinal is the power of the base a unit stands for (megabyte is base to the power 2). It is
// also the shift of its KLByteCountAllowedUnit bit (1u << 2 is megabytes), so the two enums must
// keep the same order.
enum class ByteUnit { byte, kilobyte, megabyte, gigabyte, terabyte, petabyte };

icu::MeasureUnit measureUnit(ByteUnit unit)
{
  switch (unit) {
  case ByteUnit::byte:
    return icu::MeasureUnit::getByte();
  case ByteUnit::kilobyte:
    return icu::MeasureUnit::getKilobyte();
  case ByteUnit::megabyte:
    return icu::MeasureUnit::getMegabyte();
  case ByteUnit::gigabyte:
    return icu::MeasureUnit::getGigabyte();
  case ByteUnit::terabyte:
    return icu::MeasureUnit::getTerabyte();
  case ByteUnit::petabyte:
    return icu::MeasureUnit::getPetabyte();
  }
  // Reached only for a value outside the enum, which is then formatted as bytes.
  return icu::MeasureUnit::getByte();
}

// Whole kilobytes, one place for megabytes, two beyond.
int placesForUnit(ByteUnit unit)
{
  // These places drive both the rounding test in KLByteCountString and the ICU precision, so both
  // agree on what is shown.
  return unit == ByteUnit::byte || unit == ByteUnit::kilobyte ? 0 : (unit == ByteUnit::megabyte ? 1 : 2);
}

// Bytes are counted, so they are written out in full ("512 bytes"); larger units are abbreviated.
const icu::number::LocalizedNumberFormatter &byteFormatter(ByteUnit unit, const QLocale &locale)
{
  // The formatters are held through shared_ptr, so the returned reference points at the formatter
  // itself and stays valid when a later insert rehashes the table. Keys look like "en_US|2", and
  // entries live until the thread ends.
  thread_local QHash<QString, std::shared_ptr<icu::number::LocalizedNumberFormatter>> formatters;
  const QString key = locale.name() + QLatin1Char('|') + QString::number(int(unit));
  auto found = formatters.find(key);
  if (found == formatters.end()) {
    const int places = placesForUnit(unit);
    auto made = std::make_shared<icu::number::LocalizedNumberFormatter>(
        icu::number::NumberFormatter::withLocale(icu::Locale(locale.name().toLatin1().constData()))
            .unit(measureUnit(unit))
            .unitWidth(unit == ByteUnit::byte ? UNUM_UNIT_WIDTH_FULL_NAME : UNUM_UNIT_WIDTH_SHORT)
            .precision(icu::number::Precision::maxFraction(places)));
    found = formatters.insert(key, std::move(made));
  }
  return *found.value();
}

} // namespace

QString KLDefaultDateString(const QDateTime &date, const QLocale &locale, const QTimeZone &timeZone)
{
  return KLStyledDateString(date, KLDateStyle::none, KLDateStyle::none, locale, timeZone);
}

QString KLStyledDateString(const QDateTime &date, KLDateStyle dateStyle, KLDateStyle timeStyle, const QLocale &locale,
                           const QTimeZone &timeZone)
{
  // Returns before any key is built or formatter made.
  if (!date.isValid())
    return QString();
  const QString localeName = locale.name();
  const QString key = QStringLiteral("KLLocaleFormatting|%1|%2|%3|%4")
                          .arg(int(dateStyle))
                          .arg(int(timeStyle))
                          .arg(localeName, zoneName(timeZone));
  // The lambda builds the formatter for this key; a skeleton for the default configuration,
  // otherwise the numbered styles.
  const KLDateFormatter &formatter = kl_dateFormatterForKey(key, [&] {
    if (dateStyle == KLDateStyle::none && timeStyle == KLDateStyle::none)
      return KLDateFormatter::withSkeleton(kDefaultDateSkeleton, localeName, timeZone);
    return KLDateFormatter::withStyles(int(dateStyle), int(timeStyle), timeZone, localeName);
  });
  return formatter.stringFromDate(date);
}

QString KLByteCountString(qint64 bytes, KLByteCountStyle style, const QLocale &locale,
                          KLByteCountAllowedUnits allowedUnits)
{
  // Any value other than memory or binary, including out-of-range ones, scales by 1000.
  const double base = (style == KLByteCountStyle::memory || style == KLByteCountStyle::binary) ? 1024.0 : 1000.0;
  // Bits outside the six units are dropped first, so a mask with only unknown bits also falls back
  // to every unit.
  allowedUnits &= kKLAllByteCountUnits;
  if (!allowedUnits)
    allowedUnits = kKLAllByteCountUnits;
  const auto isAllowed = [&](int unit) { return allowedUnits.testFlag(KLByteCountAllowedUnit(1u << unit)); };
  // At least one bit is set after the masking above, so this scan stops at the smallest allowed
  // unit.
  int unit = int(ByteUnit::byte);
  while (!isAllowed(unit))
    ++unit;
  // The magnitude is scaled and the sign is put back at the end. For example, 1,500,000 bytes in
  // file style start as 1,500,000 at unit byte. The loop below moves them to 1,500 kB, then to 1.5
  // MB, and stops because 1.5 rounds below 1000.
  double scaled = std::fabs(double(bytes)) / std::pow(base, unit);
  // A count that rounds up to the next allowed unit is written in that unit: 999,999 bytes are "1 MB", not
  // "1,000 kB".
  for (int next = unit + 1; next <= int(ByteUnit::petabyte); ++next) {
    if (!isAllowed(next))
      continue;
    const double factor = std::pow(10.0, placesForUnit(ByteUnit(unit)));
    // Skipped units widen the step: from kilobytes to gigabytes with megabytes disallowed, the
    // step is base squared.
    const double step = std::pow(base, next - unit);
    if (std::round(scaled * factor) / factor < step)
      break;
    scaled /= step;
    unit = next;
  }
  // A negative count that rounds to zero is written without its sign ("0 GB", not "-0 GB").
  const double places = std::pow(10.0, placesForUnit(ByteUnit(unit)));
  const double value = bytes < 0 && std::round(scaled * places) != 0 ? -scaled : scaled;
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString text = byteFormatter(ByteUnit(unit), locale).formatDouble(value, status).toString(status);
  // An ICU failure falls back to the bare number of bytes, with no unit.
  if (U_FAILURE(status))
    return QString::number(bytes);
  return kl_icu::fromICU(text);
}

KLByteCountAllowedUnits KLByteCountUnitFormatUnit(KLByteCountUnit unit)
{
  switch (unit) {
  case KLByteCountUnit::kb:
    return KLByteCountAllowedUnit::kilobytes;
  case KLByteCountUnit::mb:
    return KLByteCountAllowedUnit::megabytes;
  case KLByteCountUnit::gb:
    return KLByteCountAllowedUnit::gigabytes;
  }
  // A value outside the three cases allows every unit, so the count is scaled as usual.
  return kKLAllByteCountUnits;
}

} // namespace velmora
