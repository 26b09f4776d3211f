#pragma once

#include "appfoundation/values/KLEntity.h"
#include "foundation/core/RLResult.h"
#include "librarystore/KLLibraryStoreTypes.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

// Which objects of one library a load may show: per entity kind an optional set of uuids. A kind without a set is
// unrestricted; a kind with a set admits exactly its uuids (an empty set admits nothing). The restricted stores use
// two kinds: album (albums and folders alike) and photo (photos and videos alike).
//
// A plain value holder, changed by one thread at a time. Copies (copy construction and assignment) take the sets but
// never the logger: a copy starts without one.
class KLLoadRestriction
{
public:
  KLLoadRestriction() = default;
  KLLoadRestriction(const KLLoadRestriction &other) : m_objectUuidsToLoad(other.m_objectUuidsToLoad) {}
  KLLoadRestriction &operator=(const KLLoadRestriction &other);

  // The containers' uuids (with every album and folder below a folder) as the album set, the photos of each
  // container as the photo set; an entity whose set would be empty is left without one.
  static KLLoadRestriction withContainers(const std::vector<KLCollectionPtr> &containers);
  // The photos' uuids as the photo set, and an empty album set.
  static KLLoadRestriction withPhotos(const std::vector<KLAssetPtr> &photos);
  static KLLoadRestriction withPhotoUuids(const QSet<QString> &photoUuids);

  std::optional<QSet<QString>> objectUuidsToLoad(KLEntity entity) const;
  // None for a name that is no entity's.
  std::optional<QSet<QString>> objectUuidsToLoadForEntityName(const QString &entityName) const;
  bool shouldLoadObjectWithUuid(const QString &uuid, KLEntity entity) const;
  // False for a name that is no entity's.
  bool shouldLoadObjectWithUuid(const QString &uuid, const QString &entityName) const;

  // Replaces the entity's set and logs the new set at debug level when a logger is set.
  void setObjectUuidsToLoad(const QSet<QString> &uuids, KLEntity entity);
  // Fails with "Could not set load restriction for unknown entity named <name>" and changes nothing for a name that
  // is no entity's; writes no log line.
  RLResult<> setObjectUuidsToLoadForEntityName(const QSet<QString> &uuids, const QString &entityName);
  // The entity's set (empty when it has none) joined with the uuids, stored through setObjectUuidsToLoad.
  void addObjectUuidsToLoad(const QSet<QString> &uuids, KLEntity entity);
  // Fails with "Could not add to load restriction for unknown entity name <name>" for a name that is no entity's.
  RLResult<> addObjectUuidsToLoadForEntityName(const QSet<QString> &uuids, const QString &entityName);
  // The photo set becomes the uuids, the album set empty (both logged).
  void restrictToCopyPhotoUuids(const QSet<QString> &photoUuids);
  // Each set given replaces that entity's set; an absent one leaves it as it is.
  void restrictToCopyAlbumUuids(const std::optional<QSet<QString>> &albumUuids,
                                const std::optional<QSet<QString>> &photoUuids);

  // Completion against a library: the album set (created, empty, when there is none) gains every album and folder
  // below each allowed folder the store knows. Unknown uuids stay.
  void determineChildCollections(KLLibraryStore &libraryStore);
  // Without a photo set but with an album set: the photo set becomes the photos of every allowed album or folder
  // the store knows (possibly none).
  void determinePhotoUuidsFromAlbums(KLLibraryStore &libraryStore);

  const std::shared_ptr<RLLogger> &logger() const { return m_logger; }
  void setLogger(std::shared_ptr<RLLogger> logger) { m_logger = std::move(logger); }

  // "objectUuidsToLoad": entity name to that entity's uuids, sorted.
  QVariantMap debugDictionary() const;
  // The debug dictionary as pretty-printed JSON.
  QString description() const;

private:
  QHash<KLEntity, QSet<QString>> m_objectUuidsToLoad;
  std::shared_ptr<RLLogger> m_logger;
};

} // namespace velmora
