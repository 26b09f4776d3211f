#pragma once

// Internals of the photo framework stand-in shared by its source files. Not installed, not for callers.

#include "foundation/core/RLFileDescriptor.h"
#include "foundation/core/RLResult.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/dispatch/RLDispatchQueue.h"
#include "platform/photolibrary/LibrarySchema.h"
#include "platform/photolibrary/PhotoLibrary.h"
#include "platform/photos/PHAssetResource.h"
#include "platform/photos/PHChange.h"
#include "platform/photos/PHFetchOptions.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHObject.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/PHTesting.h"

#include <QByteArrayView>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velmora::photolibrary {
class LibraryWriter;
}

namespace velmora::photos_detail {

using photolibrary::AlbumRecord;
using photolibrary::AssetRecord;
using photolibrary::LibrarySchema;
using photolibrary::PhotoLibrary;

// ---------------------------------------------------------------------------------------------------------------
// Errors

RLError photosError(qint64 code, const QString &description, const RLError &underlying = RLError());

// ---------------------------------------------------------------------------------------------------------------
// Local identifiers

enum class ObjectClass : quint8 { Asset, AssetCollection, CollectionList, Keyword, Placeholder };

QString localIdentifierFor(const QString &uuid, ObjectClass objectClass);
struct ParsedIdentifier
{
  QString uuid;
  std::optional<ObjectClass> objectClass; // none for a bare uuid
};
// None for anything that is not a local identifier or a bare uuid of safe characters.
std::optional<ParsedIdentifier> parseLocalIdentifier(const QString &identifier);

// ---------------------------------------------------------------------------------------------------------------
// Collections: the library's kinds as the framework shows them

struct CollectionTypeInfo
{
  ObjectClass objectClass = ObjectClass::AssetCollection;
  qint64 type = 0;    // PHAssetCollectionType or PHCollectionListType
  qint64 subtype = 0; // the matching subtype
  bool shown = false; // handed out without includeAllRows
};
CollectionTypeInfo collectionTypeInfo(int kind, bool isFolder);
// The kind of the built-in smart album of a subtype, 0 when none.
int kindForSmartAlbumSubtype(qint64 subtype);

// ---------------------------------------------------------------------------------------------------------------
// The shared state of one open library

class LibraryCore;

// A read connection of the library, given back to its pool when the lease ends.
class ReaderLease
{
public:
  ReaderLease(std::shared_ptr<LibraryCore> core, std::unique_ptr<PhotoLibrary> library);
  ReaderLease(ReaderLease &&) noexcept;
  ReaderLease &operator=(ReaderLease &&) = delete;
  ~ReaderLease();
  PhotoLibrary &operator*() const { return *m_library; }
  PhotoLibrary *operator->() const { return m_library.get(); }

private:
  std::shared_ptr<LibraryCore> m_core;
  std::unique_ptr<PhotoLibrary> m_library;
};

class ChangeMonitor;

class LibraryCore : public std::enable_shared_from_this<LibraryCore>
{
public:
  // One core per bundle and mode in a process.
  static std::shared_ptr<LibraryCore> coreFor(const QString &libraryPath, bool readOnly);
  ~LibraryCore();

  const QString &path() const { return m_path; }
  bool readOnly() const { return m_readOnly; }
  const std::optional<RLError> &unavailability() const { return m_unavailability; }
  const LibrarySchema &schema() const { return m_schema; }
  const photolibrary::FormatInfo &format() const { return m_format; }
  const QString &storeIdentifier() const { return m_storeIdentifier; }

  // Entity numbers of an entity and its descendants, as a SQL list ("3,4").
  QString entityList(int ancestor) const;
  bool isFolderRecord(const AlbumRecord &record) const;

  RLResult<ReaderLease> reader();
  void giveBack(std::unique_ptr<PhotoLibrary> library);

  // Runs `body` with the writer's library and writer under the writer's lock.
  RLResult<>
  withWriter(const std::function<RLResult<>(PhotoLibrary &library, photolibrary::LibraryWriter &writer)> &body);

  const std::shared_ptr<RLDispatchQueue> &changeQueue() const { return m_changeQueue; }
  ChangeMonitor &monitor() { return *m_monitor; }

  // Testing hooks of change blocks.
  photos_testing::ChangeHook changeHook() const;
  void setChangeHook(photos_testing::ChangeHook hook);

  // Puts the files of asset creations that a killed process left staged in their places or removes them.
  void recoverStagedFiles();

private:
  LibraryCore(QString path, bool readOnly);
  void open();

  QString m_path;
  bool m_readOnly = false;
  std::optional<RLError> m_unavailability;
  LibrarySchema m_schema;
  photolibrary::FormatInfo m_format;
  QString m_storeIdentifier;

  struct Pool
  {
    std::vector<std::unique_ptr<PhotoLibrary>> libraries;
    int openReaders = 0;
  };
  RLSynchronized<Pool> m_pool;
  std::condition_variable m_poolChanged;

  // A bare mutex: it is held across the change body that withWriter runs, which RLSynchronized must never call.
  std::mutex m_writerMutex;
  std::unique_ptr<PhotoLibrary> m_writerLibrary;
  std::unique_ptr<photolibrary::LibraryWriter> m_writer;

  std::shared_ptr<RLDispatchQueue> m_changeQueue;
  std::unique_ptr<ChangeMonitor> m_monitor;

  RLSynchronized<photos_testing::ChangeHook> m_changeHook;
};

// ---------------------------------------------------------------------------------------------------------------
// Changes

// What the history says one change did, by object class: uuids inserted, updated and deleted.
struct ChangedObjects
{
  QSet<QString> inserted;
  QSet<QString> updated;
  QSet<QString> deleted;
  bool contains(const QString &uuid) const
  {
    return inserted.contains(uuid) || updated.contains(uuid) || deleted.contains(uuid);
  }
  bool isEmpty() const { return inserted.isEmpty() && updated.isEmpty() && deleted.isEmpty(); }
};

// The uuid of a history change's object: from its row, or, for an object deleted later in the same history, from
// that deletion's tombstone.
using TombstoneMap = QHash<QPair<int, qint64>, QString>;
TombstoneMap tombstonesOf(const QList<photolibrary::HistoryTransaction> &history, const LibrarySchema &schema);
QString uuidOfChange(const photolibrary::HistoryChange &change, const TombstoneMap &tombstones,
                     const LibrarySchema &schema);

// The changes of transactions after `token`, by class of object; a failure when the history cannot be read (it
// is absent, or pruned beyond the token).
RLResult<QHash<ObjectClass, ChangedObjects>> changedObjectsAfter(LibraryCore &core, PhotoLibrary &reader, qint64 token,
                                                                 qint64 *lastToken);

class ChangeData
{
public:
  // `lastToken`: the history transaction the change reaches to (-1 when the history was not read).
  ChangeData(std::shared_ptr<LibraryCore> core, std::optional<QHash<ObjectClass, ChangedObjects>> history,
             qint64 lastToken)
      : m_core(std::move(core)), m_history(std::move(history)), m_lastToken(lastToken)
  {}
  const std::shared_ptr<LibraryCore> &core() const { return m_core; }
  const std::optional<QHash<ObjectClass, ChangedObjects>> &history() const { return m_history; }

  std::shared_ptr<const FetchResultChangeData> detailsFor(const std::shared_ptr<FetchResultData> &result);
  std::shared_ptr<const ObjectChangeData> detailsFor(const std::shared_ptr<const PHObject> &object);

private:
  std::shared_ptr<LibraryCore> m_core;
  std::optional<QHash<ObjectClass, ChangedObjects>> m_history;
  qint64 m_lastToken = -1;
  RLSynchronized<QHash<const FetchResultData *,
                       std::pair<std::shared_ptr<FetchResultData>, std::shared_ptr<const FetchResultChangeData>>>>
      m_cache;
};

class FetchResultChangeData
{
public:
  std::shared_ptr<FetchResultData> before;
  std::shared_ptr<FetchResultData> after;
  std::optional<RLIndexSet> removed;
  std::optional<RLIndexSet> inserted;
  std::optional<RLIndexSet> changed;
  QList<QPair<qsizetype, qsizetype>> moves;
  bool incremental = true;
};

class ObjectChangeData
{
public:
  std::shared_ptr<const PHObject> before;
  std::shared_ptr<const PHObject> after;
  bool contentChanged = false;
};

// The details of how `before` became `after`: removed, inserted, changed and moved positions (see PHChange.h).
std::shared_ptr<FetchResultChangeData>
diffFetchResults(std::shared_ptr<FetchResultData> before, std::shared_ptr<FetchResultData> after,
                 const std::optional<QHash<ObjectClass, ChangedObjects>> &history);

// Follows a library's changes for its observers: inotify on the database folder and SQLite's data version,
// checked on the notification queue while observers exist; the history since the last notification tells
// what changed.
class ChangeMonitor
{
public:
  explicit ChangeMonitor(LibraryCore &core);
  ~ChangeMonitor();

  void registerObserver(const std::shared_ptr<PHPhotoLibraryChangeObserver> &observer);
  void unregisterObserver(const PHPhotoLibraryChangeObserver *observer);
  // A change block of this process was saved: look now rather than at the next tick.
  void libraryChanged();

private:
  struct Observer
  {
    std::weak_ptr<PHPhotoLibraryChangeObserver> observer;
    const PHPhotoLibraryChangeObserver *identity = nullptr;
  };
  void start(qint64 token);
  void stop();
  void tick();
  void check();
  void deliver(const PHChange &change);

  LibraryCore &m_core;
  std::shared_ptr<RLDispatchQueue> m_queue;
  struct Observers
  {
    std::vector<Observer> list;
    const PHPhotoLibraryChangeObserver *delivering = nullptr;
    bool running = false;
  };
  RLSynchronized<Observers> m_observers;
  std::condition_variable m_delivered;
  // Owned by the notification queue.
  std::shared_ptr<RLDispatchTimer> m_timer;
  std::unique_ptr<PhotoLibrary> m_connection;
  RLFileDescriptor m_inotify;
  qint64 m_dataVersion = -1;
  qint64 m_lastToken = 0;
  int m_quietTicks = 0;
};

// ---------------------------------------------------------------------------------------------------------------
// Objects

// Keyword titles by keyword row id, read once for all the property batches of one fetch.
struct KeywordTitleCache
{
  std::mutex mutex;
  QHash<qint64, QString> titles;
};

// The assets a fetch made together load their property sets together: the first of them that asks reads the
// keywords of all, in one reading, as the framework prefetches a fetch result's batch. The reading goes through the
// attributes rows the reading of the assets found, so the asset rows are not read a second time.
class AssetPropertyBatch
{
public:
  explicit AssetPropertyBatch(std::vector<photolibrary::AssetAttributesRow> assets,
                              std::shared_ptr<KeywordTitleCache> titles = nullptr)
      : m_assets(std::move(assets)), m_titles(std::move(titles))
  {}

  // The keywords of one asset of the batch; none when the library could not be read.
  std::optional<QStringList> keywords(LibraryCore &core, qint64 rowId);

private:
  const std::vector<photolibrary::AssetAttributesRow> m_assets;
  const std::shared_ptr<KeywordTitleCache> m_titles;
  std::mutex m_mutex;
  std::optional<QHash<qint64, QStringList>> m_keywords;
};

struct AssetFields
{
  AssetRecord record; // keywords and album uuids are read on demand
  std::shared_ptr<AssetPropertyBatch> batch;
  struct Loaded
  {
    bool relationshipsLoaded = false;
    QStringList keywords;
    std::optional<QString> mainFile; // the original's checked place, found on first use
    std::optional<bool> mainFileExists;
  };
  mutable RLSynchronized<Loaded> loaded{};
};

struct CollectionFields
{
  AlbumRecord record;
  CollectionTypeInfo type;
  mutable RLSynchronized<std::optional<qint64>> memberCount;
};

struct Access
{
  static std::shared_ptr<const PHAsset> makeAsset(const std::shared_ptr<LibraryCore> &core, AssetRecord &&record,
                                                  qint64 version, std::shared_ptr<AssetPropertyBatch> batch = nullptr);
  static std::shared_ptr<const PHCollection> makeCollection(const std::shared_ptr<LibraryCore> &core,
                                                            const AlbumRecord &record, qint64 version);
  static std::shared_ptr<const PHKeyword> makeKeyword(const std::shared_ptr<LibraryCore> &core, qint64 rowId,
                                                      qint64 version, const QString &uuid, const QString &title);
  static std::shared_ptr<const PHObjectPlaceholder> makePlaceholder(const std::shared_ptr<LibraryCore> &core,
                                                                    const QString &localIdentifier);
  static const std::shared_ptr<LibraryCore> &core(const PHObject &object) { return object.m_core; }
  static qint64 rowId(const PHObject &object) { return object.m_rowId; }
  static qint64 version(const PHObject &object) { return object.m_version; }
  static const AssetFields &fields(const PHAsset &asset) { return *asset.m_fields; }
  static const CollectionFields &fields(const PHCollection &collection) { return *collection.m_fields; }
  static void fill(PHAssetResource &resource, PHAssetResourceType type, const QString &assetIdentifier,
                   const QString &typeIdentifier, const QString &originalFilename, const QString &fileURL,
                   const QString &fingerprint, const QString &libraryPath, qint64 width, qint64 height, qint64 size);
};

// ---------------------------------------------------------------------------------------------------------------
// Fetches

// One row of a fetch. The uuid is kept inline: a result of 100,000 rows makes no string of its own until asked.
struct FetchEntry
{
  static constexpr int kMaxUuid = 64; // longer uuids are no identifiers of ours (parseLocalIdentifier)
  qint64 rowId = 0;
  qint64 version = 0;
  ObjectClass objectClass = ObjectClass::Asset;
  qint8 mediaKind = 0; // assets: the library's kind (0 photo, 1 video)
  quint8 uuidLength = 0;
  char uuidBytes[kMaxUuid];

  QString uuid() const { return QString::fromUtf8(uuidBytes, uuidLength); }
  QByteArrayView uuidView() const { return QByteArrayView(uuidBytes, uuidLength); }
  void setUuid(QByteArrayView text)
  {
    uuidLength = quint8(std::min<qsizetype>(text.size(), kMaxUuid));
    std::memcpy(uuidBytes, text.data(), uuidLength);
  }
};

enum class FetchKind { Asset, Collection, Keyword };

// How to run a fetch again: the statement and its values, and what happens to its rows afterwards.
struct QuerySpec
{
  FetchKind kind = FetchKind::Asset;
  QString sql; // selects row id, version, uuid, kind, entity
  QVariantList bindings;
  std::optional<QStringList> identifierOrder; // uuids in the asked order (fetches by identifier)
  qint64 limit = 0;
  bool includeUserSmartAlbums = false;
  bool includeAllRows = false;
  bool onlyShownCollections = false;          // collections the framework hands out without includeAllRows
  bool childrenOnly = false;                  // albums, folders and user smart albums (children of folders)
  std::optional<ObjectClass> collectionClass; // only asset collections or only collection lists
  qint64 collectionType = 0;                  // 0: any type
  qint64 collectionSubtype = PHAssetCollectionSubtypeAny;
};

class FetchResultData
{
public:
  FetchResultData() = default;
  FetchResultData(std::shared_ptr<LibraryCore> core, QuerySpec spec, std::vector<FetchEntry> entries,
                  qint64 historyToken = -1);
  static std::shared_ptr<FetchResultData> failed(std::shared_ptr<LibraryCore> core, QuerySpec spec, RLError error);

  const std::shared_ptr<LibraryCore> &core() const { return m_core; }
  const QuerySpec &spec() const { return m_spec; }
  const std::vector<FetchEntry> &entries() const { return m_entries; }
  const std::optional<RLError> &error() const { return m_error; }
  // The library's last history transaction when the fetch ran (-1 when unknown): the result reflects every
  // change up to it.
  qint64 historyToken() const { return m_historyToken; }

  std::shared_ptr<const PHObject> objectAt(qsizetype index);
  qsizetype indexOfUuid(const QString &uuid) const;

private:
  struct Materialised
  {
    std::vector<std::shared_ptr<const PHObject>> objects;
    std::optional<QHash<QString, qsizetype>> indexByUuid;
    std::optional<QHash<qint64, QString>> keywordTitles;
    // The keyword titles the property batches of this result read, kept for its later batches.
    std::shared_ptr<KeywordTitleCache> keywordTitleCache;
  };

  void loadBatch(Materialised &materialised, qsizetype from, qsizetype to);

  std::shared_ptr<LibraryCore> m_core;
  QuerySpec m_spec;
  std::vector<FetchEntry> m_entries;
  qint64 m_historyToken = -1;
  std::optional<RLError> m_error;
  RLSynchronized<Materialised> m_materialised;
};

// Runs a query on a reader: the rows in order, with the fetch's order and limit applied, and the history token of
// the same moment.
struct QueryOutcome
{
  std::vector<FetchEntry> entries;
  qint64 historyToken = -1;
};
// `sizeHint`: the number of rows expected (a result run again), for the entries' storage.
RLResult<QueryOutcome> runQuery(LibraryCore &core, const QuerySpec &spec, qsizetype sizeHint = 0);
// Runs and wraps; a failure becomes a result with its error.
std::shared_ptr<FetchResultData> fetch(const std::shared_ptr<LibraryCore> &core, QuerySpec spec);

// The core a fetch reads: the options' library, else the shared library; none when neither is there.
std::shared_ptr<LibraryCore> coreForOptions(const PHFetchOptions &options);
// Fails when the library cannot be used or access is not allowed.
RLResult<> checkUsable(const LibraryCore &core);

// Builds fetches; a predicate or sort key the library cannot answer, or a library without the table, fails.
RLResult<QuerySpec> assetQuery(const LibraryCore &core, const PHFetchOptions &options, const QString &extraCondition,
                               const QVariantList &extraBindings);
RLResult<QuerySpec> assetsInAlbumQuery(const LibraryCore &core, const AlbumRecord &album,
                                       const PHFetchOptions &options);
RLResult<QuerySpec> collectionQuery(const LibraryCore &core, const PHFetchOptions &options,
                                    const QString &extraCondition, const QVariantList &extraBindings,
                                    const QString &order);

// Materialising rows. `keywordTitles`, when given, keeps the library's keyword titles from the first keyword batch
// for the next ones, so that making every object of a keyword fetch reads the titles once. The assets made together
// load their property sets as one batch, which keeps the keyword titles it reads in `keywordTitleCache` when given.
using KeywordTitles = std::optional<QHash<qint64, QString>>;
RLResult<QList<std::shared_ptr<const PHObject>>>
materialise(const std::shared_ptr<LibraryCore> &core, const std::vector<FetchEntry> &entries,
            KeywordTitles *keywordTitles = nullptr, std::shared_ptr<KeywordTitleCache> keywordTitleCache = nullptr);
RLResult<std::optional<AlbumRecord>> albumRecord(LibraryCore &core, qint64 rowId);

// ---------------------------------------------------------------------------------------------------------------
// Predicates

struct PredicateNode
{
  enum class Kind { And, Or, Not, Compare, Constant };
  Kind kind = Kind::Constant;
  std::vector<std::shared_ptr<const PredicateNode>> children;
  QString key;
  QString op; // ==, !=, <, <=, >, >=, IN, BEGINSWITH, CONTAINS
  bool caseInsensitive = false;
  QVariant value; // a constant node's truth value, or a comparison's value (a list for IN)
};

// A key of a fetch: its SQL expression and how values convert (dates to the library's seconds).
struct PredicateKey
{
  QString expression;
  enum class ValueKind { Number, Text, Date, Boolean, Identifier } valueKind = ValueKind::Number;
};
using PredicateKeyMap = std::function<std::optional<PredicateKey>(const QString &key)>;
// Appends the condition's values to `bindings` (numbered from bindings.size() + 1).
RLResult<QString> compilePredicate(const PredicateNode &node, const PredicateKeyMap &keys, QVariantList &bindings);

} // namespace velmora::photos_detail
