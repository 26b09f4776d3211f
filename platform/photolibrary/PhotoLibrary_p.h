#pragma once

// What the files of PhotoLibrary share; not part of the library's interface.

#include "foundation/core/RLFileDescriptor.h"
#include "platform/photolibrary/PhotoLibrary.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::photolibrary {

inline const QString kCopyFolderPrefix = QStringLiteral("velmora-library-copy-");

// Table and column names reach SQL only after this check; they come from the database's own catalogue.
bool isSafeIdentifier(const QString &name);

std::optional<double> optionalReal(const SqliteStatement &s, int column);
std::optional<qint64> optionalInt(const SqliteStatement &s, int column);
std::optional<QDateTime> optionalDate(const SqliteStatement &s, int column);

// The entity numbers of `ancestor` and its descendants, as a comma-separated list for an IN clause.
QString entityList(const LibrarySchema &schema, int ancestor);

// The condition of a reading of the asset rows that the JSON list ?1 names. The list drives the reading (json_each
// joined to the table by row id): `IN (SELECT value FROM json_each(?1))` made SQLite build and fill a temporary index
// at every run of the statement, which cost more than reading the rows. The rows come in the list's order.
inline const QString kListedAssetRows = QStringLiteral("a.Z_PK = j.value");

// Row ids in ascending order, each once: a list that drives a reading gives its rows in this order and never twice.
QList<qint64> ascendingUnique(QList<qint64> rows);

// Row ids as one JSON array, bound as a single value: no SQL text is built from them, whatever their number.
QString jsonRowList(const auto &rows)
{
  // Written digit by digit into one buffer: a string per number took a tenth of a keyword reading.
  std::string list;
  list.reserve(size_t(rows.size()) * 8 + 2);
  list += '[';
  char digits[24];
  for (qint64 row : rows) {
    if (list.size() > 1)
      list += ',';
    const auto written = std::to_chars(digits, digits + sizeof digits, row);
    list.append(digits, written.ptr);
  }
  list += ']';
  return QString::fromLatin1(list.data(), qsizetype(list.size()));
}

struct FileStamp
{
  qint64 size = -1;
  qint64 mtimeNs = 0;
  bool operator==(const FileStamp &) const = default;
};

FileStamp stampOf(const QString &path);

// Opens for reading without moving the access time where the system allows it (O_NOATIME needs the file's owner).
RLFileDescriptor openQuietly(const QString &path, int extraFlags = 0);

// A file or folder inside `root` that must not escape it, also not through a symbolic link.
bool staysInside(const QString &root, const QString &path);

// Removes copies left by readers of this user that were killed: their folders name a process that is gone.
void sweepStaleCopies();

// Positions of records in a list by a row id: a flat table where the ids lie close together (as the store's
// primary keys do), a sorted one otherwise. A repeated id finds its last position.
class PositionIndex
{
public:
  void reserve(qsizetype count) { m_pairs.reserve(size_t(count)); }
  void add(qint64 key, qsizetype position) { m_pairs.emplace_back(key, position); }

  void finish()
  {
    if (m_pairs.empty())
      return;
    const auto [low, high] = std::minmax_element(m_pairs.begin(), m_pairs.end(),
                                                 [](const auto &a, const auto &b) { return a.first < b.first; });
    m_base = low->first;
    const quint64 span = quint64(high->first) - quint64(low->first);
    if (span < quint64(m_pairs.size()) * 4 + 4096) {
      m_dense.assign(size_t(span) + 1, -1);
      for (const auto &[key, position] : m_pairs)
        m_dense[size_t(quint64(key) - quint64(m_base))] = position;
      m_pairs = {};
      return;
    }
    std::stable_sort(m_pairs.begin(), m_pairs.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  }

  bool isEmpty() const { return m_dense.empty() && m_pairs.empty(); }

  qsizetype find(qint64 key) const
  {
    if (!m_dense.empty()) {
      const quint64 offset = quint64(key) - quint64(m_base);
      return offset < m_dense.size() ? m_dense[size_t(offset)] : -1;
    }
    const auto after = std::upper_bound(m_pairs.begin(), m_pairs.end(), key,
                                        [](qint64 k, const auto &pair) { return k < pair.first; });
    if (after == m_pairs.begin() || std::prev(after)->first != key)
      return -1;
    return std::prev(after)->second;
  }

private:
  std::vector<std::pair<qint64, qsizetype>> m_pairs;
  std::vector<qsizetype> m_dense;
  qint64 m_base = 0;
};

// The keywords and album uuids of the records from `first` on, read through the join tables. `byAttributes` finds
// the records by their additional attributes' row. A reading of part of the library (`attributesPks`: the
// additional attributes' rows of the records read) reads only their rows of the join tables; a reading of the whole
// library (none) scans them once.
// `count` records are read; each one's sorted titles go to `assign` with the record's position.
RLResult<> readKeywordMemberships(SqliteDatabase &db, const LibrarySchema &s, const PositionIndex &byAttributes,
                                  const std::optional<QList<qint64>> &attributesPks, qsizetype count,
                                  const std::function<void(qsizetype record, QStringList &&titles)> &assign,
                                  QHash<qint64, QString> *knownTitles = nullptr);
RLResult<> readAlbumMemberships(SqliteDatabase &db, const LibrarySchema &s, bool wholeLibrary, QList<AssetRecord> &out,
                                qsizetype first);

} // namespace velmora::photolibrary
