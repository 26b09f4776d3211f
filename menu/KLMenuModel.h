#pragma once

#include "sharedlibrarylist/KLSharedLibraryGroup.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace velmora {

// One item of the helper's menu, before it becomes a menu action.
struct KLMenuEntry
{
  enum class Kind { header, library, separator, version, openVelmora };
  Kind kind = Kind::header;
  QString title;
  QUrl url;            // library: what choosing it opens
  bool active = false; // library: the photo application's active library
  QString toolTip;     // library: its path
  bool operator==(const KLMenuEntry &) const = default;
};

// The menu of the shared list: per group with libraries a disabled header and one item per library that has a URL,
// then a separator, the version item and "Open Velmora". A group without libraries gets no header.
QList<KLMenuEntry> KLBuildMenuModel(const QList<KLSharedLibraryGroup> &groups,
                                    const std::optional<QUrl> &activeLibraryURL, const QString &versionTitle);

// Whether a library's URL names the active library: the URLs compared as they stand, not by resolved path, except
// that a trailing "/" does not count (a list's directory URL against a preference's plain one).
bool KLIsActiveLibraryURL(const QUrl &url, const std::optional<QUrl> &activeLibraryURL);

// "Version <display version> (<build version>)", "null" for a version the bundle lacks.
QString KLVersionTitle(const std::optional<QString> &displayVersion, const std::optional<QString> &buildVersion);

} // namespace velmora
