/*
 * Splits, joins and extends slash-separated path text, and answers questions about local file URLs
 * through stat, access, realpath and Qt's file classes. The text helpers build on one another:
 * rl_pathComponents feeds rl_containsPath, which both rl_relativePathForBasePath and
 * rl_containsURL rely on, and extensionDot finds the dot for both extension helpers. The type
 * lookup reads one process-wide resolver held in an RLSynchronized. setTypeIdentifierResolver
 * replaces it, typeIdentifier reads it on every call, and Qt's MIME database answers when it is
 * empty.
 */
#include "foundation/files/RLPathUtilities.h"

#include "foundation/core/RLSynchronized.h"
#include "foundation/files/RLStandardPaths.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QMimeDatabase>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <syslog.h>

namespace velmora {

QStringList rl_pathComponents(const QString &path)
{
  QStringList components;
  // An empty path gives an empty list, not a list holding "/".
  if (path.isEmpty())
    return components;
  if (path.startsWith(u'/'))
    components.append(QStringLiteral("/"));
  const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
  components.append(parts);
  // "/a/b/" gives ["/", "a", "b", "/"]. The size test keeps "/" alone from yielding two "/"
  // components, and the parts test makes "//" give only one.
  if (path.size() > 1 && path.endsWith(u'/') && !parts.isEmpty())
    components.append(QStringLiteral("/"));
  return components;
}

QString rl_stringWithPathComponents(const QStringList &components)
{
  QString out;
  for (const QString &component : components) {
    // The "/" markers vanish and every other component gets one leading "/", so ["a", "b"] joins
    // to "/a/b": a relative list comes back absolute.
    if (component == QLatin1String("/"))
      continue;
    out += u'/' + component;
  }
  return out.isEmpty() ? QStringLiteral("/") : out;
}

QString rl_stringByAppendingPathComponent(const QString &path, const QString &component)
{
  // Either side empty returns the other side unchanged.
  if (path.isEmpty())
    return component;
  if (component.isEmpty())
    return path;
  QString base = path;
  // Trailing slashes are dropped, but the root "/" is kept because of the size test.
  while (base.size() > 1 && base.endsWith(u'/'))
    base.chop(1);
  QString rest = component;
  while (rest.startsWith(u'/'))
    rest.remove(0, 1);
  // Without this case the root would produce "//x". Example: "/usr/" with "/bin" gives "/usr/bin",
  // and "/" with "x" gives "/x".
  if (base == QLatin1String("/"))
    return base + rest;
  return base + u'/' + rest;
}

QString rl_stringByPrependingPathComponent(const QString &path, const QString &component)
{
  // The arguments swap roles here: `component` is the base and `path` is appended after it.
  return rl_stringByAppendingPathComponent(component, path);
}

QString rl_stringByAppendingPathComponents(const QString &path, const QStringList &components)
{
  QString out = path;
  // Each step trims the slashes at the seam, and an empty component leaves the text unchanged.
  for (const QString &component : components)
    out = rl_stringByAppendingPathComponent(out, component);
  return out;
}

namespace {

// Position of the extension's dot in the last component, or -1.
qsizetype extensionDot(const QString &path)
{
  qsizetype end = path.size();
  // Trailing slashes are ignored, so "a.txt/" still has an extension. The test end > 1 never
  // strips the first character.
  while (end > 1 && path.at(end - 1) == u'/')
    --end;
  // Both searches run backwards from the last real character. With no slash, slash is -1, so slash
  // + 1 is 0.
  const qsizetype slash = path.lastIndexOf(u'/', end - 1);
  const qsizetype dot = path.lastIndexOf(u'.', end - 1);
  // "/x/.bashrc" gives slash 2 and dot 3, so it returns -1. "a.txt" gives slash -1 and dot 1, so
  // it returns 1. A dot found in an earlier component is below slash and also rejected.
  if (dot <= slash + 1 || dot == end - 1)
    return -1; // no dot, a leading dot, or a trailing dot
  return dot;
}

} // namespace

QString rl_pathExtension(const QString &path)
{
  const qsizetype dot = extensionDot(path);
  if (dot < 0)
    return {};
  // End is computed again so the extension excludes trailing slashes: "/d/a.tar.gz/" gives "gz".
  qsizetype end = path.size();
  while (end > 1 && path.at(end - 1) == u'/')
    --end;
  return path.mid(dot + 1, end - dot - 1);
}

QString rl_stringByAppendingStringBeforePathExtension(const QString &path, const QString &text)
{
  const qsizetype dot = extensionDot(path);
  if (dot < 0)
    return path + text;
  // Only the last extension moves: "a.tar.gz" with " 2" gives "a.tar 2.gz".
  return path.left(dot) + text + u'.' + rl_pathExtension(path);
}

bool rl_containsPath(const QString &base, const QString &path)
{
  // This rejects by length before any splitting is done.
  if (path.size() < base.size())
    return false;
  QStringList r = rl_pathComponents(base);
  QStringList p = rl_pathComponents(path);
  // The trailing "/" marker is removed so "/a/" and "/a" compare equal. The size test keeps the
  // root's lone "/", and that lone component matches any absolute path.
  if (r.size() > 1 && r.last() == QLatin1String("/"))
    r.removeLast();
  if (p.size() > 1 && p.last() == QLatin1String("/"))
    p.removeLast();
  if (p.size() < r.size())
    return false;
  // The prefix is compared by whole components, so "/ab" does not lie inside "/a".
  for (qsizetype i = 0; i < r.size(); ++i)
    if (r.at(i) != p.at(i))
      return false;
  return true;
}

std::optional<QString> rl_relativePathForBasePath(const QString &path, const QString &base)
{
  if (!rl_containsPath(base, path))
    return std::nullopt;
  // The base's length is skipped, plus one separator when the base has none. Base "/a" with path
  // "/a/b" skips 3 and gives "b"; base "/a/" also skips 3; path "/a" itself gives "".
  qsizetype skip = base.size();
  if (!base.endsWith(u'/') && skip < path.size() && path.at(skip) == u'/')
    ++skip;
  return path.mid(skip);
}

bool rl_isPathInTrash(const QString &path)
{
  // A trash component anywhere in the path counts, not only the last one.
  for (const QString &component : rl_pathComponents(path))
    if (component == QLatin1String(".Trash") || component == QLatin1String(".Trashes") ||
        component.startsWith(QLatin1String(".Trash-")))
      return true;
  return false;
}

namespace {

std::optional<QString> canonical(const QString &path)
{
  // realpath resolves links, "." and "..". It fails, giving nullopt, when the item does not exist.
  char resolved[PATH_MAX];
  if (!::realpath(QFile::encodeName(path).constData(), resolved))
    return std::nullopt;
  return QFile::decodeName(resolved);
}

QString trimmedPath(const QUrl &url)
{
  // A URL that is not a file URL is compared by its path part.
  QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
  // Only one trailing slash is removed.
  if (path.size() > 1 && path.endsWith(u'/'))
    path.chop(1);
  return path;
}

using TypeResolver = std::function<std::optional<QString>(const QString &)>;
// One resolver serves the whole process; an empty function means none is installed.
RLSynchronized<TypeResolver> g_typeResolver;

} // namespace

bool rl_containsURL(const QUrl &url, const std::optional<QUrl> &other)
{
  if (!other || !url.isLocalFile() || !other->isLocalFile())
    return false;
  const auto folder = canonical(url.toLocalFile());
  const auto item = canonical(other->toLocalFile());
  // The same item after resolution is not contained, although rl_containsPath would call it
  // contained.
  if (!folder || !item || *folder == *item)
    return false;
  return rl_containsPath(*folder, *item);
}

bool RLURL::isEqualByPath(const QUrl &url, const std::optional<QUrl> &other)
{
  if (!other)
    return false;
  // Only text is compared, with no resolution, so a link and its target, or paths with ".",
  // compare unequal.
  return trimmedPath(url) == trimmedPath(*other);
}

bool RLURL::isEqualByPath(const std::optional<QUrl> &url, const std::optional<QUrl> &other)
{
  if (!url && !other)
    return true;
  if (!url || !other)
    return false;
  return isEqualByPath(*url, other);
}

qint64 RLURL::fileSize(const QUrl &url)
{
  if (!url.isLocalFile())
    return 0;
  // Folders have no file size (their st_size is the file system's bookkeeping, not content).
  struct stat st = {};
  // stat follows links, so a link reports its target's size. A failed stat gives 0.
  if (::stat(QFile::encodeName(url.toLocalFile()).constData(), &st) != 0 || S_ISDIR(st.st_mode))
    return 0;
  return qint64(st.st_size);
}

bool RLURL::fileExists(const QUrl &url)
{
  // F_OK tests existence only. The check follows links, so a broken link counts as missing.
  return url.isLocalFile() && ::access(QFile::encodeName(url.toLocalFile()).constData(), F_OK) == 0;
}

bool RLURL::isDirectory(const QUrl &url)
{
  if (!url.isLocalFile())
    return false;
  struct stat st = {};
  return ::stat(QFile::encodeName(url.toLocalFile()).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RLURL::isInTrash(const QUrl &url)
{
  if (url.scheme() != QLatin1String("file"))
    return false;
  // rl_containsURL resolves both paths, so the trash folder itself is not in the trash, and a
  // missing trash folder gives false.
  return rl_containsURL(QUrl::fromLocalFile(RLStandardFolderPath(RLStandardFolder::Trash)), url);
}

void RLURL::setTypeIdentifierResolver(std::function<std::optional<QString>(const QString &path)> resolver)
{
  g_typeResolver.set(std::move(resolver));
}

std::optional<QString> RLURL::typeIdentifier(const QUrl &url)
{
  // The path is taken before the check, so for a URL that is not a file URL the log shows an empty
  // path.
  const QString path = url.toLocalFile();
  if (!url.isLocalFile() || !QFileInfo::exists(path)) {
    syslog(LOG_ERR, "error retrieving attributes for %s: %s", path.toUtf8().constData(), "No such file or directory");
    return std::nullopt;
  }
  // The resolver is called through a local copy, so a concurrent setTypeIdentifierResolver cannot
  // replace it mid-call.
  const TypeResolver resolver = g_typeResolver.get();
  if (resolver)
    return resolver(path);
  return QMimeDatabase().mimeTypeForFile(path).name();
}

std::optional<QDateTime> RLURL::creationDate(const QUrl &url)
{
  const QFileInfo info(url.toLocalFile());
  // A URL that is not a file URL gets an invalid date, so it is logged and gives nullopt.
  const QDateTime birth = url.isLocalFile() ? info.birthTime() : QDateTime();
  if (!birth.isValid()) {
    syslog(LOG_ERR, "error retrieving attributes for %s: %s", url.toLocalFile().toUtf8().constData(),
           info.exists() ? "the file system records no creation date" : "No such file or directory");
    return std::nullopt;
  }
  return birth;
}

void RLURL::enumerateContents(const QUrl &url, const std::function<void(const QUrl &)> &body)
{
  // `body` always sees the URL itself first, even a missing item or one that is not a file.
  body(url);
  if (!url.isLocalFile())
    return;
  struct stat st = {};
  // stat follows a link, so a URL that is itself a link to a folder is walked. Links found below
  // are listed but not entered, since FollowSymlinks is not passed.
  if (::stat(QFile::encodeName(url.toLocalFile()).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
    return;
  QDirIterator it(url.toLocalFile(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext())
    body(QUrl::fromLocalFile(it.next()));
}

} // namespace velmora
