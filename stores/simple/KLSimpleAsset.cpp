/*
 * Builds in-memory assets for files outside any library and answers the asset interface from their
 * held values and resources. One maker starts from a single file URL and puts off reading its
 * capture date and pixel size until a date or size is first read. Another starts from a saved
 * resource collection, copies its metadata map into the values and adds the asset to the store.
 * Resources are filed one per type, and thumbnail, live-photo and video requests go through the
 * local file of the original or current resource. Movie duration and file size are worked out on
 * first read and kept.
 */
#include "stores/simple/KLSimpleAsset.h"

#include "stores/simple/KLSimpleAssetResource.h"
#include "stores/simple/KLSimpleLibraryStore.h"
#include "stores/simple/KLVideoMeasurements.h"

#include "appfoundation/assets/KLAssetResourceCollection.h"
#include "appfoundation/assets/KLAssetResourceData.h"
#include "appfoundation/helpers/KLDates.h"
#include "appfoundation/operations/KLOperation.h"
#include "appfoundation/photokit/KLPhotoKitTypes.h"
#include "foundation/core/RLError.h"
#include "foundation/core/RLKeptValue.h"
#include "foundation/core/RLStringUtils.h"
#include "librarystore/assets/KLAssetOperations.h"
#include "librarystore/media/KLPhotoKitMediaRequests.h"
#include "mediametadata/RLMediaMetadata.h"
#include "platform/photos/PHImageManager.h"
#include "platform/uniformtypes/UniformTypeTable.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <sys/stat.h>

namespace velmora {

namespace {

QString freshUuid()
{
  return UUIDString();
}

// Each reader accepts only its exact QVariant type and gives none for any other, so a date held as
// text falls back to the caller's default rather than being converted.
std::optional<QString> textValue(const QVariant &value)
{
  return value.typeId() == QMetaType::QString ? std::optional<QString>(value.toString()) : std::nullopt;
}

std::optional<bool> boolValue(const QVariant &value)
{
  return value.typeId() == QMetaType::Bool ? std::optional<bool>(value.toBool()) : std::nullopt;
}

std::optional<QDateTime> dateValue(const QVariant &value)
{
  return value.typeId() == QMetaType::QDateTime ? std::optional<QDateTime>(value.toDateTime()) : std::nullopt;
}

// Any of the four integer types widens to qint64; doubles, strings and every other type give none.
std::optional<qint64> integerValue(const QVariant &value)
{
  switch (value.typeId()) {
  case QMetaType::Int:
  case QMetaType::UInt:
  case QMetaType::LongLong:
  case QMetaType::ULongLong:
    return value.toLongLong();
  default:
    return std::nullopt;
  }
}

// The capture date of a file as the photo date reader gives it (the EXIF original date, else the modification date
// shifted by the local offset), reading the metadata of a photo only once: the pixel size read with it is handed to
// the resource. Only images carry the EXIF date, so other files are not given to the image reader at all.
std::optional<QDateTime> dateAndSizeOfFile(const KLSimpleAssetResource &resource)
{
  // Only photo resources whose type conforms to public.image are read as images; other files go
  // straight to the modification date.
  const QString path = resource.url().toLocalFile();
  if (resource.type() == PHAssetResourceTypePhoto &&
      UniformTypeTable::shared().conforms(resource.typeIdentifier(), QStringLiteral("public.image"))) {
    const auto read = RLReadMediaMetadata(path, RLMediaKind::Image);
    // Set even when no date comes out, so the caller finds a size without a second read: 0 × 0
    // when the read fails or reports a side that is not positive.
    resource.setImageSize(read && read->pixelWidth > 0 && read->pixelHeight > 0
                              ? QSizeF(double(read->pixelWidth), double(read->pixelHeight))
                              : QSizeF(0, 0));
    // An EXIF date that does not parse in the yyyy:MM:dd HH:mm:ss form falls through to the file's
    // modification date.
    if (read && !read->dateTimeOriginalText.isEmpty())
      if (std::optional<QDateTime> date =
              kl_dateFromString(read->dateTimeOriginalText, QStringLiteral("yyyy:MM:dd HH:mm:ss")))
        return date;
  }
  // One stat, read in UTC: local-time conversions of file dates look the zone up again for every file.
  struct stat status = {};
  // A failed stat, such as for a missing file, gives no date at all.
  if (::stat(QFile::encodeName(path).constData(), &status) != 0)
    return std::nullopt;
  // Whole seconds become milliseconds, and nanoseconds are truncated to milliseconds: tv_sec 1000
  // with tv_nsec 999999999 gives 1000999 ms.
  const QDateTime modified = QDateTime::fromMSecsSinceEpoch(
      qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000, QTimeZone::utc());
  // The zone is looked up once per process, but the offset is still taken at each file's own
  // instant, so daylight-saving shifts apply.
  static const QTimeZone localZone = QTimeZone::systemTimeZone();
  // The result keeps the UTC zone but holds local wall-clock time: a file modified at 12:00 UTC
  // with a +7200 s offset reads as 14:00.
  return modified.addSecs(localZone.offsetFromUtc(modified));
}

// Plays the asset's original file.
class VideoPlayerRequestOperation final : public KLLoadMediaOperation
{
public:
  explicit VideoPlayerRequestOperation(std::shared_ptr<KLSimpleAsset> asset)
      : KLLoadMediaOperation("KLSimpleAsset.VideoPlayerRequestOperation"), m_asset(std::move(asset))
  {}

  KLLoadableMediaContent perform() override
  {
    // The URL is looked up when the operation runs, not when it is made; without a local URL it
    // throws an RLErrorException that carries the asset's description.
    const std::optional<QUrl> url = KLOriginalAssetResource(*m_asset)->localFileURL();
    if (!url)
      throw RLErrorException(RLError::errorWithDescription(
          QStringLiteral("Could not find file path for simple asset ") + m_asset->description()));
    auto item = std::make_shared<AVPlayerItem>();
    item->url = url->toLocalFile();
    // movieDuration() reads the file once and keeps the value; it is 0 when the file cannot be
    // read.
    item->duration = m_asset->movieDuration();
    return KLLoadableMediaContent::video(std::move(item));
  }

private:
  // An owning reference, so the asset stays alive for as long as the operation does.
  const std::shared_ptr<KLSimpleAsset> m_asset;
};

} // namespace

// Holds the store's weak store rather than the store itself; a null store leaves libraryStore()
// null and libraryIdentifier() empty.
KLSimpleAsset::KLSimpleAsset(const std::shared_ptr<KLSimpleLibraryStore> &store, QString uuid)
    : m_store(store ? store->weakStore() : nullptr), m_uuid(std::move(uuid)),
      m_changeRequestHandler(std::make_shared<KLAssetNoopChangeRequestHandler>())
{}

std::shared_ptr<KLSimpleAsset> KLSimpleAsset::make(const std::shared_ptr<KLSimpleLibraryStore> &store,
                                                   const QString &uuid)
{
  return std::make_shared<KLSimpleAsset>(store, uuid);
}

RLResult<std::shared_ptr<KLSimpleAsset>> KLSimpleAsset::make(const std::shared_ptr<KLSimpleLibraryStore> &store,
                                                             const QUrl &url, const std::optional<QString> &uuid)
{
  const QString path = url.toLocalFile();
  // Only the extension of url.path() is checked here and the file is not opened: "IMG" fails while
  // "IMG.heic" passes, whatever it contains.
  if (QFileInfo(url.path()).suffix().isEmpty())
    return RLFailure(RLError::errorWithDescription(QStringLiteral("Could not determine type identifier for ") + path));
  const KLSimpleFileKind kind = KLSimpleFileKindForURL(url);

  auto asset = make(store, uuid ? *uuid : freshUuid());
  auto resource =
      std::make_shared<KLSimpleAssetResource>(url, asset->uuid(), url.fileName(), std::nullopt, asset->libraryStore());
  asset->addAssetResource(resource);
  Values &values = asset->m_values;
  values.typeIdentifier = kind.typeIdentifier;
  values.mediaType = kind.mediaType;
  values.filename = url.fileName();
  // Marks the file for readFileValues; until a date or size is read, the values keep their
  // defaults of no date and 100 × 100.
  asset->m_unreadFile = std::move(resource);
  return asset;
}

void KLSimpleAsset::readFileValues() const
{
  // Assets made from a collection or by uuid have no unread file, so they return at once and keep
  // the values they were given.
  if (!m_unreadFile)
    return;
  // call_once makes concurrent first readers wait for a single read instead of each opening the
  // file.
  std::call_once(m_fileValuesOnce, [this] {
    m_values.date = dateAndSizeOfFile(*m_unreadFile);
    // Both dates come from the same read, so they start out equal.
    m_values.imageDate = m_values.date;
    const QSizeF size = m_unreadFile->imageSize();
    // The size is truncated toward zero from the reported size.
    m_values.pixelWidth = qint64(size.width());
    m_values.pixelHeight = qint64(size.height());
  });
}

std::shared_ptr<KLSimpleAsset> KLSimpleAsset::make(const KLAssetResourceCollection &collection,
                                                   const std::shared_ptr<KLSimpleLibraryStore> &store)
{
  // Made before the metadata is read, because each resource needs the asset's uuid and store.
  auto asset = make(store, freshUuid());
  std::optional<QString> firstFilename;
  for (const KLAssetResourceDataPtr &data : collection.resources()) {
    // Null entries are skipped; an entry that KLSimpleAssetResource::make declines is neither
    // filed nor used for the file name.
    if (!data)
      continue;
    if (auto resource = KLSimpleAssetResource::make(*data, asset->uuid(), asset->libraryStore())) {
      if (!firstFilename)
        firstFilename = resource->filename();
      asset->addAssetResource(resource);
    }
  }

  // Keys are looked up as flat keys, dotted names included, not as paths into nested maps; with no
  // metadata every value is an invalid QVariant and every field takes its default.
  const auto value = [&](const char *key) {
    const std::optional<QVariantMap> &metadata = collection.metadata();
    return metadata ? metadata->value(QString::fromLatin1(key)) : QVariant();
  };
  Values &values = asset->m_values;
  values.name = textValue(value("title"));
  values.caption = textValue(value("descriptionProperties.assetDescription"));
  values.favorite = boolValue(value("favorite")).value_or(false);
  // A collection whose metadata names no file keeps its file's own name rather than a made-up one.
  values.filename =
      textValue(value("originalFilename"))
          .value_or(textValue(value("filename")).value_or(firstFilename.value_or(QStringLiteral("foo.jpg"))));
  values.hiddenValue = boolValue(value("hidden")).value_or(false);
  values.date = dateValue(value("creationDate"));
  // Taken as given; an absent value, or one of a type that is not an integer such as a double,
  // gives 0.
  values.timeZoneOffset = integerValue(value("originalMetadataProperties.timeZoneOffset")).value_or(0);
  // Any integer is cast to the enum without a check; an absent value means image.
  values.mediaType = PHAssetMediaType(integerValue(value("mediaType")).value_or(PHAssetMediaTypeImage));
  values.modificationDate = dateValue(value("modificationDate"));
  // Written to the kept size even when absent, so a collection without a file size reports 0 and
  // fileSize() does not measure the file.
  asset->m_fileSize.set(integerValue(value("originalMetadataProperties.originalFilesize")).value_or(0));
  values.pixelHeight = integerValue(value("pixelHeight")).value_or(0);
  values.pixelWidth = integerValue(value("pixelWidth")).value_or(0);
  values.typeIdentifier = textValue(value("uniformTypeIdentifier")).value_or(QStringLiteral("public.jpeg"));

  // Registered only after the values are filled; with a null store the asset is returned
  // unregistered.
  if (store)
    store->addAsset(asset);
  return asset;
}

void KLSimpleAsset::addAssetResource(const std::shared_ptr<KLSimpleAssetResource> &resource)
{
  if (!resource)
    return;
  // A replacement keeps the old slot: filing a photo, a video and then a second photo leaves
  // [second photo, video].
  for (auto &filed : m_resources)
    if (filed->type() == resource->type()) {
      filed = resource;
      return;
    }
  m_resources.push_back(resource);
}

QString KLSimpleAsset::libraryIdentifier() const
{
  return m_store ? m_store->libraryIdentifier() : QString();
}

QVariantMap KLSimpleAsset::debugDictionary() const
{
  QVariantMap dictionary{{QStringLiteral("self"), shortDescription()},
                         {QStringLiteral("uuid"), m_uuid},
                         {QStringLiteral("filename"), m_values.filename},
                         {QStringLiteral("typeIdentifier"), m_values.typeIdentifier}};
  // Goes through date(), which may trigger the one-time file read.
  if (const std::optional<QDateTime> date = this->date())
    dictionary.insert(QStringLiteral("date"), date->toString(Qt::ISODate));
  QVariantList resources;
  for (const auto &resource : m_resources)
    resources.append(resource->debugDictionary());
  dictionary.insert(QStringLiteral("assetResources"), resources);
  return dictionary;
}

QString KLSimpleAsset::description() const
{
  return QString::fromUtf8(
      QJsonDocument(QJsonObject::fromVariantMap(debugDictionary())).toJson(QJsonDocument::Indented));
}

QString KLSimpleAsset::localizedKindString() const
{
  return KLLocalizedKindStringForAsset(*this);
}

bool KLSimpleAsset::conformsToUTI(const QString &typeIdentifier) const
{
  return UniformTypeTable::shared().conforms(m_values.typeIdentifier, typeIdentifier);
}

QString KLSimpleAsset::dimensionsString() const
{
  // Goes through the accessors, so the file is read first if needed: a 4032 × 3024 photo gives
  // "4032 × 3024".
  return QString::number(pixelWidth()) + QStringLiteral(" × ") + QString::number(pixelHeight());
}

double KLSimpleAsset::movieDuration() const
{
  // A value set by setMovieDuration is returned as it stands, for any media type.
  if (const std::optional<double> kept = m_movieDuration.get())
    return *kept;
  double duration = 0;
  // Only videos open the file; other media types get 0 without touching the disk. A video whose
  // file cannot be read also gets 0.
  if (m_values.mediaType == PHAssetMediaTypeVideo)
    if (const std::optional<QUrl> url = KLOriginalAssetResource(*this)->localFileURL())
      duration = KLVideoDurationForURL(*url).value_or(0);
  return RLKeepFirst(m_movieDuration, duration);
}

std::optional<qint64> KLSimpleAsset::fileSize() const
{
  if (const std::optional<qint64> kept = m_fileSize.get())
    return kept;
  // Measured from the original resource only when no size is held.
  const qint64 size = KLOriginalAssetResource(*this)->dataSize();
  return RLKeepFirst(m_fileSize, size);
}

std::vector<std::shared_ptr<KLAssetResource>> KLSimpleAsset::assetResources() const
{
  // Copies the pointers, as the base resource type, in filing order.
  return {m_resources.begin(), m_resources.end()};
}

std::shared_ptr<KLLoadMediaOperation> KLSimpleAsset::thumbnailOperation(KLThumbnailSize preferredThumbnailSize,
                                                                        const KLThumbnailRequestOptions &options)
{
  // Thumbnails come from the current resource, which need not be the original.
  return KLCurrentAssetResource(*this)->thumbnailOperation(preferredThumbnailSize, options.resizeMode,
                                                           options.isNetworkAccessAllowed, options.useIconFallback,
                                                           options.timeout);
}

std::shared_ptr<KLLoadMediaOperation> KLSimpleAsset::livePhotoRequestOperation(bool)
{
  const std::optional<QUrl> photo = KLCurrentAssetResource(*this)->localFileURL();
  // Assets that are not images, or that have no local current file, never get a live-photo
  // request.
  if (!photo || m_values.mediaType != PHAssetMediaTypeImage)
    return nullptr;
  // The full-size paired video is preferred and the plain paired video is the fallback; if neither
  // has a local URL, there is no request.
  std::shared_ptr<KLAssetResource> video = KLAssetResourceOfType(*this, PHAssetResourceTypeFullSizePairedVideo);
  if (!video)
    video = KLAssetResourceOfType(*this, PHAssetResourceTypePairedVideo);
  const std::optional<QUrl> videoURL = video ? video->localFileURL() : std::nullopt;
  if (!videoURL)
    return nullptr;
  return std::make_shared<KLPhotoKitLivePhotoRequestOperation>(
      QStringList{photo->toLocalFile(), videoURL->toLocalFile()});
}

std::shared_ptr<KLLoadMediaOperation> KLSimpleAsset::videoPlayerRequestOperation(bool)
{
  // The cast gives the asset itself, because the class is final; shared_from_this requires the
  // asset to be owned by a shared_ptr, as every maker arranges.
  return std::make_shared<VideoPlayerRequestOperation>(std::dynamic_pointer_cast<KLSimpleAsset>(shared_from_this()));
}

void KLSimpleAsset::fetchFingerprint(std::function<void(RLResult<QString>)> completion)
{
  // A null completion is skipped; otherwise it is called synchronously, before this method
  // returns.
  if (completion)
    completion(
        RLFailure(RLError::errorWithDescription(QStringLiteral("File based assets don't support fingerprints."))));
}

} // namespace velmora
