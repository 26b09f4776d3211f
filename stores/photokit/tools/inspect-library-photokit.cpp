// Prints a photo library read through the photo framework store as one JSON object on standard output, in the
// shape of scripts/inspect-library ({"format", "assets", "albums", "folders", "keywords"}). The library is opened
// read-only: nothing of it is written. What the store shows is what is printed: the assets of its default fetch
// (visible, not hidden, not in the trash) and the albums and folders of its sidebar tree, not every row.
#include "appfoundation/library/KLAlbumTypeInfo.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "librarystore/inspection/KLStoreInspection.h"
#include "librarystore/objects/KLObjectIdentifier.h"
#include "platform/photolibrary/LibraryJson.h"
#include "stores/photokit/KLPhotoKitAsset.h"
#include "stores/photokit/KLPhotoKitStore.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <cstdio>

using namespace velmora;

namespace {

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
  QJsonObject json = KLInspectedAssetJson(asset);
  // The store's assets know the name they were imported with; the stored file name is the framework's.
  json.insert(QStringLiteral("filename"), framework.filename());
  json.insert(QStringLiteral("date"), date ? QJsonValue(photolibrary::isoDate(date->toUTC(), offset)) : QJsonValue());
  json.insert(QStringLiteral("keywords"), keywords);
  json.insert(QStringLiteral("original"),
              framework.mainFileExists() ? QJsonValue(framework.mainFileURL()) : QJsonValue());
  return json;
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

  RLResult<KLInspectedCollections> collections = KLInspectCollections(store);
  if (!collections)
    return RLFailure(collections.error());

  // Every keyword of the library, with the number of the store's assets that carry it.
  QJsonObject keywords;
  for (const QString &title : store.allKeywords()) {
    const QString composed = title.normalized(QString::NormalizationForm_C);
    keywords.insert(composed, keywordCounts.value(composed, 0));
  }
  return QJsonObject{{QStringLiteral("format"), format},
                     {QStringLiteral("assets"), assets},
                     {QStringLiteral("albums"), collections->albums},
                     {QStringLiteral("folders"), collections->folders},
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
  return KLPrintInspection(store ? libraryJson(**store) : RLResult<QJsonObject>(RLFailure(store.error())));
}
