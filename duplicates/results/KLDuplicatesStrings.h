#pragma once

#include "foundation/defaults/RLBundle.h"
#include "foundation/defaults/RLLocalizedString.h"

#include <QString>

#include <memory>

namespace velmora {

// The duplicates library's own bundle ("com.brindlecote.VelmoraDuplicates"), whose default string table holds the
// texts of the duplicate engine keyed by their English text.
inline std::shared_ptr<RLBundle> KLDuplicatesBundle()
{
  return RLBundle::bundleForLibrary(QStringLiteral("VelmoraDuplicates"));
}

// The text of `key` in that table (the key itself without an entry), with its placeholders filled in.
template <class... A>
QString KLDuplicatesLocalizedString(const QString &key, const QString &comment, const A &...arguments)
{
  return RLLocalizedStringFromTableInBundle(key, QString(), KLDuplicatesBundle(), comment, arguments...);
}

} // namespace velmora
