/*
 * Runs the batch edits. The photo-framework operations share one perform(): it regroups the input
 * by library, splits each library's uuids into batches, and saves each batch in one change block
 * through the subclass's createAssetChangeRequest(). Values read by oldValue() count toward undo
 * only after their batch saves. The captions operation instead scripts the photo application one
 * asset at a time and may ask the user before opening a library. Both kinds store the old values
 * as a new operation of the same class, together with the skipped uuids, in m_run. If any assets
 * were skipped, they then throw an error that gives the count.
 */
#include "librarystore/changes/KLBatchEditOperations.h"

#include "appfoundation/library/KLPhotoAppInfo.h"
#include "appfoundation/operations/KLPresentAlert.h"
#include "appfoundation/photokit/KLPhotoKitExtensions.h"
#include "appleevents/AUDescriptor.h"
#include "foundation/logging/RLLogManager.h"
#include "foundation/userdefaults/RLUserDefaults.h"
#include "librarystore/changes/KLChangeSupport_p.h"
#include "librarystore/changes/KLScriptUpdatePropertyOperation.h"
#include "platform/photos/PHChangeRequest.h"

namespace velmora {

namespace {

// Consecutive lists of at most `size` keys; below 1, one list with every key (one empty list without keys).
QList<QStringList> batches(const QStringList &keys, qint64 size)
{
  // With 5 keys and a size of 2, the loop yields [k1, k2], [k3, k4], [k5], because mid() clips the
  // last list. Any size of 0 or below gives a single list, which is empty when there are no keys.
  if (size < 1)
    return {keys};
  QList<QStringList> out;
  for (qsizetype start = 0; start < keys.size(); start += size)
    out.append(keys.mid(start, size));
  return out;
}

RLError unexpectedValue(const KLBatchEditPropertyValue &value, const QString &expected)
{
  return RLError::errorWithDescription(QStringLiteral("Unexpected batch edit property value ") +
                                       KLBatchEditPropertyValueDescription(value) + QStringLiteral(" (") + expected +
                                       QLatin1Char(')'));
}

RLError skippedAssetsError(qsizetype count)
{
  // The count is passed as qint64 so that it matches the %lld in the localized format.
  return RLError::errorWithDescription(kl_changes::text(QStringLiteral("%lld photos could not be changed"),
                                                        QStringLiteral("Batch edit skipped assets error"),
                                                        qint64(count)));
}

std::shared_ptr<PHAssetChangeRequest> changeRequest(const PHAsset &asset)
{
  return PHAssetChangeRequest::changeRequestForAsset(asset);
}

// Registers the operations that apply previews of the batch-edited properties.
const bool registered = [] {
  // Static initialisation maps the titles, keywords and captions kinds to factories that build an
  // operation from a preview. Favourites are not registered here.
  KLRegisterBatchEditOperation(KLBatchEditKind::titles, [](const KLBatchEditPreview &preview) {
    return std::make_shared<KLBatchEditTitlesOperation>(preview);
  });
  KLRegisterBatchEditOperation(KLBatchEditKind::keywords, [](const KLBatchEditPreview &preview) {
    return std::make_shared<KLBatchEditKeywordsOperation>(preview);
  });
  KLRegisterBatchEditOperation(KLBatchEditKind::captions, [](const KLBatchEditPreview &preview) {
    return std::make_shared<KLBatchEditCaptionsOperation>(preview);
  });
  return true;
}();

} // namespace

// --- Photo-framework batch edits --------------------------------------------------------------------------------

KLPhotoKitBatchEditOperation::KLPhotoKitBatchEditOperation(KLBatchEditOperationInput input)
    : KLAsyncOperation("KLPhotoKitBatchEditOperation"), m_input(std::move(input))
{
  (void)registered;
  // Referencing `registered` above ties this class's construction to the registration block.
  setLogger(RLLogManager::defaultManager().generalLogger());
}

std::shared_ptr<RLOperation> KLPhotoKitBatchEditOperation::undoOperation() const
{
  // undoOperation() and skippedAssetUuids() read m_run under its lock. They return what the last
  // perform() stored, or a default-constructed run before any perform() has stored one.
  return m_run.read([](const KLBatchEditRun &run) { return run.undoOperation; });
}

QStringList KLPhotoKitBatchEditOperation::skippedAssetUuids() const
{
  return m_run.read([](const KLBatchEditRun &run) { return run.skippedAssetUuids; });
}

void KLPhotoKitBatchEditOperation::perform()
{
  // Progress counts assets: the total comes from the input, and the completed count grows by a
  // whole batch after each save.
  if (const auto message = progressMessage())
    updateLocalizedDescription(*message);
  KLBatchEditOperationInput::ValueMapAccumulator accumulator;
  QStringList skipped;
  progress()->setTotalUnitCount(m_input.assetCount());
  progress()->setCompletedUnitCount(0);

  // Inputs of every form are turned into per-library maps here, so a preview, a selection and an
  // undo's maps all take one path.
  const KLBatchEditValueMaps valueMaps = m_input.valueMapsByLibrary();
  for (auto library = valueMaps.cbegin(); library != valueMaps.cend(); ++library) {
    const KLLibraryDescriptor &descriptor = library.key();
    const KLBatchEditValueMap &values = library.value();
    const PHPhotoLibraryPtr photoLibrary = kl_changes::openLibrary(descriptor);
    const PHFetchOptions options = KLFetchOptionsWithPhotoLibrary(photoLibrary);
    // The batch size is read again for each library. A value below 1, such as an unset key read as
    // 0, puts the whole library in one change block.
    const qint64 batchSize = RLUserDefaults::standardUserDefaults().integerForKey(KLBatchEditBatchSizeDefaultsKey);
    for (const QStringList &batch : batches(values.keys(), batchSize)) {
      // Values and skips of this batch count only once the photo framework has saved it.
      KLBatchEditOperationInput::ValueMapAccumulator batchValues;
      QStringList batchSkipped;
      // Everything inside this block is one change request set, which the library saves together.
      // batchValues and batchSkipped stay local until the save succeeds.
      const auto changed = performChanges(*photoLibrary, [&] {
        const PHFetchResult<PHAsset> assets = PHAsset::fetchAssetsWithLocalIdentifiers(batch, options);
        QSet<QString> found;
        for (qsizetype i = 0; i < assets.count(); ++i) {
          const PHAssetPtr asset = assets.objectAtIndex(i);
          // The uuid is the fetched local identifier when the batch lists it exactly. Otherwise it
          // is the part before the first '/', so an identifier "X/Y" maps to a batch entry "X".
          const QString uuid = batch.contains(asset->localIdentifier())
                                   ? asset->localIdentifier()
                                   : asset->localIdentifier().section(QLatin1Char('/'), 0, 0);
          found.insert(uuid);
          const auto value = values.constFind(uuid);
          if (value == values.cend())
            continue;
          // The old value is read before the change request, so it holds the value from before
          // this edit.
          const std::optional<KLBatchEditPropertyValue> old = oldValue(*asset);
          // A wrong-kind value makes createAssetChangeRequest fail. valueOrThrow turns that
          // failure into an exception, which logThrownError logs, and the asset is then skipped
          // instead of ending the run.
          const auto made = logThrownError(QString(), [&] {
            createAssetChangeRequest(*asset, *value).valueOrThrow();
            return true;
          });
          if (!made) {
            batchSkipped.append(uuid);
            continue;
          }
          // An asset is recorded for undo only if its request was made and oldValue gave a value.
          if (old)
            batchValues.add(*old, uuid, descriptor);
        }
        // Uuids that the fetch did not return are counted as skipped.
        for (const QString &uuid : batch)
          if (!found.contains(uuid))
            batchSkipped.append(uuid);
        return true;
      });
      // A failed save throws before any of this batch's values or skips are merged.
      if (!changed)
        throw RLErrorException(changed.error());
      const KLBatchEditValueMaps saved = batchValues.valueMapsByLibrary();
      for (auto it = saved.cbegin(); it != saved.cend(); ++it)
        for (auto value = it->cbegin(); value != it->cend(); ++value)
          accumulator.add(value.value(), value.key(), it.key());
      skipped += batchSkipped;
      progress()->setCompletedUnitCount(progress()->completedUnitCount() + batch.size());
      // Refreshes the text after each batch, so a subclass with counts, such as titles, shows the
      // new completed number.
      updateLocalizedDescription(progressMessage().value_or(QString()));
    }
  }

  // m_run is set before the skipped-assets error is thrown, so a run with skips still leaves the
  // undo of the assets it wrote. The undo is an operation of the same class over the old values.
  m_run.set({createOperation(KLBatchEditOperationInput(accumulator.valueMapsByLibrary())), skipped});
  if (!skipped.isEmpty()) {
    logErrorString(QStringLiteral("Skipped assets ") + skipped.join(QStringLiteral(", ")));
    throw RLErrorException(skippedAssetsError(skipped.size()));
  }
}

std::shared_ptr<KLPhotoKitBatchEditOperation>
KLBatchEditTitlesOperation::createOperation(KLBatchEditOperationInput input) const
{
  return std::make_shared<KLBatchEditTitlesOperation>(std::move(input));
}

RLResult<> KLBatchEditTitlesOperation::createAssetChangeRequest(const PHAsset &asset,
                                                                const KLBatchEditPropertyValue &value) const
{
  // Only a text value is accepted; any other kind fails and the asset is skipped.
  const auto *title = std::get_if<QString>(&value);
  if (!title)
    return RLFailure(unexpectedValue(value, QStringLiteral("expected string")));
  changeRequest(asset)->setTitle(*title);
  return {};
}

std::optional<KLBatchEditPropertyValue> KLBatchEditTitlesOperation::oldValue(const PHAsset &asset) const
{
  // The current title is always returned, so every written title asset can be undone.
  return KLBatchEditPropertyValue(asset.title());
}

std::optional<QString> KLBatchEditTitlesOperation::progressMessage() const
{
  const auto node = progress();
  // Once a total is set, the message adds "completed/total", such as 40/120.
  if (node && node->totalUnitCount() != 0)
    return kl_changes::text(QStringLiteral("Changing titles…\n%lld/%lld"),
                            QStringLiteral("Batch edit operation progress message"), node->completedUnitCount(),
                            node->totalUnitCount());
  return kl_changes::text(QStringLiteral("Changing titles…"), QStringLiteral("Batch edit operation progress message"));
}

std::shared_ptr<KLPhotoKitBatchEditOperation>
KLBatchEditFavoriteOperation::createOperation(KLBatchEditOperationInput input) const
{
  return std::make_shared<KLBatchEditFavoriteOperation>(std::move(input));
}

RLResult<> KLBatchEditFavoriteOperation::createAssetChangeRequest(const PHAsset &asset,
                                                                  const KLBatchEditPropertyValue &value) const
{
  const auto *favorite = std::get_if<bool>(&value);
  if (!favorite)
    return RLFailure(unexpectedValue(value, QStringLiteral("expected bool")));
  changeRequest(asset)->setFavorite(*favorite);
  return {};
}

std::optional<KLBatchEditPropertyValue> KLBatchEditFavoriteOperation::oldValue(const PHAsset &asset) const
{
  return KLBatchEditPropertyValue(asset.isFavorite());
}

std::optional<QString> KLBatchEditFavoriteOperation::progressMessage() const
{
  return kl_changes::text(QStringLiteral("Updating favorites…"), QStringLiteral("Batch edit progress message"));
}

std::shared_ptr<KLPhotoKitBatchEditOperation>
KLBatchEditKeywordsOperation::createOperation(KLBatchEditOperationInput input) const
{
  return std::make_shared<KLBatchEditKeywordsOperation>(std::move(input));
}

RLResult<> KLBatchEditKeywordsOperation::createAssetChangeRequest(const PHAsset &asset,
                                                                  const KLBatchEditPropertyValue &value) const
{
  const auto *keywords = std::get_if<QStringList>(&value);
  if (!keywords)
    return RLFailure(unexpectedValue(value, QStringLiteral("expected string array")));
  QStringList unique = *keywords;
  // Duplicates are removed, keeping the first occurrence of each keyword, before the keywords are
  // set.
  unique.removeDuplicates();
  changeRequest(asset)->setKeywordTitles(unique);
  return {};
}

std::optional<KLBatchEditPropertyValue> KLBatchEditKeywordsOperation::oldValue(const PHAsset &asset) const
{
  const auto properties = asset.keywordProperties();
  // An asset without keyword properties is recorded as an empty list, so an undo clears the
  // keywords it was given.
  return KLBatchEditPropertyValue(properties ? properties->keywordTitles : QStringList());
}

std::optional<QString> KLBatchEditKeywordsOperation::progressMessage() const
{
  return kl_changes::text(QStringLiteral("Changing keywords…"), QStringLiteral("Batch edit progress message"));
}

// --- Captions ---------------------------------------------------------------------------------------------------

KLBatchEditCaptionsOperation::KLBatchEditCaptionsOperation(KLBatchEditOperationInput input)
    : KLAsyncOperation("KLBatchEditCaptionsOperation"), m_input(std::move(input))
{
  (void)registered;
}

std::shared_ptr<RLOperation> KLBatchEditCaptionsOperation::undoOperation() const
{
  return m_run.read([](const KLBatchEditRun &run) { return run.undoOperation; });
}

QStringList KLBatchEditCaptionsOperation::skippedAssetUuids() const
{
  return m_run.read([](const KLBatchEditRun &run) { return run.skippedAssetUuids; });
}

void KLBatchEditCaptionsOperation::warnBeforeOpeningLibrary(const KLLibraryDescriptor &descriptor)
{
  RLUserDefaults &defaults = RLUserDefaults::standardUserDefaults();
  // No alert is shown when the user turned it off, or when the photo application reports this
  // library's URL as its open library.
  if (defaults.boolForKey(KLSkipBatchEditCaptionsWarningDefaultsKey))
    return;
  if (const auto info = KLPhotoAppInfo::photosAppInfo(); info && info->isOpenLibraryURL(descriptor.url()))
    return;
  RLAlertConfiguration<bool> alert;
  alert.messageText =
      kl_changes::text(QStringLiteral("Opening Photos Library"), QStringLiteral("Batch edit captions alert message"));
  alert.informativeText = kl_changes::text(
      QStringLiteral("In order to edit captions, Velmora will need to open the library “%@” in Photos.\n\nYou may see "
                     "the Photos app icon bounce in the dock as you edit captions. This is a visual bug in the Photos "
                     "app but does not indicate any sort of problem."),
      QStringLiteral("Batch edit captions informative text"), descriptor.name());
  alert.buttons = {{QStringLiteral("Continue"), [] { return true; }}, {QStringLiteral("Cancel"), [] { return false; }}};
  alert.alertStyle = RLAlertStyleInformational;
  alert.suppressionButtonTitle = kl_changes::text(QStringLiteral("Don't ask again"),
                                                  QStringLiteral("Batch edit captions suppression button title"));
  const RLAlertResponse<bool> response = KLPresentAlert(*this, alert);
  // A suppression state of 1 stores the skip flag, so later runs return before the alert. The flag
  // is stored even when the user cancels.
  if (response.suppressionButtonState() == 1)
    defaults.setBoolForKey(KLSkipBatchEditCaptionsWarningDefaultsKey, true);
  if (!response.reply())
    throw RLErrorException(RLError::userCancelledError());
}

void KLBatchEditCaptionsOperation::perform()
{
  // The total is set, but the completed count starts from the progress object's current value, not
  // from zero.
  updateLocalizedDescription(
      kl_changes::text(QStringLiteral("Changing captions…"), QStringLiteral("Batch edit operation progress message")));
  KLBatchEditOperationInput::ValueMapAccumulator accumulator;
  QStringList skipped;
  progress()->setTotalUnitCount(m_input.assetCount());

  // A run that fails part-way keeps the undo of the captions it already wrote.
  const auto keepUndo = [&] {
    // The undo is a captions operation over the old captions; the value maps convert implicitly to
    // an input.
    m_run.set({std::make_shared<KLBatchEditCaptionsOperation>(accumulator.valueMapsByLibrary()), skipped});
  };
  try {
    const KLBatchEditValueMaps valueMaps = m_input.valueMapsByLibrary();
    for (auto library = valueMaps.cbegin(); library != valueMaps.cend(); ++library) {
      const KLLibraryDescriptor &descriptor = library.key();
      // The user is asked before each library's captions are written, and a cancel throws out of
      // the loop into the catch.
      warnBeforeOpeningLibrary(descriptor);
      const PHPhotoLibraryPtr photoLibrary = kl_changes::openLibrary(descriptor);
      const PHFetchOptions options = KLDefaultFetchOptions(photoLibrary);
      for (auto entry = library->cbegin(); entry != library->cend(); ++entry) {
        const auto *caption = std::get_if<QString>(&entry.value());
        // A non-text value ends the whole run with an error that has an empty description. The
        // catch still keeps the undo built so far.
        if (!caption)
          throw RLErrorException(RLError::errorWithDescription(QString()));
        // Each asset is fetched on its own by its uuid, and only the first result is used.
        const PHAssetPtr asset = PHAsset::fetchAssetsWithLocalIdentifiers({entry.key()}, options).firstObject();
        if (!asset) {
          // Written without its old caption, the change could not be undone.
          skipped.append(entry.key());
        } else {
          // No caption, or an empty one, comes back as no caption: the null text, which is sent as the null value.
          const auto description = asset->descriptionProperties();
          const QString old =
              description && !description->assetDescription.isEmpty() ? description->assetDescription : QString();
          // The old caption is recorded before the script writes the new one, so a write that
          // throws still leaves an undo entry for this asset.
          accumulator.add(KLBatchEditPropertyValue(old), entry.key(), descriptor);
          const QVariant value = caption->isNull() ? QVariant() : QVariant(*caption);
          // One scripting sub-operation per asset sets the property with the shown code on the
          // given asset. If it throws, the run ends through the catch.
          performSubOperation(
              std::make_shared<KLScriptUpdatePropertyOperation>(descriptor, entry.key(), AUCode("IPde"), value),
              qint64(0));
        }
        progress()->setCompletedUnitCount(progress()->completedUnitCount() + 1);
        // The counted text is refreshed only when the completed count reaches a multiple of 100,
        // such as 100 or 200.
        if (progress()->completedUnitCount() % 100 == 0)
          updateLocalizedDescription(kl_changes::text(QStringLiteral("Changing captions…\n%lld/%lld"),
                                                      QStringLiteral("Batch edit captions progress message"),
                                                      progress()->completedUnitCount(), progress()->totalUnitCount()));
      }
    }
  } catch (...) {
    // The undo is kept for every exception, a user cancel included, and the exception is then
    // rethrown unchanged.
    keepUndo();
    throw;
  }

  // As with the photo-framework edits, the undo is stored before the error for skipped assets is
  // thrown.
  keepUndo();
  if (!skipped.isEmpty()) {
    logErrorString(QStringLiteral("Skipped assets ") + skipped.join(QStringLiteral(", ")));
    throw RLErrorException(skippedAssetsError(skipped.size()));
  }
}

} // namespace velmora
