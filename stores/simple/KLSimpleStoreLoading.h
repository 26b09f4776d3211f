#pragma once

#include "foundation/core/RLError.h"

#include <QList>
#include <QUrl>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {

class KLSimpleLibraryStore;

// What loading dropped files gave: the store of the files that can be imported, and every other file with the
// reason it cannot.
struct KLSimpleStoreLoad
{
  std::shared_ptr<KLSimpleLibraryStore> store;
  std::vector<std::pair<QUrl, RLError>> rejectedFiles;
};

// A simple store named "Import" (a fresh identifier, the first URL as its location) holding one asset per file of
// the given files and folders (folders walked through, hidden items and links to folders left out, in path order)
// that the import path checker admits for the destination library and whose asset can be made. Images are not
// decoded: each file's type comes from its name, its date and pixel size from its metadata.
KLSimpleStoreLoad KLLoadSimpleLibraryStore(const QList<QUrl> &urls,
                                           const std::optional<QUrl> &destinationLibraryURL = std::nullopt);

// The same store with identifiers that stay the same from run to run while nothing changes, so what is cached by
// them (the duplicate search's hashes) is found again: the library's is derived from the given paths, each asset's
// from its file's path, size and modification time, so a file that changes becomes a new asset.
KLSimpleStoreLoad KLLoadSimpleLibraryStoreWithStableIdentifiers(const QList<QUrl> &urls);

} // namespace velmora
