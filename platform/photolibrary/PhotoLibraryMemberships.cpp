#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/photolibrary/PhotoLibrary_p.h"

#include <QHash>

#include <algorithm>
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
// keywords and lie in the same albums, and records that share one list hold no copy of it. Lists are found by a hash
// of their values and checked against them, so a lookup or a new list costs no key of its own.
class SharedLists
{
public:
  explicit SharedLists(const std::vector<QString> &texts) : m_texts(texts) {}

  QStringList make(const qint32 *values, qsizetype n)
  {
    const size_t hash = qHashRange(values, values + n);
    if (const auto known = m_known.constFind(hash); known != m_known.constEnd() && holds(known.value(), values, n))
      return known.value();
    QStringList list;
    list.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
      list.append(m_texts[size_t(values[i])]);
    // Bounded, so that a library whose every asset has a list of its own keeps no large table.
    if (m_known.size() < kMaxKnown)
      m_known.insert(hash, list);
    return list;
  }

private:
  // Whether `list` is the list of these values: made from the same texts, in the same order.
  bool holds(const QStringList &list, const qint32 *values, qsizetype n) const
  {
    if (list.size() != n)
      return false;
    for (qsizetype i = 0; i < n; ++i) {
      const QString &text = m_texts[size_t(values[i])];
      if (list[i].constData() != text.constData() || list[i].size() != text.size())
        return false;
    }
    return true;
  }

  static constexpr qsizetype kMaxKnown = 4096;
  const std::vector<QString> &m_texts;
  QHash<size_t, QStringList> m_known;
};

// The rows of a table that a reading needs: all of them when it reads the whole library, else those whose `column`
// is one of `keys` (one key by equality, several as one bound JSON list that drives the reading: no SQL text is built
// from them, and an `IN` list would make SQLite fill a temporary index at every run). The table's alias is `t`.
struct JoinRows
{
  QString column;
  std::optional<QList<qint64>> keys; // ascending, each once

  JoinRows(QString keyColumn, const std::optional<QList<qint64>> &keyList) : column(std::move(keyColumn))
  {
    if (keyList)
      keys = ascendingUnique(*keyList);
  }

  bool isPartial() const { return keys.has_value(); }

  QString from(const QString &table) const
  {
    if (!keys)
      return QStringLiteral(" FROM %1 t").arg(table);
    if (keys->size() == 1)
      return QStringLiteral(" FROM %1 t WHERE t.%2 = ?1").arg(table, column);
    return QStringLiteral(" FROM json_each(?1) k CROSS JOIN %1 t ON t.%2 = k.value").arg(table, column);
  }

  RLResult<SqliteStatement *> prepare(SqliteDatabase &db, const QString &select, const QString &table) const
  {
    auto st = db.prepare(select + from(table));
    if (st && keys) {
      if (keys->size() == 1)
        (*st)->bind(1, keys->first());
      else
        (*st)->bind(1, jsonRowList(*keys));
    }
    return st;
  }
};

// Texts of a small table by row id (keyword titles, album uuids), all of them or those `keys` names, each read once;
// empty texts are left out.
RLResult<> textByPk(SqliteDatabase &db, const TableInfo &table, const char *column, const JoinRows &keys,
                    std::vector<QString> &texts, PositionIndex &index)
{
  auto ts = keys.prepare(db, QStringLiteral("SELECT t.Z_PK, t.%1").arg(QLatin1String(column)), table.name);
  if (!ts)
    return RLFailure(ts.error());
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

// The join rows `rows` selects as (record, value) positions, with the texts of the values they name (a reading of
// part of the library reads only those). The join table is read once: its rows name the texts to read. Rows naming a
// record or value not read are left out.
RLResult<> readJoinWithTexts(SqliteDatabase &db, const JoinTableInfo &join, const QString &recordColumn,
                             const QString &valueColumn, const JoinRows &rows, const TableInfo &textTable,
                             const char *textColumn, const PositionIndex &records, std::vector<QString> &texts,
                             JoinGather &into, QHash<qint64, QString> *knownTexts = nullptr)
{
  std::vector<std::pair<qint64, qint64>> pairs;
  auto js = rows.prepare(db, QStringLiteral("SELECT t.%1, t.%2").arg(recordColumn, valueColumn), join.name);
  if (!js)
    return RLFailure(js.error());
  if (auto read = (*js)->forEachRow([&] { pairs.emplace_back((*js)->int64(0), (*js)->int64(1)); }); !read)
    return read;
  std::optional<QList<qint64>> named;
  if (rows.isPartial()) {
    if (pairs.empty())
      return {};
    named.emplace();
    named->reserve(qsizetype(pairs.size()));
    for (const auto &pair : pairs)
      named->append(pair.second);
  }
  PositionIndex values;
  if (knownTexts && named) {
    const JoinRows keys(QStringLiteral("Z_PK"), named);
    QList<qint64> missing;
    for (const qint64 key : *keys.keys)
      if (!knownTexts->contains(key))
        missing.append(key);
    if (!missing.isEmpty()) {
      std::vector<QString> read;
      PositionIndex readIndex;
      if (auto textsRead =
              textByPk(db, textTable, textColumn, JoinRows(QStringLiteral("Z_PK"), missing), read, readIndex);
          !textsRead)
        return textsRead;
      // Empty texts are known too, so that they are not asked for again.
      for (const qint64 key : missing) {
        const qsizetype at = readIndex.find(key);
        knownTexts->insert(key, at >= 0 ? read[size_t(at)] : QString());
      }
    }
    for (const qint64 key : *keys.keys) {
      const QString text = knownTexts->value(key);
      if (!text.isEmpty()) {
        values.add(key, qsizetype(texts.size()));
        texts.push_back(text);
      }
    }
    values.finish();
  } else if (auto textsRead =
                 textByPk(db, textTable, textColumn, JoinRows(QStringLiteral("Z_PK"), named), texts, values);
             !textsRead) {
    return textsRead;
  }
  for (const auto &[recordKey, valueKey] : pairs) {
    const qsizetype record = records.find(recordKey);
    const qsizetype value = values.find(valueKey);
    if (record >= 0 && value >= 0)
      into.add(record, value);
  }
  return {};
}

} // namespace

RLResult<> readKeywordMemberships(SqliteDatabase &db, const LibrarySchema &s, const PositionIndex &byAttributes,
                                  const std::optional<QList<qint64>> &attributesPks, qsizetype count,
                                  const std::function<void(qsizetype record, QStringList &&titles)> &assign,
                                  QHash<qint64, QString> *knownTitles)
{
  const JoinTableInfo &kw = s.assetKeywords;
  if (kw.exists() && s.keyword.has(QStringLiteral("ZTITLE")) && !byAttributes.isEmpty() && isSafeIdentifier(kw.name) &&
      isSafeIdentifier(kw.leftColumn) && isSafeIdentifier(kw.rightColumn) && isSafeIdentifier(s.keyword.name)) {
    const JoinRows rows(kw.leftColumn, attributesPks);
    std::vector<QString> titles;
    JoinGather gathered;
    if (auto joined = readJoinWithTexts(db, kw, kw.leftColumn, kw.rightColumn, rows, s.keyword, "ZTITLE", byAttributes,
                                        titles, gathered, knownTitles);
        !joined)
      return joined;
    // Each asset's titles sorted as QStringList::sort sorts them. An asset has a few: comparing them costs less than
    // ranking every title a reading names.
    SharedLists lists(titles);
    gathered.forEachRecord(count, [&](qsizetype record, qint32 *values, qsizetype n) {
      std::sort(values, values + n, [&](qint32 a, qint32 b) { return titles[size_t(a)] < titles[size_t(b)]; });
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
    PositionIndex byPk;
    byPk.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
      byPk.add(out[first + i].pk, i);
    byPk.finish();
    std::vector<QString> albumUuids;
    JoinGather gathered;
    if (auto joined = readJoinWithTexts(db, aa, aa.rightColumn, aa.leftColumn, rows, s.album, "ZUUID", byPk, albumUuids,
                                        gathered);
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
