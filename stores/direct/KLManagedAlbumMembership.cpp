// Which assets an album of the library database shows, how they are counted, requested and sorted.

#include "foundation/core/RLKeptValue.h"
#include "platform/objectgraph/NSManagedObjectContext.h"
#include "platform/objectgraph/NSManagedObjectModel.h"
#include "stores/direct/KLDirectAssetCollectionFetchResult.h"
#include "stores/direct/KLDirectFetchResult.h"
#include "stores/direct/KLDirectTables.h"
#include "stores/direct/KLManagedObject.h"

namespace velmora {

using objectgraph::NSFetchRequest;
using objectgraph::NSPredicate;
using objectgraph::NSSortDescriptor;
using PredicatePtr = std::shared_ptr<const NSPredicate>;

namespace {

PredicatePtr kindEquals(qint64 kind)
{
  return NSPredicate::comparison(QStringLiteral("kind"), NSPredicate::Operator::Equal, QVariant(kind));
}

PredicatePtr fromFormat(const char *format)
{
  // The formats are fixed texts of this file: a parse failure is caught by the tests, and selects nothing here.
  RLResult<PredicatePtr> parsed = NSPredicate::withFormat(QLatin1String(format));
  return parsed ? *parsed : NSPredicate::constant(false);
}

} // namespace

PredicatePtr KLAlbumMembershipPredicate(const KLManagedGenericAlbum &album)
{
  RLResult<PredicatePtr> parsed =
      NSPredicate::withFormat(QStringLiteral("ANY albums == %@"), {QVariant::fromValue(album.objectID())});
  return parsed ? *parsed : NSPredicate::constant(false);
}

PredicatePtr KLAssetVisibilityPredicate()
{
  static const PredicatePtr predicate = fromFormat("visibilityState == 0 AND trashedState == 0 AND hidden == 0");
  return predicate;
}

PredicatePtr KLFetchingAlbumPredicateForKind(qint64 kind)
{
  // What the photo application's built-in albums select, over the asset's own attributes.
  switch (kind) {
  case qint64(KLDirectAlbumKind::panoramas):
    return fromFormat("kind == 0 AND kindSubtype == 1");
  case qint64(KLDirectAlbumKind::videos):
    return fromFormat("kind == 1");
  case qint64(KLDirectAlbumKind::favorites):
    return fromFormat("favorite == 1");
  case qint64(KLDirectAlbumKind::timelapses):
    return fromFormat("kind == 1 AND kindSubtype == 102");
  case qint64(KLDirectAlbumKind::bursts):
    return fromFormat("avalancheUUID != nil");
  case qint64(KLDirectAlbumKind::slomoVideos):
    return fromFormat("kind == 1 AND kindSubtype == 101");
  case qint64(KLDirectAlbumKind::screenshots):
    return fromFormat("kind == 0 AND kindSubtype == 10");
  case qint64(KLDirectAlbumKind::depthEffect):
    return fromFormat("depthType == 1");
  case qint64(KLDirectAlbumKind::livePhotos):
    return fromFormat("kindSubtype == 2 AND playbackStyle == 3");
  case qint64(KLDirectAlbumKind::animated):
    return fromFormat("playbackStyle == 2");
  case qint64(KLDirectAlbumKind::longExposures):
    return fromFormat("playbackVariation == 3");
  case qint64(KLDirectAlbumKind::raw):
    // The RAW badges are the bits 2 and 4 of the packed badges; the predicates know no bit operations, so the
    // values of the three low bits that carry either are listed.
    return fromFormat("packedBadgeAttributes IN {2, 3, 4, 5, 6, 7} OR uniformTypeIdentifier IN "
                      "{'com.adobe.raw-image', 'public.camera-raw-image', 'com.canon.cr2-raw-image', "
                      "'com.canon.cr3-raw-image', 'com.nikon.raw-image', 'com.sony.arw-raw-image', "
                      "'com.fuji.raw-image', 'com.olympus.raw-image', 'com.panasonic.rw2-raw-image'}");
  case qint64(KLDirectAlbumKind::spatial):
    return fromFormat("spatialType != 0 AND spatialType != nil");
  default:
    return nullptr;
  }
}

KLKeySortDescriptor KLManagedSortDescriptor(const KLKeySortDescriptor &sortDescriptor)
{
  KLKeySortDescriptor managed = sortDescriptor;
  if (managed.key == QLatin1String("date"))
    managed.key = QStringLiteral("dateCreated");
  if (managed.selector == kKLStandardCompareSelector)
    managed.selector = QStringLiteral("localizedStandardCompare:");
  return managed;
}

KLAssetCount KLManagedGenericAlbum::assetCount() const
{
  return RLKeptOrMade(m_assetCount, [&] {
    const std::shared_ptr<NSManagedObjectContext> context = managedObjectContext();
    if (!context)
      return KLAssetCount::zero();
    std::optional<qint64> photos, videos;
    context->performAndWait([&] {
      for (auto [mediaType, count] :
           {std::pair{PHAssetMediaTypeImage, &photos}, std::pair{PHAssetMediaTypeVideo, &videos}}) {
        NSFetchRequest request = fetchRequest({}, mediaType);
        if (RLResult<qint64> counted = KLLoggedCount(*context, request))
          *count = *counted;
        else
          return; // a partial count would read as a true one
      }
    });
    return photos && videos ? KLAssetCount{*photos, *videos} : KLAssetCount::zero();
  });
}

PredicatePtr KLManagedGenericAlbum::assetsPredicate() const
{
  return KLAlbumMembershipPredicate(*this);
}

NSFetchRequest KLManagedGenericAlbum::fetchRequest(const QList<NSSortDescriptor> &sortDescriptors,
                                                   std::optional<PHAssetMediaType> mediaType) const
{
  NSFetchRequest request(KLManagedAsset::entityName());
  request.sortDescriptors = sortDescriptors;
  QList<PredicatePtr> parts{assetsPredicate(), KLAssetVisibilityPredicate()};
  if (mediaType == PHAssetMediaTypeImage)
    parts.append(kindEquals(0));
  else if (mediaType == PHAssetMediaTypeVideo)
    parts.append(kindEquals(1));
  request.predicate = NSPredicate::conjunction(parts);
  return request;
}

KLFetchResultPtr KLManagedGenericAlbum::fetchResult(const std::optional<KLKeySortDescriptor> &sortDescriptor,
                                                    std::optional<PHAssetMediaType> mediaType,
                                                    const std::shared_ptr<KLDirectStore> &directStore) const
{
  std::shared_ptr<NSManagedObjectContext> context = managedObjectContext();
  if (!context)
    return std::make_shared<KLAssetArrayFetchResult>(std::vector<KLAssetPtr>{});
  QList<NSSortDescriptor> sortDescriptors;
  if (sortDescriptor) {
    const KLKeySortDescriptor managed = KLManagedSortDescriptor(*sortDescriptor);
    // A key the database's assets do not keep (a value of the store's asset objects only) would fail the whole
    // fetch and show the album empty: the album keeps the database's order instead.
    const objectgraph::NSEntityDescription *asset = context->model().entity(KLManagedAsset::entityName());
    if (asset && asset->attribute(managed.key))
      sortDescriptors.append(NSSortDescriptor{managed.key, managed.ascending});
  }
  // Only photos or only videos when the caller asks for one of them, as the album's count does.
  NSFetchRequest request = fetchRequest(sortDescriptors, mediaType);
  request.fetchBatchSize = 10;
  return std::make_shared<KLDirectFetchResult>(std::move(request), std::move(context), directStore);
}

KLFetchResultPtr KLManagedAlbum::fetchResult(const std::optional<KLKeySortDescriptor> &,
                                             std::optional<PHAssetMediaType>,
                                             const std::shared_ptr<KLDirectStore> &directStore) const
{
  // Only objects of a context call this, and a context holds its objects by shared pointer.
  auto self = std::static_pointer_cast<KLManagedAlbum>(const_cast<KLManagedAlbum *>(this)->shared_from_this());
  if (KLFetchResultPtr result = KLDirectAssetCollectionFetchResult::make(self, directStore))
    return result;
  return std::make_shared<KLAssetArrayFetchResult>(std::vector<KLAssetPtr>{});
}

PredicatePtr KLManagedFetchingAlbum::assetsPredicate() const
{
  // The stored query of a user smart album is in a format this reader does not decode; such an album falls back
  // to its kind's predicate, then to membership.
  const qint64 albumKind = kind();
  if (albumKind == qint64(KLDirectAlbumKind::userLibrary))
    return KLAssetVisibilityPredicate();
  if (PredicatePtr predicate = KLFetchingAlbumPredicateForKind(albumKind))
    return predicate;
  return KLAlbumMembershipPredicate(*this);
}

} // namespace velmora
