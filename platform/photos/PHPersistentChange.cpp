// The persistent change history: tokens and the changes after a token.
#include "platform/photos/PhotosCore_p.h"

#include "foundation/runtime/RLPropertyList.h"

namespace velmora {

using namespace photos_detail;

// Archives the token as a binary property list holding a map with exactly two entries;
// tokenWithArchivedData accepts back only that shape.
QByteArray PHPersistentChangeToken::archivedData() const
{
  const QVariantMap map{{QStringLiteral("store"), m_storeIdentifier}, {QStringLiteral("transaction"), m_transaction}};
  // A map of a text and a number always encodes.
  return RLPropertyList::dataFromValue(map, RLPropertyListFormat::Binary).value_or(QByteArray());
}

RLResult<PHPersistentChangeToken> PHPersistentChangeToken::tokenWithArchivedData(const QByteArray &data)
{
  // valueFromData reports through this pointer the format it decoded; the check below then demands
  // Binary, so an XML archive with the right content is still refused.
  RLPropertyListFormat format = RLPropertyListFormat::XML;
  const RLResult<QVariant> read = RLPropertyList::valueFromData(data, &format);
  const RLError readError = read.errorOrNone();
  const QVariant value = read.value_or(QVariant());
  const QVariantMap map = value.toMap();
  const QVariant store = map.value(QStringLiteral("store"));
  const QVariant transaction = map.value(QStringLiteral("transaction"));
  // Every rejection gives the same InternalError, with the decoding error attached when decoding
  // itself failed. Refused are a non-map, a map with a third key, an empty or non-text store, and
  // a transaction that is not a 64-bit integer or is negative, e.g. {"store": "A", "transaction":
  // -1}.
  if (!readError.isNull() || format != RLPropertyListFormat::Binary || value.typeId() != QMetaType::QVariantMap ||
      map.size() != 2 || store.typeId() != QMetaType::QString || store.toString().isEmpty() ||
      transaction.typeId() != QMetaType::LongLong || transaction.toLongLong() < 0)
    return RLFailure(photosError(PHPhotosErrorInternalError,
                                 QStringLiteral("The data is not a persistent change token"), readError));
  return PHPersistentChangeToken(store.toString(), transaction.toLongLong());
}

QString PHPersistentChangeToken::description() const
{
  return QStringLiteral("<PHPersistentChangeToken store=%1 transaction=%2>").arg(m_storeIdentifier).arg(m_transaction);
}

PHPersistentChangeToken PHPhotoLibrary::currentChangeToken() const
{
  // Without a reader or a history token, the result is transaction 0, still tagged with the
  // library's store identifier.
  qint64 transaction = 0;
  if (auto reader = m_core->reader()) {
    auto token = (*reader)->currentHistoryToken();
    if (token)
      transaction = *token;
  }
  return PHPersistentChangeToken(m_core->storeIdentifier(), transaction);
}

} // namespace velmora

namespace velmora {

namespace photos_detail {

// The contents of one history transaction, shared by the copies of its PHPersistentChange: for
// each object class, the uuids inserted, updated and deleted in it.
struct PersistentChangeData
{
  PHPersistentChangeToken token;
  QHash<ObjectClass, ChangedObjects> objects;
};

} // namespace photos_detail

RLResult<PHPersistentChangeFetchResult>
PHPhotoLibrary::fetchPersistentChangesSinceToken(const PHPersistentChangeToken &token) const
{
  if (auto usable = checkUsable(*m_core); !usable)
    return RLFailure(usable.error());
  // A token whose store identifier differs counts as expired rather than invalid.
  if (token.storeIdentifier() != m_core->storeIdentifier())
    return RLFailure(photosError(PHPhotosErrorPersistentChangeTokenExpired,
                                 QStringLiteral("The change token belongs to another library")));
  auto reader = m_core->reader();
  if (!reader)
    return RLFailure(reader.error());
  if (!(*reader)->schema().hasHistory())
    return RLFailure(photosError(PHPhotosErrorPersistentChangeDetailsUnavailable,
                                 QStringLiteral("The library at %1 keeps no change history").arg(m_core->path())));
  // The history and the assets it names, read at one moment.
  photolibrary::SqliteDatabase &db = (*reader)->database();
  // BEGIN holds one read transaction, so the history and the asset changes describe the same
  // database state; if BEGIN fails the reads still run, though not pinned together, and COMMIT is
  // skipped.
  const bool snapshot = bool(db.execute(QStringLiteral("BEGIN")));
  auto history = (*reader)->historyAfter(token.transaction());
  auto assets = history ? (*reader)->assetChangesOfHistory(*history) : RLResult<QList<photolibrary::AssetChanges>>();
  if (snapshot)
    (void)db.execute(QStringLiteral("COMMIT"));
  // Either failed read is reported as an expired token, carrying the error of the history read
  // when it failed and of the asset read otherwise.
  if (!history || !assets)
    return RLFailure(photosError(PHPhotosErrorPersistentChangeTokenExpired,
                                 QStringLiteral("The library's history no longer reaches back to the change token"),
                                 history ? (assets ? RLError() : assets.error()) : history.error()));
  // Asset changes are keyed by their lastToken so each transaction finds its own; a transaction
  // with none gets empty sets from value().
  QHash<qint64, photolibrary::AssetChanges> assetsOf;
  for (const photolibrary::AssetChanges &a : *assets)
    assetsOf.insert(a.lastToken, a);
  const LibrarySchema &s = (*reader)->schema();
  // Built once for the whole history and passed to uuidOfChange for each change.
  const TombstoneMap tombstones = tombstonesOf(*history, s);
  QList<PHPersistentChange> changes;
  for (const photolibrary::HistoryTransaction &t : *history) {
    auto data = std::make_shared<PersistentChangeData>();
    data->token = PHPersistentChangeToken(m_core->storeIdentifier(), t.token);
    const photolibrary::AssetChanges a = assetsOf.value(t.token);
    ChangedObjects &asset = data->objects[ObjectClass::Asset];
    asset.inserted = QSet<QString>(a.inserted.begin(), a.inserted.end());
    asset.updated = QSet<QString>(a.updated.begin(), a.updated.end());
    asset.deleted = QSet<QString>(a.deleted.begin(), a.deleted.end());
    for (const photolibrary::HistoryChange &c : t.changes) {
      const QString uuid = uuidOfChange(c, tombstones, s);
      // Here only album-kind rows count: changes on entities outside the generic album entity are
      // dropped, since asset changes come from assetsOf, and so are changes without a uuid.
      if (uuid.isEmpty() || !s.genericAlbumEntity || !s.descendsFrom(c.entity, s.genericAlbumEntity))
        continue;
      const ObjectClass objectClass = s.folderEntity && s.descendsFrom(c.entity, s.folderEntity)
                                          ? ObjectClass::CollectionList
                                          : ObjectClass::AssetCollection;
      ChangedObjects &changed = data->objects[objectClass];
      (c.type == photolibrary::ChangeType::Insert   ? changed.inserted
       : c.type == photolibrary::ChangeType::Update ? changed.updated
                                                    : changed.deleted)
          .insert(uuid);
    }
    // Every transaction yields a change, even one that touched no asset, album or folder.
    changes.append(PHPersistentChange(data));
  }
  return PHPersistentChangeFetchResult(changes);
}

PHPersistentChange::PHPersistentChange(std::shared_ptr<const PersistentChangeData> data) : m_data(std::move(data))
{}

PHPersistentChangeToken PHPersistentChange::changeToken() const
{
  return m_data->token;
}

RLResult<PHPersistentChangeDetails> PHPersistentChange::changeDetailsForObjectType(PHObjectType objectType) const
{
  // Any object type other than Asset or AssetCollection is read as CollectionList; a class the
  // transaction never touched yields three empty sets.
  const ObjectClass objectClass = objectType == PHObjectType::Asset             ? ObjectClass::Asset
                                  : objectType == PHObjectType::AssetCollection ? ObjectClass::AssetCollection
                                                                                : ObjectClass::CollectionList;
  PHPersistentChangeDetails details;
  details.objectType = objectType;
  const ChangedObjects changed = m_data->objects.value(objectClass);
  // Stored uuids become local identifiers with the suffix of the requested class.
  auto identifiers = [&](const QSet<QString> &uuids) {
    QSet<QString> out;
    for (const QString &uuid : uuids)
      out.insert(localIdentifierFor(uuid, objectClass));
    return out;
  };
  details.insertedLocalIdentifiers = identifiers(changed.inserted);
  details.updatedLocalIdentifiers = identifiers(changed.updated);
  details.deletedLocalIdentifiers = identifiers(changed.deleted);
  return details;
}

void PHPersistentChangeFetchResult::enumerateChangesWithBlock(
    const std::function<void(const PHPersistentChange &change, bool *stop)> &block) const
{
  bool stop = false;
  // The block may set *stop to end the enumeration after the change it was given.
  for (qsizetype i = 0; i < m_changes.size() && !stop; ++i)
    block(m_changes[i], &stop);
}

} // namespace velmora
