#pragma once

#include "foundation/core/RLResult.h"
#include "platform/objectgraph/NSFetchRequest.h"
#include "platform/objectgraph/NSManagedObject.h"
#include "platform/objectgraph/NSPersistentHistory.h"

#include <QHash>
#include <QSet>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {
class RLDispatchQueue;
class RLLogger;
class RLSqliteDatabase;
} // namespace velmora

namespace velmora::objectgraph {

class NSPersistentStore;
class NSManagedObjectModel;
class NSEntityDescription;

// What a merge changed, by object identifier.
struct NSObjectsDidChange
{
  QSet<NSManagedObjectID> inserted;
  QSet<NSManagedObjectID> updated;
  QSet<NSManagedObjectID> deleted;
};

// A scratch pad of objects over one store, bound to a queue: the main queue, or a private serial queue of its own.
// Every fetch, count, object read and merge runs on that queue (inside perform or performAndWait); the context
// owns one connection to the store, opened on first use. Objects are registered weakly: one object per row while
// anyone holds it.
class NSManagedObjectContext : public std::enable_shared_from_this<NSManagedObjectContext>
{
public:
  enum class ConcurrencyType { MainQueue, PrivateQueue };

  static std::shared_ptr<NSManagedObjectContext> create(std::shared_ptr<NSPersistentStore> store, ConcurrencyType type);
  ~NSManagedObjectContext();

  ConcurrencyType concurrencyType() const { return m_type; }
  const std::shared_ptr<NSPersistentStore> &store() const { return m_store; }
  const NSManagedObjectModel &model() const;

  // Runs the block on the context's queue later.
  void perform(std::function<void()> block);
  // Runs the block on the context's queue and waits for it; inline when the caller already runs on that queue, so
  // it nests.
  void performAndWait(const std::function<void()> &block);
  bool isOnQueue() const;

  RLResult<QList<NSManagedObjectPtr>> fetch(const NSFetchRequest &request);
  RLResult<QList<NSManagedObjectID>> fetchObjectIDs(const NSFetchRequest &request);
  // Attribute values by name (absent values left out), for ResultType::Dictionary requests.
  RLResult<QList<QVariantMap>> fetchDictionaries(const NSFetchRequest &request);
  RLResult<qint64> count(const NSFetchRequest &request);

  // The registered object of the identifier, or a new fault; null for an identifier of no entity of the model.
  NSManagedObjectPtr objectWithID(NSManagedObjectID objectID);
  // The object when its row exists, with its values loaded.
  RLResult<NSManagedObjectPtr> existingObjectWithID(NSManagedObjectID objectID);
  // Loads the values of the faults among `objects` with one query per table.
  RLResult<> loadFaults(const QList<NSManagedObjectPtr> &objects);

  // The token of the newest transaction of the store's history (number 0 when it has none).
  RLResult<NSPersistentHistoryToken> currentHistoryToken();
  RLResult<QList<NSPersistentHistoryTransaction>> execute(const NSPersistentHistoryChangeRequest &request);
  // Reads see the newest committed state from now on. Each statement starts its own read, so nothing is pinned.
  RLResult<> setQueryGenerationToCurrent();
  // Brings registered objects up to a transaction of the store's history and tells observers what changed.
  RLResult<> mergeChanges(const NSPersistentHistoryTransaction &transaction);

  // Called on the context's queue after each merge that changed something; ends with the token.
  using ObjectsDidChangeObserver = std::function<void(const NSObjectsDidChange &)>;
  std::shared_ptr<void> observeObjectsDidChange(ObjectsDidChangeObserver observer);

  // A logger that travels with the context (for the logged fetch and count of its clients).
  void setLogger(std::shared_ptr<RLLogger> logger) { m_logger = std::move(logger); }
  const std::shared_ptr<RLLogger> &logger() const { return m_logger; }

  // The context's connection (opened on first use); for layers that read tables outside the model.
  RLResult<RLSqliteDatabase *> connection();

  // How the rows of one entity are selected (made once per entity and context).
  struct RowLayout;

private:
  NSManagedObjectContext(std::shared_ptr<NSPersistentStore> store, ConcurrencyType type);
  const RowLayout &rowLayout(const NSEntityDescription &entity);
  friend class NSManagedObject;
  struct Query;
  RLResult<Query> query(const NSFetchRequest &request, const QString &columns);
  RLResult<> loadRow(NSManagedObject &object);
  RLResult<QList<NSManagedObjectID>> loadToMany(const NSManagedObject &object, int relationship);
  NSManagedObjectPtr registered(NSManagedObjectID objectID) const;
  void refresh(NSManagedObject &object, NSObjectsDidChange &changes);

  std::shared_ptr<NSPersistentStore> m_store;
  ConcurrencyType m_type;
  std::shared_ptr<RLDispatchQueue> m_queue;
  std::unique_ptr<RLSqliteDatabase> m_db;
  // A live database without a log when the connection opened is read as immutable, which sees no later writer.
  bool m_withoutLog = false;
  std::shared_ptr<RLLogger> m_logger;
  // Registered objects by root entity and row.
  QHash<NSManagedObjectID, std::weak_ptr<NSManagedObject>> m_objects;
  qsizetype m_pruneAt = 1024;
  // Registered objects with a to-many relationship read, whose members a merge may change.
  QHash<NSManagedObjectID, std::weak_ptr<NSManagedObject>> m_withToMany;
  QList<std::weak_ptr<ObjectsDidChangeObserver>> m_observers;
  QHash<const NSEntityDescription *, std::shared_ptr<const RowLayout>> m_rowLayouts;
};

} // namespace velmora::objectgraph
