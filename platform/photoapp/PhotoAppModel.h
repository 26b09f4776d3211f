#pragma once

// The scripting objects of the stand-in photo application, served from its open library: the application
// ('capp': 'pnam' name, 'vers' version), media items ('IPmi': 'pnam' title, 'ID  ' uuid, 'filn' file name, 'favo'
// favourite, 'keyw' keywords), albums ('IPal') and folders ('IPfd') ('pnam', 'ID  '), and containers ('IPct',
// albums and folders together). Every object answers 'pcls'. Elements: the application holds every visible media
// item and the top-level albums, folders and containers; a folder holds its children; an album its visible
// members. Objects are reached by index (1-based, negative from the end), 'all ', name or unique id (an id is
// found anywhere in the library) and are answered as unique-id specifiers. Names of albums, folders and media
// items, and favourites, can be set; they are written to the library through its writer.
//
// Counts and names are those any reader of the library sees: the photo-library layer's visible assets, and its
// albums and folders that are not in the trash.

#include "appleevents/AUAppleEvent.h"
#include "platform/photoapp/PhotoAppIdentity.h"
#include "platform/photolibrary/PhotoLibrary.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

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
inline constexpr DescType pKeywords = AUCode("keyw");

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

  // The reply to a count, get or set event; null for other events.
  std::shared_ptr<AUAppleEvent> answer(AUAppleEvent &event, const Controls &controls);

private:
  struct Item
  {
    QString uuid;
    QString title;
    QString filename;
    bool favorite = false;
    QStringList keywords;
  };
  struct Collection
  {
    QString uuid;
    QString title;
    bool folder = false;
    QStringList children; // a folder's, in its order
    QStringList members;  // an album's visible media items, in its order
  };
  enum class Kind { Application, Item, Album, Folder };
  struct Ref
  {
    Kind kind = Kind::Application;
    QString uuid;
  };
  struct Failure
  {
    qint32 code = -1728;
    QString text;
  };

  RLResult<> reload();
  QList<Ref> elements(const Ref &container, DescType elementClass, bool *known) const;
  std::optional<QList<Ref>> resolve(const AUDescriptorPtr &specifier, bool *many, Failure *failure);
  std::optional<AUDescriptorPtr> property(const Ref &ref, DescType code, Failure *failure) const;
  bool setProperty(const Ref &ref, DescType code, const AUDescriptorPtr &value, Failure *failure);
  AUDescriptorPtr specifierFor(const Ref &ref) const;
  DescType classOf(const Ref &ref) const;

  const Identity m_identity;
  mutable std::mutex m_lock;
  std::unique_ptr<photolibrary::PhotoLibrary> m_library;
  bool m_loaded = false;
  QList<Item> m_items;
  QHash<QString, qsizetype> m_itemIndex;
  QList<Collection> m_collections;
  QHash<QString, qsizetype> m_collectionIndex;
  QStringList m_topLevel;
};

} // namespace velmora::photoapp
