#include "sharedlibrarylist/KLLoginItem.h"

#include "foundation/core/RLAtomicFile.h"
#include "foundation/files/RLStandardPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

namespace velmora {

namespace {

// The Exec key's quoting (a quoted argument escapes " ` $ \), then the string type's own escape of each backslash.
QString execValue(const QString &programPath)
{
  QString quoted;
  for (const QChar c : programPath) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
      quoted += QLatin1Char('\\');
    quoted += c;
  }
  quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  // A field code is expanded by the launcher even inside quotes.
  quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

QString KLLoginItemEntryPath()
{
  return RLStandardFolderPath(RLStandardFolder::Config) + QStringLiteral("/autostart/") + KLMenuBundleIdentifier +
         QStringLiteral(".desktop");
}

bool KLLoginItemIsEnabled()
{
  return QFileInfo::exists(KLLoginItemEntryPath());
}

RLResult<> KLSetLoginItemState(KLLoginItemState state, const QString &programPath)
{
  const QString entryPath = KLLoginItemEntryPath();
  if (state == KLLoginItemState::Disabled) {
    if (!QFile::remove(entryPath) && QFileInfo::exists(entryPath))
      return RLFailure(RLPOSIXErrorWithPath(EACCES, entryPath));
    return {};
  }
  // Control characters would end the line and let the rest of the path become keys of the entry.
  if (!QDir::isAbsolutePath(programPath) ||
      std::any_of(programPath.begin(), programPath.end(), [](QChar c) { return c.unicode() < 0x20; }))
    return RLFailure(RLPOSIXErrorWithPath(EINVAL, programPath));
  if (!QDir().mkpath(QFileInfo(entryPath).absolutePath()))
    return RLFailure(RLPOSIXErrorWithPath(EACCES, QFileInfo(entryPath).absolutePath()));
  const QString entry = QStringLiteral("[Desktop Entry]\n"
                                       "Type=Application\n"
                                       "Name=Velmora Menu\n"
                                       "Exec=%1\n"
                                       "Terminal=false\n"
                                       "NoDisplay=true\n"
                                       "X-GNOME-Autostart-enabled=true\n")
                            .arg(execValue(programPath));
  return RLWriteFileAtomically(entryPath, entry.toUtf8(), RLWriteMode::Replace, 0644);
}

} // namespace velmora
