#include "stores/simple/KLSimpleStoreLoading.h"

#include "stores/simple/KLSimpleAsset.h"
#include "stores/simple/KLSimpleLibraryStore.h"

#include "foundation/core/RLStringUtils.h"
#include "foundation/defaults/RLLocalizedString.h"
#include "librarystore/drops/KLImportPathChecker.h"

#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>

namespace velmora {

namespace {

// The files below a folder, or the file itself.
QStringList filesAt(const QString &path)
{
  if (!QFileInfo(path).isDir())
    return {path};
  QStringList files;
  QDirIterator walk(path, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (walk.hasNext())
    files.append(walk.next());
  std::sort(files.begin(), files.end());
  return files;
}

} // namespace

KLSimpleStoreLoad KLLoadSimpleLibraryStore(const QList<QUrl> &urls, const std::optional<QUrl> &destinationLibraryURL)
{
  const KLLibraryDescriptor descriptor(UUIDString(), urls.isEmpty() ? QUrl() : urls.first(),
                                       RLLocalizedString(QStringLiteral("Import"), QString()));
  KLSimpleStoreLoad load{KLSimpleLibraryStore::make(descriptor), {}};
  const KLImportPathChecker checker(destinationLibraryURL);
  for (const QUrl &url : urls) {
    for (const QString &path : filesAt(url.toLocalFile())) {
      const QUrl file = QUrl::fromLocalFile(path);
      if (RLResult<> admitted = checker.checkPhoto(file); !admitted) {
        load.rejectedFiles.emplace_back(file, admitted.error());
        continue;
      }
      RLResult<std::shared_ptr<KLSimpleAsset>> asset = KLSimpleAsset::make(load.store, file);
      if (!asset) {
        load.rejectedFiles.emplace_back(file, asset.error());
        continue;
      }
      load.store->addAsset(*asset);
    }
  }
  return load;
}

} // namespace velmora
