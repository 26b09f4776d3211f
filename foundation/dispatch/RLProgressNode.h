#pragma once

#include "foundation/core/RLSynchronized.h"
#include "foundation/observation/RLObservable.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora {

// The progress object: unit counts, status texts and user info, a tree of children that each count for a pending
// number of the parent's units, and pausing and cancellation with handlers. Every member is safe to call from any
// thread. A progress is indeterminate while one of its counts is negative. When a child finishes (its completed
// count reaches its total) it leaves the tree and its pending units are added to the parent's completed count.
class RLProgressNode : public RLObservable
{
public:
  static std::shared_ptr<RLProgressNode> create(qint64 totalUnitCount = 0);
  explicit RLProgressNode(qint64 totalUnitCount = 0);
  ~RLProgressNode() override;
  RL_DECLARE_KEY_TABLE()

  std::shared_ptr<RLProgressNode> sharedFromThis()
  {
    return std::static_pointer_cast<RLProgressNode>(shared_from_this());
  }

  qint64 totalUnitCount() const;
  void setTotalUnitCount(qint64 count);
  qint64 completedUnitCount() const;
  void setCompletedUnitCount(qint64 count);
  // Own completed units plus each child's fraction of its pending units, over the total; 0 while indeterminate.
  double fractionCompleted() const;
  bool isIndeterminate() const;
  bool isFinished() const;

  // A null text is an absent status text.
  QString localizedDescription() const;
  void setLocalizedDescription(const QString &text);
  QString localizedAdditionalDescription() const;
  void setLocalizedAdditionalDescription(const QString &text);

  QVariantMap userInfo() const;
  QVariant userInfoValue(const QString &key) const;
  void setUserInfoValue(const QString &key, const QVariant &value);

  void addChild(const std::shared_ptr<RLProgressNode> &child, qint64 pendingUnitCount);
  std::vector<std::shared_ptr<RLProgressNode>> children() const;
  std::shared_ptr<RLProgressNode> parent() const;

  // Cancelling and pausing pass down to the children; the handlers run on the calling thread, outside any lock.
  void cancel();
  bool isCancelled() const;
  void pause();
  void resume();
  bool isPaused() const;
  void setCancellationHandler(std::function<void()> handler);
  void setPausingHandler(std::function<void()> handler);
  void setResumingHandler(std::function<void()> handler);

  // Key names under which changes are announced to observers.
  static const QString kTotalUnitCount;
  static const QString kCompletedUnitCount;
  static const QString kFractionCompleted;
  static const QString kLocalizedDescription;
  static const QString kLocalizedAdditionalDescription;
  static const QString kIsPaused;
  static const QString kIsCancelled;

private:
  struct Child
  {
    std::shared_ptr<RLProgressNode> node;
    qint64 pending;
  };

  void childDidFinish(const RLProgressNode *child);
  void finishIfComplete();
  // Runs `change` between the will and did announcements of the keys that are observed.
  void announce(std::initializer_list<QString> keys, const std::function<void()> &change);

  struct State
  {
    qint64 total;
    qint64 completed = 0;
    QString description;
    QString additionalDescription;
    QVariantMap userInfo;
    std::weak_ptr<RLProgressNode> parent;
    std::vector<Child> children;
    bool cancelled = false;
    bool paused = false;
    bool finishReported = false; // the parent has been told that this child finished
    bool reachedTotal = false;   // the completed count was last set to the total or more
    std::function<void()> cancellationHandler;
    std::function<void()> pausingHandler;
    std::function<void()> resumingHandler;
  };
  RLSynchronized<State> m_state;
};

} // namespace velmora
