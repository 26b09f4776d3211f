/*
 * String helpers for naming, parsing, hex output, comparison and key paths. Unique names are found
 * by trying numbered candidates from 2 upward until one is free in the given set. firstFreeName
 * serves uniqueStringWithBaseString, and rl_uniquifyInStrings counts the same way after stripping
 * a trailing number. hexStringOfNumber and diffWithData render bytes through hexString. Two
 * comparators order digit runs by numeric value: one folds case character by character, and one
 * behind RLLocalizedStandardSort uses a locale collator.
 */
#include "foundation/core/RLStringUtils.h"

#include "foundation/core/RLCarbonTypes.h"

#include <QCollator>
#include <QLocale>
#include <QRegularExpression>
#include <QUuid>

#include <cstring>

namespace velmora {

namespace {

// Writes the low count bytes, most significant first: 0x1234 with count 2 gives 0x12, 0x34. Any
// higher bytes are dropped.
QByteArray bigEndianBytes(quint64 value, int count)
{
  QByteArray bytes(count, '\0');
  for (int i = count - 1; i >= 0; --i) {
    bytes[i] = char(value & 0xFF);
    value >>= 8;
  }
  return bytes;
}

} // namespace

QString UUIDString()
{
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

namespace {

// The first name for n = 2, 3, … that `contains` refuses. A name that does not change with n would be tried
// forever, so such a name gets the number appended after it instead.
QString firstFreeName(const std::function<QString(qint64)> &name, const std::function<bool(const QString &)> &contains)
{
  // A formatter that always answers "Untitled" gives the candidates "Untitled 2", "Untitled 3",
  // and so on.
  const QString second = name(2);
  const bool ignoresNumber = second == name(3);
  for (qint64 n = 2;; ++n) {
    const QString candidate = ignoresNumber ? QStringLiteral("%1 %2").arg(second).arg(n) : name(n);
    if (!contains(candidate))
      return candidate;
  }
}

} // namespace

QString uniqueStringWithBaseString(const QString &base, const QSet<QString> &strings,
                                   const std::function<QString(const QString &, qint64)> &formatter, bool caseSensitive)
{
  // For case-insensitive matching, the set is lowered once here, so each check is one lookup of
  // the candidate's lowered form.
  QSet<QString> lowered;
  if (!caseSensitive) {
    for (const QString &s : strings)
      lowered.insert(s.toLower());
  }
  const auto contains = [&](const QString &candidate) {
    return caseSensitive ? strings.contains(candidate) : lowered.contains(candidate.toLower());
  };
  // The base is answered as it is while free; numbering starts only once it is taken.
  if (!contains(base))
    return base;
  return firstFreeName([&](qint64 n) { return formatter(base, n); }, contains);
}

QString stringByReplacingPrefix(const QString &string, const QString &prefix, const QString &replacement)
{
  if (!string.startsWith(prefix))
    return string;
  // Only a leading match is replaced, and only once: ("abab", "ab", "x") gives "xab".
  return replacement + string.mid(prefix.size());
}

QString stringByDeletingCharactersInSet(const QString &string, const QString &characters)
{
  QString result;
  // Characters are tested one UTF-16 unit at a time, so a surrogate pair is judged as two units.
  for (QChar c : string) {
    if (!characters.contains(c))
      result += c;
  }
  return result;
}

QString stringByKeepingCharactersInSet(const QString &string, const QString &characters)
{
  QString result;
  for (QChar c : string) {
    if (characters.contains(c))
      result += c;
  }
  return result;
}

QString stringByDeletingNumberFromEnd(const QString &string)
{
  // Only the text after the last space is examined. "Copy 12" becomes "Copy", while "Copy", "Copy
  // 1a" and "Copy " come back unchanged.
  const qsizetype space = string.lastIndexOf(u' ');
  if (space < 0)
    return string;
  const QString tail = string.mid(space + 1);
  if (tail.isEmpty())
    return string;
  for (QChar c : tail) {
    if (c < u'0' || c > u'9')
      return string;
  }
  bool ok = false;
  const quint64 value = tail.toULongLong(&ok);
  // "Copy 0" and "Copy 00" are kept because their value is 0. A digit run too long for quint64
  // fails to convert and is still stripped.
  if (ok && value == 0)
    return string;
  return string.left(space);
}

QString RLPlainTypeName(const char *typeName)
{
  // Every occurrence is removed, template arguments included: "velmora::RLError" gives "RLError".
  return QString::fromLatin1(typeName).remove(QStringLiteral("velmora::"));
}

QString rl_uniquifyInStrings(const QString &string, const QSet<QString> &strings)
{
  if (!strings.contains(string))
    return string;
  // When "Report 3" is taken, counting restarts from "Report": "Report 2", "Report 3", and so on,
  // matched case-sensitively.
  const QString base = stringByDeletingNumberFromEnd(string);
  for (qint64 n = 2;; ++n) {
    const QString candidate = QStringLiteral("%1 %2").arg(base).arg(n);
    if (!strings.contains(candidate))
      return candidate;
  }
}

quint32 unsignedIntValue(const QString &string)
{
  bool ok = false;
  // Surrounding whitespace is ignored. Unparsable or negative text gives 0, and larger values
  // clamp to 4294967295, as "5000000000" does.
  const qint64 value = string.trimmed().toLongLong(&ok);
  if (!ok || value < 0)
    return 0;
  return quint32(std::min<qint64>(value, std::numeric_limits<quint32>::max()));
}

QString uppercaseFirst(const QString &string)
{
  if (string.isEmpty())
    return string;
  // Only the first UTF-16 unit is uppercased; RLUppercaseFirst keeps a surrogate pair together.
  return string.left(1).toUpper() + string.mid(1);
}

quint32 fourCharCode(const QString &string)
{
  // ASCII is the lower half of Mac Roman, so the ASCII form is typeValue's once everything else is refused.
  for (QChar c : string) {
    if (c.unicode() > 0x7F)
      return 0;
  }
  return typeValue(string);
}

int numericCaseInsensitiveCompare(const QString &a, const QString &b)
{
  qsizetype i = 0;
  qsizetype j = 0;
  // Answers -1, 0 or 1. Only ASCII 0–9 count as digits; any other unit is compared after case
  // folding, so "a" equals "A".
  const auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      qsizetype ei = i;
      qsizetype ej = j;
      while (ei < a.size() && isDigit(a[ei]))
        ++ei;
      while (ej < b.size() && isDigit(b[ej]))
        ++ej;
      // Compare digit runs by value: strip leading zeros, then longer is larger, then text order.
      QStringView ra = QStringView(a).mid(i, ei - i);
      QStringView rb = QStringView(b).mid(j, ej - j);
      while (ra.size() > 1 && ra.front() == u'0')
        ra = ra.mid(1);
      while (rb.size() > 1 && rb.front() == u'0')
        rb = rb.mid(1);
      // For "file9" against "file010", the runs are "9" and "10" once zeros are stripped; length 1
      // < 2 gives -1. "007" and "7" are equal, and the scan goes on after both runs.
      if (ra.size() != rb.size())
        return ra.size() < rb.size() ? -1 : 1;
      if (const int c = ra.compare(rb))
        return c < 0 ? -1 : 1;
      i = ei;
      j = ej;
      continue;
    }
    const QChar ca = a[i].toCaseFolded();
    const QChar cb = b[j].toCaseFolded();
    if (ca != cb)
      return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  // When one string runs out first with all else equal, the longer one sorts after.
  if (i < a.size())
    return 1;
  if (j < b.size())
    return -1;
  return 0;
}

QString substringUpToString(const QString &string, const QString &separator, QString *remaining)
{
  // ("key=value", "=") gives "key" with remaining "value". When the separator is absent, both
  // results are null strings.
  const qsizetype index = string.indexOf(separator);
  if (index < 0) {
    if (remaining)
      *remaining = QString();
    return QString();
  }
  if (remaining)
    *remaining = string.mid(index + separator.size());
  // A separator at the very end leaves remaining empty but non-null, unlike the not-found case.
  if (remaining && remaining->isNull())
    *remaining = QLatin1String("");
  return string.left(index);
}

QVariantMap parseQueryString(const QString &string)
{
  QVariantMap result;
  // Parts without '=' are skipped, and each part splits at its first '='. Keys and values are
  // taken as they are, without decoding. A repeated key keeps its last value: "a=1&b&a=2&c=x=y"
  // gives a → "2" and c → "x=y".
  for (const QString &part : string.split(u'&')) {
    const qsizetype equals = part.indexOf(u'=');
    if (equals < 0)
      continue;
    result.insert(part.left(equals), part.mid(equals + 1));
  }
  return result;
}

bool isEmailAddress(const QString &string)
{
  // Anchored and case-insensitive: a local part, "@", then a domain ending in a dot and a label of
  // two or more letters.
  static const QRegularExpression pattern(QStringLiteral("^[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,}$"),
                                          QRegularExpression::CaseInsensitiveOption);
  return pattern.match(string).hasMatch();
}

const QString &hexCharacterSet()
{
  static const QString set = QStringLiteral("0123456789abcdefABCDEF");
  return set;
}

QString hexStringWithBytes(const QByteArray &bytes, int padInterval, bool prepend0x)
{
  static const char digits[] = "0123456789ABCDEF";
  QString text;
  text.reserve(bytes.size() * 2 + 2);
  if (prepend0x)
    text += QStringLiteral("0x");
  // padInterval n adds a space after every 2^n bytes. With 2, a space follows every fourth byte,
  // the last one included when the count is a multiple of four. Values outside 1..61 give no
  // spaces and keep the shift within qsizetype.
  const qsizetype group = padInterval >= 1 && padInterval < 62 ? qsizetype(1) << padInterval : 0;
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    // The cast to quint8 keeps a signed char from sign-extending before the nibble lookups.
    const auto byte = quint8(bytes[i]);
    text += QChar(digits[byte >> 4]);
    text += QChar(digits[byte & 0xF]);
    if (group && (i + 1) % group == 0)
      text += u' ';
  }
  return text;
}

QString hexStringOfNumber(const QVariant &number)
{
  // Integers are written big-endian at their width, with Long cut to 32 bits. Float and double
  // bytes are copied in the host's byte order. Any other type, unsigned ones included, gives an
  // empty string.
  switch (number.metaType().id()) {
  case QMetaType::Short:
    return hexString(bigEndianBytes(quint64(number.value<short>()), 2));
  case QMetaType::Int:
  case QMetaType::Long:
    return hexString(bigEndianBytes(quint64(quint32(number.toLongLong())), 4));
  case QMetaType::LongLong:
    return hexString(bigEndianBytes(quint64(number.toLongLong()), 8));
  case QMetaType::Float: {
    const float value = number.toFloat();
    QByteArray bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    return hexString(bytes);
  }
  case QMetaType::Double: {
    const double value = number.toDouble();
    QByteArray bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    return hexString(bytes);
  }
  default:
    return QString();
  }
}

QString diffWithData(const QByteArray &a, const QByteArray &b)
{
  QString report;
  // Differing lengths are reported first; then only the bytes both share are compared.
  if (a.size() != b.size())
    report += QStringLiteral("Length of data differs: %1 != %2\n").arg(a.size()).arg(b.size());
  const qsizetype common = std::min(a.size(), b.size());
  qsizetype runStart = -1;
  // Writes one line per maximal run of differing bytes: its hex start offset, its length and each
  // side's bytes. a = 01 02 03 04 and b = 01 FF FE 04 give one run at offset 0x1 of length 2.
  const auto run = [&](qsizetype end, bool prefix) {
    const qsizetype length = end - runStart;
    report += QStringLiteral("{0x%1, %2}: %3%4 -> %3%5\n")
                  .arg(runStart, 0, 16)
                  .arg(length)
                  .arg(prefix ? QStringLiteral("0x") : QString())
                  .arg(hexString(a.mid(runStart, length)), hexString(b.mid(runStart, length)));
  };
  for (qsizetype i = 0; i < common; ++i) {
    if (a[i] != b[i]) {
      if (runStart < 0)
        runStart = i;
    } else if (runStart >= 0) {
      run(i, true);
      runStart = -1;
    }
  }
  // A run still open at the end of the shared bytes is written here.
  if (runStart >= 0)
    run(common, false);
  return report;
}

QString rl_keyPathWithComponents(const QStringList &components)
{
  return components.join(u'.');
}

QStringList rl_keyPathComponents(const QString &keyPath)
{
  // An empty path has no components rather than one empty one. Otherwise empty components are
  // kept, so "a..b" gives three.
  if (keyPath.isEmpty())
    return {};
  return keyPath.split(u'.');
}

QString rl_firstKeyPathComponent(const QString &keyPath)
{
  const qsizetype dot = keyPath.indexOf(u'.');
  // For "a.b.c", the first component is "a" and the last is "c"; deleting the first leaves "b.c"
  // and deleting the last leaves "a.b". A path without a dot is its own first and last component,
  // and deleting either leaves a null string.
  return dot < 0 ? keyPath : keyPath.left(dot);
}

QString rl_lastKeyPathComponent(const QString &keyPath)
{
  const qsizetype dot = keyPath.lastIndexOf(u'.');
  return dot < 0 ? keyPath : keyPath.mid(dot + 1);
}

QString rl_keyPathByDeletingFirstComponent(const QString &keyPath)
{
  const qsizetype dot = keyPath.indexOf(u'.');
  return dot < 0 ? QString() : keyPath.mid(dot + 1);
}

QString rl_keyPathByDeletingLastComponent(const QString &keyPath)
{
  const qsizetype dot = keyPath.lastIndexOf(u'.');
  return dot < 0 ? QString() : keyPath.left(dot);
}

QString rl_keyPathByAddingComponent(const QString &keyPath, const QString &component)
{
  // An empty path takes the component alone, so a path built up from empty never starts with a
  // dot.
  if (keyPath.isEmpty())
    return component;
  return keyPath + u'.' + component;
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
  // Trailing slashes are dropped, but a lone "/" is kept. "dir/archive.tar.gz/" gives "gz", and a
  // name without a dot gives a null string.
  while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
    trimmed.chop(1);
  const QString component = trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
  const qsizetype dot = component.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? QString() : component.mid(dot + 1);
}

namespace {

// Digit runs compare by value (without their leading zeros: first by length, then digit by digit); the text
// between them compares case-insensitively in the user's locale. The collator's own numeric mode is not available
// on every Qt build, so the runs are split here.
int compareNaturally(const QString &a, const QString &b, const QCollator &collator)
{
  qsizetype i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    // Each step takes a whole run of digits or of non-digits from each side. Two runs of different
    // kinds go to the collator.
    const bool aDigit = a.at(i).isDigit(), bDigit = b.at(j).isDigit();
    qsizetype iEnd = i, jEnd = j;
    while (iEnd < a.size() && a.at(iEnd).isDigit() == aDigit)
      ++iEnd;
    while (jEnd < b.size() && b.at(jEnd).isDigit() == bDigit)
      ++jEnd;
    const QStringView x = QStringView(a).mid(i, iEnd - i), y = QStringView(b).mid(j, jEnd - j);
    int order = 0;
    if (aDigit && bDigit) {
      qsizetype xStart = 0, yStart = 0;
      // Leading zeros are skipped but the last digit is kept, so "000" compares as "0".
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
  if (i < a.size())
    return 1;
  if (j < b.size())
    return -1;
  return 0;
}

} // namespace

QStringList RLLocalizedStandardSort(const QStringList &strings)
{
  // Text runs use a locale-aware, case-insensitive collator. The stable sort keeps strings that
  // compare equal, such as "a1" and "A01", in their input order.
  QCollator collator{QLocale()};
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  QStringList sorted = strings;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](const QString &a, const QString &b) { return compareNaturally(a, b, collator) < 0; });
  return sorted;
}

} // namespace velmora
