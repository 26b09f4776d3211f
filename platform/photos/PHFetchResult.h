#pragma once

// An ordered, immutable result of a fetch. It keeps the identities of its objects (row, version, local
// identifier) from the moment of the fetch and makes the objects in batches when they are first asked for.
// Copies share one result; results are safe to read from any thread.

#include "foundation/core/RLError.h"
#include "foundation/core/RLIndexSet.h"
#include "platform/photos/PHObject.h"
#include "platform/photos/PHTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

namespace photos_detail {
class FetchResultData;
}

class PHFetchResultBase
{
public:
  qsizetype count() const;
  bool isEmpty() const { return count() == 0; }
  // The local identifiers of all objects in order, without making the objects.
  QStringList allLocalIdentifiers() const;
  QString localIdentifierAtIndex(qsizetype index) const;
  // Of a result of assets: how many are of the media type.
  qsizetype countOfAssetsWithMediaType(PHAssetMediaType mediaType) const;
  // Why the fetch found nothing when it failed (unknown key, a library that cannot be read, no access).
  std::optional<RLError> fetchError() const;
  // Two results are the same result when they share their data (a copy of a result is the result).
  bool isSameResult(const PHFetchResultBase &other) const { return m_data == other.m_data; }
  QString description() const;

  const std::shared_ptr<photos_detail::FetchResultData> &data() const { return m_data; }

protected:
  PHFetchResultBase();
  explicit PHFetchResultBase(std::shared_ptr<photos_detail::FetchResultData> data);
  std::shared_ptr<const PHObject> objectAt(qsizetype index) const;
  QList<std::shared_ptr<const PHObject>> objectsAt(const RLIndexSet &indexes) const;
  qsizetype indexOfIdentifier(const QString &localIdentifier) const;

  std::shared_ptr<photos_detail::FetchResultData> m_data; // never null
};

template <class T>
class PHFetchResult : public PHFetchResultBase
{
public:
  using ObjectPtr = std::shared_ptr<const T>;

  // An empty result.
  PHFetchResult() = default;
  explicit PHFetchResult(std::shared_ptr<photos_detail::FetchResultData> data) : PHFetchResultBase(std::move(data)) {}

  // The object at an index; null outside 0 ... count() - 1.
  ObjectPtr objectAtIndex(qsizetype index) const { return std::static_pointer_cast<const T>(objectAt(index)); }
  ObjectPtr operator[](qsizetype index) const { return objectAtIndex(index); }
  ObjectPtr firstObject() const { return objectAtIndex(0); }
  ObjectPtr lastObject() const { return objectAtIndex(count() - 1); }
  QList<ObjectPtr> objectsAtIndexes(const RLIndexSet &indexes) const { return cast(objectsAt(indexes)); }
  QList<ObjectPtr> allObjects() const;
  // By local identifier.
  bool containsObject(const PHObject &object) const;
  qsizetype indexOfObject(const PHObject &object) const; // -1 when absent
  void enumerateObjectsUsingBlock(
      const std::function<void(const ObjectPtr &object, qsizetype index, bool *stop)> &block) const;

  class const_iterator
  {
  public:
    const_iterator(const PHFetchResult *result, qsizetype index) : m_result(result), m_index(index) {}
    ObjectPtr operator*() const { return m_result->objectAtIndex(m_index); }
    const_iterator &operator++()
    {
      ++m_index;
      return *this;
    }
    bool operator==(const const_iterator &other) const = default;

  private:
    const PHFetchResult *m_result;
    qsizetype m_index;
  };
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, count()); }

private:
  static QList<ObjectPtr> cast(const QList<std::shared_ptr<const PHObject>> &objects)
  {
    QList<ObjectPtr> out;
    out.reserve(objects.size());
    for (const auto &object : objects)
      out.append(std::static_pointer_cast<const T>(object));
    return out;
  }
};

template <class T>
QList<typename PHFetchResult<T>::ObjectPtr> PHFetchResult<T>::allObjects() const
{
  QList<ObjectPtr> out;
  const qsizetype n = count();
  out.reserve(n);
  for (qsizetype i = 0; i < n; ++i)
    out.append(objectAtIndex(i));
  return out;
}

template <class T>
bool PHFetchResult<T>::containsObject(const PHObject &object) const
{
  return indexOfObject(object) >= 0;
}

template <class T>
qsizetype PHFetchResult<T>::indexOfObject(const PHObject &object) const
{
  return indexOfIdentifier(object.localIdentifier());
}

template <class T>
void PHFetchResult<T>::enumerateObjectsUsingBlock(
    const std::function<void(const ObjectPtr &object, qsizetype index, bool *stop)> &block) const
{
  bool stop = false;
  const qsizetype n = count();
  for (qsizetype i = 0; i < n && !stop; ++i)
    block(objectAtIndex(i), i, &stop);
}

} // namespace velmora
