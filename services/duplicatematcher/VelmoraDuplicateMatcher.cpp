#include "services/duplicatematcher/VelmoraDuplicateMatcher.h"

#include "duplicates/comparison/KLBitmapDistance.h"
#include "duplicates/comparison/VelmoraDuplicateMatcherProtocol.h"
#include "foundation/files/RLSystemFunctions.h"
#include "librarystore/objects/KLComparisonPayload.h"
#include "platform/photos/PHPhotoLibrary.h"

#include <cstdlib>
#include <future>

namespace velmora {

namespace P = VelmoraDuplicateMatcherProtocol;

RLResult<QVariantList> VelmoraDuplicateMatcher::handleRequest(const QString &method, const QVariantList &arguments)
{
  if (method == P::SetBitmapComparisonSize) {
    m_bitmapComparisonSize = arguments.value(0).toLongLong();
    return QVariantList{};
  }
  if (method == P::ShutDown)
    std::_Exit(0); // nothing is answered; comparisons still waiting are abandoned
  if (method == P::PerformComparison) {
    const auto distance = performComparison(arguments.value(0).toMap(), arguments.value(1).toMap());
    if (!distance)
      return QVariantList{0.0, XPCRecordFromError(distance.error())};
    return QVariantList{double(*distance)};
  }
  return RLFailure(XPCError(XPCErrorReplyInvalid, method));
}

RLResult<std::unique_ptr<ThumbnailFetcher>> VelmoraDuplicateMatcher::fetcherForPayload(const QVariantMap &coded)
{
  const KLComparisonPayload payload = KLComparisonPayload::decode(coded);
  const double size = double(m_bitmapComparisonSize);
  switch (payload.payloadType()) {
  case qint64(KLComparisonPayloadType::libraryURL): {
    if (!payload.libraryURL())
      return RLFailure(ServiceError(QStringLiteral("Invalid payload")));
    auto path = ServiceCheckedLibraryPath(*payload.libraryURL());
    if (!path)
      return RLFailure(path.error());
    std::shared_ptr<PHPhotoLibrary> &library = m_photoLibraries[*path];
    if (!library)
      library = PHPhotoLibrary::initWithPhotoLibraryURL(*path);
    return std::unique_ptr<ThumbnailFetcher>(
        std::make_unique<LibraryThumbnailFetcher>(library, payload.assetUuid().value_or(QString()), size));
  }
  case qint64(KLComparisonPayloadType::fileURL): {
    if (!payload.fileURL())
      return RLFailure(ServiceError(QStringLiteral("Invalid payload (no fileURL)")));
    auto path = ServiceCheckedFilePath(*payload.fileURL());
    if (!path)
      return RLFailure(path.error());
    return std::unique_ptr<ThumbnailFetcher>(std::make_unique<FileThumbnailFetcher>(*path, size));
  }
  default:
    return RLFailure(ServiceError(QStringLiteral("Invalid payload type %1").arg(payload.payloadType())));
  }
}

RLResult<float> VelmoraDuplicateMatcher::performComparison(const QVariantMap &firstPayload,
                                                           const QVariantMap &secondPayload)
{
  auto first = fetcherForPayload(firstPayload);
  if (!first)
    return RLFailure(first.error());
  auto second = fetcherForPayload(secondPayload);
  if (!second)
    return RLFailure(second.error());

  float distance = 0;
  RLResult<> outcome = RLWrapExceptionInErrorOrReturnError([&]() -> RLResult<> {
    // The two pictures decode at the same time; the first one's error is the answer when both fail.
    auto secondFetch = std::async(std::launch::async, [&] { return (*second)->fetchThumbnail(); });
    auto firstImage = (*first)->fetchThumbnail();
    auto secondImage = secondFetch.get();
    if (!firstImage)
      return RLFailure(firstImage.error());
    if (!secondImage)
      return RLFailure(secondImage.error());
    auto comparison = KLCompareBitmaps(*firstImage, *secondImage, false, ServiceError);
    if (!comparison)
      return RLFailure(comparison.error());
    distance = comparison->distance;
    return {};
  });
  if (!outcome)
    return RLFailure(outcome.error());
  return distance;
}

} // namespace velmora
