#pragma once

// The store's texts, from the string table of its own bundle.

#include "foundation/defaults/RLBundle.h"
#include "foundation/defaults/RLLocalizedString.h"

namespace velmora::kl_photokit_texts {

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

} // namespace velmora::kl_photokit_texts
