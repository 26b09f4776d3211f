#pragma once

#include "appfoundation/values/KLLockedValue.h"
#include "foundation/core/RLSynchronized.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace velmora {

class RLLogger;

// A folder of stores (files or folders some part of the application makes and owns, each under a name): hands out
// unique store URLs, remembers the names in use (lower-cased) and removes every entry whose name is not in use.
// Store names "", "." and ".." are refused: they would name the folder itself or its parent.
class KLCacheDirectory : public std::enable_shared_from_this<KLCacheDirectory>
{
public:
  // A folder in the application's caches folder; `usedStoreNames` none: everything present counts as in use.
  static std::shared_ptr<KLCacheDirectory> inCachesDirectory(const QString &name,
                                                             const std::optional<QSet<QString>> &usedStoreNames,
                                                             bool cleanUnusedStoresSync = false);
  static std::shared_ptr<KLCacheDirectory> atURL(const QUrl &url, const std::optional<QSet<QString>> &usedStoreNames,
                                                 bool cleanUnusedStoresSync = false);
  // "assetresourcecache" in the library's own folder of this application, emptied in the background.
  static std::shared_ptr<KLCacheDirectory> privateDirectoryForLibraryAtURL(const QUrl &libraryURL);

  QUrl URL() const;
  QSet<QString> usedStoreNames() const;
  std::shared_ptr<RLLogger> logger() const { return m_logger; }

  QUrl storeURLForName(const QString &name) const;
  QSet<QUrl> allStoreURLs() const;
  // A new unique store ("Name 2.ext", …); none for a refused name. The store itself is not created.
  std::optional<QUrl> newStoreURLWithName(const std::optional<QString> &name);
  std::optional<QUrl> existingStoreURLWithName(const QString &name) const;
  void removeStoreAtURL(const QUrl &url);
  void removeAllStores();
  void cleanUnusedStores();
  // From now on only these names, and the stores handed out since the directory was made, are in use; the rest is
  // cleaned away (the registry's first registration, when it comes after the directory was made).
  void retainOnlyStores(const QSet<QString> &names);
  QVariantMap debugDictionary() const;

  static bool isAcceptableStoreName(const QString &name);

private:
  struct Stores
  {
    // Lower-cased name → the name as it is written on disk (names are compared without case, but a folder on a
    // case-sensitive volume must be named as it is).
    QHash<QString, QString> usedStoreNames;
    QSet<QString> handedOut; // lower-cased
  };

  KLCacheDirectory(QUrl url, const QStringList &usedStoreNames);
  // The public members' work, for callers that already hold the stores.
  void removeStore(Stores &stores, const QUrl &url);
  void cleanUnusedStores(const Stores &stores);

  const QUrl m_url;
  const std::shared_ptr<RLLogger> m_logger;
  RLSynchronized<Stores> m_stores;
};

// The data cache folder of one library in "Library Data Cache", and the files it holds.
class KLLibraryDataCache
{
public:
  KLLibraryDataCache(QString libraryIdentifier, QUrl url)
      : m_libraryIdentifier(std::move(libraryIdentifier)), m_url(std::move(url))
  {}
  const QString &libraryIdentifier() const { return m_libraryIdentifier; }
  const QUrl &url() const { return m_url; }
  QUrl duplicateMetadataCacheURL() const;
  QUrl hashDatabaseURL() const;
  QUrl libraryIndexURL() const;

private:
  QString m_libraryIdentifier;
  QUrl m_url;
};

// One data cache per library identifier, in "Library Data Cache" of the application's caches. The folders of
// libraries no longer known are removed once the known libraries have been registered, never before (until then
// every folder present is kept).
class KLLibraryDataCacheRegistry
{
public:
  static KLLibraryDataCacheRegistry &shared();
  // The identifiers of the libraries the application knows.
  static void registerLibraryIdentifiers(const QSet<QString> &identifiers);

  const std::shared_ptr<KLCacheDirectory> &userCacheDirectory() const { return m_userCacheDirectory; }
  // The same object for the same identifier, from any thread; none for an identifier that cannot name a folder.
  std::shared_ptr<KLLibraryDataCache> libraryCacheForLibraryIdentifier(const QString &identifier);

private:
  KLLibraryDataCacheRegistry();
  void registered(const QSet<QString> &identifiers);

  std::shared_ptr<KLCacheDirectory> m_userCacheDirectory;
  KLLockedValue<QHash<QString, std::shared_ptr<KLLibraryDataCache>>> m_cachesByLibraryIdentifier;
};

} // namespace velmora
