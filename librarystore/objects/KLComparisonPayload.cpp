/*
 * Turns the comparison service's load request into a plain map and back. The two factories take
 * the type's URL and copy the asset's uuid and library identifier from an object identifier.
 * encode writes only the keys of the payload's type, and decode reads them back through urlValue,
 * leaving every other field empty. The library identifier never enters the map, so a decoded
 * payload has no asset identifier.
 */
#include "librarystore/objects/KLComparisonPayload.h"

namespace velmora {

namespace {

const QString kPayloadType = QStringLiteral("payloadType");
const QString kFileURL = QStringLiteral("fileURL");
const QString kLibraryURL = QStringLiteral("libraryURL");
const QString kAssetUuid = QStringLiteral("assetUuid");

// A URL stored as a QUrl is taken as it is. A string is parsed, and an empty or invalid result
// reads as none, as does any other value kind or a missing key.
std::optional<QUrl> urlValue(const QVariantMap &coded, const QString &key)
{
  const QVariant value = coded.value(key);
  if (value.typeId() == QMetaType::QUrl)
    return value.toUrl();
  if (value.typeId() == QMetaType::QString)
    if (const QUrl url(value.toString()); url.isValid() && !url.isEmpty())
      return url;
  return std::nullopt;
}

} // namespace

KLComparisonPayload::KLComparisonPayload(qint64 payloadType, std::optional<QUrl> fileURL,
                                         std::optional<QUrl> libraryURL, std::optional<QString> libraryIdentifier,
                                         std::optional<QString> assetUuid)
    : m_payloadType(payloadType), m_fileURL(std::move(fileURL)), m_libraryURL(std::move(libraryURL)),
      m_libraryIdentifier(std::move(libraryIdentifier)), m_assetUuid(std::move(assetUuid))
{}

KLComparisonPayload KLComparisonPayload::withFileURL(const QUrl &fileURL, const KLObjectIdentifier &assetIdentifier)
{
  return KLComparisonPayload(qint64(KLComparisonPayloadType::fileURL), fileURL, std::nullopt,
                             assetIdentifier.libraryIdentifier(), assetIdentifier.uuid());
}

KLComparisonPayload KLComparisonPayload::withLibraryURL(const QUrl &libraryURL,
                                                        const KLObjectIdentifier &assetIdentifier)
{
  return KLComparisonPayload(qint64(KLComparisonPayloadType::libraryURL), std::nullopt, libraryURL,
                             assetIdentifier.libraryIdentifier(), assetIdentifier.uuid());
}

std::optional<KLObjectIdentifier> KLComparisonPayload::assetIdentifier() const
{
  // Both parts are needed: a payload from either factory has them, and one from decode never does.
  if (!m_assetUuid || !m_libraryIdentifier)
    return std::nullopt;
  return KLObjectIdentifier(*m_assetUuid, *m_libraryIdentifier);
}

QVariantMap KLComparisonPayload::encode() const
{
  QVariantMap coded{{kPayloadType, m_payloadType}};
  // A file-URL payload carries only its URL; its asset uuid stays local.
  if (m_payloadType == qint64(KLComparisonPayloadType::fileURL)) {
    if (m_fileURL)
      coded.insert(kFileURL, m_fileURL->toString());
  } else if (m_payloadType == qint64(KLComparisonPayloadType::libraryURL)) {
    if (m_libraryURL)
      coded.insert(kLibraryURL, m_libraryURL->toString());
    if (m_assetUuid)
      coded.insert(kAssetUuid, *m_assetUuid);
  }
  return coded;
}

KLComparisonPayload KLComparisonPayload::decode(const QVariantMap &coded)
{
  const qint64 type = coded.value(kPayloadType).toLongLong();
  // An unknown type keeps its number and gets no fields, rather than failing.
  KLComparisonPayload payload(type, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  if (type == qint64(KLComparisonPayloadType::fileURL)) {
    payload.m_fileURL = urlValue(coded, kFileURL);
  } else if (type == qint64(KLComparisonPayloadType::libraryURL)) {
    payload.m_libraryURL = urlValue(coded, kLibraryURL);
    if (const QVariant uuid = coded.value(kAssetUuid); uuid.typeId() == QMetaType::QString)
      payload.m_assetUuid = uuid.toString();
  }
  return payload;
}

} // namespace velmora
