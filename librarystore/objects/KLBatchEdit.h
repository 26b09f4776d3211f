#pragma once

// What a batch edit of one asset property carries, as far as the property table needs it: the new value of an
// asset, the preview of an edit, and the operation kinds that apply a preview. The operations themselves register
// their factory with KLRegisterBatchEditOperation when their layer is linked.

#include "librarystore/objects/KLObjectIdentifier.h"
#include "librarystore/objects/KLSortDescriptors.h"

#include <QHash>
#include <QStringList>

#include <functional>
#include <memory>
#include <variant>

namespace velmora {

class KLAsyncOperation;
class KLLibraryDescriptor;

// A new title or caption, a new keyword list, or a new favourite flag. No value is an empty optional, never a case.
using KLBatchEditPropertyValue = std::variant<QString, QStringList, bool>;

// The preview of one batch edit: the libraries it touches, the property it sets and every edited asset's new value.
struct KLBatchEditPreview
{
  QList<std::shared_ptr<const KLLibraryDescriptor>> libraryDescriptors;
  const KLObjectProperty *objectProperty = nullptr;
  QHash<KLObjectIdentifier, KLBatchEditPropertyValue> assetPropertyMap;
};

// Makes the operation of a batch-edit kind from a preview.
using KLBatchEditOperationFactory = std::function<std::shared_ptr<KLAsyncOperation>(const KLBatchEditPreview &)>;

// Registers (or, with an empty factory, removes) the operation of a kind; process-wide, any thread.
void KLRegisterBatchEditOperation(KLBatchEditKind kind, KLBatchEditOperationFactory factory);

} // namespace velmora
