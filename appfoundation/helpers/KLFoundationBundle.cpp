/*
 * Looks up this library's resource bundle by name on each call and reads localized texts from its
 * default table. Plural texts run the table's entry through KLFormatPluralPattern and fall back to
 * the key followed by the count.
 */
#include "appfoundation/helpers/KLFoundationBundle.h"

#include "appfoundation/helpers/KLText.h"
#include "foundation/defaults/RLBundle.h"

namespace velmora {

std::shared_ptr<RLBundle> KLFoundationBundle()
{
  return RLBundle::bundleForLibrary(QStringLiteral("VelmoraFoundation"));
}

QString KLFoundationLocalizedString(const QString &key, const QString & /*comment*/)
{
  return KLFoundationBundle()->localizedStringForKey(key, QString());
}

QString KLFoundationLocalizedPluralString(const QString &key, qint64 count, const QString & /*comment*/)
{
  const std::optional<QString> pattern = KLFoundationBundle()->lookupLocalizedString(key);
  if (pattern) {
    if (std::optional<QString> text = KLFormatPluralPattern(*pattern, count))
      return *text;
  }
  // A missing entry or a refused pattern for key "photos" with count 3 gives "photos 3".
  return key + QLatin1Char(' ') + QString::number(count);
}

} // namespace velmora
