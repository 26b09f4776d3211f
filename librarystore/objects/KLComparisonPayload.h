#pragma once

#include "librarystore/objects/KLObjectIdentifier.h"

#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace velmora {

enum class KLComparisonPayloadType : qint64 { fileURL = 0, libraryURL = 1 };

// What the bitmap comparison service needs to load one photo: an image file, or a library and an asset uuid in it.
//
// The payload names any file or library the sender chooses, and the service opens it. The service must therefore
// accept payloads only from its parent: it is started over a socket pair (no listening endpoint) or checks its
// peer's credentials, never reachable by other processes.
class KLComparisonPayload
{
public:
  KLComparisonPayload(qint64 payloadType, std::optional<QUrl> fileURL, std::optional<QUrl> libraryURL,
                      std::optional<QString> libraryIdentifier, std::optional<QString> assetUuid);
  static KLComparisonPayload withFileURL(const QUrl &fileURL, const KLObjectIdentifier &assetIdentifier);
  static KLComparisonPayload withLibraryURL(const QUrl &libraryURL, const KLObjectIdentifier &assetIdentifier);

  qint64 payloadType() const { return m_payloadType; }
  const std::optional<QUrl> &fileURL() const { return m_fileURL; }
  const std::optional<QUrl> &libraryURL() const { return m_libraryURL; }
  // Kept locally, never sent.
  const std::optional<QString> &libraryIdentifier() const { return m_libraryIdentifier; }
  const std::optional<QString> &assetUuid() const { return m_assetUuid; }
  // Both the uuid and the library identifier, else none (so none after decoding).
  std::optional<KLObjectIdentifier> assetIdentifier() const;

  // The coded form: "payloadType" always; "fileURL" for type 0; "libraryURL" and "assetUuid" for type 1. URLs as
  // their absolute strings.
  QVariantMap encode() const;
  // Reads only the keys of the type; values of another kind read as absent. Never fails on the type.
  static KLComparisonPayload decode(const QVariantMap &coded);

private:
  qint64 m_payloadType;
  std::optional<QUrl> m_fileURL;
  std::optional<QUrl> m_libraryURL;
  std::optional<QString> m_libraryIdentifier;
  std::optional<QString> m_assetUuid;
};

} // namespace velmora
