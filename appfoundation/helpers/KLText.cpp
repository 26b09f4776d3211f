/*
 * ICU text helpers that follow the current QLocale: plural message formatting, list joining, title
 * casing, collation comparisons and counting or cutting user-perceived characters. Collators are
 * cached per thread, locale name and strength mode; break iterators and the other formatters are
 * made on each call. When ICU fails, each helper falls back to plain UTF-16 behaviour: code-unit
 * order, a ", " join, or one character per code unit.
 */
#include "appfoundation/helpers/KLText.h"

#include "appfoundation/helpers/KLICU_p.h"

#include <QLocale>

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/listformatter.h>
#include <unicode/msgfmt.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

using kl_icu::fromICU;
using kl_icu::toICU;

namespace {

std::string currentLocaleName()
{
  // The default QLocale is read on every call, so a locale change is picked up by the next
  // comparison or format.
  return QLocale().name().toStdString();
}

icu::Locale currentLocale()
{
  return icu::Locale(currentLocaleName().c_str());
}

// Collators are made once per thread and locale: making one is costly and an instance is not shared across threads.
const icu::Collator *collator(bool standard)
{
  // Keyed by locale name and mode, so a locale change builds new collators while the old ones stay
  // cached.
  thread_local std::map<std::pair<std::string, bool>, std::unique_ptr<icu::Collator>> cache;
  const auto key = std::make_pair(currentLocaleName(), standard);
  auto found = cache.find(key);
  if (found != cache.end())
    return found->second.get();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(icu::Locale(key.first.c_str()), status));
  if (U_FAILURE(status) || !made)
    return cache.emplace(key, nullptr).first->second.get();
  if (standard) {
    // Secondary strength ignores case but counts accents. Numeric collation puts "file 9" before
    // "file 10".
    made->setStrength(icu::Collator::SECONDARY);
    made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  } else {
    // Tertiary strength also counts case differences.
    made->setStrength(icu::Collator::TERTIARY);
  }
  return cache.emplace(key, std::move(made)).first->second.get();
}

int compareWith(const icu::Collator *used, const QString &a, const QString &b)
{
  if (!used)
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result = used->compare(toICU(a), toICU(b), status);
  if (U_FAILURE(status))
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  return result == UCOL_LESS ? -1 : (result == UCOL_EQUAL ? 0 : 1);
}

// The offsets at which user-perceived characters begin, and the text's end.
std::vector<int32_t> characterBoundaries(const QString &text)
{
  std::vector<int32_t> boundaries;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> iterator(icu::BreakIterator::createCharacterInstance(currentLocale(), status));
  if (U_FAILURE(status) || !iterator) {
    // Without an iterator, every code-unit offset counts as a boundary, so a count equals the
    // UTF-16 length.
    for (int32_t index = 0; index <= int32_t(text.size()); ++index)
      boundaries.push_back(index);
    return boundaries;
  }
  const icu::UnicodeString unicode = toICU(text);
  iterator->setText(unicode);
  // first() gives 0 and the last boundary is the text's end, so the empty text yields [0].
  for (int32_t boundary = iterator->first(); boundary != icu::BreakIterator::DONE; boundary = iterator->next())
    boundaries.push_back(boundary);
  return boundaries;
}

} // namespace

std::optional<QString> KLFormatPluralPattern(const QString &pattern, qint64 count)
{
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  icu::MessageFormat format(toICU(pattern), currentLocale(), parseError, status);
  if (U_FAILURE(status))
    return std::nullopt;
  // The pattern must name its one argument "count", as in "{count, plural, one {# photo} other {#
  // photos}}".
  const icu::UnicodeString names[] = {icu::UnicodeString(u"count")};
  const icu::Formattable arguments[] = {icu::Formattable(int64_t(count))};
  icu::UnicodeString result;
  format.format(names, arguments, 1, result, status);
  if (U_FAILURE(status))
    return std::nullopt;
  return fromICU(result);
}

QString KLFormatList(const QStringList &items)
{
  // No items give the empty text, and one item is returned as it is.
  if (items.size() < 2)
    return items.value(0);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::ListFormatter> formatter(icu::ListFormatter::createInstance(currentLocale(), status));
  if (U_FAILURE(status) || !formatter)
    return items.join(QStringLiteral(", "));
  std::vector<icu::UnicodeString> unicodeItems;
  unicodeItems.reserve(size_t(items.size()));
  for (const QString &item : items)
    unicodeItems.push_back(toICU(item));
  icu::UnicodeString result;
  formatter->format(unicodeItems.data(), int32_t(unicodeItems.size()), result, status);
  if (U_FAILURE(status))
    return items.join(QStringLiteral(", "));
  return fromICU(result);
}

QString KLCapitalizedString(const QString &text)
{
  icu::UnicodeString unicode = toICU(text);
  // A null iterator makes ICU use word boundaries, and the rest of each word is lower-cased:
  // "hello WORLD" becomes "Hello World".
  unicode.toTitle(nullptr, currentLocale());
  return fromICU(unicode);
}

int KLLocalizedStandardCompare(const QString &a, const QString &b)
{
  return compareWith(collator(true), a, b);
}

int KLLocalizedCompare(const QString &a, const QString &b)
{
  return compareWith(collator(false), a, b);
}

qsizetype KLCharacterCount(const QString &text)
{
  // The boundaries include the text's end, so n characters give n + 1 entries; the empty text
  // counts 0.
  return qsizetype(characterBoundaries(text).size()) - 1;
}

QString KLFirstCharacters(const QString &text, qsizetype count)
{
  if (count <= 0)
    return QString();
  const std::vector<int32_t> boundaries = characterBoundaries(text);
  // Asking for as many characters as the text holds, or more, returns it whole.
  if (count >= qsizetype(boundaries.size()) - 1)
    return text;
  // The boundary at index `count` is the offset just past that many characters.
  return text.left(boundaries[size_t(count)]);
}

QString KLDroppingLastCharacter(const QString &text)
{
  if (text.isEmpty())
    return text;
  const std::vector<int32_t> boundaries = characterBoundaries(text);
  if (boundaries.size() < 2)
    return QString();
  // The second-last boundary is where the last character starts: "ab" followed by a four-unit flag
  // is cut at offset 2, giving "ab".
  return text.left(boundaries[boundaries.size() - 2]);
}

} // namespace velmora
