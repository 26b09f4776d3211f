/*
 * Keeps the registrations one owner makes on observables and notification centres, so they can be
 * ended one by one or all together when the manager is destroyed. The addObserverOfObject
 * overloads give each key-value registration an identifier built from this manager's address. The
 * observable stores the registration, and the manager keeps an RLObservationInfo record of target,
 * key path and identifier in m_observationInfos. Each record also holds the target's lifetime, so
 * a target that has gone is never called. Notification tokens are indexed both by centre and by a
 * centre-name-sender identifier, and plain key path subscriptions are kept as cancellables;
 * removeAllObservers ends all three kinds.
 */
#include "foundation/observation/RLObservationManager.h"

#include <QDebug>

namespace velmora {

namespace {

// Formats an address with %p, the same text keyForTarget uses for registration keys.
QString pointerText(const void *pointer)
{
  return QString::asprintf("%p", pointer);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------

RLObservationInfo::RLObservationInfo(RLObservable *target, const QString &keyPath, const QString &identifier)
    : m_target(target), m_lifetime(target ? target->observationLifetime() : std::weak_ptr<const void>()),
      m_keyPath(keyPath), m_identifier(identifier)
{}

// The record is built with a null target, so no lifetime is taken from a pointer that may dangle;
// the raw address is set afterwards only so the record can be compared. Its target() is therefore
// always null, because an empty weak_ptr counts as expired.
RLObservationInfo RLObservationInfo::probe(const void *target, const QString &keyPath, const QString &identifier)
{
  RLObservationInfo info(nullptr, keyPath, identifier);
  info.m_target = static_cast<RLObservable *>(const_cast<void *>(target));
  return info;
}

// Answers null once the observed object is destroyed, even if another object now lives at the same
// address.
RLObservable *RLObservationInfo::target() const
{
  return m_lifetime.expired() ? nullptr : m_target;
}

// Identity is address, identifier and key path; the lifetime is left out, so a probe matches a
// live record.
bool RLObservationInfo::isEqual(const RLObservationInfo &other) const
{
  return m_target == other.m_target && m_identifier == other.m_identifier && m_keyPath == other.m_keyPath;
}

QVariantMap RLObservationInfo::debugDictionary() const
{
  return {{QStringLiteral("__self__"), QStringLiteral("<RLObservationInfo: %1>").arg(pointerText(this))},
          {QStringLiteral("keyPath"), m_keyPath},
          {QStringLiteral("identifier"), m_identifier},
          {QStringLiteral("target"), pointerText(m_target)}};
}

QString RLObservationInfo::description() const
{
  return QStringLiteral("<RLObservationInfo: %1> target %2, keyPath %3, identifier %4")
      .arg(pointerText(this), pointerText(m_target), m_keyPath, m_identifier);
}

// ---------------------------------------------------------------------------------------------------------------

RLObservationManager::RLObservationManager() = default;

RLObservationManager::~RLObservationManager()
{
  removeAllObservers();
}

// Prefixes the manager's address, so two managers observing the same key path never replace each
// other's registration. For example, with the address printed as P, a null identifier gives "P"
// and "x" gives "P-x".
QString RLObservationManager::identifierForInputIdentifier(const QString &identifier) const
{
  if (identifier.isNull())
    return pointerText(this);
  return QStringLiteral("%1-%2").arg(pointerText(this), identifier);
}

// Addresses stand in for centre and sender, and a null name is written "(null)".
QString RLObservationManager::identifierForNotificationCenter(const std::shared_ptr<RLNotificationCenter> &center,
                                                              const QString &name, const void *object) const
{
  return QStringLiteral("%1-%2-%3")
      .arg(pointerText(center.get()), name.isNull() ? QStringLiteral("(null)") : name, pointerText(object));
}

// Lets a caller run several steps under the same lock that guards the registration records and
// tokens.
void RLObservationManager::withObservationLock(const std::function<void()> &block)
{
  std::lock_guard lock(m_observationLock);
  block();
}

// Returns a copy, so the caller can iterate it without holding the lock.
QSet<RLObservationToken>
RLObservationManager::tokensForNotificationCenter(const std::shared_ptr<RLNotificationCenter> &center) const
{
  std::lock_guard lock(m_observationLock);
  auto it = m_tokensByNotificationCenter.constFind(center.get());
  return it == m_tokensByNotificationCenter.constEnd() ? QSet<RLObservationToken>() : it->second;
}

// The record is made before the lock is taken; this asks the object for its lifetime, which
// creates its observation core if it has none yet.
void RLObservationManager::addKeyValueObservation(RLObservable *object, const QString &keyPath,
                                                  RLKeyValueObservingOptions options, const QString &derivedIdentifier,
                                                  RLKeyValueObservingTask task)
{
  if (!object)
    return;
  RLObservationInfo info(object, keyPath, derivedIdentifier);
  std::lock_guard lock(m_observationLock);
  object->addObserverForKeyPath(keyPath, options, derivedIdentifier, std::move(task));
  // The observed object replaced any equal registration, so one record is enough. An equal record whose target
  // has gone names an earlier object at the same address: the new record takes its place, or this registration
  // would never be ended.
  auto it = std::find(m_observationInfos.begin(), m_observationInfos.end(), info);
  if (it == m_observationInfos.end())
    m_observationInfos.push_back(std::move(info));
  else if (!it->target())
    *it = std::move(info);
}

// Every record equal to the probe is erased below. A missing record only logs a warning, so
// removing twice is harmless.
void RLObservationManager::removeKeyValueObservation(RLObservable *object, const QString &keyPath,
                                                     const QString &derivedIdentifier)
{
  const RLObservationInfo info = RLObservationInfo::probe(object, keyPath, derivedIdentifier);
  std::lock_guard lock(m_observationLock);
  auto it = std::find(m_observationInfos.begin(), m_observationInfos.end(), info);
  if (it == m_observationInfos.end()) {
    qWarning().noquote() << QStringLiteral("Tried to remove non-existent observer on %1 for key path %2 (%3)")
                                .arg(pointerText(object), keyPath, derivedIdentifier);
    return;
  }
  // Ask the stored record whether the target still lives: the caller's pointer may be dangling.
  if (RLObservable *target = it->target())
    target->removeObserverForKeyPath(keyPath, derivedIdentifier);
  std::erase(m_observationInfos, info);
}

// Takes the caller's plain identifier; the manager-prefixed one is what the observable and the
// record store.
void RLObservationManager::addObserverOfObject(RLObservable *object, const QString &keyPath,
                                               RLKeyValueObservingOptions options, const QString &identifier,
                                               RLKeyValueObservingTask task)
{
  addKeyValueObservation(object, keyPath, options, identifierForInputIdentifier(identifier), std::move(task));
}

// Uses the null identifier. Any later registration by this manager on the same object and key path
// that also uses a null identifier (including the will/did overloads) replaces this one.
void RLObservationManager::addObserverOfObject(RLObservable *object, const QString &keyPath,
                                               RLKeyValueObservingTask task)
{
  addObserverOfObject(object, keyPath, 0, QString(), std::move(task));
}

void RLObservationManager::addObserverOfObject(RLObservable *object, const QString &keyPath,
                                               RLKeyValueObservingTask willChangeTask,
                                               RLKeyValueObservingTask didChangeTask)
{
  addObserverOfObject(object, keyPath, 0, std::move(willChangeTask), std::move(didChangeTask));
}

// Prior is added so that one registration delivers twice per change, and the wrapper picks the
// task by isPrior. Either task may be empty, and that half is skipped.
void RLObservationManager::addObserverOfObject(RLObservable *object, const QString &keyPath,
                                               RLKeyValueObservingOptions options,
                                               RLKeyValueObservingTask willChangeTask,
                                               RLKeyValueObservingTask didChangeTask)
{
  addObserverOfObject(object, keyPath, options | RLKeyValueObservingOptionPrior, QString(),
                      [willChangeTask, didChangeTask](RLObservable *target, const RLKeyValueChangeRecord &change) {
                        const auto &task = change.isPrior ? willChangeTask : didChangeTask;
                        if (task)
                          task(target, change);
                      });
}

void RLObservationManager::removeObserverOfObject(RLObservable *object, const QString &keyPath,
                                                  const QString &identifier)
{
  removeKeyValueObservation(object, keyPath, identifierForInputIdentifier(identifier));
}

// The to-many registration goes through the identifier overload, which prefixes derived again, so
// its record holds the address twice. For example, with the address P and "x", derived is "P-x"
// and the stored identifier is "P-P-x". removeObserverOfObject below depends on this.
void RLObservationManager::addObserverOfObject(RLObservable *object, const QString &keyPath,
                                               const QStringList &subKeyPaths, RLKeyValueObservingOptions options,
                                               const QString &identifier, RLSubKeyPathObservingTask task)
{
  const QString derived = identifierForInputIdentifier(identifier);
  std::lock_guard lock(m_observationLock);
  // Initial makes the elements present now observed during this call.
  addObserverOfObject(
      object, keyPath, RLKeyValueObservingOptionNew | RLKeyValueObservingOptionOld | RLKeyValueObservingOptionInitial,
      derived, [this, subKeyPaths, options, derived, task](RLObservable *target, const RLKeyValueChangeRecord &change) {
        // The target argument is not used by the update; the change record alone decides which
        // elements gain or lose observers.
        updateObservationsForObject(target, change, subKeyPaths, options, derived, task);
      });
}

// Element registrations are ended first, while the list can still be read; the to-many
// registration itself is ended at the end.
void RLObservationManager::removeObserverOfObject(RLObservable *object, const QString &keyPath,
                                                  const QStringList &subKeyPaths, const QString &identifier)
{
  const QString derived = identifierForInputIdentifier(identifier);
  std::lock_guard lock(m_observationLock);
  // The identifier is prefixed twice to match what addObserverOfObject stored for this to-many
  // registration.
  const RLObservationInfo probe = RLObservationInfo::probe(object, keyPath, identifierForInputIdentifier(derived));
  auto it = std::find(m_observationInfos.begin(), m_observationInfos.end(), probe);
  if (it != m_observationInfos.end()) {
    if (RLObservable *target = it->target()) {
      // A fake change from the current list to an empty one makes every present element count as
      // removed. If the key path yields no value, value_or gives an invalid QVariant, which counts
      // as no elements.
      RLKeyValueChangeRecord change;
      change.newValue = QVariantList();
      change.oldValue = target->valueForKeyPath(keyPath).value_or(QVariant());
      // Options 0 and an empty task are enough, because a change with an empty new list adds no
      // element.
      updateObservationsForObject(target, change, subKeyPaths, 0, derived, {});
    }
  }
  removeObserverOfObject(object, keyPath, derived);
}

void RLObservationManager::updateObservationsForObject(RLObservable *, const RLKeyValueChangeRecord &change,
                                                       const QStringList &subKeyPaths,
                                                       RLKeyValueObservingOptions options, const QString &identifier,
                                                       const RLSubKeyPathObservingTask &task)
{
  // Removed elements are handled before added ones, so an element that leaves and returns in one
  // change ends up registered.
  QVariantList added, removed;
  RLKeyValueChangeGetAddedAndRemovedObjects(change, &added, &removed);
  std::lock_guard lock(m_observationLock);
  for (const QVariant &value : removed) {
    auto element = std::dynamic_pointer_cast<RLObservable>(RLObjectFromVariant(value));
    // Elements that are not RLObservable objects are skipped without a warning.
    if (!element)
      continue;
    for (const QString &subKeyPath : subKeyPaths)
      removeObserverOfObject(element.get(), subKeyPath, identifier);
  }
  for (const QVariant &value : added) {
    auto element = std::dynamic_pointer_cast<RLObservable>(RLObjectFromVariant(value));
    if (!element)
      continue;
    for (const QString &subKeyPath : subKeyPaths) {
      // identifier is already prefixed once, and this overload prefixes it again. Registrations
      // from different to-many observations therefore stay apart even on a shared element.
      addObserverOfObject(element.get(), subKeyPath, options, identifier,
                          [task, subKeyPath](RLObservable *target, const RLKeyValueChangeRecord &record) {
                            if (task)
                              task(target, subKeyPath, record);
                          });
    }
  }
}

// A null centre is ignored. The new token is taken before an earlier one for the same identifier
// is cancelled, so the centre is never left without this observer in between.
void RLObservationManager::addObserverForNotificationCenter(const std::shared_ptr<RLNotificationCenter> &center,
                                                            const QString &name, const void *object,
                                                            RLNotificationTask task)
{
  if (!center)
    return;
  std::lock_guard lock(m_observationLock);
  const QString identifier = identifierForNotificationCenter(center, name, object);
  const RLObservationToken token = center->addObserverForName(name, object, std::move(task));
  // operator[] creates the entry on first use, and the centre is stored next to its tokens.
  auto &entry = m_tokensByNotificationCenter[center.get()];
  entry.first = center;
  // A second registration for the same centre, name and sender replaces the first instead of doubling deliveries.
  const RLObservationToken previous = m_tokensByIdentifier.value(identifier);
  if (previous.isValid()) {
    previous.cancel();
    entry.second.remove(previous);
  }
  m_tokensByIdentifier.insert(identifier, token);
  entry.second.insert(token);
}

void RLObservationManager::removeObserverForNotificationCenter(const std::shared_ptr<RLNotificationCenter> &center,
                                                               const QString &name, const void *object)
{
  if (!center)
    return;
  std::lock_guard lock(m_observationLock);
  const QString identifier = identifierForNotificationCenter(center, name, object);
  // take removes the identifier entry even before the checks below. An unknown identifier yields
  // an invalid token and only a warning.
  const RLObservationToken token = m_tokensByIdentifier.take(identifier);
  if (!token.isValid()) {
    qWarning().noquote() << QStringLiteral("Tried to remove non-existent notification observer %1").arg(identifier);
    return;
  }
  token.cancel();
  auto it = m_tokensByNotificationCenter.find(center.get());
  if (it != m_tokensByNotificationCenter.end()) {
    it->second.remove(token);
    // An empty centre entry is dropped, so the map only keeps centres that still have tokens.
    if (it->second.isEmpty())
      m_tokensByNotificationCenter.erase(it);
  }
}

void RLObservationManager::removeAllObservers()
{
  std::lock_guard lock(m_observationLock);
  // The records are moved out and the vector cleared (a moved-from vector has unspecified
  // contents). The manager is then empty while the observables are told to end their
  // registrations.
  const std::vector<RLObservationInfo> infos = std::move(m_observationInfos);
  m_observationInfos.clear();
  for (const RLObservationInfo &info : infos) {
    // Targets that went first took their registrations with them.
    if (RLObservable *target = info.target())
      target->removeObserverForKeyPath(info.keyPath(), info.identifier());
  }
  // Centre entries are moved out the same way before their tokens are cancelled.
  const auto centres = std::move(m_tokensByNotificationCenter);
  m_tokensByNotificationCenter.clear();
  m_tokensByIdentifier.clear();
  for (const auto &[center, tokens] : centres) {
    for (const RLObservationToken &token : tokens)
      token.cancel();
  }
  removeAllCancellables();
}

// Answers false once the box is completed, so a token that arrives after completion is not stored
// and stays with the caller.
bool RLObservationManager::putToken(RLSynchronized<BoxedToken> &box, const RLObservationToken &token)
{
  return box.write([&](BoxedToken &boxed) {
    if (boxed.completed)
      return false;
    boxed.token = token;
    return true;
  });
}

// Marks the box completed and hands out the token at most once; later calls answer nullopt.
std::optional<RLObservationToken> RLObservationManager::takeToken(RLSynchronized<BoxedToken> &box)
{
  return box.write([](BoxedToken &boxed) {
    boxed.completed = true;
    return std::exchange(boxed.token, std::nullopt);
  });
}

void RLObservationManager::dropFrom(CancellableSlot &slot, const RLObservationToken &token)
{
  slot.write([&](QSet<RLObservationToken> &cancellables) { cancellables.remove(token); });
}

void RLObservationManager::storeCancellable(const RLObservationToken &token)
{
  m_cancellables->write([&](QSet<RLObservationToken> &cancellables) { cancellables.insert(token); });
}

void RLObservationManager::dropCancellable(const RLObservationToken &token)
{
  dropFrom(*m_cancellables, token);
}

qsizetype RLObservationManager::cancellableCount() const
{
  return m_cancellables->read([](const QSet<RLObservationToken> &cancellables) { return cancellables.size(); });
}

// exchange swaps in an empty set under the slot's lock, so a token stored during these cancels is
// kept rather than lost.
void RLObservationManager::removeAllCancellables()
{
  // Cancelled outside the slot's lock: a cancel block may store or drop subscriptions itself.
  for (const RLObservationToken &token : m_cancellables->exchange({}))
    token.cancel();
}

// Initial calls the task once with the current value during registration, then with each new
// value. The token lives in the cancellables until dropped or until removeAllObservers runs.
void RLObservationManager::addObserver(RLObservable *object, const QString &keyPath,
                                       std::function<void(const QVariant &)> task)
{
  if (!object)
    return;
  storeCancellable(object->observeKeyPath(keyPath, RLKeyValueObservingOptionInitial | RLKeyValueObservingOptionNew,
                                          [task](RLObservable *, const RLKeyValueChangeRecord &change) {
                                            if (task)
                                              task(change.newValue);
                                          }));
}

// Extends the base dictionary with one description per key-value record, read under the lock.
QVariantMap RLObservationManager::debugDictionary() const
{
  std::lock_guard lock(m_observationLock);
  QVariantList infos;
  for (const RLObservationInfo &info : m_observationInfos)
    infos << info.description();
  QVariantMap dictionary = RLObject::debugDictionary();
  dictionary.insert(QStringLiteral("observationInfos"), infos);
  return dictionary;
}

} // namespace velmora
