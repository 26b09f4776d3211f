/*
 * Serves a photo library's media items, albums, folders and moments to Apple events. reload copies
 * the library into flat lists, each paired with a hash from uuid to list position, and every
 * lookup here reads those copies rather than the database. answer holds m_lock for the whole event
 * and dispatches on event class and id. Each handler turns its direct object into Refs through
 * resolve, which walks the specifier's container chain down from the application, using elements
 * to list candidates and findById for ids asked of the application. Objects go back as property
 * descriptors or as unique-id specifiers; errors go back as a number and a text.
 */
#include "platform/photoapp/PhotoAppModel.h"

#include "appleevents/AUList.h"

#include <QTimeZone>

#include <algorithm>

namespace velmora::photoapp {

using namespace velmora::photolibrary;

namespace {

// True only for an absolute-ordinal key whose four data bytes equal kAEAll in native byte order,
// i.e. the 'all' form of formAbsolutePosition.
bool isEveryOrdinal(const AUDescriptorPtr &key)
{
  if (!key || key->descriptorType() != AE::typeAbsoluteOrdinal)
    return false;
  const OSType every = AE::kAEAll;
  return key->data() == QByteArray(reinterpret_cast<const char *>(&every), 4);
}

// Any other class, moments and the application included, gets an empty suffix, so its identifier
// is the bare uuid.
QString suffixOf(DescType objectClass)
{
  if (objectClass == cMediaItem)
    return QStringLiteral("L0/001");
  if (objectClass == cAlbum)
    return QStringLiteral("L0/040");
  if (objectClass == cFolder)
    return QStringLiteral("L0/020");
  return QString();
}

} // namespace

// Example: localIdentifier(cAlbum, "U") gives "U/L0/040", while localIdentifier(cMoment, "U")
// gives just "U".
QString localIdentifier(DescType objectClass, const QString &uuid)
{
  const QString suffix = suffixOf(objectClass);
  return suffix.isEmpty() ? uuid : uuid + QLatin1Char('/') + suffix;
}

// Runs under m_lock because reload touches every table without locking. Passing null clears the
// tables and leaves the model empty, not failed.
RLResult<> PhotoAppModel::setLibrary(std::unique_ptr<PhotoLibrary> library)
{
  std::lock_guard guard(m_lock);
  m_library = std::move(library);
  m_loaded = false;
  return reload();
}

QString PhotoAppModel::libraryPath() const
{
  std::lock_guard guard(m_lock);
  return m_library ? m_library->path() : QString();
}

// A model without a library never counts as loaded, whatever is passed in.
void PhotoAppModel::setLoaded(bool loaded)
{
  std::lock_guard guard(m_lock);
  m_loaded = loaded && m_library != nullptr;
}

bool PhotoAppModel::isLoaded() const
{
  std::lock_guard guard(m_lock);
  return m_loaded;
}

// Callers must already hold m_lock. The tables are cleared first, so a failure part-way leaves
// only what was read before it. Positions stored in the index hashes are list positions, so items,
// collections and moments are only ever appended.
RLResult<> PhotoAppModel::reload()
{
  m_items.clear();
  m_itemIndex.clear();
  m_collections.clear();
  m_collectionIndex.clear();
  m_topLevel.clear();
  m_moments.clear();
  m_momentIndex.clear();
  if (!m_library)
    return {};
  const RLResult<QList<AssetRecord>> assets = m_library->assets();
  if (!assets)
    return RLFailure(assets.error());
  for (const AssetRecord &asset : *assets) {
    // Hidden assets are left out of every table, so they are never counted, and album and moment
    // members that name them are dropped later.
    if (!asset.isVisible())
      continue;
    // The index is inserted before the append, so it records the position the item is about to
    // take.
    m_itemIndex.insert(asset.uuid, m_items.size());
    Item item{.uuid = asset.uuid,
              .title = asset.title,
              .filename = asset.originalFilename.isEmpty() ? asset.filename : asset.originalFilename,
              .favorite = asset.favorite,
              .keywords = asset.keywords,
              .caption = asset.caption,
              .date = std::nullopt,
              .latitude = asset.latitude,
              .longitude = asset.longitude};
    if (asset.dateCreated) {
      // The photo's own wall-clock time: its recorded zone, else the zone this system has at that moment.
      const qint64 offset =
          asset.timeZoneOffset.value_or(QTimeZone::systemTimeZone().offsetFromUtc(*asset.dateCreated));
      // Example: 12:00 UTC with an offset of 7200 gives 14:00 labelled UTC, the wall-clock time
      // stored as a UTC value.
      item.date = asset.dateCreated->toUTC().addSecs(offset);
    }
    m_items.append(item);
  }
  const RLResult<QList<AlbumRecord>> albums = m_library->albums();
  if (!albums)
    return RLFailure(albums.error());
  // A failed root read is treated like having no root, so no album becomes top-level by that rule.
  const std::optional<AlbumRecord> root = m_library->rootFolder().value_or(std::nullopt);
  QList<AlbumRecord> shown;
  for (const AlbumRecord &album : *albums)
    if (!album.isTrashed() && (album.kind == AlbumKindRegular || album.kind == AlbumKindFolder))
      shown.append(album);
  // Stable, so albums with equal positions keep the library's order; this order also sets the
  // order of m_topLevel and of every folder's children.
  std::stable_sort(shown.begin(), shown.end(),
                   [](const AlbumRecord &a, const AlbumRecord &b) { return a.position < b.position; });
  for (const AlbumRecord &album : shown) {
    Collection collection{album.uuid, album.title, album.kind == AlbumKindFolder, {}, {}};
    // Folders never get members. A failed member read gives an empty album instead of failing the
    // reload.
    if (!collection.folder)
      for (const QString &member : m_library->albumAssetUuids(album.uuid).value_or(QStringList()))
        if (m_itemIndex.contains(member))
          collection.members.append(member);
    m_collectionIndex.insert(album.uuid, m_collections.size());
    m_collections.append(collection);
  }
  // A second pass, because a child may sort before its parent, and the parent must already be in
  // m_collectionIndex. An album whose parent is neither the root nor a shown collection lands in
  // no list and is reachable only by id.
  for (const AlbumRecord &album : shown) {
    if (root && album.parentUuid == root->uuid)
      m_topLevel.append(album.uuid);
    else if (m_collectionIndex.contains(album.parentUuid))
      m_collections[m_collectionIndex.value(album.parentUuid)].children.append(album.uuid);
  }
  return readMoments();
}

// Moments are not part of the photo-library layer: they are read here, from the moment table and the assets'
// link to it, where the library's format has them.
RLResult<> PhotoAppModel::readMoments()
{
  // m_library is non-null here because reload returned early otherwise. A library whose asset
  // table has no ZMOMENT link, or whose moment table lacks ZUUID, simply has no moments.
  const LibrarySchema &schema = m_library->schema();
  if (!schema.asset.has(QStringLiteral("ZMOMENT")))
    return {};
  SqliteDatabase &db = m_library->database();
  const QStringList momentColumns = db.columns(QStringLiteral("ZMOMENT"));
  if (!momentColumns.contains(QStringLiteral("ZUUID")))
    return {};
  const QString title =
      momentColumns.contains(QStringLiteral("ZTITLE")) ? QStringLiteral("m.ZTITLE") : QStringLiteral("NULL");
  // Sorting by moment first keeps each moment's rows together; asset date and then asset key set
  // the member order inside it. Example: with every column present the clause reads "m.ZSTARTDATE,
  // m.Z_PK, a.ZDATECREATED, a.Z_PK".
  QString order;
  if (momentColumns.contains(QStringLiteral("ZSTARTDATE")))
    order += QStringLiteral("m.ZSTARTDATE, ");
  order += QStringLiteral("m.Z_PK, ");
  if (schema.asset.has(QStringLiteral("ZDATECREATED")))
    order += QStringLiteral("a.ZDATECREATED, ");
  auto rows = db.prepare(
      QStringLiteral("SELECT m.ZUUID, %1, a.ZUUID FROM ZMOMENT m JOIN %2 a ON a.ZMOMENT = m.Z_PK ORDER BY %3a.Z_PK")
          .arg(title, schema.asset.name, order));
  if (!rows)
    return RLFailure(rows.error());
  SqliteStatement *statement = *rows;
  return statement->forEachRow([&] {
    const QString uuid = statement->text(0);
    const QString member = statement->text(2);
    // Rows for hidden assets are skipped before the moment is created, so a moment with no visible
    // members never appears.
    if (uuid.isEmpty() || !m_itemIndex.contains(member))
      return;
    if (!m_momentIndex.contains(uuid)) {
      m_momentIndex.insert(uuid, m_moments.size());
      m_moments.append(Moment{uuid, statement->text(1), {}});
    }
    m_moments[m_momentIndex.value(uuid)].members.append(member);
  });
}

// The return after the switch only covers values outside the enum.
DescType PhotoAppModel::classOf(const Ref &ref) const
{
  switch (ref.kind) {
  case Kind::Application:
    return cApplication;
  case Kind::Item:
    return cMediaItem;
  case Kind::Album:
    return cAlbum;
  case Kind::Folder:
    return cFolder;
  case Kind::Moment:
    return cMoment;
  }
  return cApplication;
}

bool PhotoAppModel::identifies(const Ref &ref, const QString &id) const
{
  return id == ref.uuid || id == localIdentifier(classOf(ref), ref.uuid);
}

// The uuid is the text before the first '/'. Items and moments are looked up only when asked for
// by their own class; a collection matches cContainer, or cFolder or cAlbum when its kind agrees.
std::optional<PhotoAppModel::Ref> PhotoAppModel::findById(DescType elementClass, const QString &id) const
{
  const QString uuid = id.section(QLatin1Char('/'), 0, 0);
  std::optional<Ref> ref;
  if (elementClass == cMediaItem && m_itemIndex.contains(uuid))
    ref = Ref{Kind::Item, uuid};
  else if (elementClass == cMoment && m_momentIndex.contains(uuid))
    ref = Ref{Kind::Moment, uuid};
  else if (m_collectionIndex.contains(uuid)) {
    const bool folder = m_collections.at(m_collectionIndex.value(uuid)).folder;
    if (elementClass == cContainer || (elementClass == cFolder && folder) || (elementClass == cAlbum && !folder))
      ref = Ref{folder ? Kind::Folder : Kind::Album, uuid};
  }
  // A local identifier of another kind ("…/L0/020" asked as an album) names nothing.
  if (ref && !identifies(*ref, id))
    return std::nullopt;
  return ref;
}

// Expects a Ref produced from the current tables; an application Ref gives the application's name.
QString PhotoAppModel::nameOf(const Ref &ref) const
{
  switch (ref.kind) {
  case Kind::Item:
    return m_items.at(m_itemIndex.value(ref.uuid)).title;
  case Kind::Album:
  case Kind::Folder:
    return m_collections.at(m_collectionIndex.value(ref.uuid)).title;
  case Kind::Moment:
    return m_moments.at(m_momentIndex.value(ref.uuid)).title;
  case Kind::Application:
    break;
  }
  return m_identity.name;
}

// The specifier has no container and carries the whole local identifier, so it can be resolved
// again from the application through findById.
AUDescriptorPtr PhotoAppModel::specifierFor(const Ref &ref) const
{
  if (ref.kind == Kind::Application)
    return AUDescriptor::nullDescriptor();
  return AUObjectSpecifier::uniqueIDSpecifierWithContainer(nullptr, classOf(ref),
                                                           localIdentifier(classOf(ref), ref.uuid));
}

// *known is false for class and container pairs outside the vocabulary; that differs from a known
// pair that has no elements. Items have no elements at all.
QList<PhotoAppModel::Ref> PhotoAppModel::elements(const Ref &container, DescType elementClass, bool *known) const
{
  *known = true;
  QList<Ref> found;
  // With cContainer both kinds pass; otherwise cFolder keeps folders and any other class, in
  // practice cAlbum, keeps albums.
  auto collectionsOf = [&](const QStringList &uuids) {
    for (const QString &uuid : uuids) {
      const Collection &collection = m_collections.at(m_collectionIndex.value(uuid));
      const bool wanted = elementClass == cContainer || (elementClass == cFolder) == collection.folder;
      if (wanted)
        found.append(Ref{collection.folder ? Kind::Folder : Kind::Album, uuid});
    }
  };
  switch (container.kind) {
  case Kind::Application:
    if (elementClass == cMediaItem) {
      for (const Item &item : m_items)
        found.append(Ref{Kind::Item, item.uuid});
    } else if (elementClass == cAlbum || elementClass == cFolder || elementClass == cContainer) {
      // The application lists only the top level here, while its media items and moments are all
      // of them.
      collectionsOf(m_topLevel);
    } else if (elementClass == cMoment) {
      for (const Moment &moment : m_moments)
        found.append(Ref{Kind::Moment, moment.uuid});
    } else {
      *known = false;
    }
    break;
  case Kind::Folder:
    if (elementClass == cAlbum || elementClass == cFolder || elementClass == cContainer)
      collectionsOf(m_collections.at(m_collectionIndex.value(container.uuid)).children);
    else
      *known = false;
    break;
  case Kind::Album:
    if (elementClass == cMediaItem) {
      for (const QString &member : m_collections.at(m_collectionIndex.value(container.uuid)).members)
        found.append(Ref{Kind::Item, member});
    } else {
      *known = false;
    }
    break;
  case Kind::Moment:
    if (elementClass == cMediaItem) {
      for (const QString &member : m_moments.at(m_momentIndex.value(container.uuid)).members)
        found.append(Ref{Kind::Item, member});
    } else {
      *known = false;
    }
    break;
  case Kind::Item:
    *known = false;
    break;
  }
  return found;
}

// Recursive: the null descriptor ends the chain as the application. *many is true only for the
// 'all' form, and a non-empty result is one object otherwise.
std::optional<QList<PhotoAppModel::Ref>> PhotoAppModel::resolve(const AUDescriptorPtr &descriptor, bool *many,
                                                                Failure *failure)
{
  *many = false;
  *failure = {-1728, QStringLiteral("Can’t get object.")};
  // Checked before m_loaded, so the application itself resolves even before the library loads.
  if (!descriptor || descriptor->descriptorType() == AE::typeNull)
    return QList<Ref>{Ref{}};
  auto specifier = descriptor->coerceToObjectSpecifier();
  if (!specifier)
    return std::nullopt;
  bool containerMany = false;
  auto containerRefs = resolve(specifier->container() ? std::static_pointer_cast<AUDescriptor>(specifier->container())
                                                      : AUDescriptor::nullDescriptor(),
                               &containerMany, failure);
  // A container must be exactly one object; 'all' or a failed container fails the whole reference
  // with the container's failure.
  if (!containerRefs || containerMany || containerRefs->size() != 1)
    return std::nullopt;
  if (!m_loaded)
    return std::nullopt;
  const Ref &container = containerRefs->first();
  const DescType elementClass = specifier->objectClass();
  const DescType form = specifier->keyForm();
  const AUDescriptorPtr key = specifier->keyData();

  // An id in the application is found anywhere in the library (a nested album named by its id alone).
  if (form == AE::formUniqueID && key && container.kind == Kind::Application) {
    auto text = key->coerceToString();
    if (!text)
      return std::nullopt;
    if (auto ref = findById(elementClass, text->stringValue()))
      return QList<Ref>{*ref};
    return std::nullopt;
  }
  bool known = false;
  const QList<Ref> all = elements(container, elementClass, &known);
  if (!known)
    return std::nullopt;
  // The 'all' key has to be tested before the numeric branch, which would otherwise read it as a
  // plain number.
  if (form == AE::formAbsolutePosition && isEveryOrdinal(key)) {
    *many = true;
    return all;
  }
  if (form == AE::formAbsolutePosition && key) {
    auto number = key->coerceToLongLong();
    if (!number)
      return std::nullopt;
    qint64 index = number->longLongValue();
    // Negative indexes count from the end. Example with 3 objects: -1 gives 3, -3 gives 1, and -4
    // gives 0, which is rejected.
    if (index < 0)
      index = all.size() + 1 + index;
    if (index < 1 || index > all.size())
      return std::nullopt;
    return QList<Ref>{all.at(qsizetype(index - 1))};
  }
  if ((form == AE::formName || form == AE::formUniqueID) && key) {
    auto text = key->coerceToString();
    if (!text)
      return std::nullopt;
    // The first object in container order that matches wins; a duplicate name resolves to the
    // earlier object.
    for (const Ref &ref : all) {
      const bool match =
          form == AE::formName ? nameOf(ref) == text->stringValue() : identifies(ref, text->stringValue());
      if (match)
        return QList<Ref>{ref};
    }
    return std::nullopt;
  }
  *failure = {-1708, QStringLiteral("This form of reference is not understood.")};
  return std::nullopt;
}

// pClass works for every kind. Any property not listed for a kind leaves the default
// no-such-object failure.
std::optional<AUDescriptorPtr> PhotoAppModel::property(const Ref &ref, DescType code, Failure *failure) const
{
  *failure = {-1728, QStringLiteral("Can’t get that property.")};
  if (code == AE::pClass)
    return AUType::typeWithType(classOf(ref));
  switch (ref.kind) {
  case Kind::Application:
    if (code == pName)
      return AUString::stringDescWithString(m_identity.name);
    if (code == pVersion)
      return AUString::stringDescWithString(m_identity.version);
    return std::nullopt;
  case Kind::Item: {
    const Item &item = m_items.at(m_itemIndex.value(ref.uuid));
    if (code == pName)
      return AUString::stringDescWithString(item.title);
    if (code == pID)
      return AUString::stringDescWithString(localIdentifier(cMediaItem, item.uuid));
    if (code == pFilename)
      return AUString::stringDescWithString(item.filename);
    if (code == pFavorite)
      return std::static_pointer_cast<AUDescriptor>(std::make_shared<AUBoolean>(item.favorite));
    if (code == pKeywords) {
      QList<AUDescriptorPtr> words;
      for (const QString &word : item.keywords)
        words.append(AUString::stringDescWithString(word));
      return std::static_pointer_cast<AUDescriptor>(AUList::listWithDescriptors(words));
    }
    if (code == pDescription || code == pComment)
      return AUString::stringDescWithString(item.caption);
    if (code == pDate) {
      if (!item.date)
        return AUDescriptor::nullDescriptor();
      // The date goes out as signed seconds since 1904-01-01 UTC, counted from the wall-clock
      // value stored in item.date.
      const QDateTime epoch(QDate(1904, 1, 1), QTime(0, 0), Qt::UTC);
      return std::static_pointer_cast<AUDescriptor>(AUDate::dateDescWithCarbonDate(epoch.secsTo(*item.date)));
    }
    if (code == pLocation) {
      QList<AUDescriptorPtr> coordinates;
      // Both coordinates or none: a location that is missing either coordinate gives an empty
      // list.
      if (item.latitude && item.longitude)
        coordinates = {AUNumber::numberDescWithDouble(*item.latitude), AUNumber::numberDescWithDouble(*item.longitude)};
      return std::static_pointer_cast<AUDescriptor>(AUList::listWithDescriptors(coordinates));
    }
    return std::nullopt;
  }
  case Kind::Album:
  case Kind::Folder: {
    const Collection &collection = m_collections.at(m_collectionIndex.value(ref.uuid));
    if (code == pName)
      return AUString::stringDescWithString(collection.title);
    if (code == pID)
      return AUString::stringDescWithString(localIdentifier(classOf(ref), collection.uuid));
    return std::nullopt;
  }
  case Kind::Moment: {
    const Moment &moment = m_moments.at(m_momentIndex.value(ref.uuid));
    if (code == pName)
      return AUString::stringDescWithString(moment.title);
    // A moment's id is its bare uuid, consistent with localIdentifier giving no suffix for
    // cMoment.
    if (code == pID)
      return AUString::stringDescWithString(moment.uuid);
    return std::nullopt;
  }
  }
  return std::nullopt;
}

// The reply is built before the lock is taken and echoes the event's return id. Handlers run with
// m_lock held, so they must not call setLoaded, isLoaded or libraryPath, which lock the same
// non-recursive mutex.
std::shared_ptr<AUAppleEvent> PhotoAppModel::answer(AUAppleEvent &event, const Controls &controls)
{
  auto reply = std::make_shared<AUAppleEvent>(
      AECreateAppleEvent(AE::kCoreEventClass, AE::kAEAnswer, AEDesc(), event.returnID(), AE::kAnyTransactionID));
  std::lock_guard guard(m_lock);
  const AEEventClass eventClass = event.eventClass();
  const AEEventID eventID = event.eventID();
  if (eventClass == AE::kAECoreSuite && eventID == AE::kAECountElements)
    answerCount(event, controls, reply);
  else if (eventClass == AE::kAECoreSuite && (eventID == AE::kAEGetData || eventID == AE::kAESetData))
    answerGetOrSet(event, reply);
  else if (eventClass == AE::kAECoreSuite && eventID == kAECreateElement)
    answerMake(event, reply);
  else if (eventClass == kPhotosSuite && eventID == kAEAddItems)
    answerAdd(event, reply);
  else if ((eventClass == AE::kAECoreSuite || eventClass == kPhotosSuite) && eventID == kAEDelete)
    answerDelete(event, reply);
  else
    fail(reply, {errAEEventNotHandled, QStringLiteral("The event is not handled.")});
  return reply;
}

// Only adds the two error parameters; any direct object set earlier stays in the reply.
void PhotoAppModel::fail(const Reply &reply, const Failure &failure)
{
  reply->setParameter(AE::keyErrorNumber, AUNumber::numberDescWithInt(failure.code));
  reply->setParameter(AE::keyErrorString, AUString::stringDescWithString(failure.text));
}

void PhotoAppModel::answerCount(AUAppleEvent &event, const Controls &controls, const Reply &reply)
{
  auto kind = event.parameterForKeyword(AE::keyAEObjectClass);
  auto type = kind ? kind->coerceToType() : nullptr;
  if (!type) {
    fail(reply, {-1701, QStringLiteral("No class to count.")});
    return;
  }
  // Before the library has loaded there is nothing to count.
  if (!m_loaded) {
    reply->setParameter(AE::keyDirectObject, AUNumber::numberDescWithLong(0));
    return;
  }
  Failure failure;
  bool many = false;
  auto containers = resolve(event.directObject(), &many, &failure);
  // Counting needs exactly one container; the elements of several at once are not summed.
  if (!containers || many) {
    fail(reply, failure);
    return;
  }
  bool known = false;
  qint64 count = elements(containers->first(), type->type(), &known).size();
  if (!known) {
    fail(reply, {errAENoSuchObject, QStringLiteral("Can’t count elements of that kind.")});
    return;
  }
  // The count is reported as a 32-bit number, so larger counts are clamped to INT32_MAX.
  if (type->type() == cMediaItem && controls.has("no-media-items"))
    count = 0;
  reply->setParameter(AE::keyDirectObject, AUNumber::numberDescWithLong(qint32(std::min<qint64>(count, INT32_MAX))));
}

void PhotoAppModel::answerGetOrSet(AUAppleEvent &event, const Reply &reply)
{
  auto specifier = event.directObject() ? event.directObject()->coerceToObjectSpecifier() : nullptr;
  if (!specifier) {
    fail(reply, {errAENoSuchObject, QStringLiteral("Can’t get object.")});
    return;
  }
  // A property reference is resolved through its container, and the property is then read or
  // written on each object found; any other reference is answered with specifiers for the objects
  // themselves.
  const bool isProperty = specifier->objectClass() == AE::cProperty && specifier->keyForm() == AE::formPropertyID;
  AUDescriptorPtr target = specifier;
  DescType propertyCode = 0;
  if (isProperty) {
    auto code = specifier->keyData() ? specifier->keyData()->coerceToType() : nullptr;
    if (!code) {
      fail(reply, {errAENoSuchObject, QStringLiteral("Can’t get that property.")});
      return;
    }
    propertyCode = code->type();
    target = specifier->container() ? std::static_pointer_cast<AUDescriptor>(specifier->container())
                                    : AUDescriptor::nullDescriptor();
  }
  Failure failure;
  bool many = false;
  auto refs = resolve(target, &many, &failure);
  if (!refs) {
    fail(reply, failure);
    return;
  }
  // A set goes through setProperty with every resolved object at once and puts no direct object in
  // the reply.
  if (event.eventID() == AE::kAESetData) {
    if (!isProperty) {
      fail(reply, {errAENotModifiable, QStringLiteral("Access not allowed.")});
      return;
    }
    if (!setProperty(*refs, propertyCode, event.parameterForKeyword(AE::keyAEData), &failure))
      fail(reply, failure);
    return;
  }
  QList<AUDescriptorPtr> values;
  for (const Ref &ref : *refs) {
    if (!isProperty) {
      values.append(specifierFor(ref));
      continue;
    }
    // One failing object fails the whole get, and the values gathered so far are dropped.
    auto value = property(ref, propertyCode, &failure);
    if (!value) {
      fail(reply, failure);
      return;
    }
    values.append(*value);
  }
  // 'all' always answers with a list, even when it is empty; a single reference with no result
  // leaves the reply without a direct object.
  if (many)
    reply->setParameter(AE::keyDirectObject, AUList::listWithDescriptors(values));
  else if (!values.isEmpty())
    reply->setParameter(AE::keyDirectObject, values.first());
}

} // namespace velmora::photoapp
