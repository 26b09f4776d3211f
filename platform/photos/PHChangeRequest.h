#pragma once

// Change requests: made only inside a change block (PHPhotoLibrary::performChanges), which applies them when the
// block returns. Making one outside a change block is a programming error (std::logic_error). Requests record
// what to do; nothing reaches the library before the block has returned, and then all of it or none.
//
// Index-based requests follow the mutable-array rules exactly, on the list of the album's assets or the folder's
// children as it stands when the request is applied (or the list given with changeRequestFor...(x, list)):
//   insert: objects[k] goes to indexes' k-th index, ascending, each after the earlier insertions;
//   remove: the objects at the indexes of the list as it stands; replace: in place, one object per index;
//   move: the objects at the indexes are taken out and put back, in their order, starting at `toIndex` of the
//   list without them. An index outside the list fails the whole change block.

#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHObject.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <memory>
#include <optional>

namespace velmora {

namespace photos_detail {
class ChangeTransaction;
struct RequestState;
} // namespace photos_detail

// Objects a request takes: assets, collections or placeholders of objects made in the same block.
using PHObjectList = QList<std::shared_ptr<const PHObject>>;

template <class List>
PHObjectList PHObjects(const List &objects)
{
  PHObjectList out;
  for (const auto &object : objects)
    out.append(object);
  return out;
}
template <class T>
PHObjectList PHObjects(const PHFetchResult<T> &result)
{
  PHObjectList out;
  for (qsizetype i = 0; i < result.count(); ++i)
    out.append(result.objectAtIndex(i));
  return out;
}

class PHChangeRequestBase
{
public:
  virtual ~PHChangeRequestBase();
  PHChangeRequestBase(const PHChangeRequestBase &) = delete;
  PHChangeRequestBase &operator=(const PHChangeRequestBase &) = delete;
  QString description() const;

protected:
  explicit PHChangeRequestBase(std::shared_ptr<photos_detail::RequestState> state);
  std::shared_ptr<photos_detail::RequestState> m_state;
};

class PHAssetChangeRequest : public PHChangeRequestBase
{
public:
  ~PHAssetChangeRequest() override;

  static std::shared_ptr<PHAssetChangeRequest> changeRequestForAsset(const PHAsset &asset);
  // Deleting moves the assets to the library's trash ("Recently Deleted"); undeleting brings them back.
  static void deleteAssets(const PHObjectList &assets);
  static void deleteAssets(const PHFetchResult<PHAsset> &assets) { deleteAssets(PHObjects(assets)); }
  static void undeleteAssets(const PHObjectList &assets);

  void setFavorite(bool favorite);
  // An empty title clears it.
  void setTitle(const QString &title);
  // The asset's keywords become exactly these (order and repetitions do not matter); keywords that do not exist
  // yet are made.
  void setKeywordTitles(const QStringList &keywordTitles);

protected:
  explicit PHAssetChangeRequest(std::shared_ptr<photos_detail::RequestState> state);
  friend class photos_detail::ChangeTransaction;
};

struct PHAssetResourceCreationOptions
{
  QString originalFilename;      // the name the asset was imported from; the source file's name when empty
  QString uniformTypeIdentifier; // the file's type; read from the file when empty
  // The caller gives the file away: it is moved into the library (linked, and removed from its place once the
  // change is saved) instead of copied.
  bool shouldMoveFile = false;
  qint64 burstPickType = 0; // the asset's place in a burst, the system's burst pick type (0: not in a burst)
};

class PHAssetCreationRequest : public PHAssetChangeRequest
{
public:
  ~PHAssetCreationRequest() override;

  static std::shared_ptr<PHAssetCreationRequest> creationRequestForAsset();
  // Which combinations of resource types one request may add: exactly one photo or one video here.
  static bool supportsAssetResourceTypes(const QList<PHAssetResourceType> &types);

  void addResourceWithType(PHAssetResourceType type, const QString &fileURL,
                           const PHAssetResourceCreationOptions &options = {});
  void addResourceWithType(PHAssetResourceType type, const QByteArray &data,
                           const PHAssetResourceCreationOptions &options = {});
  std::shared_ptr<const PHObjectPlaceholder> placeholderForCreatedAsset() const;

  // Values the new asset gets instead of those its file carries.
  void setCreationDate(const QDateTime &date);
  // The capture time zone; its offset at `date` (or at the creation date when no date is given) is stored.
  void setTimeZone(const QTimeZone &timeZone, const std::optional<QDateTime> &date);
  void setAssetDescription(const QString &caption);
  void setLocation(const std::optional<CLLocation> &location);
  void setOriginalResourceChoice(qint64 choice);

private:
  explicit PHAssetCreationRequest(std::shared_ptr<photos_detail::RequestState> state);
  friend class photos_detail::ChangeTransaction;
};

class PHAssetCollectionChangeRequest : public PHChangeRequestBase
{
public:
  ~PHAssetCollectionChangeRequest() override;

  // A new regular album at the end of the library's top-level album folder.
  static std::shared_ptr<PHAssetCollectionChangeRequest>
  creationRequestForAssetCollectionWithTitle(const QString &title);
  // Null for a collection whose content cannot be changed (smart albums).
  static std::shared_ptr<PHAssetCollectionChangeRequest>
  changeRequestForAssetCollection(const PHAssetCollection &collection);
  // Index-based requests then refer to `assets`, which must be the album's current assets.
  static std::shared_ptr<PHAssetCollectionChangeRequest>
  changeRequestForAssetCollection(const PHAssetCollection &collection, const PHFetchResult<PHAsset> &assets);
  // Deleting moves albums to the trash; undeleting brings them back.
  static void deleteAssetCollections(const PHObjectList &collections);
  static void undeleteAssetCollections(const PHObjectList &collections);

  std::shared_ptr<const PHObjectPlaceholder> placeholderForCreatedAssetCollection() const;
  void setTitle(const QString &title);
  // Assets already in the album stay where they are.
  void addAssets(const PHObjectList &assets);
  void insertAssets(const PHObjectList &assets, const RLIndexSet &indexes);
  void removeAssets(const PHObjectList &assets);
  void removeAssetsAtIndexes(const RLIndexSet &indexes);
  void replaceAssetsAtIndexes(const RLIndexSet &indexes, const PHObjectList &assets);
  void moveAssetsAtIndexes(const RLIndexSet &fromIndexes, qsizetype toIndex);

private:
  explicit PHAssetCollectionChangeRequest(std::shared_ptr<photos_detail::RequestState> state);
  friend class photos_detail::ChangeTransaction;
};

class PHCollectionListChangeRequest : public PHChangeRequestBase
{
public:
  ~PHCollectionListChangeRequest() override;

  // A new folder at the end of the library's top-level album folder.
  static std::shared_ptr<PHCollectionListChangeRequest> creationRequestForCollectionListWithTitle(const QString &title);
  static std::shared_ptr<PHCollectionListChangeRequest> changeRequestForCollectionList(const PHCollectionList &list);
  // Index-based requests then refer to `childCollections`, which must be the folder's current children.
  static std::shared_ptr<PHCollectionListChangeRequest>
  changeRequestForCollectionList(const PHCollectionList &list, const PHFetchResult<PHCollection> &childCollections);
  static void deleteCollectionLists(const PHObjectList &collectionLists);
  static void undeleteCollectionLists(const PHObjectList &collectionLists);

  std::shared_ptr<const PHObjectPlaceholder> placeholderForCreatedCollectionList() const;
  void setTitle(const QString &title);
  // A child taken from another folder leaves that folder. A child removed from a folder moves to the end of the
  // top-level album folder; nothing can be removed from the top-level folder itself.
  void addChildCollections(const PHObjectList &collections);
  void insertChildCollections(const PHObjectList &collections, const RLIndexSet &indexes);
  void removeChildCollections(const PHObjectList &collections);
  void removeChildCollectionsAtIndexes(const RLIndexSet &indexes);
  void replaceChildCollectionsAtIndexes(const RLIndexSet &indexes, const PHObjectList &collections);
  void moveChildCollectionsAtIndexes(const RLIndexSet &indexes, qsizetype toIndex);

private:
  explicit PHCollectionListChangeRequest(std::shared_ptr<photos_detail::RequestState> state);
  friend class photos_detail::ChangeTransaction;
};

} // namespace velmora
