#pragma once

#include "foundation/dispatch/RLDispatchQueue.h"
#include "foundation/dispatch/RLProgressNode.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

namespace velmora {

// Helpers on progress trees.
// The name is the user-info entry "name" (a null text when absent).
QString RLProgressName(const RLProgressNode &progress);
void RLProgressSetName(RLProgressNode &progress, const QString &name);
// Names from the root down to this progress; an absent name reads "<unnamed>".
QStringList RLProgressNameChain(const std::shared_ptr<RLProgressNode> &progress);
std::shared_ptr<RLProgressNode> RLProgressRoot(const std::shared_ptr<RLProgressNode> &progress);
// "name", "parent" ("%p"), "completed" ("%lld/%lld (%f)") and "description"; absent name or description left out.
QVariantMap RLProgressDebugDictionary(const RLProgressNode &progress);
// The debug dictionary as compact JSON.
QString RLProgressCustomDescription(const RLProgressNode &progress);
// This progress at two spaces per indent, then each child one level deeper; no final line feed.
QString RLProgressHierarchyDescription(const std::shared_ptr<RLProgressNode> &progress, int indent = 0);
// Sets the status text here and on every ancestor up to the root.
void RLProgressUpdateLocalizedDescription(const std::shared_ptr<RLProgressNode> &progress, const QString &text);
void RLProgressUpdateLocalizedAdditionalDescription(const std::shared_ptr<RLProgressNode> &progress,
                                                    const QString &text);
void RLProgressIncrementCompletedUnitCount(RLProgressNode &progress);

// Copies a source progress into a destination progress on a queue every 0.2 seconds (first tick at once): the
// fraction scaled to 10000 units (the counts themselves while the source is indeterminate) and both status texts.
class RLProgressMirror : public std::enable_shared_from_this<RLProgressMirror>
{
public:
  // A null queue means the global queue of default priority. Ticks start at once.
  static std::shared_ptr<RLProgressMirror> create(std::shared_ptr<RLProgressNode> sourceProgress,
                                                  std::shared_ptr<RLProgressNode> destinationProgress,
                                                  std::shared_ptr<RLDispatchQueue> queue = nullptr);
  ~RLProgressMirror();

  void updateDestinationProgress();
  // Stops the ticks; the mirror keeps its progresses.
  void invalidate();
  bool isValid() const;

  const std::shared_ptr<RLProgressNode> &sourceProgress() const { return m_source; }
  const std::shared_ptr<RLProgressNode> &destinationProgress() const { return m_destination; }
  const std::shared_ptr<RLDispatchQueue> &queue() const { return m_queue; }
  QString description() const;

  RLProgressMirror(std::shared_ptr<RLProgressNode> source, std::shared_ptr<RLProgressNode> destination,
                   std::shared_ptr<RLDispatchQueue> queue);

private:
  const std::shared_ptr<RLProgressNode> m_source;
  const std::shared_ptr<RLProgressNode> m_destination;
  const std::shared_ptr<RLDispatchQueue> m_queue;
  RLSynchronized<std::shared_ptr<RLDispatchTimer>> m_timer;
};

} // namespace velmora
