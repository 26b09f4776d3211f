// Change requests: what each records in the change block that makes it.
#include "platform/photos/ChangeTransaction_p.h"

#include "foundation/core/RLStringUtils.h"
#include "platform/photolibrary/LibraryWriter.h"

#include <stdexcept>

namespace velmora {

using namespace photos_detail;

namespace {

// The transaction whose change block is running on this thread. makeCurrent sets and clears it,
// and every request function finds its transaction here, so a request made on another thread finds
// none.
thread_local ChangeTransaction *t_current = nullptr;

QString newUuid()
{
  return UUIDString();
}

// Every rejected request is reported under the change-not-supported error code.
RLError invalid(const QString &description)
{
  return photosError(PHPhotosErrorChangeNotSupported, description);
}

// Keeps the order of refs, so recorded steps follow the caller's object order.
QStringList uuidsOf(const QList<ObjectRef> &refs)
{
  QStringList uuids;
  for (const ObjectRef &r : refs)
    uuids.append(r.uuid);
  return uuids;
}

// The objects of a request, all of one class and of the block's library; a failure of the block otherwise.
std::optional<QStringList> checkedUuids(ChangeTransaction &t, const PHObjectList &objects,
                                        std::initializer_list<ObjectClass> allowed, const char *what)
{
  // resolve only ever clears valid, so it starts true. A null or foreign object, or an object of a
  // class not allowed, records a single failure on the block and no step. An empty object list
  // passes with an empty uuid list.
  bool valid = true;
  const QList<ObjectRef> refs = t.resolve(objects, &valid);
  for (const ObjectRef &r : refs)
    if (std::find(allowed.begin(), allowed.end(), r.objectClass) == allowed.end())
      valid = false;
  if (!valid) {
    t.recordFailure(
        invalid(QStringLiteral("A change names an object that is not %1 of this library").arg(QLatin1String(what))));
    return std::nullopt;
  }
  return uuidsOf(refs);
}

// Records one writer call per object, for requests that treat each object alike (deleting, undeleting).
void recordEach(const PHObjectList &objects, std::initializer_list<ObjectClass> allowed, const char *what,
                std::function<RLResult<>(photolibrary::LibraryWriter &writer, const QString &uuid)> apply)
{
  // The uuids are checked now and copied into the step. The step runs later with the block's
  // writer, applies the uuids in order, and returns the first error, skipping the rest.
  ChangeTransaction &t = ChangeTransaction::current();
  if (auto uuids = checkedUuids(t, objects, allowed, what))
    t.record([uuids = *uuids, apply](ApplyContext &c) -> RLResult<> {
      for (const QString &uuid : uuids)
        if (auto done = apply(c.writer, uuid); !done)
          return done;
      return {};
    });
}

// Records a rename without checking the uuid; albums and folders both use it.
void recordRename(const QString &uuid, const QString &title)
{
  ChangeTransaction::current().record(
      [uuid, title](ApplyContext &c) { return c.writer.renameCollection(uuid, title); });
}

} // namespace

namespace photos_detail {

// Throws std::logic_error when no change block is current on this thread, so a request made
// outside a block fails at once instead of recording nowhere.
ChangeTransaction &ChangeTransaction::current()
{
  if (!t_current)
    throw std::logic_error("a change request was made outside a change block");
  return *t_current;
}

ChangeTransaction *ChangeTransaction::currentOrNull()
{
  return t_current;
}

// Passing false clears the thread's slot, whatever transaction it held.
void ChangeTransaction::makeCurrent(bool current)
{
  t_current = current ? this : nullptr;
}

// An identifier that fails to parse, or that has no class, counts as not of this library, and uuid
// and class keep their defaults.
ObjectRef ChangeTransaction::resolve(const PHObject &object) const
{
  ObjectRef ref;
  ref.sameLibrary = Access::core(object) == m_core;
  const auto parsed = parseLocalIdentifier(object.localIdentifier());
  if (!parsed || !parsed->objectClass) {
    ref.sameLibrary = false;
    return ref;
  }
  ref.uuid = parsed->uuid;
  ref.objectClass = *parsed->objectClass;
  return ref;
}

// Null and foreign objects set *allValid false and are left out. The flag is never set true here,
// so callers must start it at true.
QList<ObjectRef> ChangeTransaction::resolve(const PHObjectList &objects, bool *allValid) const
{
  QList<ObjectRef> refs;
  for (const auto &object : objects) {
    if (!object || !resolve(*object).sameLibrary) {
      *allValid = false;
      continue;
    }
    refs.append(resolve(*object));
  }
  return refs;
}

// Requests hold the transaction weakly, so they do not keep it alive; weak_from_this needs the
// transaction to be owned by a shared pointer. Only creations get a placeholder. It is built from
// the new uuid, so callers can name the object before it exists.
std::shared_ptr<RequestState> ChangeTransaction::newRequest(ObjectClass objectClass, const QString &uuid,
                                                            bool isCreation)
{
  auto state = std::make_shared<RequestState>();
  state->transaction = weak_from_this();
  state->objectClass = objectClass;
  state->uuid = uuid;
  state->isCreation = isCreation;
  if (isCreation)
    state->placeholder = Access::makePlaceholder(m_core, localIdentifierFor(uuid, objectClass));
  return state;
}

// The step reads the request state through its shared pointer when the block is applied.
// Properties set on a creation request after this call therefore still reach the created asset.
void ChangeTransaction::recordCreation(std::shared_ptr<RequestState> request)
{
  m_creations.append(request);
  record([request](ApplyContext &context) { return applyAssetCreation(context, *request); });
}

} // namespace photos_detail

// ---------------------------------------------------------------------------------------------------------------

PHChangeRequestBase::PHChangeRequestBase(std::shared_ptr<RequestState> state) : m_state(std::move(state))
{}

PHChangeRequestBase::~PHChangeRequestBase() = default;

// Shows the request kind and its object's local identifier, with (new) added for creations.
QString PHChangeRequestBase::description() const
{
  return QStringLiteral("<%1 %2%3>")
      .arg(m_state->isCreation ? QStringLiteral("creation request") : QStringLiteral("change request"),
           localIdentifierFor(m_state->uuid, m_state->objectClass),
           m_state->isCreation ? QStringLiteral(" (new)") : QString());
}

// Assets

PHAssetChangeRequest::PHAssetChangeRequest(std::shared_ptr<RequestState> state) : PHChangeRequestBase(std::move(state))
{}

PHAssetChangeRequest::~PHAssetChangeRequest() = default;

// A foreign asset records a failure on the block, but a request is still returned, carrying
// whatever uuid resolve gave.
std::shared_ptr<PHAssetChangeRequest> PHAssetChangeRequest::changeRequestForAsset(const PHAsset &asset)
{
  ChangeTransaction &t = ChangeTransaction::current();
  const ObjectRef ref = t.resolve(asset);
  if (!ref.sameLibrary)
    t.recordFailure(invalid(QStringLiteral("The asset %1 is not of this library").arg(asset.localIdentifier())));
  return std::shared_ptr<PHAssetChangeRequest>(
      new PHAssetChangeRequest(t.newRequest(ObjectClass::Asset, ref.uuid, false)));
}

// Deleting sets the trashed flag of each asset; undeleteAssets clears it through the same writer
// call.
void PHAssetChangeRequest::deleteAssets(const PHObjectList &assets)
{
  recordEach(assets, {ObjectClass::Asset}, "an asset",
             [](photolibrary::LibraryWriter &w, const QString &uuid) { return w.setAssetTrashed(uuid, true); });
}

void PHAssetChangeRequest::undeleteAssets(const PHObjectList &assets)
{
  recordEach(assets, {ObjectClass::Asset}, "an asset",
             [](photolibrary::LibraryWriter &w, const QString &uuid) { return w.setAssetTrashed(uuid, false); });
}

void PHAssetChangeRequest::setFavorite(bool favorite)
{
  // On a creation request, the value is stored in the creation state and used when the asset is
  // made. An existing asset gets a recorded writer call instead.
  if (m_state->creation) {
    m_state->creation->favorite = favorite;
    return;
  }
  ChangeTransaction::current().record(
      [uuid = m_state->uuid, favorite](ApplyContext &c) { return c.writer.setFavorite(uuid, favorite); });
}

void PHAssetChangeRequest::setTitle(const QString &title)
{
  if (m_state->creation) {
    m_state->creation->title = title;
    return;
  }
  ChangeTransaction::current().record(
      [uuid = m_state->uuid, title](ApplyContext &c) { return c.writer.setTitle(uuid, title); });
}

// The titles replace the creation's keyword list. For an existing asset, the whole list goes to
// setKeywords.
void PHAssetChangeRequest::setKeywordTitles(const QStringList &keywordTitles)
{
  if (m_state->creation) {
    m_state->creation->keywords = keywordTitles;
    return;
  }
  ChangeTransaction::current().record(
      [uuid = m_state->uuid, keywordTitles](ApplyContext &c) { return c.writer.setKeywords(uuid, keywordTitles); });
}

PHAssetCreationRequest::PHAssetCreationRequest(std::shared_ptr<RequestState> state)
    : PHAssetChangeRequest(std::move(state))
{}

PHAssetCreationRequest::~PHAssetCreationRequest() = default;

std::shared_ptr<PHAssetCreationRequest> PHAssetCreationRequest::creationRequestForAsset()
{
  ChangeTransaction &t = ChangeTransaction::current();
  // The creation state is attached before recordCreation so that the recorded step finds it when
  // applied.
  auto state = t.newRequest(ObjectClass::Asset, newUuid(), true);
  state->creation = std::make_shared<CreationState>();
  t.recordCreation(state);
  return std::shared_ptr<PHAssetCreationRequest>(new PHAssetCreationRequest(std::move(state)));
}

bool PHAssetCreationRequest::supportsAssetResourceTypes(const QList<PHAssetResourceType> &types)
{
  // Accepts only a single resource, of photo or video type; an empty list or two resources are
  // refused.
  return types.size() == 1 && (types.first() == PHAssetResourceTypePhoto || types.first() == PHAssetResourceTypeVideo);
}

// Sources are appended in call order. This relies on the creation state that
// creationRequestForAsset attaches.
void PHAssetCreationRequest::addResourceWithType(PHAssetResourceType type, const QString &fileURL,
                                                 const PHAssetResourceCreationOptions &options)
{
  ResourceSource source;
  source.type = type;
  source.fileURL = fileURL;
  source.options = options;
  m_state->creation->resources.append(source);
}

void PHAssetCreationRequest::addResourceWithType(PHAssetResourceType type, const QByteArray &data,
                                                 const PHAssetResourceCreationOptions &options)
{
  ResourceSource source;
  source.type = type;
  source.data = data;
  // fromData tells the apply step to use the bytes instead of a file.
  source.fromData = true;
  source.options = options;
  m_state->creation->resources.append(source);
}

std::shared_ptr<const PHObjectPlaceholder> PHAssetCreationRequest::placeholderForCreatedAsset() const
{
  return m_state->placeholder;
}

// Stored in the creation state only; it takes effect when the asset is created.
void PHAssetCreationRequest::setCreationDate(const QDateTime &date)
{
  m_state->creation->creationDate = date;
}

// The optional date is kept next to the zone.
void PHAssetCreationRequest::setTimeZone(const QTimeZone &timeZone, const std::optional<QDateTime> &date)
{
  m_state->creation->timeZone = timeZone;
  m_state->creation->timeZoneDate = date;
}

void PHAssetCreationRequest::setAssetDescription(const QString &caption)
{
  m_state->creation->caption = caption;
}

void PHAssetCreationRequest::setLocation(const std::optional<CLLocation> &location)
{
  m_state->creation->location = location;
}

void PHAssetCreationRequest::setOriginalResourceChoice(qint64 choice)
{
  m_state->creation->originalResourceChoice = choice;
}

// Albums

PHAssetCollectionChangeRequest::PHAssetCollectionChangeRequest(std::shared_ptr<RequestState> state)
    : PHChangeRequestBase(std::move(state))
{}

PHAssetCollectionChangeRequest::~PHAssetCollectionChangeRequest() = default;

std::shared_ptr<PHAssetCollectionChangeRequest>
PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(const QString &title)
{
  ChangeTransaction &t = ChangeTransaction::current();
  auto state = t.newRequest(ObjectClass::AssetCollection, newUuid(), true);
  // The uuid is chosen before the step runs, so the placeholder names the album before it exists.
  // The step creates the album with that uuid, drops the created record, and passes on only a
  // failure.
  t.record([uuid = state->uuid, title](ApplyContext &c) -> RLResult<> {
    auto made = c.writer.createAlbum(title, QString(), uuid);
    if (!made)
      return RLFailure(made.error());
    return {};
  });
  return std::shared_ptr<PHAssetCollectionChangeRequest>(new PHAssetCollectionChangeRequest(std::move(state)));
}

std::shared_ptr<PHAssetCollectionChangeRequest>
PHAssetCollectionChangeRequest::changeRequestForAssetCollection(const PHAssetCollection &collection)
{
  ChangeTransaction &t = ChangeTransaction::current();
  // A foreign album records a failure and yields no request.
  const ObjectRef ref = t.resolve(collection);
  if (!ref.sameLibrary) {
    t.recordFailure(invalid(QStringLiteral("The album %1 is not of this library").arg(collection.localIdentifier())));
    return nullptr;
  }
  // Smart albums select their content by a query: no request changes it.
  if (!Access::fields(collection).record.isUserAlbum)
    return nullptr;
  return std::shared_ptr<PHAssetCollectionChangeRequest>(
      new PHAssetCollectionChangeRequest(t.newRequest(ObjectClass::AssetCollection, ref.uuid, false)));
}

std::shared_ptr<PHAssetCollectionChangeRequest>
PHAssetCollectionChangeRequest::changeRequestForAssetCollection(const PHAssetCollection &collection,
                                                                const PHFetchResult<PHAsset> &assets)
{
  // The fetch result's identifiers are parsed to uuids and stored, in the fetch result's order, as
  // givenList in the shared state. Without a request, nothing is stored.
  auto request = changeRequestForAssetCollection(collection);
  if (request) {
    QStringList uuids;
    for (const QString &identifier : assets.allLocalIdentifiers())
      uuids.append(parseLocalIdentifier(identifier)->uuid);
    request->m_state->givenList = uuids;
  }
  return request;
}

void PHAssetCollectionChangeRequest::deleteAssetCollections(const PHObjectList &collections)
{
  // Albums are trashed and untrashed through the collection flag; only AssetCollection objects
  // pass the check.
  recordEach(collections, {ObjectClass::AssetCollection}, "an album",
             [](photolibrary::LibraryWriter &w, const QString &uuid) { return w.setCollectionTrashed(uuid, true); });
}

void PHAssetCollectionChangeRequest::undeleteAssetCollections(const PHObjectList &collections)
{
  recordEach(collections, {ObjectClass::AssetCollection}, "an album",
             [](photolibrary::LibraryWriter &w, const QString &uuid) { return w.setCollectionTrashed(uuid, false); });
}

std::shared_ptr<const PHObjectPlaceholder> PHAssetCollectionChangeRequest::placeholderForCreatedAssetCollection() const
{
  return m_state->placeholder;
}

void PHAssetCollectionChangeRequest::setTitle(const QString &title)
{
  recordRename(m_state->uuid, title);
}

namespace {

// Records an index-based change of an album's assets or a folder's children.
template <class Apply>
void recordListChange(const std::shared_ptr<RequestState> &state, const PHObjectList &objects,
                      std::initializer_list<ObjectClass> allowed, const char *what, Apply apply,
                      std::function<RLResult<>(QStringList &, const QStringList &)> change)
{
  // The objects are checked now. The recorded step calls apply with the request state and an edit
  // callback, so the list edit itself runs only when the block is applied, using the uuids checked
  // here.
  ChangeTransaction &t = ChangeTransaction::current();
  const auto uuids = checkedUuids(t, objects, allowed, what);
  if (!uuids)
    return;
  t.record([state, objects = *uuids, apply, change](ApplyContext &c) {
    return apply(c, *state, [&](QStringList &list) { return change(list, objects); });
  });
}

void recordAlbumChange(const std::shared_ptr<RequestState> &state, const PHObjectList &objects,
                       std::function<RLResult<>(QStringList &, const QStringList &)> change)
{
  // Album members must be assets.
  recordListChange(state, objects, {ObjectClass::Asset}, "an asset", applyMembership, std::move(change));
}

void recordFolderChange(const std::shared_ptr<RequestState> &state, const PHObjectList &objects,
                        std::function<RLResult<>(QStringList &, const QStringList &)> change)
{
  // Folder children may be albums or folders.
  recordListChange(state, objects, {ObjectClass::AssetCollection, ObjectClass::CollectionList}, "an album or folder",
                   applyChildren, std::move(change));
}

// Appends only uuids not yet present and keeps the order: [a, b] with [b, c] becomes [a, b, c].
// Never fails.
RLResult<> appendMissing(QStringList &list, const QStringList &objects)
{
  for (const QString &uuid : objects)
    if (!list.contains(uuid))
      list.append(uuid);
  return {};
}

// Removes every occurrence of each uuid; uuids not in the list are ignored.
RLResult<> removeObjects(QStringList &list, const QStringList &objects)
{
  for (const QString &uuid : objects)
    list.removeAll(uuid);
  return {};
}

} // namespace

// Assets already in the album stay where they are.
void PHAssetCollectionChangeRequest::addAssets(const PHObjectList &assets)
{
  recordAlbumChange(m_state, assets, appendMissing);
}

void PHAssetCollectionChangeRequest::insertAssets(const PHObjectList &assets, const RLIndexSet &indexes)
{
  recordAlbumChange(m_state, assets, [indexes](QStringList &list, const QStringList &objects) {
    return insertAtIndexes(list, objects, indexes);
  });
}

void PHAssetCollectionChangeRequest::removeAssets(const PHObjectList &assets)
{
  recordAlbumChange(m_state, assets, removeObjects);
}

void PHAssetCollectionChangeRequest::removeAssetsAtIndexes(const RLIndexSet &indexes)
{
  // No objects are passed, so the check always succeeds and only the indexes matter.
  recordAlbumChange(m_state, {},
                    [indexes](QStringList &list, const QStringList &) { return removeAtIndexes(list, indexes); });
}

void PHAssetCollectionChangeRequest::replaceAssetsAtIndexes(const RLIndexSet &indexes, const PHObjectList &assets)
{
  recordAlbumChange(m_state, assets, [indexes](QStringList &list, const QStringList &objects) {
    return replaceAtIndexes(list, indexes, objects);
  });
}

void PHAssetCollectionChangeRequest::moveAssetsAtIndexes(const RLIndexSet &fromIndexes, qsizetype toIndex)
{
  // The moved entries are chosen by index when the edit runs.
  recordAlbumChange(m_state, {}, [fromIndexes, toIndex](QStringList &list, const QStringList &) {
    return moveAtIndexes(list, fromIndexes, toIndex);
  });
}

// Folders

PHCollectionListChangeRequest::PHCollectionListChangeRequest(std::shared_ptr<RequestState> state)
    : PHChangeRequestBase(std::move(state))
{}

PHCollectionListChangeRequest::~PHCollectionListChangeRequest() = default;

std::shared_ptr<PHCollectionListChangeRequest>
PHCollectionListChangeRequest::creationRequestForCollectionListWithTitle(const QString &title)
{
  ChangeTransaction &t = ChangeTransaction::current();
  auto state = t.newRequest(ObjectClass::CollectionList, newUuid(), true);
  // Works like album creation, through createFolder.
  t.record([uuid = state->uuid, title](ApplyContext &c) -> RLResult<> {
    auto made = c.writer.createFolder(title, QString(), uuid);
    if (!made)
      return RLFailure(made.error());
    return {};
  });
  return std::shared_ptr<PHCollectionListChangeRequest>(new PHCollectionListChangeRequest(std::move(state)));
}

std::shared_ptr<PHCollectionListChangeRequest>
PHCollectionListChangeRequest::changeRequestForCollectionList(const PHCollectionList &list)
{
  // Unlike albums, no folder is refused for being smart; only foreign ones fail.
  ChangeTransaction &t = ChangeTransaction::current();
  const ObjectRef ref = t.resolve(list);
  if (!ref.sameLibrary) {
    t.recordFailure(invalid(QStringLiteral("The folder %1 is not of this library").arg(list.localIdentifier())));
    return nullptr;
  }
  return std::shared_ptr<PHCollectionListChangeRequest>(
      new PHCollectionListChangeRequest(t.newRequest(ObjectClass::CollectionList, ref.uuid, false)));
}

std::shared_ptr<PHCollectionListChangeRequest>
PHCollectionListChangeRequest::changeRequestForCollectionList(const PHCollectionList &list,
                                                              const PHFetchResult<PHCollection> &childCollections)
{
  // As for albums, the child collections become givenList in the fetch result's order.
  auto request = changeRequestForCollectionList(list);
  if (request) {
    QStringList uuids;
    for (const QString &identifier : childCollections.allLocalIdentifiers())
      uuids.append(parseLocalIdentifier(identifier)->uuid);
    request->m_state->givenList = uuids;
  }
  return request;
}

void PHCollectionListChangeRequest::deleteCollectionLists(const PHObjectList &collectionLists)
{
  // Folders use the same collection trashed flag as albums, but only CollectionList objects pass
  // the check.
  recordEach(collectionLists, {ObjectClass::CollectionList}, "a folder",
             [](photolibrary::LibraryWriter &w, const QString &uuid) { return w.setCollectionTrashed(uuid, true); });
}

void PHCollectionListChangeRequest::undeleteCollectionLists(const PHObjectList &collectionLists)
{
  recordEach(collectionLists, {ObjectClass::CollectionList}, "a folder",
             [](photolibrary::LibraryWriter &w, const QString &uuid) { return w.setCollectionTrashed(uuid, false); });
}

std::shared_ptr<const PHObjectPlaceholder> PHCollectionListChangeRequest::placeholderForCreatedCollectionList() const
{
  return m_state->placeholder;
}

void PHCollectionListChangeRequest::setTitle(const QString &title)
{
  // Shares recordRename with albums.
  recordRename(m_state->uuid, title);
}

void PHCollectionListChangeRequest::addChildCollections(const PHObjectList &collections)
{
  // Children already in the folder are not added twice.
  recordFolderChange(m_state, collections, appendMissing);
}

void PHCollectionListChangeRequest::insertChildCollections(const PHObjectList &collections, const RLIndexSet &indexes)
{
  recordFolderChange(m_state, collections, [indexes](QStringList &list, const QStringList &objects) {
    return insertAtIndexes(list, objects, indexes);
  });
}

void PHCollectionListChangeRequest::removeChildCollections(const PHObjectList &collections)
{
  recordFolderChange(m_state, collections, removeObjects);
}

void PHCollectionListChangeRequest::removeChildCollectionsAtIndexes(const RLIndexSet &indexes)
{
  // No objects are checked; the edit acts on the indexes only.
  recordFolderChange(m_state, {},
                     [indexes](QStringList &list, const QStringList &) { return removeAtIndexes(list, indexes); });
}

void PHCollectionListChangeRequest::replaceChildCollectionsAtIndexes(const RLIndexSet &indexes,
                                                                     const PHObjectList &collections)
{
  recordFolderChange(m_state, collections, [indexes](QStringList &list, const QStringList &objects) {
    return replaceAtIndexes(list, indexes, objects);
  });
}

void PHCollectionListChangeRequest::moveChildCollectionsAtIndexes(const RLIndexSet &indexes, qsizetype toIndex)
{
  recordFolderChange(m_state, {}, [indexes, toIndex](QStringList &list, const QStringList &) {
    return moveAtIndexes(list, indexes, toIndex);
  });
}

} // namespace velmora
