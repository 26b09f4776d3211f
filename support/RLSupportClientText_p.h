#pragma once

// The texts of the support clients and the archive, looked up by their English text in the support library's own
// string table (RLSupportStrings::localizedStringBundle).

#include "foundation/defaults/RLLocalizedString.h"
#include "support/RLSupportStrings.h"

namespace velmora {

template <class... A>
QString RLSupportClientText(const QString &key, const QString &comment, const A &...arguments)
{
  return RLLocalizedStringFromTableInBundle(key, QString(), RLSupportStrings::localizedStringBundle(), comment,
                                            arguments...);
}

} // namespace velmora
