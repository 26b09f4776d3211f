/*
 * Turns a search's predicate tree, an optional set of collections and sort descriptors into one
 * parameterised SELECT over KLIndexedAsset, and holds helpers for the indexed columns and values
 * that clauses refer to. buildQuery gathers the tree's join clauses, asks the tree for its WHERE
 * text with this builder, then adds the burst filter, the collection filter and the ordering.
 * Collection argument names are drawn from the builder's counter after the tree's clause has been
 * built. The other functions describe a finished query, write join text, and map searchable
 * columns, string lists, dates and formats to their indexed form.
 */
#include "librarystore/search/KLSearchQuery.h"

#include "appfoundation/values/KLAssetCount.h"
#include "foundation/core/RLReferenceDate.h"
#include "librarystore/objects/KLObjectIdentifier.h"
#include "librarystore/objects/KLSortDescriptors.h"
#include "librarystore/search/KLSearchPredicate.h"

#include <algorithm>

namespace velmora {

// Each call uses the counter and then raises it: with argumentNameCounter at 3 it returns ":arg3"
// and leaves 4, so names from one builder do not repeat.
QString KLSearchQueryBuilder::newArgumentName()
{
  return QStringLiteral(":arg") + QString::number(argumentNameCounter++);
}

RLResult<KLSearchQuery> KLSearchQueryBuilder::buildQuery(const KLSearchPredicate &searchPredicate,
                                                         const std::vector<KLObjectIdentifier> &collectionIdentifiers,
                                                         const std::vector<KLSortDescriptor> &sortDescriptors)
{
  // A set, so one join asked for by several criteria appears only once.
  QSet<KLSearchJoinClause> joins = searchPredicate.joinClauses();
  // The album join is what the albumUuid IN condition below refers to; if the tree already needs
  // the same join, the set keeps one copy.
  if (!collectionIdentifiers.empty())
    joins.insert(
        {QString::fromLatin1(kKLIndexedAlbumAssetJoinTable), QStringLiteral("uuid"), QStringLiteral("assetUuid")});
  // Sorted, so that one search always gives one statement.
  QStringList joinTexts;
  for (const KLSearchJoinClause &join : joins)
    joinTexts.append(join.queryString());
  // Set iteration order is not fixed, so the texts are sorted before joining.
  std::sort(joinTexts.begin(), joinTexts.end());

  // Any failing criterion aborts the whole query with its error; its arguments become the first
  // entries of the result.
  RLResult<KLSearchQuery> predicateQuery = searchPredicate.whereClause(*this);
  if (!predicateQuery)
    return RLFailure(predicateQuery.error());
  KLSearchQuery result{{}, std::move(predicateQuery->arguments)};

  QStringList conditions;
  // An empty group selects everything; "() AND" would not be SQL.
  if (!predicateQuery->query.trimmed().isEmpty())
    conditions.append(QLatin1Char('(') + predicateQuery->query + QLatin1Char(')'));
  // Always added, so WHERE is never empty: rows with burstPickType 0 pass, others only when they
  // share a bit with the current pick type's raw value.
  conditions.append(
      QStringLiteral("(burstPickType == 0 OR burstPickType & %1 <> 0)").arg(KLBurstPickType::current().rawValue()));
  // Each collection uuid gets its own bound argument, giving for two collections "albumUuid IN
  // (:argN, :argM)".
  if (!collectionIdentifiers.empty()) {
    QStringList names;
    for (const KLObjectIdentifier &identifier : collectionIdentifiers) {
      const QString name = newArgumentName();
      result.arguments.insert(name, identifier.uuid());
      names.append(name);
    }
    conditions.append(QString::fromLatin1(kKLIndexedAlbumAssetJoinTable) + QStringLiteral(".albumUuid IN (") +
                      names.join(QStringLiteral(", ")) + QLatin1Char(')'));
  }

  QStringList terms;
  for (const KLSortDescriptor &descriptor : sortDescriptors) {
    const KLObjectProperty &attribute = descriptor.attribute();
    // A property's customSortClause, when set, replaces its indexed column; every term compares
    // case-insensitively.
    terms.append(attribute.customSortClause.value_or(attribute.indexColumnName) + QStringLiteral(" COLLATE NOCASE ") +
                 (descriptor.ascending() ? QStringLiteral("ASC") : QStringLiteral("DESC")));
  }
  // Without sort descriptors there is no ORDER BY, and the statement ends in a single space.
  const QString ordering = terms.isEmpty() ? QString() : QStringLiteral("ORDER BY ") + terms.join(QStringLiteral(", "));

  result.query = QStringLiteral("SELECT DISTINCT uuid FROM KLIndexedAsset ") + joinTexts.join(QLatin1Char(' ')) +
                 QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND ")) + QLatin1Char(' ') + ordering;
  return result;
}

// Renders the SQL text followed by every argument in map order as "name: value".
QString KLSearchQueryDescription(const KLSearchQuery &query)
{
  QStringList entries;
  for (auto it = query.arguments.cbegin(); it != query.arguments.cend(); ++it) {
    const QString value = std::visit(
        [](const auto &argument) -> QString {
          using T = std::decay_t<decltype(argument)>;
          // Strings are quoted, numbers written plainly, dates as ISO text with milliseconds; the
          // remaining alternative is written as a date when present and as "null" otherwise.
          if constexpr (std::is_same_v<T, QString>)
            return QLatin1Char('"') + argument + QLatin1Char('"');
          else if constexpr (std::is_same_v<T, qint64> || std::is_same_v<T, double>)
            return QString::number(argument);
          else if constexpr (std::is_same_v<T, QDateTime>)
            return argument.toString(Qt::ISODateWithMs);
          else
            return argument ? argument->toString(Qt::ISODateWithMs) : QStringLiteral("null");
        },
        it.value());
    entries.append(it.key() + QStringLiteral(": ") + value);
  }
  return query.query + QStringLiteral(": {") + entries.join(QStringLiteral(", ")) + QLatin1Char('}');
}

QString KLSearchJoinClause::queryString() const
{
  // For table T, columns uuid and assetUuid: "INNER JOIN T ON KLIndexedAsset.uuid=T.assetUuid".
  return QStringLiteral("INNER JOIN ") + joinTableName + QStringLiteral(" ON KLIndexedAsset.") + assetColumnName +
         QLatin1Char('=') + joinTableName + QLatin1Char('.') + joinColumnName;
}

const QStringList &KLIndexedAssetSearchableColumns()
{
  static const QStringList columns = {
      QStringLiteral("albums"),       QStringLiteral("caption"),     QStringLiteral("date"),
      QStringLiteral("addedDate"),    QStringLiteral("duration"),    QStringLiteral("edited"),
      QStringLiteral("favorite"),     QStringLiteral("filename"),    QStringLiteral("fileSize"),
      QStringLiteral("format"),       QStringLiteral("pixelHeight"), QStringLiteral("pixelWidth"),
      QStringLiteral("isReferenced"), QStringLiteral("keywords"),    QStringLiteral("placeName"),
      QStringLiteral("name")};
  return columns;
}

bool KLIsIndexedAssetSearchableColumn(const QString &column)
{
  return KLIndexedAssetSearchableColumns().contains(column);
}

QString KLIndexedStringListUnifiedRepresentation(const QStringList &elements)
{
  const QChar tab(u'\t');
  // Every element, first and last included, sits between two tabs: {"a","b"} gives "\ta\tb\t", and
  // an empty list gives two tabs.
  return tab + elements.join(tab) + tab;
}

double KLIndexedDateValue(const QDateTime &date)
{
  return RLReferenceSecondsFromDate(date);
}

std::optional<KLIndexedFormat> KLIndexedFormatFromRawValue(qint64 rawValue)
{
  // Only raw values 0 to 9 are accepted; anything else gives no format.
  if (rawValue < 0 || rawValue > 9)
    return std::nullopt;
  return KLIndexedFormat(rawValue);
}

QString KLIndexedFormatName(KLIndexedFormat format)
{
  switch (format) {
  case KLIndexedFormat::jpg:
    return QStringLiteral("JPG");
  case KLIndexedFormat::heic:
    return QStringLiteral("HEIC");
  case KLIndexedFormat::raw:
    return QStringLiteral("RAW");
  case KLIndexedFormat::rawPlusJpg:
    return QStringLiteral("RAW + JPEG");
  case KLIndexedFormat::png:
    return QStringLiteral("PNG");
  case KLIndexedFormat::bmp:
    return QStringLiteral("BMP");
  case KLIndexedFormat::tiff:
    return QStringLiteral("TIFF");
  case KLIndexedFormat::gif:
    return QStringLiteral("GIF");
  case KLIndexedFormat::mp4:
    return QStringLiteral("MP4");
  case KLIndexedFormat::mov:
    return QStringLiteral("MOV");
  }
  // Reached only for a value outside the listed cases, giving an empty name.
  return {};
}

const QList<KLIndexedFormat> &KLIndexedFormatAllCases()
{
  static const QList<KLIndexedFormat> all = [] {
    QList<KLIndexedFormat> list;
    // Uses the same 0 to 9 range that KLIndexedFormatFromRawValue accepts.
    for (qint64 raw = 0; raw <= 9; ++raw)
      list.append(KLIndexedFormat(raw));
    return list;
  }();
  return all;
}

} // namespace velmora
