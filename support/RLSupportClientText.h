#pragma once

// The texts of the support clients, looked up by their English text in the support library's own string table.

#include "foundation/defaults/RLBundle.h"
#include "foundation/defaults/RLLocalizedString.h"

namespace velmora {

template <class... A>
QString RLSupportClientText(const QString &key, const QString &comment, const A &...arguments)
{
  return RLLocalizedStringFromTableInBundle(key, QString(), RLBundle::bundleForLibrary(QStringLiteral("RLSupport")),
                                            comment, arguments...);
}

} // namespace velmora
