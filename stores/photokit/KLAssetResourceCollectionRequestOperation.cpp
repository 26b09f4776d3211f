/*
 * Gathers every resource of one photo-framework asset into a KLAssetResourceCollection by running
 * one KLAssetResourceRequestOperation per resource as a sub-operation. Before each request it
 * picks a file name from the resource's type name and extension, numbered when that name is
 * already used by an earlier resource in this run or already exists in the destination folder. The
 * set of used names is shared across the loop in perform(), so names are reserved in the order the
 * lister returns resources. With skipErrors, a failed resource is logged and left out of the
 * collection. Without it, the first failure is rethrown.
 */
#include "stores/photokit/KLAssetResourceCollectionRequestOperation.h"

#include "stores/photokit/KLAssetResourceRequestOperation.h"

#include "appfoundation/helpers/KLNameHelpers.h"
#include "appfoundation/photokit/KLPhotoKitTypes.h"
#include "foundation/files/RLFileManager.h"
#include "platform/uniformtypes/UniformTypeTable.h"

#include <QFileInfo>

namespace velmora {

namespace {

// Names are compared as a file system that ignores case would.
QString nameKey(const QString &name)
{
  // Case folding makes "Photo.HEIC" and "photo.heic" the same key, so they cannot take one file on
  // a case-insensitive disk.
  return name.toCaseFolded();
}

} // namespace

KLAssetResourceCollectionRequestOperation::KLAssetResourceCollectionRequestOperation(
    std::shared_ptr<const PHAsset> asset, std::optional<QUrl> destinationURL, bool isNetworkAccessAllowed,
    bool isICloudLibrary, bool skipErrors)
    : KLOperation("KLAssetResourceCollectionRequestOperation"), m_asset(std::move(asset)),
      m_destinationURL(std::move(destinationURL)), m_isNetworkAccessAllowed(isNetworkAccessAllowed),
      m_isICloudLibrary(isICloudLibrary), m_skipErrors(skipErrors),
      m_resourceLister(&PHAssetResource::assetResourcesForAsset)
{}

std::shared_ptr<KLAssetResourceCollection> KLAssetResourceCollectionRequestOperation::perform()
{
  logDebugBlock([this] {
    return QStringLiteral("Collecting resources for asset ") +
           (m_asset ? m_asset->description() : QStringLiteral("null"));
  });
  // A null asset yields no resources, and the result is an empty collection.
  const QList<PHAssetResource> assetResources = m_asset ? m_resourceLister(*m_asset) : QList<PHAssetResource>();
  if (m_destinationURL) {
    // The folder is made before any resource is requested, so a failure here ends the operation
    // before anything is fetched.
    if (RLResult<> made =
            RLFileManager::rl_currentThreadFileManager().rl_createDirectoryAtPath(m_destinationURL->toLocalFile());
        !made)
      throw RLErrorException(made.error());
  }
  QList<KLAssetResourceDataPtr> resources;
  QSet<QString> usedNames;
  for (const PHAssetResource &resource : assetResources) {
    // A null result only occurs for an error skipped under skipErrors, and such a resource is
    // simply absent from the collection.
    if (KLAssetResourceDataPtr data = requestResourceData(resource, usedNames))
      resources.append(std::move(data));
  }
  auto collection = std::make_shared<KLAssetResourceCollection>(std::move(resources));
  // The result is also stored in a synchronized field, so assetResourceCollection() can be read
  // from other threads.
  setAssetResourceCollection(collection);
  return collection;
}

std::shared_ptr<KLAssetResourceData>
KLAssetResourceCollectionRequestOperation::requestResourceData(const PHAssetResource &resource,
                                                               QSet<QString> &usedNames)
{
  try {
    // The name is reserved even when reading into memory, so in-memory resources also get distinct
    // names.
    const std::optional<QString> filename = uniqueFilename(resource, usedNames);
    std::optional<QUrl> destinationFile;
    if (m_destinationURL && filename)
      destinationFile = KLRelativeURLWithFilename(*m_destinationURL, *filename);
    // No name is left after 10000 tries, or the destination refuses the name; both are reported
    // the same way.
    if (!filename || (m_destinationURL && !destinationFile))
      throw RLErrorException(RLError::errorWithDescription(
          QStringLiteral("No file name inside the destination folder for ") + resource.description()));
    auto request = std::make_shared<KLAssetResourceRequestOperation>(
        resource, destinationFile, m_isNetworkAccessAllowed, false, m_isICloudLibrary);
    performSubOperation(request, qint64(0));
    const std::shared_ptr<KLAssetResourceData> data = request->assetResourceData();
    if (!data)
      throw RLErrorException(RLError::errorWithDescription(QStringLiteral("No asset resource spec returned for ") +
                                                           resource.description()));
    // The collection records the unique name chosen here, e.g. "Photo 2.heic", not the resource's
    // original file name.
    data->setFilename(*filename);
    data->setUniformTypeIdentifier(resource.uniformTypeIdentifier());
    return data;
  } catch (const RLErrorException &exception) {
    // Only RLErrorException is caught here; other exceptions pass through even with skipErrors
    // set.
    if (!m_skipErrors)
      throw;
    logDebugBlock([&] {
      return QStringLiteral("An error occurred retrieving resource of type %1: %2")
          .arg(KLAssetResourceTypeDescription(resource.type()), exception.error().longDescription());
    });
    return nullptr;
  }
}

QString KLAssetResourceCollectionRequestOperation::resourceFilename(const PHAssetResource &resource)
{
  const QString name = KLAssetResourceTypeDescription(resource.type());
  const QString extension = UniformTypeTable::shared().preferredExtension(resource.uniformTypeIdentifier());
  // A type identifier with no known extension leaves the bare type name, with no trailing dot.
  return extension.isEmpty() ? name : name + QLatin1Char('.') + extension;
}

std::optional<QString> KLAssetResourceCollectionRequestOperation::uniqueFilename(const PHAssetResource &resource,
                                                                                 QSet<QString> &usedNames) const
{
  // The name is made of a type's name and extension, never of anything the library names a file; a separator in
  // it still must not reach another folder.
  QString base = resourceFilename(resource);
  // Replacing '/' keeps the name a single path component inside the destination folder.
  base.replace(QLatin1Char('/'), QLatin1Char(':'));
  // Reading into memory has no folder, so only names used earlier in this run count as taken.
  const QString folder = m_destinationURL ? m_destinationURL->toLocalFile() : QString();
  for (qint64 number = 1; number <= 10000; ++number) {
    const QString candidate =
        number == 1 ? base : KLAppendingStringBeforePathExtension(base, QLatin1Char(' ') + QString::number(number));
    if (usedNames.contains(nameKey(candidate)))
      continue;
    if (!folder.isEmpty()) {
      const QFileInfo existing(folder + QLatin1Char('/') + candidate);
      // A dangling symbolic link also counts as taken, since writing through it would land
      // elsewhere.
      if (existing.exists() || existing.isSymLink())
        continue;
    }
    usedNames.insert(nameKey(candidate));
    return candidate;
  }
  return std::nullopt;
}

} // namespace velmora
