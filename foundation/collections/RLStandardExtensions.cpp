/*
 * Small helpers: describing a caught exception, stable sorting of values by key-path orderings, a
 * natural string order where digit runs compare by numeric value, optional-to-string conversions,
 * uppercasing the first character, reading a path's extension, and a sleep that polls a
 * cancellation check. Both sorts use std::stable_sort, so elements that compare equal keep their
 * input order.
 */
#include "foundation/collections/RLStandardExtensions.h"

#include <QCollator>
#include <QLocale>

#include <chrono>
#include <thread>

namespace velmora {

QString RLExceptionDescription(const std::exception_ptr &exception)
{
  try {
    // Rethrowing is how the exception behind the pointer is inspected; handlers are tried in
    // order, so an RLErrorException gets its long description, other std::exception types give
    // what(), and anything else a fixed text.
    std::rethrow_exception(exception);
  } catch (const RLErrorException &error) {
    return error.error().longDescription();
  } catch (const std::exception &error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
    return QStringLiteral("unknown exception");
  }
}

QVariantList RLSortedUsingOrderings(const QVariantList &objects, const QList<RLKeyPathOrdering> &orderings)
{
  QVariantList sorted = objects;
  // A negative comparison result means a goes before b.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](const QVariant &a, const QVariant &b) { return RLCompareUsingOrderings(a, b, orderings) < 0; });
  return sorted;
}

namespace {

// Digit runs compare by value (without their leading zeros: first by length, then digit by digit); the text
// between them compares case-insensitively in the user's locale. The collator's own numeric mode is not available
// on every Qt build, so the runs are split here.
int compareNaturally(const QString &a, const QString &b, const QCollator &collator)
{
  qsizetype i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool aDigit = a.at(i).isDigit(), bDigit = b.at(j).isDigit();
    // Each run extends while characters keep the digit or non-digit kind of its first one, so a
    // digit run can meet a text run, which then goes to the collator.
    qsizetype iEnd = i, jEnd = j;
    while (iEnd < a.size() && a.at(iEnd).isDigit() == aDigit)
      ++iEnd;
    while (jEnd < b.size() && b.at(jEnd).isDigit() == bDigit)
      ++jEnd;
    const QStringView x = QStringView(a).mid(i, iEnd - i), y = QStringView(b).mid(j, jEnd - j);
    int order = 0;
    if (aDigit && bDigit) {
      qsizetype xStart = 0, yStart = 0;
      // Leading zeros are skipped but the last digit is kept, so "000" becomes "0"; "9" before
      // "10" by length (1 < 2), and "007" equals "7".
      while (xStart < x.size() - 1 && x.at(xStart) == QLatin1Char('0'))
        ++xStart;
      while (yStart < y.size() - 1 && y.at(yStart) == QLatin1Char('0'))
        ++yStart;
      const QStringView xValue = x.mid(xStart), yValue = y.mid(yStart);
      if (xValue.size() != yValue.size())
        order = xValue.size() < yValue.size() ? -1 : 1;
      else
        order = xValue.compare(yValue);
    } else {
      order = collator.compare(x, y);
    }
    if (order != 0)
      return order < 0 ? -1 : 1;
    i = iEnd;
    j = jEnd;
  }
  // When all runs so far are equal, the string with characters left sorts after; e.g. "file"
  // before "file2".
  if (i < a.size())
    return 1;
  if (j < b.size())
    return -1;
  return 0;
}

} // namespace

QStringList RLLocalizedStandardSort(const QStringList &strings)
{
  // Uses the current default locale.
  QCollator collator{QLocale()};
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  QStringList sorted = strings;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](const QString &a, const QString &b) { return compareNaturally(a, b, collator) < 0; });
  return sorted;
}

QString RLOptionalDescription(const std::optional<QString> &value)
{
  return value ? *value : QStringLiteral("null");
}

QString RLOptionalDescription(const std::optional<RLError> &error)
{
  return error ? error->localizedDescription() : QStringLiteral("null");
}

QString RLOptionalEmptyString(const std::optional<QString> &value)
{
  return value ? *value : QString();
}

void RLThrowOptional(const std::optional<RLError> &error)
{
  if (error)
    throw RLErrorException(*error);
}

QString RLUppercaseFirst(const QString &text)
{
  if (text.isEmpty())
    return text;
  // Keep a surrogate pair together as one character.
  const qsizetype length = text.size() > 1 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate() ? 2 : 1;
  return text.left(length).toUpper() + text.mid(length);
}

QString RLPathExtension(const QString &path)
{
  QString trimmed = path;
  // Trailing slashes are dropped but a lone "/" stays; e.g. "dir/a.tar.gz/" gives component
  // "a.tar.gz" and extension "gz".
  while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
    trimmed.chop(1);
  const QString component = trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
  const qsizetype dot = component.lastIndexOf(QLatin1Char('.'));
  // No dot answers a null string; a leading dot counts, so ".profile" gives "profile".
  return dot < 0 ? QString() : component.mid(dot + 1);
}

void RLSleepCancellable(const QDateTime &until, quint64 checkIntervalNanoseconds,
                        const std::function<bool()> &isCancelled)
{
  // A zero interval is raised to one nanosecond.
  const auto slice = std::chrono::nanoseconds(std::max<quint64>(checkIntervalNanoseconds, 1));
  while (QDateTime::currentDateTimeUtc() < until && !(isCancelled && isCancelled())) {
    const auto remaining = std::chrono::milliseconds(QDateTime::currentDateTimeUtc().msecsTo(until));
    // Each sleep is capped at the time left, so it does not run past `until`; cancellation is
    // checked before every slice, and a null isCancelled is never called.
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(slice, remaining));
  }
}

} // namespace velmora
