#pragma once

#include <QHash>
#include <QList>

#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {

// Containers that keep track of objects without keeping them alive. A reference reads as null from the moment its
// object is released; the slot stays until it is removed explicitly. None of them locks: a caller sharing one
// between threads provides the exclusion (releasing an object elsewhere may turn a reference null at any moment).

template <class T>
class RLWeakBox
{
public:
  RLWeakBox() = default;
  explicit RLWeakBox(const std::shared_ptr<T> &value) : m_value(value) {}
  std::shared_ptr<T> value() const { return m_value.lock(); }
  void setValue(const std::shared_ptr<T> &value) { m_value = value; }

private:
  std::weak_ptr<T> m_value;
};

// An ordered list of weak references. Copies share their boxes. As a collection, its count includes released slots
// and iteration yields null for them.
template <class T>
class RLWeakArray
{
public:
  RLWeakArray() = default;
  RLWeakArray(std::initializer_list<std::shared_ptr<T>> objects)
  {
    for (const auto &object : objects)
      append(object);
  }
  explicit RLWeakArray(const std::vector<std::shared_ptr<T>> &objects)
  {
    for (const auto &object : objects)
      append(object);
  }

  void append(const std::shared_ptr<T> &object) { m_items.push_back(std::make_shared<RLWeakBox<T>>(object)); }
  // The position must exist.
  void removeAt(qsizetype position) { m_items.erase(m_items.begin() + position); }
  // Keeps new boxes for the objects still alive, in their order.
  void removeWeakNils()
  {
    std::vector<std::shared_ptr<RLWeakBox<T>>> alive;
    for (const auto &box : m_items) {
      if (auto object = box->value())
        alive.push_back(std::make_shared<RLWeakBox<T>>(object));
    }
    m_items = std::move(alive);
  }

  qsizetype startIndex() const { return 0; }
  qsizetype endIndex() const { return qsizetype(m_items.size()); }
  qsizetype count() const { return endIndex(); }
  bool isEmpty() const { return m_items.empty(); }
  std::shared_ptr<T> operator[](qsizetype position) const { return m_items[size_t(position)]->value(); }
  qsizetype indexAfter(qsizetype position) const { return position + 1; }

  class const_iterator
  {
  public:
    using value_type = std::shared_ptr<T>;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;
    using pointer = void;
    using reference = std::shared_ptr<T>;
    const_iterator() = default;
    std::shared_ptr<T> operator*() const { return (*m_it)->value(); }
    const_iterator &operator++()
    {
      ++m_it;
      return *this;
    }
    const_iterator operator++(int)
    {
      auto copy = *this;
      ++m_it;
      return copy;
    }
    friend bool operator==(const const_iterator &, const const_iterator &) = default;

  private:
    friend class RLWeakArray;
    explicit const_iterator(typename std::vector<std::shared_ptr<RLWeakBox<T>>>::const_iterator it) : m_it(it) {}
    typename std::vector<std::shared_ptr<RLWeakBox<T>>>::const_iterator m_it{};
  };
  const_iterator begin() const { return const_iterator(m_items.begin()); }
  const_iterator end() const { return const_iterator(m_items.end()); }

private:
  std::vector<std::shared_ptr<RLWeakBox<T>>> m_items;
};

template <class Key, class Value>
class RLWeakDictionaryIterator;

// A keyed table of weak references. Reads never remove anything: entries whose value was released stay until
// removeNils() or checkEmpty() runs, or their key is overwritten.
template <class Key, class Value>
class RLWeakDictionary
{
public:
  RLWeakDictionary() = default;
  // The keys must be distinct.
  RLWeakDictionary(std::initializer_list<std::pair<Key, std::shared_ptr<Value>>> pairs)
  {
    for (const auto &[key, value] : pairs)
      m_items.insert(key, std::make_shared<RLWeakBox<Value>>(value));
  }

  // The value under the key while it lives, else null.
  std::shared_ptr<Value> value(const Key &key) const
  {
    auto it = m_items.constFind(key);
    return it == m_items.constEnd() ? nullptr : it.value()->value();
  }
  std::shared_ptr<Value> operator[](const Key &key) const { return value(key); }
  // Null removes the key; a value replaces the key's box.
  void setValue(const Key &key, const std::shared_ptr<Value> &value)
  {
    if (value)
      m_items.insert(key, std::make_shared<RLWeakBox<Value>>(value));
    else
      m_items.remove(key);
  }

  // The values still alive, in the table's order.
  std::vector<std::shared_ptr<Value>> values() const
  {
    std::vector<std::shared_ptr<Value>> result;
    for (const auto &box : m_items) {
      if (auto object = box->value())
        result.push_back(std::move(object));
    }
    return result;
  }
  // Every stored key, released values included.
  QList<Key> storedKeys() const { return m_items.keys(); }

  void removeNils()
  {
    for (const Key &key : m_items.keys()) {
      if (!m_items.value(key)->value())
        m_items.remove(key);
    }
  }
  // removeNils(), then whether no key is left.
  bool checkEmpty()
  {
    removeNils();
    return m_items.isEmpty();
  }

  RLWeakDictionaryIterator<Key, Value> makeIterator() const { return RLWeakDictionaryIterator<Key, Value>(*this); }

private:
  friend class RLWeakDictionaryIterator<Key, Value>;
  QHash<Key, std::shared_ptr<RLWeakBox<Value>>> m_items;
};

// Iterates a copy of a weak dictionary taken when iteration starts, yielding only pairs whose value is alive.
template <class Key, class Value>
class RLWeakDictionaryIterator
{
public:
  explicit RLWeakDictionaryIterator(const RLWeakDictionary<Key, Value> &dictionary)
      : m_dictionary(dictionary), m_currentIndex(m_dictionary.m_items.constBegin())
  {}
  RLWeakDictionaryIterator(const RLWeakDictionaryIterator &) = delete;
  RLWeakDictionaryIterator &operator=(const RLWeakDictionaryIterator &) = delete;

  std::optional<std::pair<Key, std::shared_ptr<Value>>> next()
  {
    while (m_currentIndex != m_dictionary.m_items.constEnd()) {
      const Key key = m_currentIndex.key();
      auto object = m_currentIndex.value()->value();
      ++m_currentIndex;
      if (object)
        return std::make_pair(key, std::move(object));
    }
    return std::nullopt;
  }

private:
  const RLWeakDictionary<Key, Value> m_dictionary;
  typename QHash<Key, std::shared_ptr<RLWeakBox<Value>>>::const_iterator m_currentIndex;
};

// Classifies a collection as holding no element, exactly one, or several.
template <class C>
struct RLSelectionCount
{
  using Element = std::decay_t<decltype(*std::begin(std::declval<const C &>()))>;
  enum Kind { None, One, Multiple };

  Kind kind = None;
  std::optional<Element> one; // the element, for One
  C multiple{};               // the collection, for Multiple

  // One: the element; Multiple: the collection's elements in order; None: nothing.
  std::vector<Element> allElements() const
  {
    switch (kind) {
    case One:
      return {*one};
    case Multiple:
      return std::vector<Element>(std::begin(multiple), std::end(multiple));
    case None:
      break;
    }
    return {};
  }
};

template <class C>
RLSelectionCount<C> RLSelectionCountOf(const C &collection)
{
  RLSelectionCount<C> result;
  const auto size = std::distance(std::begin(collection), std::end(collection));
  if (size == 0) {
    result.kind = RLSelectionCount<C>::None;
  } else if (size == 1) {
    result.kind = RLSelectionCount<C>::One;
    result.one = *std::begin(collection);
  } else {
    result.kind = RLSelectionCount<C>::Multiple;
    result.multiple = collection;
  }
  return result;
}

} // namespace velmora
