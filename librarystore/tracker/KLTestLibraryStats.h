#pragma once

// A snapshot of what a library holds (its albums and folders from the root folders down, and every photo), written
// as a property list for inspection and compared field by field with another snapshot for verification.

#include "foundation/core/RLResult.h"
#include "librarystore/KLLibraryStoreTypes.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <variant>
#include <vector>

namespace velmora {

enum class KLTestObjectType : qint64 { libraryStore = 0, asset = 1, collection = 2 };
// The case name.
QString KLTestObjectTypeName(KLTestObjectType type);

struct KLTestAssetStats
{
  KLTestObjectType objectType = KLTestObjectType::asset;
  QString uuid; // the photo it was copied from, when the store knows it
  std::optional<QString> name;
  QString typeIdentifier;
  QString filename;
  std::optional<double> date; // seconds since 2001-01-01 UTC
  bool isFavorite = false;

  static KLTestAssetStats fromAsset(const KLAsset &asset);
  const QString &objectName() const { return filename; }
  QVariantMap encoded() const;
  static RLResult<KLTestAssetStats> decode(const QVariantMap &encoded);
};

struct KLTestCollectionStats
{
  QString uuid;
  QString name;
  qint64 albumType = 0;
  QStringList childUuids;
  std::vector<KLTestAssetStats> assets;
  KLTestObjectType objectType = KLTestObjectType::collection;

  static KLTestCollectionStats fromCollection(KLCollection &collection);
  // The list's record, then each child's (a folder's own records right after it), depth first. A folder met again
  // below itself is recorded but not entered again.
  static std::vector<KLTestCollectionStats> statsForRecursiveChildren(KLCollection &collectionList);
  qint64 assetCount() const { return qint64(assets.size()); }
  const QString &objectName() const { return name; }
  QVariantMap encoded() const;
  static RLResult<KLTestCollectionStats> decode(const QVariantMap &encoded);
};

// A difference of one property of a pair of records, with the left record's identity.
struct KLPropertyMismatchError
{
  QString leftValue; // the value's text ("nil", "Optional(…)", a number or a text)
  QString rightValue;
  QString propertyName;
  QString objectName;
  QString uuid;
  KLTestObjectType objectType;
  // "collection uuid U objectName N name mismatch: A != B"
  QString description() const;
};

struct KLCollectionCountMismatchError
{
  qint64 leftCount = 0;
  qint64 rightCount = 0;
  QString name;
  // "collections count mismatch: 3 != 2"
  QString description() const;
};

// The insertions and removals that turn the right list into the left one.
struct KLArrayDiffError
{
  struct Change
  {
    bool isInsertion = false;
    qsizetype offset = 0;
    QString element;
  };
  QString name;
  std::vector<Change> changes;
  // "collections diff: insert 3 “Trip”, remove 0 “Old”"
  QString description() const;
};

using KLTestMismatch = std::variant<KLArrayDiffError, KLCollectionCountMismatchError, KLPropertyMismatchError>;
QString KLTestMismatchDescription(const KLTestMismatch &mismatch);

struct KLTestLibraryStats
{
  QString uuid;
  qint64 assetCount = 0;
  std::vector<KLTestCollectionStats> collections;
  std::vector<KLTestAssetStats> assets;
  KLTestObjectType objectType = KLTestObjectType::libraryStore;
  std::optional<QString> libraryName;

  static KLTestLibraryStats fromLibraryStore(KLLibraryStore &store);
  QString objectName() const { return libraryName.value_or(uuid); }
  QVariantMap encoded() const;
  static RLResult<KLTestLibraryStats> decode(const QVariantMap &encoded);

  // Every difference, this snapshot as the left side: the collection names' diff, the two counts, then the pairs of
  // collections (name, number of photos) and of photos (name under "filename", date) by position.
  std::vector<KLTestMismatch> checkEquality(const KLTestLibraryStats &right) const;
};

// The value's property-list form as a keyed dictionary; "Couldn't cast to plist" when its top is not one.
RLResult<QVariantMap> KLEncodeToPropertyList(const QVariant &value);

} // namespace velmora
