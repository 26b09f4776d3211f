#pragma once

// An ordered list of asset identifiers with the store group that resolves them: what a background operation hands a
// data source as the order to show.

#include "librarystore/fetch/KLFetchResultChangeDetails.h"
#include "librarystore/store/KLLibraryStoreGroup.h"

#include <memory>
#include <vector>

namespace velmora {

class KLAssetListProvider
{
public:
  virtual ~KLAssetListProvider() = default;
  virtual const KLLibraryStoreGroup &libraryStoreGroup() const = 0;
  virtual const std::vector<KLObjectIdentifier> &assetIdentifiers() const = 0;
  // The same order with a copy of the store group.
  virtual std::shared_ptr<const KLAssetListProvider> createCopy() const = 0;
  virtual QString description() const = 0;

  qint64 assetCount() const { return qint64(assetIdentifiers().size()); }
  bool isEmpty() const { return assetIdentifiers().empty(); }
  // None outside the list, and none when the identifier no longer resolves (its asset was deleted meanwhile).
  KLAssetPtr assetAtIndex(qint64 index) const;
};

class KLAssetMapResult final : public KLAssetListProvider
{
public:
  KLAssetMapResult(KLLibraryStoreGroup libraryStoreGroup, std::vector<KLObjectIdentifier> assetIdentifiers,
                   KLFetchResultChangeDetails changeDetails = KLFetchResultChangeDetails::empty())
      : m_group(std::move(libraryStoreGroup)), m_identifiers(std::move(assetIdentifiers)),
        m_changeDetails(std::move(changeDetails))
  {}
  // No stores, no identifiers.
  static const KLAssetMapResult &empty();

  const KLLibraryStoreGroup &libraryStoreGroup() const override { return m_group; }
  void setLibraryStoreGroup(KLLibraryStoreGroup group) { m_group = std::move(group); }
  const std::vector<KLObjectIdentifier> &assetIdentifiers() const override { return m_identifiers; }
  const KLFetchResultChangeDetails &changeDetails() const { return m_changeDetails; }
  std::shared_ptr<const KLAssetListProvider> createCopy() const override;
  // "KLAssetMapResult: {libraryStoreGroup: …, changeDetails: …, assetCount: N}"
  QString description() const override;

private:
  KLLibraryStoreGroup m_group;
  std::vector<KLObjectIdentifier> m_identifiers;
  KLFetchResultChangeDetails m_changeDetails;
};

} // namespace velmora
