/*
 * Builds the flat list of entries that the helper's menu is made from. Each group that has
 * libraries gets a header, followed by those of its libraries that have a URL; each library is
 * marked active when its URL matches the active library's. A fixed tail of separator, version item
 * and open item ends the list, and KLVersionTitle formats the text passed in as versionTitle.
 */
#include "menu/KLMenuModel.h"

#include <QCoreApplication>

namespace velmora {

bool KLIsActiveLibraryURL(const QUrl &url, const std::optional<QUrl> &activeLibraryURL)
{
  // With no active library, or an empty URL for it, no entry is marked active, not even one whose
  // own URL is empty.
  if (!activeLibraryURL || activeLibraryURL->isEmpty())
    return false;
  return url.adjusted(QUrl::StripTrailingSlash) == activeLibraryURL->adjusted(QUrl::StripTrailingSlash);
}

QString KLVersionTitle(const std::optional<QString> &displayVersion, const std::optional<QString> &buildVersion)
{
  return QStringLiteral("Version %1 (%2)")
      .arg(displayVersion.value_or(QStringLiteral("null")), buildVersion.value_or(QStringLiteral("null")));
}

QList<KLMenuEntry> KLBuildMenuModel(const QList<KLSharedLibraryGroup> &groups,
                                    const std::optional<QUrl> &activeLibraryURL, const QString &versionTitle)
{
  QList<KLMenuEntry> entries;
  for (const KLSharedLibraryGroup &group : groups) {
    if (group.libraries().isEmpty())
      continue;
    entries.append({KLMenuEntry::Kind::header, group.name()});
    for (const KLSharedLibraryInfo &library : group.libraries()) {
      const std::optional<QUrl> url = library.libraryURL();
      if (!url)
        continue;
      entries.append({KLMenuEntry::Kind::library, library.name(), *url, KLIsActiveLibraryURL(*url, activeLibraryURL),
                      url->toLocalFile()});
    }
  }
  entries.append({KLMenuEntry::Kind::separator});
  entries.append({KLMenuEntry::Kind::version, versionTitle});
  //: Menu item title
  entries.append({KLMenuEntry::Kind::openVelmora, QCoreApplication::translate("VelmoraMenu", "Open Velmora")});
  return entries;
}

} // namespace velmora
