#include "platform/photoapp/PhotoAppModel.h"

#include "appleevents/AUList.h"
#include "platform/photolibrary/LibraryWriter.h"

#include <algorithm>

namespace velmora::photoapp {

using namespace velmora::photolibrary;

namespace {

constexpr qint32 errAENotModifiable = -10003;
constexpr qint32 errAEEventNotHandled = -1708;

bool isEveryOrdinal(const AUDescriptorPtr &key)
{
  if (!key || key->descriptorType() != AE::typeAbsoluteOrdinal)
    return false;
  const OSType every = AE::kAEAll;
  return key->data() == QByteArray(reinterpret_cast<const char *>(&every), 4);
}

} // namespace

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

RLResult<> PhotoAppModel::reload()
{
  m_items.clear();
  m_itemIndex.clear();
  m_collections.clear();
  m_collectionIndex.clear();
  m_topLevel.clear();
  if (!m_library)
    return {};
  const RLResult<QList<AssetRecord>> assets = m_library->assets();
  if (!assets)
    return RLFailure(assets.error());
  for (const AssetRecord &asset : *assets) {
    if (!asset.isVisible())
      continue;
    m_itemIndex.insert(asset.uuid, m_items.size());
    m_items.append(Item{asset.uuid, asset.title,
                        asset.originalFilename.isEmpty() ? asset.filename : asset.originalFilename, asset.favorite,
                        asset.keywords});
  }
  const RLResult<QList<AlbumRecord>> albums = m_library->albums();
  if (!albums)
    return RLFailure(albums.error());
  const std::optional<AlbumRecord> root = m_library->rootFolder().value_or(std::nullopt);
  QList<AlbumRecord> shown;
  for (const AlbumRecord &album : *albums)
    if (!album.isTrashed() && (album.kind == AlbumKindRegular || album.kind == AlbumKindFolder))
      shown.append(album);
  std::stable_sort(shown.begin(), shown.end(),
                   [](const AlbumRecord &a, const AlbumRecord &b) { return a.position < b.position; });
  for (const AlbumRecord &album : shown) {
    Collection collection{album.uuid, album.title, album.kind == AlbumKindFolder, {}, {}};
    if (!collection.folder)
      for (const QString &member : m_library->albumAssetUuids(album.uuid).value_or(QStringList()))
        if (m_itemIndex.contains(member))
          collection.members.append(member);
    m_collectionIndex.insert(album.uuid, m_collections.size());
    m_collections.append(collection);
  }
  for (const AlbumRecord &album : shown) {
    if (root && album.parentUuid == root->uuid)
      m_topLevel.append(album.uuid);
    else if (m_collectionIndex.contains(album.parentUuid))
      m_collections[m_collectionIndex.value(album.parentUuid)].children.append(album.uuid);
  }
  return {};
}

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
  }
  return cApplication;
}

AUDescriptorPtr PhotoAppModel::specifierFor(const Ref &ref) const
{
  if (ref.kind == Kind::Application)
    return AUDescriptor::nullDescriptor();
  return AUObjectSpecifier::uniqueIDSpecifierWithContainer(nullptr, classOf(ref), ref.uuid);
}

QList<PhotoAppModel::Ref> PhotoAppModel::elements(const Ref &container, DescType elementClass, bool *known) const
{
  *known = true;
  QList<Ref> found;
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
      collectionsOf(m_topLevel);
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
  case Kind::Item:
    *known = false;
    break;
  }
  return found;
}

std::optional<QList<PhotoAppModel::Ref>> PhotoAppModel::resolve(const AUDescriptorPtr &descriptor, bool *many,
                                                                Failure *failure)
{
  *many = false;
  *failure = {-1728, QStringLiteral("Can’t get object.")};
  if (!descriptor || descriptor->descriptorType() == AE::typeNull)
    return QList<Ref>{Ref{}};
  auto specifier = descriptor->coerceToObjectSpecifier();
  if (!specifier)
    return std::nullopt;
  bool containerMany = false;
  auto containerRefs = resolve(specifier->container() ? std::static_pointer_cast<AUDescriptor>(specifier->container())
                                                      : AUDescriptor::nullDescriptor(),
                               &containerMany, failure);
  if (!containerRefs || containerMany || containerRefs->size() != 1)
    return std::nullopt;
  if (!m_loaded)
    return std::nullopt;
  const Ref &container = containerRefs->first();
  const DescType elementClass = specifier->objectClass();
  const DescType form = specifier->keyForm();
  const AUDescriptorPtr key = specifier->keyData();

  // An id is found anywhere in the library, whatever the container says.
  if (form == AE::formUniqueID && key && container.kind == Kind::Application) {
    auto text = key->coerceToString();
    if (!text)
      return std::nullopt;
    const QString uuid = text->stringValue();
    if (elementClass == cMediaItem && m_itemIndex.contains(uuid))
      return QList<Ref>{Ref{Kind::Item, uuid}};
    if (m_collectionIndex.contains(uuid)) {
      const bool folder = m_collections.at(m_collectionIndex.value(uuid)).folder;
      const bool wanted =
          elementClass == cContainer || (elementClass == cFolder && folder) || (elementClass == cAlbum && !folder);
      if (wanted)
        return QList<Ref>{Ref{folder ? Kind::Folder : Kind::Album, uuid}};
    }
    return std::nullopt;
  }
  bool known = false;
  const QList<Ref> all = elements(container, elementClass, &known);
  if (!known)
    return std::nullopt;
  if (form == AE::formAbsolutePosition && isEveryOrdinal(key)) {
    *many = true;
    return all;
  }
  if (form == AE::formAbsolutePosition && key) {
    auto number = key->coerceToLongLong();
    if (!number)
      return std::nullopt;
    qint64 index = number->longLongValue();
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
    for (const Ref &ref : all) {
      QString value = ref.uuid;
      if (form == AE::formName)
        value = ref.kind == Kind::Item ? m_items.at(m_itemIndex.value(ref.uuid)).title
                                       : m_collections.at(m_collectionIndex.value(ref.uuid)).title;
      if (value == text->stringValue())
        return QList<Ref>{ref};
    }
    return std::nullopt;
  }
  *failure = {-1708, QStringLiteral("This form of reference is not understood.")};
  return std::nullopt;
}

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
      return AUString::stringDescWithString(item.uuid);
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
    return std::nullopt;
  }
  case Kind::Album:
  case Kind::Folder: {
    const Collection &collection = m_collections.at(m_collectionIndex.value(ref.uuid));
    if (code == pName)
      return AUString::stringDescWithString(collection.title);
    if (code == pID)
      return AUString::stringDescWithString(collection.uuid);
    return std::nullopt;
  }
  }
  return std::nullopt;
}

bool PhotoAppModel::setProperty(const Ref &ref, DescType code, const AUDescriptorPtr &value, Failure *failure)
{
  *failure = {errAENotModifiable, QStringLiteral("Access not allowed.")};
  if (!m_library || m_library->mode() != PhotoLibrary::OpenMode::ReadWrite || !value)
    return false;
  LibraryWriter writer(*m_library);
  RLResult<> written;
  if (code == pName && ref.kind != Kind::Application) {
    auto text = value->coerceToString();
    if (!text) {
      *failure = {AE::errAECoercionFail, QStringLiteral("Can’t make the value into text.")};
      return false;
    }
    written = ref.kind == Kind::Item ? writer.setTitle(ref.uuid, text->stringValue())
                                     : writer.renameCollection(ref.uuid, text->stringValue());
  } else if (code == pFavorite && ref.kind == Kind::Item) {
    auto flag = value->coerceToBoolean();
    if (!flag) {
      *failure = {AE::errAECoercionFail, QStringLiteral("Can’t make the value into a boolean.")};
      return false;
    }
    written = writer.setFavorite(ref.uuid, flag->boolValue());
  } else {
    return false;
  }
  if (!written) {
    *failure = {-10000, written.error().localizedDescription()};
    return false;
  }
  if (const RLResult<> reloaded = reload(); !reloaded) {
    *failure = {-10000, reloaded.error().localizedDescription()};
    return false;
  }
  return true;
}

std::shared_ptr<AUAppleEvent> PhotoAppModel::answer(AUAppleEvent &event, const Controls &controls)
{
  auto reply = std::make_shared<AUAppleEvent>(
      AECreateAppleEvent(AE::kCoreEventClass, AE::kAEAnswer, AEDesc(), event.returnID(), AE::kAnyTransactionID));
  auto fail = [&](const Failure &failure) {
    reply->setParameter(AE::keyErrorNumber, AUNumber::numberDescWithInt(failure.code));
    reply->setParameter(AE::keyErrorString, AUString::stringDescWithString(failure.text));
  };
  std::lock_guard guard(m_lock);
  const AEEventClass eventClass = event.eventClass();
  const AEEventID eventID = event.eventID();
  Failure failure;
  bool many = false;
  if (eventClass == AE::kAECoreSuite && eventID == AE::kAECountElements) {
    auto kind = event.parameterForKeyword(AE::keyAEObjectClass);
    auto type = kind ? kind->coerceToType() : nullptr;
    if (!type) {
      fail({-1701, QStringLiteral("No class to count.")});
      return reply;
    }
    // Before the library has loaded there is nothing to count.
    if (!m_loaded) {
      reply->setParameter(AE::keyDirectObject, AUNumber::numberDescWithLong(0));
      return reply;
    }
    auto containers = resolve(event.directObject(), &many, &failure);
    if (!containers || many) {
      fail(failure);
      return reply;
    }
    bool known = false;
    qint64 count = elements(containers->first(), type->type(), &known).size();
    if (!known) {
      fail({-1728, QStringLiteral("Can’t count elements of that kind.")});
      return reply;
    }
    if (type->type() == cMediaItem && controls.has("no-media-items"))
      count = 0;
    reply->setParameter(AE::keyDirectObject, AUNumber::numberDescWithLong(qint32(std::min<qint64>(count, INT32_MAX))));
    return reply;
  }
  if (eventClass == AE::kAECoreSuite && (eventID == AE::kAEGetData || eventID == AE::kAESetData)) {
    auto specifier = event.directObject() ? event.directObject()->coerceToObjectSpecifier() : nullptr;
    if (!specifier) {
      fail({-1728, QStringLiteral("Can’t get object.")});
      return reply;
    }
    const bool isProperty = specifier->objectClass() == AE::cProperty && specifier->keyForm() == AE::formPropertyID;
    AUDescriptorPtr target = specifier;
    DescType propertyCode = 0;
    if (isProperty) {
      auto code = specifier->keyData() ? specifier->keyData()->coerceToType() : nullptr;
      if (!code) {
        fail({-1728, QStringLiteral("Can’t get that property.")});
        return reply;
      }
      propertyCode = code->type();
      target = specifier->container() ? std::static_pointer_cast<AUDescriptor>(specifier->container())
                                      : AUDescriptor::nullDescriptor();
    }
    auto refs = resolve(target, &many, &failure);
    if (!refs) {
      fail(failure);
      return reply;
    }
    if (eventID == AE::kAESetData) {
      if (!isProperty) {
        fail({errAENotModifiable, QStringLiteral("Access not allowed.")});
        return reply;
      }
      for (const Ref &ref : *refs)
        if (!setProperty(ref, propertyCode, event.parameterForKeyword(AE::keyAEData), &failure)) {
          fail(failure);
          return reply;
        }
      return reply;
    }
    QList<AUDescriptorPtr> values;
    for (const Ref &ref : *refs) {
      if (!isProperty) {
        values.append(specifierFor(ref));
        continue;
      }
      auto value = property(ref, propertyCode, &failure);
      if (!value) {
        fail(failure);
        return reply;
      }
      values.append(*value);
    }
    if (many)
      reply->setParameter(AE::keyDirectObject, AUList::listWithDescriptors(values));
    else if (!values.isEmpty())
      reply->setParameter(AE::keyDirectObject, values.first());
    return reply;
  }
  fail({errAEEventNotHandled, QStringLiteral("The event is not handled.")});
  return reply;
}

} // namespace velmora::photoapp
