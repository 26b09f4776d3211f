#pragma once

#include <QString>

#include <optional>

namespace velmora {

// The role of a store in a store group; coded as its raw text.
enum class KLLibraryStoreType { source, destination };

QString KLLibraryStoreTypeRawValue(KLLibraryStoreType type);
// "source" or "destination" exactly; none for any other text.
std::optional<KLLibraryStoreType> KLLibraryStoreTypeFromRawValue(const QString &rawValue);

} // namespace velmora
