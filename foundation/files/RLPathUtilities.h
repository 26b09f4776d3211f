#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace velmora {

// Path texts. Components follow the usual split: a leading "/" is a component of its own, a trailing "/" gives a
// last component "/", empty components are dropped.
QStringList rl_pathComponents(const QString &path);
// Joins components, each after a "/", skipping components that are exactly "/"; always absolute ("/" when empty).
QString rl_stringWithPathComponents(const QStringList &components);
// `path` appended to `component` as a path component.
QString rl_stringByPrependingPathComponent(const QString &path, const QString &component);
// "a.txt" + " 2" -> "a 2.txt"; "a" + " 2" -> "a 2". A leading dot does not start an extension (".hidden 2").
QString rl_stringByAppendingStringBeforePathExtension(const QString &path, const QString &text);
QString rl_stringByAppendingPathComponents(const QString &path, const QStringList &components);
// Appends one component with exactly one "/" between.
QString rl_stringByAppendingPathComponent(const QString &path, const QString &component);
// The extension of the last component ("" when none).
QString rl_pathExtension(const QString &path);
// True when `path` is `base` or lies below it, component by component (case-sensitive); false when `path` is
// shorter than `base`.
bool rl_containsPath(const QString &base, const QString &path);
// The rest of `path` below `base` (without the separator), "" for the base itself; nullopt when not contained.
std::optional<QString> rl_relativePathForBasePath(const QString &path, const QString &base);
// A component ".Trash", ".Trashes" or (per-volume trash here) ".Trash-<uid>".
bool rl_isPathInTrash(const QString &path);

// File URLs.
// True when the item at `other` lies inside the folder at `url` (both must exist; symbolic links are resolved;
// the same item is not contained).
bool rl_containsURL(const QUrl &url, const std::optional<QUrl> &other);

namespace RLURL {
// Paths equal after dropping one trailing "/" from each; a missing other URL is not equal; two missing are.
bool isEqualByPath(const QUrl &url, const std::optional<QUrl> &other);
bool isEqualByPath(const std::optional<QUrl> &url, const std::optional<QUrl> &other);
// Resource values with safe defaults: 0, false, nullopt when unreadable. A folder has no file size (0).
qint64 fileSize(const QUrl &url);
bool fileExists(const QUrl &url);
bool isDirectory(const QUrl &url);
// True for file URLs inside the user's trash folder.
bool isInTrash(const QUrl &url);
// The item's type: the resolver installed by the type table when there is one, else its MIME type name.
std::optional<QString> typeIdentifier(const QUrl &url);
void setTypeIdentifierResolver(std::function<std::optional<QString>(const QString &path)> resolver);
// The birth time where the file system records one.
std::optional<QDateTime> creationDate(const QUrl &url);
// Calls `body` with the URL, then, for a folder, with every item below it (hidden items included; unreadable
// folders passed over; links to folders not entered). An exception thrown by `body` ends the walk and propagates.
void enumerateContents(const QUrl &url, const std::function<void(const QUrl &)> &body);
} // namespace RLURL

} // namespace velmora
