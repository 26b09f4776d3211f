/*
 * Builds RLProgress objects whose one observable key, "localizedDescription", holds a status text
 * that is either set once at creation or copied from a followed RLProgressNode each time that node
 * reports a change of its description. Every later change goes through setLocalizedDescription,
 * which wraps the store in will/did change notifications so that observers of the key are told.
 */
#include "foundation/operations/RLProgress.h"

namespace velmora {

const RLKeyTable &RLProgress::staticKeyTable()
{
  // The table is built on the base observable's table, so the inherited keys remain registered
  // alongside "localizedDescription".
  static const RLKeyTable table =
      RLKeyTable(&RLObservable::staticKeyTable())
          .property(QStringLiteral("localizedDescription"), &RLProgress::localizedDescription,
                    &RLProgress::setLocalizedDescription);
  return table;
}

std::shared_ptr<RLProgress> RLProgress::withLocalizedDescription(const QString &text)
{
  auto progress = std::make_shared<RLProgress>();
  // Stored without change notifications, since nothing can observe the object before it is
  // returned.
  progress->m_localizedDescription.set(text);
  return progress;
}

std::shared_ptr<RLProgress> RLProgress::withProgress(std::shared_ptr<RLProgressNode> observed)
{
  auto result = std::make_shared<RLProgress>();
  result->m_progress = observed;
  // The callback captures only a weak reference, so the observation never keeps this object alive;
  // once it is gone, a late change does nothing.
  const std::weak_ptr<RLProgress> weakResult = result;
  result->m_observationManager.addObserverOfObject(
      observed.get(), RLProgressNode::kLocalizedDescription, 0, QString(),
      [weakResult, observed](RLObservable *, const RLKeyValueChangeRecord &) {
        if (auto strong = weakResult.lock()) {
          const QString text = observed->localizedDescription();
          // A null text from the node becomes the empty string, the same value the field starts
          // with.
          strong->setLocalizedDescription(text.isNull() ? QStringLiteral("") : text);
        }
      });
  return result;
}

RLProgress::~RLProgress()
{
  // Ends the observation of the followed node together with this object.
  m_observationManager.removeAllObservers();
}

QString RLProgress::localizedDescription() const
{
  return m_localizedDescription.get();
}

void RLProgress::setLocalizedDescription(const QString &text)
{
  willChangeValueForKey(QStringLiteral("localizedDescription"));
  m_localizedDescription.set(text);
  didChangeValueForKey(QStringLiteral("localizedDescription"));
}

} // namespace velmora
