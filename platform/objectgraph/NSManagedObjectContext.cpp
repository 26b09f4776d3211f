/*
 * Reads a store's SQLite database as a graph of objects and follows its persistent history. Fetch
 * requests become SQL in query(), which fetchObjectIDs, fetch, fetchDictionaries and count run on
 * a connection opened on first use. objectWithID keeps at most one live object per root entity and
 * row key in a weak registry, and loadFaults reads the rows of many objects in one statement per
 * entity, using a select list cached per entity. execute reads the transactions and changes after
 * a history token, and mergeChanges applies one transaction: it flags deleted objects, rereads
 * updated ones and any object whose read to-many relationships may have changed, then tells the
 * observers which identifiers were inserted, updated or deleted. perform and performAndWait run
 * blocks on the main queue or on the context's own serial queue.
 */
#include "platform/objectgraph/NSManagedObjectContext.h"

#include "foundation/core/RLReferenceDate.h"
#include "foundation/dispatch/RLDispatchQueue.h"
#include "foundation/runtime/RLMainThread.h"
#include "platform/objectgraph/NSManagedObjectModel.h"
#include "platform/objectgraph/NSObjectGraphErrors.h"
#include "platform/objectgraph/NSPersistentStore.h"
#include "sqlite/RLSqliteDatabase.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace velmora::objectgraph {

namespace {

// The private queues whose blocks run on this thread now, innermost last: a nested performAndWait runs inline.
thread_local QList<const RLDispatchQueue *> tlRunningQueues;

// Pushes the queue for the lifetime of a block and pops it afterwards, also when blocks nest, so
// isOnQueue can tell a private queue's blocks apart from other code on the same thread.
struct RunningQueue
{
  explicit RunningQueue(const RLDispatchQueue *queue) { tlRunningQueues.append(queue); }
  ~RunningQueue() { tlRunningQueues.removeLast(); }
};

enum AttributeType {
  BooleanAttribute = 800,
  DateAttribute = 900,
};

// NULL reads as an invalid value. A boolean is true for any nonzero integer, and a date is
// converted from seconds since the reference date (invalid when that fails). Every other type is
// taken as the statement gives it.
QVariant readValue(const RLSqliteStatement &st, int column, int attributeType)
{
  if (st.isNull(column))
    return {};
  switch (attributeType) {
  case BooleanAttribute:
    return QVariant(st.int64(column) != 0);
  case DateAttribute: {
    const auto date = RLDateFromReferenceSeconds(st.real(column));
    return date ? QVariant(*date) : QVariant();
  }
  default:
    return st.value(column);
  }
}

// Compact JSON array text, such as "[3,7,12]" for keys 3, 7 and 12, bound as one parameter and
// expanded in SQL by json_each.
QString jsonList(const QList<qint64> &values)
{
  QJsonArray array;
  for (qint64 v : values)
    array.append(v);
  return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// For an entity numbered 5 whose entityNumbers are 5,6,7, the filter is "t0.Z_ENT IN (5,6,7)".
// Without sub-entities, or when told to leave them out, it is "t0.Z_ENT = 5".
QString entityFilter(const NSEntityDescription &entity, bool includesSubentities, const QString &alias)
{
  if (!includesSubentities || entity.entityNumbers.size() <= 1)
    return QStringLiteral("%1.Z_ENT = %2").arg(alias).arg(entity.number);
  QStringList numbers;
  for (int n : entity.entityNumbers)
    numbers.append(QString::number(n));
  return QStringLiteral("%1.Z_ENT IN (%2)").arg(alias, numbers.join(QLatin1Char(',')));
}

// SQLite parameters are numbered from 1, so the first value binds to ?1.
void bindAll(RLSqliteStatement &st, const QVariantList &values)
{
  for (int i = 0; i < values.size(); ++i)
    st.bindVariant(i + 1, values[i]);
}

} // namespace

struct NSManagedObjectContext::Query
{
  QString sql;
  QVariantList bindings;
};

// Made only inside a shared_ptr, because objectWithID hands new objects weak_from_this(), which is
// empty unless the context is owned by a shared_ptr.
std::shared_ptr<NSManagedObjectContext> NSManagedObjectContext::create(std::shared_ptr<NSPersistentStore> store,
                                                                       ConcurrencyType type)
{
  return std::shared_ptr<NSManagedObjectContext>(new NSManagedObjectContext(std::move(store), type));
}

NSManagedObjectContext::NSManagedObjectContext(std::shared_ptr<NSPersistentStore> store, ConcurrencyType type)
    : m_store(std::move(store)), m_type(type),
      m_queue(type == ConcurrencyType::MainQueue
                  ? RLDispatchQueue::mainQueue()
                  : RLDispatchQueue::create(QStringLiteral("NSManagedObjectContext"), RLDispatchQueue::Kind::Serial))
{}

NSManagedObjectContext::~NSManagedObjectContext() = default;

const NSManagedObjectModel &NSManagedObjectContext::model() const
{
  return *m_store->model();
}

bool NSManagedObjectContext::isOnQueue() const
{
  // The main-queue context is on its queue on the main thread. A private serial queue may run its
  // blocks on any thread, so it counts as on its queue only while one of its blocks is running on
  // this thread.
  if (m_type == ConcurrencyType::MainQueue)
    return RLIsMainThread();
  return tlRunningQueues.contains(m_queue.get());
}

void NSManagedObjectContext::perform(std::function<void()> block)
{
  const RLDispatchQueue *queue = m_queue.get();
  m_queue->async([queue, block = std::move(block)] {
    RunningQueue running(queue);
    block();
  });
}

void NSManagedObjectContext::performAndWait(const std::function<void()> &block)
{
  // A call from a block already running on this queue runs the block inline instead of waiting for
  // the queue.
  if (isOnQueue()) {
    block();
    return;
  }
  const RLDispatchQueue *queue = m_queue.get();
  m_queue->sync([queue, &block] {
    RunningQueue running(queue);
    block();
  });
}

RLResult<RLSqliteDatabase *> NSManagedObjectContext::connection()
{
  // The connection is opened once and reused. For a live read-only store opened while it had no
  // "-wal" file, m_withoutLog is set, and once such a file appears the connection is dropped and
  // reopened. A failed open leaves m_db empty, so the next call tries again.
  const bool live = m_store->access() == NSPersistentStore::Access::LiveReadOnly;
  const auto hasLog = [&] { return QFileInfo::exists(m_store->path() + QStringLiteral("-wal")); };
  // A writer that started since: reopen, so its changes (and its history) are seen.
  if (m_db && m_withoutLog && hasLog())
    m_db.reset();
  if (!m_db) {
    m_withoutLog = live && !hasLog();
    auto db = m_store->openConnection();
    if (!db)
      return RLFailure(db.error());
    m_db = std::move(*db);
  }
  return m_db.get();
}

// Builds "SELECT columns FROM table t0 WHERE entity filter AND (predicate) ORDER BY sort columns,
// t0.Z_PK", with the predicate's bindings in order. An entity missing from the model or without a
// table, a predicate that cannot become SQL, or a sort key that is not an attribute fails the
// whole request.
RLResult<NSManagedObjectContext::Query> NSManagedObjectContext::query(const NSFetchRequest &request,
                                                                      const QString &columns)
{
  const NSEntityDescription *entity = model().entity(request.entityName);
  if (!entity || entity->table.isEmpty())
    return RLFailure(
        NSObjectGraphError(NSObjectGraphErrorRequest,
                           QStringLiteral("No entity \"%1\" with a table in the model").arg(request.entityName)));
  Query q;
  QString where = entityFilter(*entity, request.includesSubentities, QStringLiteral("t0"));
  if (request.predicate) {
    auto sql = request.predicate->sql(model(), *entity);
    if (!sql)
      return RLFailure(sql.error());
    where += QStringLiteral(" AND (%1)").arg(sql->condition);
    q.bindings = sql->bindings;
  }
  QStringList order;
  for (const NSSortDescriptor &s : request.sortDescriptors) {
    const NSAttributeDescription *a = entity->attribute(s.key);
    if (!a)
      return RLFailure(NSObjectGraphError(
          NSObjectGraphErrorRequest, QStringLiteral("%1 has no attribute \"%2\" to sort by").arg(entity->name, s.key)));
    if (!a->column.isEmpty()) // a value the database lacks is the same for every row
      order.append(
          QStringLiteral("t0.%1 %2")
              .arg(NSQuotedIdentifier(a->column), s.ascending ? QStringLiteral("ASC") : QStringLiteral("DESC")));
  }
  // Z_PK as the last key makes the order total. Rows with equal sort values then come back in the
  // same order on every fetch, so the fetched-results difference sees no false moves.
  order.append(QStringLiteral("t0.Z_PK"));
  q.sql = QStringLiteral("SELECT %1 FROM %2 t0 WHERE %3 ORDER BY %4")
              .arg(columns, NSQuotedIdentifier(entity->table), where, order.join(QStringLiteral(", ")));
  // SQLite accepts OFFSET only after LIMIT, and LIMIT -1 means no limit: offset 10 without a limit
  // gives "LIMIT -1 OFFSET 10". A negative offset becomes 0.
  if (request.fetchLimit > 0 || request.fetchOffset > 0)
    q.sql += QStringLiteral(" LIMIT %1 OFFSET %2")
                 .arg(request.fetchLimit > 0 ? qint64(request.fetchLimit) : qint64(-1))
                 .arg(std::max(0, request.fetchOffset));
  return q;
}

RLResult<QList<NSManagedObjectID>> NSManagedObjectContext::fetchObjectIDs(const NSFetchRequest &request)
{
  auto db = connection();
  if (!db)
    return RLFailure(db.error());
  auto q = query(request, QStringLiteral("t0.Z_PK, t0.Z_ENT"));
  if (!q)
    return RLFailure(q.error());
  auto st = (*db)->prepareUncached(q->sql);
  if (!st)
    return RLFailure(st.error());
  bindAll(**st, q->bindings);
  QList<NSManagedObjectID> ids;
  // The columns are t0.Z_PK and then t0.Z_ENT, so column 1 is the entity number and column 0 the
  // row key.
  auto read = (*st)->forEachRow([&] { ids.append(NSManagedObjectID{int((*st)->int64(1)), (*st)->int64(0)}); });
  if (!read)
    return RLFailure(read.error());
  return ids;
}

RLResult<QList<NSManagedObjectPtr>> NSManagedObjectContext::fetch(const NSFetchRequest &request)
{
  auto ids = fetchObjectIDs(request);
  if (!ids)
    return RLFailure(ids.error());
  QList<NSManagedObjectPtr> objects;
  objects.reserve(ids->size());
  // Identifiers of no known entity, or with key 0, drop out here, so the result can be shorter
  // than the list of identifiers.
  for (const NSManagedObjectID &id : std::as_const(*ids))
    if (auto object = objectWithID(id))
      objects.append(object);
  // With a batch size the rows are read when used (a fetched-results controller reads them a batch at a time).
  if (request.fetchBatchSize <= 0)
    if (auto loaded = loadFaults(objects); !loaded)
      return RLFailure(loaded.error());
  return objects;
}

RLResult<QList<QVariantMap>> NSManagedObjectContext::fetchDictionaries(const NSFetchRequest &request)
{
  auto db = connection();
  if (!db)
    return RLFailure(db.error());
  const NSEntityDescription *entity = model().entity(request.entityName);
  if (!entity)
    return RLFailure(NSObjectGraphError(NSObjectGraphErrorRequest,
                                        QStringLiteral("No entity \"%1\" in the model").arg(request.entityName)));
  // Attributes keep the entity's order whatever the order of propertiesToFetch. Any name the
  // entity lacks fails the request; that check runs after the list is made.
  QList<const NSAttributeDescription *> attributes;
  const QStringList names = request.propertiesToFetch;
  for (const NSAttributeDescription &a : entity->attributes)
    if (names.isEmpty() || names.contains(a.name))
      attributes.append(&a);
  for (const QString &name : names)
    if (!entity->attribute(name))
      return RLFailure(NSObjectGraphError(
          NSObjectGraphErrorRequest, QStringLiteral("%1 has no attribute \"%2\" to fetch").arg(entity->name, name)));
  QStringList columns{QStringLiteral("t0.Z_PK")};
  // Column 0 is Z_PK, so attribute i sits at column i+1. An attribute without a column selects
  // NULL and is left out of its row's map.
  for (const NSAttributeDescription *a : attributes)
    columns.append(a->column.isEmpty() ? QStringLiteral("NULL")
                                       : QStringLiteral("t0.") + NSQuotedIdentifier(a->column));
  auto q = query(request, columns.join(QStringLiteral(", ")));
  if (!q)
    return RLFailure(q.error());
  auto st = (*db)->prepareUncached(q->sql);
  if (!st)
    return RLFailure(st.error());
  bindAll(**st, q->bindings);
  QList<QVariantMap> rows;
  auto read = (*st)->forEachRow([&] {
    QVariantMap row;
    for (qsizetype i = 0; i < attributes.size(); ++i) {
      const QVariant v = readValue(**st, int(i + 1), attributes[i]->attributeType);
      if (v.isValid())
        row.insert(attributes[i]->name, v);
    }
    rows.append(row);
  });
  if (!read)
    return RLFailure(read.error());
  return rows;
}

RLResult<qint64> NSManagedObjectContext::count(const NSFetchRequest &request)
{
  auto db = connection();
  if (!db)
    return RLFailure(db.error());
  // Sorting is dropped because it cannot change the count, while limit and offset stay in the
  // inner query: a limit of 10 over 50 matching rows counts 10.
  NSFetchRequest counted = request;
  counted.sortDescriptors.clear();
  auto q = query(counted, QStringLiteral("1"));
  if (!q)
    return RLFailure(q.error());
  auto st = (*db)->prepareUncached(QStringLiteral("SELECT count(*) FROM (%1)").arg(q->sql));
  if (!st)
    return RLFailure(st.error());
  bindAll(**st, q->bindings);
  qint64 n = 0;
  auto read = (*st)->forEachRow([&] { n = (*st)->int64(0); });
  if (!read)
    return RLFailure(read.error());
  return n;
}

NSManagedObjectPtr NSManagedObjectContext::registered(NSManagedObjectID objectID) const
{
  // Lookup only: unlike objectWithID it never makes an object, so a merge touches only objects
  // that are still held somewhere.
  const NSEntityDescription *entity = model().entityForNumber(objectID.entity);
  if (!entity)
    return nullptr;
  return m_objects.value(NSManagedObjectID{entity->rootNumber, objectID.pk}).lock();
}

NSManagedObjectPtr NSManagedObjectContext::objectWithID(NSManagedObjectID objectID)
{
  const NSEntityDescription *entity = model().entityForNumber(objectID.entity);
  if (!entity || objectID.pk == 0)
    return nullptr;
  // The registry is keyed by the root entity's number, so the same row reached through a
  // super-entity and through its own entity gives one object.
  const NSManagedObjectID key{entity->rootNumber, objectID.pk};
  if (auto existing = m_objects.value(key).lock())
    return existing;
  // A row reached through a relationship to an entity with sub-entities names its own entity in its row.
  if (entity->entityNumbers.size() > 1 && !entity->table.isEmpty())
    if (auto db = connection()) {
      auto st =
          (*db)->prepare(QStringLiteral("SELECT Z_ENT FROM %1 WHERE Z_PK = ?1").arg(NSQuotedIdentifier(entity->table)));
      if (st) {
        (*st)->bind(1, objectID.pk);
        int found = 0;
        // The row's own Z_ENT decides the object's entity when the model knows that number; a
        // failed read or an unknown number keeps the entity of the given identifier.
        if ((*st)->forEachRow([&] { found = int((*st)->int64(0)); }) && found && model().entityForNumber(found))
          entity = model().entityForNumber(found);
      }
    }
  auto object = NSManagedObject::make(entity, NSManagedObjectID{entity->number, objectID.pk}, weak_from_this());
  // Dead entries are swept only when the registry reaches m_pruneAt, and the next threshold is
  // twice what is left, at least 1024: 600 live entries give 1200, while 300 give 1024. Sweeps
  // therefore stay rare as the registry grows.
  if (m_objects.size() >= m_pruneAt) {
    m_objects.removeIf([](const auto &entry) { return entry.value().expired(); });
    m_pruneAt = std::max<qsizetype>(1024, 2 * m_objects.size());
  }
  m_objects.insert(key, object);
  return object;
}

RLResult<NSManagedObjectPtr> NSManagedObjectContext::existingObjectWithID(NSManagedObjectID objectID)
{
  auto object = objectWithID(objectID);
  if (!object)
    return RLFailure(NSObjectGraphError(NSObjectGraphErrorObjectGone,
                                        QStringLiteral("No entity for object %1").arg(objectID.description())));
  // The row is read now, so a row that is gone is reported here instead of on a later read.
  if (auto loaded = loadRow(*object); !loaded)
    return RLFailure(loaded.error());
  if (!object->m_loaded)
    return RLFailure(NSObjectGraphError(NSObjectGraphErrorObjectGone,
                                        QStringLiteral("No row for object %1").arg(objectID.description())));
  return object;
}

namespace {

struct RowValues
{
  QList<QVariant> attributes;
  QList<NSManagedObjectID> toOne;
};

} // namespace

// The select list of an entity's rows and where each attribute and to-one key lands in it. The text is the same for
// every read of the entity, so it is made once per context; the statements themselves are cached by the connection.
struct NSManagedObjectContext::RowLayout
{
  QString selectMany; // rows whose Z_PK is in a JSON list (?1)
  QString selectOne;  // the row whose Z_PK is ?1
  QList<qsizetype> attributeColumn;
  QList<qsizetype> toOneColumn;
};

// Layouts are built once per entity and kept by the entity's address. Each is held by a
// shared_ptr, so the returned reference stays valid when the hash grows.
const NSManagedObjectContext::RowLayout &NSManagedObjectContext::rowLayout(const NSEntityDescription &entity)
{
  if (const auto found = m_rowLayouts.constFind(&entity); found != m_rowLayouts.constEnd())
    return **found;
  auto layout = std::make_shared<RowLayout>();
  QStringList columns{QStringLiteral("Z_PK")};
  for (const NSAttributeDescription &a : entity.attributes) {
    // Column 0 is Z_PK. For attributes a with column ZA, b without a column and c with column ZC,
    // the select list is Z_PK, ZA, ZC and attributeColumn is 1, -1, 2.
    layout->attributeColumn.append(a.column.isEmpty() ? -1 : columns.size());
    if (!a.column.isEmpty())
      columns.append(NSQuotedIdentifier(a.column));
  }
  for (const NSRelationshipDescription &r : entity.relationships) {
    // Only a to-one with its own key column is selected; to-many relationships and to-ones kept by
    // an inverse column get -1.
    const bool keyed = !r.toMany && !r.column.isEmpty();
    layout->toOneColumn.append(keyed ? columns.size() : -1);
    if (keyed)
      columns.append(NSQuotedIdentifier(r.column));
  }
  const QString select = QStringLiteral("SELECT %1 FROM %2 WHERE ")
                             .arg(columns.join(QStringLiteral(", ")), NSQuotedIdentifier(entity.table));
  // The key list is one JSON parameter, so the statement text does not depend on how many keys are
  // read.
  layout->selectMany = select + QStringLiteral("Z_PK IN (SELECT value FROM json_each(?1))");
  layout->selectOne = select + QStringLiteral("Z_PK = ?1");
  return **m_rowLayouts.insert(&entity, std::move(layout));
}

namespace {

// Reads the stored values of rows of one entity, by row.
RLResult<QHash<qint64, RowValues>> readRows(RLSqliteDatabase &db, const NSManagedObjectModel &model,
                                            const NSEntityDescription &entity,
                                            const NSManagedObjectContext::RowLayout &layout, const QList<qint64> &pks)
{
  const QList<qsizetype> &attributeColumn = layout.attributeColumn;
  const QList<qsizetype> &toOneColumn = layout.toOneColumn;
  // A single key uses the plain equality form.
  auto st = db.prepare(pks.size() == 1 ? layout.selectOne : layout.selectMany);
  if (!st)
    return RLFailure(st.error());
  if (pks.size() == 1)
    (*st)->bind(1, pks.first());
  else
    (*st)->bind(1, jsonList(pks));
  QHash<qint64, RowValues> rows;
  auto read = (*st)->forEachRow([&] {
    RowValues row;
    row.attributes.reserve(entity.attributes.size());
    for (qsizetype i = 0; i < entity.attributes.size(); ++i)
      row.attributes.append(attributeColumn[i] < 0
                                ? QVariant()
                                : readValue(**st, int(attributeColumn[i]), entity.attributes[i].attributeType));
    // Every relationship gets a slot. A slot stays a default identifier unless it is a selected
    // to-one with a non-NULL key whose destination the model knows; it then holds the
    // destination's number with that key.
    row.toOne.resize(entity.relationships.size());
    for (qsizetype i = 0; i < entity.relationships.size(); ++i)
      if (toOneColumn[i] >= 0 && !(*st)->isNull(int(toOneColumn[i])))
        if (const NSEntityDescription *d = model.entity(entity.relationships[i].destination))
          row.toOne[i] = NSManagedObjectID{d->number, (*st)->int64(int(toOneColumn[i]))};
    // Rows are keyed by their Z_PK, and a requested key that has no row simply has no entry.
    rows.insert((*st)->int64(0), row);
  });
  if (!read)
    return RLFailure(read.error());
  return rows;
}

} // namespace

RLResult<> NSManagedObjectContext::loadFaults(const QList<NSManagedObjectPtr> &objects)
{
  // Objects are grouped by entity so that each entity's rows come from one statement. Null
  // objects, loaded ones and entities without a table are skipped, and when nothing is left no
  // connection is opened.
  QHash<const NSEntityDescription *, QList<NSManagedObject *>> byEntity;
  for (const NSManagedObjectPtr &object : objects)
    if (object && !object->m_loaded && !object->m_entity->table.isEmpty())
      byEntity[object->m_entity].append(object.get());
  if (byEntity.isEmpty())
    return {};
  auto db = connection();
  if (!db)
    return RLFailure(db.error());
  for (auto it = byEntity.cbegin(); it != byEntity.cend(); ++it) {
    QList<qint64> pks;
    for (NSManagedObject *object : it.value())
      pks.append(object->m_objectID.pk);
    auto rows = readRows(**db, model(), *it.key(), rowLayout(*it.key()), pks);
    // A failed read stops the load; objects of entities already read keep their rows.
    if (!rows)
      return RLFailure(rows.error());
    for (NSManagedObject *object : it.value()) {
      auto row = rows->find(object->m_objectID.pk);
      if (row == rows->end())
        continue; // the row is gone: the object stays a fault and reads as absent
      object->m_attributes = std::move(row->attributes);
      object->m_toOne = std::move(row->toOne);
      object->m_loaded = true;
    }
  }
  return {};
}

RLResult<> NSManagedObjectContext::loadRow(NSManagedObject &object)
{
  return loadFaults({std::static_pointer_cast<NSManagedObject>(object.shared_from_this())});
}

RLResult<QList<NSManagedObjectID>> NSManagedObjectContext::loadToMany(const NSManagedObject &object, int relationship)
{
  const NSRelationshipDescription &r = object.m_entity->relationships.at(relationship);
  const NSEntityDescription *destination = model().entity(r.destination);
  // Returns an empty list, with nothing to read, when the destination is unknown or has no table,
  // when the relationship is unresolved, or when it is a to-one whose key is a column of this row.
  if (!destination || destination->table.isEmpty() || !r.isResolved() || (!r.column.isEmpty() && !r.toMany))
    return QList<NSManagedObjectID>();
  auto db = connection();
  if (!db)
    return RLFailure(db.error());
  QString sql;
  const QString table = NSQuotedIdentifier(destination->table);
  // Through a join table: destination rows are joined on the destination column and filtered by
  // the source column. They are ordered by the join order column with NULLs last, then by Z_PK.
  if (!r.joinTable.isEmpty()) {
    const QString order = r.joinOrderColumn.isEmpty()
                              ? QString()
                              : QStringLiteral("j.%1 IS NULL, j.%1, ").arg(NSQuotedIdentifier(r.joinOrderColumn));
    sql =
        QStringLiteral("SELECT d.Z_PK, d.Z_ENT FROM %1 j JOIN %2 d ON d.Z_PK = j.%3 WHERE j.%4 = ?1 ORDER BY %5d.Z_PK")
            .arg(NSQuotedIdentifier(r.joinTable), table, NSQuotedIdentifier(r.joinDestinationColumn),
                 NSQuotedIdentifier(r.joinSourceColumn), order);
  } else {
    // Through the destination's inverse column, limited to the destination and its sub-entities,
    // and ordered by the inverse order column with NULLs last, then by Z_PK.
    const QString order = r.inverseOrderColumn.isEmpty()
                              ? QString()
                              : QStringLiteral("d.%1 IS NULL, d.%1, ").arg(NSQuotedIdentifier(r.inverseOrderColumn));
    sql = QStringLiteral("SELECT d.Z_PK, d.Z_ENT FROM %1 d WHERE d.%2 = ?1 AND %3 ORDER BY %4d.Z_PK")
              .arg(table, NSQuotedIdentifier(r.inverseColumn), entityFilter(*destination, true, QStringLiteral("d")),
                   order);
  }
  auto st = (*db)->prepare(sql);
  if (!st)
    return RLFailure(st.error());
  (*st)->bind(1, object.m_objectID.pk);
  QList<NSManagedObjectID> ids;
  auto read = (*st)->forEachRow([&] { ids.append(NSManagedObjectID{int((*st)->int64(1)), (*st)->int64(0)}); });
  if (!read)
    return RLFailure(read.error());
  return ids;
}

// ---- persistent history

RLResult<NSPersistentHistoryToken> NSManagedObjectContext::currentHistoryToken()
{
  auto db = connection();
  if (!db)
    return RLFailure(db.error());
  NSPersistentHistoryToken token{m_store->identifier(), 0};
  // Without a history table the token's number stays 0.
  if (!(*db)->tableExists(QStringLiteral("ATRANSACTION")))
    return token;
  auto st = (*db)->prepare(QStringLiteral("SELECT max(Z_PK) FROM ATRANSACTION"));
  if (!st)
    return RLFailure(st.error());
  auto read = (*st)->forEachRow([&] { token.transactionNumber = (*st)->int64(0); });
  if (!read)
    return RLFailure(read.error());
  return token;
}

RLResult<QList<NSPersistentHistoryTransaction>>
NSManagedObjectContext::execute(const NSPersistentHistoryChangeRequest &request)
{
  auto db = connection();
  if (!db)
    return RLFailure(db.error());
  RLSqliteDatabase &d = **db;
  // A token of another store cannot be continued here.
  if (request.token && request.token->storeIdentifier != m_store->identifier())
    return RLFailure(NSObjectGraphError(
        NSObjectGraphErrorHistory,
        QStringLiteral("The history token %1 belongs to another store").arg(request.token->description())));
  const QStringList txColumns = d.columns(QStringLiteral("ATRANSACTION"));
  const QStringList changeColumns = d.columns(QStringLiteral("ACHANGE"));
  // Either list being empty is reported as no history.
  if (txColumns.isEmpty() || changeColumns.isEmpty())
    return RLFailure(NSObjectGraphError(NSObjectGraphErrorHistory, QStringLiteral("The database keeps no history")));
  // With no token, reading starts from the beginning: every transaction after 0.
  const qint64 after = request.token ? request.token->transactionNumber : 0;

  // A token from before the oldest kept transaction cannot be continued: those changes are gone.
  auto range = d.prepare(QStringLiteral("SELECT min(Z_PK) FROM ATRANSACTION"));
  if (!range)
    return RLFailure(range.error());
  qint64 oldest = 0;
  if (auto read = (*range)->forEachRow([&] { oldest = (*range)->int64(0); }); !read)
    return RLFailure(read.error());
  // With the oldest kept transaction at 100, token 99 continues because 100 is next, while token
  // 50 is refused because 51 to 99 are gone. A negative number is always refused, and an oldest of
  // 0 accepts any token.
  if (after < 0 || (request.token && oldest > 0 && after < oldest - 1))
    return RLFailure(NSObjectGraphError(
        NSObjectGraphErrorHistory,
        QStringLiteral("The history no longer reaches back to %1").arg(request.token->description())));

  QHash<qint64, QString> strings;
  // Names kept once in ATRANSACTIONSTRING, by key; they are read only when that table has a ZNAME
  // column.
  if (d.columns(QStringLiteral("ATRANSACTIONSTRING")).contains(QStringLiteral("ZNAME"))) {
    auto ss = d.prepare(QStringLiteral("SELECT Z_PK, ZNAME FROM ATRANSACTIONSTRING"));
    if (!ss)
      return RLFailure(ss.error());
    if (auto read = (*ss)->forEachRow([&] { strings.insert((*ss)->int64(0), (*ss)->text(1)); }); !read)
      return RLFailure(read.error());
  }
  // A column the table lacks is selected as NULL, so databases with fewer history columns still
  // read.
  auto col = [&](const QStringList &have, const char *name) {
    return have.contains(QLatin1String(name)) ? QLatin1String(name) : QLatin1String("NULL");
  };
  auto ts = d.prepare(QStringLiteral("SELECT Z_PK, %1, %2, %3, %4, %5, %6, %7 FROM ATRANSACTION WHERE Z_PK > ?1 "
                                     "ORDER BY Z_PK")
                          .arg(col(txColumns, "ZTIMESTAMP"), col(txColumns, "ZAUTHORTS"), col(txColumns, "ZAUTHOR"),
                               col(txColumns, "ZBUNDLEIDTS"), col(txColumns, "ZBUNDLEID"),
                               col(txColumns, "ZCONTEXTNAMETS"), col(txColumns, "ZCONTEXTNAME")));
  if (!ts)
    return RLFailure(ts.error());
  (*ts)->bind(1, after);
  QList<NSPersistentHistoryTransaction> out;
  QHash<qint64, qsizetype> byNumber;
  // Each text has a key column into the names table and a plain text column; the plain column is
  // used when the key is NULL. Author, for example, is ZAUTHORTS at column 2 with ZAUTHOR at
  // column 3.
  auto text = [&](int stringColumn, int textColumn) {
    return (*ts)->isNull(stringColumn) ? (*ts)->text(textColumn) : strings.value((*ts)->int64(stringColumn));
  };
  auto readTransactions = (*ts)->forEachRow([&] {
    NSPersistentHistoryTransaction t;
    t.transactionNumber = (*ts)->int64(0);
    t.token = NSPersistentHistoryToken{m_store->identifier(), t.transactionNumber};
    if (!(*ts)->isNull(1))
      t.timestamp = RLDateFromReferenceSeconds((*ts)->real(1));
    t.author = text(2, 3);
    t.bundleID = text(4, 5);
    t.contextName = text(6, 7);
    // Maps each transaction number to its position in out, so each change row can be attached to
    // its transaction.
    byNumber.insert(t.transactionNumber, out.size());
    out.append(t);
  });
  if (!readTransactions)
    return RLFailure(readTransactions.error());
  if (out.isEmpty())
    return out;

  int tombstoneCount = 0;
  // Counts ZTOMBSTONE0, ZTOMBSTONE1 and so on, up to the first missing number.
  while (changeColumns.contains(QStringLiteral("ZTOMBSTONE%1").arg(tombstoneCount)))
    ++tombstoneCount;
  QString sql = QStringLiteral("SELECT Z_PK, ZCHANGETYPE, ZENTITY, ZENTITYPK, ZTRANSACTIONID, %1")
                    .arg(col(changeColumns, "ZCOLUMNS"));
  for (int i = 0; i < tombstoneCount; ++i)
    sql += QStringLiteral(", ZTOMBSTONE%1").arg(i);
  sql += QStringLiteral(" FROM ACHANGE WHERE ZTRANSACTIONID > ?1 ORDER BY ZTRANSACTIONID, Z_PK");
  auto cs = d.prepare(sql);
  if (!cs)
    return RLFailure(cs.error());
  (*cs)->bind(1, after);
  auto readChanges = (*cs)->forEachRow([&] {
    const auto at = byNumber.constFind((*cs)->int64(4));
    const NSEntityDescription *entity = model().entityForNumber(int((*cs)->int64(2)));
    if (at == byNumber.constEnd() || !entity)
      return; // a change of a transaction written after the list was read, or of no entity this model knows
    NSPersistentHistoryChange c;
    c.changeID = (*cs)->int64(0);
    // Change types outside 0 to 2 are clamped to the nearer end.
    c.changeType = NSPersistentHistoryChangeType(std::clamp<qint64>((*cs)->int64(1), 0, 2));
    c.changedObjectID = NSManagedObjectID{entity->number, (*cs)->int64(3)};
    c.entityName = entity->name;
    // Only an update decodes the ZCOLUMNS blob into the names of its changed properties.
    if (c.changeType == NSPersistentHistoryChangeType::Update && !(*cs)->isNull(5))
      c.updatedProperties = model().changedProperties(entity->name, (*cs)->blob(5));
    // Tombstone column 6+i holds the entity's i-th tombstone attribute. Pairs beyond either list,
    // and NULL values, are left out.
    if (c.changeType == NSPersistentHistoryChangeType::Delete)
      for (qsizetype i = 0; i < entity->tombstoneAttributes.size() && i < tombstoneCount; ++i)
        if (!(*cs)->isNull(int(6 + i)))
          c.tombstone.insert(entity->tombstoneAttributes[i], (*cs)->value(int(6 + i)));
    out[*at].changes.append(c);
  });
  if (!readChanges)
    return RLFailure(readChanges.error());
  return out;
}

RLResult<> NSManagedObjectContext::setQueryGenerationToCurrent()
{
  return {};
}

// Rereads one object for a merge. When the object is loaded, its row's attributes and to-one keys
// are compared with the kept values, and each difference is announced to observers before and
// after it is set. Then every to-many relationship it has read is reread. Changed objects are
// added to changes.updated.
void NSManagedObjectContext::refresh(NSManagedObject &object, NSObjectsDidChange &changes)
{
  const NSEntityDescription &entity = *object.m_entity;
  auto db = connection();
  if (!db)
    return;
  if (object.m_loaded) {
    auto rows = readRows(**db, model(), entity, rowLayout(entity), {object.m_objectID.pk});
    // A row that cannot be read, or is gone, leaves the values as they were.
    if (rows && rows->contains(object.m_objectID.pk)) {
      RowValues row = rows->value(object.m_objectID.pk);
      bool changed = false;
      for (qsizetype i = 0; i < entity.attributes.size(); ++i) {
        if (object.m_attributes.value(i) == row.attributes.value(i))
          continue;
        changed = true;
        object.willChangeValueForKey(entity.attributes[i].name);
        object.m_attributes[i] = row.attributes.value(i);
        object.didChangeValueForKey(entity.attributes[i].name);
      }
      for (qsizetype i = 0; i < entity.relationships.size(); ++i) {
        if (entity.relationships[i].toMany || object.m_toOne.value(i) == row.toOne.value(i))
          continue;
        changed = true;
        object.willChangeValueForKey(entity.relationships[i].name);
        object.m_toOne[i] = row.toOne.value(i);
        object.didChangeValueForKey(entity.relationships[i].name);
      }
      if (changed)
        changes.updated.insert(object.m_objectID);
    }
  }
  // To-many relationships that were read: positions removed, then positions inserted, when the members kept their
  // relative order; otherwise (or for an unordered set) the whole value.
  const QList<int> loaded = object.m_toMany.keys();
  // The keys are copied first because the loop assigns into m_toMany.
  for (int i : loaded) {
    auto fresh = loadToMany(object, i);
    if (!fresh)
      continue;
    const QList<NSManagedObjectID> old = object.m_toMany.value(i);
    if (old == *fresh)
      continue;
    const QString key = entity.relationships[i].name;
    const QSet<NSManagedObjectID> oldSet(old.begin(), old.end()), newSet(fresh->begin(), fresh->end());
    // The object counts as updated whenever the list differs, even when only the order of an
    // unordered relationship changed.
    changes.updated.insert(object.m_objectID);
    if (!entity.relationships[i].ordered) {
      // When an unordered relationship has the same members in a new order, the list is replaced
      // without telling observers.
      if (oldSet == newSet) {
        object.m_toMany[i] = *fresh;
        continue;
      }
      object.willChangeValueForKey(key);
      object.m_toMany[i] = *fresh;
      object.didChangeValueForKey(key);
      continue;
    }
    // For old A,B,C and fresh B,D,C, position 0 is removed and position 1 inserted, and the kept
    // members read B,C on both sides. Observers therefore see a removal at 0 (value B,C) and then
    // an insertion at 1 (value B,D,C). For fresh C,B the kept order differs, and the whole value
    // is announced.
    QList<NSManagedObjectID> keptOld, keptNew;
    RLIndexSet removed, inserted;
    for (qsizetype p = 0; p < old.size(); ++p)
      newSet.contains(old[p]) ? keptOld.append(old[p]) : removed.insert(p);
    for (qsizetype p = 0; p < fresh->size(); ++p)
      oldSet.contains((*fresh)[p]) ? keptNew.append((*fresh)[p]) : inserted.insert(p);
    if (keptOld != keptNew) {
      object.willChangeValueForKey(key);
      object.m_toMany[i] = *fresh;
      object.didChangeValueForKey(key);
      continue;
    }
    if (removed.count() > 0) {
      object.willChange(RLKeyValueChangeRemoval, removed, key);
      object.m_toMany[i] = keptOld;
      object.didChange(RLKeyValueChangeRemoval, removed, key);
    }
    if (inserted.count() > 0) {
      object.willChange(RLKeyValueChangeInsertion, inserted, key);
      object.m_toMany[i] = *fresh;
      object.didChange(RLKeyValueChangeInsertion, inserted, key);
    }
  }
}

// Applies one history transaction. Insertions are only recorded, updates reread objects this
// context still holds, and deletions flag held objects as deleted, with isDeleted announced.
// Objects with read to-many relationships are reread too when the transaction touches their
// destinations. Observers run once, after every reread, with all the identifiers.
RLResult<> NSManagedObjectContext::mergeChanges(const NSPersistentHistoryTransaction &transaction)
{
  NSObjectsDidChange changes;
  QSet<QString> touchedEntities;
  QList<NSManagedObjectPtr> toRefresh;
  for (const NSPersistentHistoryChange &c : transaction.changes) {
    touchedEntities.insert(c.entityName);
    switch (c.changeType) {
    case NSPersistentHistoryChangeType::Insert:
      changes.inserted.insert(c.changedObjectID);
      break;
    case NSPersistentHistoryChangeType::Update:
      changes.updated.insert(c.changedObjectID);
      if (auto object = registered(c.changedObjectID))
        toRefresh.append(object);
      break;
    case NSPersistentHistoryChangeType::Delete:
      changes.deleted.insert(c.changedObjectID);
      if (auto object = registered(c.changedObjectID)) {
        object->willChangeValueForKey(QStringLiteral("isDeleted"));
        object->m_deleted = true;
        object->didChangeValueForKey(QStringLiteral("isDeleted"));
      }
      break;
    }
  }
  // Members of read to-many relationships change with rows of their destination's entities, also when the
  // history names only the other side.
  QList<const NSEntityDescription *> touched;
  // Entities are resolved only when some object has read to-many relationships; names the model
  // lacks are dropped.
  if (!m_withToMany.isEmpty())
    for (const QString &name : std::as_const(touchedEntities))
      if (const NSEntityDescription *e = model().entity(name))
        touched.append(e);
  // Walks the weakly held objects that have read to-many relationships and drops the dead ones. An
  // object already queued for refresh is skipped. Any other is queued once when a read
  // relationship's destination is a kind of a touched entity, or the other way round.
  for (auto it = m_withToMany.begin(); it != m_withToMany.end();) {
    const NSManagedObjectPtr object = it->lock();
    if (!object) {
      it = m_withToMany.erase(it);
      continue;
    }
    ++it;
    if (toRefresh.contains(object))
      continue;
    for (auto loaded = object->m_toMany.cbegin(); loaded != object->m_toMany.cend(); ++loaded) {
      const NSEntityDescription *destination =
          model().entity(object->m_entity->relationships[loaded.key()].destination);
      const bool changedHere =
          destination && std::any_of(touched.begin(), touched.end(), [&](const NSEntityDescription *e) {
            return model().isKindOf(*e, destination->name) || model().isKindOf(*destination, e->name);
          });
      if (changedHere) {
        toRefresh.append(object);
        break;
      }
    }
  }
  for (const NSManagedObjectPtr &object : std::as_const(toRefresh))
    refresh(*object, changes);

  // No observer is called when the transaction changed no identifiers.
  if (changes.inserted.isEmpty() && changes.updated.isEmpty() && changes.deleted.isEmpty())
    return {};
  // Observers are called from a copy, with dead ones dropped first, so an observer that registers
  // another during the call does not alter the list being walked.
  QList<std::shared_ptr<ObjectsDidChangeObserver>> observers;
  for (auto it = m_observers.begin(); it != m_observers.end();) {
    if (auto observer = it->lock()) {
      observers.append(observer);
      ++it;
    } else {
      it = m_observers.erase(it);
    }
  }
  for (const auto &observer : std::as_const(observers))
    (*observer)(changes);
  return {};
}

std::shared_ptr<void> NSManagedObjectContext::observeObjectsDidChange(ObjectsDidChangeObserver observer)
{
  // The returned holder is the only strong reference, because m_observers keeps it weakly.
  // Dropping the holder ends the observation, and mergeChanges removes the entry later.
  auto holder = std::make_shared<ObjectsDidChangeObserver>(std::move(observer));
  m_observers.append(holder);
  return holder;
}

} // namespace velmora::objectgraph
