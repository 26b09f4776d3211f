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

RLProgressNode::RLProgressNode(qint64 totalUnitCount) : m_total(totalUnitCount)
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
  std::lock_guard lock(m_mutex);
  return m_total;
}

void RLProgressNode::setTotalUnitCount(qint64 count)
{
  if (totalUnitCount() == count)
    return;
  announce({kTotalUnitCount, kFractionCompleted}, [&] {
    std::lock_guard lock(m_mutex);
    m_total = count;
  });
}

qint64 RLProgressNode::completedUnitCount() const
{
  std::lock_guard lock(m_mutex);
  return m_completed;
}

void RLProgressNode::setCompletedUnitCount(qint64 count)
{
  announce({kCompletedUnitCount, kFractionCompleted}, [&] {
    std::lock_guard lock(m_mutex);
    m_completed = count;
  });
  std::unique_lock lock(m_mutex);
  finishIfComplete(lock);
}

// Called with the lock held; releases it.
void RLProgressNode::finishIfComplete(std::unique_lock<std::mutex> &lock)
{
  const bool finished = m_total >= 0 && m_completed >= 0 && m_completed >= m_total;
  m_reachedTotal = finished;
  std::shared_ptr<RLProgressNode> parent;
  if (finished && !m_finishReported) {
    parent = m_parent.lock();
    if (parent)
      m_finishReported = true;
  }
  lock.unlock();
  if (parent)
    parent->childDidFinish(this);
}

void RLProgressNode::childDidFinish(const RLProgressNode *child)
{
  std::shared_ptr<RLProgressNode> keepAlive;
  std::unique_lock lock(m_mutex);
  const auto it = std::find_if(m_children.begin(), m_children.end(),
                               [child](const Child &entry) { return entry.node.get() == child; });
  if (it == m_children.end())
    return;
  keepAlive = it->node;
  const qint64 pending = it->pending;
  m_children.erase(it);
  lock.unlock();
  announce({kCompletedUnitCount, kFractionCompleted}, [&] {
    std::lock_guard changeLock(m_mutex);
    m_completed += pending;
  });
  lock.lock();
  finishIfComplete(lock);
}

double RLProgressNode::fractionCompleted() const
{
  qint64 total;
  double done;
  bool reachedTotal;
  std::vector<Child> children;
  {
    std::lock_guard lock(m_mutex);
    total = m_total;
    reachedTotal = m_reachedTotal;
    done = static_cast<double>(m_completed);
    if (total < 0 || m_completed < 0)
      return 0.0;
    children = m_children;
  }
  if (total == 0)
    return reachedTotal ? 1.0 : 0.0;
  for (const Child &child : children)
    done += std::clamp(child.node->fractionCompleted(), 0.0, 1.0) * static_cast<double>(child.pending);
  return std::min(done / static_cast<double>(total), 1.0);
}

bool RLProgressNode::isIndeterminate() const
{
  std::lock_guard lock(m_mutex);
  return m_total < 0 || m_completed < 0;
}

bool RLProgressNode::isFinished() const
{
  std::lock_guard lock(m_mutex);
  return m_total >= 0 && m_completed >= 0 && m_completed >= m_total && (m_total > 0 || m_reachedTotal);
}

QString RLProgressNode::localizedDescription() const
{
  std::lock_guard lock(m_mutex);
  return m_description;
}

void RLProgressNode::setLocalizedDescription(const QString &text)
{
  announce({kLocalizedDescription}, [&] {
    std::lock_guard lock(m_mutex);
    m_description = text;
  });
}

QString RLProgressNode::localizedAdditionalDescription() const
{
  std::lock_guard lock(m_mutex);
  return m_additionalDescription;
}

void RLProgressNode::setLocalizedAdditionalDescription(const QString &text)
{
  announce({kLocalizedAdditionalDescription}, [&] {
    std::lock_guard lock(m_mutex);
    m_additionalDescription = text;
  });
}

QVariantMap RLProgressNode::userInfo() const
{
  std::lock_guard lock(m_mutex);
  return m_userInfo;
}

QVariant RLProgressNode::userInfoValue(const QString &key) const
{
  std::lock_guard lock(m_mutex);
  return m_userInfo.value(key);
}

void RLProgressNode::setUserInfoValue(const QString &key, const QVariant &value)
{
  std::lock_guard lock(m_mutex);
  if (value.isValid())
    m_userInfo.insert(key, value);
  else
    m_userInfo.remove(key);
}

void RLProgressNode::addChild(const std::shared_ptr<RLProgressNode> &child, qint64 pendingUnitCount)
{
  if (!child || child.get() == this)
    return;
  bool cancelled;
  bool paused;
  {
    std::lock_guard lock(m_mutex);
    m_children.push_back({child, pendingUnitCount});
    cancelled = m_cancelled;
    paused = m_paused;
  }
  {
    std::lock_guard lock(child->m_mutex);
    child->m_parent = std::static_pointer_cast<RLProgressNode>(shared_from_this());
    child->m_finishReported = false;
  }
  if (cancelled)
    child->cancel();
  else if (paused)
    child->pause();
}

std::vector<std::shared_ptr<RLProgressNode>> RLProgressNode::children() const
{
  std::lock_guard lock(m_mutex);
  std::vector<std::shared_ptr<RLProgressNode>> result;
  result.reserve(m_children.size());
  for (const Child &child : m_children)
    result.push_back(child.node);
  return result;
}

std::shared_ptr<RLProgressNode> RLProgressNode::parent() const
{
  std::lock_guard lock(m_mutex);
  return m_parent.lock();
}

void RLProgressNode::cancel()
{
  std::function<void()> handler;
  std::vector<Child> children;
  {
    std::lock_guard lock(m_mutex);
    if (m_cancelled)
      return;
    handler = m_cancellationHandler;
    children = m_children;
  }
  announce({kIsCancelled}, [&] {
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
  });
  if (handler)
    handler();
  for (const Child &child : children)
    child.node->cancel();
}

bool RLProgressNode::isCancelled() const
{
  std::lock_guard lock(m_mutex);
  return m_cancelled;
}

void RLProgressNode::pause()
{
  std::function<void()> handler;
  std::vector<Child> children;
  {
    std::lock_guard lock(m_mutex);
    if (m_paused)
      return;
    handler = m_pausingHandler;
    children = m_children;
  }
  announce({kIsPaused}, [&] {
    std::lock_guard lock(m_mutex);
    m_paused = true;
  });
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
    std::lock_guard lock(m_mutex);
    if (!m_paused)
      return;
    handler = m_resumingHandler;
    children = m_children;
  }
  announce({kIsPaused}, [&] {
    std::lock_guard lock(m_mutex);
    m_paused = false;
  });
  if (handler)
    handler();
  for (const Child &child : children)
    child.node->resume();
}

bool RLProgressNode::isPaused() const
{
  std::lock_guard lock(m_mutex);
  return m_paused;
}

void RLProgressNode::setCancellationHandler(std::function<void()> handler)
{
  std::lock_guard lock(m_mutex);
  m_cancellationHandler = std::move(handler);
}

void RLProgressNode::setPausingHandler(std::function<void()> handler)
{
  std::lock_guard lock(m_mutex);
  m_pausingHandler = std::move(handler);
}

void RLProgressNode::setResumingHandler(std::function<void()> handler)
{
  std::lock_guard lock(m_mutex);
  m_resumingHandler = std::move(handler);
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
  for (auto it = observed.rbegin(); it != observed.rend(); ++it)
    didChangeValueForKey(**it);
}

} // namespace velmora
