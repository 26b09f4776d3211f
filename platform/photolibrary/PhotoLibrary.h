#pragma once

#include "platform/photolibrary/LibrarySchema.h"
#include "platform/photolibrary/PhotoLibraryDatabase.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QVariant;

namespace velmora::photolibrary {

// Version facts of a library: what its "DataModelVersion.plist" and its database's store metadata say, and the
// layout its schema has.
struct FormatInfo
{
  qint64 librarySchemaVersion = 0;
  qint64 metaSchemaVersion = 2; // 2 when the plist has no "MetaSchemaVersion"
  qint64 databaseVersion = 0;
  qint64 databaseMinorVersion = 0;
  bool plistReadable = false;
  std::optional<qint64> modelVersion; // "PLModelVersion" of the store metadata
  QString osBuild;                    // "PLOSVersion" of the store metadata, empty when absent
};

// One row of ZINTERNALRESOURCE.
struct ResourceRecord
{
  qint64 pk = 0;
  int resourceType = 0;
  int version = 0;
  qint64 dataLength = 0;
  qint64 dataStoreSubtype = 0;
  QString compactUTI;
  QString typeIdentifier; // ZUNIFORMTYPEIDENTIFIER in layouts that have it
  QString fingerprint;    // the content fingerprint the application keeps for the file, empty when none
  int trashedState = 0;
  // Where the resource's file lies in the bundle: the original (version 0, store subtype 1) or the full-size
  // render of an edit (version 2: a photo's of store subtype 2, a video's); empty for derivatives the layer does
  // not place.
  QString path;
  bool exists = false;
};

struct AssetRecord
{
  qint64 pk = 0;
  int entity = 0;
  QString uuid;
  int kind = 0; // 0 photo, 1 video
  int kindSubtype = 0;
  std::optional<QDateTime> dateCreated; // UTC
  std::optional<QDateTime> addedDate;
  std::optional<QDateTime> modificationDate;
  std::optional<qint64> timeZoneOffset; // seconds east of UTC
  QString timeZoneName;
  QString filename;
  QString directory; // ZDIRECTORY as stored (a letter folder, or an outside folder of a referenced file)
  QString originalFilename;
  std::optional<qint64> originalFileSize;
  QString typeIdentifier;         // of the asset as it shows now (an edited photo's render type in older layouts)
  QString originalTypeIdentifier; // of the original file, by its extension; the asset's own when that is unknown
  qint64 width = 0;
  qint64 height = 0;
  double duration = 0.0;
  bool favorite = false;
  bool hidden = false;
  int trashedState = 0;
  int visibilityState = 0;
  QString title;
  QString caption;
  QStringList keywords;           // keyword titles, sorted
  QStringList albumUuids;         // uuids of the albums that list the asset
  std::optional<double> latitude; // absent when the photo has no location
  std::optional<double> longitude;
  QString burstUuid;
  int burstPickType = 0;
  int depthType = 0;
  int hdrType = 0;
  int playbackStyle = 0;
  int playbackVariation = 0;
  qint64 packedBadgeAttributes = 0;
  QByteArray locationData;        // the encoded location record, empty when absent
  int originalResourceChoice = 0; // of a RAW + JPEG pair: 0 the JPEG is the main file, otherwise the RAW
  qint64 originalWidth = 0;       // pixel size of the original, before edits and orientation
  qint64 originalHeight = 0;
  std::optional<qint64> inferredTimeZoneOffset;
  std::optional<qint64> attributesPk; // the row of its additional attributes, through which its keywords are found
  int adjustmentsState = 0;
  bool hasAdjustments = false;
  int savedAssetType = 0;
  bool isReferenced = false;   // the original lies outside the bundle (not reachable through this layer)
  QString originalPath;        // absolute path inside the bundle's "originals", empty when there is none
  bool originalExists = false; // the original's file is there (large or cloud-only originals may be missing)

  bool isTrashed() const { return trashedState != 0; }
  bool isVisible() const { return visibilityState == 0 && trashedState == 0 && !hidden; }
};

// An asset's row and the row of its additional attributes, as a reading of the asset found them.
struct AssetAttributesRow
{
  qint64 assetPk = 0;
  qint64 attributesPk = 0;
};

// Values of an asset that no reading of many assets needs: read for one asset when asked
// (`PhotoLibrary::assetDetails`).
struct AssetDetails
{
  int avalancheKind = 0;
  int spatialType = 0;
  qint64 videoCPDurationValue = 0;
  QString mediaGroupUuid;
  QByteArray reverseLocationData; // the encoded place information of the additional attributes
  bool reverseLocationDataIsValid = false;
};

struct AlbumRecord
{
  qint64 pk = 0;
  int entity = 0;
  QString uuid;
  QString title;
  int kind = 0;
  int trashedState = 0;
  qint64 parentPk = 0;
  QString parentUuid;
  qint64 position = 0; // Z_FOK_PARENTFOLDER
  std::optional<QDateTime> creationDate;
  qint64 cachedCount = 0;
  qint64 cachedPhotosCount = 0;
  qint64 cachedVideosCount = 0;
  qint64 customSortKey = 0;
  bool customSortAscending = false;
  QByteArray userQueryData; // the stored query of a user smart album, empty otherwise
  bool isFolder = false;    // a folder or the root folder
  bool isSmart = false;     // a built-in or user smart album: its content is a query, not a member list
  bool isUserAlbum = false; // an album with its own ordered member list

  bool isTrashed() const { return trashedState != 0; }
};

struct KeywordRecord
{
  qint64 pk = 0;
  QString uuid;
  QString title;
  qint64 assetCount = 0; // photos carrying it, those in the trash included
};

// What a reading of many assets includes besides each asset's own row.
struct AssetReadOptions
{
  bool relationships = true; // keywords and album memberships
  // Whether each original's file is there, with its checked path; otherwise `originalPath` stays empty (a caller
  // that needs it asks bundlepaths::originalPath) and `originalExists` false.
  bool checkOriginals = true;
};

// Photos and videos an album shows: those not hidden, not in the trash and visible in the library.
struct AssetCount
{
  qint64 photos = 0;
  qint64 videos = 0;
  bool operator==(const AssetCount &) const = default;
};

enum class ChangeType { Insert = 0, Update = 1, Delete = 2 };

struct HistoryChange
{
  qint64 pk = 0;
  ChangeType type = ChangeType::Update;
  int entity = 0;
  QString entityName;
  qint64 entityPk = 0;
  QString uuid; // the object's uuid: from the tombstone for deletions, else from the row while it exists
  QByteArray columns;
};

struct HistoryTransaction
{
  qint64 token = 0; // the transaction's row id; reading "after" it continues from here
  std::optional<QDateTime> timestamp;
  QString author;
  QString bundleIdentifier;
  QString contextName;
  QString processIdentifier;
  QList<HistoryChange> changes;
};

// Which assets changed after a token, as change iterators report them.
struct AssetChanges
{
  QStringList inserted; // uuids, in history order, without repeats
  QStringList updated;
  QStringList deleted;
  // Where the next reading continues: the last transaction read, or the given token when there was none. Never a
  // later reading of the current token, which would skip changes made in between.
  qint64 lastToken = 0;
};

// Album kinds as the database stores them.
enum AlbumKind : int {
  AlbumKindRegular = 2,
  AlbumKindSmart = 1507,
  AlbumKindUserLibrary = 1600,
  AlbumKindRootFolder = 3999,
  AlbumKindFolder = 4000,
};

// Where the files of an asset lie inside a bundle. Every answer stays inside the bundle: a uuid or name that
// would leave it gives an empty path.
namespace bundlepaths {
QString originalPath(const QString &libraryPath, const QString &directory, const QString &filename);
// "resources/derivatives/masters/<letter>/<uuid>_4_5005_c.jpeg"
QString thumbnailPath(const QString &libraryPath, const QString &uuid);
// "resources/derivatives/<letter>/<uuid><suffix>.<extension>", a rendering kept beside the original ("_1_100_o" full
// size, "_1_105_c" a large preview)
QString derivativePath(const QString &libraryPath, const QString &uuid, const QString &suffix,
                       const QString &extension);
// "resources/renders/<letter>/<uuid>_1_201_a.<extension>"
QString renderPath(const QString &libraryPath, const QString &uuid, const QString &extension);
// "resources/renders/<letter>/<uuid>_2_0_a.mov"
QString renderedVideoPath(const QString &libraryPath, const QString &uuid);
// "resources/renders/<letter>/<uuid>.plist": the adjustment data of an edit
QString adjustmentDataPath(const QString &libraryPath, const QString &uuid);
// A single file or folder name: not empty, no "/", no NUL, not "." or "..".
bool isSafeComponent(const QString &name);
} // namespace bundlepaths

class LibraryModel;

// One library bundle, open read-only or read-write. An object and its writer are used from one thread at a time;
// other threads open their own.
class PhotoLibrary
{
public:
  enum class OpenMode { ReadOnly, ReadWrite };

  // Opens a bundle. Read-only opening changes neither bytes nor time stamps of any file of the library: the
  // database is read in place through its log and the log's index (mapped read-only), so a writer may work or have
  // been killed meanwhile; a busy library says so. A log without its index is read from a copy of the database and
  // the log's committed part in a private folder (bounded by free space and a limit, removed when the library
  // closes), so that the log is seen without being checkpointed. Opening for writing first finishes or
  // removes what an interrupted import left behind. A database without a table its format has is damaged and not
  // opened.
  static RLResult<std::unique_ptr<PhotoLibrary>> open(const QString &bundlePath, OpenMode mode);
  ~PhotoLibrary();

  const QString &path() const { return m_path; }
  QString databasePath() const;
  OpenMode mode() const { return m_mode; }
  bool readsPrivateCopy() const { return m_copy != nullptr; }
  const LibrarySchema &schema() const { return m_schema; }
  const FormatInfo &format() const { return m_format; }
  SqliteDatabase &database() { return *m_db; }
  // The object model the database keeps, read on first use. Fails when the library has none or it cannot be read.
  RLResult<const LibraryModel *> model();

  // Every asset with its keywords and album memberships.
  RLResult<QList<AssetRecord>> assets();
  // The asset with this uuid; PhotoLibraryErrorNotFound when there is none.
  RLResult<AssetRecord> asset(const QString &uuid);
  // The assets of the given rows, in row order; rows that are not assets are left out.
  RLResult<QList<AssetRecord>> assetsWithRowIds(const QList<qint64> &rowIds, const AssetReadOptions &options);
  // The sorted keyword titles of assets by asset row id (an asset without keywords is absent), found through the
  // attributes rows a reading of the assets gave (`AssetRecord::attributesPk`), so the asset rows are not read again.
  // With `knownTitles`, titles found there (by keyword row id) are not read again, and those read are added: readings
  // of one fetch's blocks read each title once.
  RLResult<QHash<qint64, QStringList>> keywordsOfAssets(const std::vector<AssetAttributesRow> &assets,
                                                        QHash<qint64, QString> *knownTitles = nullptr);
  RLResult<QList<ResourceRecord>> resources(const AssetRecord &asset);
  // The values of the asset's row that the records leave out; PhotoLibraryErrorNotFound when the row is gone.
  RLResult<AssetDetails> assetDetails(const AssetRecord &asset);

  // Every row of the album table (albums, folders, smart and system albums).
  RLResult<QList<AlbumRecord>> albums();
  RLResult<QList<AlbumRecord>> albumsOfKind(int kind);
  // The album or folder with this uuid; PhotoLibraryErrorNotFound when there is none.
  RLResult<AlbumRecord> album(const QString &uuid);
  // Children of a folder in the folder's order.
  RLResult<QList<AlbumRecord>> children(const QString &folderUuid);
  // The highest position among the folder's children (0 when it has none, and never below 0), without reading them.
  RLResult<qint64> highestChildPosition(const AlbumRecord &folder);
  // The top folder of the album tree; none when the library has none.
  RLResult<std::optional<AlbumRecord>> rootFolder();
  // Members of a regular album in the album's own order.
  RLResult<QStringList> albumAssetUuids(const QString &albumUuid);

  // What an album shows, counted: a regular album's visible members, the all-photos album's (1600) visible
  // assets. Other smart albums select by a query this layer does not evaluate: an error.
  RLResult<AssetCount> visibleAssetCount(const QString &albumUuid);

  RLResult<QList<KeywordRecord>> keywords();

  // The token of the newest history transaction (0 when there is none).
  RLResult<qint64> currentHistoryToken();
  // Transactions after `token`, oldest first. A token older than the retained history is an error.
  RLResult<QList<HistoryTransaction>> historyAfter(qint64 token);

  // Asset changes after `token`: changes of the asset entity, plus updates of an asset's additional attributes
  // (title, keywords) counted as updates of the asset. Fails as `historyAfter` does.
  RLResult<AssetChanges> assetChangesAfter(qint64 token);
  // The same, one entry per transaction (its token in `lastToken`), oldest first.
  RLResult<QList<AssetChanges>> assetChangesByTransactionAfter(qint64 token);
  // The same for a history already read by `historyAfter`, so that a reader of both reads the history once.
  RLResult<QList<AssetChanges>> assetChangesOfHistory(const QList<HistoryTransaction> &history);

  // Reloads entity counters and columns after another connection changed the schema.
  RLResult<> reloadSchema();

private:
  PhotoLibrary() = default;
  RLResult<> readAssets(const QString &where, const QVariant &argument, const AssetReadOptions &options,
                        QList<AssetRecord> &out);
  // The SELECT of asset records with `where` as a further condition, made once per condition and schema.
  const QString &assetSelect(const QString &where);
  // Rows of the album table, all or those `where` (a condition on ?1) selects, in row order.
  RLResult<> readAlbums(const QString &where, const QVariant &argument, QList<AlbumRecord> &out);

  QString m_path;
  OpenMode m_mode = OpenMode::ReadOnly;
  std::unique_ptr<QTemporaryDir> m_copy;
  std::unique_ptr<SqliteDatabase> m_db;
  LibrarySchema m_schema;
  FormatInfo m_format;
  std::unique_ptr<LibraryModel> m_model;
  QList<std::pair<QString, QString>> m_assetSelects; // (condition, SELECT) for the current schema
};

// Bounds of a private copy of a database and its log.
struct SnapshotLimits
{
  qint64 maximumBytes = qint64(16) << 30;  // database and committed log together
  qint64 reserveBytes = qint64(256) << 20; // left free on the copy's file system
};

// Copies a database file and the committed part of its write-ahead log into `folder` so that both belong to the same
// moment: the database through SQLite's backup interface (from an immutable reader), the log frame by frame up to its
// last valid commit (so a sparse or overgrown log costs only what it holds). The copy is repeated while the source
// files change under it, at most six times, and fails when they never hold still (a torn copy could read as corrupt
// or mix two states), or when it would pass `limits` or the free space of the folder's file system. `duringCopy` runs
// after each attempt's files are copied and before they are compared (tests use it to change the source). Returns
// the copy's database path.
RLResult<QString> snapshotDatabase(const QString &databasePath, const QString &folder,
                                   const std::function<void(int attempt)> &duringCopy = {},
                                   const SnapshotLimits &limits = {});

// The length of the part of a write-ahead log that SQLite would replay: its header and every frame up to the last
// commit frame whose salts and checksums hold. 0 when the log has no valid header.
qint64 committedLogLength(const QString &walPath);

// Reads "DataModelVersion.plist" and the store metadata ("PLModelVersion", "PLOSVersion") of an open database.
FormatInfo readFormatInfo(const QString &bundlePath, SqliteDatabase *db);

// Reads a small file of the library without moving its access time where the system permits; at most `maximumBytes`.
RLResult<QByteArray> readFileQuietly(const QString &path, qint64 maximumBytes);

} // namespace velmora::photolibrary
