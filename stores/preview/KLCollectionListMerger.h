#pragma once

// One level of the album tree of a merging transfer: the children of the destination folder and of the
// corresponding source folders, grouped by name (case-sensitive; albums and folders apart).

#include "librarystore/objects/KLCollection.h"
#include "librarystore/store/KLLibraryStoreType.h"

#include <QHash>

#include <memory>
#include <vector>

namespace velmora {

class KLPreviewStore;

// The children of several libraries that share one name.
class KLMergedChild
{
public:
  explicit KLMergedChild(QString name) : m_name(std::move(name)) {}
  virtual ~KLMergedChild() = default;
  const QString &name() const { return m_name; }
  virtual QString description() const { return QStringLiteral("KLMergedChild ") + m_name; }
  virtual KLCollectionPtr previewCollection(KLPreviewStore &previewStore, const KLCollectionPtr &parentCollectionList)
  {
    (void)previewStore;
    (void)parentCollectionList;
    return nullptr;
  }

  std::vector<KLCollectionPtr> sourceCollections;
  KLCollectionPtr destinationCollection;

protected:
  QString describe(const QString &kind) const;

private:
  QString m_name;
};

// Albums of one name: one preview album.
class KLMergedChildCollection final : public KLMergedChild
{
public:
  using KLMergedChild::KLMergedChild;
  QString description() const override { return describe(QStringLiteral("KLMergedChildCollection")); }
  KLCollectionPtr previewCollection(KLPreviewStore &previewStore, const KLCollectionPtr &parentCollectionList) override;
};

// Folders of one name: one preview folder that merges its own children when opened.
class KLMergedChildCollectionList final : public KLMergedChild
{
public:
  using KLMergedChild::KLMergedChild;
  QString description() const override { return describe(QStringLiteral("KLMergedChildCollectionList")); }
  KLCollectionPtr previewCollection(KLPreviewStore &previewStore, const KLCollectionPtr &parentCollectionList) override;
};

// Groups the children of folders by name, in the order the names are first met (the destination is merged first).
// Two destination children of one name stay two children: the sources join the first, and the second keeps its
// own place, so no album of the destination disappears from the preview.
class KLCollectionListMerger
{
public:
  explicit KLCollectionListMerger(std::shared_ptr<RLLogger> logger) : m_logger(std::move(logger)) {}

  void merge(KLCollectionList &collectionList, const KLCollection &listCollection, KLLibraryStoreType storeType);
  void mergeChildCollection(const KLCollectionPtr &child, KLLibraryStoreType storeType);
  void mergeChildCollectionList(const KLCollectionPtr &child, KLLibraryStoreType storeType);
  const std::vector<std::shared_ptr<KLMergedChild>> &mergedChildren() const { return m_mergedChildren; }

  // The preview children of a merged folder: the destination folder and the source folders merged, each merged
  // child made into a preview album or folder.
  static std::vector<KLCollectionPtr> mergedChildren(KLPreviewStore &previewStore,
                                                     const std::vector<KLCollectionPtr> &sourceCollectionLists,
                                                     const KLCollectionPtr &destinationCollectionList,
                                                     const KLCollectionPtr &parentCollectionList);

private:
  template <class Child>
  void mergeChild(QHash<QString, std::shared_ptr<KLMergedChild>> &byName, const KLCollectionPtr &child,
                  KLLibraryStoreType storeType);

  std::shared_ptr<RLLogger> m_logger;
  std::vector<std::shared_ptr<KLMergedChild>> m_mergedChildren;
  QHash<QString, std::shared_ptr<KLMergedChild>> m_childAssetCollectionsByName;
  QHash<QString, std::shared_ptr<KLMergedChild>> m_childCollectionListsByName;
};

} // namespace velmora
