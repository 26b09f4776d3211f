#pragma once

#include "foundation/core/RLSynchronized.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "platform/photos/PHChange.h"

#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class KLPhotoKitStore;

// The assets inserted, updated and deleted in a library since a change token, from the library's persistent change
// history, and the token from which the next reading continues.
class KLPhotoKitAssetChangeIterator final : public KLAssetChangeIterator
{
public:
  // Reads the history after `sinceToken`; fails with the framework's error when the history or a change's details
  // cannot be read. `currentToken` is the library's token read before the history: the next reading continues
  // from it when the history holds no change, else from the last change read, so that a change made while the
  // history is read is neither lost nor read twice.
  static RLResult<std::shared_ptr<KLPhotoKitAssetChangeIterator>> make(std::shared_ptr<KLPhotoKitStore> libraryStore,
                                                                       const PHPersistentChangeToken &sinceToken,
                                                                       const PHPersistentChangeToken &currentToken);

  const PHPersistentChangeToken &sinceToken() const { return m_sinceToken; }
  const PHPersistentChangeToken &currentToken() const { return m_currentToken; }
  const QSet<QString> &insertedLocalIdentifiers() const { return m_insertedLocalIdentifiers; }
  const QSet<QString> &updatedLocalIdentifiers() const { return m_updatedLocalIdentifiers; }
  const QSet<QString> &deletedLocalIdentifiers() const { return m_deletedLocalIdentifiers; }

  // Fetched on first use and kept; an identifier that matches no asset any more is left out.
  std::vector<KLAssetPtr> insertedAssets() override;
  std::vector<KLAssetPtr> updatedAssets() override;
  std::vector<KLObjectIdentifier> deletedAssetIdentifiers() override;
  void setInsertedAssets(std::vector<KLAssetPtr> assets) { m_insertedAssets.set(std::move(assets)); }
  void setUpdatedAssets(std::vector<KLAssetPtr> assets) { m_updatedAssets.set(std::move(assets)); }
  void setDeletedAssetIdentifiers(std::vector<KLObjectIdentifier> identifiers)
  {
    m_deletedAssetIdentifiers.set(std::move(identifiers));
  }
  KLChangeTokenPtr lastChangeToken() const override { return m_lastChangeToken.get(); }
  void setLastChangeToken(KLChangeTokenPtr token) { m_lastChangeToken.set(std::move(token)); }
  // "KLPhotoKitAssetChangeIterator: inserted {…}, updated {…}, deleted {…}, lastChangeToken <token or null>"
  QString description() override;

  // For tests: runs right after the history was read, in the thread that reads it.
  static void setHistoryReadHookForTesting(std::function<void()> hook);

  KLPhotoKitAssetChangeIterator(std::shared_ptr<KLPhotoKitStore> libraryStore, PHPersistentChangeToken sinceToken,
                                PHPersistentChangeToken currentToken);

private:
  std::vector<KLAssetPtr> fetch(const QSet<QString> &identifiers) const;

  const std::shared_ptr<KLPhotoKitStore> m_libraryStore;
  const PHPersistentChangeToken m_sinceToken;
  const PHPersistentChangeToken m_currentToken;
  QSet<QString> m_insertedLocalIdentifiers;
  QSet<QString> m_updatedLocalIdentifiers;
  QSet<QString> m_deletedLocalIdentifiers;
  RLSynchronized<KLChangeTokenPtr> m_lastChangeToken;
  RLSynchronized<std::optional<std::vector<KLAssetPtr>>> m_insertedAssets;
  RLSynchronized<std::optional<std::vector<KLAssetPtr>>> m_updatedAssets;
  RLSynchronized<std::optional<std::vector<KLObjectIdentifier>>> m_deletedAssetIdentifiers;
};

} // namespace velmora
