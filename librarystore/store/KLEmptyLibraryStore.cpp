/*
 * Implements the empty library store: counts and fetches answer nothing, every edit is refused,
 * and albums are built on demand from the version's album type infos. collectionForType and the
 * named lookups resolve a type through the version info and then through
 * collectionForAlbumTypeInfo, which caches one collection per album type raw value.
 * createCollection and createTopLevelAlbumsCollection build new collections on each call without
 * caching them. Every collection is handed a weak store wrapper over this store rather than the
 * store itself.
 */
#include "librarystore/store/KLEmptyLibraryStore.h"

#include "appfoundation/library/KLPhotoAppInfo.h"
#include "foundation/core/RLStringUtils.h"
#include "librarystore/fetch/KLEmptyCollections.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/store/KLWeakLibraryStore.h"

namespace velmora {

namespace {

bool isFolderType(const KLAlbumTypeInfo &info)
{
  // An album type in this list, or any root album, is built as a collection list; everything else
  // becomes an asset collection.
  static const quint32 folders[] = {KLFourCharCode("topa"), KLFourCharCode("lgrp"), KLFourCharCode("agrp"),
                                    KLFourCharCode("fldr"), KLFourCharCode("medt"), KLFourCharCode("icld")};
  for (quint32 code : folders)
    if (info.albumType().rawValue() == code)
      return true;
  return info.isRootAlbum();
}

QString newUuid()
{
  return UUIDString();
}

} // namespace

KLEmptyLibraryStore::KLEmptyLibraryStore(KLLibraryDescriptor libraryDescriptor, KLVersionInfoPtr versionInfo)
    : KLGenericLibraryStore(std::move(libraryDescriptor), std::move(versionInfo))
{}

std::optional<RLError> KLEmptyLibraryStore::deleteAssetsError() const
{
  return RLError::errorWithDescription(QStringLiteral("Photo deletion unsupported"));
}

RLResult<KLAssetChangeIteratorPtr> KLEmptyLibraryStore::assetChangeIterator(const KLChangeTokenPtr &)
{
  // The token is ignored; every call answers a new fixed change iterator.
  return KLAssetChangeIteratorPtr(std::make_shared<KLFixedChangeIterator>());
}

KLFetchResultPtr KLEmptyLibraryStore::fetchAssets(const QSet<QString> &)
{
  // An empty result for any set of uuids, since the store holds no assets.
  return std::make_shared<KLAssetArrayFetchResult>(std::vector<KLAssetPtr>{});
}

std::optional<KLComparisonPayload> KLEmptyLibraryStore::comparisonPayload(const QString &assetUuid)
{
  // There is no check that the asset exists: any uuid gets a payload naming it in this library.
  return KLComparisonPayload::withLibraryURL(libraryURL(), KLObjectIdentifier(assetUuid, libraryIdentifier()));
}

KLCollectionPtr KLEmptyLibraryStore::makeCollection(const KLAlbumTypeInfo &info, const KLCollectionPtr &parent,
                                                    bool forceFolder)
{
  // Infos without a uuid get a fresh one on each call, and infos without a custom name are called
  // "unknown".
  QString uuid = info.uuid().value_or(newUuid());
  QString name = info.customName().value_or(QStringLiteral("unknown"));
  KLLibraryStorePtr weakStore = KLWeakLibraryStore::make(shared_from_this());
  if (forceFolder || isFolderType(info))
    return KLMakeEmptyCollectionList(std::move(uuid), std::move(name), info.albumType(), parent, weakStore);
  return KLMakeEmptyAssetCollection(std::move(uuid), std::move(name), info.albumType(), parent, weakStore);
}

KLCollectionPtr KLEmptyLibraryStore::collectionForAlbumTypeInfo(const KLAlbumTypeInfo &albumTypeInfo)
{
  const quint32 key = albumTypeInfo.albumType().rawValue();
  // Keyed by the album type's raw value only, so two infos of the same type share one collection.
  if (KLCollectionPtr existing = m_collections.read([&](const auto &map) { return map.value(key); }))
    return existing;
  // Made outside the lock (it builds a weak store over this one), kept only if no other thread was first.
  KLCollectionPtr made = makeCollection(albumTypeInfo, nullptr, false);
  return m_collections.write([&](auto &map) {
    if (KLCollectionPtr raced = map.value(key))
      return raced;
    map.insert(key, made);
    return made;
  });
}

KLCollectionPtr KLEmptyLibraryStore::collectionForType(KLAlbumType albumType)
{
  const KLVersionInfoPtr version = versionInfo();
  // No version info, or no info for the type, gives null and caches nothing.
  const auto info = version ? version->albumTypeInfoForAlbumType(albumType) : nullptr;
  return info ? collectionForAlbumTypeInfo(*info) : nullptr;
}

KLCollectionPtr KLEmptyLibraryStore::allPhotosCollection()
{
  return collectionForType(KLAlbumType(KLFourCharCode("aral")));
}

KLCollectionPtr KLEmptyLibraryStore::topLevelAlbumsCollectionList()
{
  KLCollectionPtr collection = collectionForType(KLAlbumType(KLFourCharCode("topa")));
  // Answers null when the type resolves to something that is not a collection list.
  return collection && collection->asCollectionList() ? collection : nullptr;
}

std::vector<KLCollectionPtr> KLEmptyLibraryStore::rootCollectionLists()
{
  std::vector<KLCollectionPtr> roots;
  // Kept in this order; a type the version lacks, or one that is not a collection list, is
  // skipped, so the vector holds zero to two entries.
  for (quint32 code : {KLFourCharCode("lgrp"), KLFourCharCode("agrp")})
    if (KLCollectionPtr collection = collectionForType(KLAlbumType(code)); collection && collection->asCollectionList())
      roots.push_back(collection);
  return roots;
}

KLCollectionPtr KLEmptyLibraryStore::createCollection(qint64 assetCollectionSubtype,
                                                      const KLCollectionPtr &parentCollectionList)
{
  // The smart album collection type under which the version's infos are looked up, together with
  // the caller's subtype.
  constexpr qint64 smartAlbumCollectionType = 2;
  const KLVersionInfoPtr version = versionInfo();
  const auto info = version
                        ? version->albumTypeInfoForAssetCollectionType(smartAlbumCollectionType, assetCollectionSubtype)
                        : nullptr;
  if (!info)
    return nullptr;
  return KLMakeEmptyAssetCollection(newUuid(), info->customName().value_or(QStringLiteral("unknown")),
                                    info->albumType(), parentCollectionList,
                                    KLWeakLibraryStore::make(shared_from_this()));
}

KLCollectionPtr KLEmptyLibraryStore::createTopLevelAlbumsCollection(const KLAlbumTypeInfo &albumTypeInfo,
                                                                    const KLCollectionPtr &parentCollectionList)
{
  // Forced to a collection list whatever the info's type, and not cached.
  return makeCollection(albumTypeInfo, parentCollectionList, true);
}

RLResult<std::shared_ptr<KLCreateAlbumOperationProtocol>>
KLEmptyLibraryStore::operationToCreateFolder(const QString &, const std::optional<KLCreateAlbumLocation> &)
{
  // className() is virtual, so a subclass's name appears in the message.
  return RLFailure(RLError::errorWithDescription(QStringLiteral("Creating folders not supported for ") + className()));
}

RLResult<std::shared_ptr<KLDeleteAlbumsOperationProtocol>>
KLEmptyLibraryStore::operationToDeleteCollections(const std::vector<KLCollectionPtr> &)
{
  return RLFailure(RLError::errorWithDescription(QStringLiteral("Deleting albums is not supported in ") + className()));
}

} // namespace velmora
