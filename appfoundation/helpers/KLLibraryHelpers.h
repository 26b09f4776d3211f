#pragma once

// Small helpers of the library layer: file URLs as the library classes use them (the URL tests of the application
// foundation come with them), and the texts of this layer (keyed by their English text).

#include "appfoundation/helpers/KLFoundationBundle.h"
#include "appfoundation/helpers/KLURLHelpers.h"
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
