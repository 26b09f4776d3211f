#pragma once

#include "foundation/defaults/RLLocalizedString.h"

#include <QSize>

namespace velmora::kl_media {

// No picture is decoded larger than this box, also when it is asked for whole: a huge file in a library that came
// from elsewhere cannot make us allocate gigabytes.
inline constexpr int kMaxDecodedSide = 8192;
inline QSize maxDecodedSize()
{
  return QSize(kMaxDecodedSide, kMaxDecodedSide);
}

// A user-visible text of the library-store library, looked up in its own string table with the English text as key.
inline QString libraryText(const QString &key, const QString &comment)
{
  return RLLocalizedStringFromTableInBundle(key, QString(),
                                            RLBundle::bundleForLibrary(QStringLiteral("VelmoraLibraryStore")), comment);
}

} // namespace velmora::kl_media
