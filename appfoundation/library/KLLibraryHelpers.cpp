/*
 * Path and URL helpers built on KLPathOfURL's form: the local path, or the URL's path, without
 * trailing slashes; the rest work on that text, and only kl_fileExists, kl_isEqualByPath and
 * KLCanonicalPath read the disk.
 */
#include "appfoundation/library/KLLibraryHelpers.h"

#include "platform/systemfacts/SystemFacts.h"

#include <QDir>
#include <QFileInfo>

namespace velmora {

QString KLPathOfURL(const QUrl &url)
{
  QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
  while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
    path.chop(1);
  return path;
}

QUrl KLURLByAppendingPathComponent(const QUrl &url, const QString &component)
{
  const QString base = KLPathOfURL(url);
  // At the root no second slash is added: "/" and "x" give "/x".
  return QUrl::fromLocalFile(base == QLatin1String("/") ? base + component : base + QLatin1Char('/') + component);
}

QUrl KLURLByDeletingLastPathComponent(const QUrl &url)
{
  const QString path = KLPathOfURL(url);
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  // "/a" and a path with no slash both give "/".
  return QUrl::fromLocalFile(slash <= 0 ? QStringLiteral("/") : path.left(slash));
}

QString KLNameWithoutExtension(const QUrl &url)
{
  const QString name = QFileInfo(KLPathOfURL(url)).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // A leading dot is no extension: ".hidden" stays whole.
  return dot > 0 ? name.left(dot) : name;
}

QString KLPathExtension(const QUrl &url)
{
  const QString name = QFileInfo(KLPathOfURL(url)).fileName();
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot > 0 ? name.mid(dot + 1) : QString();
}

bool kl_fileExists(const QUrl &url)
{
  return url.isLocalFile() && QFileInfo::exists(KLPathOfURL(url));
}

bool kl_isEqualByPath(const QUrl &url, const QUrl &other)
{
  if (other.isEmpty())
    return false;
  const QString a = QDir::cleanPath(KLPathOfURL(url));
  const QString b = QDir::cleanPath(KLPathOfURL(other));
  // A case-insensitive mismatch is unequal on any volume, so the volume is looked up only for
  // paths differing in case alone.
  if (a.compare(b, Qt::CaseInsensitive) != 0)
    return false;
  if (a == b)
    return true;
  const std::optional<systemfacts::VolumeFacts> volume = systemfacts::volumeFactsForPath(a);
  return !volume || !volume->isCaseSensitive;
}

QString KLCanonicalPath(const QString &path)
{
  // canonicalFilePath is empty for a missing item, hence the fallback.
  const QString canonical = QFileInfo(path).canonicalFilePath();
  return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : canonical;
}

} // namespace velmora
