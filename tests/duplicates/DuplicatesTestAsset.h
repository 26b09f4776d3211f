/*
 * Builds fake assets for keeper-rule tests. TestAssetSpec holds every value, and TestAsset answers
 * the KLAsset queries straight from its spec, with fixed answers for the rest: image media type,
 * no store, no thumbnails and no burst. The assign methods write back into the spec, so changes
 * made through the asset show in later reads and in spec(). makePhotos wraps each spec in a
 * TestAsset and a KLDuplicatePhoto, all sharing one group named "G", which it can hand back
 * through groupOut. uuidsOf reads the photos' uuids back in order.
 */
#pragma once

// An asset whose every property a keeper rule reads is set by the test, and helpers that wrap such assets in
// duplicate photos of one group.

#include "duplicates/results/KLDuplicateGroup.h"
#include "librarystore/objects/KLAsset.h"
#include "tests/librarystore/fake/KLFakeLibraryStore.h"

#include <QDateTime>

namespace velmora::test {

// The defaults describe a plain JPEG of zero pixel size in library "LIB"; optional fields left
// empty make the matching TestAsset getter answer nullopt.
struct TestAssetSpec
{
  // If left empty, makePhotos fills it with "P" followed by the spec's index.
  QString uuid;
  QString libraryIdentifier = QStringLiteral("LIB");
  QString libraryName = QStringLiteral("Library");
  QString filename = QStringLiteral("IMG.JPG");
  std::optional<QString> name;
  std::optional<QString> caption;
  QStringList keywords;
  bool favorite = false;
  bool hidden = false;
  bool hasAdjustments = false;
  bool isLivePhoto = false;
  bool inAlbum = false;
  // date also serves imageDate and addedDate.
  std::optional<QDateTime> date;
  std::optional<QDateTime> modificationDate;
  qint64 pixelWidth = 0;
  qint64 pixelHeight = 0;
  // Read by both fileSize and totalSize, so the two always agree for a TestAsset.
  std::optional<qint64> fileSize;
  QString typeIdentifier = QStringLiteral("public.jpeg");
  bool isRAWPlusJPEG = false;
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<QString> originalLibraryIdentifier;
  // One photo resource per size.
  std::vector<qint64> resourceSizes;
};

class TestAsset final : public KLAsset
{
public:
  // Takes the spec by value; later assign calls change this copy, not the caller's spec.
  explicit TestAsset(TestAssetSpec spec) : m_spec(std::move(spec)) {}
  const TestAssetSpec &spec() const { return m_spec; }

  // No store stands behind the asset; code that asks for one gets null.
  KLLibraryStorePtr libraryStore() const override { return nullptr; }
  QString uuid() const override { return m_spec.uuid; }
  QString libraryIdentifier() const override { return m_spec.libraryIdentifier; }
  QVariantMap debugDictionary() const override { return {{QStringLiteral("uuid"), m_spec.uuid}}; }
  std::optional<QString> libraryName() const override { return m_spec.libraryName; }
  std::optional<QString> originalLibraryIdentifier() const override { return m_spec.originalLibraryIdentifier; }
  std::optional<QString> originalUuid() const override { return std::nullopt; }
  QString shortDescription() const override { return QStringLiteral("<TestAsset %1>").arg(m_spec.uuid); }
  std::shared_ptr<KLAssetChangeRequestHandler> changeRequestHandler() const override
  {
    return std::make_shared<KLAssetNoopChangeRequestHandler>();
  }
  bool hasAdjustments() const override { return m_spec.hasAdjustments; }
  bool canEditContent() const override { return false; }
  std::optional<QString> importErrorDescription() const override { return std::nullopt; }
  QString typeIdentifier() const override { return m_spec.typeIdentifier; }
  std::optional<QString> name() const override { return m_spec.name; }
  QString filename() const override { return m_spec.filename; }
  // Without a custom name, displayName falls back to the filename; for example, name empty and
  // filename "IMG.JPG" give "IMG.JPG".
  QString displayName() const override { return m_spec.name.value_or(m_spec.filename); }
  QString localizedKindString() const override { return m_spec.typeIdentifier; }
  std::optional<QDateTime> date() const override { return m_spec.date; }
  std::optional<QDateTime> modificationDate() const override { return m_spec.modificationDate; }
  std::optional<QDateTime> imageDate() const override { return m_spec.date; }
  std::optional<QDateTime> addedDate() const override { return m_spec.date; }
  std::optional<QString> timeZoneIdentifier() const override { return std::nullopt; }
  qint64 timeZoneOffset() const override { return 0; }
  bool favorite() const override { return m_spec.favorite; }
  QStringList keywordTitles() const override { return m_spec.keywords; }
  QString keywordsString() const override { return m_spec.keywords.join(QStringLiteral(", ")); }
  std::optional<QString> caption() const override { return m_spec.caption; }
  bool hiddenValue() const override { return m_spec.hidden; }
  bool hasCustomName() const override { return m_spec.name.has_value(); }
  // The RAW and JPEG pair answers its own identifier and no other; other assets compare their type exactly.
  bool conformsToUTI(const QString &identifier) const override
  {
    // If either the asset or the asked identifier is RAW+JPEG, the answer is true only when both
    // are. A RAW+JPEG asset asked for "public.jpeg" answers false even though its typeIdentifier
    // is "public.jpeg", and a plain JPEG asked for the RAW+JPEG identifier also answers false.
    if (m_spec.isRAWPlusJPEG || identifier == QStringLiteral("com.brindlecote.raw-plus-jpeg"))
      return m_spec.isRAWPlusJPEG && identifier == QStringLiteral("com.brindlecote.raw-plus-jpeg");
    // No conformance hierarchy is followed: a "public.jpeg" asset asked for "public.image" answers
    // false.
    return identifier == m_spec.typeIdentifier;
  }
  std::optional<double> latitude() const override { return m_spec.latitude; }
  std::optional<double> longitude() const override { return m_spec.longitude; }
  std::optional<QString> placeName() const override { return std::nullopt; }
  qint64 pixelWidth() const override { return m_spec.pixelWidth; }
  qint64 pixelHeight() const override { return m_spec.pixelHeight; }
  // With the default zero width and height the count is 0.
  qint64 pixelCount() const override { return m_spec.pixelWidth * m_spec.pixelHeight; }
  QString dimensionsString() const override { return {}; }
  // The media type is always image, whatever the spec holds.
  PHAssetMediaType mediaType() const override { return PHAssetMediaTypeImage; }
  PHAssetMediaSubtypes mediaSubtypes() const override { return {}; }
  bool isReferenced() const override { return false; }
  bool isRAWPlusJPEG() const override { return m_spec.isRAWPlusJPEG; }
  qint64 originalResourceChoice() const override { return 0; }
  bool isLivePhoto() const override { return m_spec.isLivePhoto; }
  double movieDuration() const override { return 0; }
  PHAssetPlaybackStyle playbackStyle() const override { return PHAssetPlaybackStyleImage; }
  qint64 playbackVariation() const override { return 0; }
  qint64 kindSubtype() const override { return 0; }
  std::optional<QString> burstUuid() const override { return std::nullopt; }
  KLBurstPickType burstPickType() const override { return {}; }
  std::optional<qint64> burstPhotoCount() const override { return std::nullopt; }
  std::vector<KLAssetPtr> burstAssets() const override { return {}; }
  bool isMemberOfRegularAlbum() const override { return m_spec.inAlbum; }
  std::vector<KLCollectionPtr> assetCollections() const override { return {}; }
  std::optional<QString> assetCollectionNamesString() const override { return std::nullopt; }
  std::optional<qint64> fileSize() const override { return m_spec.fileSize; }
  bool isComplete() const override { return true; }
  // Builds a new photo-type FakeResource for each resourceSizes entry on every call, so two calls
  // return distinct objects.
  std::vector<std::shared_ptr<KLAssetResource>> assetResources() const override
  {
    std::vector<std::shared_ptr<KLAssetResource>> resources;
    for (const qint64 size : m_spec.resourceSizes)
      resources.push_back(std::make_shared<fake::FakeResource>(
          fake::ResourceSpec{fake::ResourceType::photo, true, size}, m_spec.uuid, nullptr));
    return resources;
  }
  std::optional<qint64> totalSize() const override { return m_spec.fileSize; }
  std::shared_ptr<KLLoadMediaOperation> thumbnailOperation(KLThumbnailSize, const KLThumbnailRequestOptions &) override
  {
    return nullptr;
  }
  std::shared_ptr<KLOperation> internalVideoExportSessionOperation(const QString &) override { return nullptr; }
  std::shared_ptr<KLLoadMediaOperation> livePhotoRequestOperation(bool) override { return nullptr; }
  std::shared_ptr<KLLoadMediaOperation> videoPlayerRequestOperation(bool) override { return nullptr; }
  // Completes at once, inside this call, with an empty fingerprint and no error.
  void fetchFingerprint(std::function<void(RLResult<QString>)> completion) override { completion(QString()); }

protected:
  // The assign methods write into m_spec, so a rename or keyword change is seen by the getters and
  // by spec().
  void assignName(const std::optional<QString> &name) override { m_spec.name = name; }
  void assignFavorite(bool favorite) override { m_spec.favorite = favorite; }
  void assignKeywordTitles(const QStringList &keywords) override { m_spec.keywords = keywords; }
  void assignCaption(const std::optional<QString> &caption) override { m_spec.caption = caption; }
  void assignImportErrorDescription(const std::optional<QString> &) override {}

private:
  TestAssetSpec m_spec;
};

// The specs' assets as the photos of one detached group, in order; uuids default to "P0", "P1", ….
inline std::vector<KLDuplicatePhotoPtr> makePhotos(std::vector<TestAssetSpec> specs,
                                                   KLDuplicateGroupPtr *groupOut = nullptr)
{
  // Every photo shares this one group; it is created with no photos, and the photos are not added
  // to it here.
  auto group = std::make_shared<KLDuplicateGroup>(QStringLiteral("G"), std::vector<KLDuplicatePhotoPtr>());
  std::vector<KLDuplicatePhotoPtr> photos;
  for (size_t i = 0; i < specs.size(); ++i) {
    // Numbering uses the spec's position, so for specs with uuids {"A", ""} the second becomes
    // "P1".
    if (specs[i].uuid.isEmpty())
      specs[i].uuid = QStringLiteral("P%1").arg(i);
    photos.push_back(std::make_shared<KLDuplicatePhoto>(std::make_shared<TestAsset>(specs[i]), group));
  }
  // groupOut may be null, in which case the group is not handed back.
  if (groupOut)
    *groupOut = group;
  return photos;
}

// The uuids of the photos, in order.
inline QStringList uuidsOf(const std::vector<KLDuplicatePhotoPtr> &photos)
{
  QStringList uuids;
  for (const KLDuplicatePhotoPtr &photo : photos)
    uuids << photo->photoUuid();
  return uuids;
}

} // namespace velmora::test
