/*
 * Records the writer's pending changes as persistent history. Each call writes one ATRANSACTION
 * row, which names the author, bundle identifier, context and process id through shared
 * ATRANSACTIONSTRING rows, and one ACHANGE row per entry in m_changes. stringId finds or creates
 * each string row and writeHistory links them, writing only the columns this database has. Update
 * entries carry a bit mask, from the model, of the properties they touched; delete entries carry
 * their tombstone values.
 */
#include "platform/photolibrary/LibraryWriter.h"

#include "platform/photolibrary/LibraryModel.h"
#include "platform/photolibrary/LibraryWriter_p.h"

#include <unistd.h>

namespace velmora::photolibrary {

using namespace writer_detail;

// ---------------------------------------------------------------------------------------------------------------
// Persistent history

RLResult<qint64> LibraryWriter::stringId(const QString &name)
{
  const LibrarySchema &schema = m_library.schema();
  // A string table without ZNAME yields id 0, which writeHistory takes as no string and so leaves
  // that column out.
  if (!schema.transactionString.has(QStringLiteral("ZNAME")))
    return 0;
  auto st = m_db.prepare(QStringLiteral("SELECT Z_PK FROM ATRANSACTIONSTRING WHERE ZNAME = ?1"));
  if (!st)
    return RLFailure(st.error());
  (*st)->bind(1, name);
  qint64 existing = 0;
  auto read = (*st)->forEachRow([&] { existing = (*st)->int64(0); });
  if (!read)
    return RLFailure(read.error());
  // A name already present is reused rather than inserted again.
  if (existing)
    return existing;
  // A new string row takes its pk from nextPk for the string entity and is stored with that entity
  // number.
  auto pk = nextPk(schema.transactionStringEntity);
  if (!pk)
    return pk;
  auto insert = m_db.prepare(QStringLiteral("INSERT INTO ATRANSACTIONSTRING (Z_PK, Z_ENT, ZNAME) VALUES (?1, ?2, ?3)"));
  if (!insert)
    return RLFailure(insert.error());
  (*insert)->bind(1, *pk);
  (*insert)->bind(2, schema.transactionStringEntity);
  (*insert)->bind(3, name);
  auto ran = (*insert)->exec();
  if (!ran)
    return RLFailure(ran.error());
  return *pk;
}

RLResult<> LibraryWriter::writeHistory()
{
  const LibrarySchema &schema = m_library.schema();
  // With no pending changes, no transaction row is written either.
  if (m_changes.isEmpty())
    return {};
  qint64 strings[4] = {};
  // The process id is stored as decimal text, like the other three strings.
  const QString names[4] = {kAuthor, kBundleIdentifier, kContextName, QString::number(::getpid())};
  for (int i = 0; i < 4; ++i) {
    auto id = stringId(names[i]);
    if (!id)
      return RLFailure(id.error());
    strings[i] = *id;
  }
  auto txPk = nextPk(schema.transactionEntity);
  if (!txPk)
    return RLFailure(txPk.error());
  QVariantMap tx{{QStringLiteral("ZTIMESTAMP"), nowSeconds()}};
  const char *stringColumns[4] = {"ZAUTHORTS", "ZBUNDLEIDTS", "ZCONTEXTNAMETS", "ZPROCESSIDTS"};
  for (int i = 0; i < 4; ++i)
    if (strings[i])
      tx.insert(QLatin1String(stringColumns[i]), strings[i]);
  // History rows are bookkeeping themselves: they record no change of their own.
  QStringList columns{QStringLiteral("Z_PK"), QStringLiteral("Z_ENT")};
  QVariantList bound{*txPk, schema.transactionEntity};
  // Z_PK and Z_ENT are always written; the timestamp and string ids only where the transaction
  // table has the column. Example: a table without ZPROCESSIDTS gets six columns and placeholders
  // ?1 to ?6.
  for (auto it = tx.begin(); it != tx.end(); ++it)
    if (schema.transaction.has(it.key())) {
      columns.append(it.key());
      bound.append(it.value());
    }
  QStringList marks;
  for (int i = 1; i <= columns.size(); ++i)
    marks.append(QStringLiteral("?%1").arg(i));
  auto st = m_db.prepare(QStringLiteral("INSERT INTO ATRANSACTION (%1) VALUES (%2)")
                             .arg(columns.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
  if (!st)
    return RLFailure(st.error());
  for (int i = 0; i < bound.size(); ++i)
    (*st)->bindVariant(i + 1, bound[i]);
  auto ran = (*st)->exec();
  if (!ran)
    return ran;

  // The tombstone columns this database has, in order.
  QStringList tombstones;
  // Tombstone columns are found by probing ZTOMBSTONE0, ZTOMBSTONE1 and so on up to the first one
  // missing.
  for (int i = 0; schema.change.has(QStringLiteral("ZTOMBSTONE%1").arg(i)); ++i)
    tombstones.append(QStringLiteral("ZTOMBSTONE%1").arg(i));
  QString changeSql = QStringLiteral("INSERT INTO ACHANGE (Z_PK, Z_ENT, ZCHANGETYPE, ZENTITY, ZENTITYPK, "
                                     "ZTRANSACTIONID, ZCOLUMNS");
  for (const QString &t : tombstones)
    changeSql += QStringLiteral(", ") + t;
  changeSql += QStringLiteral(") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7");
  for (int i = 0; i < tombstones.size(); ++i)
    changeSql += QStringLiteral(", ?%1").arg(8 + i);
  changeSql += QLatin1Char(')');
  // One prepared statement serves every change; it is reset and rebound each time.
  auto cs = m_db.prepare(changeSql);
  if (!cs)
    return RLFailure(cs.error());
  for (const PendingChange &c : std::as_const(m_changes)) {
    auto pk = nextPk(schema.changeEntity);
    if (!pk)
      return RLFailure(pk.error());
    (*cs)->reset();
    (*cs)->bind(1, *pk);
    (*cs)->bind(2, schema.changeEntity);
    (*cs)->bind(3, int(c.type));
    (*cs)->bind(4, c.entity);
    (*cs)->bind(5, c.pk);
    (*cs)->bind(6, *txPk);
    if (c.type == ChangeType::Update) {
      // Every update names what it changed, one bit per property of the entity in the model's order.
      auto bits =
          m_model->changedColumns(schema.entityName(c.entity), QStringList(c.slotNames.begin(), c.slotNames.end()));
      if (!bits)
        return RLFailure(bits.error());
      (*cs)->bind(7, *bits);
    } else {
      (*cs)->bindNull(7);
    }
    for (int i = 0; i < tombstones.size(); ++i) {
      // Only deletes fill tombstones, one value per column in order. Values beyond the available
      // columns are dropped, and columns without a value get NULL.
      if (c.type == ChangeType::Delete && i < c.tombstone.size())
        (*cs)->bindVariant(8 + i, c.tombstone.at(i));
      else
        (*cs)->bindNull(8 + i);
    }
    auto inserted = (*cs)->exec();
    if (!inserted)
      return inserted;
  }
  return {};
}

} // namespace velmora::photolibrary
