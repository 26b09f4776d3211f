// The files of assets and reading them.
#include "platform/photos/PHAssetResource.h"

#include "foundation/core/RLAtomicFile.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/dispatch/RLDispatchQueue.h"
#include "platform/photolibrary/MediaMetadata.h"
#include "platform/photos/PhotosCore_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

using namespace photos_detail;

namespace {

// Uses the render file's own extension, falling back to mov or jpg; "/x/abc.heic" gives
// "FullSizeRender.heic".
QString renderName(const QString &path, bool video)
{
  const QString extension = QFileInfo(path).suffix();
  return QStringLiteral("FullSizeRender.") +
         (extension.isEmpty() ? (video ? QStringLiteral("mov") : QStringLiteral("jpg")) : extension);
}

// The RAW of a RAW + JPEG pair lies beside the original as "<uuid>_4.<its extension>"; the extension is the
// RAW's own, so it is found in the folder.
QString alternatePath(const QString &library, const AssetRecord &record)
{
  const QString base = record.uuid + QStringLiteral("_4.");
  // Only the folder of this path is used; the file name passed in is not looked up.
  const QString folder = photolibrary::bundlepaths::originalPath(library, record.directory, base + QStringLiteral("x"));
  if (folder.isEmpty())
    return {};
  const QDir dir(QFileInfo(folder).absolutePath());
  // Returns the path of the first file in the listing that matches "<uuid>_4.*"; no match gives an
  // empty path.
  for (const QString &name : dir.entryList({base + QLatin1Char('*')}, QDir::Files))
    return photolibrary::bundlepaths::originalPath(library, record.directory, name);
  return {};
}

QString typeForExtension(const QString &path, const QString &fallback)
{
  // Paths without a known extension get the fallback type.
  const QString type = photolibrary::typeIdentifierForExtension(QFileInfo(path).suffix());
  return type.isEmpty() ? fallback : type;
}

} // namespace

QList<PHAssetResource> PHAssetResource::assetResourcesForAsset(const PHAsset &asset)
{
  QList<PHAssetResource> out;
  const auto &core = Access::core(asset);
  // An asset without a core has no resources.
  if (!core)
    return out;
  AssetRecord record = Access::fields(asset).record;
  // The asset's own answers for the main file override the stored record, so the original's path
  // and presence match what the asset reports.
  record.originalPath = asset.mainFileURL();
  record.originalExists = asset.mainFileExists();
  const QString library = core->path();
  QList<photolibrary::ResourceRecord> rows;
  // If the reader or the query fails, rows stay empty and the original is still listed from the
  // record below.
  if (auto reader = core->reader())
    if (auto read = (*reader)->resources(record))
      rows = *read;
  const QString identifier = asset.localIdentifier();
  const bool video = record.kind == 1;
  auto add = [&](PHAssetResourceType type, const QString &typeIdentifier, const QString &name, const QString &path,
                 const QString &fingerprint, qint64 width, qint64 height, qint64 size) {
    PHAssetResource resource;
    Access::fill(resource, type, identifier, typeIdentifier, name, path, fingerprint, library, width, height, size);
    out.append(resource);
  };
  // The original first, then what the library keeps beside it, in the library's order.
  auto addOriginal = [&](const QString &fingerprint, qint64 size) {
    // Original type, name and size fall back to the current ones when the original fields are
    // empty or zero.
    add(video ? PHAssetResourceTypeVideo : PHAssetResourceTypePhoto,
        record.originalTypeIdentifier.isEmpty() ? record.typeIdentifier : record.originalTypeIdentifier,
        record.originalFilename.isEmpty() ? record.filename : record.originalFilename, record.originalPath, fingerprint,
        record.originalWidth ? record.originalWidth : record.width,
        record.originalHeight ? record.originalHeight : record.height, size);
  };
  bool originalListed = false;
  for (const photolibrary::ResourceRecord &r : rows) {
    // Only the first row with version 0 and data store subtype 1 is taken as the original; later
    // such rows are ignored.
    if (r.version == 0 && r.dataStoreSubtype == 1 && !originalListed) {
      addOriginal(r.fingerprint, r.dataLength);
      originalListed = true;
    }
  }
  // Every asset has an original: without its row (an older layout, a damaged library) it is still listed, with
  // what the file tells, and shows as missing when the file is not there.
  if (!originalListed && (!record.filename.isEmpty() || !record.originalPath.isEmpty()))
    addOriginal(QString(), record.originalExists ? QFileInfo(record.originalPath).size() : 0);
  for (const photolibrary::ResourceRecord &r : rows) {
    if (r.dataStoreSubtype == 17) {
      const QString path = alternatePath(library, record);
      const QString extension = QFileInfo(path).suffix();
      // The name is the original's base name with the found file's extension; when no file is
      // found the path is empty and the name has no extension.
      add(PHAssetResourceTypeAlternatePhoto, typeForExtension(path, QStringLiteral("public.camera-raw-image")),
          QFileInfo(record.originalFilename).completeBaseName() +
              (extension.isEmpty() ? QString() : QLatin1Char('.') + extension),
          path, r.fingerprint, record.originalWidth, record.originalHeight, r.dataLength);
    } else if (r.version == 2 && !r.path.isEmpty()) {
      // A render of a video is the full-size video; of a photo, its picture, or the video of an edited live photo.
      const bool movie = video || r.resourceType == 1;
      // A video asset gives FullSizeVideo; a photo row with resource type 1 gives
      // FullSizePairedVideo; otherwise FullSizePhoto.
      add(video   ? PHAssetResourceTypeFullSizeVideo
          : movie ? PHAssetResourceTypeFullSizePairedVideo
                  : PHAssetResourceTypeFullSizePhoto,
          typeForExtension(r.path, movie ? QStringLiteral("com.apple.quicktime-movie") : QStringLiteral("public.jpeg")),
          renderName(r.path, movie), r.path, r.fingerprint, record.width, record.height, r.dataLength);
    }
  }
  if (record.hasAdjustments) {
    const QString path = photolibrary::bundlepaths::adjustmentDataPath(library, record.uuid);
    // Adjustment data is listed only when its file exists.
    if (!path.isEmpty() && QFileInfo(path).isFile())
      add(PHAssetResourceTypeAdjustmentData, QStringLiteral("com.apple.property-list"),
          QStringLiteral("Adjustments.plist"), path, QString(), 0, 0, 0);
  }
  // A live photo's video is listed even when its file is gone: it then shows as missing.
  const QString paired = asset.fileURLForVideoComplementFile();
  if (!paired.isEmpty()) {
    const QFileInfo pairedFile(paired);
    add(PHAssetResourceTypePairedVideo, QStringLiteral("com.apple.quicktime-movie"),
        QFileInfo(record.originalFilename.isEmpty() ? record.filename : record.originalFilename).completeBaseName() +
            QStringLiteral(".mov"),
        paired, QString(), record.width, record.height, pairedFile.isFile() ? pairedFile.size() : 0);
  }
  return out;
}

bool PHAssetResource::isLocallyAvailable() const
{
  // An empty path, a directory or a missing file all count as not available.
  return !m_fileURL.isEmpty() && QFileInfo(m_fileURL).isFile();
}

QString PHAssetResource::description() const
{
  return QStringLiteral("<PHAssetResource type=%1 asset=%2 filename=%3 uti=%4>")
      .arg(qint64(m_type))
      .arg(m_assetLocalIdentifier, m_originalFilename, m_uniformTypeIdentifier);
}

namespace photos_detail {

void Access::fill(PHAssetResource &resource, PHAssetResourceType type, const QString &assetIdentifier,
                  const QString &typeIdentifier, const QString &originalFilename, const QString &fileURL,
                  const QString &fingerprint, const QString &libraryPath, qint64 width, qint64 height, qint64 size)
{
  resource.m_type = type;
  resource.m_assetLocalIdentifier = assetIdentifier;
  resource.m_uniformTypeIdentifier = typeIdentifier;
  resource.m_originalFilename = originalFilename;
  resource.m_fileURL = fileURL;
  resource.m_fingerprint = fingerprint;
  resource.m_libraryPath = libraryPath;
  resource.m_pixelWidth = width;
  resource.m_pixelHeight = height;
  // A recorded size of 0 or less is replaced by the file's size; a missing file then gives 0.
  resource.m_fileSize = size > 0 ? size : (fileURL.isEmpty() ? 0 : QFileInfo(fileURL).size());
}

} // namespace photos_detail

// ---------------------------------------------------------------------------------------------------------------

namespace {

// The first id handed out is 1.
std::atomic<PHAssetResourceDataRequestID> g_nextRequest{1};

// Holds the cancel flag of each running request; finished requests are removed, so cancelling an
// unknown or finished id does nothing.
RLSynchronized<QHash<PHAssetResourceDataRequestID, std::shared_ptr<std::atomic<bool>>>> &requests()
{
  static RLSynchronized<QHash<PHAssetResourceDataRequestID, std::shared_ptr<std::atomic<bool>>>> table;
  return table;
}

std::pair<PHAssetResourceDataRequestID, std::shared_ptr<std::atomic<bool>>> newRequest()
{
  // The id comes from an atomic increment, so concurrent requests get distinct ids.
  const PHAssetResourceDataRequestID id = g_nextRequest++;
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  // The flag is registered before the work is queued, so a cancel right after the request returns
  // is seen.
  requests().write([&](auto &table) { table.insert(id, cancelled); });
  return {id, cancelled};
}

void endRequest(PHAssetResourceDataRequestID id)
{
  requests().write([&](auto &table) { table.remove(id); });
}

RLError cancelledError()
{
  return photosError(PHPhotosErrorUserCancelled, QStringLiteral("The request was cancelled"));
}

// Opens a resource's file for reading: a regular file inside its library, never a device or a pipe.
RLResult<RLFileDescriptor> openResource(const PHAssetResource &resource)
{
  const QString path = resource.privateFileURL();
  if (path.isEmpty())
    return RLFailure(
        photosError(PHPhotosErrorMissingResource,
                    QStringLiteral("The resource %1 has no file in the library").arg(resource.originalFilename())));
  // O_NONBLOCK keeps the open from waiting on a pipe with no writer; it is cleared once the file
  // is known to be regular.
  RLFileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd)
    return RLFailure(photosError(PHPhotosErrorMissingResource,
                                 QStringLiteral("The file of resource %1 is missing").arg(resource.originalFilename()),
                                 RLPOSIXErrorWithPath(errno, path)));
  struct stat st
  {};
  // Directories, devices and pipes fail here with InvalidResource; a missing file or failed open
  // failed above with MissingResource.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return RLFailure(
        photosError(PHPhotosErrorInvalidResource,
                    QStringLiteral("The file of resource %1 is not a regular file").arg(resource.originalFilename())));
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Reads the file in chunks; answers a failure, the cancellation, or success.
RLResult<> readChunks(const PHAssetResource &resource, const std::atomic<bool> &cancelled,
                      const std::function<RLResult<>(const char *data, qint64 size)> &chunk,
                      const std::function<void(double)> &progress)
{
  auto fd = openResource(resource);
  if (!fd)
    return RLFailure(fd.error());
  struct stat st
  {};
  ::fstat(fd->get(), &st);
  // st starts zeroed, so if fstat fails total is 0 and no progress is reported.
  const qint64 total = qint64(st.st_size);
  qint64 done = 0;
  QByteArray buffer(1 << 20, Qt::Uninitialized);
  for (;;) {
    // Cancellation is checked before each read, so a cancel takes effect at the next chunk
    // boundary.
    if (cancelled)
      return RLFailure(cancelledError());
    const ssize_t n = ::read(fd->get(), buffer.data(), size_t(buffer.size()));
    if (n < 0) {
      // A read interrupted by a signal is retried.
      if (errno == EINTR)
        continue;
      return RLFailure(RLPOSIXErrorWithPath(errno, resource.privateFileURL()));
    }
    if (n == 0)
      return {};
    // A chunk handler's failure ends the read and is returned as is.
    if (auto taken = chunk(buffer.constData(), n); !taken)
      return taken;
    done += n;
    // If each read fills the 1 MiB buffer, a 2.5 MiB file gives chunks of 1, 1 and 0.5 MiB with
    // progress 0.4, 0.8 and 1.0.
    if (progress && total > 0)
      progress(double(done) / double(total));
  }
}

} // namespace

PHAssetResourceManager &PHAssetResourceManager::defaultManager()
{
  // Constructed on first call; the standard makes this initialization thread-safe.
  static PHAssetResourceManager manager;
  return manager;
}

PHAssetResourceDataRequestID
PHAssetResourceManager::requestDataForAssetResource(const PHAssetResource &resource,
                                                    const PHAssetResourceRequestOptions &options,
                                                    std::function<void(const QByteArray &data)> dataReceivedHandler,
                                                    std::function<void(const RLError &error)> completionHandler)
{
  // The id is returned at once while the read runs on the global queue with copies of the resource
  // and options.
  auto [id, cancelled] = newRequest();
  RLDispatchQueue::globalQueue()->async([id, cancelled, resource, options,
                                         dataReceivedHandler = std::move(dataReceivedHandler),
                                         completionHandler = std::move(completionHandler)]() {
    const RLResult<> read = readChunks(
        resource, *cancelled,
        [&](const char *data, qint64 size) -> RLResult<> {
          if (dataReceivedHandler)
            dataReceivedHandler(QByteArray(data, qsizetype(size)));
          return {};
        },
        options.progressHandler);
    // The request leaves the table before its completion runs, so a cancel during the completion
    // has no effect.
    endRequest(id);
    if (completionHandler)
      completionHandler(read.errorOrNone());
  });
  return id;
}

PHAssetResourceDataRequestID
PHAssetResourceManager::writeDataForAssetResource(const PHAssetResource &resource, const QString &fileURL,
                                                  const PHAssetResourceRequestOptions &options,
                                                  std::function<void(const RLError &error)> completionHandler)
{
  auto [id, cancelled] = newRequest();
  RLDispatchQueue::globalQueue()->async(
      [id, cancelled, resource, fileURL, options, completionHandler = std::move(completionHandler)]() {
        auto written = [&]() -> RLResult<> {
          // QFileInfo::exists follows symbolic links, so a dangling link is checked separately and
          // refused too.
          if (QFileInfo::exists(fileURL) || QFileInfo(fileURL).isSymLink())
            return RLFailure(RLError::cocoaError(516, QStringLiteral("A file exists at %1").arg(fileURL))
                                 .withUserInfoValue(NSFilePathErrorKey, fileURL));
          auto file = RLAtomicFile::create(fileURL);
          if (!file)
            return RLFailure(file.error());
          auto read = readChunks(
              resource, *cancelled, [&](const char *data, qint64 size) { return file->write(data, qsizetype(size)); },
              options.progressHandler);
          if (!read)
            return read; // the temporary file goes with the object
          // The file appears only on commit, and commit itself refuses a file that appeared at the
          // path meanwhile.
          return file->commit(RLWriteMode::RefuseExisting);
        }();
        // As for data requests, the id is dropped before the completion is called.
        endRequest(id);
        if (completionHandler)
          completionHandler(written.errorOrNone());
      });
  return id;
}

void PHAssetResourceManager::cancelDataRequest(PHAssetResourceDataRequestID requestID)
{
  // Only a read lock is needed: the flag itself is atomic and the table is not changed.
  requests().read([&](const auto &table) {
    if (const auto it = table.constFind(requestID); it != table.constEnd())
      it.value()->store(true);
  });
}

} // namespace velmora
