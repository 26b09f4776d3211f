/*
 * Changes an asset's title, caption, trashed state, favorite flag and keywords. Each setter runs
 * its body through perform: it finds the asset's key, writes through updateRow or insertRow, and
 * ends with touchAsset on the asset. An empty title or caption is stored as NULL. keywordPk keeps
 * a table from normalized title to keyword key. It fills this table from the database on its first
 * call and adds to it each keyword it creates.
 */
#include "platform/photolibrary/LibraryWriter.h"

#include "platform/photolibrary/LibraryWriter_p.h"

namespace velmora::photolibrary {

using namespace writer_detail;

// ---------------------------------------------------------------------------------------------------------------
// Asset metadata

RLResult<> LibraryWriter::setTitle(const QString &assetUuid, const QString &title)
{
  return perform([&]() -> RLResult<> {
    const auto pk = assetPk(assetUuid);
    if (!pk)
      return RLFailure(pk.error());
    // The title lives on the asset's additional attributes row, not on the asset row.
    const auto attributes = attributesPk(*pk);
    if (!attributes)
      return RLFailure(attributes.error());
    const LibrarySchema &s = m_library.schema();
    auto updated = updateRow(s.additionalAttributes, s.additionalAttributesEntity, *attributes,
                             {{QStringLiteral("ZTITLE"), title.isEmpty() ? QVariant() : QVariant(title)}});
    if (!updated)
      return updated;
    return touchAsset(*pk);
  });
}

RLResult<> LibraryWriter::setCaption(const QString &assetUuid, const QString &caption)
{
  return perform([&]() -> RLResult<> {
    const LibrarySchema &s = m_library.schema();
    // Both columns are checked before any lookup, so a layout without them fails with a schema
    // error and nothing is changed.
    if (!s.assetDescription.has(QStringLiteral("ZLONGDESCRIPTION")) ||
        !s.additionalAttributes.has(QStringLiteral("ZASSETDESCRIPTION")))
      return RLFailure(makePhotoLibraryError(
          PhotoLibraryErrorSchema,
          QStringLiteral("The library database has no %1").arg(QStringLiteral("asset description table"))));
    const auto pk = assetPk(assetUuid);
    if (!pk)
      return RLFailure(pk.error());
    const auto attributes = attributesPk(*pk);
    if (!attributes)
      return RLFailure(attributes.error());
    auto st = m_db.prepare(
        QStringLiteral("SELECT ZASSETDESCRIPTION FROM %1 WHERE Z_PK = ?1").arg(s.additionalAttributes.name));
    if (!st)
      return RLFailure(st.error());
    (*st)->bind(1, *attributes);
    std::optional<qint64> description;
    bool rowFound = false;
    // rowFound tells a missing attributes row apart from a row whose description link is NULL.
    auto read = (*st)->forEachRow([&] {
      rowFound = true;
      if (!(*st)->isNull(0))
        description = (*st)->int64(0);
    });
    if (!read)
      return read;
    if (!rowFound)
      return RLFailure(makePhotoLibraryError(
          PhotoLibraryErrorNotFound,
          QStringLiteral("The asset %1 names attributes (row %2) that do not exist; nothing was changed")
              .arg(assetUuid)
              .arg(*attributes)));
    const QVariant value = caption.isEmpty() ? QVariant() : QVariant(caption);
    // An existing description row is updated in place. Otherwise a new one is inserted that points
    // at the attributes, and the attributes are then pointed at it, so both directions of the link
    // are set.
    if (description) {
      auto updated = updateRow(s.assetDescription, s.assetDescriptionEntity, *description,
                               {{QStringLiteral("ZLONGDESCRIPTION"), value}});
      if (!updated)
        return updated;
    } else {
      auto created =
          insertRow(s.assetDescription, s.assetDescriptionEntity,
                    {{QStringLiteral("ZASSETATTRIBUTES"), *attributes}, {QStringLiteral("ZLONGDESCRIPTION"), value}});
      if (!created)
        return RLFailure(created.error());
      auto linked = updateRow(s.additionalAttributes, s.additionalAttributesEntity, *attributes,
                              {{QStringLiteral("ZASSETDESCRIPTION"), *created}});
      if (!linked)
        return linked;
    }
    return touchAsset(*pk);
  });
}

RLResult<> LibraryWriter::setAssetTrashed(const QString &assetUuid, bool trashed)
{
  return perform([&]() -> RLResult<> {
    const auto pk = assetPk(assetUuid);
    if (!pk)
      return RLFailure(pk.error());
    const LibrarySchema &s = m_library.schema();
    // One timestamp serves as both the trashed date and the modification date.
    const double now = nowSeconds();
    return updateRow(s.asset, s.assetEntity, *pk,
                     {{QStringLiteral("ZTRASHEDSTATE"), trashed ? 1 : 0},
                      {QStringLiteral("ZTRASHEDDATE"), trashed ? QVariant(now) : QVariant()},
                      {QStringLiteral("ZMODIFICATIONDATE"), now}});
  });
}

RLResult<> LibraryWriter::setFavorite(const QString &assetUuid, bool favorite)
{
  return perform([&]() -> RLResult<> {
    const auto pk = assetPk(assetUuid);
    if (!pk)
      return RLFailure(pk.error());
    const LibrarySchema &s = m_library.schema();
    return updateRow(
        s.asset, s.assetEntity, *pk,
        {{QStringLiteral("ZFAVORITE"), favorite ? 1 : 0}, {QStringLiteral("ZMODIFICATIONDATE"), nowSeconds()}});
  });
}

RLResult<qint64> LibraryWriter::keywordPk(const QString &title)
{
  // Titles match in composed form: the photo application may have stored the same word decomposed.
  const LibrarySchema &s = m_library.schema();
  // The table is read once, in key order. Where several stored titles normalize to the same
  // string, the one with the lowest key is kept. For example, "é" stored as "e" plus a combining
  // accent matches the precomposed "é".
  if (!m_keywordsByTitle) {
    QHash<QString, qint64> byTitle;
    auto st = m_db.prepare(QStringLiteral("SELECT Z_PK, ZTITLE FROM %1 ORDER BY Z_PK").arg(s.keyword.name));
    if (!st)
      return RLFailure(st.error());
    auto read = (*st)->forEachRow([&] {
      const QString key = (*st)->text(1).normalized(QString::NormalizationForm_C);
      if (!byTitle.contains(key))
        byTitle.insert(key, (*st)->int64(0));
    });
    if (!read)
      return RLFailure(read.error());
    m_keywordsByTitle = byTitle;
  }
  const QString key = title.normalized(QString::NormalizationForm_C);
  if (const auto it = m_keywordsByTitle->constFind(key); it != m_keywordsByTitle->constEnd())
    return it.value();
  // An unknown title becomes a new keyword row with a fresh uuid; it is stored as given, not
  // normalized.
  auto pk =
      insertRow(s.keyword, s.keywordEntity, {{QStringLiteral("ZUUID"), newUuid()}, {QStringLiteral("ZTITLE"), title}});
  // The table learns the key only when the insert succeeded.
  if (pk)
    m_keywordsByTitle->insert(key, *pk);
  return pk;
}

RLResult<> LibraryWriter::setKeywords(const QString &assetUuid, const QStringList &keywords)
{
  return perform([&]() -> RLResult<> {
    const LibrarySchema &s = m_library.schema();
    const JoinTableInfo &j = s.assetKeywords;
    // Keywords need both the join table and a title column; without them nothing is read or
    // written.
    if (!j.exists() || !s.keyword.has(QStringLiteral("ZTITLE")))
      return RLFailure(makePhotoLibraryError(
          PhotoLibraryErrorSchema,
          QStringLiteral("The library database has no %1").arg(QStringLiteral("keyword tables"))));
    const auto pk = assetPk(assetUuid);
    if (!pk)
      return RLFailure(pk.error());
    const auto attributes = attributesPk(*pk);
    if (!attributes)
      return RLFailure(attributes.error());
    // The keywords the asset carried before: those it loses or gains change too, as the application records.
    QSet<qint64> before;
    auto held =
        m_db.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?1").arg(j.rightColumn, j.name, j.leftColumn));
    if (!held)
      return RLFailure(held.error());
    (*held)->bind(1, *attributes);
    auto read = (*held)->forEachRow([&] { before.insert((*held)->int64(0)); });
    if (!read)
      return read;
    // Every link of the asset is deleted, and the requested ones are inserted afresh.
    auto cleared =
        runStatement(QStringLiteral("DELETE FROM %1 WHERE %2 = ?1").arg(j.name, j.leftColumn), {*attributes});
    if (!cleared)
      return cleared;
    QSet<qint64> added;
    for (const QString &title : keywords) {
      // Blank titles are skipped. Titles that resolve to the same keyword, such as "Cat" given
      // twice, give a single link.
      if (title.trimmed().isEmpty())
        continue;
      const auto keyword = keywordPk(title);
      if (!keyword)
        return RLFailure(keyword.error());
      if (added.contains(*keyword))
        continue;
      added.insert(*keyword);
      auto inserted = runStatement(
          QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (?1, ?2)").arg(j.name, j.leftColumn, j.rightColumn),
          {*attributes, *keyword});
      if (!inserted)
        return inserted;
    }
    // This is the symmetric difference: before {1, 2} and added {2, 3} give changed {1, 3}.
    // Keywords that are both kept and requested are not touched.
    QSet<qint64> changed = before;
    changed.unite(added);
    changed.subtract(QSet<qint64>(before).intersect(added));
    for (qint64 keyword : std::as_const(changed)) {
      // With no values, this raises the keyword's version and records a change to its
      // "assetAttributes" relationship.
      auto updated = updateRow(s.keyword, s.keywordEntity, keyword, {}, {QStringLiteral("assetAttributes")});
      if (!updated)
        return updated;
    }
    auto updated =
        updateRow(s.additionalAttributes, s.additionalAttributesEntity, *attributes, {}, {QStringLiteral("keywords")});
    if (!updated)
      return updated;
    return touchAsset(*pk);
  });
}

} // namespace velmora::photolibrary
