#pragma once

// The application's side of the migration service: the connection, the remote proxy of its six requests and the
// blocking calls the migrated store makes through it.
//
// Every wait is bounded, and a request that cannot be answered (the service ended, could not be started, or
// answered outside the protocol) fails with an error instead of hanging its caller. A service that ended is started
// again by the next request, and the libraries loaded before are loaded into it again first. Paths in the photo
// records are checked before anyone opens them (KLCheckedServicePath).

#include "foundation/core/RLResult.h"
#include "foundation/core/RLVersionNumber.h"
#include "stores/migration/KLMigratorRecords.h"

#include <QList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class RLLogger;

struct KLMigratedStoreServiceOptions
{
  // The bound of one request; a load may take longer for a large library.
  std::chrono::milliseconds requestTimeout{30000};
  std::chrono::milliseconds loadTimeout{120000};
};

// The remote proxy. Each reply handler runs once, on the connection's queue: with the reply, or with the error that
// stands for a reply that cannot come. Never call a blocking request from a handler.
class KLMigratorProxy
{
public:
  struct State;
  explicit KLMigratorProxy(std::shared_ptr<State> state) : m_state(std::move(state)) {}

  void setDebugLoggingEnabled(bool enabled, std::function<void(RLResult<>)> reply);
  // The version number, or none when the service sent neither one nor an error; the service's error unchanged.
  void loadLibraryAtURL(const QUrl &libraryURL, const QString &libraryIdentifier,
                        std::function<void(RLResult<std::optional<RLVersionNumber>>)> reply);
  void fetchAssetsInLibrary(const QString &libraryIdentifier, const QString &collectionUuid,
                            std::function<void(RLResult<QList<KLAssetInfo>>)> reply);
  void fetchAssetInLibrary(const QString &libraryIdentifier, const QString &assetUuid,
                           std::function<void(RLResult<std::optional<KLAssetInfo>>)> reply);
  void fetchTopLevelAlbumsCollectionListInLibrary(const QString &libraryIdentifier,
                                                  std::function<void(RLResult<KLCollectionInfo>)> reply);
  void fetchChildCollectionsInLibrary(const QString &libraryIdentifier, const QString &folderUuid,
                                      std::function<void(RLResult<QList<KLCollectionInfo>>)> reply);

private:
  std::shared_ptr<State> m_state;
};

class KLMigratedStoreService
{
public:
  explicit KLMigratedStoreService(KLMigratedStoreServiceOptions options = {});
  ~KLMigratedStoreService();
  KLMigratedStoreService(const KLMigratedStoreService &) = delete;
  KLMigratedStoreService &operator=(const KLMigratedStoreService &) = delete;

  std::shared_ptr<RLLogger> logger() const;
  void setLogger(std::shared_ptr<RLLogger> logger);

  // The proxy; the connection behind it is made at the first request.
  KLMigratorProxy &serviceProxy() { return m_proxy; }

  // Runs `block` with the proxy and a completion handler, and answers what the handler was given, once it was.
  // Fails at once on the connection's queue, where the reply could never be delivered, and after the bound.
  template <typename T>
  RLResult<T>
  syncServiceProxyCall(const std::function<void(KLMigratorProxy &, std::function<void(RLResult<T>)>)> &block)
  {
    auto slot = std::make_shared<std::optional<RLResult<T>>>();
    auto waited = waitForDelivery([&](std::function<void()> delivered) {
      block(m_proxy, [slot, delivered = std::move(delivered)](RLResult<T> result) {
        *slot = std::move(result);
        delivered();
      });
    });
    if (!waited)
      return RLFailure(waited.error());
    return std::move(**slot);
  }

  // Loads the library into the service under the identifier; the library's version number (none when the service
  // sent none), or the service's error unchanged.
  RLResult<std::optional<RLVersionNumber>> loadLibrary(const QUrl &libraryURL, const QString &libraryIdentifier);

  // The running service's process id, 0 when none runs (diagnostics).
  qint64 serviceProcessIdentifier() const;

private:
  // Starts the request through `start`, which hands `delivered` to the reply; waits until it runs or the bound.
  RLResult<> waitForDelivery(const std::function<void(std::function<void()> delivered)> &start);

  std::shared_ptr<KLMigratorProxy::State> m_state;
  KLMigratorProxy m_proxy;
};

// A path from the service when it may be opened: absolute, without NUL or "." and ".." parts, a file when something
// is there (never a device or a folder), and inside the library folder `libraryRoot` (also after symbolic links are
// followed, for a path that exists) unless `mayLieOutside` (the original of a referenced photo, kept wherever the
// user keeps it). None otherwise.
std::optional<QString> KLCheckedServicePath(const std::optional<QString> &path, const QString &libraryRoot,
                                            bool mayLieOutside);

} // namespace velmora
