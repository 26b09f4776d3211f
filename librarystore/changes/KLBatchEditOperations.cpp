#include "librarystore/changes/KLBatchEditOperations.h"

#include "appfoundation/photokit/KLPhotoKitExtensions.h"
#include "foundation/logging/RLLogManager.h"
#include "foundation/userdefaults/RLUserDefaults.h"
#include "librarystore/changes/KLChangeSupport_p.h"
#include "platform/photos/PHChangeRequest.h"

namespace velmora {

namespace {

// Consecutive lists of at most `size` keys; below 1, one list with every key (one empty list without keys).
QList<QStringList> batches(const QStringList &keys, qint64 size)
{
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
  KLRegisterBatchEditOperation(KLBatchEditKind::titles, [](const KLBatchEditPreview &preview) {
    return std::make_shared<KLBatchEditTitlesOperation>(preview);
  });
  KLRegisterBatchEditOperation(KLBatchEditKind::keywords, [](const KLBatchEditPreview &preview) {
    return std::make_shared<KLBatchEditKeywordsOperation>(preview);
  });
  return true;
}();

} // namespace

// --- Photo-framework batch edits --------------------------------------------------------------------------------

KLPhotoKitBatchEditOperation::KLPhotoKitBatchEditOperation(KLBatchEditOperationInput input)
    : KLAsyncOperation("KLPhotoKitBatchEditOperation"), m_input(std::move(input))
{
  (void)registered;
  setLogger(RLLogManager::defaultManager().generalLogger());
}

std::shared_ptr<RLOperation> KLPhotoKitBatchEditOperation::undoOperation() const
{
  std::lock_guard lock(m_mutex);
  return m_undoOperation;
}

QStringList KLPhotoKitBatchEditOperation::skippedAssetUuids() const
{
  std::lock_guard lock(m_mutex);
  return m_skipped;
}

void KLPhotoKitBatchEditOperation::perform()
{
  if (const auto message = progressMessage())
    updateLocalizedDescription(*message);
  KLBatchEditOperationInput::ValueMapAccumulator accumulator;
  QStringList skipped;
  progress()->setTotalUnitCount(m_input.assetCount());
  progress()->setCompletedUnitCount(0);

  const KLBatchEditValueMaps valueMaps = m_input.valueMapsByLibrary();
  for (auto library = valueMaps.cbegin(); library != valueMaps.cend(); ++library) {
    const KLLibraryDescriptor &descriptor = library.key();
    const KLBatchEditValueMap &values = library.value();
    const PHPhotoLibraryPtr photoLibrary = kl_changes::openLibrary(descriptor);
    const PHFetchOptions options = KLFetchOptionsWithPhotoLibrary(photoLibrary);
    const qint64 batchSize = RLUserDefaults::standardUserDefaults().integerForKey(KLBatchEditBatchSizeDefaultsKey);
    for (const QStringList &batch : batches(values.keys(), batchSize)) {
      // Values and skips of this batch count only once the photo framework has saved it.
      KLBatchEditOperationInput::ValueMapAccumulator batchValues;
      QStringList batchSkipped;
      const auto changed = performChanges(*photoLibrary, [&] {
        const PHFetchResult<PHAsset> assets = PHAsset::fetchAssetsWithLocalIdentifiers(batch, options);
        QSet<QString> found;
        for (qsizetype i = 0; i < assets.count(); ++i) {
          const PHAssetPtr asset = assets.objectAtIndex(i);
          const QString uuid = batch.contains(asset->localIdentifier())
                                   ? asset->localIdentifier()
                                   : asset->localIdentifier().section(QLatin1Char('/'), 0, 0);
          found.insert(uuid);
          const auto value = values.constFind(uuid);
          if (value == values.cend())
            continue;
          const std::optional<KLBatchEditPropertyValue> old = oldValue(*asset);
          const auto made = logThrownError(QString(), [&] {
            createAssetChangeRequest(*asset, *value).valueOrThrow();
            return true;
          });
          if (!made) {
            batchSkipped.append(uuid);
            continue;
          }
          if (old)
            batchValues.add(*old, uuid, descriptor);
        }
        for (const QString &uuid : batch)
          if (!found.contains(uuid))
            batchSkipped.append(uuid);
        return true;
      });
      if (!changed)
        throw RLErrorException(changed.error());
      const KLBatchEditValueMaps saved = batchValues.valueMapsByLibrary();
      for (auto it = saved.cbegin(); it != saved.cend(); ++it)
        for (auto value = it->cbegin(); value != it->cend(); ++value)
          accumulator.add(value.value(), value.key(), it.key());
      skipped += batchSkipped;
      progress()->setCompletedUnitCount(progress()->completedUnitCount() + batch.size());
      updateLocalizedDescription(progressMessage().value_or(QString()));
    }
  }

  {
    std::lock_guard lock(m_mutex);
    m_undoOperation = createOperation(KLBatchEditOperationInput(accumulator.valueMapsByLibrary()));
    m_skipped = skipped;
  }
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
  const auto *title = std::get_if<QString>(&value);
  if (!title)
    return RLFailure(unexpectedValue(value, QStringLiteral("expected string")));
  changeRequest(asset)->setTitle(*title);
  return {};
}

std::optional<KLBatchEditPropertyValue> KLBatchEditTitlesOperation::oldValue(const PHAsset &asset) const
{
  return KLBatchEditPropertyValue(asset.title());
}

std::optional<QString> KLBatchEditTitlesOperation::progressMessage() const
{
  const auto node = progress();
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
  unique.removeDuplicates();
  changeRequest(asset)->setKeywordTitles(unique);
  return {};
}

std::optional<KLBatchEditPropertyValue> KLBatchEditKeywordsOperation::oldValue(const PHAsset &asset) const
{
  const auto properties = asset.keywordProperties();
  return KLBatchEditPropertyValue(properties ? properties->keywordTitles : QStringList());
}

std::optional<QString> KLBatchEditKeywordsOperation::progressMessage() const
{
  return kl_changes::text(QStringLiteral("Changing keywords…"), QStringLiteral("Batch edit progress message"));
}

} // namespace velmora
