/*
 * Formats the library's texts in three ways: a small printf-like substitution for texts that are
 * not looked up, lookups in the library's bundle by numeric id or by key, and the send retry count
 * read from user defaults. The bundle is found once and then shared by both lookups.
 */
#include "appleevents/AUTexts_p.h"

#include "foundation/defaults/RLLocalizedString.h"
#include "foundation/userdefaults/RLUserDefaults.h"

#include <algorithm>

namespace velmora {

QString AUFormatText(const QString &format, const QVariantList &arguments)
{
  QString out;
  qsizetype next = 0;
  for (qsizetype i = 0; i < format.size(); ++i) {
    const QChar c = format.at(i);
    // A '%' that is the last character is copied as it is.
    if (c != QLatin1Char('%') || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    qsizetype j = i + 1;
    // Any run of 'l' length modifiers is skipped, so "%d", "%ld" and "%lld" all format the same
    // way.
    while (j < format.size() && format.at(j) == QLatin1Char('l'))
      ++j;
    if (j >= format.size()) {
      // A format that ends in length modifiers is copied literally, so "50%l" stays "50%l".
      out += format.mid(i);
      break;
    }
    const QChar conversion = format.at(j);
    if (conversion == QLatin1Char('%')) {
      out += QLatin1Char('%');
      i = j;
      continue;
    }
    if (conversion != QLatin1Char('d') && conversion != QLatin1Char('x') && conversion != QLatin1Char('@') &&
        conversion != QLatin1Char('u')) {
      // For an unknown conversion only the '%' is copied here; the characters after it are copied
      // on later passes, so "%s" stays "%s" and uses up no argument.
      out += c;
      continue;
    }
    // Running out of arguments gives an invalid QVariant, which formats as 0 for numbers and
    // "(null)" for "%@", so the formatter never reads past the list.
    const QVariant argument = next < arguments.size() ? arguments.at(next) : QVariant();
    ++next;
    if (conversion == QLatin1Char('x'))
      out += QString::number(argument.toLongLong(), 16);
    else if (conversion == QLatin1Char('@'))
      out += argument.isValid() ? argument.toString() : QStringLiteral("(null)");
    else
      out += QString::number(argument.toLongLong());
    i = j;
  }
  return out;
}

namespace {

std::shared_ptr<RLBundle> libraryBundle()
{
  static const std::shared_ptr<RLBundle> bundle = RLBundle::bundleForLibrary(QStringLiteral("RLAppleEvents"));
  return bundle;
}

} // namespace

QString AULocalizedStringWithID(quint64 identifier, const QString &defaultFormat, const QVariantList &arguments)
{
  // Lookups by id format with the system locale; lookups by key format with none.
  return rl_localized_detail::lookupAndFormat(rl_localized_detail::keyForID(identifier), libraryBundle(), {},
                                              defaultFormat, arguments, RLFormatLocale::System);
}

QString AULocalizedStringWithKey(const QString &key, const QString &defaultFormat, const QVariantList &arguments)
{
  return rl_localized_detail::lookupAndFormat(key, libraryBundle(), {}, defaultFormat, arguments, RLFormatLocale::None);
}

int AUDefaultSendRetryCount()
{
  const qint64 retries = RLUserDefaults::standardUserDefaults().integerForKey(QStringLiteral("AESendRetry"));
  // A negative setting becomes 0 and anything above 1000 becomes 1000.
  return int(std::clamp<qint64>(retries, 0, 1000));
}

} // namespace velmora
