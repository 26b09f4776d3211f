#include "platform/photolibrary/LibraryWriter.h"

#include "platform/photolibrary/LibraryWriter_p.h"

#include <functional>

namespace velmora::photolibrary {

using namespace writer_detail;

// ---------------------------------------------------------------------------------------------------------------
// Kinds of row that depend on the library's version

RLResult<> LibraryWriter::insertAnalysisRows(qint64 assetPk, const QString &uuid, const QVariant &sortToken,
                                             const QVariant &created, QVariantMap &assetRow)
{
  // The rows the photo application makes with every asset for its later analysis, at the model's starting values
  // (the analysis itself fills them in later). The asset names those it owns one of.
  const LibrarySchema &s = m_library.schema();
  const QString assetEntityColumn = QStringLiteral("Z%1_ASSET").arg(s.assetRootEntity);
  const struct
  {
    const char *entity;
    const char *assetColumn; // the asset's key of the row, or null where the asset may own several
    QVariantMap values;
  } rows[] = {
      {"ComputedAssetAttributes", "ZCOMPUTEDATTRIBUTES", {}},
      {"MediaAnalysisAssetAttributes", "ZMEDIAANALYSISATTRIBUTES", {{QStringLiteral("ZASSETDATECREATED"), created}}},
      {"PhotoAnalysisAssetAttributes", "ZPHOTOANALYSISATTRIBUTES", {}},
      {"AssetAnalysisState",
       nullptr,
       {{QStringLiteral("ZASSETUUID"), uuid},
        {QStringLiteral("ZSORTTOKEN"), sortToken},
        {QStringLiteral("ZWORKERTYPE"), 4}}},
  };
  for (const auto &r : rows) {
    const int entity = s.entityNumber(QLatin1String(r.entity));
    if (!entity || (r.assetColumn && !holds(kAnalysisRowsAtImport, m_library)))
      continue;
    const QString table = QLatin1Char('Z') + s.entityName(s.rootEntity(entity)).toUpper();
    const QStringList columns = m_db.columns(table);
    if (columns.isEmpty() || !isIdentifier(table) || !columns.contains(QStringLiteral("ZASSET")))
      continue;
    TableInfo info{table, QSet<QString>(columns.begin(), columns.end())};
    // A version newer than the known ones gets the kinds of row its own assets have, and no others.
    if (newerThanKnown(m_library)) {
      auto shown = assetsHaveRows(info, entity);
      if (!shown)
        return RLFailure(shown.error());
      if (!*shown)
        continue;
    }
    QVariantMap values = r.values;
    values.insert(QStringLiteral("ZASSET"), assetPk);
    values.insert(assetEntityColumn, s.assetEntity);
    auto pk = insertRow(info, entity, values);
    if (!pk)
      return RLFailure(pk.error());
    if (r.assetColumn)
      assetRow.insert(QLatin1String(r.assetColumn), *pk);
  }
  return {};
}

RLResult<bool> LibraryWriter::assetsHaveRows(const TableInfo &table, int entity)
{
  const QString key = QStringLiteral("%1:%2").arg(table.name).arg(entity);
  if (const auto it = m_rowKindsShown.constFind(key); it != m_rowKindsShown.constEnd())
    return *it;
  auto st = m_db.prepare(
      QStringLiteral("SELECT 1 FROM %1 WHERE %2 ZASSET IS NOT NULL LIMIT 1")
          .arg(table.name, table.has(QStringLiteral("Z_ENT")) ? QStringLiteral("Z_ENT = ?1 AND") : QString()));
  if (!st)
    return RLFailure(st.error());
  if (table.has(QStringLiteral("Z_ENT")))
    (*st)->bind(1, entity);
  bool shown = false;
  auto read = (*st)->forEachRow([&] { shown = true; });
  if (!read)
    return RLFailure(read.error());
  m_rowKindsShown.insert(key, shown);
  return shown;
}

RLResult<LibraryWriter::LearntOriginal> LibraryWriter::learntOriginal(AssetKind kind, const QString &extension)
{
  // The resource's type column holds the application's short type code ("1" for a JPEG), whose meaning differs
  // between versions, with a conformance hint beside it; its data-store key encodes where and as what the file is
  // kept. Take all three from the library's own originals of this kind of file, the most common where they differ,
  // and leave them empty rather than put a full identifier where a code belongs.
  const LibrarySchema &s = m_library.schema();
  const QString cacheKey = QStringLiteral("%1:%2").arg(qint64(kind)).arg(extension);
  if (const auto it = m_learntOriginals.constFind(cacheKey); it != m_learntOriginals.constEnd())
    return *it;
  LearntOriginal learnt;
  if (extension.isEmpty() || !s.asset.has(QStringLiteral("ZFILENAME")) ||
      !s.internalResource.has(QStringLiteral("ZASSET"))) {
    m_learntOriginals.insert(cacheKey, learnt);
    return learnt;
  }
  QString escaped = extension;
  escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
      .replace(QLatin1Char('%'), QStringLiteral("\\%"))
      .replace(QLatin1Char('_'), QStringLiteral("\\_"));
  const QString originals =
      QStringLiteral("FROM %1 r JOIN %2 a ON a.Z_PK = r.ZASSET WHERE r.ZVERSION = 0 AND r.ZDATASTORESUBTYPE = 1 AND "
                     "r.ZRESOURCETYPE = ?1 AND lower(a.ZFILENAME) LIKE ?2 ESCAPE '\\'")
          .arg(s.internalResource.name, s.asset.name);
  auto mostCommon = [&](const QString &select, const QString &condition,
                        const std::function<void(SqliteStatement &)> &take) -> RLResult<> {
    auto st = m_db.prepare(QStringLiteral("SELECT %1 %2 AND %3 GROUP BY 1 ORDER BY count(*) DESC, 1 LIMIT 1")
                               .arg(select, originals, condition));
    if (!st)
      return RLFailure(st.error());
    (*st)->bind(1, qint64(kind == AssetKind::Video ? ResourceKind::Video : ResourceKind::Photo));
    (*st)->bind(2, QStringLiteral("%.") + escaped);
    return (*st)->forEachRow([&] { take(**st); });
  };
  learnt.codeColumn = s.internalResource.has(QStringLiteral("ZCOMPACTUTI")) ? QStringLiteral("ZCOMPACTUTI")
                                                                            : QStringLiteral("ZUNIFORMTYPEIDENTIFIER");
  const QString hintColumn = QStringLiteral("ZUTICONFORMANCEHINT");
  if (s.internalResource.has(learnt.codeColumn)) {
    auto read = mostCommon(
        QStringLiteral("r.%1, %2")
            .arg(learnt.codeColumn,
                 s.internalResource.has(hintColumn) ? QStringLiteral("r.") + hintColumn : QStringLiteral("NULL")),
        QStringLiteral("r.%1 IS NOT NULL AND r.%1 NOT LIKE '%.%'").arg(learnt.codeColumn), [&](SqliteStatement &st) {
          learnt.code = st.text(0);
          learnt.hint = st.value(1);
        });
    if (!read)
      return RLFailure(read.error());
  }
  if (s.internalResource.has(QStringLiteral("ZDATASTOREKEYDATA"))) {
    auto read = mostCommon(QStringLiteral("r.ZDATASTOREKEYDATA"),
                           QStringLiteral("typeof(r.ZDATASTOREKEYDATA) = 'blob' AND length(r.ZDATASTOREKEYDATA) <= 64"),
                           [&](SqliteStatement &st) { learnt.dataStoreKey = st.value(0); });
    if (!read)
      return RLFailure(read.error());
  }
  m_learntOriginals.insert(cacheKey, learnt);
  return learnt;
}

} // namespace velmora::photolibrary
