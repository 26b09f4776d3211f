/*
 * Serves the duplicate matcher's requests. One request sets the comparison size for fetchers made
 * later, one ends the process at once, and one compares two payloads. For a comparison, each
 * payload is first checked and turned into a thumbnail fetcher on the calling thread, so a bad
 * payload is answered straight away. Only then is a block queued that decodes both pictures,
 * measures their distance and answers. Photo libraries are kept per path and shared by the
 * fetchers of later payloads.
 */
#include "services/duplicatematcher/VelmoraDuplicateMatcher.h"

#include "duplicates/comparison/KLBitmapDistance.h"
#include "duplicates/comparison/VelmoraDuplicateMatcherProtocol.h"
#include "foundation/files/RLSystemFunctions.h"
#include "librarystore/objects/KLComparisonPayload.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "services/duplicatematcher/ComparisonQueue.h"

#include <cstdlib>

namespace velmora {

namespace P = VelmoraDuplicateMatcherProtocol;

namespace {

// A failed comparison is answered as distance 0.0 with the error record second. A success carries
// the distance alone, so callers tell the two apart by the second element.
QVariantList failedComparison(const RLError &error)
{
  return QVariantList{0.0, XPCRecordFromError(error)};
}

} // namespace

VelmoraDuplicateMatcher::VelmoraDuplicateMatcher(ComparisonQueue &queue) : m_queue(queue)
{}

void VelmoraDuplicateMatcher::handleRequest(const QString &method, const QVariantList &arguments, XPCReply reply)
{
  if (method == P::SetBitmapComparisonSize) {
    // The size is read by fetcherForPayload when each fetcher is built. Comparisons already queued
    // keep the size they were made with.
    m_bitmapComparisonSize = arguments.value(0).toLongLong();
    reply(QVariantList{});
    return;
  }
  if (method == P::ShutDown)
    std::_Exit(0); // nothing is answered; comparisons still running or waiting are abandoned
  if (method != P::PerformComparison) {
    reply(RLFailure(XPCError(XPCErrorReplyInvalid, method)));
    return;
  }
  // The second payload is not looked at when the first is refused.
  auto first = fetcherForPayload(arguments.value(0).toMap());
  if (!first) {
    reply(failedComparison(first.error()));
    return;
  }
  auto second = fetcherForPayload(arguments.value(1).toMap());
  if (!second) {
    reply(failedComparison(second.error()));
    return;
  }
  // std::function needs a copyable callable, so the unique fetchers become shared pointers before
  // they are captured. The reply is sent later, from the queue's thread.
  m_queue.addBlock([first = std::shared_ptr<ThumbnailFetcher>(std::move(*first)),
                    second = std::shared_ptr<ThumbnailFetcher>(std::move(*second)), reply = std::move(reply)] {
    const auto distance = compare(*first, *second);
    reply(distance ? QVariantList{double(*distance)} : failedComparison(distance.error()));
  });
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
    // operator[] adds an empty entry for a new path, which is then filled in. If the library
    // cannot be made, the entry stays null and the next payload for that path tries again.
    std::shared_ptr<PHPhotoLibrary> &library = m_photoLibraries[*path];
    if (!library)
      library = PHPhotoLibrary::initWithPhotoLibraryURL(*path);
    // A payload with no asset uuid is passed on with an empty identifier rather than being refused
    // here.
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

RLResult<float> VelmoraDuplicateMatcher::compare(const ThumbnailFetcher &first, const ThumbnailFetcher &second)
{
  float distance = 0;
  RLResult<> outcome = RLWrapExceptionInErrorOrReturnError([&]() -> RLResult<> {
    // One after the other: the queue runs comparisons side by side already, and its width bounds the decoders.
    auto firstImage = first.fetchThumbnail();
    if (!firstImage)
      return RLFailure(firstImage.error());
    auto secondImage = second.fetchThumbnail();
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
