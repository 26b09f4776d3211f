/*
 * Implements the proxies declared in KLXScriptObject.h: a once-per-process registration of the
 * proxy classes and of the model read from the resource, and accessors that read and write named
 * slots through the base's valueForSlot and setValueForSlot. Every proxy constructor passes
 * through KLXScriptObject's, which triggers registration, so the model's class codes are known
 * before a proxy is used. specifierForUuid triggers it too, since it is static and can run before
 * any proxy exists. Containers and media items copy their uuid out of a unique-ID specifier on
 * construction. The album and folder factories nest each specifier inside its parent folder's.
 */
#include "scripting/KLXScriptObject.h"

#include "appfoundation/library/KLLibraryUtilities.h"
#include "foundation/logging/RLLogger.h"
#include "foundation/runtime/RLPropertyList.h"

#include <QFile>

#include <mutex>

namespace velmora {

namespace {

// A leading ":/" makes this a Qt resource path, so the model is read from the binary's compiled
// resources, not from a file on disk.
const QString kModelResource = QStringLiteral(":/scripting/KLXScriptObject.mom");

template <class T>
void registerClass(const QString &className)
{
  // The factory lets the base build a proxy of T for a specifier under this class name; the lambda
  // captures nothing, so one registration serves every later specifier.
  CUScriptObject::registerScriptObjectClass(
      className, [](const std::shared_ptr<AUObjectSpecifier> &s) { return std::make_shared<T>(s); });
}

// Each of the three stages (opening the resource, parsing it as a property list, building the
// model) logs its failure and answers null, so the caller sees only a missing model.
std::shared_ptr<CUScriptModel> readModel()
{
  QFile file(kModelResource);
  if (!file.open(QIODevice::ReadOnly)) {
    RLLogger::standardLogger()->logErrorString(QStringLiteral("No script model at ") + kModelResource);
    return nullptr;
  }
  const RLResult<QVariant> value = RLPropertyList::valueFromData(file.readAll());
  if (!value) {
    RLLogger::standardLogger()->logErrorString(QStringLiteral("Unreadable script model: ") +
                                               value.error().localizedDescription());
    return nullptr;
  }
  // The result is unwrapped only after its error branch has returned.
  auto model = CUScriptModel::modelWithPropertyList(*value);
  if (!model) {
    RLLogger::standardLogger()->logErrorString(QStringLiteral("Unreadable script model: ") +
                                               model.error().localizedDescription());
    return nullptr;
  }
  return *model;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// KLXScriptObject

KLXScriptObject::KLXScriptObject(std::shared_ptr<AUObjectSpecifier> specifier) : CUScriptObject(std::move(specifier))
{
  // Registering here lets every proxy, of any subclass, rely on the model; after the first call
  // this costs only the once_flag check.
  registerScriptModel();
}

bool KLXScriptObject::registerScriptModel()
{
  static std::once_flag once;
  static bool registered = false;
  // call_once runs the lambda a single time even when several threads make proxies at once; the
  // others wait until it finishes, so none sees half a registration.
  std::call_once(once, [] {
    registerClass<KLXScriptApplication>(QStringLiteral("KLXScriptApplication"));
    registerClass<KLXScriptContainer>(QStringLiteral("KLXScriptContainer"));
    registerClass<KLXScriptAlbum>(QStringLiteral("KLXScriptAlbum"));
    registerClass<KLXScriptFolder>(QStringLiteral("KLXScriptFolder"));
    registerClass<KLXScriptMediaItem>(QStringLiteral("KLXScriptMediaItem"));
    registerClass<KLXScriptMoment>(QStringLiteral("KLXScriptMoment"));
    // The classes are registered before the model is read, so they stay registered even when the
    // model is missing.
    auto model = readModel();
    // The model is passed on as read, null or not; registered keeps the outcome, and later calls
    // return it without reading the resource again.
    CUScriptObject::registerScriptModel(KLPhotosBundleIdentifier, model);
    registered = model != nullptr;
  });
  return registered;
}

std::shared_ptr<AUAddress> KLXScriptObject::targetAddress()
{
  return KLPhotosAddress();
}

std::shared_ptr<KLXScriptApplication> KLXScriptObject::application() const
{
  return object<KLXScriptApplication>(QStringLiteral("application"));
}

void KLXScriptObject::setApplication(const std::shared_ptr<KLXScriptApplication> &application)
{
  setObject(QStringLiteral("application"), application);
}

void KLXScriptObject::setObject(const QString &key, const std::shared_ptr<CUScriptObject> &object)
{
  // A null object stores an invalid QVariant, as in an empty slot, so object() afterwards answers
  // null.
  setValueForSlot(key, object ? QVariant::fromValue(object) : QVariant());
}

void KLXScriptObject::setText(const QString &key, const QString &value)
{
  // An empty but non-null text is stored as it is; only a null one clears the slot.
  setValueForSlot(key, value.isNull() ? QVariant() : QVariant(value));
}

void KLXScriptObject::takeUuidFromSpecifier()
{
  const auto &objectSpecifier = specifier();
  // Only a unique-ID specifier carries the identifier as key data; name or index forms leave uuid
  // unset.
  if (!objectSpecifier || objectSpecifier->keyForm() != AE::formUniqueID)
    return;
  auto keyData = objectSpecifier->keyData();
  // Key data that cannot be coerced to text also leaves uuid unset.
  auto identifier = keyData ? keyData->coerceToString() : nullptr;
  if (identifier)
    setText(QStringLiteral("uuid"), identifier->stringValue());
}

QVariantMap KLXScriptObject::debugDictionary() const
{
  QVariantMap dictionary = CUScriptObject::debugDictionary();
  auto entity = entityDescription();
  if (!entity)
    return dictionary;
  // An element that is not a proxy becomes an invalid QVariant, so lists keep their positions.
  const auto described = [](const QVariant &value) -> QVariant {
    auto element = CUScriptObjectFromValue(value);
    return element ? QVariant(element->debugDictionary()) : QVariant();
  };
  for (const auto &property : entity->properties) {
    const QVariant value = valueForSlot(property->name);
    // Unfilled slots and non-relationship properties are skipped; "lastImportAlbum" keeps the
    // base's entry.
    if (!value.isValid() || !property->isRelationship || property->name == QLatin1String("lastImportAlbum"))
      continue;
    if (property->isToMany) {
      QVariantList list;
      for (const QVariant &element : value.toList())
        list.append(described(element));
      dictionary.insert(property->name, list);
    } else {
      dictionary.insert(property->name, described(value));
    }
  }
  return dictionary;
}

// ---------------------------------------------------------------------------------------------------------------
// KLXScriptApplication

KLXScriptApplication::KLXScriptApplication(std::shared_ptr<AUObjectSpecifier> specifier)
    : KLXScriptObject(std::move(specifier))
{}

std::shared_ptr<KLXScriptAlbum> KLXScriptApplication::lastImportAlbum() const
{
  return object<KLXScriptAlbum>(QStringLiteral("lastImportAlbum"));
}

void KLXScriptApplication::setLastImportAlbum(const std::shared_ptr<KLXScriptAlbum> &album)
{
  setObject(QStringLiteral("lastImportAlbum"), album);
}

QList<std::shared_ptr<KLXScriptAlbum>> KLXScriptApplication::albums() const
{
  return objects<KLXScriptAlbum>(QStringLiteral("albums"));
}

void KLXScriptApplication::setAlbums(const QList<std::shared_ptr<KLXScriptAlbum>> &albums)
{
  setObjects(QStringLiteral("albums"), albums);
}

QList<std::shared_ptr<KLXScriptContainer>> KLXScriptApplication::containers() const
{
  return objects<KLXScriptContainer>(QStringLiteral("containers"));
}

void KLXScriptApplication::setContainers(const QList<std::shared_ptr<KLXScriptContainer>> &containers)
{
  setObjects(QStringLiteral("containers"), containers);
}

QList<std::shared_ptr<KLXScriptFolder>> KLXScriptApplication::folders() const
{
  return objects<KLXScriptFolder>(QStringLiteral("folders"));
}

void KLXScriptApplication::setFolders(const QList<std::shared_ptr<KLXScriptFolder>> &folders)
{
  setObjects(QStringLiteral("folders"), folders);
}

QList<std::shared_ptr<KLXScriptMediaItem>> KLXScriptApplication::mediaItems() const
{
  return objects<KLXScriptMediaItem>(QStringLiteral("mediaItems"));
}

void KLXScriptApplication::setMediaItems(const QList<std::shared_ptr<KLXScriptMediaItem>> &mediaItems)
{
  setObjects(QStringLiteral("mediaItems"), mediaItems);
}

QList<std::shared_ptr<KLXScriptMoment>> KLXScriptApplication::moments() const
{
  return objects<KLXScriptMoment>(QStringLiteral("moments"));
}

void KLXScriptApplication::setMoments(const QList<std::shared_ptr<KLXScriptMoment>> &moments)
{
  setObjects(QStringLiteral("moments"), moments);
}

QDateTime KLXScriptApplication::mediaItemSystemDate() const
{
  // Without a stored date, each call takes the current UTC time anew, so two reads can differ.
  return m_systemDate ? *m_systemDate : QDateTime::currentDateTimeUtc();
}

QTimeZone KLXScriptApplication::mediaItemSystemTimeZone() const
{
  return m_systemTimeZone ? *m_systemTimeZone : QTimeZone::systemTimeZone();
}

// ---------------------------------------------------------------------------------------------------------------
// Containers

KLXScriptContainer::KLXScriptContainer(std::shared_ptr<AUObjectSpecifier> specifier)
    : KLXScriptObject(std::move(specifier))
{
  // Only the uuid is taken from the specifier; the parent folder slot is set separately by
  // withUuid.
  takeUuidFromSpecifier();
}

std::shared_ptr<KLXScriptFolder> KLXScriptContainer::parentFolder() const
{
  return object<KLXScriptFolder>(QStringLiteral("parentFolder"));
}

void KLXScriptContainer::setParentFolder(const std::shared_ptr<KLXScriptFolder> &folder)
{
  setObject(QStringLiteral("parentFolder"), folder);
}

std::shared_ptr<AUObjectSpecifier> KLXScriptContainer::specifierForUuid(const QString &className, const QString &uuid,
                                                                        const std::shared_ptr<KLXScriptFolder> &parent)
{
  // Without a registered model, entityDescriptionForClass finds nothing and the class code falls
  // to 0.
  registerScriptModel();
  auto entity = entityDescriptionForClass(className);
  const OSType objectClass = entity ? entity->scriptObjectClass() : 0;
  // A null container makes the specifier relative to the application, which is how top-level
  // albums and folders are addressed.
  return AUObjectSpecifier::uniqueIDSpecifierWithContainer(parent ? parent->specifier() : nullptr, objectClass, uuid);
}

std::shared_ptr<KLXScriptAlbum> KLXScriptAlbum::withUuid(const QString &uuid,
                                                         const std::shared_ptr<KLXScriptFolder> &parent)
{
  auto album = std::make_shared<KLXScriptAlbum>(specifierForUuid(QStringLiteral("KLXScriptAlbum"), uuid, parent));
  // The specifier already nests the parent; setting the slot too makes parentFolder() answer the
  // same folder.
  album->setParentFolder(parent);
  return album;
}

QList<std::shared_ptr<KLXScriptMediaItem>> KLXScriptAlbum::mediaItems() const
{
  return objects<KLXScriptMediaItem>(QStringLiteral("mediaItems"));
}

void KLXScriptAlbum::setMediaItems(const QList<std::shared_ptr<KLXScriptMediaItem>> &mediaItems)
{
  setObjects(QStringLiteral("mediaItems"), mediaItems);
}

std::shared_ptr<KLXScriptFolder> KLXScriptFolder::withUuid(const QString &uuid,
                                                           const std::shared_ptr<KLXScriptFolder> &parent)
{
  auto folder = std::make_shared<KLXScriptFolder>(specifierForUuid(QStringLiteral("KLXScriptFolder"), uuid, parent));
  folder->setParentFolder(parent);
  return folder;
}

QList<std::shared_ptr<KLXScriptContainer>> KLXScriptFolder::childContainers() const
{
  return objects<KLXScriptContainer>(QStringLiteral("childContainers"));
}

void KLXScriptFolder::setChildContainers(const QList<std::shared_ptr<KLXScriptContainer>> &children)
{
  setObjects(QStringLiteral("childContainers"), children);
}

// ---------------------------------------------------------------------------------------------------------------
// Media items and moments

KLXScriptMediaItem::KLXScriptMediaItem(std::shared_ptr<AUObjectSpecifier> specifier)
    : KLXScriptObject(std::move(specifier))
{
  takeUuidFromSpecifier();
}

std::shared_ptr<KLXScriptMediaItem> KLXScriptMediaItem::withUuid(const QString &uuid)
{
  // The class code is the constant, not looked up in the model, and there is no container, so
  // every media item is addressed directly in the application.
  return std::make_shared<KLXScriptMediaItem>(
      AUObjectSpecifier::uniqueIDSpecifierWithContainer(nullptr, KLXScriptClass::MediaItem, uuid));
}

QDateTime KLXScriptMediaItem::scriptDateForImageDate(const QDateTime &imageDate, const QTimeZone &systemTimeZone,
                                                     const QDateTime &systemDate)
{
  // Fixed hours, not the zone's own summer-time amount: the photo application converts the same way.
  qint64 seconds = imageDate.toSecsSinceEpoch() + systemTimeZone.offsetFromUtc(QDateTime::currentDateTimeUtc());
  // The offset is the zone's at the current moment, not at systemDate. Example for a zone at +1 h
  // standard and +2 h summer, now and at systemDate in summer, with an image in winter at 12:00
  // UTC: 12:00 + 2 h − 1 h + 0 = 13:00, the image's winter wall-clock time.
  if (systemTimeZone.isDaylightTime(systemDate))
    seconds -= 3600;
  if (systemTimeZone.isDaylightTime(imageDate))
    seconds += 3600;
  // The value is tagged UTC although it holds the zone's wall-clock time.
  return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
}

QList<std::shared_ptr<KLXScriptMediaItem>> KLXScriptMoment::photos() const
{
  return objects<KLXScriptMediaItem>(QStringLiteral("photos"));
}

void KLXScriptMoment::setPhotos(const QList<std::shared_ptr<KLXScriptMediaItem>> &photos)
{
  // The list is stored as given, order kept; photos() later drops any element that is not a media
  // item proxy.
  setObjects(QStringLiteral("photos"), photos);
}

} // namespace velmora
