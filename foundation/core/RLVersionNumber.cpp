/*
 * Parses version strings into element lists, compares them, prints them and codes them for
 * transfer. Both parsers drive Scanner over the text. Integer tokens become elements, and letter
 * runs become negative elements (marketing form) or character-code elements (build form). Parsing
 * stops quietly at the first character neither accepts. compare walks the common prefix and then
 * reads each missing element as 0; qHash mirrors this by dropping trailing zeros.
 */
#include "foundation/core/RLVersionNumber.h"

#include "foundation/core/RLMainBundleAccess.h"
#include "foundation/core/RLVariantTypes.h"

#include <QHash>
#include <QStringList>

#include <limits>

namespace velmora {

namespace {

// Registration runs at static initialisation, so the type can travel in QVariant by name.
// versionWithString references the constant only to mark it used.
const int kVersionMetaTypeId = qRegisterMetaType<RLVersionNumber>("RLVersionNumber");

// Reads left to right the way the scanners of both version forms do: white space before every token is skipped.
class Scanner
{
public:
  explicit Scanner(const QString &text) : m_text(text) {}

  // White space is skipped here, so trailing blanks never count as an unreadable token.
  bool atEnd()
  {
    skipWhiteSpace();
    return m_pos >= m_text.size();
  }

  // Optional sign and decimal digits; values beyond [min, max] saturate.
  bool scanInteger(qint64 min, qint64 max, qint64 *value)
  {
    skipWhiteSpace();
    qsizetype pos = m_pos;
    bool negative = false;
    if (pos < m_text.size() && (m_text[pos] == u'-' || m_text[pos] == u'+')) {
      negative = m_text[pos] == u'-';
      ++pos;
    }
    if (pos >= m_text.size() || !isDigit(m_text[pos]))
      return false;
    // Accumulate as a negative magnitude so that the minimum itself fits.
    qint64 result = 0;
    bool saturated = false;
    while (pos < m_text.size() && isDigit(m_text[pos])) {
      const int d = m_text[pos].unicode() - u'0';
      if (!saturated) {
        if (result < (std::numeric_limits<qint64>::min() + d) / 10)
          saturated = true;
        else
          result = result * 10 - d;
      }
      ++pos;
    }
    m_pos = pos;
    // Example with the 32-bit bounds that versionWithString passes: "+12" accumulates -12 and
    // answers 12. "3000000000" accumulates -3000000000, which is below -max, so it answers
    // 2147483647. "-3000000000" is raised to the minimum, -2147483648. Digits past the qint64
    // limit are consumed but ignored.
    if (saturated)
      *value = negative ? min : max;
    else if (negative)
      *value = std::max(result, min);
    else
      *value = result < -max ? max : -result;
    return true;
  }

  // A run of characters from `set`; answers its first character.
  bool scanRun(const QString &set, QChar *first)
  {
    skipWhiteSpace();
    qsizetype pos = m_pos;
    while (pos < m_text.size() && set.contains(m_text[pos]))
      ++pos;
    // A failed run leaves the position after any skipped white space, so the next scan starts
    // there.
    if (pos == m_pos)
      return false;
    *first = m_text[m_pos];
    m_pos = pos;
    return true;
  }

  // A missing separator is accepted, so "1 2" parses like "1.2". In "1..2" the second dot matches
  // no token, so parsing stops after 1.
  void skipOne(QChar c)
  {
    if (m_pos < m_text.size() && m_text[m_pos] == c)
      ++m_pos;
  }

private:
  static bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

  void skipWhiteSpace()
  {
    while (m_pos < m_text.size() && m_text[m_pos].isSpace())
      ++m_pos;
  }

  const QString &m_text;
  qsizetype m_pos = 0;
};

int sign(qint64 a, qint64 b)
{
  return a < b ? -1 : (a > b ? 1 : 0);
}

} // namespace

std::optional<RLVersionNumber> RLVersionNumber::versionWithString(const QString &string)
{
  (void)kVersionMetaTypeId;
  if (string.isNull())
    return std::nullopt;
  QList<qint64> digits;
  Scanner scanner(string);
  while (!scanner.atEnd()) {
    qint64 value = 0;
    QChar letter;
    // "10.15.7 (19H15)" stops at "(" and gives [10, 15, 7].
    if (scanner.scanInteger(std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max(), &value)) {
      digits.append(value);
      scanner.skipOne(u'.');
    } else if (scanner.scanRun(QStringLiteral("ab"), &letter)) {
      // Only the first character of a run counts: "1.0b5" gives [1, 0, -24, 5], and "abba" gives a
      // single -25.
      digits.append(qint64(letter.unicode()) - 122);
    } else {
      break;
    }
  }
  if (digits.isEmpty())
    return std::nullopt;
  return RLVersionNumber(digits);
}

RLVersionNumber RLVersionNumber::fromBuildVersionString(const QString &string)
{
  static const QString upper = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  static const QString lower = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
  QList<qint64> digits;
  Scanner scanner(string);
  while (!scanner.atEnd()) {
    qint64 value = 0;
    QChar letter;
    // No dot is skipped here, so "1.2" stops after 1. "19H15" gives [19, 72, 15]. "21A5248p" gives
    // [21, 65, 5248], then the 0 goes in before 5248 and 112 is appended: [21, 65, 0, 5248, 112].
    // At the third element that sorts below "21A5248".
    if (scanner.scanInteger(std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), &value)) {
      digits.append(value);
    } else if (scanner.scanRun(upper, &letter)) {
      digits.append(letter.unicode());
    } else if (scanner.scanRun(lower, &letter)) {
      // A lower-case suffix marks a pre-release build: the 0 in front of its number orders it below the release.
      // With nothing read yet the 0 simply comes first.
      digits.insert(std::max<qsizetype>(0, digits.size() - 1), 0);
      digits.append(letter.unicode());
    } else {
      break;
    }
  }
  return RLVersionNumber(digits);
}

int RLVersionNumber::compareVersionString(const QString &first, const QString &second)
{
  const std::optional<RLVersionNumber> version = versionWithString(first);
  return version ? version->compare(second) : 0;
}

int RLVersionNumber::compare(const RLVersionNumber &other) const
{
  const qsizetype common = std::min(m_digits.size(), other.m_digits.size());
  for (qsizetype i = 0; i < common; ++i) {
    if (const int result = sign(m_digits[i], other.m_digits[i]))
      return result;
  }
  // Extra elements are compared with 0. So [1, 0] equals [1], and 1.0b ([1, 0, -24]) sorts below
  // 1.
  for (qsizetype i = common; i < m_digits.size(); ++i) {
    if (const int result = sign(m_digits[i], 0))
      return result;
  }
  for (qsizetype i = common; i < other.m_digits.size(); ++i) {
    if (const int result = sign(0, other.m_digits[i]))
      return result;
  }
  return 0;
}

int RLVersionNumber::compare(const QString &other) const
{
  // Example: compare("x") answers 1 against [1] and 0 against [0, 0].
  return compare(versionWithString(other).value_or(RLVersionNumber()));
}

QString RLVersionNumber::versionString() const
{
  QString text;
  for (qsizetype i = 0; i < m_digits.size(); ++i) {
    const qint64 value = m_digits[i];
    // A negative element is a letter, so 122 is added back and -24 prints as "b". A number gets a
    // dot only before another number, so [1, 0, -24, 5] prints "1.0b5". Build versions hold
    // positive character codes, so [19, 72, 15] prints "19.72.15".
    if (value < 0) {
      const qint64 code = value + 122;
      text += code >= 0 && code <= 0xFFFF ? QChar(char16_t(code)) : QChar(QChar::ReplacementCharacter);
    } else {
      text += QString::number(value);
      if (i + 1 < m_digits.size() && m_digits[i + 1] >= 0)
        text += u'.';
    }
  }
  return text;
}

QString RLVersionNumber::description() const
{
  QStringList elements;
  for (qint64 value : m_digits)
    elements << QString::number(value);
  return QStringLiteral("RLVersionNumber: {digits = (%1), versionString = %2}")
      .arg(elements.join(QStringLiteral(", ")), versionString());
}

QVariantMap RLVersionNumber::encode() const
{
  QVariantList digits;
  for (qint64 value : m_digits)
    digits << value;
  return {{QStringLiteral("digits"), digits}};
}

std::optional<RLVersionNumber> RLVersionNumber::decode(const QVariantMap &coded)
{
  const QVariant stored = coded.value(QStringLiteral("digits"));
  // A missing key gives the empty version, while a key holding any other type refuses the whole
  // map.
  if (!stored.isValid())
    return RLVersionNumber();
  if (stored.metaType() != QMetaType::fromType<QVariantList>())
    return std::nullopt;
  QList<qint64> digits;
  for (const QVariant &item : stored.toList()) {
    // Bool and floating-point items are refused even when they hold whole numbers.
    if (!RLIsIntegerTypeId(item.metaType().id()))
      return std::nullopt;
    digits << item.toLongLong();
  }
  return RLVersionNumber(digits);
}

size_t qHash(const RLVersionNumber &version, size_t seed)
{
  // compare treats [1, 2, 0, 0] and [1, 2] as equal, so both must hash as [1, 2]. [0] and []
  // likewise share a hash.
  QList<qint64> digits = version.digits();
  while (!digits.isEmpty() && digits.last() == 0)
    digits.removeLast();
  return qHashRange(digits.cbegin(), digits.cend(), seed);
}

std::optional<RLVersionNumber> RLVersionNumber::mainBundleDisplayVersion()
{
  const QVariant value = RLMainBundleInfoValue(QStringLiteral("CFBundleShortVersionString"));
  return value.isValid() ? versionWithString(value.toString()) : std::nullopt;
}

} // namespace velmora
