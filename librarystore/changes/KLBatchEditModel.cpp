/*
 * Implements the batch-edit model's helpers: it describes and formats values, regroups a preview's
 * per-asset values by library, compares previews, and answers the count, per-asset value and
 * per-library map of a KLBatchEditOperationInput. Each input method checks the variant in the
 * order preview, then selection; when both are absent it reads the value maps. The accumulator
 * keeps descriptors and value maps apart, each keyed by library identifier, and pairs them only
 * when the maps are asked for.
 */
#include "librarystore/changes/KLBatchEditModel.h"

#include "librarystore/objects/KLAsset.h"

namespace velmora {

namespace {

QString quoted(const QString &text)
{
  return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

// Tests for text first, then for a flag; anything else is taken as the list alternative. For
// example, {"a", "b"} gives stringArray(["a", "b"]). Quotes inside a text are not escaped.
QString KLBatchEditPropertyValueDescription(const KLBatchEditPropertyValue &value)
{
  if (const auto *text = std::get_if<QString>(&value))
    return QStringLiteral("string(%1)").arg(quoted(*text));
  if (const auto *flag = std::get_if<bool>(&value))
    return QStringLiteral("bool(%1)").arg(*flag ? QStringLiteral("true") : QStringLiteral("false"));
  QStringList items;
  for (const QString &item : std::get<QStringList>(value))
    items.append(quoted(item));
  return QStringLiteral("stringArray([%1])").arg(items.join(QStringLiteral(", ")));
}

// Each preview key is split into its library identifier and its asset uuid. A library with no
// entries in the preview does not appear in the result.
QHash<QString, KLBatchEditValueMap>
KLBatchEditPreviewPropertyValuesByLibraryIdentifier(const KLBatchEditPreview &preview)
{
  QHash<QString, KLBatchEditValueMap> result;
  for (auto it = preview.assetPropertyMap.cbegin(); it != preview.assetPropertyMap.cend(); ++it)
    result[it.key().libraryIdentifier()].insert(it.key().uuid(), it.value());
  return result;
}

// When the preview has a property, its formatter decides the text for every kind of value. The
// built-in forms below apply only without one.
std::optional<QString> KLBatchEditPreviewString(const KLBatchEditPreview &preview, const KLObjectIdentifier &identifier)
{
  const auto found = preview.assetPropertyMap.constFind(identifier);
  if (found == preview.assetPropertyMap.cend())
    return std::nullopt;
  if (preview.objectProperty)
    return preview.objectProperty->stringForValue(*found);
  if (const auto *text = std::get_if<QString>(&*found))
    return *text;
  if (const auto *flag = std::get_if<bool>(&*found))
    return *flag ? QStringLiteral("true") : QStringLiteral("false");
  return std::get<QStringList>(*found).join(QStringLiteral(", "));
}

// Descriptor lists must match position by position: a null entry equals only a null entry. The
// properties match when both pointers are the same (both null included) or both point to equal
// properties.
bool KLBatchEditPreviewsEqual(const KLBatchEditPreview &a, const KLBatchEditPreview &b)
{
  if (a.libraryDescriptors.size() != b.libraryDescriptors.size())
    return false;
  for (qsizetype i = 0; i < a.libraryDescriptors.size(); ++i) {
    const auto &x = a.libraryDescriptors[i];
    const auto &y = b.libraryDescriptors[i];
    if (bool(x) != bool(y) || (x && *x != *y))
      return false;
  }
  const bool sameProperty = a.objectProperty == b.objectProperty ||
                            (a.objectProperty && b.objectProperty && *a.objectProperty == *b.objectProperty);
  return sameProperty && a.assetPropertyMap == b.assetPropertyMap;
}

// For value maps the result is the sum of the entry counts, so maps of 3 and 2 assets give 5.
qint64 KLBatchEditOperationInput::assetCount() const
{
  if (const auto *p = preview())
    return p->assetPropertyMap.size();
  if (const auto *s = assetSelection())
    return s->selection.count();
  qint64 count = 0;
  for (const KLBatchEditValueMap &map : *valueMaps())
    count += map.size();
  return count;
}

// A selection answers with its single value for any identifier, selected or not. For value maps,
// the first map whose descriptor has the identifier's library decides: a missing uuid there gives
// none, and later maps are not checked.
std::optional<KLBatchEditPropertyValue> KLBatchEditOperationInput::value(const KLObjectIdentifier &identifier) const
{
  if (const auto *p = preview()) {
    const auto byLibrary = KLBatchEditPreviewPropertyValuesByLibraryIdentifier(*p);
    const auto library = byLibrary.constFind(identifier.libraryIdentifier());
    if (library == byLibrary.cend() || !library->contains(identifier.uuid()))
      return std::nullopt;
    return library->value(identifier.uuid());
  }
  if (const auto *s = assetSelection())
    return s->value;
  for (auto it = valueMaps()->cbegin(); it != valueMaps()->cend(); ++it) {
    if (it.key().identifier() != identifier.libraryIdentifier())
      continue;
    if (!it->contains(identifier.uuid()))
      return std::nullopt;
    return it->value(identifier.uuid());
  }
  return std::nullopt;
}

// Value maps are returned unchanged. A preview pairs each non-null listed descriptor with its
// library's values, or with an empty map through QHash::value.
KLBatchEditValueMaps KLBatchEditOperationInput::valueMapsByLibrary() const
{
  if (const auto *maps = valueMaps())
    return *maps;
  KLBatchEditValueMaps result;
  if (const auto *p = preview()) {
    const auto byLibrary = KLBatchEditPreviewPropertyValuesByLibraryIdentifier(*p);
    for (const auto &descriptor : p->libraryDescriptors) {
      if (descriptor)
        result.insert(*descriptor, byLibrary.value(descriptor->identifier()));
    }
    return result;
  }
  // Builds the maps from the selection. Descriptors are indexed by identifier, so a later
  // duplicate wins, and assets of unlisted libraries are dropped. value() returns the selection's
  // one value for each asset.
  const AssetSelection &input = *assetSelection();
  QHash<QString, KLLibraryDescriptor> descriptorsByIdentifier;
  for (const KLLibraryDescriptor &descriptor : input.libraryDescriptors)
    descriptorsByIdentifier.insert(descriptor.identifier(), descriptor);
  KLAssetSelection::Iterator assets = input.selection.makeIterator();
  while (const KLAssetPtr asset = assets.next()) {
    const auto descriptor = descriptorsByIdentifier.constFind(asset->libraryIdentifier());
    if (descriptor == descriptorsByIdentifier.cend())
      continue;
    KLBatchEditValueMap &map = result[*descriptor];
    if (const auto newValue = value(KLAssetIdentifier(*asset)))
      map.insert(asset->uuid(), *newValue);
    else
      map.remove(asset->uuid());
  }
  return result;
}

void KLBatchEditOperationInput::ValueMapAccumulator::add(const KLBatchEditPropertyValue &value,
                                                         const QString &assetUuid,
                                                         const KLLibraryDescriptor &descriptor)
{
  // Both hashes are keyed by library identifier, so adding again overwrites both the descriptor
  // and the asset's earlier value.
  m_libraryDescriptors.insert(descriptor.identifier(), descriptor);
  m_valueMaps[descriptor.identifier()].insert(assetUuid, value);
}

KLBatchEditValueMaps KLBatchEditOperationInput::ValueMapAccumulator::valueMapsByLibrary() const
{
  KLBatchEditValueMaps result;
  // Every stored descriptor has a map, because add inserts into both hashes together.
  for (const KLLibraryDescriptor &descriptor : m_libraryDescriptors)
    result.insert(descriptor, m_valueMaps.value(descriptor.identifier()));
  return result;
}

} // namespace velmora
