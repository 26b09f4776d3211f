#pragma once

// How a library changed: change notifications with their details per object and per fetch result, and the
// persistent change history with its tokens.

#include "foundation/core/RLIndexSet.h"
#include "foundation/core/RLResult.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHObject.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

namespace photos_detail {
class ChangeData;
class FetchResultChangeData;
class ObjectChangeData;
struct PersistentChangeData;
} // namespace photos_detail

// How one fetch result changed. Applying the details to the result before the change gives the result after it:
//   1. remove the objects at removedIndexes (positions in the result before the change);
//   2. insert insertedObjects at insertedIndexes (positions in the result after the change), ascending;
//   3. apply the moves as placements: the object at position `from` of the list after step 2 ends at position `to`
//      of the result after the change; positions that no move names keep their object. Every position whose
//      object changes is named, so the moves describe a permutation of the positions they name.
// changedIndexes are positions in the result after the change of objects whose values changed (also moved ones).
template <class T>
class PHFetchResultChangeDetails
{
public:
  using ObjectPtr = std::shared_ptr<const T>;
  explicit PHFetchResultChangeDetails(std::shared_ptr<const photos_detail::FetchResultChangeData> data)
      : m_data(std::move(data))
  {}

  PHFetchResult<T> fetchResultBeforeChanges() const { return PHFetchResult<T>(beforeData()); }
  PHFetchResult<T> fetchResultAfterChanges() const { return PHFetchResult<T>(afterData()); }
  // False when the change could not be described step by step; then only the result after it is given.
  bool hasIncrementalChanges() const;
  // Absent when nothing of that kind happened.
  std::optional<RLIndexSet> removedIndexes() const;
  std::optional<RLIndexSet> insertedIndexes() const;
  std::optional<RLIndexSet> changedIndexes() const;
  QList<ObjectPtr> removedObjects() const
  {
    return fetchResultBeforeChanges().objectsAtIndexes(indexesOr(removedIndexes()));
  }
  QList<ObjectPtr> insertedObjects() const
  {
    return fetchResultAfterChanges().objectsAtIndexes(indexesOr(insertedIndexes()));
  }
  QList<ObjectPtr> changedObjects() const
  {
    return fetchResultAfterChanges().objectsAtIndexes(indexesOr(changedIndexes()));
  }
  bool hasMoves() const;
  void enumerateMovesWithBlock(const std::function<void(qsizetype fromIndex, qsizetype toIndex)> &block) const;
  // The moves as (from, to) pairs in enumeration order.
  QList<QPair<qsizetype, qsizetype>> moves() const;
  QString description() const;

private:
  static RLIndexSet indexesOr(const std::optional<RLIndexSet> &set) { return set.value_or(RLIndexSet()); }
  std::shared_ptr<photos_detail::FetchResultData> beforeData() const;
  std::shared_ptr<photos_detail::FetchResultData> afterData() const;
  std::shared_ptr<const photos_detail::FetchResultChangeData> m_data;
};

// How one object changed.
template <class T>
class PHObjectChangeDetails
{
public:
  using ObjectPtr = std::shared_ptr<const T>;
  explicit PHObjectChangeDetails(std::shared_ptr<const photos_detail::ObjectChangeData> data) : m_data(std::move(data))
  {}
  ObjectPtr objectBeforeChanges() const { return std::static_pointer_cast<const T>(before()); }
  // Null when the object was deleted.
  ObjectPtr objectAfterChanges() const { return std::static_pointer_cast<const T>(after()); }
  // Of an asset: its picture changed (an edit was made or undone), not only its metadata.
  bool assetContentChanged() const;
  bool objectWasDeleted() const;

private:
  std::shared_ptr<const PHObject> before() const;
  std::shared_ptr<const PHObject> after() const;
  std::shared_ptr<const photos_detail::ObjectChangeData> m_data;
};

// One notification of a change of a library: a transaction written by this process or by another one, or
// several written close together. Ask it for the details of the objects and fetch results being shown.
class PHChange
{
public:
  explicit PHChange(std::shared_ptr<photos_detail::ChangeData> data);

  // None when the change leaves the result as it was.
  template <class T>
  std::optional<PHFetchResultChangeDetails<T>> changeDetailsForFetchResult(const PHFetchResult<T> &result) const
  {
    auto details = detailsForFetchResult(result.data());
    if (!details)
      return std::nullopt;
    return PHFetchResultChangeDetails<T>(std::move(details));
  }
  // None when the change leaves the object as it was.
  template <class T>
  std::optional<PHObjectChangeDetails<T>> changeDetailsForObject(const std::shared_ptr<const T> &object) const
  {
    if (!object)
      return std::nullopt;
    auto details = detailsForObject(object);
    if (!details)
      return std::nullopt;
    return PHObjectChangeDetails<T>(std::move(details));
  }

  // The local identifiers the change inserted, updated and deleted, as the library's history tells them; none
  // when the history could not be read (the details above are then found by comparing the library's rows).
  std::optional<QSet<QString>> insertedObjectIDs() const;
  std::optional<QSet<QString>> updatedObjectIDs() const;
  std::optional<QSet<QString>> deletedObjectIDs() const;
  QString description() const;

private:
  std::shared_ptr<const photos_detail::FetchResultChangeData>
  detailsForFetchResult(const std::shared_ptr<photos_detail::FetchResultData> &result) const;
  std::shared_ptr<const photos_detail::ObjectChangeData>
  detailsForObject(const std::shared_ptr<const PHObject> &object) const;
  std::shared_ptr<photos_detail::ChangeData> m_data;
};

// Told of every change of a library it is registered with, on a framework thread, one change after another.
class PHPhotoLibraryChangeObserver
{
public:
  virtual ~PHPhotoLibraryChangeObserver() = default;
  virtual void photoLibraryDidChange(const PHChange &changeInstance) = 0;
};

// A point in a library's persistent change history: the identity of the library's store and the last
// transaction it had seen. Tokens compare equal when both parts are equal, and keep their value in their
// archived bytes.
class PHPersistentChangeToken
{
public:
  PHPersistentChangeToken() = default;
  PHPersistentChangeToken(QString storeIdentifier, qint64 transaction)
      : m_storeIdentifier(std::move(storeIdentifier)), m_transaction(transaction)
  {}
  const QString &storeIdentifier() const { return m_storeIdentifier; }
  qint64 transaction() const { return m_transaction; }
  bool isValid() const { return !m_storeIdentifier.isEmpty(); }
  bool operator==(const PHPersistentChangeToken &) const = default;

  // The stored form: a small binary property list {"store", "transaction"}.
  QByteArray archivedData() const;
  static RLResult<PHPersistentChangeToken> tokenWithArchivedData(const QByteArray &data);
  QString description() const;

private:
  QString m_storeIdentifier;
  qint64 m_transaction = 0;
};

// What one persistent change (one transaction) did to one type of object, by local identifier.
class PHPersistentChangeDetails
{
public:
  PHObjectType objectType = PHObjectType::Asset;
  QSet<QString> insertedLocalIdentifiers;
  QSet<QString> updatedLocalIdentifiers;
  QSet<QString> deletedLocalIdentifiers;
};

class PHPersistentChange
{
public:
  explicit PHPersistentChange(std::shared_ptr<const photos_detail::PersistentChangeData> data);
  // The token after this change: reading from it continues with the next change.
  PHPersistentChangeToken changeToken() const;
  RLResult<PHPersistentChangeDetails> changeDetailsForObjectType(PHObjectType objectType) const;

private:
  std::shared_ptr<const photos_detail::PersistentChangeData> m_data;
};

// The changes after a token, oldest first.
class PHPersistentChangeFetchResult
{
public:
  explicit PHPersistentChangeFetchResult(QList<PHPersistentChange> changes) : m_changes(std::move(changes)) {}
  qsizetype count() const { return m_changes.size(); }
  const PHPersistentChange &at(qsizetype index) const { return m_changes.at(index); }
  auto begin() const { return m_changes.cbegin(); }
  auto end() const { return m_changes.cend(); }
  void enumerateChangesWithBlock(const std::function<void(const PHPersistentChange &change, bool *stop)> &block) const;

private:
  QList<PHPersistentChange> m_changes;
};

// Non-template parts of the details classes, shared by every object type.
namespace photos_detail {
bool fetchResultDetailsHasIncrementalChanges(const FetchResultChangeData &data);
std::optional<RLIndexSet> fetchResultDetailsRemoved(const FetchResultChangeData &data);
std::optional<RLIndexSet> fetchResultDetailsInserted(const FetchResultChangeData &data);
std::optional<RLIndexSet> fetchResultDetailsChanged(const FetchResultChangeData &data);
const QList<QPair<qsizetype, qsizetype>> &fetchResultDetailsMoves(const FetchResultChangeData &data);
std::shared_ptr<FetchResultData> fetchResultDetailsBefore(const FetchResultChangeData &data);
std::shared_ptr<FetchResultData> fetchResultDetailsAfter(const FetchResultChangeData &data);
QString fetchResultDetailsDescription(const FetchResultChangeData &data);
std::shared_ptr<const PHObject> objectDetailsBefore(const ObjectChangeData &data);
std::shared_ptr<const PHObject> objectDetailsAfter(const ObjectChangeData &data);
bool objectDetailsContentChanged(const ObjectChangeData &data);
} // namespace photos_detail

template <class T>
bool PHFetchResultChangeDetails<T>::hasIncrementalChanges() const
{
  return photos_detail::fetchResultDetailsHasIncrementalChanges(*m_data);
}
template <class T>
std::optional<RLIndexSet> PHFetchResultChangeDetails<T>::removedIndexes() const
{
  return photos_detail::fetchResultDetailsRemoved(*m_data);
}
template <class T>
std::optional<RLIndexSet> PHFetchResultChangeDetails<T>::insertedIndexes() const
{
  return photos_detail::fetchResultDetailsInserted(*m_data);
}
template <class T>
std::optional<RLIndexSet> PHFetchResultChangeDetails<T>::changedIndexes() const
{
  return photos_detail::fetchResultDetailsChanged(*m_data);
}
template <class T>
bool PHFetchResultChangeDetails<T>::hasMoves() const
{
  return !photos_detail::fetchResultDetailsMoves(*m_data).isEmpty();
}
template <class T>
void PHFetchResultChangeDetails<T>::enumerateMovesWithBlock(
    const std::function<void(qsizetype fromIndex, qsizetype toIndex)> &block) const
{
  for (const auto &move : photos_detail::fetchResultDetailsMoves(*m_data))
    block(move.first, move.second);
}
template <class T>
QList<QPair<qsizetype, qsizetype>> PHFetchResultChangeDetails<T>::moves() const
{
  return photos_detail::fetchResultDetailsMoves(*m_data);
}
template <class T>
QString PHFetchResultChangeDetails<T>::description() const
{
  return photos_detail::fetchResultDetailsDescription(*m_data);
}
template <class T>
std::shared_ptr<photos_detail::FetchResultData> PHFetchResultChangeDetails<T>::beforeData() const
{
  return photos_detail::fetchResultDetailsBefore(*m_data);
}
template <class T>
std::shared_ptr<photos_detail::FetchResultData> PHFetchResultChangeDetails<T>::afterData() const
{
  return photos_detail::fetchResultDetailsAfter(*m_data);
}
template <class T>
bool PHObjectChangeDetails<T>::assetContentChanged() const
{
  return photos_detail::objectDetailsContentChanged(*m_data);
}
template <class T>
bool PHObjectChangeDetails<T>::objectWasDeleted() const
{
  return after() == nullptr;
}
template <class T>
std::shared_ptr<const PHObject> PHObjectChangeDetails<T>::before() const
{
  return photos_detail::objectDetailsBefore(*m_data);
}
template <class T>
std::shared_ptr<const PHObject> PHObjectChangeDetails<T>::after() const
{
  return photos_detail::objectDetailsAfter(*m_data);
}

} // namespace velmora
