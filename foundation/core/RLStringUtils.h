#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

namespace velmora {

// A location and a length, as the string and range helpers use them.
struct RLRange
{
  quint64 location = 0;
  quint64 length = 0;
  friend bool operator==(const RLRange &, const RLRange &) = default;
};

// ---- names and text

// A new random UUID in upper-case canonical form.
QString UUIDString();
QString uniqueStringWithBaseString(const QString &base, const QSet<QString> &strings,
                                   const std::function<QString(const QString &, qint64)> &formatter,
                                   bool caseSensitive = true);
QString stringByReplacingPrefix(const QString &string, const QString &prefix, const QString &replacement);
QString stringByDeletingCharactersInSet(const QString &string, const QString &characters);
QString stringByKeepingCharactersInSet(const QString &string, const QString &characters);
// "Album 3" gives "Album"; anything not ending in a space and a whole positive integer stays.
QString stringByDeletingNumberFromEnd(const QString &string);
// The string when not contained; else the string without its end number + " n" for n = 2, 3, ….
QString rl_uniquifyInStrings(const QString &string, const QSet<QString> &strings);
// A C++ or meta-type name as texts and stored class names show it: our own types without the `velmora::` they
// are declared in.
QString RLPlainTypeName(const char *typeName);
inline RLRange fullRange(const QString &string)
{
  return {0, quint64(string.size())};
}
inline QString stringValue(const QString &string)
{
  return string;
}
// The integer value, 0 when negative or not a number.
quint32 unsignedIntValue(const QString &string);
QString uppercaseFirst(const QString &string);
// The first four bytes of the ASCII form, big-endian, zero-filled; 0 when the text is not ASCII.
quint32 fourCharCode(const QString &string);
// Ignores case and orders digit runs by their numeric value.
int numericCaseInsensitiveCompare(const QString &a, const QString &b);
// The part before the first `separator` (and the rest in `remaining`); a null string (and null remaining) when the
// separator is absent.
QString substringUpToString(const QString &string, const QString &separator, QString *remaining = nullptr);
// "a=1&b=&c" gives {a: 1, b: ""}; no percent-decoding.
QVariantMap parseQueryString(const QString &string);
bool isEmailAddress(const QString &string);

// ---- hexadecimal text

// The accepted input characters.
const QString &hexCharacterSet();
// Bytes as upper-case digits; "0x" first when asked; with padInterval >= 1 a space after every complete group of
// 2^padInterval bytes (padInterval < 1: no spaces).
QString hexStringWithBytes(const QByteArray &bytes, int padInterval = -1, bool prepend0x = false);
inline QString hexString(const QByteArray &bytes)
{
  return hexStringWithBytes(bytes);
}
// Text to bytes: hexStringDataWithPadding, hexStringData and hexStringUnsignedLongLong
// (foundation/defaults/RLLocalizedStringUtils.h).
// A number's bytes by its stored type: short 2 bytes, int and long 4 and long long 8 (big-endian), float and
// double in their native little-endian bytes; a null string for other types.
QString hexStringOfNumber(const QVariant &number);
// A report of the byte runs that differ between `a` and `b`.
QString diffWithData(const QByteArray &a, const QByteArray &b);

// ---- dotted key-path strings

QString rl_keyPathWithComponents(const QStringList &components);
QStringList rl_keyPathComponents(const QString &keyPath);
QString rl_firstKeyPathComponent(const QString &keyPath);
QString rl_lastKeyPathComponent(const QString &keyPath);
// Null when the key path has no ".".
QString rl_keyPathByDeletingFirstComponent(const QString &keyPath);
QString rl_keyPathByDeletingLastComponent(const QString &keyPath);
QString rl_keyPathByAddingComponent(const QString &keyPath, const QString &component);

// The first character upper-cased (which may give more than one character), the rest unchanged.
QString RLUppercaseFirst(const QString &text);
// The text after the last dot of the last path component, without the dot; empty when there is none.
QString RLPathExtension(const QString &path);

// Sorted as a file browser sorts names: case-insensitive, locale-aware, digit runs by numeric value.
QStringList RLLocalizedStandardSort(const QStringList &strings);

} // namespace velmora
