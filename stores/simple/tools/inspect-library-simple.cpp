// Prints a simple store of dropped files and folders as one JSON object on standard output, in the shape of
// scripts/inspect-library ({"format", "assets", "albums", "folders", "keywords"}), plus "rejected": each file the
// import path checker refused, with its reason. Nothing is written anywhere.
#include "stores/simple/KLSimpleAsset.h"
#include "stores/simple/KLSimpleLibraryStore.h"
#include "stores/simple/KLSimpleStoreLoading.h"

#include "librarystore/assets/KLAssetOperations.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/resources/KLAssetResource.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>

using namespace velmora;

namespace {

// Absent text becomes JSON null rather than an empty string.
QJsonValue textOrNull(const std::optional<QString> &text)
{
  return text ? QJsonValue(*text) : QJsonValue();
}

QJsonObject assetToJson(const KLAsset &asset)
{
  // The original resource's local file, or null when it has none.
  const std::optional<QUrl> original = KLOriginalAssetResource(asset)->localFileURL();
  // Optional values (date, title, caption, coordinates, original path) become JSON null when
  // absent. The kind is "video" only for the video media type, so every other type is reported as
  // a photo.
  return QJsonObject{
      {QStringLiteral("uuid"), asset.uuid()},
      {QStringLiteral("filename"), asset.filename()},
      {QStringLiteral("originalFilename"), asset.filename()},
      {QStringLiteral("uti"), asset.typeIdentifier()},
      {QStringLiteral("kind"),
       asset.mediaType() == PHAssetMediaTypeVideo ? QStringLiteral("video") : QStringLiteral("photo")},
      {QStringLiteral("date"), asset.date() ? QJsonValue(asset.date()->toString(Qt::ISODate)) : QJsonValue()},
      {QStringLiteral("favorite"), asset.favorite()},
      {QStringLiteral("hidden"), asset.hiddenValue()},
      {QStringLiteral("trashed"), false},
      {QStringLiteral("title"), textOrNull(asset.name())},
      {QStringLiteral("caption"), textOrNull(asset.caption())},
      {QStringLiteral("keywords"), QJsonArray::fromStringList(asset.keywordTitles())},
      {QStringLiteral("latitude"), asset.latitude() ? QJsonValue(*asset.latitude()) : QJsonValue()},
      {QStringLiteral("longitude"), asset.longitude() ? QJsonValue(*asset.longitude()) : QJsonValue()},
      {QStringLiteral("width"), asset.pixelWidth()},
      {QStringLiteral("height"), asset.pixelHeight()},
      {QStringLiteral("hasAdjustments"), asset.hasAdjustments()},
      {QStringLiteral("original"), original ? QJsonValue(original->toLocalFile()) : QJsonValue()},
  };
}

} // namespace

int main(int argc, char **argv)
{
  QCoreApplication app(argc, argv);
  // Drops the program name. With no paths left, the program prints its usage and exits with status
  // 2.
  const QStringList arguments = app.arguments().mid(1);
  if (arguments.isEmpty()) {
    std::fprintf(stderr, "usage: inspect-library-simple FILE_OR_FOLDER...\n");
    return 2;
  }
  QList<QUrl> urls;
  // Each argument is made absolute against the current directory before it becomes a file URL, so
  // relative paths work.
  for (const QString &argument : arguments)
    urls.append(QUrl::fromLocalFile(QFileInfo(argument).absoluteFilePath()));
  // No destination library is passed, so the checker runs without one.
  const KLSimpleStoreLoad load = KLLoadSimpleLibraryStore(urls);
  KLSimpleLibraryStore &store = *load.store;

  std::vector<KLAssetPtr> assets;
  // Assets are taken in the all-photos album's order. Without that album the list stays empty, and
  // so does the keyword table.
  if (const KLCollectionPtr allPhotos = store.allPhotosCollection())
    assets = allPhotos->orderedPhotos();
  QJsonArray assetArray;
  // QMap keeps the keywords sorted; each count is the number of assets that carry that keyword.
  QMap<QString, int> keywordCounts;
  for (const KLAssetPtr &asset : assets) {
    assetArray.append(assetToJson(*asset));
    for (const QString &keyword : asset->keywordTitles())
      keywordCounts[keyword] += 1;
  }

  QJsonArray albumArray;
  QJsonArray folderArray;
  if (const KLCollectionPtr topLevel = store.topLevelAlbumsCollectionList())
    for (const KLCollectionPtr &collection : KLOrderedRecursiveChildCollections(*topLevel->asCollectionList())) {
      const KLCollectionPtr parent = collection->parent();
      // A collection directly under the top-level list gets a null parent, so only nested
      // collections name a parent.
      const QJsonValue parentUuid = parent && parent != topLevel ? QJsonValue(parent->uuid()) : QJsonValue();
      if (collection->asCollectionList()) {
        folderArray.append(QJsonObject{{QStringLiteral("uuid"), collection->uuid()},
                                       {QStringLiteral("title"), collection->name()},
                                       {QStringLiteral("parentUuid"), parentUuid},
                                       {QStringLiteral("trashed"), false}});
        continue;
      }
      QJsonArray members;
      // Member uuids are written in the album's own order.
      for (const QString &uuid : collection->assetUuids())
        members.append(uuid);
      // The kind is the raw value of the album type.
      albumArray.append(QJsonObject{{QStringLiteral("uuid"), collection->uuid()},
                                    {QStringLiteral("title"), collection->name()},
                                    {QStringLiteral("kind"), qint64(collection->albumType().rawValue())},
                                    {QStringLiteral("trashed"), false},
                                    {QStringLiteral("parentUuid"), parentUuid},
                                    {QStringLiteral("assets"), members}});
    }

  QJsonObject keywords;
  for (auto it = keywordCounts.cbegin(); it != keywordCounts.cend(); ++it)
    keywords.insert(it.key(), it.value());
  QJsonArray rejected;
  // Each rejected file is written with its path and with its error's domain, code and description.
  for (const auto &[url, error] : load.rejectedFiles)
    rejected.append(QJsonObject{{QStringLiteral("path"), url.toLocalFile()},
                                {QStringLiteral("domain"), error.domain()},
                                {QStringLiteral("code"), error.code()},
                                {QStringLiteral("description"), error.localizedDescription()}});

  const QJsonObject format{{QStringLiteral("store"), QStringLiteral("simple")},
                           {QStringLiteral("libraryName"), textOrNull(store.libraryName())},
                           {QStringLiteral("photoCount"), store.photoCount()},
                           {QStringLiteral("videoCount"), store.videoCount()}};
  const QJsonObject json{{QStringLiteral("format"), format},     {QStringLiteral("assets"), assetArray},
                         {QStringLiteral("albums"), albumArray}, {QStringLiteral("folders"), folderArray},
                         {QStringLiteral("keywords"), keywords}, {QStringLiteral("rejected"), rejected}};
  // QJsonDocument produces UTF-8 bytes, which fwrite sends to standard output unchanged.
  const QByteArray text = QJsonDocument(json).toJson(QJsonDocument::Indented);
  std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
  return 0;
}
