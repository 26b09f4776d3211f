/*
 * Reads a photo library package folder into memory and answers queries for its photos, albums and
 * folders. open() fixes the root path, then read() checks Info.plist and the data model version
 * and that every required column exists. It then loads, in order, photos joined with their
 * masters, keywords, face flags, albums and their members, folders, the default custom sort order,
 * a months setting, and captions from the properties database. m_photos owns each Photo through a
 * shared pointer, and m_photosById and m_photosByUuid index the same objects. recordOf turns a
 * Photo into a KLAssetInfo and resolves every file inside the package through fileInside.
 * assetsInCollection and childCollections pick and order those records for fixed smart
 * collections, albums and folders.
 */
#include "platform/migrator/OlderLibrary.h"

#include "foundation/core/RLReferenceDate.h"
#include "foundation/core/RLStringUtils.h"
#include "foundation/core/RLVersionNumber.h"
#include "foundation/runtime/RLPropertyList.h"
#include "platform/uniformtypes/UniformTypeTable.h"
#include "sqlite/RLSqliteDatabase.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace velmora {

namespace {

// Domain of the errors that unreadable() builds; each of them has code 1 and a description naming
// the path and the reason.
const QString ErrorDomain = QStringLiteral("com.brindlecote.VelmoraMigrator");

RLError unreadable(const QString &path, const QString &what)
{
  return RLError(ErrorDomain, 1,
                 {{NSLocalizedDescriptionKey,
                   QStringLiteral("The library at %1 is not in a layout that can be read: %2.").arg(path, what)}});
}

// The data model of the shared layout; other versions keep other tables.
constexpr qint64 KnownDatabaseVersion = 110;

// The columns each table must have for the reading below.
const QList<QPair<QString, QStringList>> RequiredColumns{
    {QStringLiteral("RKVersion"),
     {"modelId", "uuid", "name", "masterId", "projectUuid", "imageTimeZoneName", "imageDate", "mainRating", "isHidden",
      "isFlagged", "masterWidth", "masterHeight", "hasAdjustments", "exifLatitude", "exifLongitude", "isInTrash",
      "showInLibrary"}},
    {QStringLiteral("RKMaster"),
     {"modelId", "fileName", "imagePath", "fileSize", "fileIsReference", "imageDate", "fileModificationDate",
      "isInTrash"}},
    {QStringLiteral("RKAlbum"),
     {"modelId", "uuid", "albumType", "albumSubclass", "name", "folderUuid", "isInTrash", "isMagic"}},
    {QStringLiteral("RKAlbumVersion"), {"modelId", "versionId", "albumId"}},
    {QStringLiteral("RKFolder"),
     {"uuid", "folderType", "name", "parentFolderUuid", "minImageDate", "isInTrash", "isMagic"}},
    {QStringLiteral("RKKeyword"), {"modelId", "name"}},
    {QStringLiteral("RKKeywordForVersion"), {"versionId", "keywordId"}},
    {QStringLiteral("RKCustomSortOrder"), {"containerUuid", "purpose", "objectUuid", "orderNumber"}},
};

// Album kinds and subkinds as the library stores them.
constexpr qint64 PlainAlbumKind = 1;
// childCollections lists an album only when it is of PlainAlbumKind, has this subkind, and is
// neither trashed nor magic.
constexpr qint64 UserAlbumSubkind = 3;
// childCollections lists a subfolder only when it is of this kind.
constexpr qint64 FolderKind = 1; // folderType 2 is an event

// These codes go into KLCollectionInfo: the first for the root collection of albums, the next for
// albums, the last for folders.
const quint32 TopLevelAlbumsCode = fourCharCode(QStringLiteral("topa"));
const quint32 AlbumCode = fourCharCode(QStringLiteral("albm"));
const quint32 FolderCode = fourCharCode(QStringLiteral("fldr"));

// Fixed uuid of the root folder of albums; topLevelAlbumsCollection answers it even when no folder
// row has this uuid, with no name in that case.
const QString TopLevelAlbumsUuid = QStringLiteral("TopLevelAlbums");

// A NULL column gives nullopt; otherwise the real value is a count of seconds that
// RLDateFromReferenceSeconds converts.
std::optional<QDateTime> dateColumn(const RLSqliteStatement &row, int column)
{
  return row.isNull(column) ? std::nullopt : RLDateFromReferenceSeconds(row.real(column));
}

std::optional<QString> textColumn(const RLSqliteStatement &row, int column)
{
  return row.isNull(column) ? std::nullopt : std::optional<QString>(row.text(column));
}

// Requires a separator after the folder, so "/lib/a" is inside "/lib", but "/libx/a" and "/lib"
// itself are not.
bool isInside(const QString &path, const QString &folder)
{
  return path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

// One version that read() loaded, joined with its master; the later passes over keywords, faces
// and captions fill keywords, hasFaces and comment.
struct OlderLibrary::Photo
{
  qint64 id = 0;
  QString uuid;
  std::optional<QString> name;
  std::optional<QString> timeZoneName;
  std::optional<QDateTime> date;
  qint64 rating = 0;
  bool hidden = false;
  bool flagged = false;
  qint64 width = 0;
  qint64 height = 0;
  bool edited = false;
  // Set together with longitude, and only when both columns are present.
  std::optional<double> latitude;
  std::optional<double> longitude;
  // Key into m_folders; assetsInCollection uses it to order photos by the earliest date of their
  // event.
  QString projectUuid;
  QString fileName;
  // Relative to Masters/ when the file is managed; for a referenced file recordOf uses it only if
  // it is an absolute, clean path.
  QString imagePath;
  qint64 fileSize = 0;
  bool referenced = false;
  std::optional<QDateTime> masterDate;
  std::optional<QDateTime> modificationDate;
  QStringList keywords;
  std::optional<QString> comment;
  bool hasFaces = false;
};

// One RKAlbum row. members may list the same id twice, or ids of photos that read() skipped;
// assetsInCollection drops both.
struct OlderLibrary::Album
{
  qint64 id = 0;
  QString uuid;
  qint64 kind = 0;
  qint64 subkind = 0;
  std::optional<QString> name;
  QString folderUuid;
  bool trashed = false;
  bool magic = false;
  QList<qint64> members; // version ids in the order they were added
};

// One RKFolder row keyed by uuid; parentUuid links can form loops, which isInCycle detects.
struct OlderLibrary::Folder
{
  QString uuid;
  qint64 kind = 0;
  std::optional<QString> name;
  QString parentUuid;
  std::optional<QDateTime> earliestDate;
  bool trashed = false;
  bool magic = false;
};

RLResult<std::unique_ptr<OlderLibrary>> OlderLibrary::open(const QString &path)
{
  std::unique_ptr<OlderLibrary> library(new OlderLibrary);
  // m_root keeps links unresolved and is the base of every path handed out; m_canonicalRoot has
  // them resolved for the link check in fileInside.
  library->m_root = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  library->m_canonicalRoot = QFileInfo(library->m_root).canonicalFilePath();
  // canonicalFilePath is empty for a path that does not exist, so a missing folder fails here as
  // well.
  if (!QFileInfo(library->m_root).isDir() || library->m_canonicalRoot.isEmpty())
    return RLFailure(unreadable(path, QStringLiteral("it is not a folder")));
  // On failure the partly filled library is discarded and only the error comes back.
  if (auto read = library->read(); !read)
    return RLFailure(read.error());
  return library;
}

RLResult<> OlderLibrary::read()
{
  // A missing plist gives an empty version string, and that string must pass the same
  // RLVersionNumber check as any other.
  auto info = RLPropertyList::readFile(m_root + QStringLiteral("/Info.plist"));
  const QString version =
      info ? info->toMap().value(QStringLiteral("CFBundleShortVersionString")).toString() : QString();
  if (!RLVersionNumber::versionWithString(version))
    return RLFailure(unreadable(m_root, QStringLiteral("Info.plist names no version")));
  m_version = version;

  auto model = RLPropertyList::readFile(m_root + QStringLiteral("/Database/DataModelVersion.plist"));
  const QVariant databaseVersion = model ? model->toMap().value(QStringLiteral("DatabaseVersion")) : QVariant();
  // The value must be stored as an integer and equal KnownDatabaseVersion; another type, such as a
  // string with the same digits, is refused.
  if (databaseVersion.typeId() != QMetaType::LongLong || databaseVersion.toLongLong() != KnownDatabaseVersion)
    return RLFailure(
        unreadable(m_root, QStringLiteral("Database/DataModelVersion.plist names data model %1, not %2")
                               .arg(databaseVersion.isValid() ? databaseVersion.toString() : QStringLiteral("none"))
                               .arg(KnownDatabaseVersion)));

  const QString databasePath = m_root + QStringLiteral("/Database/apdb/Library.apdb");
  if (!QFileInfo(databasePath).isFile())
    return RLFailure(unreadable(m_root, QStringLiteral("Database/apdb/Library.apdb is missing")));
  auto opened = RLSqliteDatabase::open(databasePath, RLSqliteDatabase::Mode::ReadOnly);
  if (!opened)
    return RLFailure(opened.error());
  RLSqliteDatabase &db = **opened;
  // Every column is checked before any query, so a library in another layout fails with a message
  // naming the first absent column instead of a query error.
  for (const auto &[table, required] : RequiredColumns) {
    const QStringList columns = db.columns(table);
    for (const QString &column : required)
      if (!columns.contains(column))
        return RLFailure(unreadable(m_root, QStringLiteral("Library.apdb has no column %1.%2").arg(table, column)));
  }

  // Only versions shown in the library with a uuid, whose version and master are both out of the
  // trash, are loaded. They come in modelId order, which is the order that choose() starts from.
  auto photos = db.prepare(QStringLiteral(
      "SELECT v.modelId, v.uuid, v.name, v.imageTimeZoneName, v.imageDate, v.mainRating, v.isHidden, v.isFlagged, "
      "v.masterWidth, v.masterHeight, v.hasAdjustments, v.exifLatitude, v.exifLongitude, v.projectUuid, m.fileName, "
      "m.imagePath, m.fileSize, m.fileIsReference, m.imageDate, m.fileModificationDate "
      "FROM RKVersion v JOIN RKMaster m ON m.modelId = v.masterId "
      "WHERE v.showInLibrary = 1 AND v.isInTrash = 0 AND m.isInTrash = 0 AND v.uuid IS NOT NULL ORDER BY v.modelId"));
  if (!photos)
    return RLFailure(photos.error());
  RLSqliteStatement &p = **photos;
  auto stepped = p.forEachRow([&] {
    auto photo = std::make_shared<Photo>();
    photo->id = p.int64(0);
    photo->uuid = p.text(1);
    photo->name = textColumn(p, 2);
    photo->timeZoneName = textColumn(p, 3);
    photo->date = dateColumn(p, 4);
    photo->rating = p.int64(5);
    photo->hidden = p.int64(6) != 0;
    photo->flagged = p.int64(7) != 0;
    photo->width = p.int64(8);
    photo->height = p.int64(9);
    photo->edited = p.int64(10) != 0;
    if (!p.isNull(11) && !p.isNull(12)) {
      photo->latitude = p.real(11);
      photo->longitude = p.real(12);
    }
    photo->projectUuid = p.text(13);
    photo->fileName = p.text(14);
    photo->imagePath = p.text(15);
    photo->fileSize = p.int64(16);
    photo->referenced = p.int64(17) != 0;
    photo->masterDate = dateColumn(p, 18);
    photo->modificationDate = dateColumn(p, 19);
    // The raw pointers stay valid after the move below, because the Photo stays where it is behind
    // its shared pointer.
    m_photosByUuid.insert(photo->uuid, photo.get());
    m_photosById.insert(photo->id, photo.get());
    m_photos.append(std::move(photo));
  });
  if (!stepped)
    return RLFailure(stepped.error());

  // Rows come ordered by keyword name and then by id, so each photo's keywords are alphabetical.
  // Rows for versions that were not loaded miss the lookup and are skipped.
  auto keywords = db.prepare(QStringLiteral("SELECT kv.versionId, k.name FROM RKKeywordForVersion kv "
                                            "JOIN RKKeyword k ON k.modelId = kv.keywordId ORDER BY k.name, k.modelId"));
  if (!keywords)
    return RLFailure(keywords.error());
  stepped = (*keywords)->forEachRow([&] {
    if (Photo *photo = m_photosById.value((*keywords)->int64(0)))
      photo->keywords.append((*keywords)->text(1));
  });
  if (!stepped)
    return RLFailure(stepped.error());

  // This table is optional: if it is absent, or preparing or stepping fails, every hasFaces stays
  // false and read() still succeeds.
  if (db.tableExists(QStringLiteral("RKVersionFaceContent"))) {
    auto faces = db.prepare(QStringLiteral("SELECT DISTINCT versionId FROM RKVersionFaceContent"));
    if (faces)
      (void)(*faces)->forEachRow([&] {
        if (Photo *photo = m_photosById.value((*faces)->int64(0)))
          photo->hasFaces = true;
      });
  }

  // All albums are loaded, trashed and magic ones included; the queries filter them out later.
  // albumsById serves only the member pass below.
  auto albums = db.prepare(QStringLiteral(
      "SELECT modelId, uuid, albumType, albumSubclass, name, folderUuid, isInTrash, isMagic FROM RKAlbum"));
  if (!albums)
    return RLFailure(albums.error());
  QHash<qint64, Album *> albumsById;
  stepped = (*albums)->forEachRow([&] {
    RLSqliteStatement &a = **albums;
    auto album = std::make_shared<Album>();
    album->id = a.int64(0);
    album->uuid = a.text(1);
    album->kind = a.int64(2);
    album->subkind = a.int64(3);
    album->name = textColumn(a, 4);
    album->folderUuid = a.text(5);
    album->trashed = a.int64(6) != 0;
    album->magic = a.int64(7) != 0;
    albumsById.insert(album->id, album.get());
    m_albums.insert(album->uuid, std::move(album));
  });
  if (!stepped)
    return RLFailure(stepped.error());
  // modelId order keeps each album's members in the order they were added. Rows for albums that
  // are not loaded are dropped.
  auto members = db.prepare(QStringLiteral("SELECT albumId, versionId FROM RKAlbumVersion ORDER BY modelId"));
  if (!members)
    return RLFailure(members.error());
  stepped = (*members)->forEachRow([&] {
    if (Album *album = albumsById.value((*members)->int64(0)))
      album->members.append((*members)->int64(1));
  });
  if (!stepped)
    return RLFailure(stepped.error());

  auto folders = db.prepare(QStringLiteral(
      "SELECT uuid, folderType, name, parentFolderUuid, minImageDate, isInTrash, isMagic FROM RKFolder"));
  if (!folders)
    return RLFailure(folders.error());
  stepped = (*folders)->forEachRow([&] {
    RLSqliteStatement &f = **folders;
    auto folder = std::make_shared<Folder>();
    folder->uuid = f.text(0);
    folder->kind = f.int64(1);
    folder->name = textColumn(f, 2);
    folder->parentUuid = f.text(3);
    folder->earliestDate = dateColumn(f, 4);
    folder->trashed = f.int64(5) != 0;
    folder->magic = f.int64(6) != 0;
    m_folders.insert(folder->uuid, std::move(folder));
  });
  if (!stepped)
    return RLFailure(stepped.error());

  // Only the 'default' purpose is read: m_sortOrder maps a container uuid to object uuids and
  // their positions.
  auto order = db.prepare(
      QStringLiteral("SELECT containerUuid, objectUuid, orderNumber FROM RKCustomSortOrder WHERE purpose = 'default'"));
  if (!order)
    return RLFailure(order.error());
  stepped = (*order)->forEachRow([&] { m_sortOrder[(*order)->text(0)].insert((*order)->text(1), (*order)->int64(2)); });
  if (!stepped)
    return RLFailure(stepped.error());

  auto months = db.prepare(QStringLiteral("SELECT propertyValue FROM RKAdminData WHERE propertyArea = "
                                          "'database.iPhoto' AND propertyName = 'lastNMonthsValue'"));
  // The setting is optional. If preparing or stepping fails, no row exists, or the value is not
  // above zero, m_lastMonths keeps its earlier value.
  if (months && (*months)->step().value_or(false) && (*months)->int64(0) > 0)
    m_lastMonths = (*months)->int64(0);
  // The statement is stepped only once, so it is reset here instead of being left partway through
  // its result.
  if (months)
    (*months)->reset();

  // Comments live in the properties database beside it; a library without one has none.
  const QString propertiesPath = m_root + QStringLiteral("/Database/apdb/Properties.apdb");
  // A missing properties database is not an error, but one that exists and cannot be opened fails
  // the whole read.
  if (QFileInfo(propertiesPath).isFile()) {
    auto properties = RLSqliteDatabase::open(propertiesPath, RLSqliteDatabase::Mode::ReadOnly);
    if (!properties)
      return RLFailure(properties.error());
    // The join needs both tables; if either is absent, no photo gets a comment.
    if ((*properties)->tableExists(QStringLiteral("RKIptcProperty")) &&
        (*properties)->tableExists(QStringLiteral("RKUniqueString"))) {
      auto captions = (*properties)
                          ->prepare(QStringLiteral("SELECT p.versionId, u.stringProperty FROM RKIptcProperty p JOIN "
                                                   "RKUniqueString u ON u.modelId = p.stringId "
                                                   "WHERE p.propertyKey = 'Caption/Abstract'"));
      if (!captions)
        return RLFailure(captions.error());
      // A version with several caption rows keeps the one stepped last.
      stepped = (*captions)->forEachRow([&] {
        if (Photo *photo = m_photosById.value((*captions)->int64(0)))
          photo->comment = (*captions)->text(1);
      });
      if (!stepped)
        return RLFailure(stepped.error());
    }
  }
  return {};
}

// Cleaning the joined path first resolves ".." segments, so with root "/lib" the path "../x"
// becomes "/x" and is refused. An empty relative path gives the root itself, which is refused too.
std::optional<QString> OlderLibrary::fileInside(const QString &relativePath) const
{
  const QString path = QDir::cleanPath(m_root + QLatin1Char('/') + relativePath);
  if (!isInside(path, m_root))
    return std::nullopt;
  const QFileInfo info(path);
  // A link inside the package must not lead out of it.
  if (!info.exists() || !isInside(info.canonicalFilePath(), m_canonicalRoot))
    return std::nullopt;
  // The path handed back keeps its links; only the check uses the resolved one.
  return path;
}

// Files are taken by name order. The first one that is kept goes through fileInside, so if that
// file is a link leading out, the answer is nullopt and the next name is not tried.
std::optional<QString> OlderLibrary::firstPictureIn(const QString &relativeFolder, bool skipVariants) const
{
  const std::optional<QString> folder = fileInside(relativeFolder);
  if (!folder || !QFileInfo(*folder).isDir())
    return std::nullopt;
  const QStringList names = QDir(*folder).entryList(QDir::Files, QDir::Name);
  // Beside the thumbnail lie its larger size ("_1024") and the faces cut from it ("_face").
  const auto isVariant = [](const QString &name) {
    return name.contains(QLatin1String("_face")) || name.contains(QLatin1String("_1024"));
  };
  for (const QString &name : names)
    if (!skipVariants || !isVariant(name))
      return fileInside(relativeFolder + QLatin1Char('/') + name);
  return std::nullopt;
}

KLAssetInfo OlderLibrary::recordOf(const Photo &photo) const
{
  KLAssetInfo info;
  info.uuid = photo.uuid;
  info.name = photo.name;
  info.filename = photo.fileName;
  // The type comes from the file name's extension, with public.data when the table knows none.
  info.typeIdentifier = UniformTypeTable::shared()
                            .identifierForExtension(QFileInfo(photo.fileName).suffix())
                            .value_or(QStringLiteral("public.data"));
  info.fileSize = photo.fileSize;
  info.date = photo.date;
  // The master's date is preferred, and the version's date is used when the master has none.
  info.imageDate = photo.masterDate ? photo.masterDate : photo.date;
  info.modificationDate = photo.modificationDate;
  info.imageTimeZoneName = photo.timeZoneName;
  info.flagged = photo.flagged;
  info.rating = photo.rating;
  info.comment = photo.comment;
  info.latitude = photo.latitude;
  info.longitude = photo.longitude;
  info.pixelWidth = photo.width;
  info.pixelHeight = photo.height;
  info.hidden = photo.hidden;
  info.keywordTitles = photo.keywords;
  info.isReferenced = photo.referenced;
  // A managed original must lie under Masters/ inside the package. A referenced one must be an
  // absolute, already clean path to an existing file. Otherwise originalImagePath stays empty.
  if (!photo.referenced) {
    info.originalImagePath = fileInside(QStringLiteral("Masters/") + photo.imagePath);
  } else if (QDir::isAbsolutePath(photo.imagePath) && QDir::cleanPath(photo.imagePath) == photo.imagePath &&
             QFileInfo(photo.imagePath).isFile()) {
    info.originalImagePath = photo.imagePath;
  }
  // Thumbnails and edited versions are kept per photo, beside the original's place in their own trees.
  const QString place = QFileInfo(photo.imagePath).path();
  const QString relativePlace = QDir::isAbsolutePath(place) ? QString() : place + QLatin1Char('/') + photo.uuid;
  if (!relativePlace.isEmpty()) {
    info.thumbnailImagePath = firstPictureIn(QStringLiteral("Thumbnails/") + relativePlace, true);
    if (photo.edited)
      info.editedImagePath = firstPictureIn(QStringLiteral("Previews/") + relativePlace, false);
  }
  return info;
}

// Keeps the order of photos.
QList<KLAssetInfo> OlderLibrary::recordsOf(QList<const Photo *> photos) const
{
  QList<KLAssetInfo> records;
  records.reserve(photos.size());
  for (const Photo *photo : photos)
    records.append(recordOf(*photo));
  return records;
}

QList<KLAssetInfo> OlderLibrary::assetsInCollection(const QString &uuid) const
{
  // An undated photo counts as time 0, and equal times fall back to the id, so the order is total.
  const auto byDate = [](const Photo *a, const Photo *b) {
    const qint64 first = a->date ? a->date->toMSecsSinceEpoch() : 0;
    const qint64 second = b->date ? b->date->toMSecsSinceEpoch() : 0;
    return first != second ? first < second : a->id < b->id;
  };
  QList<const Photo *> chosen;
  // Photos are scanned in m_photos order, and the sort is stable.
  const auto choose = [&](const std::function<bool(const Photo &)> &accept) {
    for (const auto &photo : m_photos)
      if (accept(*photo))
        chosen.append(photo.get());
    std::stable_sort(chosen.begin(), chosen.end(), byDate);
  };
  // Both ids answer the same list.
  if (uuid == QLatin1String("allPhotosAlbum") || uuid == QLatin1String("allProjectsAlbum")) {
    // Event by event, the earliest first, and by date within an event.
    const auto eventDate = [this](const Photo *photo) {
      const auto folder = m_folders.value(photo->projectUuid);
      return folder && folder->earliestDate ? folder->earliestDate->toMSecsSinceEpoch() : 0;
    };
    choose([](const Photo &) { return true; });
    // This sort is stable, so the date order from choose() holds within each event. Photos without
    // a folder or folder date count as 0.
    std::stable_sort(chosen.begin(), chosen.end(),
                     [&](const Photo *a, const Photo *b) { return eventDate(a) < eventDate(b); });
    return recordsOf(chosen);
  }
  if (uuid == QLatin1String("flaggedAlbum")) {
    choose([](const Photo &photo) { return photo.flagged; });
    return recordsOf(chosen);
  }
  if (uuid == QLatin1String("allPlacedPhotosAlbum")) {
    choose([](const Photo &photo) { return photo.latitude.has_value(); });
    return recordsOf(chosen);
  }
  if (uuid == QLatin1String("peopleAlbum")) {
    choose([](const Photo &photo) { return photo.hasFaces; });
    return recordsOf(chosen);
  }
  if (uuid == QLatin1String("lastNMonthsAlbum")) {
    // Counted back from now in UTC; with 3, a photo dated three months and a day ago is left out.
    // Undated photos are always left out.
    const QDateTime since = QDateTime::currentDateTimeUtc().addMonths(-int(m_lastMonths));
    choose([&](const Photo &photo) { return photo.date && *photo.date >= since; });
    return recordsOf(chosen);
  }
  // Any other uuid is taken as an album; an unknown or trashed one gives an empty list.
  const auto album = m_albums.value(uuid);
  if (!album || album->trashed)
    return {};
  // The first occurrence of each member id is kept, and ids of photos that were not loaded are
  // dropped.
  QSet<qint64> seen;
  for (qint64 id : album->members)
    if (Photo *photo = m_photosById.value(id); photo && !seen.contains(id)) {
      seen.insert(id);
      chosen.append(photo);
    }
  const QHash<QString, qint64> order = m_sortOrder.value(uuid);
  // Without a custom order the album is sorted by date. Otherwise photos are sorted by position,
  // and photos without one go last in member order.
  if (order.isEmpty()) {
    std::stable_sort(chosen.begin(), chosen.end(), byDate);
  } else {
    std::stable_sort(chosen.begin(), chosen.end(), [&](const Photo *a, const Photo *b) {
      return order.value(a->uuid, std::numeric_limits<qint64>::max()) <
             order.value(b->uuid, std::numeric_limits<qint64>::max());
    });
  }
  return recordsOf(chosen);
}

std::optional<KLAssetInfo> OlderLibrary::asset(const QString &uuid) const
{
  const Photo *photo = m_photosByUuid.value(uuid);
  return photo ? std::optional(recordOf(*photo)) : std::nullopt;
}

KLCollectionInfo OlderLibrary::topLevelAlbumsCollection() const
{
  const auto folder = m_folders.value(TopLevelAlbumsUuid);
  return KLCollectionInfo(TopLevelAlbumsUuid, folder ? folder->name : std::nullopt, TopLevelAlbumsCode);
}

// Follows parent links from the folder and answers true as soon as a uuid repeats. This also holds
// when the folder only leads into a loop, as in A→B→C→B for A. A chain ending in an empty or
// unknown parent answers false.
bool OlderLibrary::isInCycle(const QString &folderUuid) const
{
  QSet<QString> visited;
  QString current = folderUuid;
  while (!current.isEmpty()) {
    if (visited.contains(current))
      return true;
    visited.insert(current);
    const auto folder = m_folders.value(current);
    if (!folder)
      return false;
    current = folder->parentUuid;
  }
  return false;
}

QList<KLCollectionInfo> OlderLibrary::childCollections(const QString &folderUuid) const
{
  const auto parent = m_folders.value(folderUuid);
  // A folder that is missing, trashed, or whose parent chain loops gets no children.
  if (!parent || parent->trashed || isInCycle(folderUuid))
    return {};
  struct Child
  {
    KLCollectionInfo info;
    qint64 position;
  };
  const QHash<QString, qint64> order = m_sortOrder.value(folderUuid);
  QList<Child> children;
  const auto add = [&](const QString &uuid, const std::optional<QString> &name, quint32 code) {
    children.append({KLCollectionInfo(uuid, name, code), order.value(uuid, std::numeric_limits<qint64>::max())});
  };
  // m_albums is a hash, so this scan has no set order; the sort below gives the result its order.
  for (const auto &album : m_albums)
    if (album->folderUuid == folderUuid && album->kind == PlainAlbumKind && album->subkind == UserAlbumSubkind &&
        !album->trashed && !album->magic)
      add(album->uuid, album->name, AlbumCode);
  // The uuid check keeps a folder that names itself as parent from being listed as its own child.
  for (const auto &folder : m_folders)
    if (folder->parentUuid == folderUuid && folder->uuid != folderUuid && folder->kind == FolderKind &&
        !folder->trashed && !folder->magic && !isInCycle(folder->uuid))
      add(folder->uuid, folder->name, FolderCode);
  // The order is position first, with unpositioned entries last, then name, with a missing name as
  // empty, then uuid. The result is therefore the same whatever order the hashes were scanned in.
  std::sort(children.begin(), children.end(), [](const Child &a, const Child &b) {
    if (a.position != b.position)
      return a.position < b.position;
    const QString first = a.info.name.value_or(QString());
    const QString second = b.info.name.value_or(QString());
    return first != second ? first < second : a.info.uuid < b.info.uuid;
  });
  QList<KLCollectionInfo> records;
  for (const Child &child : children)
    records.append(child.info);
  return records;
}

} // namespace velmora
