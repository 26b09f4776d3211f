#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

namespace velmora {

// Questions about file URLs that answer a neutral value instead of failing.

// Size in bytes; 0 when it cannot be read (a folder has none).
qint64 kl_fileSize(const QUrl &url);
std::optional<QDateTime> kl_modificationDate(const QUrl &url);
// Whether something is reachable at the URL.
bool kl_fileExists(const QUrl &url);
bool kl_isDirectory(const QUrl &url);
// The path without one trailing "/" ("/" becomes the empty text).
QString kl_normalizedPath(const QUrl &url);
// Equal normalised paths; paths that differ only in letter case are equal exactly when the volume that holds (or
// would hold) this URL's item does not tell case apart. False for no other URL.
bool kl_isEqualByPath(const QUrl &url, const std::optional<QUrl> &other);
// Whether the volume that holds the path, or its nearest existing folder, tells names apart by case; none when it
// cannot be read. VFAT and exFAT do not; folders with the case-folding attribute (ext4, f2fs) do not.
std::optional<bool> KLVolumeSupportsCaseSensitiveNames(const QString &path);
// A persistent reference to the item (an alias record, CUAlias) made relative to the home folder; none when the
// item cannot be referred to.
std::optional<QByteArray> kl_bookmarkDataWithDebuggingKeys(const QUrl &url);

} // namespace velmora
