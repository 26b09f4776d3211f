#pragma once

// The empty album and folder a store shows for an album type when nothing of its library is loaded. Stores below
// the collection layer make them here; the classes (KLEmptyAssetCollection, KLEmptyCollectionList) are generic
// collections and live in librarystore/collections/KLEmptyAssetCollection.h.

#include "appfoundation/values/KLAlbumType.h"
#include "librarystore/KLLibraryStoreTypes.h"

#include <QString>

namespace velmora {

KLCollectionPtr KLMakeEmptyAssetCollection(QString uuid, QString name, KLAlbumType albumType,
                                           const KLCollectionPtr &parent, const KLLibraryStorePtr &libraryStore);
KLCollectionPtr KLMakeEmptyCollectionList(QString uuid, QString name, KLAlbumType albumType,
                                          const KLCollectionPtr &parent, const KLLibraryStorePtr &libraryStore);

} // namespace velmora
