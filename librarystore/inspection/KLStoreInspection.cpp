/*
 * Builds the store-independent parts of the inspection JSON: one asset as an object, the album and
 * folder tree below the store's top-level list as two flat arrays, and the printing of a finished
 * result. Absent or empty texts and absent numbers become JSON null.
 */
#include "librarystore/inspection/KLStoreInspection.h"

#include "librarystore/objects/KLAsset.h"
#include "librarystore/objects/KLCollection.h"
#include "librarystore/objects/KLObjectIdentifier.h"
#include "librarystore/store/KLLibraryStore.h"

#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <cstdio>

namespace velmora {

namespace {

QJsonValue parentOf(const KLCollection &collection)
{
  const KLCollectionPtr parent = collection.parent();
  // A parent is given by its bare uuid; no parent gives JSON null.
  return parent ? QJsonValue(KLUUIDFromLocalIdentifier(parent->uuid())) : QJsonValue();
}

} // namespace

QJsonValue KLInspectionText(const std::optional<QString> &text)
{
  // An empty string is written as null, the same as a missing one.
  return text && !text->isEmpty() ? QJsonValue(*text) : QJsonValue();
}

QJsonValue KLInspectionNumber(const std::optional<double> &number)
{
  return number ? QJsonValue(*number) : QJsonValue();
}

QJsonObject KLInspectedAssetJson(const KLAsset &asset)
{
  // trashed is always false, and any media type other than video is reported as a photo.
  return QJsonObject{
      {QStringLiteral("uuid"), KLUUIDFromLocalIdentifier(asset.uuid())},
      {QStringLiteral("originalFilename"), asset.filename()},
      {QStringLiteral("uti"), asset.typeIdentifier()},
      {QStringLiteral("kind"),
       asset.mediaType() == PHAssetMediaTypeVideo ? QStringLiteral("video") : QStringLiteral("photo")},
      {QStringLiteral("favorite"), asset.favorite()},
      {QStringLiteral("hidden"), asset.hiddenValue()},
      {QStringLiteral("trashed"), false},
      {QStringLiteral("title"), KLInspectionText(asset.name())},
      {QStringLiteral("caption"), KLInspectionText(asset.caption())},
      {QStringLiteral("latitude"), KLInspectionNumber(asset.latitude())},
      {QStringLiteral("longitude"), KLInspectionNumber(asset.longitude())},
      {QStringLiteral("width"), asset.pixelWidth()},
      {QStringLiteral("height"), asset.pixelHeight()},
      {QStringLiteral("hasAdjustments"), asset.hasAdjustments()},
  };
}

RLResult<KLInspectedCollections> KLInspectCollections(KLLibraryStore &store)
{
  const KLCollectionPtr top = store.topLevelAlbumsCollectionList();
  // Fails when the top level is missing or is not a list that can hold collections.
  if (!top || !top->asCollectionList())
    return RLFailure(RLError::errorWithDescription(QStringLiteral("The library's albums could not be read.")));
  KLInspectedCollections out;
  QSet<QString> seen;
  std::vector<KLCollectionPtr> pending = top->asCollectionList()->childCollections();
  // The vector is used as a stack popped from the back. Reversing it first makes the first child
  // come out first: [A, B] becomes [B, A], and A is popped.
  std::reverse(pending.begin(), pending.end());
  while (!pending.empty()) {
    KLCollectionPtr next = std::move(pending.back());
    pending.pop_back();
    // Null entries are dropped. The seen set keeps a collection reachable along two paths, or
    // through a cycle, from being listed twice or walked forever.
    if (!next || seen.contains(next->uuid()))
      continue;
    seen.insert(next->uuid());
    if (KLCollectionList *folder = next->asCollectionList()) {
      std::vector<KLCollectionPtr> children = folder->childCollections();
      // Pushed in reverse so a folder's children are walked next, in their own order, before the
      // folder's later siblings.
      pending.insert(pending.end(), children.rbegin(), children.rend());
      out.folders.append(QJsonObject{{QStringLiteral("uuid"), KLUUIDFromLocalIdentifier(next->uuid())},
                                     {QStringLiteral("title"), KLInspectionText(next->name())},
                                     {QStringLiteral("parentUuid"), parentOf(*next)},
                                     {QStringLiteral("trashed"), false}});
      continue;
    }
    QJsonArray members;
    for (const QString &uuid : next->assetUuids())
      members.append(KLUUIDFromLocalIdentifier(uuid));
    out.albums.append(QJsonObject{{QStringLiteral("uuid"), KLUUIDFromLocalIdentifier(next->uuid())},
                                  {QStringLiteral("title"), KLInspectionText(next->name())},
                                  {QStringLiteral("kind"), next->albumType().description()},
                                  {QStringLiteral("trashed"), false},
                                  {QStringLiteral("parentUuid"), parentOf(*next)},
                                  {QStringLiteral("assets"), members}});
  }
  return out;
}

int KLPrintInspection(const RLResult<QJsonObject> &json)
{
  if (!json) {
    // Errors go to standard error with exit status 1; success prints indented JSON to standard
    // output and returns 0.
    std::fprintf(stderr, "inspect-library: %s\n", qPrintable(json.error().localizedDescription()));
    return 1;
  }
  const QByteArray text = QJsonDocument(*json).toJson(QJsonDocument::Indented);
  std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
  return 0;
}

} // namespace velmora
