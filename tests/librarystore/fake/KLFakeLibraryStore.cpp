/*
 * Keeps an in-memory photo library for tests. Asset descriptions are held by uuid in insertion
 * order, and each add, update, touch and removal is stamped with a rising sequence number. Albums,
 * smart albums and folders form a tree under built-in collections made on first use. Assets are
 * built on demand through a cache from shared descriptions and reach the store back through one
 * library record with a weak owner. Change tokens carry the sequence number. Searches either use
 * the library index operation or load a snapshot into an in-memory SQLite database and run the
 * query there.
 */
#include "tests/librarystore/fake/KLFakeLibraryStore.h"

#include "librarystore/index/KLSearchLibraryIndexOperation.h"

#include "librarystore/collections/KLCollectionCache.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/objects/KLPersistentChangeToken.h"
#include "librarystore/store/KLAssetStatistics.h"
#include "librarystore/store/KLLibraryStoreAssetEnumerator.h"
#include "librarystore/store/KLWeakLibraryStore.h"

#include "librarystore/search/KLAssetSearchOperation.h"
#include "tests/librarystore/fake/KLSearchArgumentBinding.h"

#include <QTimeZone>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

namespace velmora::fake {

namespace {

// Builds one entry of the version info's album-type list. The name and uuid go in only when
// non-empty. A subtype of zero or more also sets collection type 2 with that subtype, while the
// default of -1 leaves both out.
QVariantMap albumType(const char (&code)[5], const QString &name, const QString &uuid = {}, qint64 subtype = -1)
{
  QVariantMap info{{QStringLiteral("albumType"), qint64(KLFourCharCode(code))}};
  if (!name.isEmpty())
    info.insert(QStringLiteral("customName"), name);
  if (!uuid.isEmpty())
    info.insert(QStringLiteral("uuid"), uuid);
  if (subtype >= 0) {
    info.insert(QStringLiteral("assetCollectionType"), qint64(2));
    info.insert(QStringLiteral("assetCollectionSubtype"), subtype);
  }
  return info;
}

// Eight bytes, most significant first: sequence 5 gives seven zero bytes and then 5.
// assetChangeIterator reads them back with qFromBigEndian and refuses a token of any other length.
QByteArray sequenceBytes(qint64 sequence)
{
  QByteArray bytes(8, '\0');
  qToBigEndian(sequence, bytes.data());
  return bytes;
}

// What a sort compares, read from each asset once: comparing through the asset interface read both assets' values
// on every step, which dominated fetches of large stores. Texts are read only for a sort by text, and uuids only to
// break ties; the asset's place before the sort keeps equal assets in their order. Kept small: the keys of a large
// store's first fetch are fresh memory.
struct SortKey
{
  // Stays at the minimum for an asset without a valid date, and for every asset when the sort is
  // not by date. Those compare equal, and the later keys decide.
  qint64 date = std::numeric_limits<qint64>::min();
  // Before the sort, the asset's place; after it, which asset belongs at this key's place.
  quint32 index = 0;
};

void sortAssets(std::vector<KLAssetPtr> &assets, const KLKeySortDescriptor &descriptor)
{
  // Both date keys sort by date. A key that is none of the four gives equal dates and no texts, so
  // such a sort orders by uuid alone.
  const bool byDate = descriptor.key == QLatin1String("date") || descriptor.key == QLatin1String("creationDate");
  const bool byFilename = descriptor.key == QLatin1String("filename");
  const bool byText = byFilename || descriptor.key == QLatin1String("displayName");
  std::vector<SortKey> keys(assets.size());
  // Empty unless the sort is by text, so other sorts never read names.
  std::vector<QString> texts(byText ? assets.size() : 0);
  for (size_t i = 0; i < assets.size(); ++i) {
    keys[i].index = quint32(i);
    // A missing date sorts first, as an invalid date does.
    if (byDate)
      if (const std::optional<QDateTime> date = assets[i]->date(); date && date->isValid())
        keys[i].date = date->toMSecsSinceEpoch();
    if (byText)
      texts[i] = byFilename ? assets[i]->filename() : assets[i]->displayName();
  }
  std::sort(keys.begin(), keys.end(), [&](const SortKey &a, const SortKey &b) {
    int order = a.date < b.date ? -1 : b.date < a.date ? 1 : 0;
    if (order == 0 && byText)
      order = QString::compare(texts[a.index], texts[b.index]);
    if (order == 0)
      order = QString::compare(assets[a.index]->uuid(), assets[b.index]->uuid());
    // Ties on every key fall back to the original place, even in a descending sort, so equal
    // assets keep their incoming order.
    if (order == 0)
      return a.index < b.index;
    // Only a difference in date, text or uuid is flipped for a descending sort.
    return descriptor.ascending ? order < 0 : order > 0;
  });
  // Put in place cycle by cycle rather than into a second list; a key whose index is its own place is done.
  for (size_t start = 0; start < keys.size(); ++start) {
    if (keys[start].index == start)
      continue;
    KLAssetPtr first = std::move(assets[start]);
    size_t place = start;
    while (keys[place].index != start) {
      const size_t from = keys[place].index;
      assets[place] = std::move(assets[from]);
      keys[place].index = quint32(place);
      place = from;
    }
    assets[place] = std::move(first);
    keys[place].index = quint32(place);
  }
}

} // namespace

// Six album types. Three have the codes that collectionForAlbumTypeInfo resolves, one more carries
// a uuid, and two carry subtypes 202 and 203, the last without a name. The flag is passed through
// under its version key.
KLVersionInfoPtr fakeVersionInfo(bool requiresDirectStore)
{
  const QVariantList types{albumType("aral", QStringLiteral("Photos"), QStringLiteral("allPhotosAlbum")),
                           albumType("topa", QStringLiteral("My Albums"), QStringLiteral("TopLevelAlbums")),
                           albumType("lgrp", QStringLiteral("Library"), QStringLiteral("LibraryFolder")),
                           albumType("agrp", QStringLiteral("Albums"), QStringLiteral("AlbumsGroup")),
                           albumType("smrt", QStringLiteral("Videos"), {}, 202),
                           albumType("medt", QString(), {}, 203)};
  return std::make_shared<KLVersionInfo>(
      QVariantMap{{kKLVersionAlbumTypeInfoList, types}, {kKLVersionRequiresDirectStoreNumber, requiresDirectStore}});
}

// --- FakeAsset

FakeAsset::FakeAsset(std::shared_ptr<const AssetSpec> spec, std::shared_ptr<const Library> library)
    : m_spec(std::move(spec)), m_library(std::move(library)), m_date(m_spec->date)
{}

// Copy on write. While the description is shared, as with the store's map, a write here first
// takes a private copy. The store's description and any snapshot holding it are left as they were.
AssetSpec &FakeAsset::writableSpec()
{
  // A description nobody else holds is the asset's own (no description is made const, so it may be written).
  if (m_spec.use_count() != 1)
    m_spec = std::make_shared<AssetSpec>(*m_spec);
  return const_cast<AssetSpec &>(*m_spec);
}

QVariantMap FakeAsset::debugDictionary() const
{
  return {{QStringLiteral("__self__"), shortDescription()},
          {QStringLiteral("uuid"), m_spec->uuid},
          {QStringLiteral("filename"), m_spec->filename}};
}

QString FakeAsset::shortDescription() const
{
  return QStringLiteral("<FakeAsset: %1 %2>").arg(m_spec->uuid, m_spec->filename);
}

std::shared_ptr<KLAssetChangeRequestHandler> FakeAsset::changeRequestHandler() const
{
  return std::make_shared<KLAssetNoopChangeRequestHandler>();
}

// A factory set on the description wins. Otherwise videos get a fake export operation for their
// filename and preset, and other media get none.
std::shared_ptr<KLOperation> FakeAsset::internalVideoExportSessionOperation(const QString &exportPreset)
{
  if (m_spec->videoExportOperation)
    return m_spec->videoExportOperation(exportPreset);
  if (m_spec->mediaType == MediaType::video)
    return std::make_shared<FakeVideoExportSessionOperation>(m_spec->filename, exportPreset);
  return nullptr;
}

QString FakeAsset::dimensionsString() const
{
  return QStringLiteral("%1 × %2").arg(m_spec->pixelWidth).arg(m_spec->pixelHeight);
}

// Counts every asset of the store with the same burst uuid, this one included. There is no count
// for an asset outside a burst or once the store is gone.
std::optional<qint64> FakeAsset::burstPhotoCount() const
{
  if (!m_spec->burstUuid)
    return std::nullopt;
  auto owner = m_library->owner.lock();
  if (!owner)
    return std::nullopt;
  const QString burst = *m_spec->burstUuid;
  return qint64(owner->assetsMatching([&](const AssetSpec &s) { return s.burstUuid == burst; }).size());
}

// Unlike the count above, leaves this asset out of the list.
std::vector<KLAssetPtr> FakeAsset::burstAssets() const
{
  auto owner = m_library->owner.lock();
  if (!m_spec->burstUuid || !owner)
    return {};
  const QString burst = *m_spec->burstUuid;
  const QString self = m_spec->uuid;
  return owner->assetsMatching([&](const AssetSpec &s) { return s.burstUuid == burst && s.uuid != self; });
}

// True only for membership of a plain album, since collectionsHolding looks at nothing else.
bool FakeAsset::isMemberOfRegularAlbum() const
{
  return !assetCollections().empty();
}

std::vector<KLCollectionPtr> FakeAsset::assetCollections() const
{
  auto owner = m_library->owner.lock();
  return owner ? owner->collectionsHolding(m_spec->uuid) : std::vector<KLCollectionPtr>{};
}

// The names of the holding albums joined with commas, or nothing when there are none.
std::optional<QString> FakeAsset::assetCollectionNamesString() const
{
  QStringList names;
  for (const KLCollectionPtr &collection : assetCollections())
    names.append(collection->name());
  if (names.isEmpty())
    return std::nullopt;
  return names.join(QStringLiteral(", "));
}

std::optional<QUrl> FakeResource::localFileURL() const
{
  if (!m_spec.localPath)
    return std::nullopt;
  return QUrl::fromLocalFile(*m_spec.localPath);
}

QString FakeResource::description() const
{
  return QStringLiteral("<FakeResource: %1 of %2>").arg(m_spec.filename, m_assetUuid);
}

// The fake offers no data or thumbnail operations of its own; media tests build theirs over real files.
KLAssetResourceDataProviderPtr FakeResource::resourceDataOperation(const std::optional<QUrl> &,
                                                                   const std::optional<QString> &, bool, bool)
{
  return nullptr;
}

std::shared_ptr<KLLoadMediaOperation> FakeResource::thumbnailOperation(KLThumbnailSize, qint64, bool, bool, double)
{
  return nullptr;
}

// Makes a new resource object per call for each resource description, carrying the asset's uuid
// and the weak store.
std::vector<std::shared_ptr<KLAssetResource>> FakeAsset::assetResources() const
{
  std::vector<std::shared_ptr<KLAssetResource>> resources;
  for (const ResourceSpec &resource : m_spec->resources)
    resources.push_back(std::make_shared<FakeResource>(resource, m_spec->uuid, m_library->weakStore));
  return resources;
}

// Sums the resources' data sizes, so the sample's P1 gives 1000 + 1500 = 2500. An asset marked as
// of unknown size, like the sample's U1, gives none.
std::optional<qint64> FakeAsset::totalSize() const
{
  if (!m_spec->sizeKnown)
    return std::nullopt;
  qint64 size = 0;
  for (const ResourceSpec &resource : m_spec->resources)
    size += resource.dataSize;
  return size;
}

// Answers at once, on the caller's thread, with a value built from the uuid.
void FakeAsset::fetchFingerprint(std::function<void(RLResult<QString>)> completion)
{
  completion(QStringLiteral("fingerprint-") + m_spec->uuid);
}

std::shared_ptr<KLCalculateStatsOperation> FakeAsset::calculateStatsOperation()
{
  return std::make_shared<KLNoSizeOperation>();
}

// Brings a cached asset up to a newer description. Name, favorite, keywords and caption go through
// their setters. Hidden, date and pixel sizes are then announced one by one, each only when it
// differs and each written inside its announcement.
void FakeAsset::refresh(const AssetSpec &spec)
{
  setName(spec.name);
  setFavorite(spec.favorite);
  setKeywordTitles(spec.keywordTitles);
  setCaption(spec.caption);
  // Takes a member pointer so one lambda serves each field. The write goes through writableSpec,
  // so a shared description is copied before it changes.
  const auto announce = [&](const char *key, auto member) {
    if ((*m_spec).*member != spec.*member)
      changeValueForKey(QString::fromLatin1(key), [&] { writableSpec().*member = spec.*member; });
  };
  announce("hiddenValue", &AssetSpec::hidden);
  // The date is compared against m_date, which the constructor sets from the description, and both
  // are updated together.
  if (m_date != spec.date)
    changeValueForKey(QStringLiteral("date"), [&] { m_date = writableSpec().date = spec.date; });
  announce("pixelWidth", &AssetSpec::pixelWidth);
  announce("pixelHeight", &AssetSpec::pixelHeight);
}

// --- FakeCollection

FakeCollection::FakeCollection(Kind kind, QString uuid, QString name, KLAlbumType albumType,
                               KLLibraryStorePtr weakStore, std::weak_ptr<FakeLibraryStore> owner)
    : KLGenericCollection(std::move(uuid), std::move(name), albumType, nullptr, weakStore), m_kind(kind),
      m_owner(std::move(owner))
{}

// Folders yield no assets, and no collection does once its store is gone. Albums keep the store's
// assets listed as members. Smart albums start from every asset and then apply their rule to the
// built assets. Any kind can be narrowed to one media type, and the sort, if any, comes last.
KLFetchResultPtr FakeCollection::fetchAssets(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                                             std::optional<PHAssetMediaType> assetMediaType)
{
  auto owner = m_owner.lock();
  std::vector<KLAssetPtr> assets;
  if (owner && m_kind != Kind::folder) {
    const QStringList members = memberUuids;
    assets = owner->assetsMatching([&](const AssetSpec &spec) {
      if (assetMediaType && spec.mediaType != *assetMediaType)
        return false;
      if (m_kind == Kind::album)
        return members.contains(spec.uuid);
      return true;
    });
    if (m_kind == Kind::smartAlbum && rule)
      std::erase_if(assets, [&](const KLAssetPtr &asset) { return !rule(*asset); });
    // Counts fetches of the all-photos smart album, which has no rule and so answers every asset
    // of the media type.
    if (m_kind == Kind::smartAlbum && albumType() == KLAlbumType(KLFourCharCode("aral")))
      owner->allPhotosRequests++;
  }
  if (sortDescriptor)
    sortAssets(assets, *sortDescriptor);
  return std::make_shared<KLAssetArrayFetchResult>(std::move(assets));
}

// --- FakeLibraryStore

std::shared_ptr<FakeLibraryStore> FakeLibraryStore::make(const QString &identifier, const QString &name,
                                                         KLAssetCachePolicy policy, KLVersionInfoPtr versionInfo)
{
  // The library URL names a path under /fake that is never opened.
  return std::make_shared<FakeLibraryStore>(
      KLLibraryDescriptor(
          identifier, QUrl::fromLocalFile(QStringLiteral("/fake/") + name + QStringLiteral(".photoslibrary")), name),
      std::move(versionInfo), policy);
}

// A fixed sample: seven single assets whose dates do not follow insertion order (P2 first, then
// V1, then P1), and three burst shots of which only B1 is current and best. It also holds a
// top-level album, a folder holding a second album, and a smart album of videos.
std::shared_ptr<FakeLibraryStore> FakeLibraryStore::makeSample(const QString &identifier, KLAssetCachePolicy policy)
{
  auto store = make(identifier, QStringLiteral("Sample ") + identifier, policy);
  const QDateTime base(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc());
  auto at = [&](int minutes) { return std::optional<QDateTime>(base.addSecs(60 * minutes)); };
  store->addAsset({.uuid = QStringLiteral("P1"),
                   .filename = QStringLiteral("IMG_0001.JPG"),
                   .date = at(3),
                   .pixelWidth = 4000,
                   .pixelHeight = 3000,
                   .resources = {{ResourceType::photo, true, 1000}, {ResourceType::fullSizePhoto, true, 1500}}});
  store->addAsset({.uuid = QStringLiteral("P2"),
                   .filename = QStringLiteral("IMG_0002.HEIC"),
                   .date = at(1),
                   .name = QStringLiteral("Sunset"),
                   .pixelWidth = 3000,
                   .pixelHeight = 4000,
                   .typeIdentifier = QStringLiteral("public.heic"),
                   .resources = {{ResourceType::photo, false, 2000}}});
  store->addAsset({.uuid = QStringLiteral("V1"),
                   .filename = QStringLiteral("MOV_0003.MOV"),
                   .mediaType = MediaType::video,
                   .date = at(2),
                   .pixelWidth = 1920,
                   .pixelHeight = 1080,
                   .movieDuration = 12.5,
                   .typeIdentifier = QStringLiteral("com.apple.quicktime-movie"),
                   .resources = {{ResourceType::video, true, 50000}}});
  store->addAsset({.uuid = QStringLiteral("A1"),
                   .filename = QStringLiteral("memo.m4a"),
                   .mediaType = MediaType::audio,
                   .date = at(4),
                   .typeIdentifier = QStringLiteral("public.mpeg-4-audio"),
                   .resources = {{ResourceType::audio, true, 300}}});
  store->addAsset({.uuid = QStringLiteral("U1"),
                   .filename = QStringLiteral("unknown.bin"),
                   .mediaType = MediaType::unknown,
                   .date = at(5),
                   .typeIdentifier = QStringLiteral("public.data"),
                   .sizeKnown = false});
  store->addAsset({.uuid = QStringLiteral("L1"),
                   .filename = QStringLiteral("IMG_0004.HEIC"),
                   .date = at(6),
                   .pixelWidth = 4032,
                   .pixelHeight = 3024,
                   .typeIdentifier = QStringLiteral("public.heic"),
                   .isLivePhoto = true,
                   .resources = {{ResourceType::photo, true, 3000}, {ResourceType::pairedVideo, true, 4000}}});
  store->addAsset({.uuid = QStringLiteral("R1"),
                   .filename = QStringLiteral("IMG_0005.CR2"),
                   .date = at(7),
                   .pixelWidth = 6000,
                   .pixelHeight = 4000,
                   .typeIdentifier = QStringLiteral("com.canon.cr2-raw-image"),
                   .isRAWPlusJPEG = true,
                   .resources = {{ResourceType::photo, true, 20000}, {ResourceType::alternatePhoto, true, 5000}}});
  for (int i = 0; i < 3; ++i)
    store->addAsset(
        {.uuid = QStringLiteral("B%1").arg(i + 1),
         .filename = QStringLiteral("BURST_%1.JPG").arg(i + 1),
         .date = at(8 + i),
         .pixelWidth = 1000,
         .pixelHeight = 1000,
         .burstUuid = QStringLiteral("BURST-1"),
         .burstPickType = i == 0 ? KLBurstPickType::current() | KLBurstPickType::best() : KLBurstPickType::unselected(),
         .resources = {{ResourceType::photo, true, 100}}});
  store->addAlbum(QStringLiteral("ALB-TRIP"), QStringLiteral("Trip"), {QStringLiteral("P1"), QStringLiteral("V1")});
  // Added before Party, because insertCollection looks the parent up among collections already
  // added.
  store->addFolder(QStringLiteral("FLD-EVENTS"), QStringLiteral("Events"));
  store->addAlbum(QStringLiteral("ALB-PARTY"), QStringLiteral("Party"), {QStringLiteral("P2")},
                  QStringLiteral("FLD-EVENTS"));
  store->addSmartAlbum(QStringLiteral("SMT-VIDEOS"), QStringLiteral("Videos"),
                       [](const KLAsset &asset) { return asset.mediaType() == MediaType::video; });
  return store;
}

FakeLibraryStore::FakeLibraryStore(KLLibraryDescriptor descriptor, KLVersionInfoPtr versionInfo,
                                   KLAssetCachePolicy policy)
    : KLGenericLibraryStore(std::move(descriptor), std::move(versionInfo)), m_cache(policy)
{}

// Made on first call rather than in the constructor, because shared_from_this is not usable there;
// later calls answer the same weak store.
KLLibraryStorePtr FakeLibraryStore::weakSelf()
{
  // One weak store for all the fake's objects.
  std::lock_guard lock(m_mutex);
  if (!m_weakSelf)
    m_weakSelf = KLWeakLibraryStore::make(shared_from_this());
  return m_weakSelf;
}

// weakSelf takes m_mutex itself, so the collections are built before the lock is held. The second
// check keeps a set another caller installed meanwhile and drops this one.
void FakeLibraryStore::ensureBuiltins()
{
  // Built on first use, never in the constructor: they hold a weak store made from shared_from_this().
  {
    std::lock_guard lock(m_mutex);
    if (m_state.allPhotos)
      return;
  }
  auto allPhotos = std::make_shared<FakeCollection>(FakeCollection::Kind::smartAlbum, QStringLiteral("allPhotosAlbum"),
                                                    QStringLiteral("Photos"), KLAlbumType(KLFourCharCode("aral")),
                                                    weakSelf(), self());
  auto topLevel = std::make_shared<FakeFolder>(FakeCollection::Kind::folder, QStringLiteral("TopLevelAlbums"),
                                               QStringLiteral("My Albums"), KLAlbumType(KLFourCharCode("topa")),
                                               weakSelf(), self());
  auto libraryGroup =
      std::make_shared<FakeFolder>(FakeCollection::Kind::folder, QStringLiteral("LibraryFolder"),
                                   QStringLiteral("Library"), KLAlbumType(KLFourCharCode("lgrp")), weakSelf(), self());
  // The all-photos album lives in the library group. The top-level folder starts empty and
  // receives albums added without a parent.
  libraryGroup->children.push_back(allPhotos);
  allPhotos->setParent(libraryGroup);
  std::lock_guard lock(m_mutex);
  if (m_state.allPhotos)
    return;
  // The built-ins are kept apart from the collections map, so collectionsHolding, collectionCount
  // and search snapshots never see them.
  m_state.allPhotos = allPhotos;
  m_state.topLevel = topLevel;
  m_state.libraryGroup = libraryGroup;
}

// Adding an existing uuid replaces its description but keeps its place in the order. It is
// recorded as inserted again at the new sequence, and any earlier deletion mark is dropped.
void FakeLibraryStore::addAsset(AssetSpec spec)
{
  std::lock_guard lock(m_mutex);
  const QString uuid = spec.uuid;
  if (!m_state.specs.count(uuid))
    m_state.order.append(uuid);
  m_state.specs[uuid] = std::make_shared<AssetSpec>(std::move(spec));
  m_state.insertedAt[uuid] = ++m_state.sequence;
  m_state.deletedAt.erase(uuid);
}

// The deletion is stamped even for a uuid the store never held, so later change iterators report
// it as deleted.
void FakeLibraryStore::removeAsset(const QString &uuid)
{
  std::lock_guard lock(m_mutex);
  m_state.specs.erase(uuid);
  m_state.order.removeAll(uuid);
  m_state.insertedAt.erase(uuid);
  m_state.updatedAt.erase(uuid);
  m_state.deletedAt[uuid] = ++m_state.sequence;
}

// Stamps an update without changing the description, and only for a uuid the store holds; cached
// assets are not refreshed.
void FakeLibraryStore::touchAsset(const QString &uuid)
{
  std::lock_guard lock(m_mutex);
  if (m_state.specs.count(uuid))
    m_state.updatedAt[uuid] = ++m_state.sequence;
}

// Changes a copy and swaps it in, so anyone holding the old description keeps it unchanged. An
// unknown uuid returns without calling change. Only an asset already in the cache is refreshed; a
// later creation starts from the new description.
void FakeLibraryStore::updateAsset(const QString &uuid, const std::function<void(AssetSpec &)> &change)
{
  std::shared_ptr<AssetSpec> updated;
  {
    std::lock_guard lock(m_mutex);
    auto found = m_state.specs.find(uuid);
    if (found == m_state.specs.end())
      return;
    updated = std::make_shared<AssetSpec>(*found->second);
    change(*updated);
    found->second = updated;
    m_state.updatedAt[uuid] = ++m_state.sequence;
  }
  // Observers run outside the store's lock: they may read the store again.
  if (std::shared_ptr<FakeAsset> asset = m_cache.cachedAssetForUuid(uuid))
    asset->refresh(*updated);
}

// An empty parent uuid puts the collection in the top-level folder. Otherwise the parent is looked
// up among added collections, so callers first run ensureBuiltins and add parent folders before
// their children.
void FakeLibraryStore::insertCollection(const QString &uuid, const std::shared_ptr<FakeCollection> &collection,
                                        const QString &parentFolderUuid)
{
  std::lock_guard lock(m_mutex);
  std::shared_ptr<FakeCollection> parent =
      parentFolderUuid.isEmpty() ? m_state.topLevel : m_state.collections.value(parentFolderUuid);
  parent->children.push_back(collection);
  collection->setParent(parent);
  m_state.collections.insert(uuid, collection);
}

std::shared_ptr<FakeCollection> FakeLibraryStore::addAlbum(const QString &uuid, const QString &name,
                                                           const QStringList &members, const QString &parentFolderUuid)
{
  ensureBuiltins();
  auto album = std::make_shared<FakeCollection>(FakeCollection::Kind::album, uuid, name,
                                                KLAlbumType(KLFourCharCode("albm")), weakSelf(), self());
  album->memberUuids = members;
  insertCollection(uuid, album, parentFolderUuid);
  return album;
}

std::shared_ptr<FakeCollection> FakeLibraryStore::addSmartAlbum(const QString &uuid, const QString &name,
                                                                std::function<bool(const KLAsset &)> rule,
                                                                const QString &parentFolderUuid)
{
  ensureBuiltins();
  auto album = std::make_shared<FakeCollection>(FakeCollection::Kind::smartAlbum, uuid, name,
                                                KLAlbumType(KLFourCharCode("smrt")), weakSelf(), self());
  album->rule = std::move(rule);
  insertCollection(uuid, album, parentFolderUuid);
  return album;
}

std::shared_ptr<FakeFolder> FakeLibraryStore::addFolder(const QString &uuid, const QString &name,
                                                        const QString &parentFolderUuid)
{
  ensureBuiltins();
  auto folder = std::make_shared<FakeFolder>(FakeCollection::Kind::folder, uuid, name,
                                             KLAlbumType(KLFourCharCode("fldr")), weakSelf(), self());
  insertCollection(uuid, folder, parentFolderUuid);
  return folder;
}

// Copies of the descriptions in insertion order, all taken under one hold of the lock.
std::vector<AssetSpec> FakeLibraryStore::specsInOrder() const
{
  std::lock_guard lock(m_mutex);
  std::vector<AssetSpec> specs;
  specs.reserve(size_t(m_state.order.size()));
  for (const QString &uuid : m_state.order)
    specs.push_back(*m_state.specs.at(uuid));
  return specs;
}

std::optional<AssetSpec> FakeLibraryStore::specForUuid(const QString &uuid) const
{
  if (std::shared_ptr<const AssetSpec> spec = sharedSpecForUuid(uuid))
    return *spec;
  return std::nullopt;
}

// The stored pointer itself. updateAsset replaces it rather than editing it, so the caller's
// description stays fixed.
std::shared_ptr<const AssetSpec> FakeLibraryStore::sharedSpecForUuid(const QString &uuid) const
{
  std::lock_guard lock(m_mutex);
  auto it = m_state.specs.find(uuid);
  if (it == m_state.specs.end())
    return nullptr;
  return it->second;
}

// weakSelf is called before the lock because it takes the lock itself. One library record, made
// once, serves every asset.
std::shared_ptr<const FakeAsset::Library> FakeLibraryStore::assetLibrary()
{
  KLLibraryStorePtr weakStore = weakSelf();
  std::lock_guard lock(m_mutex);
  if (!m_assetLibrary)
    m_assetLibrary = std::make_shared<const FakeAsset::Library>(
        FakeAsset::Library{std::move(weakStore), libraryIdentifier(), libraryDescriptor().name(), self()});
  return m_assetLibrary;
}

// The cache answers the asset already made for the uuid, or else runs the factory. assetCreations
// counts only factory runs, so tests can tell reuse from creation. A cached asset keeps its own
// description until updateAsset refreshes it.
KLAssetPtr FakeLibraryStore::assetForSpec(std::shared_ptr<const AssetSpec> spec)
{
  const QString uuid = spec->uuid;
  return m_cache.assetForUuid(uuid, [&] {
    ++assetCreations;
    return std::make_shared<FakeAsset>(std::move(spec), assetLibrary());
  });
}

// The predicate runs while m_mutex is held. Matches are taken in store order and turned into
// assets after the lock is released.
std::vector<KLAssetPtr> FakeLibraryStore::assetsMatching(const std::function<bool(const AssetSpec &)> &predicate)
{
  std::vector<std::shared_ptr<const AssetSpec>> matching;
  {
    std::lock_guard lock(m_mutex);
    matching.reserve(size_t(m_state.order.size()));
    for (const QString &uuid : m_state.order)
      if (const std::shared_ptr<const AssetSpec> &spec = m_state.specs.at(uuid); predicate(*spec))
        matching.push_back(spec);
  }
  // Looked up and made outside the store's lock, as every creation is.
  m_cache.reserve(qsizetype(matching.size()));
  std::vector<KLAssetPtr> assets;
  assets.reserve(matching.size());
  for (std::shared_ptr<const AssetSpec> &spec : matching)
    assets.push_back(assetForSpec(std::move(spec)));
  return assets;
}

// Only plain albums in the collections map count; smart albums, folders and the built-ins never
// do.
std::vector<KLCollectionPtr> FakeLibraryStore::collectionsHolding(const QString &assetUuid)
{
  std::lock_guard lock(m_mutex);
  std::vector<KLCollectionPtr> holding;
  for (const auto &collection : std::as_const(m_state.collections))
    if (collection->kind() == FakeCollection::Kind::album && collection->memberUuids.contains(assetUuid))
      holding.push_back(collection);
  return holding;
}

qint64 FakeLibraryStore::assetCount() const
{
  std::lock_guard lock(m_mutex);
  return qint64(m_state.specs.size());
}

qint64 FakeLibraryStore::photoCount() const
{
  std::lock_guard lock(m_mutex);
  return std::count_if(m_state.specs.begin(), m_state.specs.end(),
                       [](const auto &entry) { return entry.second->mediaType == MediaType::image; });
}

qint64 FakeLibraryStore::videoCount() const
{
  std::lock_guard lock(m_mutex);
  return std::count_if(m_state.specs.begin(), m_state.specs.end(),
                       [](const auto &entry) { return entry.second->mediaType == MediaType::video; });
}

// Folders and the built-ins are left out, so the sample counts three: Trip, Party and Videos.
qint64 FakeLibraryStore::collectionCount() const
{
  std::lock_guard lock(m_mutex);
  return std::count_if(m_state.collections.cbegin(), m_state.collections.cend(),
                       [](const auto &collection) { return collection->kind() != FakeCollection::Kind::folder; });
}

// Every add, removal, touch or update advances the sequence, so a token taken before one differs
// from a token taken after.
KLChangeTokenPtr FakeLibraryStore::currentChangeToken() const
{
  std::lock_guard lock(m_mutex);
  return KLPersistentChangeToken::directStore(sequenceBytes(m_state.sequence));
}

// A null token yields an enumerator over the whole store. Otherwise the token must be an
// eight-byte direct-store token no greater than the current sequence.
RLResult<KLAssetChangeIteratorPtr> FakeLibraryStore::assetChangeIterator(const KLChangeTokenPtr &since)
{
  if (!since)
    return KLAssetChangeIteratorPtr(std::make_shared<KLLibraryStoreAssetChangeIterator>(shared_from_this()));
  const auto *token = since->directStoreToken();
  if (!token || token->native.size() != 8)
    return RLFailure(
        RLError::errorWithDescription(QStringLiteral("Not a change token of this library: ") + since->description()));
  const qint64 from = qFromBigEndian<qint64>(token->native.constData());
  std::vector<std::shared_ptr<const AssetSpec>> inserted, updated;
  std::vector<KLObjectIdentifier> deleted;
  {
    std::lock_guard lock(m_mutex);
    if (from > m_state.sequence)
      return RLFailure(RLError::errorWithDescription(QStringLiteral("Change token from the future")));
    for (const auto &[uuid, sequence] : m_state.insertedAt)
      if (sequence > from)
        inserted.push_back(m_state.specs.at(uuid));
    // An asset inserted after the token is reported only as inserted, even if updated since. With
    // the token at 3, adding X at 4 and touching it at 5 lists X once, as inserted. updatedAt
    // holds only live uuids, so each one has an insertedAt entry.
    for (const auto &[uuid, sequence] : m_state.updatedAt)
      if (sequence > from && m_state.insertedAt.at(uuid) <= from)
        updated.push_back(m_state.specs.at(uuid));
    // Deletions carry only the uuid and this library's identifier, since the descriptions are
    // gone.
    for (const auto &[uuid, sequence] : m_state.deletedAt)
      if (sequence > from)
        deleted.emplace_back(uuid, libraryIdentifier());
  }
  std::vector<KLAssetPtr> insertedAssets, updatedAssets;
  for (const std::shared_ptr<const AssetSpec> &spec : inserted)
    insertedAssets.push_back(assetForSpec(spec));
  for (const std::shared_ptr<const AssetSpec> &spec : updated)
    updatedAssets.push_back(assetForSpec(spec));
  return KLAssetChangeIteratorPtr(std::make_shared<KLFixedChangeIterator>(
      std::move(insertedAssets), std::move(updatedAssets), std::move(deleted), currentChangeToken()));
}

// A burst shot not marked current is hidden unless includingBursts is set. In the sample B1 is
// always found; B2 and B3 are found only with bursts included.
KLAssetPtr FakeLibraryStore::fetchAsset(const QString &uuid, bool includingBursts)
{
  std::shared_ptr<const AssetSpec> spec = sharedSpecForUuid(uuid);
  if (!spec)
    return nullptr;
  if (spec->burstUuid && !spec->burstPickType.contains(KLBurstPickType::current()) && !includingBursts)
    return nullptr;
  return assetForSpec(std::move(spec));
}

// Answers in store order, not the set's, and skips uuids the store lacks.
KLFetchResultPtr FakeLibraryStore::fetchAssets(const QSet<QString> &uuids)
{
  return std::make_shared<KLAssetArrayFetchResult>(
      assetsMatching([&](const AssetSpec &spec) { return uuids.contains(spec.uuid); }));
}

std::optional<KLKeySortDescriptor> FakeLibraryStore::nativeSortDescriptor(const std::optional<KLKeySortDescriptor> &d)
{
  return d ? KLAssetSortDescriptor(*d) : std::nullopt;
}

QSet<QString> FakeLibraryStore::allAssetUuids() const
{
  std::lock_guard lock(m_mutex);
  QSet<QString> uuids;
  for (const auto &entry : m_state.specs)
    uuids.insert(entry.first);
  return uuids;
}

// A path under /fake/originals that is never written; nothing for an unknown uuid.
std::optional<KLComparisonPayload> FakeLibraryStore::comparisonPayload(const QString &assetUuid)
{
  if (!specForUuid(assetUuid))
    return std::nullopt;
  return KLComparisonPayload::withFileURL(QUrl::fromLocalFile(QStringLiteral("/fake/originals/") + assetUuid),
                                          KLObjectIdentifier(assetUuid, libraryIdentifier()));
}

KLCollectionPtr FakeLibraryStore::allPhotosCollection()
{
  ensureBuiltins();
  std::lock_guard lock(m_mutex);
  return m_state.allPhotos;
}

KLCollectionPtr FakeLibraryStore::topLevelAlbumsCollectionList()
{
  ensureBuiltins();
  std::lock_guard lock(m_mutex);
  return m_state.topLevel;
}

// The library group comes first; collectionForAlbumTypeInfo relies on that for the library-group
// type.
std::vector<KLCollectionPtr> FakeLibraryStore::rootCollectionLists()
{
  ensureBuiltins();
  std::lock_guard lock(m_mutex);
  return {m_state.libraryGroup, m_state.topLevel};
}

KLCollectionPtr FakeLibraryStore::collectionForType(KLAlbumType albumType)
{
  const auto info = versionInfo() ? versionInfo()->albumTypeInfoForAlbumType(albumType) : nullptr;
  return info ? collectionForAlbumTypeInfo(*info) : nullptr;
}

// When a collection cache is set, it answers every type. Without one, only the all-photos,
// top-level and library-group codes resolve. Any other type, including the other three in
// fakeVersionInfo, gives null.
KLCollectionPtr FakeLibraryStore::collectionForAlbumTypeInfo(const KLAlbumTypeInfo &albumTypeInfo)
{
  if (collectionCache)
    return collectionCache->collectionForAlbumTypeInfo(albumTypeInfo);
  const quint32 code = albumTypeInfo.albumType().rawValue();
  if (code == KLFourCharCode("aral"))
    return allPhotosCollection();
  if (code == KLFourCharCode("topa"))
    return topLevelAlbumsCollectionList();
  if (code == KLFourCharCode("lgrp"))
    return rootCollectionLists().front();
  return nullptr;
}

RLResult<std::shared_ptr<KLCreateAlbumOperationProtocol>>
FakeLibraryStore::operationToCreateFolder(const QString &, const std::optional<KLCreateAlbumLocation> &)
{
  return RLFailure(RLError::errorWithDescription(QStringLiteral("Creating folders not supported for ") + className()));
}

RLResult<std::shared_ptr<KLDeleteAlbumsOperationProtocol>>
FakeLibraryStore::operationToDeleteCollections(const std::vector<KLCollectionPtr> &)
{
  return RLFailure(RLError::errorWithDescription(QStringLiteral("Deleting albums is not supported in ") + className()));
}

// MARK: - Searching

struct FakeLibraryStore::IndexSnapshot
{
  // Copies taken when the snapshot is made, so later store changes stay out of searches until a
  // reset.
  std::vector<AssetSpec> specs;
  // Album uuid -> member uuids.
  std::map<QString, QStringList> albums;
};

namespace {

// Answers a search by loading a snapshot into a fresh in-memory SQLite database, running the
// query's SQL on it, and then narrowing to the smart albums asked for.
class FakeSearchOperation final : public KLAssetSearchOperation
{
public:
  FakeSearchOperation(std::shared_ptr<FakeLibraryStore> store, std::shared_ptr<const void> index,
                      const std::vector<AssetSpec> &specs, const std::map<QString, QStringList> &albums,
                      KLSearchQuery query, std::vector<KLObjectIdentifier> smartCollectionIdentifiers)
      : KLAssetSearchOperation("KLSearchLibraryIndexOperation"), m_store(std::move(store)), m_index(std::move(index)),
        m_specs(specs), m_albums(albums), m_query(std::move(query)),
        m_smartCollectionIdentifiers(std::move(smartCollectionIdentifiers))
  {}

  QStringList perform() override
  {
    // Tests set holdSearches to keep a search waiting. It polls every 2 ms, checks for
    // cancellation on each pass, and checks once more after release.
    while (m_store->holdSearches) {
      checkForCancellationAsync();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    checkForCancellationAsync();
    QStringList uuids = runQuery();
    // Kept to the assets of the smart albums when the search is limited to some that the store has.
    std::optional<QSet<QString>> allowed;
    // Identifiers that yield no collection are skipped. If none yields one, the result stays
    // unfiltered; otherwise only assets of at least one of them are kept.
    for (const KLObjectIdentifier &identifier : m_smartCollectionIdentifiers) {
      const KLCollectionPtr album = m_store->collectionForUuid(identifier.uuid());
      if (!album)
        continue;
      if (!allowed)
        allowed.emplace();
      const KLFetchResultPtr members = album->fetchAssets(std::nullopt, std::nullopt);
      for (qint64 i = 0; i < members->count(); ++i)
        allowed->insert(members->assetAtIndex(i)->uuid());
    }
    if (allowed)
      uuids.removeIf([&](const QString &uuid) { return !allowed->contains(uuid); });
    return uuids;
  }

private:
  // Answers the statement's value or throws its error, as the store's callers expect of a failed search.
  template <typename T>
  static T orThrow(RLResult<T> result)
  {
    return std::move(result).valueOrThrow();
  }

  QStringList runQuery()
  {
    // A new database for each run, so no rows carry over between searches.
    auto database = orThrow(RLSqliteDatabase::open(QStringLiteral(":memory:"), RLSqliteDatabase::Mode::Create));
    orThrow(database->execute(
        QStringLiteral("CREATE TABLE KLIndexedAsset (uuid TEXT, albums TEXT, caption TEXT, date REAL, addedDate REAL, "
                       "duration REAL, edited INTEGER, favorite INTEGER, filename TEXT, fileSize INTEGER, format "
                       "INTEGER, pixelHeight INTEGER, pixelWidth INTEGER, isReferenced INTEGER, keywords TEXT, "
                       "placeName TEXT, name TEXT, localizedKindString TEXT, mediaType INTEGER, mediaSubtype INTEGER, "
                       "playbackStyle INTEGER, playbackVariation INTEGER, kindSubtype INTEGER, burstUuid TEXT, "
                       "burstPickType INTEGER); CREATE TABLE KLIndexedAlbumAssetJoin (albumUuid TEXT, assetUuid "
                       "TEXT)")));
    // edited and isReferenced are fixed at 0, and the table's columns not named here stay NULL.
    RLSqliteStatement *insert = orThrow(database->prepare(
        QStringLiteral("INSERT INTO KLIndexedAsset (uuid, albums, caption, date, addedDate, duration, favorite, "
                       "filename, keywords, name, mediaType, mediaSubtype, burstUuid, burstPickType, pixelWidth, "
                       "pixelHeight, edited, isReferenced) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,0,0)")));
    // A missing value binds NULL, while a present but null string binds the empty string, so
    // queries can tell no value from an empty one.
    auto text = [&](int index, const std::optional<QString> &value) {
      if (value)
        insert->bind(index, value->isNull() ? QStringLiteral("") : *value);
      else
        insert->bindNull(index);
    };
    for (const AssetSpec &spec : m_specs) {
      QStringList albumNames;
      // The albums column holds the uuids of the albums containing the asset, in the map's uuid
      // order.
      for (const auto &[album, members] : m_albums)
        if (members.contains(spec.uuid))
          albumNames.append(album);
      text(1, spec.uuid);
      text(2, KLIndexedStringListUnifiedRepresentation(albumNames));
      text(3, spec.caption);
      // date and addedDate both take the asset's date, or NULL when it has none.
      for (int index : {4, 5}) {
        if (spec.date)
          insert->bind(index, KLIndexedDateValue(*spec.date));
        else
          insert->bindNull(index);
      }
      insert->bind(6, spec.movieDuration);
      insert->bind(7, qint64(spec.favorite ? 1 : 0));
      text(8, spec.filename);
      text(9, KLIndexedStringListUnifiedRepresentation(spec.keywordTitles));
      text(10, spec.name);
      insert->bind(11, qint64(spec.mediaType));
      insert->bind(12, spec.mediaSubtypes.rawValue());
      text(13, spec.burstUuid);
      insert->bind(14, qint64(spec.burstPickType.rawValue()));
      insert->bind(15, qint64(spec.pixelWidth));
      insert->bind(16, qint64(spec.pixelHeight));
      orThrow(insert->exec());
      // Reset so the same statement can be bound and run for the next row.
      insert->reset();
    }
    // text captures insert by reference, so after this assignment it binds to the join statement.
    insert = orThrow(database->prepare(QStringLiteral("INSERT INTO KLIndexedAlbumAssetJoin VALUES (?, ?)")));
    for (const auto &[album, members] : m_albums)
      for (const QString &member : members) {
        text(1, album);
        text(2, member);
        orThrow(insert->exec());
        insert->reset();
      }

    auto statement = orThrow(database->prepareUncached(m_query.query));
    // The test helper binds the query's arguments and answers any problems as text; non-empty text
    // fails the search as an error.
    if (const QString problems = test::bindSearchArguments(*statement, m_query); !problems.isEmpty())
      throw RLErrorException(RLError::errorWithDescription(problems));
    QStringList uuids;
    // The first column of each row is taken as a uuid, in the order the query returns the rows.
    orThrow(statement->forEachRow([&] { uuids.append(statement->text(0)); }));
    return uuids;
  }

  std::shared_ptr<FakeLibraryStore> m_store;
  // Owns the snapshot that m_specs and m_albums refer into, so they stay valid while the search
  // runs even if the store replaces its index.
  std::shared_ptr<const void> m_index;
  const std::vector<AssetSpec> &m_specs;
  const std::map<QString, QStringList> &m_albums;
  KLSearchQuery m_query;
  std::vector<KLObjectIdentifier> m_smartCollectionIdentifiers;
};

} // namespace

RLResult<std::shared_ptr<KLAssetSearchOperation>>
FakeLibraryStore::operationToSearch(const KLSearchQuery &query, bool resetIndex,
                                    const std::vector<KLObjectIdentifier> &smartCollectionIdentifiers)
{
  // Every request is recorded first, including ones that then fail.
  searchRequests.push_back({query, resetIndex, smartCollectionIdentifiers});
  if (searchIndexError)
    return RLFailure(*searchIndexError);
  // Runs the library index search operation instead of the SQLite fake.
  if (useLibraryIndex)
    return KLLibraryIndexSearchOperation(shared_from_this(), query, resetIndex, smartCollectionIdentifiers);
  // The snapshot is built on the first search and on each reset. specsInOrder takes the lock
  // itself, so it runs before the lock below.
  if (!m_index || resetIndex) {
    auto snapshot = std::make_shared<IndexSnapshot>();
    snapshot->specs = specsInOrder();
    std::lock_guard lock(m_mutex);
    for (const auto &collection : std::as_const(m_state.collections))
      if (collection->kind() == FakeCollection::Kind::album)
        snapshot->albums[collection->uuid()] = collection->memberUuids;
    m_index = std::move(snapshot);
  }
  return std::shared_ptr<KLAssetSearchOperation>(std::make_shared<FakeSearchOperation>(
      self(), m_index, m_index->specs, m_index->albums, query, smartCollectionIdentifiers));
}

} // namespace velmora::fake
