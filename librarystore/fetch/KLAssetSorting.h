#pragma once

// Ordering assets by a sort descriptor: each asset's value is read once into a key, and keys compare cheaply, so
// merges and sorts of large lists do not read properties or build collation keys per comparison.

#include "librarystore/KLLibraryStoreTypes.h"
#include "librarystore/objects/KLSortDescriptors.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

struct KLObjectProperty;

// An asset's value under one descriptor, ready to compare.
struct KLAssetSortKey
{
  enum class Kind : quint8 { absent, number, real, text, area, other };
  Kind kind = Kind::absent;
  qint64 number = 0;
  double real = 0;
  qint64 width = 0, height = 0;
  QByteArray collation; // texts under the standard comparison: a collation key, compared bytewise
  QString text;         // texts under the default comparison
  QVariant other;
};

// Makes and compares keys for one descriptor. Texts compare literally under the default comparison and as a person
// reads them in the default locale (QCollator's order: case-insensitive, numbers by value) under the standard one;
// absent values come first in ascending order; unknown keys compare as the same. Not shared between threads.
class KLAssetSortKeyMaker
{
public:
  explicit KLAssetSortKeyMaker(std::optional<KLKeySortDescriptor> descriptor);
  ~KLAssetSortKeyMaker();
  KLAssetSortKeyMaker(const KLAssetSortKeyMaker &) = delete;
  KLAssetSortKeyMaker &operator=(const KLAssetSortKeyMaker &) = delete;

  KLAssetSortKey key(const KLAsset &asset) const;
  // -1 when `a` comes first in the descriptor's direction, 1 when `b` does, 0 when they are the same.
  int compare(const KLAssetSortKey &a, const KLAssetSortKey &b) const;
  int compareAssets(const KLAsset &a, const KLAsset &b) const { return compare(key(a), key(b)); }
  // The positions of `keys` in this descriptor's order; equal keys keep their order.
  std::vector<qint64> stableOrder(const std::vector<KLAssetSortKey> &keys) const;

private:
  std::optional<KLKeySortDescriptor> m_descriptor;
  const KLObjectProperty *m_property = nullptr;
  bool m_isDate = false;
  class Collator;
  std::unique_ptr<Collator> m_collator;
};

// {"key", "ascending", "selector" (or "(null)")} for debug dictionaries.
QVariantMap KLSortDescriptorDebugDictionary(const KLKeySortDescriptor &descriptor);

// The assets in the descriptor's order; equal assets keep their order. Without a descriptor, unchanged.
std::vector<KLAssetPtr> KLSortedAssets(std::vector<KLAssetPtr> assets,
                                       const std::optional<KLKeySortDescriptor> &descriptor);

} // namespace velmora
