#pragma once

#include "foundation/collections/RLWeakContainers.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/fetch/KLFetchResultChangeDetails.h"

#include <memory>
#include <vector>

namespace velmora {

// The foundation's weak containers under the names the store model uses.
template <class T>
using KLWeakBox = RLWeakBox<T>;
template <class T>
using KLWeakArray = RLWeakArray<T>;

// The observers a fetch result or a collection list notifies of changes; it never keeps an observer alive, and
// released observers drop out at the next add, remove or notification. No lock: the owner registers, removes and
// notifies on the one thread on which it delivers its changes.
template <class Observee>
class KLLibraryObserverGroup
{
public:
  using Observer = KLLibraryObserver<Observee>;

  KLLibraryObserverGroup() = default;
  // One entry per observer, duplicates kept.
  explicit KLLibraryObserverGroup(const std::vector<std::shared_ptr<Observer>> &observers)
  {
    for (const auto &observer : observers)
      m_observers.push_back(observer);
  }

  // Adds the observer unless this very object is registered already.
  void addObserver(const std::shared_ptr<Observer> &observer)
  {
    bool present = false;
    for (const auto &entry : m_observers)
      present = present || entry.lock() == observer;
    if (!present)
      m_observers.push_back(observer);
    checkEmpty();
  }

  // Removes the first live observer with this id.
  void removeObserver(const QString &id)
  {
    for (auto it = m_observers.begin(); it != m_observers.end(); ++it)
      if (auto observer = it->lock(); observer && observer->id() == id) {
        m_observers.erase(it);
        break;
      }
    checkEmpty();
  }
  void removeObserver(const std::shared_ptr<Observer> &observer) { removeObserver(observer->id()); }

  // Prunes, then calls every observer alive at that moment once, in order; changes of the group made from inside a
  // callback do not change this walk.
  void notifyObservers(const std::shared_ptr<Observee> &observee, const KLFetchResultChangeDetails &changeDetails)
  {
    checkEmpty();
    const std::vector<std::weak_ptr<Observer>> snapshot = m_observers;
    for (const auto &entry : snapshot)
      if (auto observer = entry.lock())
        observer->handleChangeNotification(observee, changeDetails);
  }

  // Drops released observers; true when none is left.
  bool checkEmpty()
  {
    std::erase_if(m_observers, [](const std::weak_ptr<Observer> &entry) { return entry.expired(); });
    return m_observers.empty();
  }

  qsizetype count() const { return qsizetype(m_observers.size()); }

private:
  std::vector<std::weak_ptr<Observer>> m_observers;
};

} // namespace velmora
