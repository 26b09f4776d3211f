#include "foundation/observation/RLObservable.h"

#include "foundation/core/RLSynchronized.h"
#include "foundation/observation/RLObservationTracking_p.h"
#include "foundation/runtime/RLMainThread.h"

#include <QDebug>

#include <atomic>
#include <thread>
#include <unordered_set>
#include <vector>

namespace velmora {

// ---------------------------------------------------------------------------------------------------------------
// Observation core

namespace rl_observation_detail {

struct Entry
{
  std::weak_ptr<Core> core;
  QString firstKey;
  QString rest; // the key path after the first key; empty for a plain key
  QString fullPath;
  RLKeyValueObservingOptions options = 0;
  RLKeyValueObservingTask task;
  std::atomic<bool> active{true};

  struct Nested
  {
    // The observation of `rest` on the value at `firstKey`, when that value is observable.
    std::weak_ptr<RLKeyValueCoding> target;
    const void *targetAddress = nullptr;
    RLObservationToken token;

    // Observations of the key paths `firstKey` depends on, and the old values of their changes in progress, per
    // thread.
    std::vector<RLObservationToken> dependencies;
    std::vector<std::pair<std::thread::id, QVariant>> dependencyOldValues;
  };
  RLSynchronized<Nested> nested;
};

struct Pending
{
  std::thread::id thread;
  QString key;
  std::vector<std::pair<std::shared_ptr<Entry>, QVariant>> oldValues;
};

using Registry = QHash<QString, std::shared_ptr<ZHObserverTrampoline>>;

struct Core
{
  explicit Core(RLObservable *observable) : state(State{observable, {}, {}}) {}

  struct State
  {
    RLObservable *owner = nullptr; // cleared when the object goes
    std::vector<std::shared_ptr<Entry>> entries;
    std::vector<Pending> pending;
  };
  RLSynchronized<State> state;
  // Registrations by key path and identifier; empty when there are none.
  RLSynchronized<Registry> registry;
  // The object's own reference, which its destructor drops: entries and lifetimes hold the core weakly. Set before
  // the core is published and not changed again while the object lives.
  std::shared_ptr<Core> self;
};

} // namespace rl_observation_detail

using rl_observation_detail::Core;
using rl_observation_detail::Entry;
using rl_observation_detail::Registry;

namespace {

bool isToMany(RLKeyValueChangeKind kind)
{
  return kind == RLKeyValueChangeInsertion || kind == RLKeyValueChangeRemoval || kind == RLKeyValueChangeReplacement;
}

QVariant presentOrNull(const QVariant &value)
{
  return value.isValid() ? value : RLNullValue();
}

QVariant quietValueForKeyPath(const RLObservable *object, const QString &keyPath)
{
  const RLResult<QVariant> value = object->valueForKeyPath(keyPath);
  if (!value) {
    qWarning().noquote() << "Observed key path" << keyPath << ":" << value.error().localizedDescription();
    return QVariant();
  }
  return *value;
}

// The elements of the list at the key path at the given indexes (those in range).
QVariant elementsAt(const RLObservable *object, const QString &keyPath, const RLIndexSet &indexes)
{
  const QVariantList list = quietValueForKeyPath(object, keyPath).toList();
  QVariantList result;
  for (qint64 index : indexes) {
    if (index < list.size())
      result << list.at(index);
  }
  return result;
}

std::vector<std::shared_ptr<Entry>> entriesForKey(const Core::State &state, const QString &key)
{
  std::vector<std::shared_ptr<Entry>> result;
  for (const auto &entry : state.entries) {
    if (entry->firstKey == key)
      result.push_back(entry);
  }
  return result;
}

RLObservable *ownerOf(const Entry &entry)
{
  auto core = entry.core.lock();
  if (!core)
    return nullptr;
  return core->state.readLocked()->owner;
}

void deliver(Entry &entry, RLObservable *owner, const RLKeyValueChangeRecord &change)
{
  if (entry.active && entry.task)
    entry.task(owner, change);
}

// Follows the rest of the key path on the value now at the first key.
void rewireNested(const std::shared_ptr<Entry> &entry, RLObservable *owner)
{
  if (entry->rest.isEmpty())
    return;
  const RLKeyValueCodingPtr target = RLObjectFromVariant(owner->valueForKey(entry->firstKey).value_or(QVariant()));
  RLObservationToken previous;
  {
    // Held while the next object is observed, so that two threads rewiring the same entry end with one observation.
    const auto nested = entry->nested.writeLocked();
    if (target.get() == nested->targetAddress && !nested->target.expired())
      return;
    previous = std::exchange(nested->token, RLObservationToken());
    nested->target.reset();
    nested->targetAddress = nullptr;
    auto observable = std::dynamic_pointer_cast<RLObservable>(target);
    if (observable && entry->active) {
      std::weak_ptr<Entry> weakEntry = entry;
      nested->token = observable->observeKeyPath(
          entry->rest, entry->options & ~RLKeyValueObservingOptions(RLKeyValueObservingOptionInitial),
          [weakEntry](RLObservable *, const RLKeyValueChangeRecord &change) {
            // A change further down the path is a change of the whole path, reported by the observed object.
            auto strongEntry = weakEntry.lock();
            if (!strongEntry)
              return;
            if (RLObservable *outer = ownerOf(*strongEntry))
              deliver(*strongEntry, outer, change);
          });
      nested->target = observable;
      nested->targetAddress = observable.get();
    }
  }
  previous.cancel();
}

// A change of a key path that the entry's key depends on: the will half remembers the key's old value (and
// delivers the prior change when asked for), the did half delivers the change of the key itself.
void dependencyChanged(const std::shared_ptr<Entry> &entry, bool isPrior)
{
  RLObservable *owner = ownerOf(*entry);
  if (!owner || !entry->active)
    return;
  const auto thread = std::this_thread::get_id();
  RLKeyValueChangeRecord change;
  change.kind = RLKeyValueChangeSetting;
  if (isPrior) {
    if (entry->options & RLKeyValueObservingOptionOld)
      change.oldValue = presentOrNull(quietValueForKeyPath(owner, entry->fullPath));
    entry->nested.write(
        [&](Entry::Nested &nested) { nested.dependencyOldValues.emplace_back(thread, change.oldValue); });
    if (entry->options & RLKeyValueObservingOptionPrior) {
      change.isPrior = true;
      deliver(*entry, owner, change);
    }
    return;
  }
  entry->nested.write([&](Entry::Nested &nested) {
    auto &pending = nested.dependencyOldValues;
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
      if (it->first == thread) {
        change.oldValue = std::move(it->second);
        pending.erase(std::next(it).base());
        break;
      }
    }
  });
  // The key's value may now be another object, whose rest of the key path is to be followed.
  rewireNested(entry, owner);
  if (entry->options & RLKeyValueObservingOptionNew)
    change.newValue = presentOrNull(quietValueForKeyPath(owner, entry->fullPath));
  deliver(*entry, owner, change);
}

void endEntry(const std::shared_ptr<Entry> &entry)
{
  entry->active = false;
  if (auto core = entry->core.lock())
    core->state.write([&](Core::State &state) { std::erase(state.entries, entry); });
  RLObservationToken nested;
  std::vector<RLObservationToken> dependencies;
  {
    const auto locked = entry->nested.writeLocked();
    nested = std::exchange(locked->token, RLObservationToken());
    dependencies = std::exchange(locked->dependencies, {});
  }
  nested.cancel();
  for (const RLObservationToken &dependency : dependencies)
    dependency.cancel();
}

} // namespace

RLObservable::RLObservable() = default;

RLObservable::RLObservable(const RLObservable &other) : RLKeyValueCoding(other)
{}

RLObservable &RLObservable::operator=(const RLObservable &other)
{
  RLKeyValueCoding::operator=(other);
  return *this;
}

RLObservable::~RLObservable()
{
  Core *core = m_core.load(std::memory_order_acquire);
  if (!core)
    return;
  // Ended outside the lock: ending a registration takes the core's state lock.
  core->registry.exchange(Registry()).clear();
  std::vector<std::shared_ptr<Entry>> entries = core->state.write([](Core::State &state) {
    state.owner = nullptr;
    state.pending.clear();
    return std::exchange(state.entries, {});
  });
  for (const auto &entry : entries)
    entry->active = false;
  for (const auto &entry : entries)
    endEntry(entry);
  // The last strong reference: lifetimes expire and late entries find no core.
  const std::shared_ptr<Core> last = std::move(core->self);
}

Core &RLObservable::core() const
{
  if (Core *core = m_core.load(std::memory_order_acquire))
    return *core;
  auto made = std::make_shared<Core>(const_cast<RLObservable *>(this));
  made->self = made;
  Core *existing = nullptr;
  if (m_core.compare_exchange_strong(existing, made.get(), std::memory_order_acq_rel, std::memory_order_acquire))
    return *made;
  // Another thread published its core first; this one goes with `made`.
  made->self.reset();
  return *existing;
}

std::weak_ptr<const void> RLObservable::observationLifetime() const
{
  return core().self;
}

RLObservationToken RLObservable::observeKeyPath(const QString &keyPath, RLKeyValueObservingOptions options,
                                                RLKeyValueObservingTask task)
{
  return observeKeyPath(keyPath, options, std::move(task), QStringList());
}

RLObservationToken RLObservable::observeKeyPath(const QString &keyPath, RLKeyValueObservingOptions options,
                                                RLKeyValueObservingTask task, const QStringList &expanding)
{
  Core &observed = core();
  auto entry = std::make_shared<Entry>();
  entry->core = observed.self;
  const qsizetype dot = keyPath.indexOf(QLatin1Char('.'));
  entry->firstKey = dot < 0 ? keyPath : keyPath.left(dot);
  entry->rest = dot < 0 ? QString() : keyPath.mid(dot + 1);
  entry->fullPath = keyPath;
  entry->options = options;
  entry->task = std::move(task);
  observed.state.write([&](Core::State &state) { state.entries.push_back(entry); });
  rewireNested(entry, this);

  std::weak_ptr<Entry> weakEntry = entry;
  // The key paths the first key depends on are observed on this object, their will and did halves only; a key
  // met again on the way (a circle of declarations) is not expanded a second time.
  if (!expanding.contains(entry->firstKey)) {
    const QStringList inner = QStringList(expanding) << entry->firstKey;
    std::vector<RLObservationToken> dependencies;
    for (const QString &dependency : keyPathsForValuesAffectingValueForKey(entry->firstKey)) {
      dependencies.push_back(observeKeyPath(
          dependency, RLKeyValueObservingOptionPrior,
          [weakEntry](RLObservable *, const RLKeyValueChangeRecord &change) {
            if (auto strongEntry = weakEntry.lock())
              dependencyChanged(strongEntry, change.isPrior);
          },
          inner));
    }
    entry->nested.writeLocked()->dependencies = std::move(dependencies);
  }

  RLObservationToken token([weakEntry] {
    if (auto strongEntry = weakEntry.lock())
      endEntry(strongEntry);
  });

  if (options & RLKeyValueObservingOptionInitial) {
    RLKeyValueChangeRecord change;
    change.kind = RLKeyValueChangeSetting;
    if (options & RLKeyValueObservingOptionNew)
      change.newValue = presentOrNull(quietValueForKeyPath(this, keyPath));
    deliver(*entry, this, change);
  }
  return token;
}

void RLObservable::willChangeValueForKey(const QString &key)
{
  willChange(RLKeyValueChangeSetting, RLIndexSet(), key);
}

void RLObservable::didChangeValueForKey(const QString &key)
{
  didChange(RLKeyValueChangeSetting, RLIndexSet(), key);
}

void RLObservable::willChange(RLKeyValueChangeKind kind, const RLIndexSet &indexes, const QString &key)
{
  // An object never observed has no core, and unobserved keys cost one look under its lock: setters call this on
  // every change.
  Core *core = m_core.load(std::memory_order_acquire);
  if (!core)
    return;
  const std::vector<std::shared_ptr<Entry>> entries =
      core->state.read([&](const Core::State &state) { return entriesForKey(state, key); });
  if (entries.empty())
    return;
  rl_observation_detail::Pending pending{std::this_thread::get_id(), key, {}};
  for (const auto &entry : entries) {
    const bool wantsOld = entry->options & RLKeyValueObservingOptionOld;
    const bool wantsPrior = entry->options & RLKeyValueObservingOptionPrior;
    QVariant oldValue;
    // Inserted elements have no old value.
    if (wantsOld && kind != RLKeyValueChangeInsertion)
      oldValue = isToMany(kind) ? elementsAt(this, entry->fullPath, indexes)
                                : presentOrNull(quietValueForKeyPath(this, entry->fullPath));
    pending.oldValues.emplace_back(entry, oldValue);
    if (wantsPrior) {
      RLKeyValueChangeRecord change;
      change.kind = kind;
      change.oldValue = oldValue;
      change.isPrior = true;
      if (isToMany(kind))
        change.indexes = indexes;
      deliver(*entry, this, change);
    }
  }
  core->state.write([&](Core::State &state) { state.pending.push_back(std::move(pending)); });
}

void RLObservable::didChange(RLKeyValueChangeKind kind, const RLIndexSet &indexes, const QString &key)
{
  Core *core = m_core.load(std::memory_order_acquire);
  if (!core)
    return;
  std::vector<std::shared_ptr<Entry>> entries;
  std::optional<rl_observation_detail::Pending> pending;
  {
    const auto state = core->state.writeLocked();
    entries = entriesForKey(*state, key);
    if (entries.empty() && state->pending.empty())
      return;
    const auto thread = std::this_thread::get_id();
    for (auto it = state->pending.rbegin(); it != state->pending.rend(); ++it) {
      if (it->thread == thread && it->key == key) {
        pending = std::move(*it);
        state->pending.erase(std::next(it).base());
        break;
      }
    }
  }
  for (const auto &entry : entries) {
    rewireNested(entry, this);
    RLKeyValueChangeRecord change;
    change.kind = kind;
    if (isToMany(kind))
      change.indexes = indexes;
    if (pending) {
      for (const auto &[candidate, oldValue] : pending->oldValues) {
        if (candidate == entry) {
          change.oldValue = oldValue;
          break;
        }
      }
    }
    if (entry->options & RLKeyValueObservingOptionNew)
      change.newValue = isToMany(kind) ? elementsAt(this, entry->fullPath, indexes)
                                       : presentOrNull(quietValueForKeyPath(this, entry->fullPath));
    if (kind == RLKeyValueChangeInsertion)
      change.oldValue = QVariant();
    if (kind == RLKeyValueChangeRemoval)
      change.newValue = QVariant();
    deliver(*entry, this, change);
  }
}

void RLObservable::changeValueForKey(const QString &key, const std::function<void()> &change)
{
  willChangeValueForKey(key);
  change();
  didChangeValueForKey(key);
}

bool RLObservable::hasObserversForKey(const QString &key) const
{
  const Core *core = m_core.load(std::memory_order_acquire);
  return core && core->state.read([&](const Core::State &state) {
    return std::any_of(state.entries.begin(), state.entries.end(),
                       [&](const auto &entry) { return entry->firstKey == key; });
  });
}

// ---------------------------------------------------------------------------------------------------------------
// Registrations by key path and identifier

ZHObserverTrampoline::ZHObserverTrampoline(RLObservable *observee, const QString &keyPath,
                                           RLKeyValueObservingOptions options, RLKeyValueObservingTask task)
    : m_observee(observee), m_keyPath(keyPath)
{
  m_token = observee->observeKeyPath(keyPath, options, std::move(task));
}

ZHObserverTrampoline::~ZHObserverTrampoline()
{
  cancelObservation();
}

void ZHObserverTrampoline::cancelObservation()
{
  std::call_once(m_cancelled, [this] {
    m_token.cancel();
    m_observee = nullptr;
  });
}

QString ZHObserverTrampoline::description() const
{
  return QStringLiteral("<ZHObserverTrampoline %1: observee %2, keyPath %3>")
      .arg(QString::asprintf("%p", static_cast<const void *>(this)), QString::asprintf("%p", m_observee), m_keyPath);
}

QString RLObservable::keyForTarget(const void *target, const QString &keyPath, const QString &identifier)
{
  return QStringLiteral("%1:%2:%3")
      .arg(QString::asprintf("%p", target), keyPath, identifier.isNull() ? QStringLiteral("(null)") : identifier);
}

QString RLObservable::observationIdentifierForSubKeyPaths(const QStringList &subKeyPaths)
{
  return subKeyPaths.join(QLatin1Char('+'));
}

QStringList RLObservable::observationDictionaryKeys() const
{
  const Core *core = m_core.load(std::memory_order_acquire);
  return core ? core->registry.read([](const Registry &registry) { return registry.keys(); }) : QStringList();
}

bool RLObservable::hasObservationDictionary() const
{
  const Core *core = m_core.load(std::memory_order_acquire);
  return core && !core->registry.read([](const Registry &registry) { return registry.isEmpty(); });
}

void RLObservable::addObserverForKeyPath(const QString &keyPath, RLKeyValueObservingOptions options,
                                         const QString &identifier, RLKeyValueObservingTask task)
{
  // The trampoline registers (and delivers an Initial change) before the registry lock is taken, so a task may
  // register again.
  auto trampoline = std::make_shared<ZHObserverTrampoline>(this, keyPath, options, std::move(task));
  const std::shared_ptr<ZHObserverTrampoline> replaced = core().registry.write([&](Registry &registry) {
    return std::exchange(registry[keyForTarget(this, keyPath, identifier)], std::move(trampoline));
  });
  if (replaced)
    replaced->cancelObservation();
}

void RLObservable::addObserverForKeyPath(const QString &keyPath, const QString &identifier,
                                         RLKeyValueObservingTask task)
{
  addObserverForKeyPath(keyPath, RLKeyValueObservingOptionNew | RLKeyValueObservingOptionOld, identifier,
                        std::move(task));
}

void RLObservable::addObserverForKeyPath(const QString &keyPath, RLKeyValueObservingTask task)
{
  addObserverForKeyPath(keyPath, RLKeyValueObservingOptionNew | RLKeyValueObservingOptionOld, QString(),
                        std::move(task));
}

bool RLObservable::removeObserverForKeyPath(const QString &keyPath, const QString &identifier)
{
  const QString key = keyForTarget(this, keyPath, identifier);
  Core *core = m_core.load(std::memory_order_acquire);
  const std::shared_ptr<ZHObserverTrampoline> removed =
      core ? core->registry.write([&](Registry &registry) { return registry.take(key); }) : nullptr;
  if (!removed) {
    // Removing twice or removing what was never added is a caller's slip, not a reason to stop the process.
    qWarning().noquote()
        << QStringLiteral("Tried to remove non-existent observer on %1 for token %2").arg(className(), key);
    return false;
  }
  removed->cancelObservation();
  return true;
}

namespace {

// Elements of a list value that are observable objects, by address, keeping the first occurrence.
std::vector<RLObservablePtr> observableElements(const QVariantList &list)
{
  std::vector<RLObservablePtr> result;
  std::unordered_set<const void *> seen;
  for (const QVariant &value : list) {
    auto object = std::dynamic_pointer_cast<RLObservable>(RLObjectFromVariant(value));
    if (object && seen.insert(object.get()).second)
      result.push_back(std::move(object));
  }
  return result;
}

QVariantList listOrEmpty(const QVariant &value)
{
  const int type = value.typeId();
  return type == QMetaType::QVariantList || type == QMetaType::QStringList ? value.toList() : QVariantList();
}

} // namespace

void RLKeyValueChangeGetAddedAndRemovedObjects(const RLKeyValueChangeRecord &change, QVariantList *added,
                                               QVariantList *removed)
{
  const QVariantList newList = listOrEmpty(change.newValue);
  const QVariantList oldList = listOrEmpty(change.oldValue);
  auto difference = [](const QVariantList &from, const QVariantList &without) {
    QVariantList result;
    for (const QVariant &value : from) {
      if (!without.contains(value) && !result.contains(value))
        result << value;
    }
    return result;
  };
  if (added)
    *added = difference(newList, oldList);
  if (removed)
    *removed = difference(oldList, newList);
}

void RLObservable::updateObservationsWithChange(const RLKeyValueChangeRecord &change, const QStringList &subKeyPaths,
                                                RLKeyValueObservingOptions options, const QString &identifier,
                                                const RLSubKeyPathObservingTask &task)
{
  const auto newElements = observableElements(listOrEmpty(change.newValue));
  const auto oldElements = observableElements(listOrEmpty(change.oldValue));
  std::unordered_set<const void *> newSet, oldSet;
  for (const auto &element : newElements)
    newSet.insert(element.get());
  for (const auto &element : oldElements)
    oldSet.insert(element.get());

  for (const auto &element : oldElements) {
    if (newSet.count(element.get()))
      continue;
    for (const QString &subKeyPath : subKeyPaths)
      element->removeObserverForKeyPath(subKeyPath, identifier);
  }
  for (const auto &element : newElements) {
    if (oldSet.count(element.get()))
      continue;
    for (const QString &subKeyPath : subKeyPaths) {
      element->addObserverForKeyPath(subKeyPath, options, identifier,
                                     [task, subKeyPath](RLObservable *object, const RLKeyValueChangeRecord &record) {
                                       if (task)
                                         task(object, subKeyPath, record);
                                     });
    }
  }
}

void RLObservable::addObserverForKey(const QString &key, const QStringList &subKeyPaths,
                                     RLKeyValueObservingOptions options, RLSubKeyPathObservingTask task)
{
  const QString identifier = observationIdentifierForSubKeyPaths(subKeyPaths);
  addObserverForKeyPath(
      key, RLKeyValueObservingOptionNew | RLKeyValueObservingOptionOld, identifier,
      [subKeyPaths, options, identifier, task](RLObservable *object, const RLKeyValueChangeRecord &change) {
        object->updateObservationsWithChange(change, subKeyPaths, options, identifier, task);
      });
  RLKeyValueChangeRecord initial;
  initial.oldValue = QVariantList();
  initial.newValue = quietValueForKeyPath(this, key);
  updateObservationsWithChange(initial, subKeyPaths, options, identifier, task);
}

void RLObservable::removeObserverForKey(const QString &key, const QStringList &subKeyPaths)
{
  const QString identifier = observationIdentifierForSubKeyPaths(subKeyPaths);
  RLKeyValueChangeRecord final;
  final.newValue = QVariantList();
  final.oldValue = quietValueForKeyPath(this, key);
  updateObservationsWithChange(final, subKeyPaths, 0, identifier, {});
  removeObserverForKeyPath(key, identifier);
}

// ---------------------------------------------------------------------------------------------------------------
// Observation tracking

namespace {

struct Tracking
{
  bool fired = false;
  bool running = true;            // the body has not returned yet
  bool firedWhileRunning = false; // a change came in before the body returned
  QSet<QString> observed;         // "address:key" of the keys observed so far
  std::vector<RLObservationToken> tokens;
  std::function<void()> onChange;
};
using TrackingState = RLSynchronized<Tracking>;

struct TrackingScope
{
  std::shared_ptr<TrackingState> state;
  RLKeyValueObservingTask fire;
};
thread_local TrackingScope *t_trackingScope = nullptr;

} // namespace

// Each key is observed the moment it is read, so a change made after the read, even before the body returns, is
// not lost.
void rl_tracking_detail::noteKeyRead(const RLKeyValueCoding *object, const QString &key)
{
  TrackingScope *scope = t_trackingScope;
  if (!scope || !dynamic_cast<const RLObservable *>(object))
    return;
  // Only objects held by shared pointers can be followed safely.
  auto observable = std::dynamic_pointer_cast<RLObservable>(
      std::const_pointer_cast<RLKeyValueCoding>(object->weak_from_this().lock()));
  if (!observable)
    return;
  const QString identity = QString::asprintf("%p:", static_cast<const void *>(observable.get())) + key;
  const bool seen = scope->state->write([&](Tracking &tracking) {
    if (tracking.fired || tracking.observed.contains(identity))
      return true;
    tracking.observed.insert(identity);
    return false;
  });
  if (seen)
    return;
  // Registering reads nothing, but the scope stays closed while it runs all the same.
  t_trackingScope = nullptr;
  RLObservationToken token = observable->observeKeyPath(key, 0, scope->fire);
  t_trackingScope = scope;
  const bool kept = scope->state->write([&](Tracking &tracking) {
    if (tracking.fired)
      return false;
    tracking.tokens.push_back(std::move(token));
    return true;
  });
  if (!kept)
    token.cancel();
}

void RLRunWithMainThreadObservationTracking(const std::function<void()> &body, std::function<void()> onChange)
{
  // Each observation's task holds the state, and the state holds the observations: the cycle ends at the first
  // change (which cancels them all) or when the observed objects go.
  auto state = std::make_shared<TrackingState>();
  state->writeLocked()->onChange = std::move(onChange);
  TrackingScope scope;
  scope.state = state;
  scope.fire = [state](RLObservable *, const RLKeyValueChangeRecord &) {
    std::vector<RLObservationToken> tokens;
    std::function<void()> callback;
    {
      const auto tracking = state->writeLocked();
      // While the body runs, the main thread is busy with it: a change made there is the body's own write, which
      // it does not need to hear of.
      if (tracking->fired || (tracking->running && RLIsMainThread()))
        return;
      tracking->fired = true;
      tokens = std::move(tracking->tokens);
      // A change from another thread during the body is reported once the body has returned.
      if (tracking->running)
        tracking->firedWhileRunning = true;
      else
        callback = std::move(tracking->onChange);
    }
    for (const auto &token : tokens)
      token.cancel();
    if (!callback)
      return;
    if (RLIsMainThread())
      callback();
    else
      RLPostToMainThread(std::move(callback));
  };

  RLRunOnMainThreadAndWait([&] {
    struct Restore
    {
      TrackingScope *outer = t_trackingScope;
      ~Restore() { t_trackingScope = outer; }
    } restore;
    t_trackingScope = &scope;
    body();
  });

  std::function<void()> callback = state->write([](Tracking &tracking) {
    tracking.running = false;
    return tracking.firedWhileRunning ? std::move(tracking.onChange) : std::function<void()>();
  });
  // Posted, so that the caller has its result before it hears of the change.
  if (callback)
    RLPostToMainThread(std::move(callback));
}

} // namespace velmora
