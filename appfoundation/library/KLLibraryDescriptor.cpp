/*
 * Builds, encodes and describes the value that names a library, and gathers the identifiers of a
 * task's descriptor group. Each descriptor makes its library info from its URL when built, shared
 * by its copies. decode reads "identifier", "url" and "name" in turn, stops at the first error and
 * rejects a URL that is not a valid local file URL; encode writes the same keys with the URL's
 * encoded text, so an encoded descriptor decodes back.
 */
#include "appfoundation/library/KLLibraryDescriptor.h"

#include "appfoundation/coding/KLDictionaryDecoder.h"
#include "appfoundation/helpers/KLLibraryHelpers.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "appleevents/AUObjectSpecifier.h"
#include "foundation/core/RLStringUtils.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace velmora {

KLLibraryDescriptor::KLLibraryDescriptor(QString identifier, QUrl url, QString name)
    : m_identifier(std::move(identifier)), m_url(std::move(url)), m_name(std::move(name)),
      m_libraryInfo(std::make_shared<const KLLibraryInfo>(m_url))
{}

KLLibraryDescriptor KLLibraryDescriptor::dummy(const QString &name)
{
  const auto photos = KLPhotoAppInfo::photosAppInfo();
  // With no photo application info the URL is empty.
  const QUrl url = photos ? photos->defaultLibraryURLForExtensionOptions(0) : QUrl();
  return KLLibraryDescriptor(UUIDString(), url, name);
}

std::shared_ptr<AUObjectSpecifier> KLLibraryDescriptor::objectSpecifierForLibraryIdentifier(const QString &identifier)
{
  // The application's own class ('capp') holds its "libraries" ('Libr') by unique id.
  return AUObjectSpecifier::uniqueIDSpecifierWithContainer(nullptr, AUCode("Libr"), identifier);
}

RLResult<KLLibraryDescriptor> KLLibraryDescriptor::decode(KLDecoder &decoder)
{
  auto container = decoder.container();
  if (!container)
    return RLFailure(container.error());
  auto identifier = container->decode<QString>(QStringLiteral("identifier"));
  if (!identifier)
    return RLFailure(identifier.error());
  auto url = container->decode<QString>(QStringLiteral("url"));
  if (!url)
    return RLFailure(url.error());
  const QUrl parsed(*url, QUrl::StrictMode);
  if (!parsed.isValid() || !parsed.isLocalFile())
    return RLFailure(RLError::errorWithDescription(
        QStringLiteral("Invalid URL string at %1: value %2").arg(QStringLiteral("[url]"), *url)));
  auto name = container->decode<QString>(QStringLiteral("name"));
  if (!name)
    return RLFailure(name.error());
  return KLLibraryDescriptor(*identifier, parsed, *name);
}

RLResult<KLLibraryDescriptor> KLLibraryDescriptor::decode(const QVariantMap &archive)
{
  return KLDictionaryDecoder().decode<KLLibraryDescriptor>(archive);
}

QVariantMap KLLibraryDescriptor::encode() const
{
  return {{QStringLiteral("identifier"), m_identifier},
          {QStringLiteral("url"), QString::fromUtf8(m_url.toEncoded())},
          {QStringLiteral("name"), m_name}};
}

QVariantMap KLLibraryDescriptor::debugDictionary() const
{
  // "__self__" holds this object's address in hex, so two equal copies still describe differently.
  return {{QStringLiteral("__self__"), QStringLiteral("<KLLibraryDescriptor: 0x%1>").arg(quintptr(this), 0, 16)},
          {QStringLiteral("identifier"), m_identifier},
          {QStringLiteral("url"), QString::fromUtf8(m_url.toEncoded())},
          {QStringLiteral("name"), m_name}};
}

QString KLLibraryDescriptor::description() const
{
  return QString::fromUtf8(
      QJsonDocument(QJsonObject::fromVariantMap(debugDictionary())).toJson(QJsonDocument::Indented));
}

QString KLLibraryDescriptor::descriptionWithLocale() const
{
  return QStringLiteral("\u201D%1\u201D: %2 (%3)").arg(m_name, m_identifier, KLPathOfURL(m_url));
}

QVariantMap KLLibraryDescriptor::breadcrumbData() const
{
  return {{QStringLiteral("name"), m_name},
          {QStringLiteral("identifier"), m_identifier},
          {QStringLiteral("path"), KLPathOfURL(m_url)}};
}

size_t qHash(const KLLibraryDescriptor &descriptor, size_t seed)
{
  // The same three fields as operator==, so equal descriptors hash alike.
  return qHashMulti(seed, descriptor.identifier(), descriptor.url(), descriptor.name());
}

QSet<QString> KLLibraryDescriptorGroup::sourceLibraryIdentifiers() const
{
  QSet<QString> identifiers;
  for (const KLLibraryDescriptor &descriptor : sourceDescriptors)
    identifiers.insert(descriptor.identifier());
  return identifiers;
}

QSet<QString> KLLibraryDescriptorGroup::allLibraryIdentifiers() const
{
  QSet<QString> identifiers = sourceLibraryIdentifiers();
  // The set drops the destination's identifier when it is also a source.
  if (destinationDescriptor)
    identifiers.insert(destinationDescriptor->identifier());
  return identifiers;
}

} // namespace velmora
