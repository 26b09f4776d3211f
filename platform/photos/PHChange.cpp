// Change notifications: what changed, per object and per fetch result.
#include "platform/photos/PhotosCore_p.h"

namespace velmora {

using namespace photos_detail;

namespace photos_detail {

// Maps each deleted row, keyed by its root entity and primary key, to the uuid its delete change
// carried. Other changes of the same row in this history that lack a uuid can then still be named.
// Changes recorded against different entities that share a root land on the same key.
TombstoneMap tombstonesOf(const QList<photolibrary::HistoryTransaction> &history, const LibrarySchema &schema)
{
  TombstoneMap map;
  for (const photolibrary::HistoryTransaction &t : history)
    for (const photolibrary::HistoryChange &c : t.changes)
      if (c.type == photolibrary::ChangeType::Delete && !c.uuid.isEmpty())
        map.insert({schema.rootEntity(c.entity), c.entityPk}, c.uuid);
  return map;
}

// The change's own uuid wins; otherwise the uuid that a delete of the same root row recorded is
// used. With neither, value() returns an empty string, which changedObjectsAfter treats as a
// change it cannot name and skips.
QString uuidOfChange(const photolibrary::HistoryChange &change, const TombstoneMap &tombstones,
                     const LibrarySchema &schema)
{
  if (!change.uuid.isEmpty())
    return change.uuid;
  return tombstones.value({schema.rootEntity(change.entity), change.entityPk});
}

// Collects, per object class, the uuids inserted, updated and deleted after token. Assets come
// from a separate query; albums, folders and keywords come from the raw history. If either read
// fails, the error is returned and *lastToken is left untouched. Otherwise *lastToken becomes the
// token of the last transaction read, or token itself when nothing followed it.
RLResult<QHash<ObjectClass, ChangedObjects>> changedObjectsAfter(LibraryCore &core, PhotoLibrary &reader, qint64 token,
                                                                 qint64 *lastToken)
{
  auto history = reader.historyAfter(token);
  if (!history)
    return RLFailure(history.error());
  // Assets as the layer counts them: changes of their attributes and captions are changes of the asset.
  auto assets = reader.assetChangesAfter(token);
  if (!assets)
    return RLFailure(assets.error());
  QHash<ObjectClass, ChangedObjects> out;
  // Creating the Asset entry here puts that key in the result even when all three of its sets are
  // empty, which is why touched() in detailsFor checks emptiness and not only presence.
  ChangedObjects &a = out[ObjectClass::Asset];
  a.inserted = QSet<QString>(assets->inserted.begin(), assets->inserted.end());
  a.updated = QSet<QString>(assets->updated.begin(), assets->updated.end());
  a.deleted = QSet<QString>(assets->deleted.begin(), assets->deleted.end());
  const LibrarySchema &s = reader.schema();
  const TombstoneMap tombstones = tombstonesOf(*history, s);
  for (const photolibrary::HistoryTransaction &t : *history) {
    for (const photolibrary::HistoryChange &c : t.changes) {
      const QString uuid = uuidOfChange(c, tombstones, s);
      std::optional<ObjectClass> objectClass;
      // Folders are tested inside the album branch, so a folder entity, which also descends from
      // the generic album entity, yields CollectionList while any other album entity yields
      // AssetCollection. Keywords match only their exact entity. An entity the schema lacks is a
      // false value and its test is skipped. Entities of no listed kind, assets included, fall
      // through with no class.
      if (s.genericAlbumEntity && s.descendsFrom(c.entity, s.genericAlbumEntity))
        objectClass = s.folderEntity && s.descendsFrom(c.entity, s.folderEntity) ? ObjectClass::CollectionList
                                                                                 : ObjectClass::AssetCollection;
      else if (s.keywordEntity && c.entity == s.keywordEntity)
        objectClass = ObjectClass::Keyword;
      // Rows of unknown class and rows with no nameable uuid are dropped, not filed under an empty
      // uuid.
      if (!objectClass || uuid.isEmpty())
        continue;
      // Any change type other than Insert and Update is filed as a delete. A uuid inserted and
      // later updated within the history read ends up in both sets.
      ChangedObjects &changed = out[*objectClass];
      (c.type == photolibrary::ChangeType::Insert   ? changed.inserted
       : c.type == photolibrary::ChangeType::Update ? changed.updated
                                                    : changed.deleted)
          .insert(uuid);
    }
  }
  *lastToken = history->isEmpty() ? token : history->last().token;
  Q_UNUSED(core);
  return out;
}

// Diffs two snapshots of one fetch by rowId. Removed holds positions in before; inserted and
// changed hold positions in after; moves are (from, to) pairs as the header describes. Returns
// null when all four are empty, which callers report as no change.
std::shared_ptr<FetchResultChangeData>
diffFetchResults(std::shared_ptr<FetchResultData> before, std::shared_ptr<FetchResultData> after,
                 const std::optional<QHash<ObjectClass, ChangedObjects>> &history)
{
  const std::vector<FetchEntry> &oldEntries = before->entries();
  const std::vector<FetchEntry> &newEntries = after->entries();
  // Position lookups by rowId for both lists, so each membership test below is a hash lookup
  // rather than a scan.
  QHash<qint64, qsizetype> oldIndex, newIndex;
  oldIndex.reserve(qsizetype(oldEntries.size()));
  newIndex.reserve(qsizetype(newEntries.size()));
  for (qsizetype i = 0; i < qsizetype(oldEntries.size()); ++i)
    oldIndex.insert(oldEntries[size_t(i)].rowId, i);
  for (qsizetype i = 0; i < qsizetype(newEntries.size()); ++i)
    newIndex.insert(newEntries[size_t(i)].rowId, i);

  RLIndexSet removed, inserted, changed;
  std::vector<qint64> survivors;
  survivors.reserve(oldEntries.size());
  for (qsizetype i = 0; i < qsizetype(oldEntries.size()); ++i) {
    if (newIndex.contains(oldEntries[size_t(i)].rowId))
      survivors.push_back(oldEntries[size_t(i)].rowId);
    else
      removed.insert(i);
  }
  // The uuids the history says were updated, compared with the entries' bytes without making strings.
  QHash<ObjectClass, QSet<QByteArray>> updated;
  // Without history, only a version difference marks an entry as changed. With history, any entry
  // whose uuid the history calls updated counts too, even with an equal version.
  if (history)
    for (auto it = history->begin(); it != history->end(); ++it)
      for (const QString &uuid : it->updated)
        updated[it.key()].insert(uuid.toUtf8());
  // The entry's uuid bytes are wrapped without copying. The lookup uses only the set of the
  // entry's own class, so equal uuids of different classes do not match.
  auto updatedByHistory = [&](const FetchEntry &e) {
    const auto it = updated.constFind(e.objectClass);
    return it != updated.constEnd() && it->contains(QByteArray::fromRawData(e.uuidBytes, e.uuidLength));
  };
  // Each new entry is either unseen before (inserted) or a survivor. Changed positions can include
  // survivors that also move.
  for (qsizetype j = 0; j < qsizetype(newEntries.size()); ++j) {
    const FetchEntry &e = newEntries[size_t(j)];
    const auto it = oldIndex.constFind(e.rowId);
    if (it == oldIndex.constEnd())
      inserted.insert(j);
    else if (oldEntries[size_t(it.value())].version != e.version || updatedByHistory(e))
      changed.insert(j);
  }
  // The list after removals and insertions, with the survivors in their old order; every position where it
  // differs from the new list becomes a placement move.
  QList<QPair<qsizetype, qsizetype>> moves;
  // Every non-inserted position of after holds a survivor, so survivors has exactly as many rows
  // as those positions and next never runs past its end.
  std::vector<qint64> intermediate(newEntries.size());
  QHash<qint64, qsizetype> intermediateIndex;
  size_t next = 0;
  for (qsizetype p = 0; p < qsizetype(newEntries.size()); ++p) {
    const qint64 row = inserted.contains(p) ? newEntries[size_t(p)].rowId : survivors[next++];
    intermediate[size_t(p)] = row;
    if (!inserted.contains(p))
      intermediateIndex.insert(row, p);
  }
  // Example: before [A,B,C] and after [C,A,B] give the intermediate list [A,B,C]. Positions 0, 1
  // and 2 differ, giving moves (2,0), (0,1) and (1,2). Inserted positions are skipped because they
  // already hold their row.
  for (qsizetype p = 0; p < qsizetype(newEntries.size()); ++p) {
    const qint64 wanted = newEntries[size_t(p)].rowId;
    if (!inserted.contains(p) && intermediate[size_t(p)] != wanted)
      moves.append({intermediateIndex.value(wanted), p});
  }
  if (removed.isEmpty() && inserted.isEmpty() && changed.isEmpty() && moves.isEmpty())
    return nullptr;
  auto details = std::make_shared<FetchResultChangeData>();
  details->before = std::move(before);
  details->after = std::move(after);
  // Empty sets stay absent, matching the header's rule that a kind of change that did not happen
  // has no index set.
  if (!removed.isEmpty())
    details->removed = removed;
  if (!inserted.isEmpty())
    details->inserted = inserted;
  if (!changed.isEmpty())
    details->changed = changed;
  details->moves = std::move(moves);
  // The diff counts as incremental when both snapshots come from the same kind of query.
  details->incremental = details->before->spec().kind == details->after->spec().kind;
  return details;
}

// Returns null for a null, foreign or failed result, for one fetched after the change, or when the
// history shows nothing its kind depends on. Otherwise it reruns the result's query, diffs the old
// and new entries, and caches the answer per result.
std::shared_ptr<const FetchResultChangeData> ChangeData::detailsFor(const std::shared_ptr<FetchResultData> &result)
{
  if (!result || result->core() != m_core || result->error())
    return nullptr;
  // A result fetched after the change already shows it.
  if (m_history && m_lastToken >= 0 && result->historyToken() >= m_lastToken)
    return nullptr;
  {
    // The read lock lives only inside this block, so the query below runs unlocked and the write
    // lock at the end can be taken. A cached null answer is returned as it is.
    const auto cache = m_cache.readLocked();
    if (const auto it = cache->constFind(result.get()); it != cache->constEnd())
      return it->second;
  }
  // A change that the history says leaves every object of this kind alone leaves the result as it was.
  if (m_history) {
    auto touched = [&](ObjectClass c) {
      const auto it = m_history->constFind(c);
      return it != m_history->constEnd() && !it->isEmpty();
    };
    bool relevant = false;
    // Asset fetches also count album changes, and collection fetches count album and folder
    // changes. A kind not listed leaves relevant false.
    switch (result->spec().kind) {
    case FetchKind::Asset:
      relevant = touched(ObjectClass::Asset) || touched(ObjectClass::AssetCollection);
      break;
    case FetchKind::Collection:
      relevant = touched(ObjectClass::AssetCollection) || touched(ObjectClass::CollectionList);
      break;
    case FetchKind::Keyword:
      relevant = touched(ObjectClass::Keyword);
      break;
    }
    if (!relevant)
      return nullptr;
  }
  // The old entry count is passed as the query's third argument. A failed query yields null, so
  // the result is reported as unchanged.
  auto outcome = runQuery(*m_core, result->spec(), qsizetype(result->entries().size()));
  if (!outcome)
    return nullptr;
  auto after =
      std::make_shared<FetchResultData>(m_core, result->spec(), std::move(outcome->entries), outcome->historyToken);
  std::shared_ptr<const FetchResultChangeData> details = diffFetchResults(result, after, m_history);
  // The entry keeps the result's shared pointer next to the details. This keeps the object at the
  // raw-pointer key alive while cached, so its address cannot be reused by another result.
  m_cache.writeLocked()->insert(result.get(), {result, details});
  return details;
}

// Returns null for null, foreign, unparseable or placeholder objects and, when there is history,
// for objects it does not name. Otherwise it reads the object's row by primary key. Finding no row
// leaves after null, which the header reports as a deleted object.
std::shared_ptr<const ObjectChangeData> ChangeData::detailsFor(const std::shared_ptr<const PHObject> &object)
{
  if (!object || Access::core(*object) != m_core)
    return nullptr;
  const auto parsed = parseLocalIdentifier(object->localIdentifier());
  if (!parsed || !parsed->objectClass || *parsed->objectClass == ObjectClass::Placeholder)
    return nullptr;
  const ObjectClass objectClass = *parsed->objectClass;
  bool named = false;
  if (m_history) {
    const auto it = m_history->constFind(objectClass);
    named = it != m_history->constEnd() && it->contains(parsed->uuid);
    if (!named)
      return nullptr;
  }
  const LibrarySchema &s = m_core->schema();
  // Albums and folders share the album table; only assets and keywords have tables of their own.
  const photolibrary::TableInfo &table = objectClass == ObjectClass::Asset     ? s.asset
                                         : objectClass == ObjectClass::Keyword ? s.keyword
                                                                               : s.album;
  auto reader = m_core->reader();
  if (!reader)
    return nullptr;
  std::optional<FetchEntry> current;
  // Z_OPT serves as the row version when the table has it. Without it, the literal 0 is selected
  // so that the row's existence is still checked.
  if (auto st = (*reader)->database().prepare(
          QStringLiteral("SELECT %1 FROM %2 WHERE Z_PK = ?1")
              .arg(table.has(QStringLiteral("Z_OPT")) ? QStringLiteral("Z_OPT") : QStringLiteral("0"), table.name))) {
    (*st)->bind(1, Access::rowId(*object));
    if (auto row = (*st)->step(); row && *row) {
      current.emplace();
      current->rowId = Access::rowId(*object);
      current->version = (*st)->int64(0);
      current->objectClass = objectClass;
      current->setUuid(parsed->uuid.toUtf8());
    }
    (*st)->reset();
  }
  auto details = std::make_shared<ObjectChangeData>();
  details->before = object;
  if (current) {
    // Without history, an unchanged version means nothing changed. With history, the object was
    // named, so details are returned even when the version is equal.
    if (!named && current->version == Access::version(*object))
      return nullptr;
    if (objectClass == ObjectClass::Asset)
      current->mediaKind = static_cast<const PHAsset &>(*object).mediaType() == PHAssetMediaTypeVideo ? 1 : 0;
    auto made = materialise(m_core, {*current});
    if (!made || made->isEmpty())
      return nullptr;
    details->after = made->first();
    if (objectClass == ObjectClass::Asset) {
      const auto &was = static_cast<const PHAsset &>(*object);
      const auto &now = static_cast<const PHAsset &>(*details->after);
      // The picture counts as changed when edits appear or disappear or the edit time differs.
      details->contentChanged =
          was.hasAdjustments() != now.hasAdjustments() || was.adjustmentTimestamp() != now.adjustmentTimestamp();
    }
  }
  return details;
}

bool fetchResultDetailsHasIncrementalChanges(const FetchResultChangeData &data)
{
  return data.incremental;
}
std::optional<RLIndexSet> fetchResultDetailsRemoved(const FetchResultChangeData &data)
{
  return data.removed;
}
std::optional<RLIndexSet> fetchResultDetailsInserted(const FetchResultChangeData &data)
{
  return data.inserted;
}
std::optional<RLIndexSet> fetchResultDetailsChanged(const FetchResultChangeData &data)
{
  return data.changed;
}
const QList<QPair<qsizetype, qsizetype>> &fetchResultDetailsMoves(const FetchResultChangeData &data)
{
  return data.moves;
}
std::shared_ptr<FetchResultData> fetchResultDetailsBefore(const FetchResultChangeData &data)
{
  return data.before;
}
std::shared_ptr<FetchResultData> fetchResultDetailsAfter(const FetchResultChangeData &data)
{
  return data.after;
}
QString fetchResultDetailsDescription(const FetchResultChangeData &data)
{
  // Absent index sets print as none.
  auto text = [](const std::optional<RLIndexSet> &set) {
    return set ? set->shortDescription() : QStringLiteral("none");
  };
  QStringList moves;
  for (const auto &m : data.moves)
    moves.append(QStringLiteral("%1 -> %2").arg(m.first).arg(m.second));
  return QStringLiteral("<PHFetchResultChangeDetails removed=%1 inserted=%2 changed=%3 moves=[%4]>")
      .arg(text(data.removed), text(data.inserted), text(data.changed), moves.join(QStringLiteral(", ")));
}
std::shared_ptr<const PHObject> objectDetailsBefore(const ObjectChangeData &data)
{
  return data.before;
}
std::shared_ptr<const PHObject> objectDetailsAfter(const ObjectChangeData &data)
{
  return data.after;
}
bool objectDetailsContentChanged(const ObjectChangeData &data)
{
  return data.contentChanged;
}

} // namespace photos_detail

PHChange::PHChange(std::shared_ptr<ChangeData> data) : m_data(std::move(data))
{}

std::shared_ptr<const FetchResultChangeData>
PHChange::detailsForFetchResult(const std::shared_ptr<FetchResultData> &result) const
{
  return m_data->detailsFor(result);
}

std::shared_ptr<const ObjectChangeData> PHChange::detailsForObject(const std::shared_ptr<const PHObject> &object) const
{
  return m_data->detailsFor(object);
}

namespace {

// Returns null when the change has no history. Otherwise it gathers the chosen set of every class
// and turns each uuid into a local identifier for that class. The member pointer picks inserted,
// updated or deleted.
std::optional<QSet<QString>> identifiers(const ChangeData &data, QSet<QString> ChangedObjects::*which)
{
  if (!data.history())
    return std::nullopt;
  QSet<QString> out;
  for (auto it = data.history()->begin(); it != data.history()->end(); ++it)
    for (const QString &uuid : (*it).*which)
      out.insert(localIdentifierFor(uuid, it.key()));
  return out;
}

} // namespace

std::optional<QSet<QString>> PHChange::insertedObjectIDs() const
{
  return identifiers(*m_data, &ChangedObjects::inserted);
}

std::optional<QSet<QString>> PHChange::updatedObjectIDs() const
{
  return identifiers(*m_data, &ChangedObjects::updated);
}

std::optional<QSet<QString>> PHChange::deletedObjectIDs() const
{
  return identifiers(*m_data, &ChangedObjects::deleted);
}

// Counts print as ? when there is no history to count.
QString PHChange::description() const
{
  auto count = [](const std::optional<QSet<QString>> &set) {
    return set ? QString::number(set->size()) : QStringLiteral("?");
  };
  return QStringLiteral("<PHChange inserted=%1 updated=%2 deleted=%3>")
      .arg(count(insertedObjectIDs()), count(updatedObjectIDs()), count(deletedObjectIDs()));
}

} // namespace velmora
