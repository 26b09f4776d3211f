/*
 * Opens a photo application's library database as a read-only persistent store with a single
 * managed object context, and serves the library-store interface from it. `make` opens either the
 * live database or a cached copy, creates the context on the main or a private queue, and records
 * the current history token. Lookups and counts run their fetches synchronously on the context
 * through `perform`, and many results are kept after the first computation. Managed rows become
 * direct assets and collections through the asset cache and the collection cache. While change
 * observation is on, file changes merge the persistent history from the last recorded token.
 * Change tokens travel as compact JSON inside a direct-store persistent change token.
 */
#include "stores/direct/KLDirectStore.h"

#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "appfoundation/library/KLLibraryInfo.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "appfoundation/library/KLPhotoAppType.h"
#include "foundation/core/RLErrorBuilder.h"
#include "foundation/core/RLKeptValue.h"
#include "foundation/defaults/RLLocalizedString.h"
#include "foundation/logging/RLLogManager.h"
#include "foundation/logging/RLLogger.h"
#include "librarystore/assets/KLAssetOperations.h"
#include "librarystore/collections/KLCollectionCache.h"
#include "librarystore/collections/KLEmptyAssetCollection.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/objects/KLObjectIdentifier.h"
#include "librarystore/objects/KLPersistentChangeToken.h"
#include "librarystore/resources/KLAssetResource.h"
#include "librarystore/selection/KLAssetSelection.h"
#include "librarystore/store/KLLibraryStoreAssetEnumerator.h"
#include "librarystore/store/KLLibraryStoreQueries.h"
#include "librarystore/store/KLWeakLibraryStore.h"
#include "platform/objectgraph/NSPersistentStore.h"
#include "platform/workspace/RLWorkspace.h"
#include "stores/direct/KLDirectAddPhotosToAlbumOperation.h"
#include "stores/direct/KLDirectAsset.h"
#include "stores/direct/KLDirectAssetChangeIterator.h"
#include "stores/direct/KLDirectAssetCollection.h"
#include "stores/direct/KLDirectCollectionList.h"
#include "stores/direct/KLDirectCreateAlbumOperation.h"
#include "stores/direct/KLDirectCreateFolderOperation.h"
#include "stores/direct/KLDirectDatabase.h"
#include "stores/direct/KLDirectDatabaseCache.h"
#include "stores/direct/KLDirectDeleteCollectionsOperation.h"
#include "stores/direct/KLDirectTables.h"
#include "stores/direct/KLManagedObject.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace velmora {

using objectgraph::NSFetchRequest;
using objectgraph::NSManagedObjectContext;
using objectgraph::NSPersistentHistoryChangeRequest;
using objectgraph::NSPersistentHistoryToken;
using objectgraph::NSPersistentHistoryTransaction;
using objectgraph::NSPersistentStore;
using objectgraph::NSPredicate;

namespace {

// Error codes in KLLibraryErrorDomain. The first is used by unsupportedError and the second by
// deleteAssetsError.
constexpr qint64 unsupportedSystemCode = 1006;
constexpr qint64 deleteAssetsNotSupportedCode = 1008;

// `comment` is the translator's note, passed through to RLLocalizedString with the key.
QString text(const QString &key, const QString &comment)
{
  return RLLocalizedString(key, comment);
}

// The first object of a one-row fetch of `entityName` matching `predicate`, as T; none when nothing matches.
template <class T>
RLResult<std::shared_ptr<T>> fetchFirst(NSManagedObjectContext &context, const QString &entityName,
                                        std::shared_ptr<const NSPredicate> predicate)
{
  // There are no sort descriptors here, so when several rows match, the store decides which one
  // comes first.
  NSFetchRequest request(entityName);
  request.predicate = std::move(predicate);
  request.fetchLimit = 1;
  RLResult<QList<objectgraph::NSManagedObjectPtr>> rows = KLLoggedFetch(context, request);
  if (!rows)
    return RLFailure(rows.error());
  // Three outcomes are possible. A failed fetch is a failure, no match is a successful null, and a
  // row of another class is also a successful null because the dynamic cast fails.
  return rows->isEmpty() ? nullptr : std::dynamic_pointer_cast<T>(rows->first());
}

} // namespace

// --- Change tokens ------------------------------------------------------------------------------------------------

QByteArray KLDirectHistoryTokenData(const NSPersistentHistoryToken &token)
{
  // Example: store "S1" with transaction 42 gives {"store":"S1","transaction":42}.
  // KLDirectHistoryTokenFromData reads this format back.
  QJsonObject object;
  object.insert(QStringLiteral("store"), token.storeIdentifier);
  object.insert(QStringLiteral("transaction"), token.transactionNumber);
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Gives none for data that is not a JSON object, a missing or non-string "store", a missing or
// non-numeric "transaction", or a transaction that is negative or has a fraction.
std::optional<NSPersistentHistoryToken> KLDirectHistoryTokenFromData(const QByteArray &data)
{
  const QJsonDocument document = QJsonDocument::fromJson(data);
  if (!document.isObject())
    return std::nullopt;
  const QJsonObject object = document.object();
  const QJsonValue store = object.value(QStringLiteral("store"));
  const QJsonValue transaction = object.value(QStringLiteral("transaction"));
  if (!store.isString() || !transaction.isDouble())
    return std::nullopt;
  const double number = transaction.toDouble();
  // This is the round-trip check. For 42.5, qint64 gives 42, and 42.0 differs from 42.5, so the
  // token is rejected. For -3, the first test rejects it.
  if (number < 0 || number != double(qint64(number)))
    return std::nullopt;
  return NSPersistentHistoryToken{store.toString(), qint64(number)};
}

// assetChangeIterator unpacks these bytes through directStoreToken()->native, so the two must keep
// the same format.
KLChangeTokenPtr KLDirectChangeToken(const NSPersistentHistoryToken &token)
{
  return KLPersistentChangeToken::directStore(KLDirectHistoryTokenData(token));
}

// --- Creation -----------------------------------------------------------------------------------------------------

RLResult<std::shared_ptr<KLDirectStore>> KLDirectStore::make(const KLLibraryDescriptor &libraryDescriptor,
                                                             KLVersionInfoPtr versionInfo,
                                                             std::shared_ptr<KLDirectDatabase> directDatabase,
                                                             bool mainThread, bool, std::shared_ptr<RLLogger> logger)
{
  // A null database fails here, before any file is touched.
  if (!directDatabase)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("No database to open")));
  // A copy (it records its snapshot marker) keeps its own log and index and is opened read-write (never written: every
  // connection is query_only); the live database belongs to the photo application and is only ever read.
  const bool isCopy = directDatabase->databaseCache() || directDatabase->snapshotMarker();
  // A copy is opened as CachedCopy, and the live database is opened as LiveReadOnly, following the
  // existing comment above.
  const NSPersistentStore::Access access =
      isCopy ? NSPersistentStore::Access::CachedCopy : NSPersistentStore::Access::LiveReadOnly;
  RLResult<std::shared_ptr<NSPersistentStore>> store =
      NSPersistentStore::open(directDatabase->databaseURL().toLocalFile(), access);
  if (!store)
    return RLFailure(store.error());
  // The lookups below dynamic-cast fetched rows to the KLManaged types, so the classes are
  // attached to the model before the context is created and before any fetch.
  KLManagedObject::attachClasses(*(*store)->model());
  // Every `perform` call and every performAndWait on this context runs on the queue chosen here.
  std::shared_ptr<NSManagedObjectContext> context =
      NSManagedObjectContext::create(*store, mainThread ? NSManagedObjectContext::ConcurrencyType::MainQueue
                                                        : NSManagedObjectContext::ConcurrencyType::PrivateQueue);
  // The store is created before the history token is read, because reading goes through the
  // store's own `perform`.
  auto directStore =
      std::make_shared<KLDirectStore>(Token{}, libraryDescriptor, std::move(versionInfo), std::move(directDatabase),
                                      mainThread, *store, std::move(context), std::move(logger));
  // Changes are followed from the history as it stands at opening.
  std::optional<NSPersistentHistoryToken> current =
      directStore->perform([](NSManagedObjectContext &c) -> std::optional<NSPersistentHistoryToken> {
        // If the current token cannot be read, the stored token stays none. In that case
        // databaseFilesDidChange never merges, because it needs a last token.
        RLResult<NSPersistentHistoryToken> token = c.currentHistoryToken();
        return token ? std::optional(*token) : std::nullopt;
      });
  // This is the starting point for the first mergePersistentHistory.
  directStore->m_lastHistoryToken.set(std::move(current));
  return directStore;
}

// Requires, in order: version information for the library URL, the live database, the database
// cache, and an up-to-date copy from that cache. The first of these to fail ends the call with its
// error.
RLResult<std::shared_ptr<KLDirectStore>> KLDirectStore::openCachedStore(const KLLibraryDescriptor &libraryDescriptor,
                                                                        std::shared_ptr<RLLogger> logger)
{
  const QUrl libraryURL = libraryDescriptor.url();
  KLVersionInfoPtr versionInfo = KLLibraryInfo(libraryURL).versionInfo();
  if (!versionInfo)
    return RLFailure(RLError::errorWithDescription(
        QStringLiteral("No version information for the library at %1").arg(libraryURL.toLocalFile())));
  RLResult<std::shared_ptr<KLDirectDatabase>> live = KLDirectDatabase::live(libraryURL);
  if (!live)
    return RLFailure(live.error());
  RLResult<std::shared_ptr<KLDirectDatabaseCache>> cache = KLDirectDatabaseCache::databaseCache(libraryURL);
  if (!cache)
    return RLFailure(cache.error());
  // The copy is chosen by what it holds, not by file dates (a copy does not keep them here): the newest copy when it
  // still holds what the live database holds, else a new one.
  RLResult<std::shared_ptr<KLDirectDatabase>> copy = (*cache)->upToDateDatabase(**live);
  if (!copy)
    return RLFailure(copy.error());
  // Always opens the copy on a private queue.
  return make(libraryDescriptor, std::move(versionInfo), *copy, false, true, std::move(logger));
}

// Gives null when the library does not need the direct store in the current environment, or when
// opening fails. The opening error is dropped here.
KLLibraryStorePtr KLDirectStore::createNewStore(const KLLibraryDescriptor &libraryDescriptor, bool)
{
  if (!KLLibraryURLRequiresDirectStore(libraryDescriptor.url(), KLDirectStoreEnvironment::current()))
    return nullptr;
  RLResult<std::shared_ptr<KLDirectStore>> store = openCachedStore(libraryDescriptor);
  return store ? KLLibraryStorePtr(*store) : nullptr;
}

// Pairs the store's name with createNewStore as its factory.
KLLibraryStoreTypeEntry KLDirectStore::storeType()
{
  return {QStringLiteral("KLDirectStore"), &KLDirectStore::createNewStore};
}

// The OK option is added only when `includeOKButton` is set. The Software Update option is always
// added, after it.
RLError KLDirectStore::unsupportedError(const QString &, bool includeOKButton)
{
  return RLErrorBuilder::buildErrorWithBlock([&](RLErrorBuilder &builder) {
    builder.setDomain(KLLibraryErrorDomain);
    builder.setCode(unsupportedSystemCode);
    builder.setLocalizedDescription(text(QStringLiteral("Velmora 3.0 does not support loading libraries on macOS "
                                                        "15.2. Please update to macOS 15.3 or later."),
                                         QStringLiteral("Error shown where a library cannot be loaded on this "
                                                        "system version")));
    if (includeOKButton)
      builder.addRecoveryOptionWithTitle(text(QStringLiteral("OK"), QStringLiteral("Button that closes the error")));
    builder.addRecoveryOptionWithTitle(
        text(QStringLiteral("Software Update"), QStringLiteral("Button that opens the system's software update")),
        [](const RLError &) {
          // A failure to open the settings is logged through the general logger, because the
          // error's handler has no store to log to.
          if (const RLResult<> opened =
                  RLWorkspace::openURL(QUrl(QStringLiteral("x-apple.systempreferences:com.apple.preference.general")));
              !opened)
            RLLogManager::defaultManager().generalLogger()->logError(
                QStringLiteral("Could not open the system settings: %@"), opened.error().localizedDescription());
          // The handler returns a default RLError whether or not the settings opened.
          return RLError();
        });
  });
}

// Reached only through make, which supplies the Token and wraps the store in a shared_ptr.
// shared_from_this in the methods below depends on that.
KLDirectStore::KLDirectStore(Token, KLLibraryDescriptor libraryDescriptor, KLVersionInfoPtr versionInfo,
                             std::shared_ptr<KLDirectDatabase> directDatabase, bool mainThread,
                             std::shared_ptr<NSPersistentStore> persistentStore,
                             std::shared_ptr<NSManagedObjectContext> context, std::shared_ptr<RLLogger> logger)
    : KLGenericLibraryStore(std::move(libraryDescriptor), std::move(versionInfo)),
      m_directDatabase(std::move(directDatabase)), m_mainThread(mainThread),
      m_persistentStore(std::move(persistentStore)), m_context(std::move(context))
{
  // Goes through this class's setLogger override, so the context receives the logger as well as
  // the base store.
  setLogger(std::move(logger));
}

KLDirectStore::~KLDirectStore() = default;

// Reopens the same database on a private queue with the same version information and logger.
KLLibraryStorePtr KLDirectStore::createCopy()
{
  RLResult<std::shared_ptr<KLDirectStore>> copy =
      make(libraryDescriptor(), versionInfo(), m_directDatabase, false, true, logger());
  if (copy)
    return *copy;
  // The files were open a moment ago; a copy that cannot reopen them is no better than this store.
  if (const std::shared_ptr<RLLogger> log = logger())
    log->logError(QStringLiteral("Could not reopen %@ for a copy of the store: %@"), m_directDatabase->description(),
                  copy.error().localizedDescription());
  // On failure, the caller gets this very store back rather than null, so a copy may be the same
  // object.
  return shared_from_this();
}

// --- What the store's objects read ----------------------------------------------------------------------------------

KLCollectionCache &KLDirectStore::collectionCache()
{
  // call_once makes concurrent first callers build exactly one cache. The cache is given this
  // store.
  std::call_once(m_collectionCacheOnce, [&] { m_collectionCache = std::make_unique<KLCollectionCache>(*this); });
  return *m_collectionCache;
}

KLLibraryStorePtr KLDirectStore::weakStore()
{
  // Needs this store to be owned by a shared_ptr, because the weak store is made from
  // shared_from_this.
  return RLKeptOrMade(m_weakStore, [&] { return KLLibraryStorePtr(KLWeakLibraryStore::make(shared_from_this())); });
}

std::shared_ptr<KLDirectStore> KLDirectStore::sharedDirectStore()
{
  // The cast is valid because the object behind shared_from_this is this KLDirectStore, created by
  // make.
  return std::static_pointer_cast<KLDirectStore>(shared_from_this());
}

std::shared_ptr<const KLDirectStore> KLDirectStore::sharedDirectStore() const
{
  return std::static_pointer_cast<const KLDirectStore>(shared_from_this());
}

std::shared_ptr<KLDirectAsset> KLDirectStore::directAsset(const std::shared_ptr<KLManagedAsset> &managedAsset)
{
  // Gives null for a null asset, for an object without a context, and for an asset whose uuid
  // reads as empty.
  if (!managedAsset)
    return nullptr;
  NSManagedObjectContext *context = managedAsset->managedObjectContext().get();
  if (!context)
    return nullptr;
  QString uuid;
  // The uuid is read on the object's own context queue, which need not be this store's context.
  context->performAndWait([&] { uuid = managedAsset->uuid(); });
  if (uuid.isEmpty())
    return nullptr;
  // The asset cache is looked up by uuid, and a new KLDirectAsset is built only through the
  // factory passed here.
  return m_assetCache.assetForUuid(uuid, [&] { return KLDirectAsset::make(sharedDirectStore(), managedAsset); });
}

std::shared_ptr<KLDirectAsset> KLDirectStore::directAsset(objectgraph::NSManagedObjectID objectID,
                                                          NSManagedObjectContext &context)
{
  std::shared_ptr<KLManagedAsset> managedAsset;
  // Only a row that still exists: an asset removed after the change named it gives nothing.
  context.performAndWait([&] {
    if (RLResult<objectgraph::NSManagedObjectPtr> object = context.existingObjectWithID(objectID))
      managedAsset = std::dynamic_pointer_cast<KLManagedAsset>(*object);
  });
  return directAsset(managedAsset);
}

std::vector<KLAssetPtr> KLDirectStore::directAssets(const QList<std::shared_ptr<KLManagedAsset>> &managedAssets)
{
  std::vector<KLAssetPtr> assets;
  // Null conversions are skipped, so the result may be shorter than the input. Surviving assets
  // keep their input order.
  assets.reserve(size_t(managedAssets.size()));
  for (const std::shared_ptr<KLManagedAsset> &managedAsset : managedAssets)
    if (std::shared_ptr<KLDirectAsset> asset = directAsset(managedAsset))
      assets.push_back(asset);
  return assets;
}

KLCollectionPtr KLDirectStore::directCollection(const std::shared_ptr<KLManagedGenericAlbum> &managedAlbum,
                                                const KLCollectionPtr &parentCollectionList)
{
  if (!managedAlbum)
    return nullptr;
  // A folder is tested for first and becomes a collection list with no album type info. Every
  // other album becomes an asset collection.
  if (auto folder = std::dynamic_pointer_cast<KLManagedFolder>(managedAlbum))
    return KLDirectCollectionList::make(folder, nullptr, parentCollectionList, sharedDirectStore());
  return KLDirectAssetCollection::make(managedAlbum, parentCollectionList, sharedDirectStore());
}

// --- Lookups --------------------------------------------------------------------------------------------------------

RLResult<std::shared_ptr<KLManagedAsset>> KLDirectStore::fetchManagedAsset(const QString &uuid)
{
  // Runs fetchFirst on the context queue. A fetch error becomes a failure, and no match gives a
  // successful null.
  return perform([&](NSManagedObjectContext &context) {
    return fetchFirst<KLManagedAsset>(
        context, KLManagedAsset::entityName(),
        NSPredicate::comparison(QStringLiteral("uuid"), NSPredicate::Operator::Equal, uuid));
  });
}

RLResult<std::shared_ptr<KLManagedFetchingAlbum>> KLDirectStore::fetchManagedFetchingAlbum(qint64 kind)
{
  return perform([&](NSManagedObjectContext &context) {
    return fetchFirst<KLManagedFetchingAlbum>(
        context, KLManagedFetchingAlbum::entityName(),
        NSPredicate::comparison(QStringLiteral("kind"), NSPredicate::Operator::Equal, kind));
  });
}

RLResult<std::shared_ptr<KLManagedFolder>> KLDirectStore::fetchManagedFolder(qint64 kind)
{
  return perform([&](NSManagedObjectContext &context) {
    return fetchFirst<KLManagedFolder>(
        context, KLManagedFolder::entityName(),
        NSPredicate::comparison(QStringLiteral("kind"), NSPredicate::Operator::Equal, kind));
  });
}

std::vector<KLAssetPtr> KLDirectStore::fetchAssetList(const QSet<QString> &uuids)
{
  NSFetchRequest request(KLManagedAsset::entityName());
  // A uuid with no row simply has no asset in the result.
  request.predicate = NSPredicate::comparison(QStringLiteral("uuid"), NSPredicate::Operator::In,
                                              QVariantList(uuids.begin(), uuids.end()));
  RLResult<QList<objectgraph::NSManagedObjectPtr>> rows =
      perform([&](NSManagedObjectContext &context) { return KLLoggedFetch(context, request); });
  // A failed fetch is logged and gives an empty list, which callers cannot tell apart from no
  // matches.
  if (!rows) {
    if (const std::shared_ptr<RLLogger> log = logger())
      log->logError(QStringLiteral("Fetch request %@ returned error %@"), request.description(),
                    rows.error().localizedDescription());
    return {};
  }
  QList<std::shared_ptr<KLManagedAsset>> managedAssets;
  // Rows that are not KLManagedAsset are dropped. The order follows the fetched rows, not the uuid
  // set.
  for (const objectgraph::NSManagedObjectPtr &row : std::as_const(*rows))
    if (auto managedAsset = std::dynamic_pointer_cast<KLManagedAsset>(row))
      managedAssets.append(managedAsset);
  return directAssets(managedAssets);
}

// --- Change history ---------------------------------------------------------------------------------------------

std::optional<NSPersistentHistoryToken> KLDirectStore::lastHistoryToken() const
{
  return m_lastHistoryToken.get();
}

RLResult<std::optional<NSPersistentHistoryToken>>
KLDirectStore::mergePersistentHistory(const NSPersistentHistoryToken &token)
{
  // Fetches every transaction after `token` and merges them in order. The result is the last
  // transaction's token, or none when there was nothing to merge.
  return perform([&](NSManagedObjectContext &context) -> RLResult<std::optional<NSPersistentHistoryToken>> {
    RLResult<QList<NSPersistentHistoryTransaction>> transactions =
        context.execute(NSPersistentHistoryChangeRequest::fetchHistoryAfterToken(token));
    if (!transactions)
      return RLFailure(transactions.error());
    // Reads after the merge see what the transactions wrote; a failure here does not stop the merge.
    (void)context.setQueryGenerationToCurrent();
    // Reaching this point with no transactions is a success with no token, so the caller keeps its
    // current token.
    if (transactions->isEmpty())
      return std::optional<NSPersistentHistoryToken>();
    const std::shared_ptr<RLLogger> log = logger();
    for (const NSPersistentHistoryTransaction &transaction : std::as_const(*transactions)) {
      if (log)
        log->logDebug(QStringLiteral("Merging changes from transaction %@"), transaction.description());
      // A failed merge stops at that transaction. Transactions merged before it stay merged, but
      // no new token is returned.
      if (RLResult<> merged = context.mergeChanges(transaction); !merged)
        return RLFailure(merged.error());
    }
    return std::optional(transactions->last().token);
  });
}

bool KLDirectStore::observeChanges() const
{
  // m_observeChanges and m_observing are read and written only under m_observeMutex.
  std::lock_guard lock(m_observeMutex);
  return m_observeChanges;
}

// At most one file observation runs at a time. Example: on starts an observation. Off then only
// clears the flag. If the setting turns on again before the next change, nothing new is started,
// and the running observation continues because its callback returns true.
void KLDirectStore::setObserveChanges(bool observeChanges)
{
  {
    std::lock_guard lock(m_observeMutex);
    m_observeChanges = observeChanges;
    // An observation still running (turned off, not yet ended by a change) simply goes on.
    if (!observeChanges || m_observing)
      return;
    // Set under the lock, before observation starts, so a concurrent call in between sees an
    // observation running and starts none of its own.
    m_observing = true;
  }
  // A weak pointer, so observing does not keep the store alive. Once the store is gone, the
  // callback returns false.
  std::weak_ptr<KLDirectStore> weakSelf = sharedDirectStore();
  m_directDatabase->observeFileChanges([weakSelf] {
    const std::shared_ptr<KLDirectStore> self = weakSelf.lock();
    return self ? self->databaseFilesDidChange() : false;
  });
}

bool KLDirectStore::databaseFilesDidChange()
{
  // Merges only while observation is on and a last token is known. Without a token, a change does
  // nothing but the checks below.
  if (observeChanges()) {
    if (const std::optional<NSPersistentHistoryToken> token = lastHistoryToken()) {
      // A failed merge leaves the token, so the next change tries again from the same place.
      RLResult<std::optional<NSPersistentHistoryToken>> merged = mergePersistentHistory(*token);
      // The token advances only when there was something to merge.
      if (merged && *merged)
        m_lastHistoryToken.set(**merged);
      else if (!merged)
        if (const std::shared_ptr<RLLogger> log = logger())
          log->logDebug(QStringLiteral("Could not merge the history after %@: %@"), token->description(),
                        merged.error().localizedDescription());
    }
  }
  // m_observing is cleared under the same lock that setObserveChanges uses. A false return here
  // and a later setObserveChanges(true) therefore cannot both leave the store without an
  // observation.
  std::lock_guard lock(m_observeMutex);
  if (!m_observeChanges)
    m_observing = false;
  return m_observeChanges;
}

KLChangeTokenPtr KLDirectStore::currentChangeToken() const
{
  // Reads the context's current history token at call time, not m_lastHistoryToken. Gives null
  // when it cannot be read.
  std::optional<NSPersistentHistoryToken> token =
      perform([](NSManagedObjectContext &context) -> std::optional<NSPersistentHistoryToken> {
        RLResult<NSPersistentHistoryToken> current = context.currentHistoryToken();
        return current ? std::optional(*current) : std::nullopt;
      });
  return token ? KLDirectChangeToken(*token) : nullptr;
}

RLResult<KLAssetChangeIteratorPtr> KLDirectStore::assetChangeIterator(const KLChangeTokenPtr &since)
{
  // The history-based iterator is used only for a direct-store token whose data parses. A null
  // token, another store's token, or malformed data falls back to the generic iterator over the
  // whole store.
  if (since)
    if (const KLPersistentChangeToken::DirectStore *direct = since->directStoreToken())
      if (std::optional<NSPersistentHistoryToken> token = KLDirectHistoryTokenFromData(direct->native))
        return KLAssetChangeIteratorPtr(
            std::make_shared<KLDirectAssetChangeIterator>(sharedDirectStore(), std::move(*token)));
  return KLAssetChangeIteratorPtr(std::make_shared<KLLibraryStoreAssetChangeIterator>(shared_from_this()));
}

// --- Description ------------------------------------------------------------------------------------------------

QVariantMap KLDirectStore::debugDictionary() const
{
  // Adds the descriptor, the database, and, when present, the version information to the base
  // dictionary.
  QVariantMap dictionary = KLLibraryStore::debugDictionary();
  dictionary.insert(QStringLiteral("libraryDescriptor"), libraryDescriptor().description());
  dictionary.insert(QStringLiteral("directDatabase"), m_directDatabase->description());
  if (const KLVersionInfoPtr version = versionInfo())
    dictionary.insert(QStringLiteral("versionInfo"), version->debugDictionary());
  return dictionary;
}

QString KLDirectStore::description() const
{
  return KLJSONDescription(debugDictionary());
}

void KLDirectStore::setLogger(std::shared_ptr<RLLogger> logger)
{
  // The managed objects' logged fetches find the logger on their context.
  m_context->performAndWait([&] { m_context->setLogger(logger); });
  KLGenericLibraryStore::setLogger(std::move(logger));
}

std::optional<RLError> KLDirectStore::deleteAssetsError() const
{
  // The method is const, hence the const_cast. The error always has the same domain, code and
  // texts.
  return RLKeptOrMade(const_cast<RLSynchronized<std::optional<RLError>> &>(m_deleteAssetsError), [] {
    return RLError::errorWithDomain(
        KLLibraryErrorDomain, deleteAssetsNotSupportedCode,
        text(QStringLiteral("Deleting photos only supported in system library"),
             QStringLiteral("Error shown when photos of a library read directly are to be deleted")),
        text(QStringLiteral("Velmora can only directly delete photos from the system photo library. To delete "
                            "photos from this library, open the library in Photos and perform the deletions there "
                            "instead."),
             QStringLiteral("Suggestion of the error shown when photos of a library read directly are to be "
                            "deleted")));
  });
}

// --- Counts and assets ------------------------------------------------------------------------------------------

KLAssetCount KLDirectStore::allPhotosAssetCount() const
{
  // allPhotosCollection is non-const, so it is reached through a const_cast. Without a collection,
  // every count is zero.
  KLCollectionPtr all = const_cast<KLDirectStore *>(this)->allPhotosCollection();
  return all ? all->assetCount() : KLAssetCount::zero();
}

qint64 KLDirectStore::assetCount() const
{
  const KLAssetCount count = allPhotosAssetCount();
  // Only photos and videos are summed. Any other kind the count may hold is left out.
  return count.photoCount + count.videoCount;
}

qint64 KLDirectStore::photoCount() const
{
  return allPhotosAssetCount().photoCount;
}

qint64 KLDirectStore::videoCount() const
{
  return allPhotosAssetCount().videoCount;
}

qint64 KLDirectStore::trashedAssetCount() const
{
  // Counts assets with any non-zero trashedState. A failed count gives 0.
  return RLKeptOrMade(const_cast<RLSynchronized<std::optional<qint64>> &>(m_trashedAssetCount), [&] {
    NSFetchRequest request(KLManagedAsset::entityName());
    request.predicate = NSPredicate::comparison(QStringLiteral("trashedState"), NSPredicate::Operator::NotEqual, 0);
    RLResult<qint64> count = perform([&](NSManagedObjectContext &context) { return KLLoggedCount(context, request); });
    return count ? *count : 0;
  });
}

qint64 KLDirectStore::collectionCount() const
{
  // Counts only albums and smart albums that are not trashed. Folders and other kinds are
  // excluded, and a failed count gives 0.
  return RLKeptOrMade(const_cast<RLSynchronized<std::optional<qint64>> &>(m_collectionCount), [&] {
    NSFetchRequest request(KLManagedAlbum::entityName());
    request.predicate = NSPredicate::conjunction(
        {NSPredicate::comparison(QStringLiteral("kind"), NSPredicate::Operator::In,
                                 QVariantList{qint64(KLDirectAlbumKind::album), qint64(KLDirectAlbumKind::smartAlbum)}),
         NSPredicate::comparison(QStringLiteral("trashedState"), NSPredicate::Operator::Equal, 0)});
    RLResult<qint64> count = perform([&](NSManagedObjectContext &context) { return KLLoggedCount(context, request); });
    return count ? *count : 0;
  });
}

// Checks the asset cache first, so a cached asset needs no fetch.
KLAssetPtr KLDirectStore::fetchAsset(const QString &uuid, bool)
{
  // A burst member is found by its uuid like any asset.
  if (std::shared_ptr<KLDirectAsset> cached = m_assetCache.cachedAssetForUuid(uuid))
    return cached;
  RLResult<std::shared_ptr<KLManagedAsset>> managedAsset = fetchManagedAsset(uuid);
  // Only a fetch error is logged. A uuid with no row reaches directAsset with null and gives null
  // silently.
  if (!managedAsset) {
    if (const std::shared_ptr<RLLogger> log = logger())
      log->logDebug(QStringLiteral("Could not fetch asset for uuid %@ in %@"), uuid, description());
    return nullptr;
  }
  return directAsset(*managedAsset);
}

KLFetchResultPtr KLDirectStore::fetchAssets(const QSet<QString> &uuids)
{
  // The uuids are fetched at once, not lazily, and wrapped in an array result.
  return std::make_shared<KLAssetArrayFetchResult>(fetchAssetList(uuids));
}

// Gives none for every input.
std::optional<KLKeySortDescriptor> KLDirectStore::nativeSortDescriptor(const std::optional<KLKeySortDescriptor> &)
{
  return std::nullopt;
}

QSet<QString> KLDirectStore::allAssetUuids() const
{
  // A dictionary fetch with only the four properties. Only rows that are visible (visibilityState
  // 0), not trashed and not hidden are kept.
  return RLKeptOrMade(const_cast<RLSynchronized<std::optional<QSet<QString>>> &>(m_allAssetUuids), [&] {
    NSFetchRequest request(KLManagedAsset::entityName());
    request.resultType = NSFetchRequest::ResultType::Dictionary;
    request.propertiesToFetch = {QStringLiteral("uuid"), QStringLiteral("visibilityState"),
                                 QStringLiteral("trashedState"), QStringLiteral("hidden")};
    request.predicate = NSPredicate::conjunction(
        {NSPredicate::comparison(QStringLiteral("visibilityState"), NSPredicate::Operator::Equal, 0),
         NSPredicate::comparison(QStringLiteral("trashedState"), NSPredicate::Operator::Equal, 0),
         NSPredicate::comparison(QStringLiteral("hidden"), NSPredicate::Operator::Equal, 0)});
    RLResult<QList<QVariantMap>> rows =
        perform([&](NSManagedObjectContext &context) { return context.fetchDictionaries(request); });
    QSet<QString> uuids;
    // A failed fetch is logged and gives an empty set.
    if (!rows) {
      if (const std::shared_ptr<RLLogger> log = logger())
        log->logError(QStringLiteral("Could not fetch asset uuids for direct store %@"), libraryURL().toLocalFile());
      return uuids;
    }
    // Rows whose uuid is not a string are skipped.
    for (const QVariantMap &row : std::as_const(*rows))
      if (const QVariant uuid = row.value(QStringLiteral("uuid")); uuid.typeId() == QMetaType::QString)
        uuids.insert(uuid.toString());
    return uuids;
  });
}

// Needs the asset, its current resource, and a local file URL for that resource. A missing one at
// any step gives none.
std::optional<KLComparisonPayload> KLDirectStore::comparisonPayload(const QString &assetUuid)
{
  const KLAssetPtr asset = fetchAsset(assetUuid, true);
  if (!asset)
    return std::nullopt;
  const std::shared_ptr<KLAssetResource> resource = KLCurrentAssetResource(*asset);
  const std::optional<QUrl> fileURL = resource ? resource->localFileURL() : std::nullopt;
  if (!fileURL)
    return std::nullopt;
  return KLComparisonPayload::withFileURL(*fileURL, KLObjectIdentifier(assetUuid, libraryIdentifier()));
}

// --- Collections ------------------------------------------------------------------------------------------------

KLCollectionPtr KLDirectStore::allPhotosCollection()
{
  // The collection cache's all-photos collection is used when it has one.
  return RLKeptOrMade(m_allPhotosCollection, [&]() -> KLCollectionPtr {
    if (KLCollectionPtr collection = collectionCache().collectionForAlbumType(KLAlbumTypes::allPhotos))
      return collection;
    const std::shared_ptr<KLAlbumTypeInfo> info = versionInfo()->albumTypeInfoForAlbumType(KLAlbumTypes::allPhotos);
    // The version's custom name is used when it has one; otherwise the localized "Library".
    const QString name = info && info->customName()
                             ? *info->customName()
                             : text(QStringLiteral("Library"), QStringLiteral("Name of the collection of all photos"));
    KLCollectionPtr parent;
    // The parent is the library group only when that group resolves to a collection list.
    // Otherwise the parent stays null.
    if (const std::shared_ptr<KLAlbumTypeInfo> group =
            versionInfo()->albumTypeInfoForAlbumType(KLAlbumTypes::libraryGroup))
      if (KLCollectionPtr list = collectionCache().collectionForAlbumTypeInfo(*group); list && list->asCollectionList())
        parent = list;
    // The identifier is a fresh uppercase UUID, so each collection built here has a different
    // identifier.
    return std::make_shared<KLEmptyAssetCollection>(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), name,
                                                    KLAlbumTypes::allPhotos, parent, weakStore());
  });
}

KLCollectionPtr KLDirectStore::topLevelAlbumsCollectionList()
{
  // Every supported library version has the list; a library without one shows no albums rather than failing.
  const std::shared_ptr<KLAlbumTypeInfo> info = versionInfo()->albumTypeInfoForAlbumType(KLAlbumTypes::topLevelAlbums);
  if (!info)
    return nullptr;
  // Anything that is not a collection list is treated as absent.
  KLCollectionPtr list = collectionCache().collectionForAlbumTypeInfo(*info);
  return list && list->asCollectionList() ? list : nullptr;
}

std::vector<KLCollectionPtr> KLDirectStore::rootCollectionLists()
{
  // The cache builds the root lists.
  return RLKeptOrMade(m_rootCollectionLists, [&] { return collectionCache().createRootCollectionLists(); });
}

KLCollectionPtr KLDirectStore::collectionForType(KLAlbumType albumType)
{
  // Gives null when this library version has no info for the type.
  const std::shared_ptr<KLAlbumTypeInfo> info = versionInfo()->albumTypeInfoForAlbumType(albumType);
  return info ? collectionCache().collectionForAlbumTypeInfo(*info) : nullptr;
}

KLCollectionPtr KLDirectStore::collectionForAlbumTypeInfo(const KLAlbumTypeInfo &albumTypeInfo)
{
  return collectionCache().collectionForAlbumTypeInfo(albumTypeInfo);
}

KLCollectionPtr KLDirectStore::createCollection(qint64 assetCollectionSubtype,
                                                const KLCollectionPtr &parentCollectionList)
{
  // Gives null when the subtype maps to no album kind, when the fetch fails, or when no album of
  // that kind exists.
  const std::optional<KLDirectAlbumKind> kind = albumKind(PHAssetCollectionSubtype(assetCollectionSubtype));
  if (!kind)
    return nullptr;
  RLResult<std::shared_ptr<KLManagedFetchingAlbum>> album = fetchManagedFetchingAlbum(qint64(*kind));
  if (!album || !*album)
    return nullptr;
  return KLDirectAssetCollection::make(*album, parentCollectionList, sharedDirectStore());
}

KLCollectionPtr KLDirectStore::createTopLevelAlbumsCollection(const KLAlbumTypeInfo &albumTypeInfo,
                                                              const KLCollectionPtr &parentCollectionList)
{
  // The root folder becomes the collection list, carrying the given album type info.
  RLResult<std::shared_ptr<KLManagedFolder>> folder = fetchManagedFolder(qint64(KLDirectAlbumKind::rootFolder));
  if (!folder || !*folder)
    return nullptr;
  return KLDirectCollectionList::make(*folder, std::make_shared<const KLAlbumTypeInfo>(albumTypeInfo),
                                      parentCollectionList, sharedDirectStore());
}

// --- Operations -------------------------------------------------------------------------------------------------

std::shared_ptr<KLCreateAlbumOperationProtocol>
KLDirectStore::operationToCreateAlbum(const QString &name, const std::optional<KLCreateAlbumLocation> &location,
                                      const std::shared_ptr<KLAssetSelection> &assets, bool deleteExistingAlbum,
                                      const std::shared_ptr<KLAssetTracker> &)
{
  // An album without photos when no selection is given; the photo application keeps no tracker.
  const KLAssetSelection selection = assets ? *assets : KLAssetSelection(RLIndexSet(), nullptr);
  // The operation is given this store by reference, together with the selection, the name and the
  // deletion flag.
  return std::make_shared<KLDirectCreateAlbumOperation>(*this, location, selection, name, deleteExistingAlbum);
}

RLResult<std::shared_ptr<KLCreateAlbumOperationProtocol>>
KLDirectStore::operationToCreateFolder(const QString &name, const std::optional<KLCreateAlbumLocation> &location)
{
  return std::shared_ptr<KLCreateAlbumOperationProtocol>(
      std::make_shared<KLDirectCreateFolderOperation>(*this, name, location));
}

RLResult<std::shared_ptr<KLDeleteAlbumsOperationProtocol>>
KLDirectStore::operationToDeleteCollections(const std::vector<KLCollectionPtr> &collections)
{
  // Built from the descriptor and the collections; this store itself is not passed.
  return std::shared_ptr<KLDeleteAlbumsOperationProtocol>(
      std::make_shared<KLDirectDeleteCollectionsOperation>(libraryDescriptor(), collections));
}

std::shared_ptr<KLOperation> KLDirectStore::operationToAdd(const std::shared_ptr<KLAssetSelection> &photos,
                                                           const KLCollectionPtr &collection)
{
  // Gives null when either the photos or the collection is missing.
  if (!photos || !collection)
    return nullptr;
  return std::make_shared<KLDirectAddPhotosToAlbumOperation>(*photos, *collection);
}

} // namespace velmora
