/*
 * Turns hexadecimal text into bytes or a number and builds unique names. Texts shown to users come
 * from the library's or main bundle's strings tables and are filled in by the checked formatter.
 * hexStringDataWithPadding does all the parsing, and hexStringData and hexStringUnsignedLongLong
 * only reduce its result.
 */
#include "foundation/defaults/RLLocalizedStringUtils.h"

#include "foundation/core/RLStringUtils.h"
#include "foundation/defaults/RLBundle.h"
#include "foundation/defaults/RLFormatter.h"

#include <algorithm>

namespace velmora {

namespace {

// Texts shown to users are looked up with the English text as key.
QString libraryText(const QString &key, const QString &table)
{
  const std::shared_ptr<RLBundle> bundle = RLBundle::bundleForLibrary(QStringLiteral("RLFoundation"));
  // With no bundle found, the English key itself is returned untranslated.
  return bundle ? bundle->localizedStringForKey(key, QString(), table) : key;
}

QString mainBundleText(const QString &key, const QString &table)
{
  const std::shared_ptr<RLBundle> bundle = RLBundle::mainBundle();
  return bundle ? bundle->localizedStringForKey(key, QString(), table) : key;
}

int hexValue(QChar c)
{
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9')
    return u - u'0';
  if (u >= u'a' && u <= u'f')
    return u - u'a' + 10;
  if (u >= u'A' && u <= u'F')
    return u - u'A' + 10;
  return -1;
}

} // namespace

QString uniqueStringWithBaseString(const QString &base, const QString &appendFormat, const QSet<QString> &strings)
{
  // Only the suffix goes through the formatter, so the base stays literal; with appendFormat " %d"
  // and n = 2 the candidate is base + " 2".
  return uniqueStringWithBaseString(base, strings, [&](const QString &literal, qint64 n) {
    return literal + RLFormatString(appendFormat, {QVariant::fromValue(n)});
  });
}

RLResult<QByteArray> hexStringDataWithPadding(const QString &string, RLHexPadding padding)
{
  // "0x" is recognised only at the very start, before white space is removed, so " 0xAB" keeps its
  // x and fails as an illegal character.
  QString text = string.startsWith(QStringLiteral("0x")) ? string.mid(2) : string;
  text.removeIf([](QChar c) { return c.isSpace(); });
  if (text.size() % 2 != 0) {
    if (padding != RLHexPadding::LeadingZero)
      return RLFailure(RLError::errorWithDescription(
          libraryText(QStringLiteral("Hexadecimal string must have an even number of hex characters"), {})));
    // Example: "abc" becomes "0abc", giving the bytes 0x0A 0xBC.
    text.prepend(u'0');
  }
  QByteArray bytes;
  bytes.reserve(text.size() / 2);
  for (qsizetype i = 0; i < text.size(); i += 2) {
    const int high = hexValue(text[i]);
    const int low = hexValue(text[i + 1]);
    // When both digits of a pair are bad, the message names the high one; an empty string never
    // gets here and yields empty data.
    if (high < 0 || low < 0)
      return RLFailure(RLError::errorWithDescription(RLFormatString(
          mainBundleText(QStringLiteral("Illegal character for hexadecimal string (%@)"), QStringLiteral("HexUtils")),
          {QString(high < 0 ? text[i] : text[i + 1])})));
    bytes.append(char((high << 4) | low));
  }
  return bytes;
}

std::optional<QByteArray> hexStringData(const QString &string)
{
  RLResult<QByteArray> bytes = hexStringDataWithPadding(string, RLHexPadding::None);
  return bytes ? std::optional<QByteArray>(std::move(*bytes)) : std::nullopt;
}

quint64 hexStringUnsignedLongLong(const QString &string)
{
  const QByteArray bytes = hexStringData(string).value_or(QByteArray());
  quint64 value = 0;
  // Example: "0x01 02" gives the bytes 01 02 and so 0x0102 = 258; unparsable text gives empty data
  // and so 0.
  for (qsizetype i = 0; i < std::min<qsizetype>(bytes.size(), 8); ++i)
    value = (value << 8) | quint8(bytes[i]);
  return value;
}

} // namespace velmora
