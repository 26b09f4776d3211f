/*
 * Every field of a progress node lives in one locked State, and each observable change goes
 * through `announce`, which brackets the mutation with will/did notifications for observed keys
 * only. A parent holds its children strongly along with the number of its own units each stands
 * for, while each child points back weakly. When a child's completed count reaches its total,
 * `finishIfComplete` tells the parent, which drops the child and adds its pending units to its own
 * count, possibly cascading upward. `fractionCompleted` weighs each remaining child by its pending
 * units. Cancel, pause and resume copy the handler and children under the lock, then act and
 * recurse outside it.
 */
#include "foundation/dispatch/RLProgressNode.h"

#include <QVarLengthArray>

#include <algorithm>

namespace velmora {

const QString RLProgressNode::kTotalUnitCount = QStringLiteral("totalUnitCount");
const QString RLProgressNode::kCompletedUnitCount = QStringLiteral("completedUnitCount");
const QString RLProgressNode::kFractionCompleted = QStringLiteral("fractionCompleted");
const QString RLProgressNode::kLocalizedDescription = QStringLiteral("localizedDescription");
const QString RLProgressNode::kLocalizedAdditionalDescription = QStringLiteral("localizedAdditionalDescription");
const QString RLProgressNode::kIsPaused = QStringLiteral("isPaused");
const QString RLProgressNode::kIsCancelled = QStringLiteral("isCancelled");

std::shared_ptr<RLProgressNode> RLProgressNode::create(qint64 totalUnitCount)
{
  return std::make_shared<RLProgressNode>(totalUnitCount);
}

RLProgressNode::RLProgressNode(qint64 totalUnitCount) : m_state(State{totalUnitCount})
{}

RLProgressNode::~RLProgressNode() = default;

const RLKeyTable &RLProgressNode::staticKeyTable()
{
  static const RLKeyTable table =
      RLKeyTable(&RLObservable::staticKeyTable())
          .property(kTotalUnitCount, &RLProgressNode::totalUnitCount, &RLProgressNode::setTotalUnitCount)
          .property(kCompletedUnitCount, &RLProgressNode::completedUnitCount, &RLProgressNode::setCompletedUnitCount)
          .property(kFractionCompleted, &RLProgressNode::fractionCompleted)
          .property(QStringLiteral("isIndeterminate"), &RLProgressNode::isIndeterminate)
          .property(QStringLiteral("isFinished"), &RLProgressNode::isFinished)
          .property(kLocalizedDescription, &RLProgressNode::localizedDescription,
                    &RLProgressNode::setLocalizedDescription)
          .property(kLocalizedAdditionalDescription, &RLProgressNode::localizedAdditionalDescription,
                    &RLProgressNode::setLocalizedAdditionalDescription)
          .property(kIsPaused, &RLProgressNode::isPaused)
          .property(kIsCancelled, &RLProgressNode::isCancelled)
          .property(QStringLiteral("userInfo"), &RLProgressNode::userInfo);
  return table;
}

qint64 RLProgressNode::totalUnitCount() const
{
  return m_state.readLocked()->total;
}

void RLProgressNode::setTotalUnitCount(qint64 count)
{
  // Setting the same total announces nothing.
  if (totalUnitCount() == count)
    return;
  announce({kTotalUnitCount, kFractionCompleted}, [&] { m_state.writeLocked()->total = count; });
}

qint64 RLProgressNode::completedUnitCount() const
{
  return m_state.readLocked()->completed;
}

void RLProgressNode::setCompletedUnitCount(qint64 count)
{
  // There is no equality check here: setting the same count announces again and rechecks
  // finishing.
  announce({kCompletedUnitCount, kFractionCompleted}, [&] { m_state.writeLocked()->completed = count; });
  finishIfComplete();
}

// Tells the parent, outside the lock, once the count reached the total.
void RLProgressNode::finishIfComplete()
{
  const std::shared_ptr<RLProgressNode> parent = m_state.write([](State &state) {
    // Example: total 10 and completed 10 finish, and so do total 0 and completed 0; a negative
    // count never finishes.
    const bool finished = state.total >= 0 && state.completed >= 0 && state.completed >= state.total;
    state.reachedTotal = finished;
    std::shared_ptr<RLProgressNode> parent;
    // `finishReported` is set only once a parent exists, so a node that reached its total before
    // it had a parent reports after `addChild` on its next count update.
    if (finished && !state.finishReported) {
      parent = state.parent.lock();
      if (parent)
        state.finishReported = true;
    }
    return parent;
  });
  // The call happens after the child's lock is released, since the parent takes its own lock and
  // may in turn notify its own parent.
  if (parent)
    parent->childDidFinish(this);
}

void RLProgressNode::childDidFinish(const RLProgressNode *child)
{
  std::shared_ptr<RLProgressNode> keepAlive;
  qint64 pending = 0;
  {
    auto state = m_state.writeLocked();
    const auto it = std::find_if(state->children.begin(), state->children.end(),
                                 [child](const Child &entry) { return entry.node.get() == child; });
    // A child no longer in the list is ignored.
    if (it == state->children.end())
      return;
    // Erasing the entry may drop the child's last strong reference; holding it here delays the
    // child's destruction until after the lock is released.
    keepAlive = it->node;
    pending = it->pending;
    state->children.erase(it);
  }
  // Example: total 100, completed 30, and a child with 50 pending that finishes gives 80.
  announce({kCompletedUnitCount, kFractionCompleted}, [&] { m_state.writeLocked()->completed += pending; });
  finishIfComplete();
}

double RLProgressNode::fractionCompleted() const
{
  qint64 total;
  double done;
  bool reachedTotal;
  std::vector<Child> children;
  {
    const auto state = m_state.readLocked();
    total = state->total;
    reachedTotal = state->reachedTotal;
    done = static_cast<double>(state->completed);
    if (total < 0 || state->completed < 0)
      return 0.0;
    // The children are copied so their fractions are read without holding this lock.
    children = state->children;
  }
  // A total of zero reads as 1.0 only after a completed count of zero or more was set.
  if (total == 0)
    return reachedTotal ? 1.0 : 0.0;
  for (const Child &child : children)
    done += std::clamp(child.node->fractionCompleted(), 0.0, 1.0) * static_cast<double>(child.pending);
  return std::min(done / static_cast<double>(total), 1.0);
}

bool RLProgressNode::isIndeterminate() const
{
  const auto state = m_state.readLocked();
  return state->total < 0 || state->completed < 0;
}

bool RLProgressNode::isFinished() const
{
  const auto state = m_state.readLocked();
  // A total of zero counts as finished only after a completed count was set, so a fresh node with
  // total 0 is not finished.
  return state->total >= 0 && state->completed >= 0 && state->completed >= state->total &&
         (state->total > 0 || state->reachedTotal);
}

QString RLProgressNode::localizedDescription() const
{
  return m_state.readLocked()->description;
}

void RLProgressNode::setLocalizedDescription(const QString &text)
{
  announce({kLocalizedDescription}, [&] { m_state.writeLocked()->description = text; });
}

QString RLProgressNode::localizedAdditionalDescription() const
{
  return m_state.readLocked()->additionalDescription;
}

void RLProgressNode::setLocalizedAdditionalDescription(const QString &text)
{
  announce({kLocalizedAdditionalDescription}, [&] { m_state.writeLocked()->additionalDescription = text; });
}

QVariantMap RLProgressNode::userInfo() const
{
  return m_state.readLocked()->userInfo;
}

QVariant RLProgressNode::userInfoValue(const QString &key) const
{
  return m_state.readLocked()->userInfo.value(key);
}

void RLProgressNode::setUserInfoValue(const QString &key, const QVariant &value)
{
  auto state = m_state.writeLocked();
  // An invalid QVariant removes the key; user info changes are not announced.
  if (value.isValid())
    state->userInfo.insert(key, value);
  else
    state->userInfo.remove(key);
}

void RLProgressNode::addChild(const std::shared_ptr<RLProgressNode> &child, qint64 pendingUnitCount)
{
  // A null child or the node itself is ignored.
  if (!child || child.get() == this)
    return;
  bool cancelled;
  bool paused;
  {
    auto state = m_state.writeLocked();
    // This lock is released before the child's lock is taken, so the two are never held together.
    state->children.push_back({child, pendingUnitCount});
    cancelled = state->cancelled;
    paused = state->paused;
  }
  {
    auto parent = std::static_pointer_cast<RLProgressNode>(shared_from_this());
    auto childState = child->m_state.writeLocked();
    childState->parent = std::move(parent);
    // The flag is reset so that a child which had already reported to an earlier parent can report
    // to this one.
    childState->finishReported = false;
  }
  // A new child takes on the parent's cancelled or paused state.
  if (cancelled)
    child->cancel();
  else if (paused)
    child->pause();
}

std::vector<std::shared_ptr<RLProgressNode>> RLProgressNode::children() const
{
  const auto state = m_state.readLocked();
  std::vector<std::shared_ptr<RLProgressNode>> result;
  result.reserve(state->children.size());
  for (const Child &child : state->children)
    result.push_back(child.node);
  return result;
}

std::shared_ptr<RLProgressNode> RLProgressNode::parent() const
{
  return m_state.readLocked()->parent.lock();
}

void RLProgressNode::cancel()
{
  std::function<void()> handler;
  std::vector<Child> children;
  {
    auto state = m_state.writeLocked();
    // A node already cancelled returns here, so the handler and the cascade do not run again.
    if (state->cancelled)
      return;
    handler = state->cancellationHandler;
    children = state->children;
  }
  announce({kIsCancelled}, [&] { m_state.writeLocked()->cancelled = true; });
  if (handler)
    handler();
  for (const Child &child : children)
    child.node->cancel();
}

bool RLProgressNode::isCancelled() const
{
  return m_state.readLocked()->cancelled;
}

void RLProgressNode::pause()
{
  std::function<void()> handler;
  std::vector<Child> children;
  {
    auto state = m_state.writeLocked();
    if (state->paused)
      return;
    handler = state->pausingHandler;
    children = state->children;
  }
  announce({kIsPaused}, [&] { m_state.writeLocked()->paused = true; });
  if (handler)
    handler();
  for (const Child &child : children)
    child.node->pause();
}

void RLProgressNode::resume()
{
  std::function<void()> handler;
  std::vector<Child> children;
  {
    auto state = m_state.writeLocked();
    // Only a paused node resumes, and the resume passes down to every current child.
    if (!state->paused)
      return;
    handler = state->resumingHandler;
    children = state->children;
  }
  announce({kIsPaused}, [&] { m_state.writeLocked()->paused = false; });
  if (handler)
    handler();
  for (const Child &child : children)
    child.node->resume();
}

bool RLProgressNode::isPaused() const
{
  return m_state.readLocked()->paused;
}

void RLProgressNode::setCancellationHandler(std::function<void()> handler)
{
  m_state.writeLocked()->cancellationHandler = std::move(handler);
}

void RLProgressNode::setPausingHandler(std::function<void()> handler)
{
  m_state.writeLocked()->pausingHandler = std::move(handler);
}

void RLProgressNode::setResumingHandler(std::function<void()> handler)
{
  m_state.writeLocked()->resumingHandler = std::move(handler);
}

void RLProgressNode::announce(std::initializer_list<QString> keys, const std::function<void()> &change)
{
  // The hot path (a worker updating counts nobody observes) skips the announcements altogether.
  QVarLengthArray<const QString *, 4> observed;
  for (const QString &key : keys) {
    if (hasObserversForKey(key))
      observed.append(&key);
  }
  for (const QString *key : observed)
    willChangeValueForKey(*key);
  change();
  // The did notifications come in the reverse order of the will notifications, so each key's pair
  // nests inside the previous one.
  for (auto it = observed.rbegin(); it != observed.rend(); ++it)
    didChangeValueForKey(**it);
}

} // namespace velmora
