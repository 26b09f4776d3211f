#pragma once

// The background search of a library: what a store hands out to run one search query against its library's search
// index.

#include "appfoundation/operations/KLAsyncOperation.h"

#include <QStringList>

namespace velmora {

// Its result is the uuids of the matching assets in the statement's order. A store's search brings its index up to
// date first (its progress shows that update), rebuilds it from scratch when asked to reset, and keeps only the
// assets of the given smart albums when there are any. Cancelling it also stops the index's running update.
class KLAssetSearchOperation : public KLAsyncOperation, public RLAsyncOperationProtocol<QStringList>
{
public:
  using KLAsyncOperation::KLAsyncOperation;
};

} // namespace velmora
