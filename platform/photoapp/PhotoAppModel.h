#pragma once

// The scripting objects of the stand-in photo application, served from its open library (the vocabulary is listed
// in docs/architecture/photo-application.md):
//
//   application 'capp'  'pnam' name, 'vers' version; elements media items, albums, folders, containers, moments
//   media item 'IPmi'   'pnam' title, 'ID  ' id, 'filn' file name, 'favo' favourite, 'IPkw' keywords (list of texts),
//                       'IPde' description (the caption; also 'comt', comment), 'IPdt' date (the photo's own
//                       wall-clock time), 'IPlo' location ({latitude, longitude}, empty when none)
//   album 'IPal', folder 'IPfd', container 'IPct' (albums and folders together)   'pnam', 'ID  '
//   moment 'IPmo'       'pnam', 'ID  '; elements media items
//
// The application holds every visible media item, the top-level albums, folders and containers, and the moments; a
// folder holds its children, an album and a moment their visible members. Objects are reached by index (1-based,
// negative from the end), 'all ', name or unique id. Ids are local identifiers: the uuid followed by "/L0/001" for
// a media item, "/L0/040" for an album, "/L0/020" for a folder (a moment's is its uuid); a bare uuid is taken too.
// An id in the application is found anywhere in the library, in a folder among the folder's children. Replies name
// objects by unique-id specifiers carrying the whole identifier.
//
// Events: count ('core'/'cnte'), get and set ('core'/'getd', 'core'/'setd'), make ('core'/'crel': 'kocl' IPal or
// IPfd, 'naME', 'atFD' a folder), add ('IPXS'/'addp': '----' media items, 'toAl' an album) and delete ('core'/'delo'
// or 'IPXS'/'delo': albums and folders). Every change is written through the library's writer in one transaction,
// after every object it names has been found, so a request that fails changes nothing.
//
// Counts and names are those any reader of the library sees: the photo-library layer's visible assets, and its
// albums and folders that are not in the trash.

#include "appleevents/AUAppleEvent.h"
#include "platform/photoapp/PhotoAppIdentity.h"
#include "platform/photolibrary/PhotoLibrary.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

namespace velmora::photolibrary {
class LibraryWriter;
}

namespace velmora::photoapp {

inline constexpr DescType cApplication = AUCode("capp");
inline constexpr DescType cMediaItem = AUCode("IPmi");
inline constexpr DescType cContainer = AUCode("IPct");
inline constexpr DescType cAlbum = AUCode("IPal");
inline constexpr DescType cFolder = AUCode("IPfd");
inline constexpr DescType pName = AUCode("pnam");
inline constexpr DescType pVersion = AUCode("vers");
inline constexpr DescType pID = AUCode("ID  ");
inline constexpr DescType pFilename = AUCode("filn");
inline constexpr DescType pFavorite = AUCode("favo");
inline constexpr DescType cMoment = AUCode("IPmo");
inline constexpr DescType pKeywords = AUCode("IPkw");
inline constexpr DescType pDescription = AUCode("IPde");
inline constexpr DescType pComment = AUCode("comt");
inline constexpr DescType pDate = AUCode("IPdt");
inline constexpr DescType pLocation = AUCode("IPlo");

inline constexpr AEEventClass kPhotosSuite = AUCode("IPXS");
inline constexpr AEEventID kAECreateElement = AUCode("crel");
inline constexpr AEEventID kAEDelete = AUCode("delo");
inline constexpr AEEventID kAEAddItems = AUCode("addp");
inline constexpr AEKeyword keyName = AUCode("naME");
inline constexpr AEKeyword keyAtFolder = AUCode("atFD");
inline constexpr AEKeyword keyToAlbum = AUCode("toAl");

// Error numbers of the replies.
inline constexpr qint32 errAENoSuchObject = -1728;
inline constexpr qint32 errAEParamMissed = -1715;
inline constexpr qint32 errAEEventNotHandled = -1708;
inline constexpr qint32 errAEEventFailed = -10000;
inline constexpr qint32 errAENotModifiable = -10003;
inline constexpr qint32 errAEWriteDenied = -10006;
inline constexpr qint32 errAECantHandleClass = -10010;

// "UUID/L0/001" and the like; the text before the first "/" is the uuid.
QString localIdentifier(DescType objectClass, const QString &uuid);

class PhotoAppModel
{
public:
  explicit PhotoAppModel(Identity identity) : m_identity(std::move(identity)) {}

  // Serves the library (null: none open). Reads its objects at once.
  RLResult<> setLibrary(std::unique_ptr<photolibrary::PhotoLibrary> library);
  QString libraryPath() const;
  // Until the library has loaded, counts are 0 and objects are not found.
  void setLoaded(bool loaded);
  bool isLoaded() const;

  // The reply to an event of the vocabulary; an error reply (-1708) for any other.
  std::shared_ptr<AUAppleEvent> answer(AUAppleEvent &event, const Controls &controls);

private:
  struct Item
  {
    QString uuid;
    QString title;
    QString filename;
    bool favorite = false;
    QStringList keywords;
    QString caption;
    std::optional<QDateTime> date; // wall-clock time where the photo was taken, as a UTC value
    std::optional<double> latitude;
    std::optional<double> longitude;
  };
  struct Moment
  {
    QString uuid;
    QString title;
    QStringList members; // visible media items, in date order
  };
  struct Collection
  {
    QString uuid;
    QString title;
    bool folder = false;
    QStringList children; // a folder's, in its order
    QStringList members;  // an album's visible media items, in its order
  };
  enum class Kind { Application, Item, Album, Folder, Moment };
  struct Ref
  {
    Kind kind = Kind::Application;
    QString uuid;
  };
  struct Failure
  {
    qint32 code = errAENoSuchObject;
    QString text;
  };
  using Reply = std::shared_ptr<AUAppleEvent>;

  RLResult<> reload();
  RLResult<> readMoments();
  void answerCount(AUAppleEvent &event, const Controls &controls, const Reply &reply);
  void answerGetOrSet(AUAppleEvent &event, const Reply &reply);
  void answerMake(AUAppleEvent &event, const Reply &reply);
  void answerAdd(AUAppleEvent &event, const Reply &reply);
  void answerDelete(AUAppleEvent &event, const Reply &reply);
  // Runs one write of the library's writer and reads the library again; false with the failure otherwise.
  bool write(const std::function<RLResult<>(photolibrary::LibraryWriter &)> &body, Failure *failure);
  // Whether an id text names the object (its whole local identifier or its bare uuid).
  bool identifies(const Ref &ref, const QString &id) const;
  std::optional<Ref> findById(DescType elementClass, const QString &id) const;
  QString nameOf(const Ref &ref) const;
  QList<Ref> elements(const Ref &container, DescType elementClass, bool *known) const;
  std::optional<QList<Ref>> resolve(const AUDescriptorPtr &specifier, bool *many, Failure *failure);
  // Every object of a specifier or of a list of specifiers, in order.
  std::optional<QList<Ref>> resolveEach(const AUDescriptorPtr &descriptor, Failure *failure);
  std::optional<AUDescriptorPtr> property(const Ref &ref, DescType code, Failure *failure) const;
  // Sets the property of every object in one write.
  bool setProperty(const QList<Ref> &refs, DescType code, const AUDescriptorPtr &value, Failure *failure);
  static void fail(const Reply &reply, const Failure &failure);
  AUDescriptorPtr specifierFor(const Ref &ref) const;
  DescType classOf(const Ref &ref) const;

  const Identity m_identity;
  mutable std::mutex m_lock; // held for a whole event answer, whose helpers reach the fields below directly
  std::unique_ptr<photolibrary::PhotoLibrary> m_library;
  bool m_loaded = false;
  QList<Item> m_items;
  QHash<QString, qsizetype> m_itemIndex;
  QList<Collection> m_collections;
  QHash<QString, qsizetype> m_collectionIndex;
  QStringList m_topLevel;
  QList<Moment> m_moments;
  QHash<QString, qsizetype> m_momentIndex;
};

} // namespace velmora::photoapp
