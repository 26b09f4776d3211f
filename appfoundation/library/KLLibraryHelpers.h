#pragma once

// Small helpers of the library layer: file URLs as the Parts use them, the two URL tests of the application
// foundation, and the texts of this layer (keyed by their English text).

#include "appfoundation/helpers/KLFoundationBundle.h"
#include "foundation/defaults/RLLocalizedString.h"

#include <QString>
#include <QUrl>

namespace velmora {

// The file-system path of a file URL, without a trailing "/" (except for "/" itself).
QString KLPathOfURL(const QUrl &url);
// The URL with one more path component; no disk access.
QUrl KLURLByAppendingPathComponent(const QUrl &url, const QString &component);
// The URL without its last component.
QUrl KLURLByDeletingLastPathComponent(const QUrl &url);
// The last path component without its extension ("Trip" of ".../Trip.photoslibrary").
QString KLNameWithoutExtension(const QUrl &url);
// The extension of the last path component, compared as it stands ("photoslibrary").
QString KLPathExtension(const QUrl &url);

// True when a file or folder is reachable at the URL's path.
bool kl_fileExists(const QUrl &url);
// False for an empty other URL; otherwise the normalised paths: unequal when they differ even ignoring case, equal
// when exactly equal, and when they differ only in case, equal exactly when the receiver's volume ignores case (an
// unknown volume counts as ignoring it).
bool kl_isEqualByPath(const QUrl &url, const QUrl &other);
// The canonical path (links resolved) when the item exists, else the normalised path.
QString KLCanonicalPath(const QString &path);

// A text of the foundation library's default string table, arguments filled by the checked formatter.
template <class... A>
QString KLFoundationText(const QString &key, const A &...arguments)
{
  return RLLocalizedStringFromTableInBundle(key, QString(), KLFoundationBundle(), QString(), arguments...);
}
// A text of the application's (main bundle's) default string table.
template <class... A>
QString KLApplicationText(const QString &key, const A &...arguments)
{
  return RLLocalizedStringFromTable(key, QString(), QString(), arguments...);
}

} // namespace velmora
