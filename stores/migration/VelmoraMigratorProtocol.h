#pragma once

// The requests of the migration service and the classes their values travel as. The library argument is always the
// identifier under which the library was loaded; the URL of a load travels as its text.

#include "platform/xpc/XPCInterface.h"

namespace velmora {

inline const QString VelmoraMigratorServiceName = QStringLiteral("com.brindlecote.VelmoraMigrator");

namespace VelmoraMigratorProtocol {
// (Bool) → ()
inline const QString SetDebugLoggingEnabled = QStringLiteral("setDebugLoggingEnabled:withReply:");
// (URL text, library identifier) → (version number text, error)
inline const QString LoadLibrary = QStringLiteral("loadLibraryAtURL:libraryIdentifier:withReply:");
// (library identifier, album uuid) → (list of KLAssetInfo, in the album's order)
inline const QString FetchAssets = QStringLiteral("fetchAssetsInLibrary:collectionUuid:withReply:");
// (library identifier, photo uuid) → (KLAssetInfo, absent for a uuid the library does not have)
inline const QString FetchAsset = QStringLiteral("fetchAssetInLibrary:assetUuid:withReply:");
// (library identifier) → (KLCollectionInfo of the list of top-level albums)
inline const QString FetchTopLevelAlbums = QStringLiteral("fetchTopLevelAlbumsCollectionListInLibrary:withReply:");
// (library identifier, folder uuid) → (list of KLCollectionInfo, in the folder's order)
inline const QString FetchChildCollections =
    QStringLiteral("fetchChildCollectionsInLibrary:forCollectionListUuid:withReply:");

// The interface as declared: the list replies allow only lists until a side adds the record class they carry.
inline XPCInterface interface()
{
  const QSet<QString> text{XPCClassString};
  XPCInterface declared;
  declared.addMethod(SetDebugLoggingEnabled, {{XPCClassNumber}}, {});
  declared.addMethod(LoadLibrary, {text, text}, {text, {XPCClassError}});
  declared.addMethod(FetchAssets, {text, text}, {{XPCClassList}});
  declared.addMethod(FetchAsset, {text, text}, {{QStringLiteral("KLAssetInfo")}});
  declared.addMethod(FetchTopLevelAlbums, {text}, {{QStringLiteral("KLCollectionInfo")}});
  declared.addMethod(FetchChildCollections, {text, text}, {{XPCClassList}});
  return declared;
}
} // namespace VelmoraMigratorProtocol

} // namespace velmora
