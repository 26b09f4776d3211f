/*
 * Carries out the proxy's requests over an XPC connection, checks the paths in the service's photo
 * records, and gives the store its blocking wait. One shared State holds the connection, the
 * logger and a map of loaded libraries keyed by identifier; each entry keeps its URL, its cleaned
 * root and the launch of the service that loaded it. Every request about a library goes through
 * sendForLibrary, which first loads the library again when the connection has been started anew
 * since. waitForDelivery sends a request and blocks the caller on a condition variable until the
 * reply handler signals or the bound passes.
 */
#include "stores/migration/KLMigratedStoreService.h"

#include "foundation/core/RLSynchronized.h"
#include "foundation/logging/RLLogger.h"
#include "platform/xpc/XPCConnection.h"
#include "stores/migration/VelmoraMigratorProtocol.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <condition_variable>

namespace velmora {

namespace P = VelmoraMigratorProtocol;

namespace {

// The entry loadLibraryAtURL writes for an identifier; its launch is compared with the value
// connection->start() answers to tell whether the running service still holds the library.
struct LoadedLibrary
{
  QUrl url;
  QString root;       // the package folder, cleaned
  quint64 launch = 0; // the start of the service that holds it
};

// The added slash keeps a sibling folder from matching: "/a/lib2/x" is not inside "/a/lib", and
// "/a/lib" is not inside itself.
bool isInside(const QString &path, const QString &folder)
{
  return path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

std::optional<QString> KLCheckedServicePath(const std::optional<QString> &path, const QString &libraryRoot,
                                            bool mayLieOutside)
{
  // Comparing with cleanPath refuses any path that cleaning would change, such as "/a//b" or one
  // with a trailing slash.
  if (!path || path->isEmpty() || path->contains(QChar(0)) || !QDir::isAbsolutePath(*path) ||
      QDir::cleanPath(*path) != *path)
    return std::nullopt;
  for (const QString &part : path->split(QLatin1Char('/')))
    if (part == QLatin1String(".") || part == QLatin1String(".."))
      return std::nullopt;
  // Something that exists must be a file (links followed): a device or a folder read as a photo never ends or fails
  // late.
  const QFileInfo target(*path);
  if (target.exists() && !target.isFile())
    return std::nullopt;
  if (mayLieOutside)
    return path;
  // Cleaned so a trailing slash in libraryRoot does not double the separator; an empty root
  // refuses every path that must lie inside.
  const QString root = QDir::cleanPath(libraryRoot);
  if (root.isEmpty() || !QDir::isAbsolutePath(root) || !isInside(*path, root))
    return std::nullopt;
  // A link inside the library must not lead out of it.
  const QString canonical = target.canonicalFilePath();
  // canonicalFilePath is empty for a path that does not exist, so only existing paths get the link
  // check; the root is resolved as well, so a library reached through a link still matches its own
  // files.
  if (!canonical.isEmpty()) {
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (canonicalRoot.isEmpty() || !isInside(canonical, canonicalRoot))
      return std::nullopt;
  }
  return path;
}

// Shared by the service, its proxy and the reply handlers that capture it, so it stays alive while
// their replies are pending.
struct KLMigratorProxy::State
{
  KLMigratedStoreServiceOptions options;
  std::shared_ptr<XPCConnection> connection;
  RLSynchronized<std::shared_ptr<RLLogger>> logger;
  RLSynchronized<QHash<QString, LoadedLibrary>> loaded;

  explicit State(KLMigratedStoreServiceOptions options) : options(options)
  {
    XPCInterface remote = P::interface();
    remote.addClass(KLCollectionInfo::className, P::FetchChildCollections, 0, true);
    remote.addClass(KLAssetInfo::className, P::FetchAssets, 0, true);
    // requestTimeout becomes the connection's bound; loads pass loadTimeout to send themselves.
    connection =
        XPCConnection::create(VelmoraMigratorServiceName, remote, XPCConnectionOptions{options.requestTimeout});
  }

  void logError(const QString &text)
  {
    if (auto current = logger.get())
      current->logError(QStringLiteral("%@"), text);
  }

  // Sends a request about a loaded library, first loading it again into a service that was started anew since.
  static void sendForLibrary(const std::shared_ptr<State> &self, const QString &libraryIdentifier,
                             const QString &method, const QVariantList &arguments, XPCConnection::ReplyHandler reply)
  {
    const std::shared_ptr<XPCConnection> &connection = self->connection;
    // With no launch the request goes out as is, without a reload.
    auto launch = connection->start();
    const std::optional<LoadedLibrary> library =
        self->loaded.read([&](const auto &map) -> std::optional<LoadedLibrary> {
          if (!map.contains(libraryIdentifier))
            return std::nullopt;
          return map.value(libraryIdentifier);
        });
    // Sent directly when start gave no launch, when the identifier was never loaded, or when it
    // was loaded by this same launch. Example: a library loaded at launch 1 whose service ended,
    // with start now answering 2, is loaded again first.
    if (!launch || !library || library->launch == *launch) {
      connection->send(method, arguments, std::move(reply));
      return;
    }
    const std::weak_ptr<XPCConnection> weak = connection;
    const quint64 startedAs = *launch;
    connection->send(
        P::LoadLibrary, {library->url.toString(), libraryIdentifier},
        [self, weak, startedAs, libraryIdentifier, method, arguments,
         reply = std::move(reply)](RLResult<QVariantList> values) mutable {
          // The service's error record is checked before a transport failure; either one fails the
          // original request, which is then never sent.
          if (values && values->value(1).isValid())
            return reply(RLFailure(XPCErrorFromRecord(values->value(1))));
          if (!values)
            return reply(RLFailure(values.error()));
          // The entry is updated only if it still exists, so later requests from this launch skip
          // the reload.
          self->loaded.write([&](auto &map) {
            if (map.contains(libraryIdentifier))
              map[libraryIdentifier].launch = startedAs;
          });
          if (auto current = weak.lock())
            current->send(method, arguments, std::move(reply));
        },
        self->options.loadTimeout);
  }

  QString libraryRoot(const QString &libraryIdentifier) const
  {
    // QHash::value answers an empty root for an identifier that was never loaded.
    return loaded.read([&](const auto &map) { return map.value(libraryIdentifier).root; });
  }

  // The record with every path it may keep.
  KLAssetInfo checkedPaths(KLAssetInfo info, const QString &root)
  {
    struct Path
    {
      std::optional<QString> KLAssetInfo::*field;
      bool mayLieOutside;
    };
    const Path paths[] = {{&KLAssetInfo::originalImagePath, info.isReferenced},
                          {&KLAssetInfo::editedImagePath, false},
                          {&KLAssetInfo::thumbnailImagePath, false}};
    for (const Path &path : paths) {
      std::optional<QString> &value = info.*path.field;
      if (value && !KLCheckedServicePath(value, root, path.mayLieOutside)) {
        logError(QStringLiteral("Ignoring a path outside the library sent for photo %1: %2")
                     .arg(info.uuid.value_or(QString()), *value));
        value.reset();
      }
    }
    return info;
  }
};

namespace {

// Any element that fails to decode fails the whole list; a value that is not a list decodes as an
// empty one.
template <typename T>
RLResult<QList<T>> decodeList(const QVariant &value)
{
  QList<T> records;
  for (const QVariant &element : value.toList()) {
    auto record = T::decode(element);
    if (!record)
      return RLFailure(record.error());
    records.append(std::move(*record));
  }
  return records;
}

} // namespace

void KLMigratorProxy::setDebugLoggingEnabled(bool enabled, std::function<void(RLResult<>)> reply)
{
  m_state->connection->send(P::SetDebugLoggingEnabled, {enabled},
                            [reply = std::move(reply)](RLResult<QVariantList> values) {
                              // The reply's values are dropped; only success or the error is
                              // passed on.
                              reply(values ? RLResult<>() : RLResult<>(RLFailure(values.error())));
                            });
}

void KLMigratorProxy::loadLibraryAtURL(const QUrl &libraryURL, const QString &libraryIdentifier,
                                       std::function<void(RLResult<std::optional<RLVersionNumber>>)> reply)
{
  const std::shared_ptr<State> state = m_state;
  auto launch = state->connection->start();
  // The launch this load was sent to, so later requests reload only after a newer start; 0 when
  // start gave none.
  const quint64 startedAs = launch ? *launch : 0;
  state->connection->send(
      P::LoadLibrary, {libraryURL.toString(), libraryIdentifier},
      [state, startedAs, libraryURL, libraryIdentifier, reply = std::move(reply)](RLResult<QVariantList> values) {
        if (!values)
          return reply(RLFailure(values.error()));
        // The service's error at position 1 is checked before the version at position 0.
        if (values->value(1).isValid())
          return reply(RLFailure(XPCErrorFromRecord(values->value(1))));
        std::optional<RLVersionNumber> version;
        if (values->value(0).isValid()) {
          version = RLVersionNumber::versionWithString(values->value(0).toString());
          // A version that is present but unreadable fails the load; an absent one answers none.
          if (!version)
            return reply(RLFailure(XPCError(
                XPCErrorReplyInvalid, QStringLiteral("The service sent a version number that could not be read."))));
        }
        // Written only after a successful load, so a failed load leaves no entry and requests
        // about it are sent without a reload; a second load under the same identifier replaces the
        // entry.
        state->loaded.write([&](auto &map) {
          map.insert(libraryIdentifier,
                     LoadedLibrary{libraryURL, QDir::cleanPath(libraryURL.toLocalFile()), startedAs});
        });
        reply(version);
      },
      state->options.loadTimeout);
}

void KLMigratorProxy::fetchAssetsInLibrary(const QString &libraryIdentifier, const QString &collectionUuid,
                                           std::function<void(RLResult<QList<KLAssetInfo>>)> reply)
{
  const std::shared_ptr<State> state = m_state;
  State::sendForLibrary(state, libraryIdentifier, P::FetchAssets, {libraryIdentifier, collectionUuid},
                        [state, libraryIdentifier, reply = std::move(reply)](RLResult<QVariantList> values) {
                          if (!values)
                            return reply(RLFailure(values.error()));
                          auto records = decodeList<KLAssetInfo>(values->value(0));
                          if (!records)
                            return reply(RLFailure(records.error()));
                          // The root is read when the reply arrives, from the entry that the load
                          // wrote.
                          const QString root = state->libraryRoot(libraryIdentifier);
                          for (KLAssetInfo &record : *records)
                            record = state->checkedPaths(std::move(record), root);
                          reply(std::move(*records));
                        });
}

void KLMigratorProxy::fetchAssetInLibrary(const QString &libraryIdentifier, const QString &assetUuid,
                                          std::function<void(RLResult<std::optional<KLAssetInfo>>)> reply)
{
  const std::shared_ptr<State> state = m_state;
  State::sendForLibrary(state, libraryIdentifier, P::FetchAsset, {libraryIdentifier, assetUuid},
                        [state, libraryIdentifier, reply = std::move(reply)](RLResult<QVariantList> values) {
                          if (!values)
                            return reply(RLFailure(values.error()));
                          // An invalid value means the library has no such photo: none, not an
                          // error.
                          if (!values->value(0).isValid())
                            return reply(std::optional<KLAssetInfo>());
                          auto record = KLAssetInfo::decode(values->value(0));
                          if (!record)
                            return reply(RLFailure(record.error()));
                          reply(state->checkedPaths(std::move(*record), state->libraryRoot(libraryIdentifier)));
                        });
}

void KLMigratorProxy::fetchTopLevelAlbumsCollectionListInLibrary(const QString &libraryIdentifier,
                                                                 std::function<void(RLResult<KLCollectionInfo>)> reply)
{
  State::sendForLibrary(m_state, libraryIdentifier, P::FetchTopLevelAlbums, {libraryIdentifier},
                        [reply = std::move(reply)](RLResult<QVariantList> values) {
                          if (!values)
                            return reply(RLFailure(values.error()));
                          // A single record, unlike the list replies.
                          reply(KLCollectionInfo::decode(values->value(0)));
                        });
}

void KLMigratorProxy::fetchChildCollectionsInLibrary(const QString &libraryIdentifier, const QString &folderUuid,
                                                     std::function<void(RLResult<QList<KLCollectionInfo>>)> reply)
{
  State::sendForLibrary(m_state, libraryIdentifier, P::FetchChildCollections, {libraryIdentifier, folderUuid},
                        [reply = std::move(reply)](RLResult<QVariantList> values) {
                          if (!values)
                            return reply(RLFailure(values.error()));
                          reply(decodeList<KLCollectionInfo>(values->value(0)));
                        });
}

// m_state is declared before m_proxy, so it already exists when the proxy is given it.
KLMigratedStoreService::KLMigratedStoreService(KLMigratedStoreServiceOptions options)
    : m_state(std::make_shared<KLMigratorProxy::State>(options)), m_proxy(m_state)
{}

KLMigratedStoreService::~KLMigratedStoreService()
{
  m_state->connection->invalidate();
}

std::shared_ptr<RLLogger> KLMigratedStoreService::logger() const
{
  return m_state->logger.get();
}

void KLMigratedStoreService::setLogger(std::shared_ptr<RLLogger> logger)
{
  m_state->logger.set(std::move(logger));
}

qint64 KLMigratedStoreService::serviceProcessIdentifier() const
{
  return m_state->connection->processIdentifier();
}

RLResult<> KLMigratedStoreService::waitForDelivery(const std::function<void(std::function<void()> delivered)> &start)
{
  // On the reply queue the handler could not run while this thread waits, so the request fails
  // before it is sent.
  if (m_state->connection->isOnQueue())
    return RLFailure(XPCError(XPCErrorWrongQueue,
                              QStringLiteral("A request to the migration service cannot wait on its reply queue.")));
  struct Gate
  {
    RLSynchronized<bool> done{false};
    std::condition_variable changed;
  };
  // Shared with the handler, so a reply that arrives after the bound still writes to a live gate.
  auto gate = std::make_shared<Gate>();
  start([gate] {
    gate->done.set(true);
    gate->changed.notify_all();
  });
  // Every reply handler runs once within its request's bound (a reload and the request itself at most); the margin
  // covers a queue busy with other replies.
  const auto bound = m_state->options.loadTimeout + m_state->options.requestTimeout + std::chrono::seconds(2);
  // The predicate covers a signal sent before the wait began and spurious wakeups; after a timeout
  // a late result is kept by nobody.
  if (!gate->done.waitUntil(gate->changed, std::chrono::steady_clock::now() + bound, [](bool done) { return done; }))
    return RLFailure(XPCError(XPCErrorTimedOut, QStringLiteral("The migration service did not answer in time.")));
  return {};
}

RLResult<std::optional<RLVersionNumber>> KLMigratedStoreService::loadLibrary(const QUrl &libraryURL,
                                                                             const QString &libraryIdentifier)
{
  // Read once and captured by value, so the reply handler logs to the same logger even if
  // setLogger runs meanwhile.
  const std::shared_ptr<RLLogger> log = logger();
  if (log)
    log->logDebug([&] {
      return QStringLiteral("Loading library to migrate at %1, libraryIdentifier %2")
          .arg(libraryURL.toLocalFile(), libraryIdentifier);
    });
  return syncServiceProxyCall<std::optional<RLVersionNumber>>(
      [&](KLMigratorProxy &proxy, std::function<void(RLResult<std::optional<RLVersionNumber>>)> completion) {
        proxy.loadLibraryAtURL(
            libraryURL, libraryIdentifier,
            [log, libraryURL, completion = std::move(completion)](RLResult<std::optional<RLVersionNumber>> result) {
              if (log)
                log->logDebug([&] {
                  // "null" stands for both a missing version and a failed load; the error text
                  // tells them apart.
                  const QString version = result && *result ? (*result)->description() : QStringLiteral("null");
                  const QString error = result ? QStringLiteral("null") : result.error().localizedDescription();
                  return QStringLiteral("Loaded library to migrate at %1, versionNumber %2, error %3")
                      .arg(libraryURL.toLocalFile(), version, error);
                });
              completion(std::move(result));
            });
      });
}

} // namespace velmora
