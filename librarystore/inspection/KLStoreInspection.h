#pragma once

// The JSON of scripts/inspect-library for a library read through a store ({"format", "assets", "albums", "folders",
// "keywords"}): what every store's inspection tool prints the same way. Each tool adds what only its store knows of
// an asset (the stored file name, the original file, its date) and how it opens the store.
#include "foundation/core/RLResult.h"

#include <QJsonArray>
#include <QJsonObject>

#include <optional>

namespace velmora {

class KLAsset;
class KLLibraryStore;

QJsonValue KLInspectionText(const std::optional<QString> &text);
QJsonValue KLInspectionNumber(const std::optional<double> &number);

// The members of an asset read through the store protocol alone: uuid (bare), originalFilename, uti, kind,
// favorite, hidden, trashed, title, caption, latitude, longitude, width, height, hasAdjustments.
QJsonObject KLInspectedAssetJson(const KLAsset &asset);

// The albums and folders below the store's top-level list, each folder before what it holds; a collection met twice
// is listed once.
struct KLInspectedCollections
{
  QJsonArray albums;
  QJsonArray folders;
};
RLResult<KLInspectedCollections> KLInspectCollections(KLLibraryStore &store);

// Prints the JSON on standard output, or the error on standard error; the tool's exit status.
int KLPrintInspection(const RLResult<QJsonObject> &json);

} // namespace velmora
