// Prints a photo library read through the photo framework store as one JSON object on standard output, in the
// shape of scripts/inspect-library ({"format", "assets", "albums", "folders", "keywords"}). The library is opened
// read-only: nothing of it is written. What the store shows is what is printed: the assets of its default fetch
// (visible, not hidden, not in the trash) and the albums and folders of its sidebar tree, not every row.
#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/objects/KLObjectIdentifier.h"
#include "platform/photolibrary/LibraryJson.h"
#include "stores/photokit/KLPhotoKitAsset.h"
#include "stores/photokit/KLPhotoKitStore.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cstdio>

using namespace velmora;

namespace {

QJsonValue textOrNull(const std::optional<QString> &text)
{
  return text && !text->isEmpty() ? QJsonValue(*text) : QJsonValue();
}

QJsonValue numberOrNull(const std::optional<double> &number)
{
  return number ? QJsonValue(*number) : QJsonValue();
}

QJsonObject assetJson(const KLAsset &asset, const PHAsset &framework)
{
  QJsonArray keywords;
  for (const QString &keyword : asset.keywordTitles())
    keywords.append(keyword.normalized(QString::NormalizationForm_C));
  // The capture instant; the asset's own date is the wall-clock time of the capture place.
  const std::optional<QDateTime> date = asset.imageDate();
  const std::optional<qint64> offset = asset.timeZoneIdentifier() || asset.timeZoneOffset() != 0
                                           ? std::optional<qint64>(asset.timeZoneOffset())
                                           : std::nullopt;
  return QJsonObject{
      {QStringLiteral("uuid"), KLUUIDFromLocalIdentifier(asset.uuid())},
      // The store's assets know the name they were imported with; the stored file name is the framework's.
      {QStringLiteral("filename"), framework.filename()},
      {QStringLiteral("originalFilename"), asset.filename()},
      {QStringLiteral("uti"), asset.typeIdentifier()},
      {QStringLiteral("kind"),
       asset.mediaType() == PHAssetMediaTypeVideo ? QStringLiteral("video") : QStringLiteral("photo")},
      {QStringLiteral("date"), date ? QJsonValue(photolibrary::isoDate(date->toUTC(), offset)) : QJsonValue()},
      {QStringLiteral("favorite"), asset.favorite()},
      {QStringLiteral("hidden"), asset.hiddenValue()},
      {QStringLiteral("trashed"), false},
      {QStringLiteral("title"), textOrNull(asset.name())},
      {QStringLiteral("caption"), textOrNull(asset.caption())},
      {QStringLiteral("keywords"), keywords},
      {QStringLiteral("latitude"), numberOrNull(asset.latitude())},
      {QStringLiteral("longitude"), numberOrNull(asset.longitude())},
      {QStringLiteral("width"), asset.pixelWidth()},
      {QStringLiteral("height"), asset.pixelHeight()},
      {QStringLiteral("hasAdjustments"), asset.hasAdjustments()},
      {QStringLiteral("original"), framework.mainFileExists() ? QJsonValue(framework.mainFileURL()) : QJsonValue()},
  };
}

QJsonValue parentOf(const KLCollection &collection)
{
  const KLCollectionPtr parent = collection.parent();
  return parent ? QJsonValue(KLUUIDFromLocalIdentifier(parent->uuid())) : QJsonValue();
}

RLResult<QJsonObject> libraryJson(KLPhotoKitStore &store)
{
  const KLVersionInfoPtr version = store.versionInfo();
  const QJsonObject format{
      {QStringLiteral("store"), QStringLiteral("photokit")},
      {QStringLiteral("version"), version ? QJsonValue(version->displayVersionString()) : QJsonValue()},
      {QStringLiteral("photoKitModelVersion"), version ? QJsonValue(version->photoKitModelVersion()) : QJsonValue()}};

  // The store's assets in the framework's order of its default fetch.
  QJsonArray assets;
  QHash<QString, qint64> keywordCounts;
  for (const PHAssetPtr &framework : PHAsset::fetchAssetsWithOptions(store.libraryFetchOptions())) {
    const KLAssetPtr asset = store.fetchAsset(framework->localIdentifier(), false);
    if (!asset)
      continue;
    const QJsonObject json = assetJson(*asset, *framework);
    for (const QJsonValue &keyword : json.value(QStringLiteral("keywords")).toArray())
      keywordCounts[keyword.toString()] += 1;
    assets.append(json);
  }

  // The albums and folders below the top-level list, each folder before what it holds; a collection met twice is
  // listed once.
  const KLCollectionPtr top = store.topLevelAlbumsCollectionList();
  if (!top || !top->asCollectionList())
    return RLFailure(RLError::errorWithDescription(QStringLiteral("The library's albums could not be read.")));
  QJsonArray albums;
  QJsonArray folders;
  QSet<QString> seen;
  std::vector<KLCollectionPtr> pending = top->asCollectionList()->childCollections();
  std::reverse(pending.begin(), pending.end());
  while (!pending.empty()) {
    KLCollectionPtr next = std::move(pending.back());
    pending.pop_back();
    if (!next || seen.contains(next->uuid()))
      continue;
    seen.insert(next->uuid());
    if (KLCollectionList *folder = next->asCollectionList()) {
      std::vector<KLCollectionPtr> children = folder->childCollections();
      pending.insert(pending.end(), children.rbegin(), children.rend());
      folders.append(QJsonObject{{QStringLiteral("uuid"), KLUUIDFromLocalIdentifier(next->uuid())},
                                 {QStringLiteral("title"), textOrNull(next->name())},
                                 {QStringLiteral("parentUuid"), parentOf(*next)},
                                 {QStringLiteral("trashed"), false}});
      continue;
    }
    QJsonArray members;
    for (const QString &uuid : next->assetUuids())
      members.append(KLUUIDFromLocalIdentifier(uuid));
    albums.append(QJsonObject{{QStringLiteral("uuid"), KLUUIDFromLocalIdentifier(next->uuid())},
                              {QStringLiteral("title"), textOrNull(next->name())},
                              {QStringLiteral("kind"), next->albumType().description()},
                              {QStringLiteral("trashed"), false},
                              {QStringLiteral("parentUuid"), parentOf(*next)},
                              {QStringLiteral("assets"), members}});
  }

  // Every keyword of the library, with the number of the store's assets that carry it.
  QJsonObject keywords;
  for (const QString &title : store.allKeywords()) {
    const QString composed = title.normalized(QString::NormalizationForm_C);
    keywords.insert(composed, keywordCounts.value(composed, 0));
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
  if (arguments.size() != 1) {
    std::fprintf(stderr, "usage: inspect-library-photokit LIBRARY\n");
    return 2;
  }
  const QUrl url = QUrl::fromLocalFile(QFileInfo(arguments.at(0)).absoluteFilePath());
  const KLLibraryDescriptor descriptor(QStringLiteral("inspect-library"), url,
                                       QFileInfo(url.toLocalFile()).completeBaseName());
  PHPhotoLibrary::OpenOptions options;
  options.readOnly = true;
  auto store = KLPhotoKitStore::makeForReading(descriptor, options);
  RLResult<QJsonObject> json = store ? libraryJson(**store) : RLResult<QJsonObject>(RLFailure(store.error()));
  if (!json) {
    std::fprintf(stderr, "inspect-library: %s\n", qPrintable(json.error().localizedDescription()));
    return 1;
  }
  const QByteArray text = QJsonDocument(*json).toJson(QJsonDocument::Indented);
  std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
  return 0;
}
