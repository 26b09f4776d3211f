#pragma once

// The object that answers the requests of one connection to the comparison service: the comparison size it was
// told, the photo libraries its payloads named (opened once each), and the comparisons themselves.

#include "foundation/core/RLResult.h"
#include "services/duplicatematcher/ThumbnailFetcher.h"

#include <QHash>
#include <QVariant>

#include <memory>

namespace velmora {

class PHPhotoLibrary;

class VelmoraDuplicateMatcher
{
public:
  // Answers one request of the protocol (duplicates/comparison/VelmoraDuplicateMatcherProtocol.h); a comparison
  // always answers (distance, absent) or (0, error).
  RLResult<QVariantList> handleRequest(const QString &method, const QVariantList &arguments);

  qint64 bitmapComparisonSize() const { return m_bitmapComparisonSize; }
  // The distance of the pictures of two coded payloads, or the error of the first step that failed.
  RLResult<float> performComparison(const QVariantMap &firstPayload, const QVariantMap &secondPayload);
  // The fetcher of one coded payload; fails with "Invalid payload" (no library URL), "Invalid payload (no
  // fileURL)", "Invalid payload type N" or the path checks of ThumbnailFetcher.h.
  RLResult<std::unique_ptr<ThumbnailFetcher>> fetcherForPayload(const QVariantMap &payload);
  // How many photo libraries this connection has opened.
  qsizetype openedLibraryCount() const { return m_photoLibraries.size(); }

private:
  qint64 m_bitmapComparisonSize = 4096;
  QHash<QString, std::shared_ptr<PHPhotoLibrary>> m_photoLibraries;
};

} // namespace velmora
