#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <Qt>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

// A date formatter with a Unicode pattern or date and time styles (ICU). A formatter is used only on the thread
// that made it: the cache below is per thread.
class KLDateFormatter
{
public:
  // A pattern formatter ("yyyy:MM:dd HH:mm:ss") for a locale ("en_US_POSIX") and time zone.
  static std::unique_ptr<KLDateFormatter> withPattern(const QString &pattern, const QString &localeName,
                                                      const QTimeZone &timeZone);
  // Styles numbered as the platform numbers them: 0 none, 1 short, 2 medium, 3 long, 4 full; the named locale, or
  // ICU's default locale when the name is empty.
  static std::unique_ptr<KLDateFormatter> withStyles(int dateStyle, int timeStyle, const QTimeZone &timeZone,
                                                     const QString &localeName = {});
  // The locale's best pattern for a skeleton of fields ("yMdjmm": numeric date with the year in full, short time).
  static std::unique_ptr<KLDateFormatter> withSkeleton(const QString &skeleton, const QString &localeName,
                                                       const QTimeZone &timeZone);
  ~KLDateFormatter();

  QString stringFromDate(const QDateTime &date) const;
  // None for a text that does not match the whole pattern.
  std::optional<QDateTime> dateFromString(const QString &text) const;

private:
  struct Impl;
  explicit KLDateFormatter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

// The formatter cached under `key` for the current thread, made by `create` when missing.
KLDateFormatter &kl_dateFormatterForKey(const QString &key,
                                        const std::function<std::unique_ptr<KLDateFormatter>()> &create);
// Cached under the pattern itself: locale "en_US_POSIX", time zone GMT.
KLDateFormatter &kl_dateFormatterForFormatString(const QString &pattern);
// Cached under "<dateStyle>|<timeStyle>|<timeZoneName>".
KLDateFormatter &kl_dateFormatterForDateStyle(int dateStyle, int timeStyle, const QString &timeZoneName);
QString kl_stringFromDate(const QDateTime &date, const QString &pattern);
std::optional<QDateTime> kl_dateFromString(const QString &text, const QString &pattern);

// The capture date in the photo's EXIF data: its local wall-clock time represented as if it were GMT. None without
// a path, a readable image, or a parsable "DateTimeOriginal".
std::optional<QDateTime> KLExifDateForPhotoAtPath(const QString &path);
// The EXIF capture date, else the file's modification date moved by the time zone's offset from GMT at that date,
// so both read the same way; none without a path or readable attributes.
std::optional<QDateTime> KLDateForPhotoAtPath(const QString &path,
                                              const QTimeZone &timeZone = QTimeZone::systemTimeZone());

// False without a first date; true with a first and no second; otherwise whether the first is later.
bool KLIsDateNewer(const std::optional<QDateTime> &date, const std::optional<QDateTime> &thanDate);

// A media time: value / timescale seconds, or one of the special times.
struct KLMediaTime
{
  qint64 value = 0;
  qint32 timescale = 0;
  bool isValid = false;
  bool isIndefinite = false;
};
// Seconds of the time; none for an indefinite or invalid time (or a timescale of 0).
std::optional<double> KLDurationSeconds(const KLMediaTime &time);

// True when all the given modifier keys are held in the application's current input state.
bool KLCurrentEventHasModifiers(Qt::KeyboardModifiers modifiers);

} // namespace velmora
