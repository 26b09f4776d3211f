/*
 * Wraps ICU date formatting in KLDateFormatter, whose three factories (explicit pattern, date and
 * time styles, or skeleton) each bind one time zone to an owned icu::DateFormat. That format may
 * be null when ICU could not build it; formatting then gives the empty text and parsing gives
 * none. Formatters are cached per thread in kl_dateFormatterForKey, and the pattern and style
 * helpers only build a key and a factory lambda for it. Photo dates come from the EXIF
 * "DateTimeOriginal" text, parsed by the cached GMT pattern formatter, with the file's
 * modification time as the fallback.
 */
#include "appfoundation/helpers/KLDates.h"

#include "appfoundation/helpers/KLICU_p.h"
#include "mediametadata/RLMediaMetadata.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <mutex>

namespace velmora {

using kl_icu::fromICU;
using kl_icu::toICU;

namespace {

// Only 1 to 4 name a style; 0, negatives and anything above 4 give kNone, which leaves that half
// (date or time) out of the output.
icu::DateFormat::EStyle icuStyle(int style)
{
  switch (style) {
  case 1:
    return icu::DateFormat::kShort;
  case 2:
    return icu::DateFormat::kMedium;
  case 3:
    return icu::DateFormat::kLong;
  case 4:
    return icu::DateFormat::kFull;
  default:
    return icu::DateFormat::kNone;
  }
}

// The returned zone is newly made and owned by the caller; adoptTimeZone hands it over to the
// format. An invalid QTimeZone is treated as GMT.
icu::TimeZone *icuZone(const QTimeZone &zone)
{
  if (!zone.isValid())
    return icu::TimeZone::createTimeZone(u"GMT");
  // Both spellings go to the same ICU id, so a formatter made for either one behaves the same way.
  if (zone.id() == "UTC" || zone.id() == "GMT")
    return icu::TimeZone::createTimeZone(u"GMT");
  // QTimeZone ids are byte arrays; they are read as Latin-1 before ICU sees them.
  return icu::TimeZone::createTimeZone(toICU(QString::fromLatin1(zone.id())));
}

} // namespace

struct KLDateFormatter::Impl
{
  // Null when withStyles or withSkeleton could not get a format from ICU; every method checks it
  // before use.
  std::unique_ptr<icu::DateFormat> format;
};

KLDateFormatter::KLDateFormatter(std::unique_ptr<Impl> impl) : m_impl(std::move(impl))
{}
KLDateFormatter::~KLDateFormatter() = default;

std::unique_ptr<KLDateFormatter> KLDateFormatter::withPattern(const QString &pattern, const QString &localeName,
                                                              const QTimeZone &timeZone)
{
  UErrorCode status = U_ZERO_ERROR;
  auto impl = std::make_unique<Impl>();
  impl->format =
      std::make_unique<icu::SimpleDateFormat>(toICU(pattern), icu::Locale(localeName.toLatin1().constData()), status);
  // When the pattern or locale is refused, a formatter with the empty pattern in en_US_POSIX takes
  // its place.
  if (U_FAILURE(status))
    impl->format = std::make_unique<icu::SimpleDateFormat>(toICU(QString()), icu::Locale("en_US_POSIX"), status);
  impl->format->adoptTimeZone(icuZone(timeZone));
  // Strict parsing: a field out of range, such as a month of 13, fails the parse instead of
  // rolling over into the next year.
  impl->format->setLenient(false);
  // The constructor is private, so std::make_unique cannot reach it.
  return std::unique_ptr<KLDateFormatter>(new KLDateFormatter(std::move(impl)));
}

std::unique_ptr<KLDateFormatter> KLDateFormatter::withStyles(int dateStyle, int timeStyle, const QTimeZone &timeZone,
                                                             const QString &localeName)
{
  auto impl = std::make_unique<Impl>();
  // An empty locale name uses ICU's default locale rather than a locale named by the empty string.
  if (localeName.isEmpty())
    impl->format.reset(icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle), icuStyle(timeStyle)));
  else
    impl->format.reset(icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle), icuStyle(timeStyle),
                                                               icu::Locale(localeName.toLatin1().constData())));
  // A null result from ICU still yields a formatter; it formats to the empty text and parses to
  // none.
  if (impl->format)
    impl->format->adoptTimeZone(icuZone(timeZone));
  return std::unique_ptr<KLDateFormatter>(new KLDateFormatter(std::move(impl)));
}

std::unique_ptr<KLDateFormatter> KLDateFormatter::withSkeleton(const QString &skeleton, const QString &localeName,
                                                               const QTimeZone &timeZone)
{
  UErrorCode status = U_ZERO_ERROR;
  auto impl = std::make_unique<Impl>();
  impl->format.reset(icu::DateFormat::createInstanceForSkeleton(
      toICU(skeleton), icu::Locale(localeName.toLatin1().constData()), status));
  // Drops any instance ICU returned alongside a failure, so the format is either usable or null.
  if (U_FAILURE(status))
    impl->format.reset();
  if (impl->format)
    impl->format->adoptTimeZone(icuZone(timeZone));
  return std::unique_ptr<KLDateFormatter>(new KLDateFormatter(std::move(impl)));
}

QString KLDateFormatter::stringFromDate(const QDateTime &date) const
{
  if (!m_impl->format || !date.isValid())
    return QString();
  icu::UnicodeString text;
  // UDate is milliseconds since the epoch held as a double, so the instant passes through without
  // any time zone conversion.
  m_impl->format->format(UDate(date.toMSecsSinceEpoch()), text);
  return fromICU(text);
}

std::optional<QDateTime> KLDateFormatter::dateFromString(const QString &text) const
{
  if (!m_impl->format)
    return std::nullopt;
  const icu::UnicodeString unicode = toICU(text);
  icu::ParsePosition position(0);
  const UDate parsed = m_impl->format->parse(unicode, position);
  // The whole text must be consumed: an error index marks a failed parse, and an index short of
  // the length means trailing text, e.g. a stray "x" after the seconds.
  if (position.getErrorIndex() >= 0 || position.getIndex() != unicode.length())
    return std::nullopt;
  // The parsed instant is returned tagged as UTC, whatever zone the formatter used.
  return QDateTime::fromMSecsSinceEpoch(qint64(parsed), QTimeZone::utc());
}

// Each thread gets its own hash; entries are never removed here, so a returned reference stays
// valid for the thread's lifetime. `create` runs only on a miss.
KLDateFormatter &kl_dateFormatterForKey(const QString &key,
                                        const std::function<std::unique_ptr<KLDateFormatter>()> &create)
{
  // The cache of the current thread: a formatter never crosses threads.
  thread_local QHash<QString, std::shared_ptr<KLDateFormatter>> formatters;
  auto found = formatters.find(key);
  if (found == formatters.end())
    found = formatters.insert(key, std::shared_ptr<KLDateFormatter>(create()));
  return *found.value();
}

KLDateFormatter &kl_dateFormatterForFormatString(const QString &pattern)
{
  // The key is the pattern alone, so every caller using the same pattern on a thread shares one
  // en_US_POSIX, UTC formatter.
  return kl_dateFormatterForKey(
      pattern, [&] { return KLDateFormatter::withPattern(pattern, QStringLiteral("en_US_POSIX"), QTimeZone::utc()); });
}

KLDateFormatter &kl_dateFormatterForDateStyle(int dateStyle, int timeStyle, const QString &timeZoneName)
{
  // Styles 2 and 1 with "Europe/Paris" give the key "2|1|Europe/Paris".
  const QString key = QStringLiteral("%1|%2|%3").arg(dateStyle).arg(timeStyle).arg(timeZoneName);
  // The lambda captures by reference; that is sound only because it runs inside this call. An
  // unknown zone name gives an invalid QTimeZone, which icuZone turns into GMT.
  return kl_dateFormatterForKey(
      key, [&] { return KLDateFormatter::withStyles(dateStyle, timeStyle, QTimeZone(timeZoneName.toLatin1())); });
}

QString kl_stringFromDate(const QDateTime &date, const QString &pattern)
{
  return kl_dateFormatterForFormatString(pattern).stringFromDate(date);
}

std::optional<QDateTime> kl_dateFromString(const QString &text, const QString &pattern)
{
  return kl_dateFormatterForFormatString(pattern).dateFromString(text);
}

std::optional<QDateTime> KLExifDateForPhotoAtPath(const QString &path)
{
  if (path.isEmpty())
    return std::nullopt;
  const auto read = RLReadMediaMetadata(path, RLMediaKind::Image);
  if (!read || read->dateTimeOriginalText.isEmpty())
    return std::nullopt;
  // The EXIF text carries no zone and the formatter is UTC, so the camera's local wall-clock time
  // comes back labelled as GMT.
  return kl_dateFromString(read->dateTimeOriginalText, QStringLiteral("yyyy:MM:dd HH:mm:ss"));
}

std::optional<QDateTime> KLDateForPhotoAtPath(const QString &path, const QTimeZone &timeZone)
{
  if (path.isEmpty())
    return std::nullopt;
  // An EXIF date always wins over the file's modification time.
  if (std::optional<QDateTime> exif = KLExifDateForPhotoAtPath(path))
    return exif;
  const QFileInfo info(path);
  if (!info.exists())
    return std::nullopt;
  const QDateTime modified = info.lastModified().toUTC();
  // Adds the zone's offset at that instant, so the result reads as local wall-clock time labelled
  // UTC, like the EXIF date. With an offset of +3600, 10:00 UTC becomes 11:00.
  return modified.addSecs(timeZone.offsetFromUtc(modified));
}

bool KLIsDateNewer(const std::optional<QDateTime> &date, const std::optional<QDateTime> &thanDate)
{
  if (!date)
    return false;
  if (!thanDate)
    return true;
  return *date > *thanDate;
}

std::optional<double> KLDurationSeconds(const KLMediaTime &time)
{
  // A timescale of 0 would divide by zero. A value of 3000 over a timescale of 600 gives 5.0
  // seconds.
  if (!time.isValid || time.isIndefinite || time.timescale == 0)
    return std::nullopt;
  return double(time.value) / double(time.timescale);
}

bool KLCurrentEventHasModifiers(Qt::KeyboardModifiers modifiers)
{
  // Without a QGuiApplication there is no input state to read.
  if (!qGuiApp)
    return false;
  // Every requested bit must be held, and extra keys do not matter: with only Shift held, asking
  // for Shift|Control gives false, while asking for Shift alone gives true.
  return (QGuiApplication::keyboardModifiers() & modifiers) == modifiers;
}

} // namespace velmora
