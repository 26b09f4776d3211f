#pragma once

// What the library's history says happened to its assets after a token: inserted and updated assets as the store's
// asset objects, deleted ones as identifiers. The history is read once, on the first question, and the token it
// reports is that of the last transaction read, so the next visit continues after it.

#include "librarystore/fetch/KLFetchResult.h"
#include "librarystore/objects/KLObjectIdentifier.h"
#include "platform/objectgraph/NSPersistentHistory.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace velmora {

class KLDirectStore;

class KLDirectAssetChangeIterator final : public KLAssetChangeIterator
{
public:
  // Keeps the store alive while the iterator exists.
  KLDirectAssetChangeIterator(std::shared_ptr<KLDirectStore> directStore,
                              objectgraph::NSPersistentHistoryToken historyToken);

  const objectgraph::NSPersistentHistoryToken &historyToken() const { return m_historyToken; }

  // In the order of the history, one entry per change: an asset changed twice is listed twice. A history that
  // cannot be read gives empty lists.
  std::vector<KLAssetPtr> insertedAssets() override;
  std::vector<KLAssetPtr> updatedAssets() override;
  std::vector<KLObjectIdentifier> deletedAssetIdentifiers() override;
  // The token of the last transaction read; the starting token when none was read.
  KLChangeTokenPtr lastChangeToken() const override;
  QString description() override;

private:
  struct Changes
  {
    std::vector<KLAssetPtr> inserted;
    std::vector<KLAssetPtr> updated;
    std::vector<KLObjectIdentifier> deleted;
    objectgraph::NSPersistentHistoryToken lastToken;
  };
  const Changes &changes() const;
  Changes readChanges() const;

  const std::shared_ptr<KLDirectStore> m_directStore;
  const objectgraph::NSPersistentHistoryToken m_historyToken;
  mutable std::once_flag m_once;
  mutable std::optional<Changes> m_changes;
};

} // namespace velmora
