/*
 * Treats file URLs as plain path strings. KLPathOfURL strips trailing slashes, and the other URL
 * helpers build on it without touching the disk. KLCanonicalPath is the exception: it asks the
 * file system and falls back to a cleaned path.
 */
#include "appfoundation/helpers/KLLibraryHelpers.h"

#include <QDir>
#include <QFileInfo>

namespace velmora {

QString KLPathOfURL(const QUrl &url)
{
  QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
  // The size test keeps "/" itself; "/a/b//" becomes "/a/b".
  while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
    path.chop(1);
  return path;
}

QUrl KLURLByAppendingPathComponent(const QUrl &url, const QString &component)
{
  const QString base = KLPathOfURL(url);
  // The root is joined without a second slash, giving "/name" rather than "//name".
  return QUrl::fromLocalFile(base == QLatin1String("/") ? base + component : base + QLatin1Char('/') + component);
}

QUrl KLURLByDeletingLastPathComponent(const QUrl &url)
{
  const QString path = KLPathOfURL(url);
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  // A slash at 0 or none at all yields the root: both "/a" and "a" give "/".
  return QUrl::fromLocalFile(slash <= 0 ? QStringLiteral("/") : path.left(slash));
}

QString KLNameWithoutExtension(const QUrl &url)
{
  const QString name = QFileInfo(KLPathOfURL(url)).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // A dot at 0 starts no extension, so ".hidden" keeps its whole name.
  return dot > 0 ? name.left(dot) : name;
}

QString KLPathExtension(const QUrl &url)
{
  const QString name = QFileInfo(KLPathOfURL(url)).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot > 0 ? name.mid(dot + 1) : QString();
}

QString KLCanonicalPath(const QString &path)
{
  const QString canonical = QFileInfo(path).canonicalFilePath();
  // canonicalFilePath is empty when the item does not exist, so a missing item gets the absolute,
  // cleaned path instead.
  return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : canonical;
}

} // namespace velmora
