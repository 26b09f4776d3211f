#pragma once

// Proxies of the photo application's scripting objects: the application, its albums, folders and containers, media
// items and moments. Each holds the object specifier that addresses one object in the photo application, and slots
// by key that the Apple-event library's caching operations fill ("albums.name" on the application proxy). The keys
// and their four-character codes come from the model resource "KLXScriptObject.mom" of this library, registered
// once per process for the photo application before the first proxy is made.
//
// Albums, folders and media items are addressed by unique ID: the key data is the object's local identifier (uuid
// plus "/L0/040", "/L0/020" or "/L0/001"), and a proxy made from such a specifier answers that whole text as uuid().

#include "appleevents/CUScriptObject.h"

#include "foundation/core/RLSynchronized.h"

#include <QDateTime>
#include <QTimeZone>
#include <QUrl>

#include <optional>

namespace velmora {

class KLCollection;
class KLXCreateContainerOperation;
class KLXScriptAlbum;
class KLXScriptApplication;
class KLXScriptFolder;
class KLXScriptContainer;
class KLXScriptMediaItem;
class KLXScriptMoment;

// The photo application's class codes the client relies on.
namespace KLXScriptClass {
inline constexpr OSType Application = AUCode("capp");
inline constexpr OSType MediaItem = AUCode("IPmi");
inline constexpr OSType Album = AUCode("IPal");
inline constexpr OSType Folder = AUCode("IPfd");
inline constexpr OSType Container = AUCode("IPct");
inline constexpr OSType Moment = AUCode("IPmo");
} // namespace KLXScriptClass

// The photo application's event, parameter and property codes beside the standard suite's.
namespace KLXScriptCode {
inline constexpr AEEventClass PhotosSuite = AUCode("IPXS");
inline constexpr AEEventID CreateElement = AUCode("crel");
inline constexpr AEEventID Delete = AUCode("delo");
inline constexpr AEEventID AddItems = AUCode("addp");
inline constexpr AEKeyword keyName = AUCode("naME");
inline constexpr AEKeyword keyAtFolder = AUCode("atFD");
inline constexpr AEKeyword keyToAlbum = AUCode("toAl");
inline constexpr OSType pName = AUCode("pnam");
inline constexpr OSType pID = AUCode("ID  ");
} // namespace KLXScriptCode

class KLXScriptObject : public CUScriptObject
{
public:
  explicit KLXScriptObject(std::shared_ptr<AUObjectSpecifier> specifier);

  // Reads the model resource and registers it, with the proxy classes, for the photo application; once per process,
  // whoever asks first. Answers whether the model was read (a missing or unreadable one registers nothing).
  static bool registerScriptModel();

  // Every event about a proxy of this model goes to the photo application, by its bundle identifier.
  static std::shared_ptr<AUAddress> targetAddress();
  std::shared_ptr<AUAddress> address() const override { return targetAddress(); }

  std::shared_ptr<KLXScriptApplication> application() const;
  void setApplication(const std::shared_ptr<KLXScriptApplication> &application);

  // The base's entries with every filled relationship as the debug dictionaries of its objects ("lastImportAlbum"
  // stays the proxy itself).
  QVariantMap debugDictionary() const override;

protected:
  template <class T>
  std::shared_ptr<T> object(const QString &key) const
  {
    return std::dynamic_pointer_cast<T>(CUScriptObjectFromValue(valueForSlot(key)));
  }
  // The elements of a to-many key that are proxies of T, in order; placeholders of uncached elements are left out.
  template <class T>
  QList<std::shared_ptr<T>> objects(const QString &key) const
  {
    QList<std::shared_ptr<T>> result;
    for (const QVariant &element : valueForSlot(key).toList())
      if (auto typed = std::dynamic_pointer_cast<T>(CUScriptObjectFromValue(element)))
        result.append(typed);
    return result;
  }
  void setObject(const QString &key, const std::shared_ptr<CUScriptObject> &object);
  template <class T>
  void setObjects(const QString &key, const QList<std::shared_ptr<T>> &elements)
  {
    QVariantList list;
    for (const auto &element : elements)
      list.append(QVariant::fromValue(std::shared_ptr<CUScriptObject>(element)));
    setValueForSlot(key, list);
  }
  // A text key; a null text empties it.
  QString text(const QString &key) const { return valueForSlot(key).toString(); }
  void setText(const QString &key, const QString &value);
  // Takes the uuid from a unique-ID specifier's key data; any other form leaves it absent.
  void takeUuidFromSpecifier();
};

class KLXScriptApplication : public KLXScriptObject
{
public:
  explicit KLXScriptApplication(std::shared_ptr<AUObjectSpecifier> specifier = nullptr);
  QString className() const override { return QStringLiteral("KLXScriptApplication"); }

  std::shared_ptr<KLXScriptAlbum> lastImportAlbum() const;
  void setLastImportAlbum(const std::shared_ptr<KLXScriptAlbum> &album);
  QList<std::shared_ptr<KLXScriptAlbum>> albums() const;
  void setAlbums(const QList<std::shared_ptr<KLXScriptAlbum>> &albums);
  // Albums and folders together.
  QList<std::shared_ptr<KLXScriptContainer>> containers() const;
  void setContainers(const QList<std::shared_ptr<KLXScriptContainer>> &containers);
  QList<std::shared_ptr<KLXScriptFolder>> folders() const;
  void setFolders(const QList<std::shared_ptr<KLXScriptFolder>> &folders);
  QList<std::shared_ptr<KLXScriptMediaItem>> mediaItems() const;
  void setMediaItems(const QList<std::shared_ptr<KLXScriptMediaItem>> &mediaItems);
  QList<std::shared_ptr<KLXScriptMoment>> moments() const;
  void setMoments(const QList<std::shared_ptr<KLXScriptMoment>> &moments);

  // The system date and zone to convert this application's media item dates with: the stored ones, else the
  // current date (taken anew at every read) and the system zone.
  QDateTime mediaItemSystemDate() const;
  void setMediaItemSystemDate(const std::optional<QDateTime> &date) { m_systemDate = date; }
  QTimeZone mediaItemSystemTimeZone() const;
  void setMediaItemSystemTimeZone(const std::optional<QTimeZone> &zone) { m_systemTimeZone = zone; }

  // Not yet started operations that make an album or folder with the name in the folder (none: the top level). They
  // read nothing of the proxy: the event always goes to the photo application.
  static std::shared_ptr<KLXCreateContainerOperation>
  operationToCreateAlbum(const QString &name, const std::shared_ptr<KLXScriptFolder> &parent);
  static std::shared_ptr<KLXCreateContainerOperation>
  operationToCreateFolder(const QString &name, const std::shared_ptr<KLXScriptFolder> &parent);

private:
  std::optional<QDateTime> m_systemDate;
  std::optional<QTimeZone> m_systemTimeZone;
};

// An album or a folder.
class KLXScriptContainer : public KLXScriptObject
{
public:
  explicit KLXScriptContainer(std::shared_ptr<AUObjectSpecifier> specifier);
  QString className() const override { return QStringLiteral("KLXScriptContainer"); }

  QString name() const { return text(QStringLiteral("name")); }
  void setName(const QString &name) { setText(QStringLiteral("name"), name); }
  // The whole local identifier, suffix included.
  QString uuid() const { return text(QStringLiteral("uuid")); }
  void setUuid(const QString &uuid) { setText(QStringLiteral("uuid"), uuid); }
  std::shared_ptr<KLXScriptFolder> parentFolder() const;
  void setParentFolder(const std::shared_ptr<KLXScriptFolder> &folder);

protected:
  // The unique-ID specifier of the identifier, of the class the registered model gives `className` (0 when it gives
  // none), inside the parent folder or the application.
  static std::shared_ptr<AUObjectSpecifier> specifierForUuid(const QString &className, const QString &uuid,
                                                             const std::shared_ptr<KLXScriptFolder> &parent);
};

class KLXScriptAlbum : public KLXScriptContainer
{
public:
  using KLXScriptContainer::KLXScriptContainer;
  QString className() const override { return QStringLiteral("KLXScriptAlbum"); }

  // The album with the identifier inside the folder (none: in the application).
  static std::shared_ptr<KLXScriptAlbum> withUuid(const QString &uuid, const std::shared_ptr<KLXScriptFolder> &parent);
  // The album of a store album, along its folder path; a parent that is the store's root list is left out.
  static std::shared_ptr<KLXScriptAlbum> withCollection(const KLCollection &collection);

  QList<std::shared_ptr<KLXScriptMediaItem>> mediaItems() const;
  void setMediaItems(const QList<std::shared_ptr<KLXScriptMediaItem>> &mediaItems);

  // Not yet started operations that add the media items to this album, in the order given, and delete this album.
  std::shared_ptr<CUAppleEventOperation>
  operationToAdd(const QList<std::shared_ptr<KLXScriptMediaItem>> &mediaItems) const;
  std::shared_ptr<CUAppleEventOperation> operationToDelete() const;
};

class KLXScriptFolder : public KLXScriptContainer
{
public:
  using KLXScriptContainer::KLXScriptContainer;
  QString className() const override { return QStringLiteral("KLXScriptFolder"); }

  static std::shared_ptr<KLXScriptFolder> withUuid(const QString &uuid, const std::shared_ptr<KLXScriptFolder> &parent);
  // The folder of a store folder, along its folder path.
  static std::shared_ptr<KLXScriptFolder> withCollectionList(const KLCollection &folder);

  QList<std::shared_ptr<KLXScriptContainer>> childContainers() const;
  void setChildContainers(const QList<std::shared_ptr<KLXScriptContainer>> &children);
};

class KLXScriptMediaItem : public KLXScriptObject
{
public:
  explicit KLXScriptMediaItem(std::shared_ptr<AUObjectSpecifier> specifier);
  QString className() const override { return QStringLiteral("KLXScriptMediaItem"); }

  // The media item with the identifier in the application; always of class "IPmi".
  static std::shared_ptr<KLXScriptMediaItem> withUuid(const QString &uuid);

  QString comment() const { return text(QStringLiteral("comment")); }
  void setComment(const QString &comment) { setText(QStringLiteral("comment"), comment); }
  QDateTime date() const { return valueForSlot(QStringLiteral("date")).toDateTime(); }
  void setDate(const QDateTime &date) { setValueForSlot(QStringLiteral("date"), date.isValid() ? date : QVariant()); }
  // A boolean, or an invalid QVariant when never read.
  QVariant favorite() const { return valueForSlot(QStringLiteral("favorite")); }
  bool favoriteValue() const { return favorite().toBool(); }
  void setFavoriteValue(bool favorite) { setValueForSlot(QStringLiteral("favorite"), favorite); }
  QString filename() const { return text(QStringLiteral("filename")); }
  void setFilename(const QString &filename) { setText(QStringLiteral("filename"), filename); }
  // As the photo application answers it.
  QVariant keywords() const { return valueForSlot(QStringLiteral("keywords")); }
  void setKeywords(const QVariant &keywords) { setValueForSlot(QStringLiteral("keywords"), keywords); }
  QVariantList location() const { return valueForSlot(QStringLiteral("location")).toList(); }
  void setLocation(const QVariant &location) { setValueForSlot(QStringLiteral("location"), location); }
  QString name() const { return text(QStringLiteral("name")); }
  void setName(const QString &name) { setText(QStringLiteral("name"), name); }
  QString uuid() const { return text(QStringLiteral("uuid")); }
  void setUuid(const QString &uuid) { setText(QStringLiteral("uuid"), uuid); }

  // The file a caller attaches (the import pipeline's file to import); never sent to the photo application.
  QUrl masterURL() const { return m_masterURL.get(); }
  void setMasterURL(const QUrl &url) { m_masterURL.set(url); }

  // A photo's date as the photo application's scripting interface takes it: the image date plus the zone's offset
  // now, less an hour when summer time is in effect at the system date, plus an hour when it is at the image date.
  // With the current date as system date that is the image's wall-clock time in the zone, written as if it were GMT
  // (exactly so for zones whose summer time is one hour).
  static QDateTime scriptDateForImageDate(const QDateTime &imageDate, const QTimeZone &systemTimeZone,
                                          const QDateTime &systemDate);

private:
  RLSynchronized<QUrl> m_masterURL;
};

class KLXScriptMoment : public KLXScriptObject
{
public:
  using KLXScriptObject::KLXScriptObject;
  QString className() const override { return QStringLiteral("KLXScriptMoment"); }

  QString name() const { return text(QStringLiteral("name")); }
  QString uuid() const { return text(QStringLiteral("uuid")); }
  QList<std::shared_ptr<KLXScriptMediaItem>> photos() const;
  void setPhotos(const QList<std::shared_ptr<KLXScriptMediaItem>> &photos);
};

} // namespace velmora
