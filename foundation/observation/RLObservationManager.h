#pragma once

#include "foundation/core/RLSynchronized.h"
#include "foundation/observation/RLNotificationCenter.h"
#include "foundation/observation/RLObject.h"
#include "foundation/observation/RLObservable.h"

#include <QHash>
#include <QSet>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora {

// The record of one key-value observation made through a manager. The target is not kept alive: the record also
// holds the target's lifetime, so that a target that went first is recognised instead of used.
class RLObservationInfo
{
public:
  RLObservationInfo(RLObservable *target, const QString &keyPath, const QString &identifier);
  static RLObservationInfo infoWithTarget(RLObservable *target, const QString &keyPath, const QString &identifier)
  {
    return RLObservationInfo(target, keyPath, identifier);
  }

  // The target while it lives, else null.
  RLObservable *target() const;
  const void *targetAddress() const { return m_target; }
  const QString &keyPath() const { return m_keyPath; }
  const QString &identifier() const { return m_identifier; }

  // A record naming the target by address only, for finding records again; never reads the target, which may have
  // gone.
  static RLObservationInfo probe(const void *target, const QString &keyPath, const QString &identifier);

  // Same target (identity), identifier and key path.
  bool isEqual(const RLObservationInfo &other) const;
  friend bool operator==(const RLObservationInfo &a, const RLObservationInfo &b) { return a.isEqual(b); }

  QVariantMap debugDictionary() const;
  QString description() const;

private:
  RLObservable *m_target = nullptr;
  std::weak_ptr<const void> m_lifetime;
  QString m_keyPath;
  QString m_identifier;
};

// A publisher: subscribing with a value handler and a completion handler (a none error when it finished, the error
// when it failed) answers the subscription's token.
template <class T>
using RLPublisher = std::function<RLObservationToken(std::function<void(const T &)> receiveValue,
                                                     std::function<void(const RLError &)> receiveCompletion)>;
// Runs a block somewhere (RLPostToMainThread, a queue); an empty scheduler delivers where the publisher emits.
using RLScheduler = std::function<void(std::function<void()>)>;

// Holds every observation one owner makes: key-value observations (by target, key path and identifier),
// notification observations (by centre, name and sender) and subscriptions. All end together in
// removeAllObservers, which the destructor runs, so an owner only has to release its manager.
// Any thread may call the manager. Its lock is recursive because tasks delivered inside an add (Initial) and the
// sub-key-path bookkeeping call back into the manager.
class RLObservationManager : public RLObject
{
public:
  RLObservationManager();
  ~RLObservationManager() override;
  RLObservationManager(const RLObservationManager &) = delete;
  RLObservationManager &operator=(const RLObservationManager &) = delete;

  // Key-value observations.
  void addObserverOfObject(RLObservable *object, const QString &keyPath, RLKeyValueObservingOptions options,
                           const QString &identifier, RLKeyValueObservingTask task);
  void addObserverOfObject(RLObservable *object, const QString &keyPath, RLKeyValueObservingTask task);
  // A will/did pair: the will task receives the prior delivery, the did task every other; either may be empty. The
  // pair occupies the identifier-less registration of (object, key path).
  void addObserverOfObject(RLObservable *object, const QString &keyPath, RLKeyValueObservingTask willChangeTask,
                           RLKeyValueObservingTask didChangeTask);
  void addObserverOfObject(RLObservable *object, const QString &keyPath, RLKeyValueObservingOptions options,
                           RLKeyValueObservingTask willChangeTask, RLKeyValueObservingTask didChangeTask);
  // Ends the registration and forgets its records. A registration that is not there is logged and ignored; so is a
  // target that has already gone.
  void removeObserverOfObject(RLObservable *object, const QString &keyPath, const QString &identifier = QString());

  // Sub key paths of every element of the to-many property `keyPath`.
  void addObserverOfObject(RLObservable *object, const QString &keyPath, const QStringList &subKeyPaths,
                           RLKeyValueObservingOptions options, const QString &identifier,
                           RLSubKeyPathObservingTask task);
  void removeObserverOfObject(RLObservable *object, const QString &keyPath, const QStringList &subKeyPaths,
                              const QString &identifier = QString());
  // Applies one change of the to-many property; `identifier` is already derived.
  void updateObservationsForObject(RLObservable *object, const RLKeyValueChangeRecord &change,
                                   const QStringList &subKeyPaths, RLKeyValueObservingOptions options,
                                   const QString &identifier, const RLSubKeyPathObservingTask &task);

  // Notification observations; a null name or sender means "any". The task runs on the posting thread. Adding
  // again for the same (centre, name, sender) replaces the earlier registration.
  void addObserverForNotificationCenter(const std::shared_ptr<RLNotificationCenter> &center, const QString &name,
                                        const void *object, RLNotificationTask task);
  void removeObserverForNotificationCenter(const std::shared_ptr<RLNotificationCenter> &center, const QString &name,
                                           const void *object);

  void removeAllObservers();
  void removeAllCancellables();

  // Subscriptions. A token stored twice is held once.
  void storeCancellable(const RLObservationToken &token);
  void dropCancellable(const RLObservationToken &token);
  qsizetype cancellableCount() const;

  // Subscribes to a publisher; values (and the completion, when a handler is given) are delivered through the
  // scheduler, or where the publisher emits them. The subscription is held until the publisher completes or
  // removeAllObservers runs.
  template <class T>
  void receiveFromPublisher(const RLPublisher<T> &publisher, const RLScheduler &scheduler,
                            std::function<void(const RLError &)> receiveCompletion,
                            std::function<void(const T &)> receiveValue)
  {
    auto box = std::make_shared<RLSynchronized<BoxedToken>>();
    auto onValue = [scheduler, receiveValue](const T &value) {
      if (!receiveValue)
        return;
      if (scheduler)
        scheduler([receiveValue, value] { receiveValue(value); });
      else
        receiveValue(value);
    };
    // The completion may arrive, or be run by the scheduler, after the manager has gone: it reaches the
    // subscription set only while that lives.
    std::weak_ptr<CancellableSlot> slot = m_cancellables;
    auto onCompletion = [slot, box, scheduler, receiveCompletion](const RLError &completion) {
      auto finish = [slot, box, receiveCompletion, completion] {
        if (auto token = takeToken(*box)) {
          if (auto strongSlot = slot.lock())
            dropFrom(*strongSlot, *token);
        }
        if (receiveCompletion)
          receiveCompletion(completion);
      };
      if (scheduler)
        scheduler(finish);
      else
        finish();
    };
    RLObservationToken token = publisher(onValue, onCompletion);
    // A publisher that completed during the subscription leaves nothing to hold.
    if (putToken(*box, token))
      storeCancellable(token);
  }

  // Calls `task` at once with the current value at the key path and with the new value after every change; held as
  // a subscription.
  void addObserver(RLObservable *object, const QString &keyPath, std::function<void(const QVariant &value)> task);

  void withObservationLock(const std::function<void()> &block);
  // The tokens registered with the centre and not yet removed.
  QSet<RLObservationToken> tokensForNotificationCenter(const std::shared_ptr<RLNotificationCenter> &center) const;
  QString identifierForInputIdentifier(const QString &identifier) const;
  QString identifierForNotificationCenter(const std::shared_ptr<RLNotificationCenter> &center, const QString &name,
                                          const void *object) const;

  // The base dictionary plus "observationInfos": the records' descriptions.
  QVariantMap debugDictionary() const override;

private:
  // A subscription's token, met by its completion, which may come first (during the subscription).
  struct BoxedToken
  {
    std::optional<RLObservationToken> token;
    bool completed = false;
  };
  // Holds the token unless the subscription has completed; answers whether it did.
  static bool putToken(RLSynchronized<BoxedToken> &box, const RLObservationToken &token);
  // Marks the subscription completed and answers the token held, if any.
  static std::optional<RLObservationToken> takeToken(RLSynchronized<BoxedToken> &box);

  void addKeyValueObservation(RLObservable *object, const QString &keyPath, RLKeyValueObservingOptions options,
                              const QString &derivedIdentifier, RLKeyValueObservingTask task);
  void removeKeyValueObservation(RLObservable *object, const QString &keyPath, const QString &derivedIdentifier);

  // Recursive, and not an RLSynchronized, because it is held across calls that come back here on the same thread:
  // an add delivers Initial changes to tasks (the sub-key-path bookkeeping adds and removes element observations
  // from them), and withObservationLock runs a caller's block that uses the manager.
  mutable std::recursive_mutex m_observationLock;
  std::vector<RLObservationInfo> m_observationInfos;
  QHash<QString, RLObservationToken> m_tokensByIdentifier;
  QHash<RLNotificationCenter *, std::pair<std::shared_ptr<RLNotificationCenter>, QSet<RLObservationToken>>>
      m_tokensByNotificationCenter;
  // The subscription set, shared so that a late completion can find out whether it still exists.
  using CancellableSlot = RLSynchronized<QSet<RLObservationToken>>;
  static void dropFrom(CancellableSlot &slot, const RLObservationToken &token);
  const std::shared_ptr<CancellableSlot> m_cancellables = std::make_shared<CancellableSlot>();
};

} // namespace velmora
