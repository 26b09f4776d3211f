/*
 * Keeps one shared LibraryCore per library bundle and access mode in a process-wide registry of
 * weak pointers, and maps local identifiers and album kinds to the framework's classes, types and
 * subtypes. A core opens the library once, checks its schema and learns a store identifier. Any
 * failure there is kept as an unavailability error that every later reader or writer request
 * returns. Reads go through ReaderLease: reader() hands out a pooled connection or opens another
 * up to a limit, and the lease's destructor gives it back, waking one waiter. Writes run one at a
 * time under a mutex on one writer connection opened on first use.
 */
#include "platform/photos/PhotosCore_p.h"

#include "foundation/core/RLSynchronized.h"
#include "platform/photolibrary/LibraryWriter.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace velmora::photos_detail {

namespace {

// Readers a read-write library keeps open at most; further readers wait for one to come back.
constexpr int kMaxReaders = 6;

// Maps "r:" or "w:" plus the bundle's path to its core; entries are weak, so a core dies with its
// last owner and its stale entry is replaced on the next lookup.
RLSynchronized<QHash<QString, std::weak_ptr<LibraryCore>>> &registry()
{
  static RLSynchronized<QHash<QString, std::weak_ptr<LibraryCore>>> cores;
  return cores;
}

QString suffixFor(ObjectClass objectClass)
{
  // Placeholder gets no suffix, so its local identifier is the bare uuid.
  switch (objectClass) {
  case ObjectClass::Asset:
    return QStringLiteral("/L0/001");
  case ObjectClass::AssetCollection:
    return QStringLiteral("/L0/040");
  case ObjectClass::CollectionList:
    return QStringLiteral("/L0/020");
  case ObjectClass::Keyword:
    return QStringLiteral("/L0/080");
  case ObjectClass::Placeholder:
    break;
  }
  return {};
}

} // namespace

// The underlying error is attached only when it is not null, so callers may pass an empty RLError.
RLError photosError(qint64 code, const QString &description, const RLError &underlying)
{
  QVariantMap info{{NSLocalizedDescriptionKey, description}};
  if (!underlying.isNull())
    info.insert(NSUnderlyingErrorKey, QVariant::fromValue(underlying));
  return RLError(PHPhotosErrorDomain, code, info);
}

QString localIdentifierFor(const QString &uuid, ObjectClass objectClass)
{
  // For example uuid "AB-1" as an AssetCollection gives "AB-1/L0/040".
  return uuid + suffixFor(objectClass);
}

std::optional<ParsedIdentifier> parseLocalIdentifier(const QString &identifier)
{
  // Uuids of the library are letters, digits and "-"; anything else (a "/" too many, quotes, path parts) is
  // no identifier of ours and matches nothing.
  static const QRegularExpression pattern(QStringLiteral("^([A-Za-z0-9-]{1,64})(/L0/(001|040|020|080))?$"));
  const auto match = pattern.match(identifier);
  if (!match.hasMatch())
    return std::nullopt;
  // The suffix is optional: "AB-1" alone parses with no object class, and capture 3 is then empty
  // and matches no branch below.
  ParsedIdentifier parsed{match.captured(1), std::nullopt};
  const QString kind = match.captured(3);
  if (kind == QLatin1String("001"))
    parsed.objectClass = ObjectClass::Asset;
  else if (kind == QLatin1String("040"))
    parsed.objectClass = ObjectClass::AssetCollection;
  else if (kind == QLatin1String("020"))
    parsed.objectClass = ObjectClass::CollectionList;
  else if (kind == QLatin1String("080"))
    parsed.objectClass = ObjectClass::Keyword;
  return parsed;
}

CollectionTypeInfo collectionTypeInfo(int kind, bool isFolder)
{
  // Folder rows are collection lists; only the root folder and plain folder kinds are shown, any
  // other folder kind is returned with shown false.
  if (isFolder) {
    if (kind == photolibrary::AlbumKindRootFolder)
      return {ObjectClass::CollectionList, PHCollectionListTypeSmartFolder, PHCollectionListSubtypeTopLevelAlbums,
              true};
    if (kind == photolibrary::AlbumKindFolder)
      return {ObjectClass::CollectionList, PHCollectionListTypeFolder, PHCollectionListSubtypeRegularFolder, true};
    return {ObjectClass::CollectionList, PHCollectionListTypeFolder, PHCollectionListSubtypeRegularFolder, false};
  }
  switch (kind) {
  case photolibrary::AlbumKindRegular:
    return {ObjectClass::AssetCollection, PHAssetCollectionTypeAlbum, PHAssetCollectionSubtypeAlbumRegular, true};
  case 1505:
    return {ObjectClass::AssetCollection, PHAssetCollectionTypeAlbum, PHAssetCollectionSubtypeAlbumCloudShared, true};
  case photolibrary::AlbumKindSmart:
    return {ObjectClass::AssetCollection, PHAssetCollectionTypeSmartAlbum, PHAssetCollectionSubtypeSmartAlbumGeneric,
            true};
  default:
    break;
  }
  // Kinds with no case above are looked up here; a hit is a shown smart album of the listed
  // subtype.
  static const QHash<int, qint64> builtIn{
      {1600, PHAssetCollectionSubtypeSmartAlbumUserLibrary},   {1605, PHAssetCollectionSubtypeSmartAlbumPanoramas},
      {1606, PHAssetCollectionSubtypeSmartAlbumVideos},        {1609, PHAssetCollectionSubtypeSmartAlbumFavorites},
      {1610, PHAssetCollectionSubtypeSmartAlbumTimelapses},    {1614, PHAssetCollectionSubtypeSmartAlbumBursts},
      {1615, PHAssetCollectionSubtypeSmartAlbumSlomoVideos},   {1617, PHAssetCollectionSubtypeSmartAlbumSelfPortraits},
      {1618, PHAssetCollectionSubtypeSmartAlbumScreenshots},   {1620, PHAssetCollectionSubtypeSmartAlbumDepthEffect},
      {1621, PHAssetCollectionSubtypeSmartAlbumLivePhotos},    {1622, PHAssetCollectionSubtypeSmartAlbumAnimated},
      {1623, PHAssetCollectionSubtypeSmartAlbumLongExposures}, {1630, PHAssetCollectionSubtypeSmartAlbumRAW},
      {1631, PHAssetCollectionSubtypeSmartAlbumCinematic},     {1639, PHAssetCollectionSubtypeSmartAlbumSpatial}};
  if (const auto it = builtIn.constFind(kind); it != builtIn.constEnd())
    return {ObjectClass::AssetCollection, PHAssetCollectionTypeSmartAlbum, it.value(), true};
  // The application's own rows (import sessions, progress markers, kinds no subtype names) are not handed out.
  return {ObjectClass::AssetCollection, PHAssetCollectionTypeAlbum, PHAssetCollectionSubtypeAny, false};
}

int kindForSmartAlbumSubtype(qint64 subtype)
{
  // Scans kinds 1600 to 1699 through collectionTypeInfo and returns the first shown smart album
  // with the subtype, so Favorites gives 1609. Generic is not in the table and falls back to
  // AlbumKindSmart; any other subtype gives 0.
  for (int kind = 1600; kind < 1700; ++kind) {
    const CollectionTypeInfo info = collectionTypeInfo(kind, false);
    if (info.shown && info.type == PHAssetCollectionTypeSmartAlbum && info.subtype == subtype)
      return kind;
  }
  return subtype == PHAssetCollectionSubtypeSmartAlbumGeneric ? int(photolibrary::AlbumKindSmart) : 0;
}

// ---------------------------------------------------------------------------------------------------------------

ReaderLease::ReaderLease(std::shared_ptr<LibraryCore> core, std::unique_ptr<PhotoLibrary> library)
    : m_core(std::move(core)), m_library(std::move(library))
{}

// The moved-from lease is left with null pointers, so its destructor gives nothing back.
ReaderLease::ReaderLease(ReaderLease &&other) noexcept
    : m_core(std::move(other.m_core)), m_library(std::move(other.m_library))
{}

ReaderLease::~ReaderLease()
{
  // Returns the connection to the core's pool instead of closing it; a lease without both pointers
  // returns nothing.
  if (m_core && m_library)
    m_core->giveBack(std::move(m_library));
}

std::shared_ptr<LibraryCore> LibraryCore::coreFor(const QString &libraryPath, bool readOnly)
{
  // One core per bundle, whatever path names it; the core keeps the path it was first asked for.
  const QFileInfo info(libraryPath);
  // Canonical paths make two spellings of the same existing bundle share a key; a path that does
  // not exist yet is keyed by its absolute form.
  const QString canonical = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
  const QString key = (readOnly ? QStringLiteral("r:") : QStringLiteral("w:")) + canonical;
  // Creating and opening happen under the registry's write lock, so concurrent callers for one key
  // wait and all get the same core.
  return registry().write([&](QHash<QString, std::weak_ptr<LibraryCore>> &cores) {
    if (auto existing = cores.value(key).lock())
      return existing;
    std::shared_ptr<LibraryCore> core(new LibraryCore(info.absoluteFilePath(), readOnly));
    // open() never throws: a failure is stored in the core, which is still registered and handed
    // out.
    core->open();
    cores.insert(key, core);
    return core;
  });
}

LibraryCore::LibraryCore(QString path, bool readOnly)
    : m_path(std::move(path)), m_readOnly(readOnly),
      m_changeQueue(RLDispatchQueue::create(QStringLiteral("PHPhotoLibrary.changes"))),
      m_monitor(std::make_unique<ChangeMonitor>(*this))
{}

LibraryCore::~LibraryCore() = default;

void LibraryCore::open()
{
  // A missing bundle is reported as an offline volume and nothing further is opened.
  if (!QFileInfo(m_path).isDir()) {
    m_unavailability = photosError(PHPhotosErrorLibraryVolumeOffline,
                                   QStringLiteral("The library at %1 could not be found").arg(m_path));
    return;
  }
  auto opened =
      PhotoLibrary::open(m_path, m_readOnly ? PhotoLibrary::OpenMode::ReadOnly : PhotoLibrary::OpenMode::ReadWrite);
  // The open may succeed yet hold no library; the underlying error is then empty.
  if (!opened || !*opened) {
    const RLError underlying = opened ? RLError() : opened.error();
    m_unavailability = photosError(
        PHPhotosErrorInternalError,
        QStringLiteral("The library at %1 cannot be read: %2").arg(m_path, underlying.localizedDescription()),
        underlying);
    return;
  }
  std::unique_ptr<PhotoLibrary> library = std::move(*opened);
  m_schema = library->schema();
  m_format = library->format();
  // Without asset and album tables and an asset entity the core refuses every later request.
  if (!m_schema.asset.exists() || !m_schema.album.exists() || !m_schema.assetEntity) {
    m_unavailability =
        photosError(PHPhotosErrorInternalError,
                    QStringLiteral("The library at %1 has a database layout this system does not read").arg(m_path));
    return;
  }
  // The store's identity is the database's own; a database without one is known by its place.
  if (library->database().tableExists(QStringLiteral("Z_METADATA"))) {
    // If the table is absent or the statement cannot be prepared, the identifier falls back to the
    // path below.
    if (auto st = library->database().prepare(QStringLiteral("SELECT Z_UUID FROM Z_METADATA LIMIT 1"))) {
      auto row = (*st)->step();
      if (row && *row)
        m_storeIdentifier = (*st)->text(0);
      // A row that is present or absent is fine; only a failed step marks the database damaged.
      const bool failed = !row;
      (*st)->reset();
      if (failed) {
        m_unavailability = photosError(PHPhotosErrorInternalError,
                                       QStringLiteral("The library database at %1 is damaged").arg(m_path));
        return;
      }
    }
  }
  if (m_storeIdentifier.isEmpty())
    m_storeIdentifier = QStringLiteral("path:") + m_path;
  // The connection used to check the library becomes the first pooled reader, so openReaders
  // starts at 1 and counts it.
  m_pool.write([&](Pool &pool) {
    pool.openReaders = 1;
    pool.libraries.push_back(std::move(library));
  });
  if (!m_readOnly)
    recoverStagedFiles();
}

QString LibraryCore::entityList(int ancestor) const
{
  QStringList numbers;
  // Numbers are sorted as strings, so "12" comes before "9"; when no entity descends from the
  // ancestor, the ancestor's own number is returned.
  for (auto it = m_schema.entities().begin(); it != m_schema.entities().end(); ++it)
    if (m_schema.descendsFrom(it.key(), ancestor))
      numbers.append(QString::number(it.key()));
  numbers.sort();
  return numbers.isEmpty() ? QString::number(ancestor) : numbers.join(QLatin1Char(','));
}

bool LibraryCore::isFolderRecord(const AlbumRecord &record) const
{
  return record.isFolder;
}

RLResult<ReaderLease> LibraryCore::reader()
{
  if (m_unavailability)
    return RLFailure(*m_unavailability);
  // A read-only library reads one private snapshot; a read-write one opens further connections as needed.
  const int limit = m_readOnly ? 1 : kMaxReaders;
  enum class Take { Pooled, Open, Wait };
  for (;;) {
    std::unique_ptr<PhotoLibrary> pooled;
    // The pool is checked and the counter raised under one lock, so two callers cannot both claim
    // the last free slot.
    const Take take = m_pool.write([&](Pool &pool) {
      if (!pool.libraries.empty()) {
        pooled = std::move(pool.libraries.back());
        pool.libraries.pop_back();
        return Take::Pooled;
      }
      if (pool.openReaders < limit) {
        ++pool.openReaders;
        return Take::Open;
      }
      return Take::Wait;
    });
    if (take == Take::Pooled)
      return ReaderLease(shared_from_this(), std::move(pooled));
    if (take == Take::Open)
      break;
    // Sleeps until a lease gives a connection back or a slot frees, then retries the whole choice.
    m_pool.wait(m_poolChanged,
                [limit](const Pool &pool) { return !pool.libraries.empty() || pool.openReaders < limit; });
  }
  auto opened = PhotoLibrary::open(m_path, PhotoLibrary::OpenMode::ReadWrite);
  if (!opened || !*opened) {
    // The slot taken for this failed open is released and one waiter woken, so it is not lost.
    m_pool.write([](Pool &pool) { --pool.openReaders; });
    m_poolChanged.notify_one();
    const RLError underlying = opened ? RLError() : opened.error();
    return RLFailure(photosError(
        PHPhotosErrorInternalError,
        QStringLiteral("The library at %1 cannot be read: %2").arg(m_path, underlying.localizedDescription()),
        underlying));
  }
  return ReaderLease(shared_from_this(), std::move(*opened));
}

void LibraryCore::giveBack(std::unique_ptr<PhotoLibrary> library)
{
  // Only one waiter is woken because one connection came back.
  m_pool.write([&](Pool &pool) { pool.libraries.push_back(std::move(library)); });
  m_poolChanged.notify_one();
}

RLResult<> LibraryCore::withWriter(
    const std::function<RLResult<>(PhotoLibrary &library, photolibrary::LibraryWriter &writer)> &body)
{
  if (m_unavailability)
    return RLFailure(*m_unavailability);
  if (m_readOnly)
    return RLFailure(photosError(PHPhotosErrorChangeNotSupported,
                                 QStringLiteral("The library at %1 is open read-only").arg(m_path)));
  // The mutex serializes every body and guards the lazily made writer; a failed open leaves it
  // unset, so the next call tries again.
  std::lock_guard lock(m_writerMutex);
  if (!m_writer) {
    auto opened = PhotoLibrary::open(m_path, PhotoLibrary::OpenMode::ReadWrite);
    if (!opened)
      return RLFailure(opened.error());
    m_writerLibrary = std::move(*opened);
    m_writer = std::make_unique<photolibrary::LibraryWriter>(*m_writerLibrary);
  }
  return body(*m_writerLibrary, *m_writer);
}

photos_testing::ChangeHook LibraryCore::changeHook() const
{
  return m_changeHook.get();
}

void LibraryCore::setChangeHook(photos_testing::ChangeHook hook)
{
  m_changeHook.set(std::move(hook));
}

} // namespace velmora::photos_detail
