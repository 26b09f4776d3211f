#pragma once

#include "platform/photolibrary/AssetTypes.h"
#include "platform/photolibrary/PhotoLibrary.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <optional>

namespace velmora::photolibrary {

class LibraryModel;

// What the writer records of a new asset whose file already lies in originals/<directory>/<filename>.
struct NewAsset
{
  QString uuid; // made when empty
  AssetKind kind = AssetKind::Photo;
  QString filename;
  QString directory;
  QString originalFilename;
  qint64 fileSize = 0;
  QString typeIdentifier;
  qint64 width = 0;
  qint64 height = 0;
  double duration = 0.0;
  std::optional<QDateTime> dateCreated;
  bool dateFromMetadata = false;        // the date is the file's own capture date, not a fallback
  std::optional<qint64> timeZoneOffset; // seconds east of UTC, as the file says; else the system's zone is used
  std::optional<double> latitude;
  std::optional<double> longitude;
  QString title;
  QString caption;
  QStringList keywords;
  QString cameraMake;
  QString cameraModel;
  std::optional<bool> flashFired;
  QString exifTimestamp; // the capture date as the file's EXIF writes it ("2019:04:15 14:30:00")
  QByteArray stableHash; // the original's content digest (20 bytes), empty when unknown
  QString burstUuid;     // the burst the asset belongs to, empty when none (or not known)
  int burstPickType = 0; // its place in a burst (the system's burst pick bits), 0 outside bursts
};

// Fails when the database folder, the database or one of its companion files (-wal, -shm, -journal) is a link that
// leaves the bundle or leads nowhere: neither opening for writing nor the writer writes a database through it.
RLResult<> checkDatabaseInsideBundle(const QString &libraryPath);

// The one writer of a library opened read-write. Every change runs in a transaction that also keeps the photo
// application's bookkeeping: primary keys from Z_PRIMARYKEY.Z_MAX, Z_ENT of new rows and the model's starting values,
// Z_OPT raised once per saved change of a row, and one persistent-history transaction (ATRANSACTION) with a change
// row (ACHANGE) per changed object, encoded by the library's own object model: the changed properties of an update,
// the preserved values of a deletion. A library whose model cannot be read, or that lacks its history tables, is not
// written. Members called inside `perform` join its transaction; called alone each runs in a transaction of its own.
class LibraryWriter
{
public:
  explicit LibraryWriter(PhotoLibrary &library);
  ~LibraryWriter();

  // Runs `body` in one transaction; commits when it succeeds, rolls everything back otherwise.
  RLResult<> perform(const std::function<RLResult<>()> &body);

  // Albums and folders. An empty parent means the library's top folder. A given uuid (which must be new) names the
  // collection; otherwise one is made.
  RLResult<QString> createAlbum(const QString &title, const QString &parentFolderUuid, const QString &uuid = {});
  RLResult<QString> createFolder(const QString &title, const QString &parentFolderUuid, const QString &uuid = {});
  RLResult<> renameCollection(const QString &uuid, const QString &title);
  // Moves an album or folder to the end of another folder; a folder never moves into itself or its descendants.
  RLResult<> moveCollection(const QString &uuid, const QString &newParentFolderUuid);
  // The same to a chosen position among the folder's children (their Z_FOK_PARENTFOLDER order).
  RLResult<> moveCollection(const QString &uuid, const QString &newParentFolderUuid, qint64 position);
  RLResult<> setCollectionTrashed(const QString &uuid, bool trashed);
  // Removes an album or folder (with everything inside a folder) from the database.
  RLResult<> deleteCollection(const QString &uuid);

  // Membership of regular albums; added assets go to the end in the given order, ones already there stay put.
  RLResult<> addAssets(const QString &albumUuid, const QStringList &assetUuids);
  RLResult<> removeAssets(const QString &albumUuid, const QStringList &assetUuids);
  // Puts the album's members in the given order, which must list exactly its members.
  RLResult<> setAssetOrder(const QString &albumUuid, const QStringList &assetUuids);

  // Moves an asset to the library's trash or back out of it.
  RLResult<> setAssetTrashed(const QString &assetUuid, bool trashed);
  RLResult<> setTitle(const QString &assetUuid, const QString &title);
  RLResult<> setCaption(const QString &assetUuid, const QString &caption);
  RLResult<> setFavorite(const QString &assetUuid, bool favorite);
  RLResult<> setKeywords(const QString &assetUuid, const QStringList &keywords);

  // Copies an image or video file into originals/ under the library's naming, reads its metadata and adds the
  // asset with its resource rows. Returns the new uuid. An intent record names the file before it is made, so an
  // import killed before its rows are committed is undone at the next opening for writing; nothing is written
  // through a link that leaves the bundle.
  RLResult<QString> importFile(const QString &filePath);
  // Adds the rows of an asset whose file is already in place.
  RLResult<QString> addAssetRecord(const NewAsset &asset);

  // Steps of an import, for tests that stop a writer at each of them.
  enum class ImportStep { IntentWritten, FileCreated, FileCopied, FileInPlace, RowsCommitted };
  struct ImportTesting
  {
    std::function<void(ImportStep)> onStep;
    bool withoutAnonymousFile = false; // use the named ".partial" file even where the system offers O_TMPFILE
  };
  void setImportTesting(ImportTesting testing) { m_importTesting = std::move(testing); }

private:
  struct PendingChange
  {
    ChangeType type;
    int entity;
    qint64 pk;
    QString uuid;
    QSet<QString> slotNames; // changed properties of an update
    QVariantList tombstone;  // preserved values of a deletion, in tombstone order
  };

  RLResult<> begin();
  RLResult<> commit();
  void rollback();

  RLResult<qint64> nextPk(int entity);
  RLResult<qint64> insertRow(const TableInfo &table, int entity, const QVariantMap &values, qint64 pk = 0);
  // Updates the row and records its changed properties: the given columns' properties and `relationships` (names
  // of to-many relationships, or a to-one's extra slots) whose rows live elsewhere. Fails when no row has the key.
  RLResult<> updateRow(const TableInfo &table, int entity, qint64 pk, const QVariantMap &values,
                       const QStringList &relationships = {});
  // Prepares `sql`, binds `values` to ?1, ?2, … and runs it.
  RLResult<> runStatement(const QString &sql, std::initializer_list<qint64> values);
  RLResult<> deleteRow(const TableInfo &table, int entity, qint64 pk, const QString &uuid);
  void recordChange(ChangeType type, int entity, qint64 pk, const QString &uuid, const QSet<QString> &slotNames,
                    const QVariantList &tombstone = {});
  RLResult<qint64> stringId(const QString &name);
  RLResult<> writeHistory();
  RLResult<QString> slotOfColumn(const QString &entityName, const QString &column) const;
  RLResult<qint64> nextPosition(qint64 highest) const;

  RLResult<AlbumRecord> collection(const QString &uuid);
  RLResult<qint64> assetPk(const QString &uuid);
  RLResult<qint64> attributesPk(qint64 assetPk);
  RLResult<> touchAsset(qint64 pk);
  // Brings the album's cached counts and its start and end dates in line with its members.
  RLResult<> refreshAlbumCounts(qint64 albumPk);
  // After members joined or left an album: its side of the relationship changed, and its counts follow.
  RLResult<> membershipChanged(const AlbumRecord &album, bool changed);
  RLResult<QString> createCollection(int entity, int kind, const QString &title, const QString &parentUuid,
                                     const QString &uuid);
  RLResult<> placeCollection(const QString &uuid, const QString &newParentFolderUuid, std::optional<qint64> position);
  RLResult<> deleteRecursively(const AlbumRecord &collection, const QList<AlbumRecord> &all);
  RLResult<qint64> keywordPk(const QString &title);
  // What the library's own original resources of a kind of file carry: type code, conformance hint, data-store key.
  struct LearntOriginal
  {
    QString codeColumn;
    QString code;
    QVariant hint;
    QVariant dataStoreKey;
  };
  RLResult<LearntOriginal> learntOriginal(AssetKind kind, const QString &extension);
  // Whether the library's assets have rows of `entity` in `table` (rows that name their asset).
  RLResult<bool> assetsHaveRows(const TableInfo &table, int entity);
  RLResult<> insertAnalysisRows(qint64 assetPk, const QString &uuid, const QVariant &sortToken, const QVariant &created,
                                QVariantMap &assetRow);
  // The steps of adding an asset's rows beside its own.
  struct CaptureZone
  {
    qint64 offset = 0; // seconds east of UTC
    QString name;
  };
  static CaptureZone captureZone(const NewAsset &asset);
  RLResult<> insertLocationIndexRow(const NewAsset &asset, qint64 assetPk);
  RLResult<> insertAttributesRow(const NewAsset &asset, qint64 assetPk, qint64 attributesPk, const CaptureZone &zone,
                                 double now);
  RLResult<> insertOriginalResourceRow(const NewAsset &asset, qint64 assetPk);
  RLResult<> insertExtendedAttributesRow(const NewAsset &asset, qint64 assetPk, const QVariant &created,
                                         const CaptureZone &zone);

  PhotoLibrary &m_library;
  SqliteDatabase &m_db;
  const LibraryModel *m_model = nullptr;
  int m_depth = 0;
  QHash<int, qint64> m_maxPk; // root entity -> highest key handed out in this transaction
  QSet<int> m_changedCounters;
  QList<PendingChange> m_changes;
  QHash<QPair<int, qint64>, qsizetype> m_changeIndex;
  QSet<QPair<QString, qint64>> m_versionRaised;            // rows whose Z_OPT this transaction raised already
  std::optional<QHash<QString, qint64>> m_keywordsByTitle; // composed title -> row, for this transaction
  QHash<QString, LearntOriginal> m_learntOriginals;        // "kind:extension" -> what the library's originals show
  QHash<QString, bool> m_rowKindsShown; // "table:entity" -> whether the library's assets have such rows
  ImportTesting m_importTesting;
  QStringList m_pendingImports; // intent records of imports whose rows wait for this transaction's commit
};

} // namespace velmora::photolibrary
