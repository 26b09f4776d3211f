#pragma once

// The object that answers the requests of one connection to the comparison service: the comparison size it was
// told, the photo libraries its payloads named (opened once each), and the comparisons themselves.
//
// Requests are taken on one at a time on the connection's reading thread, where the size is stored and each
// payload is checked and turned into its fetcher, so a comparison uses the size told before it and a payload that
// is refused is answered at once. The decoding and the comparison then run on the comparison queue, shared with
// the process's other connections, and each answers from there as it finishes.

#include "foundation/core/RLResult.h"
#include "platform/xpc/XPCService.h"
#include "services/duplicatematcher/ThumbnailFetcher.h"

#include <QHash>
#include <QVariant>

#include <memory>

namespace velmora {

class ComparisonQueue;
class PHPhotoLibrary;

class VelmoraDuplicateMatcher
{
public:
  explicit VelmoraDuplicateMatcher(ComparisonQueue &queue);

  // Takes one request of the protocol (duplicates/comparison/VelmoraDuplicateMatcherProtocol.h) on; a comparison
  // always answers (distance, absent) or (0, error).
  void handleRequest(const QString &method, const QVariantList &arguments, XPCReply reply);

  qint64 bitmapComparisonSize() const { return m_bitmapComparisonSize; }
  // The fetcher of one coded payload; fails with "Invalid payload" (no library URL), "Invalid payload (no
  // fileURL)", "Invalid payload type N" or the path checks of ThumbnailFetcher.h.
  RLResult<std::unique_ptr<ThumbnailFetcher>> fetcherForPayload(const QVariantMap &payload);
  // How many photo libraries this connection has opened.
  qsizetype openedLibraryCount() const { return m_photoLibraries.size(); }

  // The distance of the pictures of two fetchers, or the error of the first step that failed; an exception thrown
  // on the way is answered as the error the exception wrapper makes of it.
  static RLResult<float> compare(const ThumbnailFetcher &first, const ThumbnailFetcher &second);

private:
  ComparisonQueue &m_queue;
  qint64 m_bitmapComparisonSize = 4096;
  QHash<QString, std::shared_ptr<PHPhotoLibrary>> m_photoLibraries;
};

} // namespace velmora
