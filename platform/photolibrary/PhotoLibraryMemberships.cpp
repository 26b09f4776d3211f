#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/photolibrary/PhotoLibrary_p.h"

#include <QHash>

#include <algorithm>
#include <numeric>
#include <vector>

namespace velmora::photolibrary {

// Keywords and albums go through their join tables as row ids; titles and uuids come from small tables read once, so
// each join row costs no text conversion. Join rows are gathered per asset and each asset's list is made once.

namespace {

// Join rows (record, value) gathered per record in the join table's order, each record's values handed out at once
// so that its list is made at its final size: lists grown row by row reallocated every few rows.
class JoinGather
{
public:
  // Positions fit 32 bits: a list of more records than that could not be held in memory.
  void add(qsizetype record, qsizetype value) { m_rows.emplace_back(qint32(record), qint32(value)); }

  // Calls `take(record, values, count)` once for each record with values, in record order.
  template <typename F>
  void forEachRecord(qsizetype records, F &&take)
  {
    if (m_rows.empty())
      return;
    std::vector<qsizetype> start(size_t(records) + 1, 0);
    for (const auto &row : m_rows)
      ++start[size_t(row.first) + 1];
    for (size_t i = 1; i < start.size(); ++i)
      start[i] += start[i - 1];
    std::vector<qint32> values(m_rows.size());
    std::vector<qsizetype> next(start.begin(), start.end() - 1);
    for (const auto &row : m_rows)
      values[size_t(next[size_t(row.first)]++)] = row.second;
    m_rows = {};
    for (qsizetype record = 0; record < records; ++record) {
      const qsizetype count = start[size_t(record) + 1] - start[size_t(record)];
      if (count > 0)
        take(record, values.data() + start[size_t(record)], count);
    }
  }

private:
  std::vector<std::pair<qint32, qint32>> m_rows;
};

// Lists of texts made once for each distinct run of values: the assets of one event or import often carry the same
// keywords and lie in the same albums, and records that share one list hold no copy of it.
class SharedLists
{
public:
  explicit SharedLists(const std::vector<QString> &texts) : m_texts(texts) {}

  QStringList make(const qint32 *values, qsizetype n)
  {
    const QByteArray key =
        QByteArray::fromRawData(reinterpret_cast<const char *>(values), n * qsizetype(sizeof(qint32)));
    if (const auto known = m_known.constFind(key); known != m_known.constEnd())
      return known.value();
    QStringList list;
    list.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
      list.append(m_texts[size_t(values[i])]);
    // Bounded, so that a library whose every asset has a list of its own keeps no large table.
    if (m_known.size() < kMaxKnown)
      m_known.insert(QByteArray(key.constData(), key.size()), list);
    return list;
  }

private:
  static constexpr qsizetype kMaxKnown = 4096;
  const std::vector<QString> &m_texts;
  QHash<QByteArray, QStringList> m_known;
};

// The rows of a join table that a reading needs: all of them when it reads the whole library, else those whose
// `column` is one of `keys` (one key by equality, several as one bound JSON list: no SQL text is built from them).
struct JoinRows
{
  QString condition; // empty: every row
  QVariant argument;

  JoinRows(const QString &column, const std::optional<QList<qint64>> &keys)
  {
    if (!keys)
      return;
    if (keys->size() == 1) {
      condition = QStringLiteral("%1 = ?1").arg(column);
      argument = keys->first();
    } else {
      condition = QStringLiteral("%1 IN (SELECT value FROM json_each(?1))").arg(column);
      argument = jsonRowList(*keys);
    }
  }

  QString where() const { return condition.isEmpty() ? QString() : QStringLiteral(" WHERE ") + condition; }

  RLResult<SqliteStatement *> prepare(SqliteDatabase &db, const QString &sql) const
  {
    auto st = db.prepare(sql);
    if (st && !condition.isEmpty())
      (*st)->bindVariant(1, argument);
    return st;
  }
};

// Texts of a small table by row id (keyword titles, album uuids), each read once; empty texts are left out. A
// reading of part of the library reads only the rows its join rows name.
RLResult<> textByPk(SqliteDatabase &db, const TableInfo &table, const char *column, const JoinTableInfo &join,
                    const QString &joinValueColumn, const JoinRows &rows, std::vector<QString> &texts,
                    PositionIndex &index)
{
  QString sql = QStringLiteral("SELECT Z_PK, %1 FROM %2").arg(QLatin1String(column), table.name);
  QList<qint64> named;
  if (!rows.condition.isEmpty()) {
    // The rows named first, then those rows by key: SQLite answers the nested form by far more slowly.
    auto ns =
        rows.prepare(db, QStringLiteral("SELECT DISTINCT %1 FROM %2").arg(joinValueColumn, join.name) + rows.where());
    if (!ns)
      return RLFailure(ns.error());
    if (auto read = (*ns)->forEachRow([&] { named.append((*ns)->int64(0)); }); !read)
      return read;
    if (named.isEmpty()) {
      index.finish();
      return {};
    }
    sql += QStringLiteral(" WHERE Z_PK IN (SELECT value FROM json_each(?1))");
  }
  auto ts = db.prepare(sql);
  if (!ts)
    return RLFailure(ts.error());
  if (!named.isEmpty())
    (*ts)->bind(1, jsonRowList(named));
  auto textsRead = (*ts)->forEachRow([&] {
    QString text = (*ts)->text(1);
    if (!text.isEmpty()) {
      index.add((*ts)->int64(0), qsizetype(texts.size()));
      texts.push_back(std::move(text));
    }
  });
  index.finish();
  return textsRead;
}

// Join rows as (record, value) positions; rows naming a record or value not read are left out.
RLResult<> readJoin(SqliteDatabase &db, const QString &sql, const JoinRows &rows, const PositionIndex &records,
                    const PositionIndex &values, JoinGather &into)
{
  auto js = rows.prepare(db, sql + rows.where());
  if (!js)
    return RLFailure(js.error());
  return (*js)->forEachRow([&] {
    const qsizetype record = records.find((*js)->int64(0));
    const qsizetype value = values.find((*js)->int64(1));
    if (record >= 0 && value >= 0)
      into.add(record, value);
  });
}

} // namespace

RLResult<> readKeywordMemberships(SqliteDatabase &db, const LibrarySchema &s, const PositionIndex &byAttributes,
                                  const std::optional<QList<qint64>> &attributesPks, qsizetype count,
                                  const std::function<void(qsizetype record, QStringList &&titles)> &assign)
{
  const JoinTableInfo &kw = s.assetKeywords;
  if (kw.exists() && s.keyword.has(QStringLiteral("ZTITLE")) && !byAttributes.isEmpty() && isSafeIdentifier(kw.name) &&
      isSafeIdentifier(kw.leftColumn) && isSafeIdentifier(kw.rightColumn) && isSafeIdentifier(s.keyword.name)) {
    const JoinRows rows(kw.leftColumn, attributesPks);
    std::vector<QString> titles;
    PositionIndex titleIndex;
    if (auto titlesRead = textByPk(db, s.keyword, "ZTITLE", kw, kw.rightColumn, rows, titles, titleIndex); !titlesRead)
      return titlesRead;
    JoinGather gathered;
    auto joined = readJoin(db, QStringLiteral("SELECT %1, %2 FROM %3").arg(kw.leftColumn, kw.rightColumn, kw.name),
                           rows, byAttributes, titleIndex, gathered);
    if (!joined)
      return joined;
    // Each asset's titles sorted as QStringList::sort sorts them: by their rank in the sorted list of all titles.
    std::vector<qsizetype> order(titles.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](qsizetype a, qsizetype b) { return titles[size_t(a)] < titles[size_t(b)]; });
    std::vector<qsizetype> rank(titles.size());
    for (size_t i = 0; i < order.size(); ++i)
      rank[size_t(order[i])] =
          i > 0 && titles[size_t(order[i])] == titles[size_t(order[i - 1])] ? rank[size_t(order[i - 1])] : qsizetype(i);
    SharedLists lists(titles);
    gathered.forEachRecord(count, [&](qsizetype record, qint32 *values, qsizetype n) {
      std::sort(values, values + n, [&](qint32 a, qint32 b) { return rank[size_t(a)] < rank[size_t(b)]; });
      assign(record, lists.make(values, n));
    });
  }

  return {};
}

RLResult<> readAlbumMemberships(SqliteDatabase &db, const LibrarySchema &s, bool wholeLibrary, QList<AssetRecord> &out,
                                qsizetype first)
{
  const qsizetype count = out.size() - first;
  const JoinTableInfo &aa = s.albumAssets;
  if (aa.exists() && s.album.has(QStringLiteral("ZUUID")) && isSafeIdentifier(aa.name) &&
      isSafeIdentifier(aa.leftColumn) && isSafeIdentifier(aa.rightColumn) && isSafeIdentifier(s.album.name)) {
    std::optional<QList<qint64>> assetPks;
    if (!wholeLibrary) {
      assetPks.emplace();
      assetPks->reserve(count);
      for (qsizetype i = 0; i < count; ++i)
        assetPks->append(out[first + i].pk);
    }
    const JoinRows rows(aa.rightColumn, assetPks);
    std::vector<QString> albumUuids;
    PositionIndex albumIndex;
    if (auto uuidsRead = textByPk(db, s.album, "ZUUID", aa, aa.leftColumn, rows, albumUuids, albumIndex); !uuidsRead)
      return uuidsRead;
    PositionIndex byPk;
    byPk.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
      byPk.add(out[first + i].pk, i);
    byPk.finish();
    JoinGather gathered;
    if (auto joined = readJoin(db, QStringLiteral("SELECT %1, %2 FROM %3").arg(aa.rightColumn, aa.leftColumn, aa.name),
                               rows, byPk, albumIndex, gathered);
        !joined)
      return joined;
    SharedLists lists(albumUuids);
    gathered.forEachRecord(count, [&](qsizetype record, const qint32 *values, qsizetype n) {
      out[first + record].albumUuids = lists.make(values, n);
    });
  }
  return {};
}

} // namespace velmora::photolibrary
