/*
 * Holds the default behaviour shared by every library store, plus a process-wide registry of store
 * types. A guarded static vector of type entries is appended to by KLRegisterStoreType and copied
 * out by KLRegisteredStoreTypes. KLLibraryStoreCreateDefault walks that copy and asks each factory
 * in turn, outside the lock. The store defaults cover uuid lookup across the root collection
 * lists, a search that always fails, the cloud-library check and the default sort. The scripting
 * helpers build unique-ID specifiers from the suite registry: a library specifier under the
 * application class, and asset or collection specifiers nested inside it.
 */
#include "librarystore/store/KLLibraryStore.h"

#include "foundation/core/RLSynchronized.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/objects/KLScriptSpecifier.h"
#include "librarystore/search/KLAssetSearchOperation.h"
#include "librarystore/store/KLLibraryStoreType.h"
#include "librarystore/store/KLSystemLibraryWatcher.h"

namespace velmora {

namespace {

// A function-local static, so the registry is built on first use whatever order static
// initialisers run in.
RLSynchronized<std::vector<KLLibraryStoreTypeEntry>> &registry()
{
  // Filled at start-up and read afterwards; the lock costs nothing there and keeps a late registration safe.
  static RLSynchronized<std::vector<KLLibraryStoreTypeEntry>> types;
  return types;
}

} // namespace

QVariantMap KLLibraryStore::debugDictionary() const
{
  // The address is printed in lowercase hex with no padding, e.g. a className() of "X" at address
  // 0x1a2b gives "<X: 0x1a2b>".
  return {{QStringLiteral("__self__"), QStringLiteral("<%1: 0x%2>").arg(className()).arg(quintptr(this), 0, 16)}};
}

KLCollectionPtr KLLibraryStore::collectionForUuid(const QString &uuid)
{
  // Searches root by root, and within a root checks the root itself before its descendants, so the
  // first match in root order wins when uuids repeat.
  for (const KLCollectionPtr &root : rootCollectionLists()) {
    // Null roots are skipped.
    if (!root)
      continue;
    if (root->uuid() == uuid)
      return root;
    // Roots that are not collection lists are matched only by their own uuid.
    if (KLCollectionList *list = root->asCollectionList())
      for (const KLCollectionPtr &child : KLOrderedRecursiveChildCollections(*list))
        if (child->uuid() == uuid)
          return child;
  }
  // No root or descendant has the uuid; this is also the answer when there are no roots.
  return nullptr;
}

RLResult<std::shared_ptr<KLAssetSearchOperation>>
KLLibraryStore::operationToSearch(const KLSearchQuery &, bool, const std::vector<KLObjectIdentifier> &)
{
  // All three arguments are ignored. The message names the library by its name, falling back to
  // its identifier when the descriptor has none.
  return RLFailure(RLError::errorWithDescription(
      QStringLiteral("The library “%1” has no search index.").arg(libraryName().value_or(libraryIdentifier()))));
}

bool KLLibraryStore::isICloudLibrary(const KLSystemLibraryWatcher *watcher) const
{
  // A null watcher selects the shared watcher; either way the check is made on the library's URL.
  return (watcher ? *watcher : *KLSystemLibraryWatcher::shared()).isICloudLibrary(libraryURL());
}

std::optional<KLKeySortDescriptor> KLLibraryStore::defaultAssetSortDescriptors() const
{
  const QList<KLKeySortDescriptor> descriptors = KLDefaultAssetSortDescriptors();
  // Only the first of the program-wide default descriptors is used; an empty list yields none.
  if (descriptors.isEmpty())
    return std::nullopt;
  return descriptors.first();
}

void KLRegisterStoreType(KLLibraryStoreTypeEntry type)
{
  // Moves the entry in under the write lock, keeping registration order.
  registry().write([&](auto &types) { types.push_back(std::move(type)); });
}

std::vector<KLLibraryStoreTypeEntry> KLRegisteredStoreTypes()
{
  // Returns a copy, so callers can iterate while another thread registers.
  return registry().get();
}

void KLResetStoreTypeRegistry()
{
  // Factories already copied out by a running KLLibraryStoreCreateDefault are still asked after
  // the reset.
  registry().set({});
}

// Entries without a factory are skipped, and a factory answering null passes the library on to the
// next type. For example, types A (no factory), B (returns null) and C (returns a store) yield C's
// store.
KLLibraryStorePtr KLLibraryStoreCreateDefault(const KLLibraryDescriptor &libraryDescriptor, bool readOnly)
{
  // A snapshot: a factory may take long (opening a library) and must not run under the registry's lock.
  for (const KLLibraryStoreTypeEntry &type : KLRegisteredStoreTypes())
    if (type.createNewStore)
      if (KLLibraryStorePtr store = type.createNewStore(libraryDescriptor, readOnly))
        return store;
  return nullptr;
}

QString KLLibraryStoreTypeRawValue(KLLibraryStoreType type)
{
  // Any value other than source maps to "destination"; both strings round-trip through
  // KLLibraryStoreTypeFromRawValue.
  return type == KLLibraryStoreType::source ? QStringLiteral("source") : QStringLiteral("destination");
}

std::optional<KLLibraryStoreType> KLLibraryStoreTypeFromRawValue(const QString &rawValue)
{
  // The comparison is exact and case-sensitive; any other string gives none.
  if (rawValue == QLatin1String("source"))
    return KLLibraryStoreType::source;
  if (rawValue == QLatin1String("destination"))
    return KLLibraryStoreType::destination;
  return std::nullopt;
}

namespace {

const KLScriptSuiteRegistry &registryOrShared(const KLScriptSuiteRegistry *registry)
{
  // A null registry selects the shared suite registry.
  return registry ? *registry : KLScriptSuiteRegistry::shared();
}

std::shared_ptr<const KLUniqueIDSpecifier> libraryElementSpecifier(const KLLibraryStore &store, const QString &key,
                                                                   const QString &uniqueID,
                                                                   const KLScriptSuiteRegistry *registry)
{
  // Both the library class and the library's own specifier must exist; if either is missing the
  // result is none, never a specifier without a container.
  KLScriptClassDescriptionPtr library = KLLibraryClassDescription(registry);
  KLScriptObjectSpecifierPtr container = KLLibraryScriptObjectSpecifier(store, registry);
  if (!library || !container)
    return nullptr;
  // The element is addressed by key and uniqueID inside the library container, e.g. key
  // "scriptingAssets" and a uuid inside libraries[identifier].
  return std::make_shared<KLUniqueIDSpecifier>(std::move(library), std::move(container), key, uniqueID);
}

} // namespace

std::shared_ptr<const KLScriptClassDescription> KLLibraryClassDescription(const KLScriptSuiteRegistry *registry)
{
  // value() on the class map gives a null pointer when no class named "library" is defined.
  return registryOrShared(registry)
      .classDescriptionsInSuite(KLScriptSuiteRegistry::applicationSuiteName)
      .value(QStringLiteral("library"));
}

std::shared_ptr<const KLUniqueIDSpecifier> KLLibraryScriptObjectSpecifier(const KLLibraryStore &store,
                                                                          const KLScriptSuiteRegistry *registry)
{
  KLScriptClassDescriptionPtr application =
      registryOrShared(registry).classDescription(KLScriptSuiteRegistry::applicationClassName);
  if (!application)
    return nullptr;
  // The top-level specifier has no container and is addressed by the library identifier under the
  // application's "libraries" key.
  return std::make_shared<KLUniqueIDSpecifier>(std::move(application), nullptr, QStringLiteral("libraries"),
                                               store.libraryIdentifier());
}

std::shared_ptr<const KLUniqueIDSpecifier> KLAssetObjectSpecifier(const KLLibraryStore &store, const QString &assetUuid,
                                                                  const KLScriptSuiteRegistry *registry)
{
  // The asset is addressed by its uuid within the library specifier built for this store.
  return libraryElementSpecifier(store, QStringLiteral("scriptingAssets"), assetUuid, registry);
}

std::shared_ptr<const KLUniqueIDSpecifier> KLCollectionObjectSpecifier(const KLLibraryStore &store,
                                                                       const QString &collectionUuid,
                                                                       const KLScriptSuiteRegistry *registry)
{
  return libraryElementSpecifier(store, QStringLiteral("scriptingChildCollections"), collectionUuid, registry);
}

} // namespace velmora
