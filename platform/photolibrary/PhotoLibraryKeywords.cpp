/*
 * Lists every keyword row of the library in primary-key order, each with its uuid, its title and
 * the number of distinct join-table left-column values that name it. Missing tables or columns
 * give an empty list or a zero count rather than a failure; only SQLite errors while preparing or
 * stepping are returned.
 */
#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/photolibrary/PhotoLibrary_p.h"

namespace velmora::photolibrary {

RLResult<QList<KeywordRecord>> PhotoLibrary::keywords()
{
  QList<KeywordRecord> out;
  const TableInfo &k = m_schema.keyword;
  // Without a keyword table that has ZTITLE and a checked name, the result is an empty list and
  // not an error.
  if (!k.exists() || !k.has(QStringLiteral("ZTITLE")) || !isSafeIdentifier(k.name))
    return out;
  const JoinTableInfo &kw = m_schema.assetKeywords;
  const QString uuid = k.has(QStringLiteral("ZUUID")) ? QStringLiteral("k.ZUUID") : QStringLiteral("NULL");
  QString sql;
  // Without a usable join table each keyword's count is the constant 0.
  if (kw.exists() && isSafeIdentifier(kw.name) && isSafeIdentifier(kw.leftColumn) && isSafeIdentifier(kw.rightColumn))
    sql = QStringLiteral("SELECT k.Z_PK, %1, k.ZTITLE, (SELECT count(DISTINCT j.%2) FROM %3 j WHERE j.%4 = k.Z_PK) "
                         "FROM %5 k ORDER BY k.Z_PK")
              .arg(uuid, kw.leftColumn, kw.name, kw.rightColumn, k.name);
  else
    sql = QStringLiteral("SELECT k.Z_PK, %1, k.ZTITLE, 0 FROM %2 k ORDER BY k.Z_PK").arg(uuid, k.name);
  auto prepared = m_db->prepare(sql);
  if (!prepared)
    return RLFailure(prepared.error());
  SqliteStatement *st = *prepared;
  auto read = st->forEachRow([&] {
    KeywordRecord r;
    r.pk = st->int64(0);
    r.uuid = st->text(1);
    r.title = st->text(2);
    r.assetCount = st->int64(3);
    out.append(r);
  });
  if (!read)
    return RLFailure(read.error());
  return out;
}

} // namespace velmora::photolibrary
