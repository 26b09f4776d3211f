/*
 * Supplies the default bitmap comparator and the video test used to confirm tree candidates. The
 * comparator is backed by a comparison service created per call, and videos match on equal size
 * and close known durations.
 */
#include "duplicates/pipeline/KLFindBKTreeMatchesOperation.h"

#include "duplicates/comparison/KLBitmapComparisonService.h"

namespace velmora {

KLBitmapComparator KLBitmapComparisonServiceComparator(const std::shared_ptr<RLLogger> &logger)
{
  std::shared_ptr<KLBitmapComparisonService> service = KLBitmapComparisonService::create();
  service->setLogger(logger);
  // The lambda captures the service's shared pointer, so the service lives as long as any copy of
  // the comparator.
  return [service](const KLComparisonPayload &first, const KLComparisonPayload &second) {
    return service->performComparisonSync(first, second);
  };
}

QString KLVideoInfo::description() const
{
  return QStringLiteral("duration %1, fileSize %2").arg(duration).arg(fileSize);
}

bool KLVideoInfo::durationsMatch(const KLVideoInfo &a, const KLVideoInfo &b)
{
  // For example, durations 10.0 and 10.4 with equal sizes match only when the threshold is above
  // 0.4.
  if (a.duration == 0 || b.duration == 0 || a.fileSize != b.fileSize)
    return false;
  return std::abs(a.duration - b.duration) <
         RLUserDefaults::standardUserDefaults().doubleForKey(QStringLiteral("videoDurationMatchThreshold"));
}

} // namespace velmora
