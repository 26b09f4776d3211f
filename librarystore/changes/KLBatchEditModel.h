#pragma once

// The batch-edit model: what an edit writes, how its preview is read, and the input every batch-edit operation works
// from. Values and previews are declared with the property table (librarystore/objects/KLBatchEdit.h).

#include "appfoundation/library/KLLibraryDescriptor.h"
#include "foundation/operations/RLUndoableOperation.h"
#include "librarystore/objects/KLBatchEdit.h"
#include "librarystore/selection/KLAssetSelection.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace velmora {

// New values of one library's assets by asset uuid, and of several libraries by descriptor.
using KLBatchEditValueMap = QHash<QString, KLBatchEditPropertyValue>;
using KLBatchEditValueMaps = QHash<KLLibraryDescriptor, KLBatchEditValueMap>;

// string("a"), stringArray(["a", "b"]), bool(true): the form error texts show.
QString KLBatchEditPropertyValueDescription(const KLBatchEditPropertyValue &value);

// Every value of the preview under its library identifier and asset uuid.
QHash<QString, KLBatchEditValueMap>
KLBatchEditPreviewPropertyValuesByLibraryIdentifier(const KLBatchEditPreview &preview);
// The text the preview shows for an asset's new value: the property's formatter's text, or without a formatter the
// text itself, a list joined with ", ", a flag as "true" or "false". None when the preview has no value for it.
std::optional<QString> KLBatchEditPreviewString(const KLBatchEditPreview &preview,
                                                const KLObjectIdentifier &identifier);
// Equal descriptor lists (in order), properties and maps.
bool KLBatchEditPreviewsEqual(const KLBatchEditPreview &a, const KLBatchEditPreview &b);

// What a batch-edit operation applies: a preview (a value per asset), a selection with one value for all its assets
// (in the listed libraries), or value maps by library (the old values an operation records for its undo).
class KLBatchEditOperationInput
{
public:
  struct AssetSelection
  {
    KLAssetSelection selection;
    QList<KLLibraryDescriptor> libraryDescriptors;
    KLBatchEditPropertyValue value;
  };

  KLBatchEditOperationInput(KLBatchEditPreview preview) : m_input(std::move(preview)) {}
  KLBatchEditOperationInput(AssetSelection selection) : m_input(std::move(selection)) {}
  KLBatchEditOperationInput(KLBatchEditValueMaps valueMaps) : m_input(std::move(valueMaps)) {}

  // The number of assets the input edits: the preview's entries, the selected indexes, or the maps' entries.
  qint64 assetCount() const;
  std::optional<KLBatchEditPropertyValue> value(const KLObjectIdentifier &identifier) const;
  // The values by library. A preview gives every listed library (an empty map for one without edited assets) and
  // leaves out assets of libraries it does not list; a selection gives the libraries of its assets among the
  // listed ones (of two descriptors with one identifier the later counts).
  KLBatchEditValueMaps valueMapsByLibrary() const;

  const KLBatchEditPreview *preview() const { return std::get_if<KLBatchEditPreview>(&m_input); }
  const AssetSelection *assetSelection() const { return std::get_if<AssetSelection>(&m_input); }
  const KLBatchEditValueMaps *valueMaps() const { return std::get_if<KLBatchEditValueMaps>(&m_input); }

  // Gathers values asset by asset while an operation runs; belongs to that one run.
  class ValueMapAccumulator
  {
  public:
    // A later value of the same asset, and a later descriptor of the same library identifier, replace earlier ones.
    void add(const KLBatchEditPropertyValue &value, const QString &assetUuid, const KLLibraryDescriptor &descriptor);
    KLBatchEditValueMaps valueMapsByLibrary() const;

  private:
    QHash<QString, KLBatchEditValueMap> m_valueMaps;
    QHash<QString, KLLibraryDescriptor> m_libraryDescriptors;
  };

private:
  std::variant<KLBatchEditPreview, AssetSelection, KLBatchEditValueMaps> m_input;
};

// What every batch-edit operation offers besides being an undoable asynchronous operation without a result.
class KLBatchEditOperation : public RLUndoableOperation
{
public:
  virtual const KLBatchEditOperationInput &input() const = 0;
};

} // namespace velmora
