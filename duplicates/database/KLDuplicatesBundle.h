#pragma once

#include "foundation/defaults/RLLocalizedString.h"

#include <QString>

#include <memory>

namespace velmora {

class RLBundle;

// The bundle of this library's resources ("com.brindlecote.VelmoraDuplicates"): share/velmora/VelmoraDuplicates.
std::shared_ptr<RLBundle> KLDuplicatesBundle();

// The text of `key` in the default table of the VelmoraDuplicates bundle (the English key itself when the table has
// none), its conversions filled through the checked formatter. The comment is for translators only.
template <class... A>
QString KLDuplicatesText(const QString &key, const QString &comment, const A &...arguments)
{
  return RLLocalizedStringFromTableInBundle(key, QString(), KLDuplicatesBundle(), comment, arguments...);
}

} // namespace velmora
