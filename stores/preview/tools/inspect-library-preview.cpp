// Prints the preview of a transfer into a photo library as one JSON object on standard output, in the shape of
// scripts/inspect-library ({"format", "assets", "albums", "folders", "keywords"}): the library is the destination,
// read through the direct store from a snapshot of its database in a temporary folder, and each further library
// given is a source. With no source the preview shows the library as its own store does.
#include "appfoundation/library/KLLibraryInfo.h"
#include "appfoundation/library/KLPhotoAppInfo.h"
#include "librarystore/inspection/KLStoreInspection.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/tracker/KLAssetTracker.h"
#include "stores/direct/KLDirectDatabase.h"
#include "stores/direct/KLDirectStore.h"
#include "stores/preview/KLPreviewStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace velmora;

namespace {

// Opens one library for reading from a copy of its database rather than the live one: the version
// comes first, then the live database, then the copy into `folder`, then a direct store over the
// copy. Each step that fails returns its error and nothing after it is tried.
RLResult<KLLibraryStorePtr> openSnapshot(const QString &path, const QString &identifier, const QString &folder)
{
  const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
  const KLLibraryDescriptor descriptor(identifier, url, QFileInfo(path).completeBaseName());
  KLVersionInfoPtr version = KLLibraryInfo(url).versionInfo();
  if (!version)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("The library's version could not be read.")));
  RLResult<std::shared_ptr<KLDirectDatabase>> live = KLDirectDatabase::live(url);
  if (!live)
    return RLFailure(live.error());
  // The snapshot folder is created first, because the copy writes into it.
  QDir().mkpath(folder);
  RLResult<std::shared_ptr<KLDirectDatabase>> snapshot = (*live)->copy(QUrl::fromLocalFile(folder), true);
  if (!snapshot)
    return RLFailure(snapshot.error());
  RLResult<std::shared_ptr<KLDirectStore>> store =
      KLDirectStore::make(descriptor, std::move(version), *snapshot, false);
  if (!store)
    return RLFailure(store.error());
  return KLLibraryStorePtr(*store);
}

// Builds the JSON object: a format block, each photo of the all-photos album, the albums and
// folders as the store inspection reports them, and how often each keyword title appears across
// those photos.
RLResult<QJsonObject> previewJson(KLPreviewStore &preview)
{
  const KLVersionInfoPtr version = preview.versionInfo();
  const QJsonObject format{
      {QStringLiteral("store"), QStringLiteral("preview")},
      {QStringLiteral("version"), version ? QJsonValue(version->displayVersionString()) : QJsonValue()},
      {QStringLiteral("photoKitModelVersion"), version ? QJsonValue(version->photoKitModelVersion()) : QJsonValue()}};

  const KLCollectionPtr allPhotos = preview.allPhotosCollection();
  std::vector<KLAssetPtr> shown = allPhotos ? allPhotos->orderedPhotos() : std::vector<KLAssetPtr>();
  // Sorting by uuid makes the asset order independent of the album's own order, so runs over the
  // same libraries list photos in the same order.
  std::sort(shown.begin(), shown.end(), [](const KLAssetPtr &a, const KLAssetPtr &b) { return a->uuid() < b->uuid(); });
  QJsonArray assets;
  QMap<QString, qint64> keywordCounts;
  for (const KLAssetPtr &asset : shown) {
    QStringList titles;
    // Titles are put in Unicode NFC so titles that differ only in composition count as one key,
    // for example an accented letter stored as one code point or as a letter plus a combining
    // accent.
    for (const QString &keyword : asset->keywordTitles())
      titles.append(keyword.normalized(QString::NormalizationForm_C));
    titles.sort();
    for (const QString &title : std::as_const(titles))
      keywordCounts[title] += 1;
    QJsonObject json = KLInspectedAssetJson(*asset);
    json.insert(QStringLiteral("keywords"), QJsonArray::fromStringList(titles));
    assets.append(json);
  }

  // A failure here discards the assets already built.
  RLResult<KLInspectedCollections> collections = KLInspectCollections(preview);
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

} // namespace

int main(int argc, char **argv)
{
  QCoreApplication app(argc, argv);
  const QStringList arguments = app.arguments().mid(1);
  // Exit code 2 means wrong usage and 1 means a setup failure. The first argument is the
  // destination, and any further arguments are sources.
  if (arguments.isEmpty()) {
    std::fprintf(stderr, "usage: inspect-library-preview DESTINATION [SOURCE…]\n");
    return 2;
  }
  // QTemporaryDir deletes its folder when it goes out of scope, so the snapshots and the tracker
  // database last only as long as main.
  QTemporaryDir folder;
  if (!folder.isValid()) {
    std::fprintf(stderr, "inspect-library: no temporary folder for the snapshots\n");
    return 1;
  }
  // Running the steps in a lambda sends every failure through a single result for
  // KLPrintInspection to report.
  RLResult<QJsonObject> json = [&]() -> RLResult<QJsonObject> {
    std::vector<KLLibraryStorePtr> stores;
    // Every library, the destination included, gets its own snapshot folder and identifier by
    // index. Arguments "A B" give snapshot-0 for the destination A and snapshot-1 for the source
    // B.
    for (qsizetype index = 0; index < arguments.size(); ++index) {
      RLResult<KLLibraryStorePtr> store =
          openSnapshot(arguments.at(index), QStringLiteral("inspect-library-%1").arg(index),
                       folder.filePath(QStringLiteral("snapshot-%1").arg(index)));
      if (!store)
        return RLFailure(store.error());
      stores.push_back(*store);
    }
    // `stores` cannot be empty here: the arguments were checked non-empty, and any library that
    // failed to open has already returned.
    const KLLibraryStorePtr destination = stores.front();
    stores.erase(stores.begin());
    // The tracker keeps its database in the temporary folder and receives the remaining stores as
    // sources, along with the destination.
    RLResult<std::shared_ptr<KLAssetTracker>> tracker = KLAssetTracker::create(
        QUrl::fromLocalFile(folder.filePath(QStringLiteral("Assets.db"))), KLLibraryStoreGroup(stores, destination));
    if (!tracker)
      return RLFailure(tracker.error());
    auto settings = std::make_shared<KLPhotoTransferSettings>();
    settings->setCombineAlbumContents(true);
    // The settings are defaults except that album contents are combined, and no duplicate analysis
    // is passed. `preview` holds the store for as long as previewJson walks it.
    RLResult<std::shared_ptr<KLPreviewStore>> preview = KLPreviewStore::make(*tracker, nullptr, settings);
    if (!preview)
      return RLFailure(preview.error());
    return previewJson(**preview);
  }();
  return KLPrintInspection(json);
}
