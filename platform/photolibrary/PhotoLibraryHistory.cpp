/*
 * Reads the library database's persistent history: the transactions after a token, each with its
 * changes, and then the assets those changes touch. A token is a transaction's Z_PK, and
 * currentHistoryToken gives the newest one, to be passed back later. historyAfter checks that the
 * token is still covered, then reads transactions and their changes by fixed column positions. It
 * takes deleted objects' uuids from tombstone columns and fills in the rest through
 * fillChangeUuids from the live rows. assetChangesOfHistory maps attribute and description changes
 * back to their asset, and assetChangesAfter merges the per-transaction lists.
 */
#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/photolibrary/PhotoLibrary_p.h"

#include <QHash>
#include <QSet>
#include <QUuid>

#include <algorithm>

namespace velmora::photolibrary {

RLResult<qint64> PhotoLibrary::currentHistoryToken()
{
  // A database without history reports token 0 rather than failing.
  if (!m_schema.hasHistory())
    return 0;
  auto st = m_db->prepare(QStringLiteral("SELECT max(Z_PK) FROM ATRANSACTION"));
  if (!st)
    return RLFailure(st.error());
  auto row = (*st)->step();
  if (!row)
    return RLFailure(row.error());
  // The max() aggregate always yields one row; the statement is reset afterwards so it is left
  // ready for another step.
  const qint64 token = *row ? (*st)->int64(0) : 0;
  (*st)->reset();
  return token;
}

namespace {

// A token older than the oldest kept transaction cannot be continued from: those changes are gone.
RLResult<> checkTokenReachable(SqliteDatabase &db, const LibrarySchema &schema, qint64 token)
{
  auto range = db.prepare(QStringLiteral("SELECT min(Z_PK), max(Z_PK) FROM ATRANSACTION"));
  if (!range)
    return RLFailure(range.error());
  qint64 minPk = 0;
  auto rangeRow = (*range)->step();
  if (!rangeRow)
    return RLFailure(rangeRow.error());
  // On an empty table min() yields NULL, which leaves minPk at 0.
  if (*rangeRow && !(*range)->isNull(0))
    minPk = (*range)->int64(0);
  (*range)->reset();
  // With every transaction pruned the table is empty; the entity's counter still tells how far history went.
  if (minPk == 0 && schema.transactionEntity) {
    auto counter = db.prepare(QStringLiteral("SELECT Z_MAX FROM Z_PRIMARYKEY WHERE Z_ENT = ?1"));
    if (!counter)
      return RLFailure(counter.error());
    (*counter)->bind(1, schema.transactionEntity);
    // Z_MAX is the last key handed to a transaction, so the oldest one that could still be kept is
    // the next: a counter of 250 gives minPk 251.
    auto read = (*counter)->forEachRow([&] { minPk = (*counter)->int64(0) + 1; });
    if (!read)
      return RLFailure(read.error());
  }
  // A token may name the transaction just before the oldest kept one, since nothing after it is
  // lost: with minPk 101, token 100 passes and 99 fails. A negative token always fails, and when
  // minPk stays 0 every other token passes.
  if (token < 0 || (minPk > 0 && token < minPk - 1))
    return RLFailure(makePhotoLibraryError(
        PhotoLibraryErrorInvalidArgument, QStringLiteral("The history no longer reaches back to token %1").arg(token)));
  return {};
}

// Appends `uuid` to `list` unless it is empty or `seen` holds it already, keeping the order of first mention without
// searching the list: one transaction may name thousands of assets.
void appendOnce(QStringList &list, QSet<QString> &seen, const QString &uuid)
{
  if (uuid.isEmpty() || seen.contains(uuid))
    return;
  seen.insert(uuid);
  list.append(uuid);
}

// A change of history that names its object by row: its uuid is read from that row afterwards.
struct Pending
{
  // Positions in historyAfter's output list and in that transaction's changes, not database keys.
  qsizetype transaction;
  qsizetype change;
};

RLResult<> fillChangeUuids(SqliteDatabase &db, const LibrarySchema &schema, const QList<Pending> &needUuid,
                           QList<HistoryTransaction> &out)
{
  // Inserted and updated objects still in the database give their uuid from their row. The rows are gathered per
  // table and read in one statement each, driven by their list: a history of many changes names few tables.
  QHash<int, QString> tableOfEntity;
  QHash<QString, QList<qint64>> rowsOfTable;
  for (const Pending &p : needUuid) {
    const HistoryChange &c = out[p.transaction].changes[p.change];
    auto known = tableOfEntity.constFind(c.entity);
    if (known == tableOfEntity.constEnd()) {
      // The table is the root entity's name upper-cased behind Z, so a root named Asset reads from
      // ZASSET. The choice is cached per entity, and an empty name marks a table that is unsafe or
      // has no ZUUID, whose changes then keep no uuid.
      const int root = schema.rootEntity(c.entity);
      const QString table = root ? QLatin1Char('Z') + schema.entityName(root).toUpper() : QString();
      known = tableOfEntity.insert(
          c.entity, isSafeIdentifier(table) && db.columns(table).contains(QStringLiteral("ZUUID")) ? table : QString());
    }
    if (!known->isEmpty())
      rowsOfTable[*known].append(c.entityPk);
  }
  QHash<QString, QHash<qint64, QString>> uuids;
  for (auto it = rowsOfTable.cbegin(); it != rowsOfTable.cend(); ++it) {
    // The json_each list drives the join, so each named row is found by its key, and a row removed
    // since its change simply gives no result.
    auto us =
        db.prepare(QStringLiteral("SELECT t.Z_PK, t.ZUUID FROM json_each(?1) j CROSS JOIN %1 t ON t.Z_PK = j.value")
                       .arg(it.key()));
    if (!us)
      return RLFailure(us.error());
    (*us)->bind(1, jsonRowList(ascendingUnique(it.value())));
    QHash<qint64, QString> &byRow = uuids[it.key()];
    auto read = (*us)->forEachRow([&] { byRow.insert((*us)->int64(0), (*us)->text(1)); });
    if (!read)
      return RLFailure(read.error());
  }
  for (const Pending &p : needUuid) {
    HistoryChange &c = out[p.transaction].changes[p.change];
    // An entity cached as empty, or a row no longer present, leaves the uuid empty, and appendOnce
    // later skips such changes.
    const auto byRow = uuids.constFind(tableOfEntity.value(c.entity));
    if (byRow != uuids.constEnd())
      c.uuid = byRow->value(c.entityPk);
  }
  return {};
}

} // namespace

RLResult<QList<HistoryTransaction>> PhotoLibrary::historyAfter(qint64 token)
{
  QList<HistoryTransaction> out;
  // Unlike currentHistoryToken, which returns 0 here, reading history from a library that keeps
  // none is an error.
  if (!m_schema.hasHistory())
    return RLFailure(makePhotoLibraryError(PhotoLibraryErrorSchema,
                                           QStringLiteral("The library database keeps no persistent history")));
  const TableInfo &tx = m_schema.transaction;
  const TableInfo &ch = m_schema.change;

  if (auto reachable = checkTokenReachable(*m_db, m_schema, token); !reachable)
    return RLFailure(reachable.error());

  QHash<qint64, QString> strings;
  // The transaction strings are loaded whole into a map by key, for stringValue below.
  if (m_schema.transactionString.has(QStringLiteral("ZNAME"))) {
    auto ss = m_db->prepare(QStringLiteral("SELECT Z_PK, ZNAME FROM ATRANSACTIONSTRING"));
    if (!ss)
      return RLFailure(ss.error());
    auto read = (*ss)->forEachRow([&] { strings.insert((*ss)->int64(0), (*ss)->text(1)); });
    if (!read)
      return RLFailure(read.error());
  }
  // A column the table lacks is read as NULL, so every field keeps its fixed position in the
  // result whatever columns the table has.
  auto col = [&](const TableInfo &t, const char *name) {
    const QString c = QLatin1String(name);
    return t.has(c) ? c : QStringLiteral("NULL");
  };
  const QString txSql =
      QStringLiteral("SELECT Z_PK, %1, %2, %3, %4, %5, %6, %7, %8, %9 FROM ATRANSACTION WHERE Z_PK > ?1 ORDER BY Z_PK")
          .arg(col(tx, "ZTIMESTAMP"), col(tx, "ZAUTHORTS"), col(tx, "ZBUNDLEIDTS"), col(tx, "ZCONTEXTNAMETS"),
               col(tx, "ZPROCESSIDTS"), col(tx, "ZAUTHOR"), col(tx, "ZBUNDLEID"), col(tx, "ZCONTEXTNAME"))
          .arg(col(tx, "ZPROCESSID"));
  auto preparedTs = m_db->prepare(txSql);
  if (!preparedTs)
    return RLFailure(preparedTs.error());
  SqliteStatement *ts = *preparedTs;
  ts->bind(1, token);
  QHash<qint64, qsizetype> byToken;
  // Each *TS column holds a key into the strings map; when it is set the string comes from there,
  // and is empty if the key is unknown. Otherwise the plain text column at textColumn is used.
  auto stringValue = [&](int tsColumn, int textColumn) {
    if (!ts->isNull(tsColumn))
      return strings.value(ts->int64(tsColumn));
    return ts->text(textColumn);
  };
  auto transactionsRead = ts->forEachRow([&] {
    HistoryTransaction t;
    t.token = ts->int64(0);
    t.timestamp = optionalDate(*ts, 1);
    t.author = stringValue(2, 6);
    t.bundleIdentifier = stringValue(3, 7);
    t.contextName = stringValue(4, 8);
    t.processIdentifier = stringValue(5, 9);
    // byToken maps each transaction key to its index in out, so changes can be attached to their
    // transaction as they are read.
    byToken.insert(t.token, out.size());
    out.append(t);
  });
  if (!transactionsRead)
    return RLFailure(transactionsRead.error());
  // With no transaction after the token, the change table is not read at all.
  if (out.isEmpty())
    return out;

  QStringList tombstones;
  for (const QString &c : ch.columns)
    if (c.startsWith(QLatin1String("ZTOMBSTONE")))
      tombstones.append(c);
  // Sorted by the number after the ten-letter ZTOMBSTONE prefix, so ZTOMBSTONE2 precedes
  // ZTOMBSTONE10, which plain text order would reverse.
  std::sort(tombstones.begin(), tombstones.end(),
            [](const QString &a, const QString &b) { return a.mid(10).toInt() < b.mid(10).toInt(); });
  QString changeSql = QStringLiteral("SELECT Z_PK, %1, %2, %3, ZTRANSACTIONID, %4")
                          .arg(col(ch, "ZCHANGETYPE"), col(ch, "ZENTITY"), col(ch, "ZENTITYPK"), col(ch, "ZCOLUMNS"));
  for (const QString &t : tombstones)
    if (isSafeIdentifier(t))
      changeSql += QStringLiteral(", ") + t;
  // Result columns are 0 key, 1 type, 2 entity, 3 entity row, 4 transaction and 5 changed columns,
  // with the tombstones from 6 on. Ordering by transaction and then key keeps each transaction's
  // changes in key order.
  changeSql += QStringLiteral(" FROM ACHANGE WHERE ZTRANSACTIONID > ?1 ORDER BY ZTRANSACTIONID, Z_PK");
  // The other columns go through col(), but ZTRANSACTIONID is named directly and both filters and
  // links the changes, so its absence is a schema error.
  if (!ch.has(QStringLiteral("ZTRANSACTIONID")))
    return RLFailure(
        makePhotoLibraryError(PhotoLibraryErrorSchema, QStringLiteral("The change table has no transaction")));
  auto preparedCs = m_db->prepare(changeSql);
  if (!preparedCs)
    return RLFailure(preparedCs.error());
  SqliteStatement *cs = *preparedCs;
  cs->bind(1, token);
  QList<Pending> needUuid;
  auto changesRead = cs->forEachRow([&] {
    const auto it = byToken.constFind(cs->int64(4));
    // A change whose transaction was not read by the first query is dropped.
    if (it == byToken.constEnd())
      return;
    HistoryChange c;
    c.pk = cs->int64(0);
    const qint64 type = cs->int64(1);
    // Change types outside 0 to 2 are skipped rather than cast to ChangeType.
    if (type < 0 || type > 2)
      return;
    c.type = ChangeType(type);
    c.entity = int(cs->int64(2));
    c.entityName = m_schema.entityName(c.entity);
    c.entityPk = cs->int64(3);
    c.columns = cs->blob(5);
    if (c.type == ChangeType::Delete) {
      // The tombstone keeps the deleted object's preserved values; its uuid is the one that is a bare uuid.
      for (int i = 0; i < tombstones.size(); ++i) {
        const QString value = cs->text(6 + i);
        // A value of 36 characters that QUuid parses counts as the uuid; the first such tombstone
        // wins and later ones are not examined.
        if (value.size() == 36 && !QUuid::fromString(value).isNull()) {
          c.uuid = value;
          break;
        }
      }
    }
    HistoryTransaction &t = out[it.value()];
    if (c.type != ChangeType::Delete)
      needUuid.append({it.value(), t.changes.size()});
    t.changes.append(c);
  });
  if (!changesRead)
    return RLFailure(changesRead.error());

  if (auto filled = fillChangeUuids(*m_db, m_schema, needUuid, out); !filled)
    return RLFailure(filled.error());
  return out;
}

RLResult<AssetChanges> PhotoLibrary::assetChangesAfter(qint64 token)
{
  auto perTransaction = assetChangesByTransactionAfter(token);
  if (!perTransaction)
    return RLFailure(perTransaction.error());
  AssetChanges changes;
  // With no transaction after the token the same token comes back, so lastToken is never behind
  // the token given.
  changes.lastToken = perTransaction->isEmpty() ? token : perTransaction->last().lastToken;
  // Each list is deduplicated over the whole range, in order of first mention, but separately: an
  // asset inserted and later updated appears in both lists.
  QSet<QString> inserted, updated, deleted;
  for (const AssetChanges &t : *perTransaction) {
    for (const QString &uuid : t.inserted)
      appendOnce(changes.inserted, inserted, uuid);
    for (const QString &uuid : t.updated)
      appendOnce(changes.updated, updated, uuid);
    for (const QString &uuid : t.deleted)
      appendOnce(changes.deleted, deleted, uuid);
  }
  return changes;
}

RLResult<QList<AssetChanges>> PhotoLibrary::assetChangesByTransactionAfter(qint64 token)
{
  auto read = historyAfter(token);
  if (!read)
    return RLFailure(read.error());
  return assetChangesOfHistory(*read);
}

RLResult<QList<AssetChanges>> PhotoLibrary::assetChangesOfHistory(const QList<HistoryTransaction> &history)
{
  // Attribute rows name their asset, description rows (captions) their attribute row: only the rows the history
  // names are looked up, so a reading costs what the history holds, not what the library holds.
  QHash<qint64, QString> assetOfAttributes;
  QHash<qint64, QString> assetOfDescription;
  const TableInfo &attributes = m_schema.additionalAttributes;
  const TableInfo &descriptions = m_schema.assetDescription;
  QSet<qint64> namedAttributes, namedDescriptions;
  for (const HistoryTransaction &t : history)
    for (const HistoryChange &c : t.changes) {
      // An attribute row counts only when updated, and a description row when inserted or updated.
      // The c.entity != 0 test keeps a description entity of 0 from matching changes of entity 0.
      if (c.entity == m_schema.additionalAttributesEntity && c.type == ChangeType::Update)
        namedAttributes.insert(c.entityPk);
      else if (c.entity == m_schema.assetDescriptionEntity && c.entity != 0 && c.type != ChangeType::Delete)
        namedDescriptions.insert(c.entityPk);
    }
  // Without ZASSET on the attribute table, or with unsafe table names, no lookup runs and the maps
  // stay empty. Those changes then add nothing, since appendOnce drops empty uuids.
  if ((!namedAttributes.isEmpty() || !namedDescriptions.isEmpty()) && attributes.has(QStringLiteral("ZASSET")) &&
      isSafeIdentifier(attributes.name) && isSafeIdentifier(m_schema.asset.name)) {
    QHash<qint64, qint64> attributesOfDescription;
    if (!namedDescriptions.isEmpty() && descriptions.has(QStringLiteral("ZASSETATTRIBUTES")) &&
        isSafeIdentifier(descriptions.name)) {
      auto ds = m_db->prepare(
          QStringLiteral(
              "SELECT d.Z_PK, d.ZASSETATTRIBUTES FROM %1 d WHERE d.Z_PK IN (SELECT value FROM json_each(?1))")
              .arg(descriptions.name));
      if (!ds)
        return RLFailure(ds.error());
      (*ds)->bind(1, jsonRowList(namedDescriptions));
      auto described = (*ds)->forEachRow([&] {
        attributesOfDescription.insert((*ds)->int64(0), (*ds)->int64(1));
        // Each description's attribute row joins the attribute lookup, so the one query below
        // resolves both kinds to asset uuids.
        namedAttributes.insert((*ds)->int64(1));
      });
      if (!described)
        return RLFailure(described.error());
    }
    auto st = m_db->prepare(QStringLiteral("SELECT x.Z_PK, a.ZUUID FROM %1 x JOIN %2 a ON a.Z_PK = x.ZASSET WHERE "
                                           "x.Z_PK IN (SELECT value FROM json_each(?1))")
                                .arg(attributes.name, m_schema.asset.name));
    if (!st)
      return RLFailure(st.error());
    (*st)->bind(1, jsonRowList(namedAttributes));
    auto links = (*st)->forEachRow([&] { assetOfAttributes.insert((*st)->int64(0), (*st)->text(1)); });
    if (!links)
      return RLFailure(links.error());
    // A description whose attribute row has no asset found gets an empty uuid here.
    for (auto it = attributesOfDescription.begin(); it != attributesOfDescription.end(); ++it)
      assetOfDescription.insert(it.key(), assetOfAttributes.value(it.value()));
  }
  QList<AssetChanges> out;
  for (const HistoryTransaction &t : history) {
    AssetChanges changes;
    changes.lastToken = t.token;
    // Deduplication here is per transaction only; assetChangesAfter merges across transactions.
    QSet<QString> inserted, updated, deleted;
    for (const HistoryChange &c : t.changes) {
      // Inserts, updates and deletes of the asset entity or any entity descending from it map
      // directly, using the uuids that historyAfter filled in.
      if (m_schema.assetEntity && m_schema.descendsFrom(c.entity, m_schema.assetEntity)) {
        if (c.type == ChangeType::Insert)
          appendOnce(changes.inserted, inserted, c.uuid);
        else if (c.type == ChangeType::Update)
          appendOnce(changes.updated, updated, c.uuid);
        else
          appendOnce(changes.deleted, deleted, c.uuid);
      } else if (c.entity == m_schema.additionalAttributesEntity && c.type == ChangeType::Update) {
        appendOnce(changes.updated, updated, assetOfAttributes.value(c.entityPk));
      } else if (c.entity == m_schema.assetDescriptionEntity && c.entity != 0 && c.type != ChangeType::Delete) {
        appendOnce(changes.updated, updated, assetOfDescription.value(c.entityPk));
      }
    }
    out.append(changes);
  }
  return out;
}

} // namespace velmora::photolibrary
