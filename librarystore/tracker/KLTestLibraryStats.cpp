/*
 * Captures a library store, its collections and its assets as plain stat records for tests, codes
 * them to and from variant maps, and compares two captures. fromLibraryStore walks each root
 * collection list depth first, recording every collection with its ordered assets, then records
 * the assets of the all-photos collection. KLEncodeToPropertyList round-trips a value through a
 * binary property list, and the matching decode reads the result back, failing on a missing key or
 * a value of the wrong kind. checkEquality returns every mismatch it finds rather than stopping at
 * the first.
 */
#include "librarystore/tracker/KLTestLibraryStats.h"

#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "foundation/core/RLReferenceDate.h"
#include "foundation/runtime/RLPropertyList.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/store/KLLibraryStore.h"

#include <QSet>

#include <array>

namespace velmora {

QString KLTestObjectTypeName(KLTestObjectType type)
{
  static const std::array<QString, 3> names = {QStringLiteral("libraryStore"), QStringLiteral("asset"),
                                               QStringLiteral("collection")};
  // Indexes a three-name table, so the type's raw value must be 0, 1 or 2, the same range
  // decodeObjectType enforces.
  return names[size_t(type)];
}

namespace {

RLError missingKey(const QString &key)
{
  return RLError::cocoaError(4865, QStringLiteral("No value associated with key \"%1\"").arg(key));
}

// A required value of one kind; a missing key or another kind fails as the keyed decoder does.
RLResult<QVariant> required(const QVariantMap &encoded, const QString &key, QMetaType::Type kind)
{
  const auto it = encoded.constFind(key);
  // An invalid QVariant counts as missing, the same as an absent key.
  if (it == encoded.constEnd() || !it->isValid())
    return RLFailure(missingKey(key));
  // When a 64-bit integer is expected, a plain int is also accepted. Every other kind must match
  // exactly, so a Bool column must hold a real bool.
  const bool integral =
      kind == QMetaType::LongLong && (it->typeId() == QMetaType::LongLong || it->typeId() == QMetaType::Int);
  if (!integral && it->typeId() != kind)
    return RLFailure(RLError::cocoaError(4864, QStringLiteral("Wrong kind of value for key \"%1\"").arg(key)));
  return *it;
}

RLResult<KLTestObjectType> decodeObjectType(const QVariantMap &encoded)
{
  auto value = required(encoded, QStringLiteral("objectType"), QMetaType::LongLong);
  if (!value)
    return RLFailure(value.error());
  const qint64 raw = value->toLongLong();
  // Only the three raw values the name table covers are accepted.
  if (raw < 0 || raw > 2)
    return RLFailure(RLError::cocoaError(4864, QStringLiteral("Invalid objectType %1").arg(raw)));
  return KLTestObjectType(raw);
}

template <class T>
RLResult<std::vector<T>> decodeList(const QVariantMap &encoded, const QString &key)
{
  auto list = required(encoded, key, QMetaType::QVariantList);
  if (!list)
    return RLFailure(list.error());
  std::vector<T> records;
  // Every element must be a map, and the first bad element or failed record decode fails the whole
  // list.
  for (const QVariant &item : list->toList()) {
    if (item.typeId() != QMetaType::QVariantMap)
      return RLFailure(RLError::cocoaError(4864, QStringLiteral("Wrong kind of value in \"%1\"").arg(key)));
    auto record = T::decode(item.toMap());
    if (!record)
      return RLFailure(record.error());
    records.push_back(std::move(*record));
  }
  return records;
}

template <class T>
QVariantList encodeList(const std::vector<T> &records)
{
  QVariantList list;
  // Each record's encoded map is appended in order, so the list order matches the vector order.
  for (const T &record : records)
    list << record.encoded();
  return list;
}

// A text as a debug literal: quoted, with quotes, backslashes and control characters escaped.
QString debugText(const QString &text)
{
  QString quoted = QStringLiteral("\"");
  for (const QChar c : text) {
    if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
      quoted += QLatin1Char('\\') + c;
    else if (c == QLatin1Char('\n'))
      quoted += QStringLiteral("\\n");
    else if (c == QLatin1Char('\t'))
      quoted += QStringLiteral("\\t");
    else if (c == QLatin1Char('\r'))
      quoted += QStringLiteral("\\r");
    else if (c.unicode() < 0x20)
      quoted += QStringLiteral("\\u{%1}").arg(c.unicode(), 0, 16);
    else
      quoted += c;
  }
  return quoted + QLatin1Char('"');
}

// The shortest decimal that reads back to the same double; whole numbers keep ".0".
QString doubleText(double value)
{
  QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
  // Whole numbers gain ".0", for example 3 becomes "3.0". Exponent forms such as "1e+20" and the
  // texts for NaN and infinity, which contain 'n', are left as they are.
  if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n')))
    text += QStringLiteral(".0");
  return text;
}

QString optionalText(const std::optional<QString> &value)
{
  // Absent values print as nil, and present ones are wrapped as Optional(…) around the quoted
  // text.
  return value ? QStringLiteral("Optional(") + debugText(*value) + QLatin1Char(')') : QStringLiteral("nil");
}

QString optionalDouble(const std::optional<double> &value)
{
  return value ? QStringLiteral("Optional(") + doubleText(*value) + QLatin1Char(')') : QStringLiteral("nil");
}

bool canonicallyEqual(const std::optional<QString> &a, const std::optional<QString> &b)
{
  // Two absent values are equal, and one absent and one present value are not. Present texts are
  // compared after NFC normalization.
  if (!a || !b)
    return !a && !b;
  return a->normalized(QString::NormalizationForm_C) == b->normalized(QString::NormalizationForm_C);
}

// The shortest script of insertions (offsets in `left`) and removals (offsets in `right`) turning right into left.
std::vector<KLArrayDiffError::Change> diff(const QStringList &left, const QStringList &right)
{
  const qsizetype n = left.size();
  const qsizetype m = right.size();
  // Longest common subsequence lengths of the suffixes.
  std::vector<std::vector<qsizetype>> lcs(size_t(n + 1), std::vector<qsizetype>(size_t(m + 1), 0));
  // Fills the table from the ends. lcs[i][j] is the longest common subsequence length of left from
  // i and right from j.
  for (qsizetype i = n - 1; i >= 0; --i)
    for (qsizetype j = m - 1; j >= 0; --j)
      lcs[size_t(i)][size_t(j)] = left[i] == right[j]
                                      ? lcs[size_t(i + 1)][size_t(j + 1)] + 1
                                      : std::max(lcs[size_t(i + 1)][size_t(j)], lcs[size_t(i)][size_t(j + 1)]);
  std::vector<KLArrayDiffError::Change> removals;
  std::vector<KLArrayDiffError::Change> insertions;
  qsizetype i = 0;
  qsizetype j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && left[i] == right[j]) {
      ++i;
      ++j;
    } else if (j < m && (i == n || lcs[size_t(i)][size_t(j + 1)] >= lcs[size_t(i + 1)][size_t(j)])) {
      removals.push_back({false, j, right[j]});
      ++j;
    } else {
      insertions.push_back({true, i, left[i]});
      ++i;
    }
  }
  // All removals come before all insertions, each group in ascending offset order.
  removals.insert(removals.end(), insertions.begin(), insertions.end());
  return removals;
}

} // namespace

// ----- Records -----

KLTestAssetStats KLTestAssetStats::fromAsset(const KLAsset &asset)
{
  KLTestAssetStats stats;
  // The original UUID is preferred, and the asset's own UUID is used only when there is none.
  stats.uuid = asset.originalUuid().value_or(asset.uuid());
  stats.name = asset.name();
  stats.typeIdentifier = asset.typeIdentifier();
  stats.filename = asset.filename();
  // An asset with no date leaves date absent. Otherwise the date is stored as reference seconds.
  if (const auto date = asset.date())
    stats.date = RLReferenceSecondsFromDate(*date);
  stats.isFavorite = asset.favorite();
  return stats;
}

QVariantMap KLTestAssetStats::encoded() const
{
  QVariantMap map{{QStringLiteral("objectType"), qint64(objectType)},
                  {QStringLiteral("uuid"), uuid},
                  {QStringLiteral("typeIdentifier"), typeIdentifier},
                  {QStringLiteral("filename"), filename},
                  {QStringLiteral("isFavorite"), isFavorite}};
  // Absent name and date values are left out of the map, and decode treats a missing key as
  // absent.
  if (name)
    map.insert(QStringLiteral("name"), *name);
  if (date)
    map.insert(QStringLiteral("date"), *date);
  return map;
}

RLResult<KLTestAssetStats> KLTestAssetStats::decode(const QVariantMap &encoded)
{
  KLTestAssetStats stats;
  auto type = decodeObjectType(encoded);
  auto uuid = required(encoded, QStringLiteral("uuid"), QMetaType::QString);
  auto typeIdentifier = required(encoded, QStringLiteral("typeIdentifier"), QMetaType::QString);
  auto filename = required(encoded, QStringLiteral("filename"), QMetaType::QString);
  auto favorite = required(encoded, QStringLiteral("isFavorite"), QMetaType::Bool);
  // Required fields are checked in this order before the object type, even though the type was
  // read first, so a missing uuid is reported ahead of a bad objectType.
  for (const auto *value : {&uuid, &typeIdentifier, &filename, &favorite})
    if (!*value)
      return RLFailure(value->error());
  if (!type)
    return RLFailure(type.error());
  stats.objectType = *type;
  stats.uuid = uuid->toString();
  stats.typeIdentifier = typeIdentifier->toString();
  stats.filename = filename->toString();
  stats.isFavorite = favorite->toBool();
  // Optional values are converted without a kind check, so a value of any kind is accepted here.
  if (encoded.contains(QStringLiteral("name")))
    stats.name = encoded.value(QStringLiteral("name")).toString();
  if (encoded.contains(QStringLiteral("date")))
    stats.date = encoded.value(QStringLiteral("date")).toDouble();
  return stats;
}

KLTestCollectionStats KLTestCollectionStats::fromCollection(KLCollection &collection)
{
  KLTestCollectionStats stats;
  stats.uuid = collection.uuid();
  stats.name = collection.name();
  stats.albumType = qint64(collection.albumType().rawValue());
  // Only collection lists have children. For any other collection, childUuids stays empty.
  if (KLCollectionList *list = collection.asCollectionList())
    for (const KLCollectionPtr &child : list->childCollections())
      stats.childUuids << child->uuid();
  for (const KLAssetPtr &asset : collection.orderedPhotos())
    stats.assets.push_back(KLTestAssetStats::fromAsset(*asset));
  return stats;
}

std::vector<KLTestCollectionStats> KLTestCollectionStats::statsForRecursiveChildren(KLCollection &collectionList)
{
  std::vector<KLTestCollectionStats> records;
  // Holds the UUIDs of the folders on the current descent. A folder already on it is recorded
  // again but not entered, which stops cycles.
  QSet<QString> path; // folders being entered, against cycles
  const std::function<void(KLCollection &)> visit = [&](KLCollection &collection) {
    records.push_back(fromCollection(collection));
    KLCollectionList *list = collection.asCollectionList();
    if (!list || path.contains(collection.uuid()))
      return;
    path.insert(collection.uuid());
    for (const KLCollectionPtr &child : list->childCollections())
      if (child->asCollectionList())
        visit(*child);
      else
        records.push_back(fromCollection(*child));
    // Removing the UUID on the way out lets the same folder be entered again from another branch.
    path.remove(collection.uuid());
  };
  visit(collectionList);
  return records;
}

QVariantMap KLTestCollectionStats::encoded() const
{
  return {{QStringLiteral("uuid"), uuid},
          {QStringLiteral("name"), name},
          {QStringLiteral("albumType"), albumType},
          {QStringLiteral("childUuids"), QVariant(childUuids)},
          {QStringLiteral("assets"), encodeList(assets)},
          {QStringLiteral("objectType"), qint64(objectType)}};
}

RLResult<KLTestCollectionStats> KLTestCollectionStats::decode(const QVariantMap &encoded)
{
  KLTestCollectionStats stats;
  auto uuid = required(encoded, QStringLiteral("uuid"), QMetaType::QString);
  auto name = required(encoded, QStringLiteral("name"), QMetaType::QString);
  auto albumType = required(encoded, QStringLiteral("albumType"), QMetaType::LongLong);
  auto children = required(encoded, QStringLiteral("childUuids"), QMetaType::QVariantList);
  for (const auto *value : {&uuid, &name, &albumType, &children})
    if (!*value)
      return RLFailure(value->error());
  // The assets are decoded only after the required scalars pass, and the object type after that.
  // The first failure is returned.
  auto assets = decodeList<KLTestAssetStats>(encoded, QStringLiteral("assets"));
  if (!assets)
    return RLFailure(assets.error());
  auto type = decodeObjectType(encoded);
  if (!type)
    return RLFailure(type.error());
  stats.uuid = uuid->toString();
  stats.name = name->toString();
  stats.albumType = albumType->toLongLong();
  stats.childUuids = children->toStringList();
  stats.assets = std::move(*assets);
  stats.objectType = *type;
  return stats;
}

KLTestLibraryStats KLTestLibraryStats::fromLibraryStore(KLLibraryStore &store)
{
  KLTestLibraryStats stats;
  stats.uuid = store.libraryIdentifier();
  stats.assetCount = store.assetCount();
  // The records of each root's walk are appended in root order, so positions line up between two
  // captures of the same tree.
  for (const KLCollectionPtr &root : store.rootCollectionLists()) {
    auto records = KLTestCollectionStats::statsForRecursiveChildren(*root);
    std::move(records.begin(), records.end(), std::back_inserter(stats.collections));
  }
  // Assets come from an unfiltered fetch of the all-photos collection. With no such collection or
  // no fetch result, the list stays empty.
  if (const KLCollectionPtr all = store.allPhotosCollection())
    if (const KLFetchResultPtr fetched = all->fetchAssets(std::nullopt, std::nullopt))
      for (const KLAssetPtr &asset : KLFetchResultAllAssets(*fetched))
        stats.assets.push_back(KLTestAssetStats::fromAsset(*asset));
  stats.libraryName = store.libraryName();
  return stats;
}

QVariantMap KLTestLibraryStats::encoded() const
{
  QVariantMap map{{QStringLiteral("uuid"), uuid},
                  {QStringLiteral("assetCount"), assetCount},
                  {QStringLiteral("collections"), encodeList(collections)},
                  {QStringLiteral("assets"), encodeList(assets)},
                  {QStringLiteral("objectType"), qint64(objectType)}};
  if (libraryName)
    map.insert(QStringLiteral("libraryName"), *libraryName);
  return map;
}

RLResult<KLTestLibraryStats> KLTestLibraryStats::decode(const QVariantMap &encoded)
{
  KLTestLibraryStats stats;
  auto uuid = required(encoded, QStringLiteral("uuid"), QMetaType::QString);
  // Unlike the record decoders, each required value here is checked right after it is read.
  if (!uuid)
    return RLFailure(uuid.error());
  auto count = required(encoded, QStringLiteral("assetCount"), QMetaType::LongLong);
  if (!count)
    return RLFailure(count.error());
  auto collections = decodeList<KLTestCollectionStats>(encoded, QStringLiteral("collections"));
  if (!collections)
    return RLFailure(collections.error());
  auto assets = decodeList<KLTestAssetStats>(encoded, QStringLiteral("assets"));
  if (!assets)
    return RLFailure(assets.error());
  auto type = decodeObjectType(encoded);
  if (!type)
    return RLFailure(type.error());
  stats.uuid = uuid->toString();
  stats.assetCount = count->toLongLong();
  stats.collections = std::move(*collections);
  stats.assets = std::move(*assets);
  stats.objectType = *type;
  if (encoded.contains(QStringLiteral("libraryName")))
    stats.libraryName = encoded.value(QStringLiteral("libraryName")).toString();
  return stats;
}

RLResult<QVariantMap> KLEncodeToPropertyList(const QVariant &value)
{
  // Writing and reading back a binary property list gives the map as the property-list reader
  // would see it. The result must be a dictionary.
  auto data = RLPropertyList::dataFromValue(value, RLPropertyListFormat::Binary);
  if (!data)
    return RLFailure(data.error());
  auto read = RLPropertyList::valueFromData(*data);
  if (!read)
    return RLFailure(read.error());
  if (read->typeId() != QMetaType::QVariantMap)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("Couldn't cast to plist")));
  return read->toMap();
}

// ----- Comparison -----

QString KLPropertyMismatchError::description() const
{
  // The message names the object kind, its UUID and name, the property, and the two values.
  return KLTestObjectTypeName(objectType) + QStringLiteral(" uuid ") + uuid + QStringLiteral(" objectName ") +
         objectName + QLatin1Char(' ') + propertyName + QStringLiteral(" mismatch: ") + leftValue +
         QStringLiteral(" != ") + rightValue;
}

QString KLCollectionCountMismatchError::description() const
{
  return name + QStringLiteral(" count mismatch: ") + QString::number(leftCount) + QStringLiteral(" != ") +
         QString::number(rightCount);
}

QString KLArrayDiffError::description() const
{
  QStringList parts;
  for (const Change &change : changes)
    parts << (change.isInsertion ? QStringLiteral("insert ") : QStringLiteral("remove ")) +
                 QString::number(change.offset) + QStringLiteral(" “") + change.element + QStringLiteral("”");
  return name + QStringLiteral(" diff: ") + parts.join(QStringLiteral(", "));
}

QString KLTestMismatchDescription(const KLTestMismatch &mismatch)
{
  // Calls description() on whichever mismatch kind the variant holds.
  return std::visit([](const auto &error) { return error.description(); }, mismatch);
}

std::vector<KLTestMismatch> KLTestLibraryStats::checkEquality(const KLTestLibraryStats &right) const
{
  std::vector<KLTestMismatch> errors;
  QStringList leftNames;
  QStringList rightNames;
  // Names that are canonically equivalent are the same name.
  for (const KLTestCollectionStats &collection : collections)
    leftNames << collection.name.normalized(QString::NormalizationForm_C);
  for (const KLTestCollectionStats &collection : right.collections)
    rightNames << collection.name.normalized(QString::NormalizationForm_C);
  // Names are compared as an ordered list, so a reordering also shows up as removals and
  // insertions.
  if (auto changes = diff(leftNames, rightNames); !changes.empty())
    errors.emplace_back(KLArrayDiffError{QStringLiteral("collections"), std::move(changes)});
  // The count is checked separately from the diff, so a different count can produce both errors.
  if (collections.size() != right.collections.size())
    errors.emplace_back(KLCollectionCountMismatchError{qint64(collections.size()), qint64(right.collections.size()),
                                                       QStringLiteral("collections")});
  if (assets.size() != right.assets.size())
    errors.emplace_back(
        KLCollectionCountMismatchError{qint64(assets.size()), qint64(right.assets.size()), QStringLiteral("assets")});

  // Collections are paired by position up to the shorter list. The albums group and the library
  // folder are skipped by UUID.
  for (size_t i = 0; i < std::min(collections.size(), right.collections.size()); ++i) {
    const KLTestCollectionStats &a = collections[i];
    const KLTestCollectionStats &b = right.collections[i];
    if (a.uuid == KLUUIDAlbumsGroup || a.uuid == KLUUIDLibraryFolder)
      continue;
    if (!canonicallyEqual(a.name, b.name))
      errors.emplace_back(
          KLPropertyMismatchError{a.name, b.name, QStringLiteral("name"), a.objectName(), a.uuid, a.objectType});
    if (a.assetCount() != b.assetCount())
      errors.emplace_back(KLPropertyMismatchError{QString::number(a.assetCount()), QString::number(b.assetCount()),
                                                  QStringLiteral("assetCount"), a.objectName(), a.uuid, a.objectType});
  }
  // The first photo check compares the titles and reports them under "filename".
  for (size_t i = 0; i < std::min(assets.size(), right.assets.size()); ++i) {
    const KLTestAssetStats &a = assets[i];
    const KLTestAssetStats &b = right.assets[i];
    // Compares the asset names but reports them under the property name "filename".
    if (!canonicallyEqual(a.name, b.name))
      errors.emplace_back(KLPropertyMismatchError{optionalText(a.name), optionalText(b.name),
                                                  QStringLiteral("filename"), a.objectName(), a.uuid, a.objectType});
    // Dates are compared as exact doubles, and two absent dates are equal.
    if (a.date != b.date)
      errors.emplace_back(KLPropertyMismatchError{optionalDouble(a.date), optionalDouble(b.date),
                                                  QStringLiteral("date"), a.objectName(), a.uuid, a.objectType});
  }
  return errors;
}

} // namespace velmora
