#pragma once

#include <QHash>
#include <QObject>

#include <any>
#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace velmora {

// Environment values: a responder publishes a value once; every view and view controller below reads it by looking
// up the responder chain (and through parent view controllers where the chain ends).
//
// A key is a type with a `Value` type and a static `defaultValue()`; the key type is the named value:
//
//   struct SelectionKey { using Value = QStringList; static QStringList defaultValue() { return {}; } };
//   RLSetEnvironmentValue<SelectionKey>(controller, {"a"});
//   RLEnvironment<SelectionKey> selection{this};   // member of a view or controller; selection() reads it

class RLEnvironmentValues
{
public:
  RLEnvironmentValues() = default;

  template <class K>
  typename K::Value get() const
  {
    const auto it = m_values.find(std::type_index(typeid(K)));
    if (it != m_values.end())
      if (const auto *value = std::any_cast<typename K::Value>(&it->second))
        return *value;
    if (m_noValueFound)
      m_noValueFound();
    return K::defaultValue();
  }

  template <class K>
  void set(typename K::Value value)
  {
    m_values[std::type_index(typeid(K))] = std::any(std::move(value));
  }

  // Stores a value of any type under a key (a value of the wrong type then reads as absent).
  template <class K>
  void setAny(std::any value)
  {
    m_values[std::type_index(typeid(K))] = std::move(value);
  }

  template <class K>
  bool has() const
  {
    bool found = true;
    RLEnvironmentValues probe = *this;
    probe.m_noValueFound = [&found] { found = false; };
    probe.get<K>();
    return found;
  }

  // The process-wide empty collection that supplies defaults.
  static const RLEnvironmentValues &defaults();

private:
  std::unordered_map<std::type_index, std::any> m_values;
  std::function<void()> m_noValueFound;
};

// Objects told when a value is set on them or above them.
class RLEnvironmentUpdating
{
public:
  virtual ~RLEnvironmentUpdating() = default;
  virtual void environmentDidChange() = 0;
};

// The values attached to a responder (none until one is first set).
std::shared_ptr<const RLEnvironmentValues> RLEnvironmentValuesOf(const QObject *responder);
void RLAttachEnvironmentValues(QObject *responder, RLEnvironmentValues values);
// The object after `object` for lookups: its next responder, or a view controller's parent where the chain ends.
QObject *RLEnvironmentNextObject(const QObject *object);
// Sends environmentDidChange to everything below `responder` (see the update walk in the docs).
void RLEnvironmentUpdateWalk(QObject *responder);
// The objects the update walk visits, in order (tests and diagnostics).
QList<QObject *> RLEnvironmentUpdateWalkOrder(QObject *responder);

template <class K>
typename K::Value RLEnvironmentLookup(const QObject *owner)
{
  typename K::Value result = RLEnvironmentValues::defaults().get<K>();
  int guard = 0;
  for (const QObject *object = owner; object && guard < 100000; object = RLEnvironmentNextObject(object), ++guard) {
    const std::shared_ptr<const RLEnvironmentValues> values = RLEnvironmentValuesOf(object);
    if (values && values->has<K>())
      return values->get<K>();
  }
  return result;
}

// `environment(_:_:)`: sets the value on the responder, then tells everything below it.
template <class K>
void RLSetEnvironmentValue(QObject *responder, typename K::Value value)
{
  const std::shared_ptr<const RLEnvironmentValues> current = RLEnvironmentValuesOf(responder);
  RLEnvironmentValues values = current ? *current : RLEnvironmentValues();
  values.set<K>(std::move(value));
  RLAttachEnvironmentValues(responder, std::move(values));
  RLEnvironmentUpdateWalk(responder);
}

[[noreturn]] void RLEnvironmentInvariantFailure();

// A member bound to one key: reading looks the value up from its owner; writing has no effect.
template <class K>
class RLEnvironment
{
public:
  explicit RLEnvironment(const QObject *owner) : m_owner(owner)
  {
    if (!m_owner)
      RLEnvironmentInvariantFailure();
  }
  typename K::Value operator()() const { return get(); }
  typename K::Value get() const { return RLEnvironmentLookup<K>(m_owner); }
  RLEnvironment &operator=(const typename K::Value &) { return *this; }

private:
  const QObject *m_owner;
};

} // namespace velmora
