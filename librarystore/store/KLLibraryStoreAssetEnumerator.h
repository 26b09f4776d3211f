#pragma once

#include "foundation/core/RLSynchronized.h"
#include "librarystore/fetch/KLFetchResult.h"
#include "platform/photos/PHAssetTypes.h"

#include <optional>

namespace velmora {

// The state of an asset's files as the tracker and the search index store it.
enum class KLAssetStatus : qint64 { complete = 1, incomplete = 2, missing = 3, unsupported = 4 };
// 1 to 4; none for any other integer.
std::optional<KLAssetStatus> KLAssetStatusFromRawValue(qint64 rawValue);
QString KLAssetStatusDescription(KLAssetStatus status);

// Walks the assets of one store (or only its photos or videos), sorted by the store's default order. Without a
// media type the identifier walks use the store's uuid set and fetch no asset.
class KLLibraryStoreAssetEnumerator final : public KLAssetEnumerator
{
public:
  KLLibraryStoreAssetEnumerator(KLLibraryStorePtr libraryStore, std::optional<PHAssetMediaType> assetMediaType)
      : m_libraryStore(std::move(libraryStore)), m_assetMediaType(assetMediaType)
  {}
  RLResult<> enumerateAssets(const AssetAction &action) override;
  RLResult<> enumerateAssetIdentifiers(const IdentifierAction &action) override;
  RLResult<> enumerateAssetIdentifiersAsync(const IdentifierAction &action) override;
  qint64 assetCount() override;

private:
  KLFetchResultPtr fetch() const;

  KLLibraryStorePtr m_libraryStore;
  std::optional<PHAssetMediaType> m_assetMediaType;
};

// The change iterator of a store without change history (and of any store asked without a token): every asset
// inserted, nothing updated or deleted, and the store's token at construction as the last token. Assets are read
// only as the inserted collection's elements are.
class KLLibraryStoreAssetChangeIterator final : public KLAssetChangeIterator
{
public:
  explicit KLLibraryStoreAssetChangeIterator(KLLibraryStorePtr libraryStore);

  // The fetch of all assets, made on first use and kept (guarded: iterators are read from background work).
  KLFetchResultCollection insertedAssetCollection();
  void setInsertedAssetCollection(KLFetchResultCollection collection);

  std::vector<KLAssetPtr> insertedAssets() override;
  std::vector<KLAssetPtr> updatedAssets() override { return {}; }
  std::vector<KLObjectIdentifier> deletedAssetIdentifiers() override { return {}; }
  KLChangeTokenPtr lastChangeToken() const override { return m_lastChangeToken; }
  // "KLLibraryStoreAssetChangeIterator {insertedAssets: N, lastChangeToken: <token or null>}"
  QString description() override;

private:
  KLLibraryStorePtr m_libraryStore;
  KLChangeTokenPtr m_lastChangeToken;
  RLSynchronized<std::optional<KLFetchResultCollection>> m_inserted;
};

} // namespace velmora
