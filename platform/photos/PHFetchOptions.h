#pragma once

// What a fetch selects and how it orders: the predicate, sort descriptors and switches of a fetch.

#include "foundation/core/RLResult.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <memory>
#include <optional>

namespace velmora {

class PHPhotoLibrary;

namespace photos_detail {
struct PredicateNode;
}

// A filter of a fetch, made from a format text of the shapes the system uses:
//   key == value, key != value, key < value (<=, >, >=), key IN list, key BEGINSWITH text, key CONTAINS text,
//   joined by AND, OR (&&, ||), NOT and parentheses. Values are arguments ("%@", "%d", "%i", "%ld", "%lld", "%f"
//   in order, or "%K" for a key) or literals (numbers, quoted texts, TRUE/FALSE, NIL).
// Which keys a fetch allows depends on what it fetches (see docs/architecture/photos.md); a key it does not know
// fails the fetch. Values never become SQL text: they are bound.
class PHPredicate
{
public:
  static RLResult<PHPredicate> predicateWithFormat(const QString &format, const QVariantList &arguments = {});
  const QString &predicateFormat() const { return m_format; }
  QString description() const { return m_format; }
  const std::shared_ptr<const photos_detail::PredicateNode> &root() const { return m_root; }

private:
  PHPredicate() = default;
  QString m_format;
  std::shared_ptr<const photos_detail::PredicateNode> m_root;
};

struct PHSortDescriptor
{
  QString key;
  bool ascending = true;
  bool operator==(const PHSortDescriptor &) const = default;
};

struct PHFetchOptions
{
  // The library a fetch reads. Fetches that take an object read the object's library instead; a fetch without
  // either reads the shared photo library (PHPhotoLibrary::sharedPhotoLibrary), or nothing when none is set.
  std::shared_ptr<PHPhotoLibrary> photoLibrary;
  std::optional<PHPredicate> predicate;
  QList<PHSortDescriptor> sortDescriptors;
  bool includeHiddenAssets = false;
  bool includeAllBurstAssets = false;
  // User smart albums among albums and among the children of folders.
  bool includeUserSmartAlbums = false;
  // Assets in the trash as well (the framework's private switch that counts trashed assets).
  bool includeTrashedAssets = false;
  // Every row whatever its visibility, trash state or kind, for tools that compare a library read through the
  // framework with a direct reading (inspect-library --via photos). Implies the three switches above.
  bool includeAllRows = false;
  // 0: no limit.
  qint64 fetchLimit = 0;
  bool wantsIncrementalChangeDetails = true;

  PHFetchOptions() = default;
  explicit PHFetchOptions(std::shared_ptr<PHPhotoLibrary> library) : photoLibrary(std::move(library)) {}
};

} // namespace velmora
