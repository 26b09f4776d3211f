/*
 * Holds either an in-memory picture or a URL in one variant; each accessor returns an empty value
 * when the other case is held.
 */
#include "hashing/image/TWKImageStorage.h"

namespace velmora {

QImage TWKImageStorage::imageValue() const
{
  if (const auto *image = std::get_if<QImage>(&m_value))
    return *image;
  return {};
}

QUrl TWKImageStorage::urlValue() const
{
  if (const auto *url = std::get_if<QUrl>(&m_value))
    return *url;
  return {};
}

QString TWKImageStorage::description() const
{
  if (const auto *image = std::get_if<QImage>(&m_value)) {
    if (image->isNull())
      return QStringLiteral("image(QImage(null))");
    return QStringLiteral("image(QImage(%1 x %2))").arg(image->width()).arg(image->height());
  }
  // Reached only for a URL, because the picture case has already returned above.
  return QStringLiteral("url(%1)").arg(std::get<QUrl>(m_value).toString());
}

} // namespace velmora
