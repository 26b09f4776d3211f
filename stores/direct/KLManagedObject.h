#pragma once

#include "appfoundation/values/KLAssetCount.h"
#include "foundation/core/RLResult.h"
#include "foundation/core/RLSynchronized.h"
#include "librarystore/KLLibraryStoreTypes.h"
#include "librarystore/objects/KLSortDescriptors.h"
#include "platform/objectgraph/NSFetchRequest.h"
#include "platform/objectgraph/NSManagedObject.h"

#include <QByteArray>
#include <QDateTime>
#include <QStringList>

#include <memory>
#include <optional>

namespace velmora::objectgraph {
class NSManagedObjectContext;
class NSManagedObjectModel;
} // namespace velmora::objectgraph

namespace velmora {

class KLDirectStore;
class RLLogger;
using objectgraph::NSEntityDescription;
using objectgraph::NSManagedObject;
using objectgraph::NSManagedObjectContext;
using objectgraph::NSManagedObjectID;

// The classes of the library database's objects that the direct store reads. Each entity is bound by name to the
// class "VelmoraDirectStore.KLManaged" + entity name, or to the class of its nearest ancestor that has one
// (attachClasses). The accessors read the model's value of the same name; a value the database lacks reads as
// absent (texts, dates, data and numbers) or 0. Nothing is ever set. Reads run on the object's context's queue.
class KLManagedObjectBase : public NSManagedObject
{
public:
  using NSManagedObject::NSManagedObject;

protected:
  QString text(const char *key) const;
  std::optional<QDateTime> date(const char *key) const;
  QByteArray data(const char *key) const;
  std::optional<qint64> number(const char *key) const;
  qint64 integer(const char *key) const { return number(key).value_or(0); }
  double real(const char *key) const;
  bool flag(const char *key) const { return integer(key) != 0; }
  template <class T>
  std::shared_ptr<T> object(const char *key) const
  {
    return std::dynamic_pointer_cast<T>(toOne(QLatin1String(key)));
  }
  template <class T>
  QList<std::shared_ptr<T>> objects(const char *key) const
  {
    QList<std::shared_ptr<T>> out;
    for (const auto &o : toMany(QLatin1String(key)))
      if (auto typed = std::dynamic_pointer_cast<T>(o))
        out.append(typed);
    return out;
  }
};

// The prefix whose removal from a class's full name leaves the entity name.
inline const QString KLManagedClassPrefix = QStringLiteral("VelmoraDirectStore.KLManaged");

class KLManagedObject : public KLManagedObjectBase
{
public:
  using KLManagedObjectBase::KLManagedObjectBase;
  static constexpr const char *fullClassName = "VelmoraDirectStore.KLManagedObject";

  // The entity name of a class of this tree: its full name without KLManagedClassPrefix.
  template <class T>
  static QString entityNameOf()
  {
    return QLatin1String(T::fullClassName).mid(KLManagedClassPrefix.size());
  }
  static QString entityName() { return entityNameOf<KLManagedObject>(); }

  // Binds the model's entities to the classes of this tree, in the model's order: the entity's own class, else
  // the class of its nearest named super-entity that has one, else the class the model names.
  static void attachClasses(objectgraph::NSManagedObjectModel &model);
};

class KLManagedAdditionalAssetAttributes;
class KLManagedAssetDescription;
class KLManagedGenericAlbum;
class KLManagedInternalResource;
class KLManagedKeyword;
class KLManagedFileSystemBookmark;
class KLManagedFileSystemVolume;

class KLManagedAsset : public KLManagedObject
{
public:
  using KLManagedObject::KLManagedObject;
  static constexpr const char *fullClassName = "VelmoraDirectStore.KLManagedAsset";
  static QString entityName() { return entityNameOf<KLManagedAsset>(); }

  std::optional<QDateTime> addedDate() const { return date("addedDate"); }
  qint16 adjustmentsState() const { return qint16(integer("adjustmentsState")); }
  qint16 avalancheKind() const { return qint16(integer("avalancheKind")); }
  qint32 avalanchePickType() const { return qint32(integer("avalanchePickType")); }
  QString avalancheUUID() const { return text("avalancheUUID"); }
  std::optional<QDateTime> dateCreated() const { return date("dateCreated"); }
  qint16 depthType() const { return qint16(integer("depthType")); }
  double duration() const { return real("duration"); }
  bool favorite() const { return flag("favorite"); }
  QString filename() const { return text("filename"); }
  qint16 hdrType() const { return qint16(integer("hdrType")); }
  qint64 height() const { return integer("height"); }
  bool hidden() const { return flag("hidden"); }
  qint16 kind() const { return qint16(integer("kind")); } // 0 photo, 1 video
  qint16 kindSubtype() const { return qint16(integer("kindSubtype")); }
  double latitude() const { return real("latitude"); }
  QByteArray locationData() const { return data("locationData"); }
  double longitude() const { return real("longitude"); }
  QString mediaGroupUuid() const { return text("mediaGroupUuid"); }
  std::optional<QDateTime> modificationDate() const { return date("modificationDate"); }
  qint32 packedBadgeAttributes() const { return qint32(integer("packedBadgeAttributes")); }
  qint16 playbackStyle() const { return qint16(integer("playbackStyle")); }
  qint16 playbackVariation() const { return qint16(integer("playbackVariation")); }
  qint16 savedAssetType() const { return qint16(integer("savedAssetType")); }
  qint16 spatialType() const { return qint16(integer("spatialType")); }
  qint16 trashedState() const { return qint16(integer("trashedState")); } // 0 when not in the trash
  QString uniformTypeIdentifier() const { return text("uniformTypeIdentifier"); }
  QString uuid() const { return text("uuid"); }
  qint16 visibilityState() const { return qint16(integer("visibilityState")); } // 0 when visible
  qint64 width() const { return integer("width"); }
  std::shared_ptr<KLManagedAdditionalAssetAttributes> additionalAttributes() const;
  QList<std::shared_ptr<KLManagedGenericAlbum>> albums() const;
  QList<std::shared_ptr<KLManagedInternalResource>> modernResources() const;

  // The titles of the keywords of the additional attributes, in the keyword set's order; keywords without a title
  // are left out; empty without additional attributes or keywords.
  virtual QStringList keywordTitles() const;
};

// Derives from the platform's class directly: it has no entity name of its own in this tree.
class KLManagedAdditionalAssetAttributes : public KLManagedObjectBase
{
public:
  using KLManagedObjectBase::KLManagedObjectBase;
  static constexpr const char *fullClassName = "VelmoraDirectStore.KLManagedAdditionalAssetAttributes";

  QList<std::shared_ptr<KLManagedKeyword>> keywords() const;
  QString originalFilename() const { return text("originalFilename"); }
  std::optional<qint64> originalFilesize() const { return number("originalFilesize"); }
  QByteArray reverseLocationData() const { return data("reverseLocationData"); }
  bool reverseLocationDataIsValid() const { return flag("reverseLocationDataIsValid"); }
  QString timeZoneName() const { return text("timeZoneName"); }
  std::optional<qint64> timeZoneOffset() const { return number("timeZoneOffset"); }
  QString title() const { return text("title"); }
  std::shared_ptr<KLManagedAssetDescription> assetDescription() const;
};

class KLManagedAssetDescription : public KLManagedObjectBase
{
public:
  using KLManagedObjectBase::KLManagedObjectBase;
  static constexpr const char *fullClassName = "VelmoraDirectStore.KLManagedAssetDescription";
  QString longDescription() const { return text("longDescription"); } // the caption
};

class KLManagedKeyword : public KLManagedObject
{
public:
  using KLManagedObject::KLManagedObject;
  static constexpr const char *fullClassName = "VelmoraDirectStore.KLManagedKeyword";
  static QString entityName() { return entityNameOf<KLManagedKeyword>(); }
  QString title() const { return text("title"); }
};

class KLManagedInternalResource : public KLManagedObject
{
public:
  using KLManagedObject::KLManagedObject;
  static constexpr const char *fullClassName = "VelmoraDirectStore.KLManagedInternalResource";
  static QString entityName() { return entityNameOf<KLManagedInternalResource>(); }
  QString compactUTI() const { return text("compactUTI"); }
  qint64 dataStoreSubtype() const { return integer("dataStoreSubtype"); }
  qint32 resourceType() const { return qint32(integer("resourceType")); }
  qint32 version() const { return qint32(integer("version")); }
  std::shared_ptr<KLManagedFileSystemBookmark> fileSystemBookmark() const;
  std::shared_ptr<KLManagedFileSystemVolume> fileSystemVolume() const;
};

class KLManagedFileSystemVolume : public KLManagedObject
{
public:
  using KLManagedObject::KLManagedObject;
  static constexpr const char *fullClassName = "VelmoraDirectStore.KLManagedFileSystemVolume";
  static QString entityName() { return entityNameOf<KLManagedFileSystemVolume>(); }
  QString name() const { return text("name"); }
  QString uuid() const { return text("uuid"); }
  QString volumeUuidString() const { return text("volumeUuidString"); }
};

class KLManagedFileSystemBookmark : public KLManagedObject
{
public:
  using KLManagedObject::KLManagedObject;
  static constexpr const char *fullClassName = "VelmoraDirectStore.KLManagedFileSystemBookmark";
  static QString entityName() { return entityNameOf<KLManagedFileSystemBookmark>(); }
  QByteArray bookmarkData() const { return data("bookmarkData"); }
  QString pathRelativeToVolume() const { return text("pathRelativeToVolume"); }
};

// Which assets an album shows and how many. Members are picked by `assetsPredicate`; requests and counts take only
// the visible ones (not hidden, not in the trash, visible in the library).
class KLManagedGenericAlbum : public KLManagedObject
{
public:
  using KLManagedObject::KLManagedObject;
  static constexpr const char *fullClassName = "VelmoraDirectStore.KLManagedGenericAlbum";
  static QString entityName() { return entityNameOf<KLManagedGenericAlbum>(); }
  qint16 kind() const { return qint16(integer("kind")); }
  QString title() const { return text("title"); }
  qint16 trashedState() const { return qint16(integer("trashedState")); }
  QByteArray userQueryData() const { return data("userQueryData"); }
  QString uuid() const { return text("uuid"); }

  // The visible photos and videos, two count queries on the album's context at the first read, kept for the
  // object's life (not recounted when the library changes). Zero when the album has no context or either count
  // fails. Any thread.
  KLAssetCount assetCount() const;
  // What selects the members among all assets: the assets whose albums include this one.
  virtual std::shared_ptr<const objectgraph::NSPredicate> assetsPredicate() const;
  // A request for the visible members, limited to photos or videos for those media types (any other type, or
  // none, takes both). On the album's context queue.
  objectgraph::NSFetchRequest fetchRequest(const QList<objectgraph::NSSortDescriptor> &sortDescriptors,
                                           std::optional<PHAssetMediaType> mediaType) const;
  // The visible members, sorted as asked and limited to the media type, as a live fetch result of the store's
  // asset objects; an empty result once the album has no context. On the album's context queue.
  virtual KLFetchResultPtr fetchResult(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                                       std::optional<PHAssetMediaType> mediaType,
                                       const std::shared_ptr<KLDirectStore> &directStore) const;

private:
  mutable RLSynchronized<std::optional<KLAssetCount>> m_assetCount;
};

class KLManagedAlbum : public KLManagedGenericAlbum
{
public:
  using KLManagedGenericAlbum::KLManagedGenericAlbum;
  static constexpr const char *fullClassName = "VelmoraDirectStore.KLManagedAlbum";
  static QString entityName() { return entityNameOf<KLManagedAlbum>(); }
  // The members in the album's own order. A folder, whose entity descends from the generic album and not from the
  // album, has no member list: empty.
  QList<std::shared_ptr<KLManagedAsset>> assets() const;
  // Every member in the album's own order, kept current with the album; neither sorted nor filtered.
  KLFetchResultPtr fetchResult(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                               std::optional<PHAssetMediaType> mediaType,
                               const std::shared_ptr<KLDirectStore> &directStore) const override;
};

class KLManagedFolder : public KLManagedAlbum
{
public:
  using KLManagedAlbum::KLManagedAlbum;
  static constexpr const char *fullClassName = "VelmoraDirectStore.KLManagedFolder";
  static QString entityName() { return entityNameOf<KLManagedFolder>(); }
  QList<std::shared_ptr<KLManagedGenericAlbum>> childCollections() const;
};

// A smart album or a built-in album: its members are what a query selects.
class KLManagedFetchingAlbum : public KLManagedGenericAlbum
{
public:
  using KLManagedGenericAlbum::KLManagedGenericAlbum;
  static constexpr const char *fullClassName = "VelmoraDirectStore.KLManagedFetchingAlbum";
  static QString entityName() { return entityNameOf<KLManagedFetchingAlbum>(); }
  // The album of all photos selects every visible asset; a built-in kind selects by its own condition; any other
  // album (a smart album whose stored query is not read here) by membership.
  std::shared_ptr<const objectgraph::NSPredicate> assetsPredicate() const override;
};

// The predicates albums are built from.
std::shared_ptr<const objectgraph::NSPredicate> KLAlbumMembershipPredicate(const KLManagedGenericAlbum &album);
std::shared_ptr<const objectgraph::NSPredicate> KLAssetVisibilityPredicate();
// What a built-in album of the kind selects; none for a kind that selects by membership or is not built in.
std::shared_ptr<const objectgraph::NSPredicate> KLFetchingAlbumPredicateForKind(qint64 kind);
// A sort of the store's asset keys as the database fetch sorts: "date" becomes "dateCreated" and the application's
// standard comparison the localized standard one; everything else is kept.
KLKeySortDescriptor KLManagedSortDescriptor(const KLKeySortDescriptor &sortDescriptor);

// The logger that travels with a context, or none.
std::shared_ptr<RLLogger> KLContextLogger(const NSManagedObjectContext &context);
// The context's count and fetch, with a debug line before and after each through the context's logger when it has
// one ("Counting …", "Count result …", "Count error …"; "Fetching …", "Fetch result …", "Fetch error …"). A failure
// is passed on unchanged after its line. Run on the context's queue.
RLResult<qint64> KLLoggedCount(NSManagedObjectContext &context, const objectgraph::NSFetchRequest &request);
RLResult<QList<objectgraph::NSManagedObjectPtr>> KLLoggedFetch(NSManagedObjectContext &context,
                                                               const objectgraph::NSFetchRequest &request);

} // namespace velmora
