// Builds the search index of a photo library through a full pass, in a temporary folder (nothing of the library
// changes), and prints its rows as one JSON object: per asset the indexed columns and the uuids of its albums.
//
//   inspect-library-index LIBRARY
#include "appfoundation/library/KLLibraryDescriptor.h"
#include "librarystore/index/KLIndexToolReader.h"
#include "librarystore/index/KLLibraryIndex.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>
#include <map>

using namespace velmora;

namespace {

// Reads the library into a change set, applies it to a new index in a temporary folder and
// collects its rows. The first failing step's error is returned unchanged.
RLResult<QJsonObject> indexToJson(const QString &libraryPath)
{
  const KLLibraryDescriptor descriptor(QStringLiteral("inspect-library-index"), QUrl::fromLocalFile(libraryPath),
                                       QFileInfo(libraryPath).completeBaseName());
  auto changes = KLIndexToolReadLibrary(libraryPath, descriptor.identifier());
  if (!changes)
    return RLFailure(changes.error());
  // The folder and the index file inside it are removed when `folder` goes out of scope on return.
  QTemporaryDir folder;
  if (!folder.isValid())
    return RLFailure(RLError::errorWithDescription(QStringLiteral("Could not create a temporary folder.")));
  auto index = KLLibraryIndex::createAtPath(descriptor, folder.filePath(QStringLiteral("Index.db")), true);
  if (!index)
    return RLFailure(index.error());
  if (auto updated = (*index)->update(*changes, nullptr, false, false, false, nullptr); !updated)
    return RLFailure(updated.error());
  auto rows = (*index)->allAssets();
  if (!rows)
    return RLFailure(rows.error());
  auto joins = (*index)->allAlbumJoins();
  if (!joins)
    return RLFailure(joins.error());

  // std::map keeps the assets ordered by uuid, so the output order is stable between runs. A
  // repeated uuid keeps its first row, because emplace does not overwrite.
  std::map<QString, QJsonObject> assets;
  for (const KLIndexedAsset &row : *rows) {
    QJsonObject json = QJsonObject::fromVariantMap(row.serialized());
    // Every asset gets an array, so one in no album shows an empty list.
    json.insert(QStringLiteral("albumUuids"), QJsonArray());
    assets.emplace(row.uuid, std::move(json));
  }
  for (const KLIndexedAlbumAssetJoin &join : *joins) {
    const auto found = assets.find(join.assetUuid);
    // A join whose asset is not among the rows is skipped.
    if (found == assets.end())
      continue;
    // value() returns a copy, so the array is extended and then stored back under the same key.
    QJsonArray albums = found->second.value(QStringLiteral("albumUuids")).toArray();
    albums.append(join.albumUuid);
    found->second.insert(QStringLiteral("albumUuids"), albums);
  }
  QJsonArray list;
  for (const auto &[uuid, json] : assets)
    list.append(json);
  return QJsonObject{{QStringLiteral("library"), libraryPath},
                     {QStringLiteral("assetCount"), qint64(assets.size())},
                     {QStringLiteral("assets"), list}};
}

} // namespace

int main(int argc, char **argv)
{
  QCoreApplication application(argc, argv);
  const QStringList arguments = application.arguments().mid(1);
  // Exits with 2 for wrong usage, 1 when building the index fails and 0 on success.
  if (arguments.size() != 1) {
    std::fprintf(stderr, "usage: inspect-library-index LIBRARY\n");
    return 2;
  }
  // The path is made absolute so the descriptor's URL and the printed library path do not depend
  // on the working directory.
  const RLResult<QJsonObject> json = indexToJson(QFileInfo(arguments.at(0)).absoluteFilePath());
  if (!json) {
    std::fprintf(stderr, "inspect-library-index: %s\n", qPrintable(json.error().localizedDescription()));
    return 1;
  }
  const QByteArray text = QJsonDocument(*json).toJson(QJsonDocument::Indented);
  std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
  return 0;
}
