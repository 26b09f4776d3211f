/*
 * Joins bundle lookup with formatting: a translation that exists and differs from the fallback is
 * filled strictly, and in every other case the fallback is filled leniently.
 */
#include "foundation/defaults/RLLocalizedString.h"

namespace velmora {

QString rl_localized_detail::keyForID(quint64 identifier)
{
  // An identifier becomes its decimal digits as the key, so 42 gives "42".
  return QString::number(identifier);
}

QString rl_localized_detail::lookupAndFormat(const QString &key, const std::shared_ptr<RLBundle> &bundle,
                                             const QString &table, const QString &fallback,
                                             const QVariantList &arguments, RLFormatLocale locale)
{
  // A null bundle means the main bundle.
  const std::shared_ptr<RLBundle> source = bundle ? bundle : RLBundle::mainBundle();
  const std::optional<QString> translated = source->lookupLocalizedString(key, table);
  // A translation equal to the fallback is skipped, and one whose conversions don't fit the
  // arguments also ends in the fallback text.
  if (translated && *translated != fallback) {
    if (std::optional<QString> filled = RLFormatChecked(*translated, arguments, locale))
      return *filled;
  }
  return RLFormatString(fallback, arguments, locale);
}

QString RLLocalizedStringWithArgs(const QString &key, const QString & /*comment*/, const QVariantList &arguments)
{
  // The key doubles as the fallback text, and the comment is ignored.
  return rl_localized_detail::lookupAndFormat(key, nullptr, {}, key, arguments, RLFormatLocale::Current);
}

} // namespace velmora
