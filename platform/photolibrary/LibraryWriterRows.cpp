/*
 * Writes the library's rows at the lowest level and keeps the bookkeeping of a write. nextPk hands
 * out keys from a counter per root entity. insertRow, updateRow and deleteRow build statements
 * from numbered, bound values and manage the Z_ENT and Z_OPT columns. Each of them reports to
 * recordChange, which keeps one pending change per object in m_changes, indexed by m_changeIndex.
 * m_versionRaised holds the rows whose version was already set in this write. updateRow maps each
 * written column to a model slot through slotOfColumn.
 */
#include "platform/photolibrary/LibraryWriter.h"

#include "platform/photolibrary/LibraryModel.h"
#include "platform/photolibrary/LibraryWriter_p.h"

#include <QRegularExpression>

namespace velmora::photolibrary {

using namespace writer_detail;

// ---------------------------------------------------------------------------------------------------------------
// Bookkeeping

RLResult<qint64> LibraryWriter::nextPk(int entity)
{
  const LibrarySchema &schema = m_library.schema();
  // Keys are counted per root entity, so all entities under one root draw from one counter.
  const int root = schema.rootEntity(entity);
  if (root == 0)
    return RLFailure(makePhotoLibraryError(
        PhotoLibraryErrorSchema,
        QStringLiteral("The library database has no %1").arg(QStringLiteral("entity %1").arg(entity))));
  if (!m_maxPk.contains(root)) {
    // The counter starts at the entity's recorded largest key. It is raised to the largest Z_PK of
    // the table and of its history table, whose name starts with "A".
    qint64 max = schema.entities().value(root).maxPk;
    // A counter behind the table's rows would hand out a key that is taken.
    const QString table = QLatin1Char('Z') + schema.entityName(root).toUpper();
    const QString historyTable = QLatin1Char('A') + schema.entityName(root).toUpper();
    for (const QString &t : {table, historyTable}) {
      if (!isIdentifier(t) || !m_db.tableExists(t))
        continue;
      auto st = m_db.prepare(QStringLiteral("SELECT max(Z_PK) FROM %1").arg(t));
      if (!st)
        return RLFailure(st.error());
      auto read = (*st)->forEachRow([&] { max = std::max(max, (*st)->int64(0)); });
      if (!read)
        return RLFailure(read.error());
    }
    // The counter is cached, so later keys for this root need no query.
    m_maxPk.insert(root, max);
  }
  const qint64 current = m_maxPk.value(root);
  // A negative counter, or one at kMaximumKey, fails before anything is incremented.
  if (current < 0 || current >= kMaximumKey)
    return RLFailure(makePhotoLibraryError(
        PhotoLibraryErrorLimit, QStringLiteral("The key counter of %1 is at its largest value; no row can be added")
                                    .arg(schema.entityName(root))));
  m_maxPk.insert(root, current + 1);
  // The root is marked as one whose counter moved in this write.
  m_changedCounters.insert(root);
  return current + 1;
}

RLResult<qint64> LibraryWriter::nextPosition(qint64 highest) const
{
  // The check comes before the addition, so the result never passes kMaximumKey.
  if (highest > kMaximumKey - kPositionStep)
    return RLFailure(makePhotoLibraryError(PhotoLibraryErrorLimit,
                                           QStringLiteral("The order keys of this list are at their largest value")));
  // A negative highest counts as 0: with highest -5 or 0, the result is kPositionStep.
  return std::max<qint64>(highest, 0) + kPositionStep;
}

void LibraryWriter::recordChange(ChangeType type, int entity, qint64 pk, const QString &uuid,
                                 const QSet<QString> &slotNames, const QVariantList &tombstone)
{
  // The pair (entity, key) finds an earlier change to the same object in m_changes.
  const auto key = qMakePair(entity, pk);
  const auto it = m_changeIndex.constFind(key);
  if (it != m_changeIndex.constEnd()) {
    // One change per object and transaction: an update after an insert stays an insert, a delete wins.
    PendingChange &existing = m_changes[it.value()];
    // A delete takes over the entry. It keeps the earlier uuid when none is given and replaces the
    // tombstone.
    if (type == ChangeType::Delete) {
      existing.type = ChangeType::Delete;
      existing.uuid = uuid.isEmpty() ? existing.uuid : uuid;
      existing.tombstone = tombstone;
    } else if (existing.type == ChangeType::Update) {
      existing.slotNames.unite(slotNames);
    }
    return;
  }
  // The new entry's index is the size of the list before the append.
  m_changeIndex.insert(key, m_changes.size());
  m_changes.append({type, entity, pk, uuid, slotNames, tombstone});
}

RLResult<qint64> LibraryWriter::insertRow(const TableInfo &table, int entity, const QVariantMap &values, qint64 pk)
{
  if (!table.exists() || !isIdentifier(table.name))
    return RLFailure(makePhotoLibraryError(
        PhotoLibraryErrorSchema,
        QStringLiteral("The library database has no %1").arg(QStringLiteral("table for entity %1").arg(entity))));
  // A key of 0 means a new key is drawn from nextPk.
  if (pk == 0) {
    auto next = nextPk(entity);
    if (!next)
      return next;
    pk = *next;
  }
  // A new object starts with its model's starting values, as the photo application's store gives them; the
  // writer's own values come on top. Columns this layout lacks are left out.
  QVariantMap row;
  // Model defaults come first: non-transient attributes with a valid default. The caller's values
  // then replace them column by column.
  if (m_model)
    if (const ModelEntity *e = m_model->entity(m_library.schema().entityName(entity)))
      for (const ModelProperty &p : e->properties)
        if (p.kind == ModelProperty::Kind::Attribute && !p.transient && p.defaultValue.isValid())
          row.insert(p.column(), p.defaultValue);
  for (auto it = values.begin(); it != values.end(); ++it)
    row.insert(it.key(), it.value());
  QStringList names{QStringLiteral("Z_PK")};
  QVariantList bound{pk};
  // Z_ENT and Z_OPT are set here only; values given for them, or for Z_PK, are dropped in the loop
  // below.
  if (table.has(QStringLiteral("Z_ENT"))) {
    names.append(QStringLiteral("Z_ENT"));
    bound.append(entity);
  }
  if (table.has(QStringLiteral("Z_OPT"))) {
    names.append(QStringLiteral("Z_OPT"));
    bound.append(1);
  }
  // Columns the table lacks, or that are not identifiers, are dropped without error.
  for (auto it = row.begin(); it != row.end(); ++it) {
    if (table.has(it.key()) && isIdentifier(it.key()) && it.key() != QLatin1String("Z_PK") &&
        it.key() != QLatin1String("Z_ENT") && it.key() != QLatin1String("Z_OPT")) {
      names.append(it.key());
      bound.append(it.value());
    }
  }
  QStringList marks;
  // The placeholders ?1 to ?n follow the order of bound one to one.
  for (int i = 1; i <= names.size(); ++i)
    marks.append(QStringLiteral("?%1").arg(i));
  auto st = m_db.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                             .arg(table.name, names.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
  if (!st)
    return RLFailure(st.error());
  for (int i = 0; i < bound.size(); ++i)
    (*st)->bindVariant(i + 1, bound[i]);
  auto ran = (*st)->exec();
  if (!ran)
    return RLFailure(ran.error());
  // The change carries the uuid from the caller's ZUUID value, or an empty one when none was
  // given.
  recordChange(ChangeType::Insert, entity, pk, values.value(QStringLiteral("ZUUID")).toString(), {});
  m_versionRaised.insert(qMakePair(table.name, pk)); // saved once, as new, at version 1
  return pk;
}

// Direct columns map to their property's name. A "Z_FOK_X" order column maps to the property of
// "ZX" plus "#order", and a "Z<number>_X" entity column maps to the property of "ZX" plus
// "#entity". So "Z12_ASSET" looks up "ZASSET".
RLResult<QString> LibraryWriter::slotOfColumn(const QString &entityName, const QString &column) const
{
  if (const ModelProperty *p = m_model->propertyForColumn(entityName, column))
    return p->name;
  // The order key of an ordered relationship's member, and the entity of a to-one's destination, are extra slots
  // of the to-one they belong to.
  static const QRegularExpression order(QStringLiteral("^Z_FOK_(.+)$"));
  static const QRegularExpression entityColumn(QStringLiteral("^Z\\d+_(.+)$"));
  if (const auto m = order.match(column); m.hasMatch())
    if (const ModelProperty *p = m_model->propertyForColumn(entityName, QLatin1Char('Z') + m.captured(1)))
      return p->name + QStringLiteral("#order");
  if (const auto m = entityColumn.match(column); m.hasMatch())
    if (const ModelProperty *p = m_model->propertyForColumn(entityName, QLatin1Char('Z') + m.captured(1)))
      return p->name + QStringLiteral("#entity");
  return RLFailure(makePhotoLibraryError(
      PhotoLibraryErrorSchema,
      QStringLiteral("The library's model has no property of %1 in column %2").arg(entityName, column)));
}

RLResult<> LibraryWriter::updateRow(const TableInfo &table, int entity, qint64 pk, const QVariantMap &values,
                                    const QStringList &relationships)
{
  if (!table.exists() || !isIdentifier(table.name))
    return RLFailure(makePhotoLibraryError(
        PhotoLibraryErrorSchema,
        QStringLiteral("The library database has no %1").arg(QStringLiteral("table for entity %1").arg(entity))));
  const QString entityName = m_library.schema().entityName(entity);
  QStringList sets;
  QVariantList bound;
  QSet<QString> changed(relationships.begin(), relationships.end());
  // A value whose column is missing or not an identifier is skipped. Its placeholder number is the
  // size of bound after the append.
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (!table.has(it.key()) || !isIdentifier(it.key()))
      continue;
    bound.append(it.value());
    sets.append(QStringLiteral("%1 = ?%2").arg(it.key()).arg(bound.size()));
    // A column with no model slot fails the whole update before any statement runs.
    auto slot = slotOfColumn(entityName, it.key());
    if (!slot)
      return RLFailure(slot.error());
    changed.insert(*slot);
  }
  // A row's version rises once per saved change, however many of its values one write touches; a row made in the
  // same write is saved once, as new, at version 1.
  const auto row = qMakePair(table.name, pk);
  // The version rises only where the table has Z_OPT and this row has not risen yet in this write.
  const bool raiseVersion = table.has(QStringLiteral("Z_OPT")) && !m_versionRaised.contains(row);
  if (raiseVersion)
    sets.append(QStringLiteral("Z_OPT = coalesce(Z_OPT, 0) + 1"));
  QString condition = QStringLiteral("Z_PK = ?%1").arg(bound.size() + 1);
  // A row whose version already stands at the largest 64-bit value matches no row, so the version
  // cannot wrap.
  if (raiseVersion)
    condition += QStringLiteral(" AND coalesce(Z_OPT, 0) < 9223372036854775807");
  // With nothing to set, no statement runs but the change is still recorded. This happens for a
  // relationship-only touch on a row inserted in the same write.
  if (!sets.isEmpty()) {
    bound.append(pk);
    auto st = m_db.prepare(
        QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(table.name, sets.join(QStringLiteral(", ")), condition));
    if (!st)
      return RLFailure(st.error());
    for (int i = 0; i < bound.size(); ++i)
      (*st)->bindVariant(i + 1, bound[i]);
    auto ran = (*st)->exec();
    if (!ran)
      return ran;
    // An update that touched no row is told apart by a separate check on whether the row exists.
    if (m_db.changes() != 1) {
      // No row: a dangling key. A row whose version cannot rise any further: refused rather than wrapped.
      auto exists = m_db.prepare(QStringLiteral("SELECT 1 FROM %1 WHERE Z_PK = ?1").arg(table.name));
      if (!exists)
        return RLFailure(exists.error());
      (*exists)->bind(1, pk);
      auto found = (*exists)->step();
      (*exists)->reset();
      if (!found)
        return RLFailure(found.error());
      if (*found)
        return RLFailure(makePhotoLibraryError(
            PhotoLibraryErrorLimit,
            QStringLiteral("The version of row %1 of %2 is at its largest value; it is not changed")
                .arg(pk)
                .arg(table.name)));
      return RLFailure(makePhotoLibraryError(
          PhotoLibraryErrorNotFound,
          QStringLiteral("The library names row %1 of %2, which does not exist; nothing was changed")
              .arg(pk)
              .arg(table.name)));
    }
  }
  // The row counts as raised only after its update succeeded.
  if (raiseVersion)
    m_versionRaised.insert(row);
  recordChange(ChangeType::Update, entity, pk, QString(), changed);
  return {};
}

// Binds the given integers to ?1, ?2 and so on, in the order they are given.
RLResult<> LibraryWriter::runStatement(const QString &sql, std::initializer_list<qint64> values)
{
  auto st = m_db.prepare(sql);
  if (!st)
    return RLFailure(st.error());
  int index = 1;
  for (qint64 value : values)
    (*st)->bind(index++, value);
  return (*st)->exec();
}

RLResult<> LibraryWriter::deleteRow(const TableInfo &table, int entity, qint64 pk, const QString &uuid)
{
  if (!table.exists() || !isIdentifier(table.name))
    return RLFailure(makePhotoLibraryError(
        PhotoLibraryErrorSchema,
        QStringLiteral("The library database has no %1").arg(QStringLiteral("table for entity %1").arg(entity))));
  // The deletion keeps the values the model marks as preserved, in the tombstone columns.
  QVariantList tombstone;
  const QStringList preserved = m_model->tombstoneAttributes(m_library.schema().entityName(entity));
  if (!preserved.isEmpty()) {
    QStringList columns;
    for (const QString &name : preserved) {
      // An attribute name maps to "Z" plus its upper-cased name, so "uuid" gives "ZUUID". A
      // missing column selects NULL, so the positions still line up with the preserved names.
      const QString column = QLatin1Char('Z') + name.toUpper();
      columns.append(table.has(column) && isIdentifier(column) ? column : QStringLiteral("NULL"));
    }
    auto st = m_db.prepare(
        QStringLiteral("SELECT %1 FROM %2 WHERE Z_PK = ?1").arg(columns.join(QStringLiteral(", ")), table.name));
    if (!st)
      return RLFailure(st.error());
    (*st)->bind(1, pk);
    const ModelEntity *model = m_model->entity(m_library.schema().entityName(entity));
    auto read = (*st)->forEachRow([&] {
      for (int i = 0; i < columns.size(); ++i) {
        // An empty value of an attribute with a starting value reads as that value, as the model gives it.
        const ModelProperty *p = model ? model->property(preserved.at(i)) : nullptr;
        const QVariant value = (*st)->value(i);
        // A NULL is replaced by the model's default where the property is known.
        tombstone.append(value.isValid() || !p ? value : p->defaultValue);
      }
    });
    // For a missing row the loop never runs; the delete then finds no row and fails at the check
    // below.
    if (!read)
      return read;
  }
  auto deleted = runStatement(QStringLiteral("DELETE FROM %1 WHERE Z_PK = ?1").arg(table.name), {pk});
  if (!deleted)
    return deleted;
  // Exactly one row must go; otherwise the key was dangling and no change is recorded.
  if (m_db.changes() != 1)
    return RLFailure(makePhotoLibraryError(
        PhotoLibraryErrorNotFound,
        QStringLiteral("Row %1 of %2 does not exist; nothing was deleted").arg(pk).arg(table.name)));
  recordChange(ChangeType::Delete, entity, pk, uuid, {}, tombstone);
  return {};
}

} // namespace velmora::photolibrary
