#pragma once

// Counts the photos, videos and bytes of several collections once, in the background, and publishes the sum for
// the interface.

#include "foundation/core/RLSynchronized.h"
#include "foundation/observation/RLObservable.h"
#include "librarystore/datasources/KLMultiCollectionObserver.h"
#include "librarystore/objects/KLAsset.h"

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class RLTask;

// Made with `make`. The count runs as a task over a multi-collection observer of the collections; a finished count
// is kept for good (changes of the collections do not redo it) and announced as "countingResult" on the main thread.
// A cancelled count, or one whose observer found nothing, records nothing, so startCounting counts again.
class KLAssetStatCounter : public RLObservable, public KLMultiCollectionObserverDelegate
{
public:
  RL_DECLARE_KEY_TABLE()
  static std::shared_ptr<KLAssetStatCounter> make(std::vector<KLCollectionPtr> collections);
  explicit KLAssetStatCounter(std::vector<KLCollectionPtr> collections);
  ~KLAssetStatCounter() override;

  const std::vector<KLCollectionPtr> &collections() const { return m_collections; }
  // None until a count has finished.
  std::optional<RLResult<KLAssetStats>> countingResult() const { return m_countingResult.get(); }
  void setCountingResult(std::optional<RLResult<KLAssetStats>> result);
  std::shared_ptr<KLMultiCollectionObserver> multiCollectionObserver() const { return m_observer.get(); }
  std::shared_ptr<RLTask> countingTask() const { return m_countingTask.get(); }

  // Nothing once a count has finished; otherwise a new counting task, recorded in place of any earlier one (which
  // goes on running).
  void startCounting();
  // Cancels the recorded task; the record stays.
  void cancelCounting();

  // A finished count is not redone: the observer's reports change nothing.
  void multiCollectionObserverDidAddCollection(KLMultiCollectionObserver &, const KLCollectionPtr &,
                                               const KLFetchResultPtr &) override
  {}
  void multiCollectionObserverDidRemoveCollection(KLMultiCollectionObserver &, const KLCollectionPtr &) override {}
  void multiCollectionObserverFetchResultDidChange(KLMultiCollectionObserver &, const KLFetchResultPtr &,
                                                   const KLFetchResultChangeDetails &) override
  {}

private:
  const std::vector<KLCollectionPtr> m_collections;
  RLSynchronized<std::optional<RLResult<KLAssetStats>>> m_countingResult;
  RLSynchronized<std::shared_ptr<KLMultiCollectionObserver>> m_observer;
  RLSynchronized<std::shared_ptr<RLTask>> m_countingTask;
};

} // namespace velmora
