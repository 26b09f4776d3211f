/*
 * Fills printf-like formats from a list of QVariants. run walks the format once and parses each
 * conversion into a Spec. It then picks the argument by its "n$" position or by a running counter,
 * and hands it to fill, which checks the argument's type before making any text. Numeric
 * conversions are rebuilt as bounded C formats for snprintf under the C locale, then localize
 * swaps in the user's decimal point and digits when asked. RLFormatChecked stops at the first
 * conversion that cannot be filled, RLFormatString copies such conversions through unchanged, and
 * RLFormatDescription gives the "%@" text of any value.
 */
#include "foundation/defaults/RLFormatter.h"

#include "foundation/core/RLError.h"
#include "foundation/core/RLStringUtils.h"
#include "foundation/core/RLVariantTypes.h"
#include "foundation/runtime/RLPropertyList.h"

#include <QDateTime>
#include <QLocale>
#include <QUrl>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <locale.h>

namespace velmora {

namespace {

// One parsed conversion: width and precision stay -1 when absent, and position stays 0 when the
// conversion takes the next sequential argument.
struct Spec
{
  QString flags;
  int width = -1;
  int precision = -1;
  QString length;
  QChar conversion;
  int position = 0; // 1-based when given as "n$"
};

// Bool counts as an integer here, as printf's integer conversions take it.
bool isIntegerType(const QVariant &v)
{
  return v.typeId() == QMetaType::Bool || RLIsIntegerTypeId(v.typeId());
}

bool isUnsignedType(const QVariant &v)
{
  return RLIsUnsignedIntegerTypeId(v.typeId());
}

bool isFloatType(const QVariant &v)
{
  return RLIsFloatingTypeId(v.typeId());
}

// printf with the C locale, whatever the process's LC_NUMERIC says; only ever called with conversions we built.
template <class T>
QString cFormat(const QByteArray &spec, T value)
{
  // The C locale object is made once and kept. uselocale switches only the calling thread, and the
  // previous locale is put back before returning.
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  locale_t previous = uselocale(cLocale);
  char buffer[512];
  // snprintf answers the length it needed; from 512 on, the text is formatted again into a buffer
  // of exactly n+1 bytes. A negative answer leaves the result empty.
  int n = std::snprintf(buffer, sizeof buffer, spec.constData(), value);
  QString out;
  if (n >= 0 && n < int(sizeof buffer)) {
    out = QString::fromLatin1(buffer, n);
  } else if (n >= 0) {
    QByteArray big(n + 1, '\0');
    std::snprintf(big.data(), size_t(big.size()), spec.constData(), value);
    out = QString::fromLatin1(big.constData(), n);
  }
  uselocale(previous);
  return out;
}

QString pad(const QString &text, const Spec &spec)
{
  // Capped at 4096 as in numericSpec. For example, "ab" with width 5 gets three spaces, placed
  // before it unless the "-" flag puts them after.
  const int width = qMin(spec.width, 4096);
  if (width <= 0 || text.size() >= width)
    return text;
  const QString fill(width - text.size(), u' ');
  return spec.flags.contains(u'-') ? text + fill : fill + text;
}

QByteArray numericSpec(const Spec &spec, const char *length, QChar conversion)
{
  QByteArray out("%");
  // The grouping flag "'" is dropped for every conversion, and "#" for d, i, u and c, so "#"
  // reaches snprintf only for x, X, o and the floating conversions.
  const bool integer = QStringView(u"diuc").contains(conversion);
  for (QChar f : spec.flags)
    if (f != u'\'' && !(integer && f == u'#'))
      out.append(char(f.unicode()));
  // Widths and precisions are bounded so that a hostile format cannot ask for gigabytes.
  if (spec.width >= 0)
    out.append(QByteArray::number(qMin(spec.width, 4096)));
  if (spec.precision >= 0)
    out.append('.').append(QByteArray::number(qMin(spec.precision, 1024)));
  // The caller's length ("ll" for integers, none for doubles) matches the C type actually passed
  // to snprintf; spec.length from the format text is never copied in.
  out.append(length);
  out.append(char(conversion.unicode()));
  return out;
}

// Only Current changes anything: each "." becomes the user's decimal point, and ASCII digits are
// shifted onto the user's zero digit when that is one UTF-16 unit. With zero U+0660, "12" becomes
// U+0661 U+0662. No grouping separators are added.
QString localize(QString text, RLFormatLocale locale)
{
  if (locale != RLFormatLocale::Current)
    return text;
  const QLocale user;
  const QString point = user.decimalPoint();
  if (point != QLatin1String("."))
    text.replace(u'.', point);
  const QString zero = user.zeroDigit();
  if (zero != QLatin1String("0") && zero.size() == 1) {
    for (QChar &c : text)
      if (c >= u'0' && c <= u'9')
        c = QChar(zero.at(0).unicode() + (c.unicode() - '0'));
  }
  return text;
}

// Fills one conversion, or answers nullopt with a reason.
std::optional<QString> fill(const Spec &spec, const QVariant &arg, RLFormatLocale locale, QString *problem)
{
  const char16_t c = spec.conversion.unicode();
  switch (c) {
  case '@':
    // "%@" ignores precision and accepts any argument, an invalid one included.
    return pad(RLFormatDescription(arg), spec);
  case 's':
  case 'S': {
    if (arg.typeId() != QMetaType::QString && arg.typeId() != QMetaType::QByteArray) {
      *problem = QStringLiteral("%%%1 needs a text").arg(spec.conversion);
      return std::nullopt;
    }
    // The precision truncates in UTF-16 units.
    QString text = arg.typeId() == QMetaType::QString ? arg.toString() : QString::fromUtf8(arg.toByteArray());
    if (spec.precision >= 0)
      text.truncate(spec.precision);
    return pad(text, spec);
  }
  case 'c':
  case 'C': {
    char32_t code = 0;
    // Bool is refused here although isIntegerType accepts it. Integers must be code points outside
    // the surrogate range: 0xD800 fails, and 0x1F600 gives one character of two UTF-16 units.
    if (isIntegerType(arg) && arg.typeId() != QMetaType::Bool) {
      const qint64 v = arg.toLongLong();
      if (v < 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
        *problem = QStringLiteral("%%%1 needs a code point").arg(spec.conversion);
        return std::nullopt;
      }
      code = char32_t(v);
    } else if (arg.typeId() == QMetaType::QString && arg.toString().toUcs4().size() == 1) {
      code = arg.toString().toUcs4().first();
    } else {
      *problem = QStringLiteral("%%%1 needs a character").arg(spec.conversion);
      return std::nullopt;
    }
    return pad(QString::fromUcs4(&code, 1), spec);
  }
  case 'd':
  case 'i': {
    if (!isIntegerType(arg)) {
      *problem = QStringLiteral("%%%1 needs an integer").arg(spec.conversion);
      return std::nullopt;
    }
    // Unsigned values above qint64's maximum go out as %llu so they are not shown negative; 2^64-1
    // prints 18446744073709551615 rather than -1.
    if (isUnsignedType(arg) && arg.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
      return localize(cFormat(numericSpec(spec, "ll", u'u'), static_cast<unsigned long long>(arg.toULongLong())),
                      locale);
    return localize(cFormat(numericSpec(spec, "ll", u'd'), static_cast<long long>(arg.toLongLong())), locale);
  }
  case 'u':
  case 'x':
  case 'X':
  case 'o': {
    if (!isIntegerType(arg)) {
      *problem = QStringLiteral("%%%1 needs an integer").arg(spec.conversion);
      return std::nullopt;
    }
    quint64 v = isUnsignedType(arg) ? arg.toULongLong() : quint64(arg.toLongLong());
    // Masking copies C's argument widths. With no length, -1 under "%x" shows ffffffff; "%hx"
    // shows ffff and "%hhx" ff. Every other length ("l", "ll", "q", ...) keeps all 64 bits.
    if (spec.length.isEmpty())
      v &= 0xFFFFFFFFull;
    else if (spec.length == QLatin1String("h"))
      v &= 0xFFFFull;
    else if (spec.length == QLatin1String("hh"))
      v &= 0xFFull;
    QString text = cFormat(numericSpec(spec, "ll", spec.conversion), static_cast<unsigned long long>(v));
    // Only "%u" is localized, so hex and octal digits keep their ASCII form.
    return c == 'u' ? localize(text, locale) : text;
  }
  case 'f':
  case 'F':
  case 'e':
  case 'E':
  case 'g':
  case 'G':
  case 'a':
  case 'A': {
    double v = 0;
    // Integers are converted to double, so magnitudes above 2^53 may lose precision.
    if (isFloatType(arg))
      v = arg.toDouble();
    else if (isIntegerType(arg))
      v = isUnsignedType(arg) ? double(arg.toULongLong()) : double(arg.toLongLong());
    else {
      *problem = QStringLiteral("%%%1 needs a number").arg(spec.conversion);
      return std::nullopt;
    }
    // snprintf always gets a plain double with no length modifier, whatever spec.length holds ("L"
    // included).
    return localize(cFormat(numericSpec(spec, "", spec.conversion), v), locale);
  }
  default:
    *problem = QStringLiteral("unknown conversion %%%1").arg(spec.conversion);
    return std::nullopt;
  }
}

// Walks the format; `lenient` leaves conversions that cannot be filled as written instead of failing.
std::optional<QString> run(const QString &format, const QVariantList &args, RLFormatLocale locale, bool lenient,
                           QString *problem)
{
  QString out;
  out.reserve(format.size() + 16);
  // Counts sequential conversions only; positional ones don't advance it, so "%2$@ %@" takes
  // argument 2 and then argument 1.
  int next = 0;
  const qsizetype n = format.size();
  qsizetype i = 0;
  while (i < n) {
    const QChar ch = format.at(i);
    if (ch != u'%') {
      out.append(ch);
      ++i;
      continue;
    }
    const qsizetype start = i++;
    if (i < n && format.at(i) == u'%') {
      out.append(u'%');
      ++i;
      continue;
    }
    Spec spec;
    bool malformed = false;
    // Positional "n$".
    qsizetype j = i;
    int number = 0;
    // These digits are read tentatively: without a following "$", i stays put and the same digits
    // are read again as the width. Reading stops once the number reaches 100000, so a longer run
    // is never taken as a position.
    while (j < n && format.at(j).isDigit() && number < 100000)
      number = number * 10 + (format.at(j++).unicode() - '0');
    if (j < n && j > i && format.at(j) == u'$') {
      spec.position = number;
      i = j + 1;
      // Positions are 1-based, so "%0$" is refused.
      if (number == 0)
        malformed = true;
    }
    while (i < n && QStringView(u"-+ #0'").contains(format.at(i)))
      spec.flags.append(format.at(i++));
    // The "*" is not consumed here. It is then taken as the conversion character, so the refused
    // conversion ends right after it.
    if (i < n && format.at(i) == u'*')
      malformed = true;
    if (i < n && format.at(i).isDigit()) {
      spec.width = 0;
      while (i < n && format.at(i).isDigit()) {
        // Capped at 2^20 while parsing so the int cannot overflow; numericSpec and pad cap it
        // again at 4096.
        spec.width = qMin(spec.width * 10 + (format.at(i).unicode() - '0'), 1 << 20);
        ++i;
      }
    }
    if (i < n && format.at(i) == u'.') {
      ++i;
      spec.precision = 0;
      if (i < n && format.at(i) == u'*')
        malformed = true;
      while (i < n && format.at(i).isDigit()) {
        spec.precision = qMin(spec.precision * 10 + (format.at(i).unicode() - '0'), 1 << 20);
        ++i;
      }
    }
    // At most two length characters are kept: "%lld" gives "ll", while in "%llld" the third "l"
    // becomes the conversion, which fill rejects as unknown.
    while (i < n && QStringView(u"hlqLzjt").contains(format.at(i)) && spec.length.size() < 2)
      spec.length.append(format.at(i++));
    QString reason;
    if (i >= n) {
      reason = QStringLiteral("the format ends inside a conversion");
      malformed = true;
    } else {
      spec.conversion = format.at(i++);
    }
    // The raw conversion text, used both in the messages and as the lenient output.
    const QString written = format.mid(start, i - start);
    std::optional<QString> filled;
    if (!malformed) {
      // An index past the end of the arguments is reported rather than read; arguments that no
      // conversion uses are never looked at.
      const int index = spec.position > 0 ? spec.position - 1 : next++;
      if (index >= args.size())
        reason = QStringLiteral("no argument for %1").arg(written);
      else
        filled = fill(spec, args.at(index), locale, &reason);
    } else if (reason.isEmpty()) {
      reason = QStringLiteral("unsupported conversion %1").arg(written);
    }
    // In lenient mode the conversion text is copied as written and the walk goes on; the strict
    // path reports only the first failure.
    if (filled) {
      out.append(*filled);
    } else {
      if (!lenient) {
        if (problem)
          *problem = reason;
        return std::nullopt;
      }
      out.append(written);
    }
  }
  return out;
}

QString shortestDouble(double d)
{
  if (std::isnan(d))
    return QStringLiteral("nan");
  if (std::isinf(d))
    return d < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
  // FloatingPointShortest gives the fewest digits that read back as the same double, so 0.1 prints
  // "0.1". NaN and the infinities are spelled out above.
  return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

} // namespace

std::optional<QString> RLFormatChecked(const QString &format, const QVariantList &arguments, RLFormatLocale locale,
                                       QString *problem)
{
  return run(format, arguments, locale, false, problem);
}

QString RLFormatString(const QString &format, const QVariantList &arguments, RLFormatLocale locale)
{
  // run in lenient mode has no path that answers nullopt, so the optional always holds a value
  // here.
  return *run(format, arguments, locale, true, nullptr);
}

QString RLFormatDescription(const QVariant &value)
{
  // An invalid variant and a stored nullptr both read "(null)".
  if (!value.isValid() || value.typeId() == QMetaType::Nullptr)
    return QStringLiteral("(null)");
  switch (value.typeId()) {
  case QMetaType::QString:
    return value.toString();
  case QMetaType::Bool:
    return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
  case QMetaType::Double:
  case QMetaType::Float:
    return shortestDouble(value.toDouble());
  case QMetaType::QDateTime:
    // The date is converted to UTC first, which keeps the fixed "+0000" suffix true.
    return value.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"));
  case QMetaType::QUrl:
    return value.toUrl().toString();
  case QMetaType::QByteArray:
    // The length is the full size, but only the first 64 bytes are shown in hex.
    return QStringLiteral("{length = %1, bytes = 0x%2}")
        .arg(value.toByteArray().size())
        .arg(QString::fromLatin1(value.toByteArray().left(64).toHex()));
  case QMetaType::QStringList:
  case QMetaType::QVariantList:
  case QMetaType::QVariantMap:
  case QMetaType::QVariantHash: {
    // Containers become JSON. When that conversion fails or gives nothing, they fall through to
    // the generic cases below.
    const QByteArray json = RLPropertyList::dataFromValue(value, RLPropertyListFormat::JSON).value_or(QByteArray());
    if (!json.isEmpty())
      return QString::fromUtf8(json).trimmed();
    break;
  }
  default:
    break;
  }
  // Checked after the switch, since Bool was already handled there; unsigned values go through
  // toULongLong so large ones are not shown negative.
  if (isIntegerType(value))
    return isUnsignedType(value) ? QString::number(value.toULongLong()) : QString::number(value.toLongLong());
  if (value.metaType() == QMetaType::fromType<RLError>())
    return value.value<RLError>().longDescription();
  if (value.canConvert<QString>())
    return value.toString();
  // The last resort for values with no text form: the plain type name in angle brackets.
  return QStringLiteral("<%1>").arg(RLPlainTypeName(value.typeName()));
}

} // namespace velmora
