#pragma once

// Small helpers the steps of the duplicate pipeline share.

#include "foundation/defaults/RLBundle.h"
#include "foundation/defaults/RLLocalizedString.h"
#include "foundation/userdefaults/RLUserDefaults.h"

#include <algorithm>

namespace velmora {

// How many searches or hashings run at once: the registered default, never below 1 (a width of 0 would wait for a
// free slot for ever).
inline qint64 KLPipelineWidth(const QString &key)
{
  return std::max<qint64>(1, RLUserDefaults::standardUserDefaults().integerForKey(key));
}

// A text of the duplicates library's own string table; the English text is the key.
template <class... A>
QString KLDuplicatesLocalizedString(const QString &key, const QString &comment, const A &...arguments)
{
  return RLLocalizedStringFromTableInBundle(
      key, QString(), RLBundle::bundleForLibrary(QStringLiteral("VelmoraDuplicates")), comment, arguments...);
}

} // namespace velmora
