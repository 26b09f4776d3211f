/*
 * Builds the shared collection base. Construction wraps the store in a weak store, and the setters
 * guard their values and announce changes. Other members answer by asking the store (logger,
 * script specifier) or the collection operations (pasteboard item). The key table adds a
 * read-write "name" key over the collection's own table.
 */
#include "librarystore/collections/KLGenericCollection.h"

#include "librarystore/collections/KLCollectionOperations.h"
#include "librarystore/objects/KLScriptSpecifier.h"
#include "librarystore/pasteboard/KLPasteboard.h"
#include "librarystore/store/KLLibraryStore.h"
#include "librarystore/store/KLWeakLibraryStore.h"

#include "foundation/observation/RLObservationManager.h"

namespace velmora {

namespace {

// Wraps a strong store once: null and an already weak store pass through unchanged, so a weak
// store is never wrapped inside another.
KLLibraryStorePtr weakStoreOf(const KLLibraryStorePtr &store)
{
  if (!store || std::dynamic_pointer_cast<KLWeakLibraryStore>(store))
    return store;
  return KLWeakLibraryStore::make(store);
}

} // namespace

KLGenericCollection::KLGenericCollection(QString uuid, QString name, KLAlbumType albumType,
                                         const KLCollectionPtr &parent, const KLLibraryStorePtr &libraryStore)
    : m_uuid(std::move(uuid)), m_name(std::move(name)), m_albumType(albumType), m_parent(parent),
      m_libraryStore(weakStoreOf(libraryStore)), m_observationManager(std::make_unique<RLObservationManager>())
{}

KLGenericCollection::~KLGenericCollection() = default;

const RLKeyTable &KLGenericCollection::staticKeyTable()
{
  static const RLKeyTable table = RLKeyTable(&KLCollection::staticKeyTable())
                                      .property("name", &KLGenericCollection::name, &KLGenericCollection::setName);
  return table;
}

void KLGenericCollection::setName(const QString &name)
{
  if (m_name.get() != name)
    changeValueForKey(QStringLiteral("name"), [&] { m_name.set(name); });
}

void KLGenericCollection::setAlbumType(KLAlbumType albumType)
{
  if (m_albumType.get() != albumType)
    changeValueForKey(QStringLiteral("albumType"), [&] { m_albumType.set(albumType); });
}

void KLGenericCollection::setParent(const KLCollectionPtr &parent)
{
  // Compares against the locked weak pointer: a parent that has gone reads as null, so setting
  // null then announces nothing, while setting any live parent that differs announces
  // "parentCollectionList".
  if (m_parent.get().lock() != parent)
    changeValueForKey(QStringLiteral("parentCollectionList"), [&] { m_parent.set(parent); });
}

bool KLGenericCollection::canSortManually() const
{
  // Any album type other than KLAlbumTypes::album, folders included, answers false.
  return albumType() == KLAlbumTypes::album;
}

std::shared_ptr<RLLogger> KLGenericCollection::logger() const
{
  // A collection made without a store has no logger.
  return m_libraryStore ? m_libraryStore->logger() : nullptr;
}

std::shared_ptr<const KLUniqueIDSpecifier> KLGenericCollection::objectSpecifier() const
{
  // Null without a store; otherwise the address is built from the store and this collection's
  // uuid.
  return m_libraryStore ? KLCollectionObjectSpecifier(*m_libraryStore, m_uuid) : nullptr;
}

QVariant KLGenericCollection::pasteboardPropertyList(const QString &type) const
{
  // The pasteboard item is built afresh on each call, and the type asked for is handed to it to
  // decide what it yields.
  return KLCollectionPasteboardItemOf(*this).pasteboardPropertyList(type);
}

QStringList KLGenericCollection::writableTypes()
{
  return {NSPasteboardTypeAlbum};
}

} // namespace velmora
