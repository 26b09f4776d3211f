// Prints a photo library read through the direct store as one JSON object on standard output, in the shape of
// scripts/inspect-library ({"format", "assets", "albums", "folders", "keywords"}). Nothing of the library is written:
// the store reads a private snapshot of the database taken into a temporary folder, not the library's own database
// cache. What the store shows is what is printed: its visible assets (not hidden, not in the trash) and the albums
// and folders of its sidebar tree; the keywords are those its assets carry, with their counts.
#include "appfoundation/library/KLLibraryInfo.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "librarystore/inspection/KLStoreInspection.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/objects/KLObjectIdentifier.h"
#include "librarystore/resources/KLAssetResource.h"
#include "platform/photolibrary/LibraryJson.h"
#include "stores/direct/KLDirectAsset.h"
#include "stores/direct/KLDirectDatabase.h"
#include "stores/direct/KLDirectStore.h"
#include "stores/direct/KLManagedObject.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace velmora;

namespace {

QJsonObject assetJson(KLDirectStore &store, const KLAsset &asset)
{
  // A photo's keywords are a set: printed in one order, whatever order the database hands them out in.
  QStringList titles;
  for (const QString &keyword : asset.keywordTitles())
    titles.append(keyword.normalized(QString::NormalizationForm_C));
  titles.sort();
  const QJsonArray keywords = QJsonArray::fromStringList(titles);
  // The capture instant; the asset's own date is the wall-clock time of the capture place.
  const std::optional<QDateTime> date = asset.imageDate();
  const std::optional<qint64> offset = asset.timeZoneIdentifier() || asset.timeZoneOffset() != 0
                                           ? std::optional<qint64>(asset.timeZoneOffset())
                                           : std::nullopt;
  // The stored file name is the database's; the asset answers the name it was imported with.
  QString storedFilename;
  if (auto managed = store.fetchManagedAsset(asset.uuid()); managed && *managed)
    storedFilename = store.perform([&](objectgraph::NSManagedObjectContext &) { return (*managed)->filename(); });
  // The original file, also of an edited photo (whose current resource is its render).
  const auto *direct = dynamic_cast<const KLDirectAsset *>(&asset);
  const std::shared_ptr<KLAssetResource> original = direct ? direct->masterAssetResource() : nullptr;
  const std::optional<QUrl> originalURL = original ? original->localFileURL() : std::nullopt;
  const bool originalExists = originalURL && QFileInfo(originalURL->toLocalFile()).isFile();
  QJsonObject json = KLInspectedAssetJson(asset);
  json.insert(QStringLiteral("filename"), storedFilename);
  json.insert(QStringLiteral("date"), date ? QJsonValue(photolibrary::isoDate(date->toUTC(), offset)) : QJsonValue());
  json.insert(QStringLiteral("keywords"), keywords);
  json.insert(QStringLiteral("original"), originalExists ? QJsonValue(originalURL->toLocalFile()) : QJsonValue());
  return json;
}

RLResult<QJsonObject> libraryJson(KLDirectStore &store)
{
  const KLVersionInfoPtr version = store.versionInfo();
  const QJsonObject format{
      {QStringLiteral("store"), QStringLiteral("direct")},
      {QStringLiteral("version"), version ? QJsonValue(version->displayVersionString()) : QJsonValue()},
      {QStringLiteral("photoKitModelVersion"), version ? QJsonValue(version->photoKitModelVersion()) : QJsonValue()}};

  // The visible assets, in uuid order (the store keeps no order of its own for the whole library).
  QStringList uuids = store.allAssetUuids().values();
  std::sort(uuids.begin(), uuids.end());
  QJsonArray assets;
  QMap<QString, qint64> keywordCounts;
  for (const QString &uuid : std::as_const(uuids)) {
    const KLAssetPtr asset = store.fetchAsset(uuid, false);
    if (!asset)
      continue;
    const QJsonObject json = assetJson(store, *asset);
    for (const QJsonValue &keyword : json.value(QStringLiteral("keywords")).toArray())
      keywordCounts[keyword.toString()] += 1;
    assets.append(json);
  }

  RLResult<KLInspectedCollections> collections = KLInspectCollections(store);
  if (!collections)
    return RLFailure(collections.error());

  QJsonObject keywords;
  for (auto it = keywordCounts.cbegin(); it != keywordCounts.cend(); ++it)
    keywords.insert(it.key(), it.value());
  return QJsonObject{{QStringLiteral("format"), format},
                     {QStringLiteral("assets"), assets},
                     {QStringLiteral("albums"), collections->albums},
                     {QStringLiteral("folders"), collections->folders},
                     {QStringLiteral("keywords"), keywords}};
}

// A store over a snapshot of the library's database in `folder`, which the store's database removes with itself.
RLResult<std::shared_ptr<KLDirectStore>> openSnapshot(const KLLibraryDescriptor &descriptor, const QString &folder)
{
  KLVersionInfoPtr version = KLLibraryInfo(descriptor.url()).versionInfo();
  if (!version)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("The library's version could not be read.")));
  RLResult<std::shared_ptr<KLDirectDatabase>> live = KLDirectDatabase::live(descriptor.url());
  if (!live)
    return RLFailure(live.error());
  RLResult<std::shared_ptr<KLDirectDatabase>> snapshot = (*live)->copy(QUrl::fromLocalFile(folder), true);
  if (!snapshot)
    return RLFailure(snapshot.error());
  return KLDirectStore::make(descriptor, std::move(version), *snapshot, false);
}

} // namespace

int main(int argc, char **argv)
{
  QCoreApplication app(argc, argv);
  const QStringList arguments = app.arguments().mid(1);
  if (arguments.size() != 1) {
    std::fprintf(stderr, "usage: inspect-library-direct LIBRARY\n");
    return 2;
  }
  const QUrl url = QUrl::fromLocalFile(QFileInfo(arguments.at(0)).absoluteFilePath());
  const KLLibraryDescriptor descriptor(QStringLiteral("inspect-library"), url,
                                       QFileInfo(url.toLocalFile()).completeBaseName());
  QTemporaryDir folder;
  if (!folder.isValid()) {
    std::fprintf(stderr, "inspect-library: no temporary folder for the snapshot\n");
    return 1;
  }
  RLResult<QJsonObject> json = [&]() -> RLResult<QJsonObject> {
    auto store = openSnapshot(descriptor, folder.path());
    if (!store)
      return RLFailure(store.error());
    return libraryJson(**store);
  }();
  return KLPrintInspection(json);
}
