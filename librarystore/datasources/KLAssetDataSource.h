#pragma once

// The model behind every photo grid and list: an ordered list of assets read by position, with what the views need
// beside it, and the observers told when the list or its loading progress changes.

#include "appfoundation/library/KLLibraryDescriptor.h"
#include "foundation/core/RLIndexSet.h"
#include "foundation/core/RLSynchronized.h"
#include "librarystore/KLLibraryStoreTypes.h"
#include "librarystore/objects/KLSortDescriptors.h"
#include "librarystore/store/KLLibraryStoreGroup.h"

#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {

class KLAssetDataSource;
class KLFetchResultChangeDetails;
class RLProgressNode;

// A view or data source that follows a data source. Absent change details mean "re-read everything".
class KLAssetDataSourceChangeObserver
{
public:
  virtual ~KLAssetDataSourceChangeObserver() = default;
  virtual QString id() const = 0;
  virtual void assetDataSourceDidChange(const std::shared_ptr<KLAssetDataSource> &dataSource,
                                        const std::optional<KLFetchResultChangeDetails> &changeDetails) = 0;
  virtual void assetDataSourceDidUpdateProgress(const std::shared_ptr<KLAssetDataSource> &dataSource,
                                                const std::shared_ptr<RLProgressNode> &progress) = 0;
};

// Used on the main thread only; nothing here locks. A position outside 0 … assetCount()-1 answers null: positions
// can go stale through outside events (an asset deleted elsewhere, a list dropped for a reload), and a view that
// asks for one shows nothing there instead of ending the program. Progress changes are told to the observers.
class KLAssetDataSource : public std::enable_shared_from_this<KLAssetDataSource>
{
public:
  using Observer = KLAssetDataSourceChangeObserver;
  virtual ~KLAssetDataSource() = default;

  virtual qint64 assetCount() const = 0;
  virtual KLAssetPtr assetAtIndex(qint64 index) const = 0;
  virtual std::optional<KLKeySortDescriptor> photoSortDescriptor() const = 0;
  virtual bool canSortManually() const = 0;
  // The current load's progress, or a message (a failure, "No photos found"); none otherwise.
  virtual std::shared_ptr<RLProgressNode> progress() const = 0;
  virtual void startLoading() = 0;
  virtual void cancelLoading() = 0;
  virtual std::optional<KLLibraryDescriptor> libraryDescriptor() const = 0;
  virtual KLLibraryStoreGroup libraryStoreGroup() const = 0;
  virtual std::shared_ptr<RLLogger> logger() const { return m_logger; }
  virtual void setLogger(std::shared_ptr<RLLogger> logger) { m_logger = std::move(logger); }
  // A new, independent data source over the same content; observers are not copied.
  virtual std::shared_ptr<KLAssetDataSource> createCopy() const = 0;
  // A copy that background work may read while this one is used on the main thread: it shares no store object with
  // this one where the data source reads a store.
  virtual std::shared_ptr<KLAssetDataSource> createIsolatedCopy() const { return createCopy(); }
  virtual bool canEditAssets(const RLIndexSet &indexes) const = 0;
  virtual bool canDeleteAssets() const = 0;
  virtual QString className() const = 0;
  // {"__self__": shortDescription()}; data sources add their entries.
  virtual QVariantMap debugDictionary() const;
  // "<ClassName: 0x…>"
  QString shortDescription() const;
  QString jsonDescription() const;

  // Kept weakly under the observer's id; an observer under the same id is replaced.
  void addObserver(const std::shared_ptr<Observer> &observer);
  void removeObserver(const QString &id);
  // Live observers, in the order they were added.
  std::vector<std::shared_ptr<Observer>> liveObservers() const;
  // Calls every observer alive now, in order; changes of the table made meanwhile do not change this call.
  void notifyObservers(const std::optional<KLFetchResultChangeDetails> &changeDetails);
  void notifyObservers(const std::shared_ptr<RLProgressNode> &progress);

  // Positions whose asset has one of the identifiers (every position of an asset that appears more than once).
  RLIndexSet indexesForIdentifiers(const std::vector<KLObjectIdentifier> &identifiers) const;
  // The assets at the positions, ascending; positions with no asset are left out.
  std::vector<KLAssetPtr> assetsAtIndexes(const RLIndexSet &indexes) const;
  KLAssetPtr firstAsset() const { return assetCount() > 0 ? assetAtIndex(0) : nullptr; }
  // Positions 0 … while below the count read at each step; missing assets are left out.
  std::vector<KLAssetPtr> allAssets() const;

protected:
  // After every change of the observer table.
  virtual void observersDidChange() {}
  // Drops released observers; true when some are left.
  bool pruneObservers();

private:
  std::vector<std::pair<QString, std::weak_ptr<Observer>>> m_observers;
  std::shared_ptr<RLLogger> m_logger;
};

// The process-wide logger of the data-source layer (category "KLAssetDataSource"), made once.
std::shared_ptr<RLLogger> KLAssetDataSourceLogger();

// No assets.
class KLEmptyAssetDataSource final : public KLAssetDataSource
{
public:
  explicit KLEmptyAssetDataSource(std::optional<KLLibraryDescriptor> libraryDescriptor = std::nullopt,
                                  std::optional<KLLibraryStoreGroup> libraryStoreGroup = std::nullopt)
      : m_libraryDescriptor(std::move(libraryDescriptor)),
        m_group(std::move(libraryStoreGroup).value_or(KLLibraryStoreGroup()))
  {}
  qint64 assetCount() const override { return m_assetCount; }
  void setAssetCount(qint64 count) { m_assetCount = count; }
  KLAssetPtr assetAtIndex(qint64) const override { return nullptr; }
  std::optional<KLKeySortDescriptor> photoSortDescriptor() const override { return m_sortDescriptor; }
  void setPhotoSortDescriptor(std::optional<KLKeySortDescriptor> descriptor) { m_sortDescriptor = descriptor; }
  bool canSortManually() const override { return false; }
  std::shared_ptr<RLProgressNode> progress() const override { return m_progress; }
  void setProgress(std::shared_ptr<RLProgressNode> progress) { m_progress = std::move(progress); }
  void startLoading() override {}
  void cancelLoading() override {}
  std::optional<KLLibraryDescriptor> libraryDescriptor() const override { return m_libraryDescriptor; }
  KLLibraryStoreGroup libraryStoreGroup() const override { return m_group; }
  // Same library descriptor, a new group with no stores.
  std::shared_ptr<KLAssetDataSource> createCopy() const override;
  bool canEditAssets(const RLIndexSet &) const override { return false; }
  bool canDeleteAssets() const override { return false; }
  QString className() const override { return QStringLiteral("KLEmptyAssetDataSource"); }

private:
  qint64 m_assetCount = 0;
  std::optional<KLLibraryDescriptor> m_libraryDescriptor;
  KLLibraryStoreGroup m_group;
  std::optional<KLKeySortDescriptor> m_sortDescriptor;
  std::shared_ptr<RLProgressNode> m_progress;
};

// A fixed list of assets, sorted once at construction when a descriptor is given (equal assets keep their order;
// repeats stay).
class KLPhotoListDataSource final : public KLAssetDataSource
{
public:
  KLPhotoListDataSource(std::vector<KLAssetPtr> photos, std::optional<KLLibraryDescriptor> libraryDescriptor,
                        std::optional<KLKeySortDescriptor> sortDescriptor);
  const std::vector<KLAssetPtr> &photos() const { return m_photos; }
  const std::vector<KLAssetPtr> &orderedPhotos() const { return m_ordered; }
  qint64 assetCount() const override { return qint64(m_ordered.size()); }
  KLAssetPtr assetAtIndex(qint64 index) const override;
  std::optional<KLKeySortDescriptor> photoSortDescriptor() const override { return m_sortDescriptor; }
  bool canSortManually() const override { return false; }
  std::shared_ptr<RLProgressNode> progress() const override { return nullptr; }
  void startLoading() override {}
  void cancelLoading() override {}
  std::optional<KLLibraryDescriptor> libraryDescriptor() const override { return m_libraryDescriptor; }
  // One store per library, the first met, no destination.
  KLLibraryStoreGroup libraryStoreGroup() const override { return m_group; }
  std::shared_ptr<KLAssetDataSource> createCopy() const override;
  bool canEditAssets(const RLIndexSet &) const override { return false; }
  // The first photo's store decides; false without photos.
  bool canDeleteAssets() const override;
  QString className() const override { return QStringLiteral("KLPhotoListDataSource"); }

private:
  std::vector<KLAssetPtr> m_photos;
  std::optional<KLLibraryDescriptor> m_libraryDescriptor;
  std::optional<KLKeySortDescriptor> m_sortDescriptor;
  KLLibraryStoreGroup m_group;
  std::vector<KLAssetPtr> m_ordered;
};

} // namespace velmora
