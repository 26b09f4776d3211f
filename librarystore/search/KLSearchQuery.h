#pragma once

// The small query types shared by the search predicates and the library search index: one query with its named
// arguments, the builder that numbers argument names, join clauses, and the fixed column set and stored forms of
// the index table the predicates test.

#include <QDateTime>
#include <QHashFunctions>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include "foundation/core/RLResult.h"

#include <functional>
#include <optional>
#include <variant>
#include <vector>

namespace velmora {

class KLObjectIdentifier;
class KLSearchPredicate;
class KLSortDescriptor;

// A value bound to a named argument: text, integer, real, date, or a date that binds as NULL when absent.
using KLSearchArgument = std::variant<QString, qint64, double, QDateTime, std::optional<QDateTime>>;

// An SQL condition (or a whole statement) and the values of the named arguments it uses. No value ever appears in
// the text itself.
struct KLSearchQuery
{
  QString query;
  QMap<QString, KLSearchArgument> arguments;

  friend bool operator==(const KLSearchQuery &, const KLSearchQuery &) = default;
};

// Passed unchanged down a predicate tree while one query is built. Argument names are ":arg" and a counter that
// starts at 1. Day arithmetic of date criteria uses `timeZone` (the user's current one unless a caller says
// otherwise), and "now" comes from `now` so a query can be built for a fixed moment.
class KLSearchQueryBuilder
{
public:
  qint64 argumentNameCounter = 1;
  QTimeZone timeZone = QTimeZone::systemTimeZone();
  std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };

  QString newArgumentName();

  // The whole statement of a search: "SELECT DISTINCT uuid FROM KLIndexedAsset <joins> WHERE <condition>
  // <ordering>". The condition is the predicate's (an empty one is no condition), the burst rule (assets outside
  // bursts and the current photo of each burst), and, with albums, the album filter. Album uuids are bound as
  // arguments like every value; sort expressions come from the fixed property table. Fails with the predicate's
  // error.
  RLResult<KLSearchQuery> buildQuery(const KLSearchPredicate &searchPredicate,
                                     const std::vector<KLObjectIdentifier> &collectionIdentifiers,
                                     const std::vector<KLSortDescriptor> &sortDescriptors);
};

// "<query>: {<name>: <value>, ...}" for logs and debug dictionaries; texts are quoted, dates in ISO form.
QString KLSearchQueryDescription(const KLSearchQuery &query);

// A join of the index table with another table; equal and hashed by all three names.
struct KLSearchJoinClause
{
  QString joinTableName;
  QString assetColumnName;
  QString joinColumnName;

  // "INNER JOIN <table> ON KLIndexedAsset.<assetColumn>=<table>.<joinColumn>"
  QString queryString() const;
  friend bool operator==(const KLSearchJoinClause &, const KLSearchJoinClause &) = default;
  // Found by argument-dependent lookup only, so it hides no other qHash of the namespace.
  friend size_t qHash(const KLSearchJoinClause &clause, size_t seed = 0)
  {
    return qHashMulti(seed, clause.joinTableName, clause.assetColumnName, clause.joinColumnName);
  }
};

// The columns of the index table that search criteria may name. Criteria never write any other column name into a
// query; stored criteria that name another are refused when they are read.
const QStringList &KLIndexedAssetSearchableColumns();
// The table of album memberships that a search within albums joins.
inline constexpr const char *kKLIndexedAlbumAssetJoinTable = "KLIndexedAlbumAssetJoin";
bool KLIsIndexedAssetSearchableColumn(const QString &column);

// The stored form of a list of texts: a tab, the elements joined by tabs, a tab; the empty list is two tabs.
QString KLIndexedStringListUnifiedRepresentation(const QStringList &elements);

// How the index stores dates, and how date arguments are bound: seconds since 1 January 2001 UTC, as a real, so
// that "<", ">" and ">=" compare instants.
double KLIndexedDateValue(const QDateTime &date);

// The indexed file formats, by their stored integer.
enum class KLIndexedFormat : qint64 {
  jpg = 0,
  heic = 1,
  raw = 2,
  rawPlusJpg = 3,
  png = 4,
  bmp = 5,
  tiff = 6,
  gif = 7,
  mp4 = 8,
  mov = 9,
};
std::optional<KLIndexedFormat> KLIndexedFormatFromRawValue(qint64 rawValue);
// The title key: "JPG", "HEIC", "RAW", "RAW + JPEG", ...
QString KLIndexedFormatName(KLIndexedFormat format);
const QList<KLIndexedFormat> &KLIndexedFormatAllCases();

} // namespace velmora
