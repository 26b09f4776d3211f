#pragma once

// The texts of the resource requests and video export sessions, from the string table of the store's own bundle,
// and the watchdog interval they share.

#include "foundation/defaults/RLBundle.h"
#include "foundation/defaults/RLLocalizedString.h"

namespace velmora::kl_photokit_resources {

inline std::shared_ptr<RLBundle> bundle()
{
  return RLBundle::bundleForLibrary(QStringLiteral("VelmoraPhotoKit"));
}

// The development-language text is the key; the comment is for translators.
template <class... A>
QString localized(const QString &key, const QString &comment, const A &...arguments)
{
  return RLLocalizedStringFromTableInBundle(key, QString(), bundle(), comment, arguments...);
}

// Seconds of silence the framework is allowed: the user default "assetResourceTimeout" when it is a number, else 30.
double requestTimeout();

} // namespace velmora::kl_photokit_resources
