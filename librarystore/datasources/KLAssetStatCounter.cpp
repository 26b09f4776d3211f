/*
 * Publishes the counter's result under the observable key "countingResult" and runs the count as a
 * background task whose outcome is handed back on the main thread. Inside the task, startCounting
 * builds a multi-collection observer and sums the statistics of its fetch results. Then, on the
 * main thread, it stores the observer, sets the result and clears the task record. The stored
 * observer is what marks the count as finished.
 */
#include "librarystore/datasources/KLAssetStatCounter.h"

#include "foundation/dispatch/RLTask.h"
#include "foundation/runtime/RLMainThread.h"
#include "librarystore/store/KLAssetStatistics.h"

namespace velmora {

const RLKeyTable &KLAssetStatCounter::staticKeyTable()
{
  // The result as {"totalSize", "photoCount", "videoCount"}, or {"error": description}; absent before a count.
  static const RLKeyTable table =
      RLKeyTable(&RLObservable::staticKeyTable())
          .computed<KLAssetStatCounter>("countingResult", [](const auto &counter) {
            const auto result = counter.countingResult();
            if (!result)
              return QVariant();
            if (!*result)
              return QVariant(QVariantMap{{QStringLiteral("error"), result->error().localizedDescription()}});
            const KLAssetStats &stats = **result;
            return QVariant(QVariantMap{{QStringLiteral("totalSize"), stats.totalSize},
                                        {QStringLiteral("photoCount"), stats.assetCount.photoCount},
                                        {QStringLiteral("videoCount"), stats.assetCount.videoCount}});
          });
  return table;
}

std::shared_ptr<KLAssetStatCounter> KLAssetStatCounter::make(std::vector<KLCollectionPtr> collections)
{
  return std::make_shared<KLAssetStatCounter>(std::move(collections));
}

KLAssetStatCounter::KLAssetStatCounter(std::vector<KLCollectionPtr> collections) : m_collections(std::move(collections))
{}

KLAssetStatCounter::~KLAssetStatCounter() = default;

void KLAssetStatCounter::setCountingResult(std::optional<RLResult<KLAssetStats>> result)
{
  // Making the change inside changeValueForKey is what lets key observers hear of the new value.
  changeValueForKey(QStringLiteral("countingResult"), [&] { m_countingResult.set(std::move(result)); });
}

void KLAssetStatCounter::startCounting()
{
  // Only a completed count stores the observer, so its presence means the count is done.
  if (m_observer.get())
    return;
  // The task holds the counter until it ends.
  auto self = std::static_pointer_cast<KLAssetStatCounter>(shared_from_this());
  m_countingTask.set(RLTask::run([self] {
    auto observer = KLMultiCollectionObserver::make(self->m_collections);
    observer->setDelegate(self);
    const auto fetchResults = observer->startObserving();
    // Without fetch results nothing is posted: the task record stays and the result remains none.
    if (!fetchResults)
      return;
    KLAssetStats stats;
    for (const auto &[identifier, fetchResult] : *fetchResults) {
      // Checked once per fetch result, so a cancel is noticed between them.
      RLTask::checkCancellation();
      // Null fetch results add nothing to the sum.
      if (fetchResult)
        stats += KLAssetStatsOfFetchResult(*fetchResult);
    }
    RLPostToMainThread([self, observer, stats] {
      self->m_observer.set(observer);
      self->setCountingResult(RLResult<KLAssetStats>(stats));
      self->m_countingTask.set(nullptr);
    });
  }));
}

void KLAssetStatCounter::cancelCounting()
{
  if (const std::shared_ptr<RLTask> task = m_countingTask.get())
    task->cancel();
}

} // namespace velmora
