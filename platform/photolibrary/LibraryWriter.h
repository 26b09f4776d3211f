#pragma once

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

// What the writer records of a new asset whose file already lies in originals/<directory>/<filename>.
struct NewAsset
{
  QString uuid; // made when empty
  int kind = 0; // 0 photo, 1 video
  QString filename;
  QString directory;
  QString originalFilename;
  qint64 fileSize = 0;
  QString typeIdentifier;
  qint64 width = 0;
  qint64 height = 0;
  double duration = 0.0;
  std::optional<QDateTime> dateCreated;
  std::optional<qint64> timeZoneOffset;
  std::optional<double> latitude;
  std::optional<double> longitude;
  QString title;
  QString caption;
  QStringList keywords;
  QString cameraMake;
  QString cameraModel;
  QString burstUuid;     // the burst the asset belongs to, empty when none (or not known)
  int burstPickType = 0; // its place in a burst (the system's burst pick bits), 0 outside bursts
};

// The one writer of a library opened read-write. Every change runs in a transaction that also keeps the photo
// application's bookkeeping: primary keys from Z_PRIMARYKEY.Z_MAX, Z_ENT of new rows, Z_OPT raised on every
// update, and one persistent-history transaction (ATRANSACTION) with a change row (ACHANGE) per changed object,
// deletions carrying the object's uuid as tombstone. Members called inside `perform` join its transaction;
// called alone each runs in a transaction of its own.
class LibraryWriter
{
public:
  explicit LibraryWriter(PhotoLibrary &library);
  ~LibraryWriter();

  // Runs `body` in one transaction; commits when it returns true, rolls everything back otherwise.
  bool perform(const std::function<bool(RLError *)> &body, RLError *error);

  // Albums and folders. An empty parent means the library's top folder. A given uuid (which must be new) names the
  // collection; otherwise one is made.
  QString createAlbum(const QString &title, const QString &parentFolderUuid, RLError *error,
                      const QString &uuid = QString());
  QString createFolder(const QString &title, const QString &parentFolderUuid, RLError *error,
                       const QString &uuid = QString());
  bool renameCollection(const QString &uuid, const QString &title, RLError *error);
  // Moves an album or folder to the end of another folder; a folder never moves into itself or its descendants.
  bool moveCollection(const QString &uuid, const QString &newParentFolderUuid, RLError *error);
  // The same to a chosen position among the folder's children (their Z_FOK_PARENTFOLDER order).
  bool moveCollection(const QString &uuid, const QString &newParentFolderUuid, qint64 position, RLError *error);
  bool setCollectionTrashed(const QString &uuid, bool trashed, RLError *error);
  // Removes an album or folder (with everything inside a folder) from the database.
  bool deleteCollection(const QString &uuid, RLError *error);

  // Membership of regular albums; added assets go to the end in the given order, ones already there stay put.
  bool addAssets(const QString &albumUuid, const QStringList &assetUuids, RLError *error);
  bool removeAssets(const QString &albumUuid, const QStringList &assetUuids, RLError *error);
  // Puts the album's members in the given order, which must list exactly its members.
  bool setAssetOrder(const QString &albumUuid, const QStringList &assetUuids, RLError *error);

  // Moves an asset to the library's trash or back out of it.
  bool setAssetTrashed(const QString &assetUuid, bool trashed, RLError *error);
  bool setTitle(const QString &assetUuid, const QString &title, RLError *error);
  bool setCaption(const QString &assetUuid, const QString &caption, RLError *error);
  bool setFavorite(const QString &assetUuid, bool favorite, RLError *error);
  bool setKeywords(const QString &assetUuid, const QStringList &keywords, RLError *error);

  // Copies an image or video file into originals/ under the library's naming, reads its metadata and adds the
  // asset with its resource rows. Returns the new uuid.
  QString importFile(const QString &filePath, RLError *error);
  // Adds the rows of an asset whose file is already in place.
  QString addAssetRecord(const NewAsset &asset, RLError *error);

private:
  struct PendingChange
  {
    ChangeType type;
    int entity;
    qint64 pk;
    QString uuid;
    QSet<int> columns;
  };

  bool begin(RLError *error);
  bool commit(RLError *error);
  void rollback();

  qint64 nextPk(int entity, RLError *error);
  qint64 insertRow(const TableInfo &table, int entity, const QVariantMap &values, RLError *error, qint64 pk = 0);
  bool updateRow(const TableInfo &table, int entity, qint64 pk, const QVariantMap &values, RLError *error);
  // Prepares `sql`, binds `values` to ?1, ?2, … and runs it; false with `error` set when either step fails.
  bool runStatement(const QString &sql, std::initializer_list<qint64> values, RLError *error);
  bool deleteRow(const TableInfo &table, int entity, qint64 pk, const QString &uuid, RLError *error);
  void recordChange(ChangeType type, int entity, qint64 pk, const QString &uuid, const QSet<int> &columns);
  qint64 stringId(const QString &name, RLError *error);
  bool writeHistory(RLError *error);

  std::optional<AlbumRecord> collection(const QString &uuid, RLError *error);
  std::optional<qint64> assetPk(const QString &uuid, RLError *error);
  std::optional<qint64> attributesPk(qint64 assetPk, RLError *error);
  bool touchAsset(qint64 pk, RLError *error);
  bool refreshAlbumCounts(qint64 albumPk, RLError *error);
  QString createCollection(int entity, int kind, const QString &title, const QString &parentUuid, RLError *error,
                           const QString &uuid);
  bool placeCollection(const QString &uuid, const QString &newParentFolderUuid, std::optional<qint64> position,
                       RLError *error);
  bool deleteRecursively(const AlbumRecord &collection, const QList<AlbumRecord> &all, RLError *error);
  qint64 keywordPk(const QString &title, RLError *error);

  PhotoLibrary &m_library;
  SqliteDatabase &m_db;
  int m_depth = 0;
  QHash<int, qint64> m_maxPk; // root entity -> highest key handed out in this transaction
  QSet<int> m_changedCounters;
  QList<PendingChange> m_changes;
  QHash<QPair<int, qint64>, qsizetype> m_changeIndex;
  std::optional<QHash<QString, qint64>> m_keywordsByTitle; // composed title -> row, for this transaction
  QHash<QString, QString> m_typeCodes; // "kind:extension" -> resource type code learnt in this transaction
};

} // namespace velmora::photolibrary
