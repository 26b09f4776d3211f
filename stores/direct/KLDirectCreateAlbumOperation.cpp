/*
 * Creates an album through the photo application's scripting interface and fills it with a
 * selection of photos. perform() reads the two user-default settings first. It then runs three
 * costed segments in order: opening the library and waiting for the application to load it;
 * optionally deleting same-named albums in the target folder and creating the new one; and sending
 * the photos by uuid in batches. A batch that fails because the application crashed is resent up
 * to the attempt limit; cancellation and other failures end the operation. The result is the uuid
 * taken from the new album's local identifier.
 */
#include "stores/direct/KLDirectCreateAlbumOperation.h"

#include "appfoundation/photoapp/KLOpenLibraryURLOperation.h"
#include "appfoundation/photoapp/KLPhotoAppOperationSupport.h"
#include "appleevents/CUAppleEventOperation.h"
#include "foundation/collections/RLBatching.h"
#include "foundation/defaults/RLLocalizedString.h"
#include "foundation/userdefaults/RLUserDefaults.h"
#include "librarystore/objects/KLAsset.h"
#include "librarystore/objects/KLObjectIdentifier.h"
#include "librarystore/store/KLLibraryStore.h"
#include "scripting/KLXCreateContainerOperation.h"
#include "scripting/KLXScriptObject.h"
#include "stores/direct/KLDirectAlbumOperationSupport.h"

namespace velmora {

namespace {

// Context strings for localization of progress and log messages.
const QString kProgressComment = QStringLiteral("Create album operation progress message");
const QString kLogComment = QStringLiteral("Create album log message");

} // namespace

KLDirectCreateAlbumOperation::KLDirectCreateAlbumOperation(KLLibraryStore &store,
                                                           const std::optional<KLCreateAlbumLocation> &location,
                                                           const KLAssetSelection &assets, QString albumName,
                                                           bool deleteExistingAlbum)
    : KLOperation("KLDirectCreateAlbumOperation"), m_libraryDescriptor(store.libraryDescriptor()),
      m_assets(assets.createCopy()), m_albumName(std::move(albumName)), m_deleteExistingAlbum(deleteExistingAlbum),
      m_scriptApplication(std::make_shared<KLXScriptApplication>()),
      m_parentFolder(kl_direct_ops::parentFolderForLocation(store, location))
{
  setEnableMainThreadProgress(true);
}

void KLDirectCreateAlbumOperation::calculateSegmentCosts()
{
  // Relative weights: of 31 units, opening the library counts 10, creating 1 and adding photos 20.
  setCost("openLibrary", 10);
  setCost("createAlbum", 1);
  setCost("addPhotos", 20);
}

// Only integer values count. A missing setting, a string or a double gives the fallback, while an
// integer below 1 throws. For example, the string "0" gives the fallback, the integer 0 throws and
// 5 gives 5. An unsigned value beyond qint64's range converts to a negative number and also
// throws.
qint64 KLDirectCreateAlbumOperation::positiveIntegerDefault(const QString &key, qint64 fallback)
{
  const QVariant value = RLUserDefaults::standardUserDefaults().objectForKey(key);
  switch (value.typeId()) {
  case QMetaType::Int:
  case QMetaType::LongLong:
  case QMetaType::UInt:
  case QMetaType::ULongLong:
    break;
  default:
    return fallback;
  }
  const qint64 number = value.toLongLong();
  // A batch size of 0 would never end and an attempt count of 0 would send nothing yet report success.
  if (number < 1)
    throw RLErrorException(RLError::errorWithDescription(
        RLLocalizedString(QStringLiteral("The setting “%@” must be a whole number of at least 1, not %lld."),
                          QStringLiteral("Create album error"), key, number)));
  return number;
}

QString KLDirectCreateAlbumOperation::creatingStatus() const
{
  return RLLocalizedString(QStringLiteral("Creating album “%@”…"), kProgressComment, m_albumName);
}

QString KLDirectCreateAlbumOperation::perform()
{
  // Read before anything changes, so that a bad setting leaves the library as it was.
  const qint64 batchSize = positiveIntegerDefault(KLAddToAlbumBatchSizeDefaultsKey, DefaultBatchSize);
  const qint64 maxAttempts = positiveIntegerDefault(KLImportMaxRetriesDefaultsKey, DefaultMaxRetries);

  updateLocalizedDescription(creatingStatus());
  performSegment("openLibrary", 1, [&](const std::shared_ptr<RLProgressNode> &) {
    openLibraryURL(*this, m_libraryDescriptor.url(), {.waitForPhotoAppToLoad = true});
  });
  // Deletion runs after the library is open and before creation, inside the same segment.
  const std::shared_ptr<KLXScriptAlbum> album =
      performSegment("createAlbum", 1, [&](const std::shared_ptr<RLProgressNode> &) {
        if (m_deleteExistingAlbum)
          deleteExistingAlbums();
        return createAlbum();
      });
  // Runs its own "addPhotos" segment.
  addPhotos(album, batchSize, maxAttempts);
  return KLUUIDFromLocalIdentifier(album->uuid());
}

void KLDirectCreateAlbumOperation::deleteExistingAlbums()
{
  // Only the albums in the place the new one goes, each by its identifier: a name or a position could name another
  // album of the user's by the time the event arrives.
  const auto albums = kl_direct_ops::elementsOfContainer(*this, m_parentFolder, kl_direct_ops::ElementKind::album);
  for (const auto &album : albums) {
    // Matching is by kl_direct_ops::namesMatch. Every matching album in the parent folder is
    // deleted, each as its own sub-operation.
    if (!kl_direct_ops::namesMatch(album->name(), m_albumName))
      continue;
    if (album->uuid().isEmpty()) {
      logInfoString(QStringLiteral("Not deleting an album “%1” that the photo application named without an identifier")
                        .arg(m_albumName));
      continue;
    }
    logInfoString(QStringLiteral("Deleting the existing album “%1” (%2)").arg(m_albumName, album->uuid()));
    KLPerformSubOperation(*this, KLXScriptAlbum::withUuid(album->uuid(), nullptr)->operationToDelete(), 0);
  }
}

std::shared_ptr<KLXScriptAlbum> KLDirectCreateAlbumOperation::createAlbum()
{
  const QString status = creatingStatus();
  updateLocalizedDescription(status);
  logInfoString(status);
  const auto created =
      KLPerformSubOperation(*this, KLXScriptApplication::operationToCreateAlbum(m_albumName, m_parentFolder), 0);
  // Any result that is not an album ends the operation with an error naming the album.
  const auto album = std::dynamic_pointer_cast<KLXScriptAlbum>(created);
  if (!album)
    throw RLErrorException(
        RLError::errorWithDescription(RLLocalizedString(QStringLiteral("Photos was unable to create the album “%@”."),
                                                        QStringLiteral("Create album error"), m_albumName)));
  kl_direct_ops::uuidOfCreatedContainer(album, QStringLiteral("No identifier found for newly created album"));
  // By its identifier alone: the photo application finds it wherever it sits.
  return KLXScriptAlbum::withUuid(album->uuid(), nullptr);
}

void KLDirectCreateAlbumOperation::addPhotos(const std::shared_ptr<KLXScriptAlbum> &album, qint64 batchSize,
                                             qint64 maxAttempts)
{
  const QString status =
      RLLocalizedString(QStringLiteral("Adding photos to album “%@”…"), kProgressComment, m_albumName);
  updateLocalizedDescription(status);
  logInfoString(status);

  // The batch count is rounded up. 250 photos in batches of 100 give (250 + 99) / 100 = 3, and an
  // empty selection gives 0.
  const qint64 batchCount = (m_assets.count() + batchSize - 1) / batchSize;
  performSegment("addPhotos", batchCount, [&](const std::shared_ptr<RLProgressNode> &progress) {
    // A fresh iterator walks the selection from its start.
    KLAssetSelection::Iterator iterator = m_assets.makeIterator();
    const auto nextUuid = [&]() -> std::optional<QString> {
      const KLAssetPtr asset = iterator.next();
      return asset ? std::optional<QString>(asset->uuid()) : std::nullopt;
    };
    qint64 batchesSent = 0;
    for (;;) {
      // Pulls up to batchSize uuids; an empty batch means the selection is exhausted.
      const std::vector<QString> uuids = RLBatch(nextUuid, batchSize);
      if (uuids.empty())
        break;
      QList<std::shared_ptr<KLXScriptMediaItem>> items;
      for (const QString &uuid : uuids)
        items.append(kl_direct_ops::mediaItemForAssetUuid(uuid));
      sendBatch(*album, items, maxAttempts);
      progress->setCompletedUnitCount(++batchesSent);
      // The count grows only after a batch went in. The error message in sendBatch() uses it to
      // report how many photos were left out.
      m_numPhotosAdded += qint64(items.size());
      const QString added = RLLocalizedString(QStringLiteral("%d photos added to the album “%@”"), kLogComment,
                                              m_numPhotosAdded.load(), m_albumName);
      logInfoString(added);
      updateLocalizedDescription(added);
      // Cancellation is checked between batches, never in the middle of one.
      checkForCancellationAndReturnError();
    }
  });
}

void KLDirectCreateAlbumOperation::sendBatch(const KLXScriptAlbum &album,
                                             const QList<std::shared_ptr<KLXScriptMediaItem>> &items,
                                             qint64 maxAttempts)
{
  // Attempts count from 1. With maxAttempts 3, the batch is sent at most three times. After a
  // third crash, the error reports 3 and the number of photos not yet added.
  for (qint64 attempt = 1;; ++attempt) {
    try {
      // The photo application refuses the whole event when it cannot find one of the items, so a batch either
      // went in whole or failed here.
      auto add = album.operationToAdd(items);
      // A photo application that dies while it works on the batch is told apart from one that refused it.
      add->setSynthesizeCrashErrors(true);
      KLPerformSubOperation(*this, add, 0);
      return;
    } catch (const RLErrorException &exception) {
      // Once cancelled, the original error is passed on without any retry.
      if (isCancelled())
        throw;
      // Throws unless the photo application crashed and has been relaunched on the library.
      checkForPhotosCrashWithError(*this, exception.error(), m_libraryDescriptor.url(), true);
      if (attempt >= maxAttempts)
        throw RLErrorException(RLError::errorWithDescription(
            RLLocalizedString(QStringLiteral("Photos quit unexpectedly %lld times while adding photos to the album "
                                             "“%@”; %lld photos were not added."),
                              QStringLiteral("Create album error"), attempt, m_albumName,
                              qint64(m_assets.count()) - m_numPhotosAdded.load())));
      // The log names the attempt about to be made, so the first retry reads "attempt 2 of 3".
      logInfoString(QStringLiteral("Photos quit while adding photos to the album “%1”; sending the batch again "
                                   "(attempt %2 of %3)")
                        .arg(m_albumName)
                        .arg(attempt + 1)
                        .arg(maxAttempts));
    }
  }
}

} // namespace velmora
