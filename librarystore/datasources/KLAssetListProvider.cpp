/*
 * Resolves list positions to assets through the store group, and supplies the shared empty map
 * result, its copy and its description.
 */
#include "librarystore/datasources/KLAssetListProvider.h"

namespace velmora {

KLAssetPtr KLAssetListProvider::assetAtIndex(qint64 index) const
{
  const auto &identifiers = assetIdentifiers();
  // Negative or past-the-end positions answer null before any store is asked.
  if (index < 0 || index >= qint64(identifiers.size()))
    return nullptr;
  return libraryStoreGroup().asset(identifiers[size_t(index)]);
}

const KLAssetMapResult &KLAssetMapResult::empty()
{
  static const KLAssetMapResult result(KLLibraryStoreGroup(), {});
  return result;
}

std::shared_ptr<const KLAssetListProvider> KLAssetMapResult::createCopy() const
{
  // Identifiers and change details are kept as they are; only the store group is copied.
  return std::make_shared<KLAssetMapResult>(m_group.createCopy(), m_identifiers, m_changeDetails);
}

QString KLAssetMapResult::description() const
{
  return QStringLiteral("KLAssetMapResult: {libraryStoreGroup: %1, changeDetails: %2, assetCount: %3}")
      .arg(m_group.description(), m_changeDetails.description())
      .arg(m_identifiers.size());
}

} // namespace velmora
