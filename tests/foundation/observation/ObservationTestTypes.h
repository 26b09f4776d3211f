/*
 * Declares TestPerson, an observable model with a name, an age, a to-one child and a to-many items
 * list, along with a helper that wraps an object in a QVariant. Its setters go through
 * setValueNotifying, and the item edits bracket the change with will/did calls carrying the index,
 * so observers see each change. The static key table links every key to its getter and setter for
 * key-value access.
 */
#pragma once

#include "foundation/observation/RLObservable.h"

#include <QVariantList>

#include <atomic>

using namespace velmora;

// A small observable model used by the observation tests: a name, a to-one child and a to-many list of items.
class TestPerson : public RLObservable
{
public:
  RL_DECLARE_KEY_TABLE()

  QString name() const { return m_name; }
  // Stores the new value and notifies observers of "name".
  void setName(const QString &name) { setValueNotifying(QStringLiteral("name"), m_name, name); }
  qint64 age() const { return m_age; }
  void setAge(qint64 age) { setValueNotifying(QStringLiteral("age"), m_age, age); }
  std::shared_ptr<TestPerson> child() const { return m_child; }
  void setChild(std::shared_ptr<TestPerson> child)
  {
    setValueNotifying(QStringLiteral("child"), m_child, std::move(child));
  }

  QVariantList items() const { return m_items; }
  void setItems(const QVariantList &items) { setValueNotifying(QStringLiteral("items"), m_items, items); }
  // The index set sent with the will and did calls tells observers where the element was inserted.
  void insertItem(const QVariant &item, qint64 index)
  {
    const RLIndexSet indexes{index};
    willChange(RLKeyValueChangeInsertion, indexes, QStringLiteral("items"));
    m_items.insert(index, item);
    didChange(RLKeyValueChangeInsertion, indexes, QStringLiteral("items"));
  }
  void removeItem(qint64 index)
  {
    const RLIndexSet indexes{index};
    willChange(RLKeyValueChangeRemoval, indexes, QStringLiteral("items"));
    m_items.removeAt(index);
    didChange(RLKeyValueChangeRemoval, indexes, QStringLiteral("items"));
  }

  // Sets the name directly, so no observer is notified.
  static std::shared_ptr<TestPerson> make(const QString &name)
  {
    auto person = std::make_shared<TestPerson>();
    person->m_name = name;
    return person;
  }

private:
  QString m_name;
  std::atomic<qint64> m_age{0};
  std::shared_ptr<TestPerson> m_child;
  QVariantList m_items;
};

// Chains to RLObservable's table and adds the four keys, so key-value lookups reach these
// accessors.
inline const RLKeyTable &TestPerson::staticKeyTable()
{
  static const RLKeyTable table = RLKeyTable(&RLObservable::staticKeyTable())
                                      .property("name", &TestPerson::name, &TestPerson::setName)
                                      .property("age", &TestPerson::age, &TestPerson::setAge)
                                      .property("child", &TestPerson::child, &TestPerson::setChild)
                                      .property("items", &TestPerson::items, &TestPerson::setItems);
  return table;
}

// Wraps the shared object so it can be stored in a variant list such as items.
inline QVariant objectVariant(const std::shared_ptr<RLKeyValueCoding> &object)
{
  return QVariant::fromValue(object);
}
