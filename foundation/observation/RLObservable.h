#pragma once

#include "foundation/core/RLIndexSet.h"
#include "foundation/observation/RLKeyValueCoding.h"
#include "foundation/observation/RLObservationToken.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velmora {

// Option bits of a key-value observation.
using RLKeyValueObservingOptions = quint32;
enum RLKeyValueObservingOption : quint32 {
  RLKeyValueObservingOptionNew = 0x01,     // the record carries the new value
  RLKeyValueObservingOptionOld = 0x02,     // the record carries the old value
  RLKeyValueObservingOptionInitial = 0x04, // one delivery during registration, with the current value as new value
  RLKeyValueObservingOptionPrior = 0x08,   // one extra delivery before each change, with isPrior set
};

// Kind of a change. Any number may be held (records can come from outside); 1 to 4 are the known kinds.
enum RLKeyValueChangeKind : quint32 {
  RLKeyValueChangeSetting = 1,     // the whole value was replaced
  RLKeyValueChangeInsertion = 2,   // elements inserted into an ordered to-many property
  RLKeyValueChangeRemoval = 3,     // elements removed
  RLKeyValueChangeReplacement = 4, // elements replaced
};

// What an observation task receives. Old and new values are invalid QVariants when not asked for (or, for old
// values, when no will-change preceded the change); a property that was or becomes absent has RLNullValue().
// For insertions and replacements the new value is the list of the new elements, for removals and replacements
// the old value is the list of the removed elements; for settings they are the whole values.
struct RLKeyValueChangeRecord
{
  RLKeyValueChangeKind kind = RLKeyValueChangeSetting;
  QVariant oldValue;
  QVariant newValue;
  std::optional<RLIndexSet> indexes; // positions of a to-many change: in the new list for insertions, else the old
  bool isPrior = false;              // the delivery made before the change

  RLKeyValueChangeKind changeKind() const { return kind; }
  std::optional<RLIndexSet> changedIndexes() const { return indexes; }

  // The old or new value converted to T; nullopt when absent or not a T.
  template <class T>
  std::optional<T> oldValueAs() const
  {
    return oldValue.isValid() && !oldValue.isNull() ? RLFromVariant<T>(oldValue) : std::nullopt;
  }
  template <class T>
  std::optional<T> newValueAs() const
  {
    return newValue.isValid() && !newValue.isNull() ? RLFromVariant<T>(newValue) : std::nullopt;
  }
};

} // namespace velmora

Q_DECLARE_METATYPE(velmora::RLKeyValueChangeRecord)

namespace velmora {

class RLObservable;
using RLObservablePtr = std::shared_ptr<RLObservable>;

// Called with the observed object and the change, synchronously on the thread that made the change (and during
// the registration for the Initial delivery).
using RLKeyValueObservingTask = std::function<void(RLObservable *object, const RLKeyValueChangeRecord &change)>;
// Called with an element of a to-many property, the sub key path that changed on it and the change.
using RLSubKeyPathObservingTask =
    std::function<void(RLObservable *element, const QString &subKeyPath, const RLKeyValueChangeRecord &change)>;

namespace rl_observation_detail {
struct Core;
}
class ZHObserverTrampoline;

// An object whose keys can be observed. Setters announce changes with willChangeValueForKey/didChangeValueForKey
// (or setValueNotifying/changeValueForKey, which do both); observers are called on the changing thread, outside
// every lock of the object. Observations hold the object weakly: a token that outlives its object does nothing.
// The observers are not copied with the object.
class RLObservable : public RLKeyValueCoding
{
public:
  RLObservable();
  RLObservable(const RLObservable &other);
  RLObservable &operator=(const RLObservable &other);
  ~RLObservable() override;

  // Observes a key path ("a.b.c"; later steps are followed through nested observables). The observation lasts as
  // long as the returned token. A key that declares the key paths it depends on (RLKeyTable::dependsOn) is also
  // reported changed, with its own old and new values, whenever one of those changes.
  RLObservationToken observeKeyPath(const QString &keyPath, RLKeyValueObservingOptions options,
                                    RLKeyValueObservingTask task);

  // Announcing a change of a whole value.
  void willChangeValueForKey(const QString &key);
  void didChangeValueForKey(const QString &key);
  // Announcing a change of elements of an ordered to-many property (a QVariantList value) at the given indexes.
  void willChange(RLKeyValueChangeKind kind, const RLIndexSet &indexes, const QString &key);
  void didChange(RLKeyValueChangeKind kind, const RLIndexSet &indexes, const QString &key);
  // Runs `change` between the will and did announcements of the key.
  void changeValueForKey(const QString &key, const std::function<void()> &change);
  template <class V, class U>
  void setValueNotifying(const QString &key, V &member, U &&value)
  {
    willChangeValueForKey(key);
    member = std::forward<U>(value);
    didChangeValueForKey(key);
  }

  // Expires when the object is destroyed; lets a holder of a plain pointer find out whether it may still use it.
  std::weak_ptr<const void> observationLifetime() const;

  // Whether anyone observes the key (as the first step of its key path).
  bool hasObserversForKey(const QString &key) const;

  // Registrations found again by key path and identifier (a null identifier is a registration of its own). A new
  // registration under the same key path and identifier replaces, and so ends, the earlier one.
  void addObserverForKeyPath(const QString &keyPath, RLKeyValueObservingOptions options, const QString &identifier,
                             RLKeyValueObservingTask task);
  void addObserverForKeyPath(const QString &keyPath, const QString &identifier, RLKeyValueObservingTask task);
  void addObserverForKeyPath(const QString &keyPath, RLKeyValueObservingTask task);
  // Ends the registration. A missing one is reported with a warning and changes nothing; answers whether one ended.
  bool removeObserverForKeyPath(const QString &keyPath, const QString &identifier);

  // Observes each sub key path on every element of the to-many property `key`, following insertions and removals.
  void addObserverForKey(const QString &key, const QStringList &subKeyPaths, RLKeyValueObservingOptions options,
                         RLSubKeyPathObservingTask task);
  void removeObserverForKey(const QString &key, const QStringList &subKeyPaths);
  // Applies one change of the to-many property to the element registrations: removed elements first, then added.
  void updateObservationsWithChange(const RLKeyValueChangeRecord &change, const QStringList &subKeyPaths,
                                    RLKeyValueObservingOptions options, const QString &identifier,
                                    const RLSubKeyPathObservingTask &task);

  // The registration key "%p:%@:%@" of target address, key path and identifier ("(null)" when absent).
  static QString keyForTarget(const void *target, const QString &keyPath, const QString &identifier);
  static QString observationIdentifierForSubKeyPaths(const QStringList &subKeyPaths);
  // The registration keys in place; empty and absent when no registration exists.
  QStringList observationDictionaryKeys() const;
  bool hasObservationDictionary() const;

  static const RLKeyTable &staticKeyTable() { return RLKeyValueCoding::staticKeyTable(); }

private:
  friend class ZHObserverTrampoline;
  // `expanding`: the keys whose dependencies are being observed on the way here, so a circle of declarations ends.
  RLObservationToken observeKeyPath(const QString &keyPath, RLKeyValueObservingOptions options,
                                    RLKeyValueObservingTask task, const QStringList &expanding);
  // The shared observation core, made by the first observation, registration or lifetime asked for: most objects
  // are never observed, and a store makes hundreds of thousands of them.
  rl_observation_detail::Core &core() const;
  // Null until then; set once, and the core lives until this object goes.
  mutable std::atomic<rl_observation_detail::Core *> m_core{nullptr};
};

// One registration made through addObserverForKeyPath.
class ZHObserverTrampoline
{
public:
  ZHObserverTrampoline(RLObservable *observee, const QString &keyPath, RLKeyValueObservingOptions options,
                       RLKeyValueObservingTask task);
  ~ZHObserverTrampoline();
  // The first call ends the registration; later calls do nothing.
  void cancelObservation();
  QString keyPath() const { return m_keyPath; }
  QString description() const;

private:
  const void *m_observee;
  QString m_keyPath;
  RLObservationToken m_token;
  std::once_flag m_cancelled;
};

// The sets of elements added to and removed from a list value by a change (comparing elements for equality); values
// that are not lists count as no elements.
void RLKeyValueChangeGetAddedAndRemovedObjects(const RLKeyValueChangeRecord &change, QVariantList *added,
                                               QVariantList *removed);

// Runs `body` on the main thread (waiting for it from other threads) while recording the keys it reads from
// observables held by shared pointers; calls `onChange` once, on the main thread, after the first change of any of
// them. Observation does not continue by itself: a caller that wants more calls again from `onChange`.
void RLRunWithMainThreadObservationTracking(const std::function<void()> &body, std::function<void()> onChange);

// The same, answering what `apply` answers.
template <class Apply>
auto withMainThreadObservationTracking(Apply &&apply, std::function<void()> onChange) -> decltype(apply())
{
  using Result = decltype(apply());
  if constexpr (std::is_void_v<Result>) {
    RLRunWithMainThreadObservationTracking(std::forward<Apply>(apply), std::move(onChange));
  } else {
    std::optional<Result> result;
    RLRunWithMainThreadObservationTracking([&] { result.emplace(apply()); }, std::move(onChange));
    return std::move(*result);
  }
}

} // namespace velmora
