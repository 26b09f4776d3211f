/*
 * Turns dropped files and folders into a simple library store, putting each file either into the
 * store or into the rejected list with its error. Both public loaders run the same walk. The
 * stable variant derives the library and asset identifiers from names instead of random ones, and
 * it passes no destination to the path checker.
 */
#include "stores/simple/KLSimpleStoreLoading.h"

#include "stores/simple/KLSimpleAsset.h"
#include "stores/simple/KLSimpleLibraryStore.h"

#include "foundation/core/RLStringUtils.h"
#include "foundation/defaults/RLLocalizedString.h"
#include "librarystore/drops/KLImportPathChecker.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace velmora {

namespace {

// The files below a folder, or the file itself.
QStringList filesAt(const QString &path)
{
  // Anything that is not a folder, including a missing path, is returned as a single file, so the
  // checker or asset creation can reject it later.
  if (!QFileInfo(path).isDir())
    return {path};
  QStringList files;
  QDirIterator walk(path, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (walk.hasNext())
    files.append(walk.next());
  // Sorted so that files join the store in path order, whatever order the directory walk yields.
  std::sort(files.begin(), files.end());
  return files;
}

} // namespace

namespace {

// Upper-case like the store's fresh identifiers.
QString nameBasedUuid(const QString &name)
{
  static const QUuid space(QStringLiteral("{6c1c3f0e-8d0a-4b53-9a43-5f7d2a8e0b11}"));
  // A version 5 uuid hashes the name within a fixed namespace, so the same name gives the same
  // identifier on every run.
  return QUuid::createUuidV5(space, name).toString(QUuid::WithoutBraces).toUpper();
}

KLSimpleStoreLoad loadStore(const QList<QUrl> &urls, const std::optional<QUrl> &destinationLibraryURL, bool stable)
{
  QString libraryIdentifier = UUIDString();
  if (stable) {
    QStringList paths;
    for (const QUrl &url : urls)
      paths << QFileInfo(url.toLocalFile()).absoluteFilePath();
    // The paths are made absolute and joined in the order given, so the same URLs in a different
    // order give a different library identifier.
    libraryIdentifier = nameBasedUuid(QStringLiteral("library\n") + paths.join(QLatin1Char('\n')));
  }
  // With no URLs the location is an empty URL.
  const KLLibraryDescriptor descriptor(libraryIdentifier, urls.isEmpty() ? QUrl() : urls.first(),
                                       RLLocalizedString(QStringLiteral("Import"), QString()));
  KLSimpleStoreLoad load{KLSimpleLibraryStore::make(descriptor), {}};
  const KLImportPathChecker checker(destinationLibraryURL);
  for (const QUrl &url : urls) {
    for (const QString &path : filesAt(url.toLocalFile())) {
      const QUrl file = QUrl::fromLocalFile(path);
      // A rejected file is recorded and the walk goes on with the next file.
      if (RLResult<> admitted = checker.checkPhoto(file); !admitted) {
        load.rejectedFiles.emplace_back(file, admitted.error());
        continue;
      }
      std::optional<QString> uuid;
      if (stable) {
        // One stat and no time-zone conversion: a local-time file date reads the zone file again for every file.
        struct stat status = {};
        if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
          load.rejectedFiles.emplace_back(file, RLError::POSIXError(errno));
          continue;
        }
        // Combines seconds and nanoseconds into milliseconds. Example: 12 s and 345678901 ns give
        // 12000 + 345 = 12345 ms.
        const qint64 modified = qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
        uuid = nameBasedUuid(QStringLiteral("%1\n%2\n%3")
                                 .arg(QFileInfo(path).absoluteFilePath())
                                 .arg(qint64(status.st_size))
                                 .arg(modified));
      }
      RLResult<std::shared_ptr<KLSimpleAsset>> asset = KLSimpleAsset::make(load.store, file, uuid);
      if (!asset) {
        load.rejectedFiles.emplace_back(file, asset.error());
        continue;
      }
      // With stable identifiers, a file reached through two of the URLs gets the same uuid, and
      // addAsset keeps only the first one.
      load.store->addAsset(*asset);
    }
  }
  return load;
}

} // namespace

KLSimpleStoreLoad KLLoadSimpleLibraryStore(const QList<QUrl> &urls, const std::optional<QUrl> &destinationLibraryURL)
{
  return loadStore(urls, destinationLibraryURL, false);
}

KLSimpleStoreLoad KLLoadSimpleLibraryStoreWithStableIdentifiers(const QList<QUrl> &urls)
{
  return loadStore(urls, std::nullopt, true);
}

} // namespace velmora
