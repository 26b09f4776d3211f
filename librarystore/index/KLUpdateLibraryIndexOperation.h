#pragma once

// Applies one set of store changes to a library's search index: rows of inserted and updated assets written with
// their album memberships, rows of deleted assets removed.

#include "appfoundation/operations/KLAsyncOperation.h"
#include "librarystore/index/KLLibraryIndex.h"

#include <QSet>

namespace velmora {

class KLUpdateLibraryIndexOperation : public KLAsyncOperation, public RLAsyncOperationProtocol<void>
{
public:
  struct Input
  {
    std::shared_ptr<KLLibraryIndex> libraryIndex;
    KLAssetChangeIteratorPtr assetChangeIterator;
    // Rows without a status get one from `assetStatus`.
    bool updateAssetStatus = false;
    // Lowers the level of the status check's messages about missing and incomplete resources.
    bool isBackground = false;
    // Inserted assets with these uuids are not written.
    QSet<QString> skipUuids;
    // A pass over the whole library: afterwards rows of assets the pass did not list are removed.
    bool removeUnseenRows = false;
    KLAssetStatusFunction assetStatus;
  };

  explicit KLUpdateLibraryIndexOperation(Input input);

  // Assets written in one transaction. Pausing and cancelling still take effect between two assets: the open
  // transaction is committed first.
  static constexpr int kBatchSize = 500;

  void perform() override;

  const Input &input() const { return m_input; }

private:
  Input m_input;
};

} // namespace velmora
