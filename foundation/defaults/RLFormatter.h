#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <optional>
#include <type_traits>

namespace velmora {

// The one formatter of texts with conversions. Formats may come from string tables, that is from outside the
// program, so every conversion is checked against the argument it takes before anything is filled in.
//
// Conversions: "%%", "%@" (any value's description), "%d" "%i" (integers, Booleans as 0/1), "%u" "%x" "%X" "%o"
// (integers, shown as unsigned of the length's width: none 32 bits, "h" 16, "hh" 8, "l" "ll" "q" "z" "j" "t" 64),
// "%f" "%F" "%e" "%E" "%g" "%G" "%a" "%A" (floating point or integers), "%c" "%C" (a code point or a one-character
// text), "%s" "%S" (texts); flags "-+ #0'", a width and a precision ("*" is refused); positional "%1$@", which may
// be mixed with sequential conversions. Extra arguments are ignored.
enum class RLFormatLocale {
  None,    // no locale: "." as decimal point, no grouping, the same for every user
  System,  // the neutral system locale: the same as None
  Current, // the user's locale: its decimal point and digits
};

// The filled text, or nullopt when a conversion is unknown or does not match its argument (missing, wrong type);
// `problem` then says which.
std::optional<QString> RLFormatChecked(const QString &format, const QVariantList &arguments,
                                       RLFormatLocale locale = RLFormatLocale::None, QString *problem = nullptr);

// Never fails: conversions that cannot be filled are left in the text as they stand.
QString RLFormatString(const QString &format, const QVariantList &arguments,
                       RLFormatLocale locale = RLFormatLocale::None);

// The text of a value for "%@": texts as they are, numbers in their shortest form, Booleans 1 and 0, dates as
// "yyyy-MM-dd HH:mm:ss +0000", null as "(null)", errors by their long description, lists and dictionaries as JSON.
QString RLFormatDescription(const QVariant &value);

// Argument conversion for the variadic helpers: integers become qint64, C texts QString, the rest QVariant.
template <class T>
QVariant RLFormatArgument(const T &value)
{
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, QVariant>)
    return value;
  else if constexpr (std::is_same_v<D, bool>)
    return QVariant(value);
  else if constexpr (std::is_enum_v<D>)
    return QVariant::fromValue(qint64(value));
  else if constexpr (std::is_integral_v<D> && std::is_unsigned_v<D> && sizeof(D) == 8)
    return QVariant::fromValue(quint64(value));
  else if constexpr (std::is_integral_v<D>)
    return QVariant::fromValue(qint64(value));
  else if constexpr (std::is_floating_point_v<D>)
    return QVariant(double(value));
  else if constexpr (std::is_array_v<T>)
    return QVariant(QString::fromUtf8(value));
  else if constexpr (std::is_same_v<D, const char *> || std::is_same_v<D, char *>)
    return value ? QVariant(QString::fromUtf8(value)) : QVariant();
  else
    return QVariant::fromValue(value);
}

template <class... A>
QVariantList RLFormatArguments(const A &...arguments)
{
  return QVariantList{RLFormatArgument(arguments)...};
}

// RLFormat("%@ has %ld items", name, count)
template <class... A>
QString RLFormat(const QString &format, const A &...arguments)
{
  return RLFormatString(format, RLFormatArguments(arguments...));
}

} // namespace velmora
