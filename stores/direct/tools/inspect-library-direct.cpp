// Prints a photo library read through the direct store as one JSON object on standard output, in the shape of
// scripts/inspect-library ({"format", "assets", "albums", "folders", "keywords"}). Nothing of the library is written:
// the store reads a private snapshot of the database taken into a temporary folder, not the library's own database
// cache. What the store shows is what is printed: its visible assets (not hidden, not in the trash) and the albums
// and folders of its sidebar tree; the keywords are those its assets carry, with their counts.
#include "appfoundation/library/KLLibraryInfo.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/objects/KLCollection.h"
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
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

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
  return QJsonObject{
      {QStringLiteral("uuid"), asset.uuid()},
      {QStringLiteral("filename"), storedFilename},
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
      {QStringLiteral("original"), originalExists ? QJsonValue(originalURL->toLocalFile()) : QJsonValue()},
  };
}

QJsonValue parentOf(const KLCollection &collection)
{
  const KLCollectionPtr parent = collection.parent();
  return parent ? QJsonValue(KLUUIDFromLocalIdentifier(parent->uuid())) : QJsonValue();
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

  QJsonObject keywords;
  for (auto it = keywordCounts.cbegin(); it != keywordCounts.cend(); ++it)
    keywords.insert(it.key(), it.value());
  return QJsonObject{{QStringLiteral("format"), format},
                     {QStringLiteral("assets"), assets},
                     {QStringLiteral("albums"), albums},
                     {QStringLiteral("folders"), folders},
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
  if (!json) {
    std::fprintf(stderr, "inspect-library: %s\n", qPrintable(json.error().localizedDescription()));
    return 1;
  }
  const QByteArray text = QJsonDocument(*json).toJson(QJsonDocument::Indented);
  std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
  return 0;
}
