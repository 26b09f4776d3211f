// Prints an older iPhoto or Aperture library as one JSON object on standard output, read through the migrated
// store and so through the migration service, in the shape the other readings of scripts/inspect-library print:
// {"format", "assets", "albums", "folders", "keywords"}.
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "librarystore/inspection/KLStoreInspection.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/resources/KLAssetResource.h"
#include "stores/migration/KLMigratedStore.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>

using namespace velmora;

namespace {

// Builds one asset's JSON entry; fields the store cannot supply, such as trashed, are written as
// fixed values.
QJsonObject assetJson(const KLAsset &asset)
{
  QJsonArray keywords;
  for (const QString &keyword : asset.keywordTitles())
    keywords.append(keyword.normalized(QString::NormalizationForm_C));
  const std::optional<QDateTime> date = asset.imageDate();
  const std::vector<std::shared_ptr<KLAssetResource>> resources = asset.assetResources();
  // Only the first resource is taken as the original; an asset with no resources has none.
  const std::optional<QUrl> original = resources.empty() ? std::nullopt : resources.front()->localFileURL();
  return QJsonObject{
      {QStringLiteral("uuid"), asset.uuid()},
      {QStringLiteral("filename"), asset.filename()},
      {QStringLiteral("originalFilename"), asset.filename()},
      {QStringLiteral("uti"), asset.typeIdentifier()},
      {QStringLiteral("kind"),
       asset.mediaType() == PHAssetMediaTypeVideo ? QStringLiteral("video") : QStringLiteral("photo")},
      {QStringLiteral("date"),
       date ? QJsonValue(date->toOffsetFromUtc(int(asset.timeZoneOffset())).toString(Qt::ISODate)) : QJsonValue()},
      {QStringLiteral("favorite"), asset.favorite()},
      {QStringLiteral("hidden"), asset.hiddenValue()},
      {QStringLiteral("trashed"), false},
      {QStringLiteral("title"), KLInspectionText(asset.name())},
      {QStringLiteral("caption"), KLInspectionText(asset.caption())},
      {QStringLiteral("keywords"), keywords},
      {QStringLiteral("latitude"), KLInspectionNumber(asset.latitude())},
      {QStringLiteral("longitude"), KLInspectionNumber(asset.longitude())},
      {QStringLiteral("width"), asset.pixelWidth()},
      {QStringLiteral("height"), asset.pixelHeight()},
      {QStringLiteral("hasAdjustments"), asset.hasAdjustments()},
      {QStringLiteral("original"),
       original && QFileInfo(original->toLocalFile()).isFile() ? QJsonValue(original->toLocalFile()) : QJsonValue()},
  };
}

QJsonValue parentOf(const KLCollection &collection)
{
  const KLCollectionPtr parent = collection.parent();
  // Top-level collections have no parent and get JSON null.
  return parent ? QJsonValue(parent->uuid()) : QJsonValue();
}

QJsonObject albumJson(KLCollection &album)
{
  return QJsonObject{{QStringLiteral("uuid"), album.uuid()},
                     {QStringLiteral("title"), KLInspectionText(album.name())},
                     {QStringLiteral("kind"), album.albumType().description()},
                     {QStringLiteral("trashed"), false},
                     {QStringLiteral("parentUuid"), parentOf(album)},
                     {QStringLiteral("assets"), QJsonArray::fromStringList(album.assetUuids())}};
}

RLResult<QJsonObject> libraryJson(KLMigratedStore &store)
{
  const KLCollectionPtr allPhotos = store.allPhotosCollection();
  const KLCollectionPtr top = store.topLevelAlbumsCollectionList();
  // Both roots are needed for the walk below, so missing either one fails the whole reading.
  if (!allPhotos || !top)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("The library's albums could not be read.")));
  const KLVersionInfoPtr version = store.versionInfo();
  const QJsonObject format{
      {QStringLiteral("store"), QStringLiteral("migrated")},
      {QStringLiteral("libraryType"),
       store.libraryType() == KLPhotoAppType::Aperture ? QStringLiteral("Aperture") : QStringLiteral("iPhoto")},
      {QStringLiteral("version"),
       version && version->versionNumber() ? QJsonValue(version->versionNumber()->versionString()) : QJsonValue()}};

  QJsonArray assets;
  QJsonObject keywords;
  for (const KLAssetPtr &asset : allPhotos->orderedPhotos()) {
    const QJsonObject json = assetJson(*asset);
    for (const QJsonValue &keyword : json.value(QStringLiteral("keywords")).toArray())
      keywords.insert(keyword.toString(), keywords.value(keyword.toString()).toInteger() + 1);
    assets.append(json);
  }

  // The special albums of the library's version (all photos, flagged, last import, …), then the albums and folders
  // below the top-level list in display order.
  QJsonArray albums;
  QJsonArray folders;
  // Without version info, no special albums are listed.
  for (const std::shared_ptr<KLAlbumTypeInfo> &info :
       version ? version->albumTypeInfoList().value_or(KLAlbumTypeInfoList()) : KLAlbumTypeInfoList())
    if (info->uuid() && !info->ignored() && !info->isRootAlbum())
      if (KLCollectionPtr special = store.collectionForAlbumTypeInfo(*info); special && !special->asCollectionList())
        albums.append(albumJson(*special));
  // Each folder before what it holds (the store cuts folder cycles and endless chains).
  std::vector<KLCollectionPtr> below;
  // Iterative pre-order walk: reversing the children lets pop_back take the first one first.
  std::vector<KLCollectionPtr> pending = top->asCollectionList()->childCollections();
  std::reverse(pending.begin(), pending.end());
  while (!pending.empty()) {
    KLCollectionPtr next = std::move(pending.back());
    pending.pop_back();
    if (KLCollectionList *folder = next->asCollectionList()) {
      std::vector<KLCollectionPtr> children = folder->childCollections();
      // Children are pushed in reverse for the same reason; e.g. top [A(a1,a2), B] yields A, a1,
      // a2, B.
      pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    below.push_back(std::move(next));
  }
  // Regular albums land after the special ones in the albums array; folders get their own entries
  // without an asset list.
  for (const KLCollectionPtr &collection : below) {
    if (collection->asCollectionList())
      folders.append(QJsonObject{{QStringLiteral("uuid"), collection->uuid()},
                                 {QStringLiteral("title"), KLInspectionText(collection->name())},
                                 {QStringLiteral("parentUuid"), parentOf(*collection)},
                                 {QStringLiteral("trashed"), false}});
    else
      albums.append(albumJson(*collection));
  }
  return QJsonObject{{QStringLiteral("format"), format},
                     {QStringLiteral("assets"), assets},
                     {QStringLiteral("albums"), albums},
                     {QStringLiteral("folders"), folders},
                     {QStringLiteral("keywords"), keywords}};
}

} // namespace

int main(int argc, char **argv)
{
  QCoreApplication app(argc, argv);
  const QStringList arguments = app.arguments().mid(1);
  // Exactly one argument, the library path, is accepted; anything else prints usage and exits with
  // status 2.
  if (arguments.size() != 1) {
    std::fprintf(stderr, "usage: inspect-library-migrated LIBRARY\n");
    return 2;
  }
  // A relative path is resolved against the current directory before it becomes a file URL.
  const QUrl url = QUrl::fromLocalFile(QFileInfo(arguments.at(0)).absoluteFilePath());
  auto store = KLMigratedStore::make(url, QStringLiteral("inspect-library"), nullptr);
  // The store's creation error is printed through the same path as a successful result;
  // KLPrintInspection's return becomes the exit status.
  return KLPrintInspection(store ? libraryJson(**store) : RLResult<QJsonObject>(RLFailure(store.error())));
}
