/*
 * Builds the two kinds of operation a report can describe. From an operation's kind and last stage
 * it derives the preview flag, the settings JSON and the summary sentence, and it turns report
 * metadata and library information into tracker rows and back. Encoding writes an ordered column
 * list using the shared key constants. Decoding reads a column-to-value map with small typed
 * readers that treat absent, invalid and NULL values alike and stop at the first failure. A record
 * made by the public constructor carries currentVersion, while a decoded one keeps the version
 * found in its row.
 */
#include "librarystore/tracker/KLReportMetadata.h"

#include "appfoundation/errors/RLRecoverableError.h"
#include "appfoundation/settings/KLPhotoTransferSettings.h"
#include "foundation/core/RLReferenceDate.h"
#include "foundation/defaults/RLLocalizedString.h"
#include "foundation/runtime/RLPropertyList.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace velmora {

// ----- Operation type -----

KLReportOperationType KLReportOperationType::photoTransfer(KLPhotoTransferType type, KLPhotoTransferStage stage,
                                                           std::shared_ptr<KLPhotoTransferSettings> settings)
{
  // A null settings pointer is replaced by default settings, so skipIncompleteItems and
  // settingsJSON can dereference it without a check.
  if (!settings)
    settings = std::make_shared<KLPhotoTransferSettings>();
  return KLReportOperationType(PhotoTransfer{type, stage, std::move(settings)});
}

KLReportOperationType KLReportOperationType::findDuplicates(KLFindDuplicatesStage stage, qint64 numTrashedPhotos)
{
  return KLReportOperationType(FindDuplicates{stage, numTrashedPhotos});
}

bool KLReportOperationType::isPreview() const
{
  // A duplicate search counts as a preview only while its stage's raw value is below 4.
  if (const auto *duplicates = asFindDuplicates())
    return qint64(duplicates->stage) < 4;
  // Setup, configure and the duplicate and preview stages; not preflight, not from the backup on.
  const qint64 stage = qint64(asPhotoTransfer()->stage);
  // The stage picks one bit of the mask. Stages above 8 fail the first test, so the shift is never
  // wider than 8.
  return stage <= 8 && ((0x1FB >> stage) & 1) != 0;
}

bool KLReportOperationType::skipIncompleteItems() const
{
  // A duplicate search has no transfer settings, so it never skips incomplete items.
  const auto *transfer = asPhotoTransfer();
  return transfer && transfer->settings->incompleteAssetCopyMode() == KLIncompleteAssetCopyModeSkip;
}

QString KLReportOperationType::settingsJSON() const
{
  // A duplicate search writes only its trashed count, while a transfer writes its settings' full
  // info dictionary.
  QVariantMap dictionary;
  if (const auto *duplicates = asFindDuplicates())
    dictionary.insert(QStringLiteral("numTrashedPhotos"), duplicates->numTrashedPhotos);
  else
    dictionary = asPhotoTransfer()->settings->infoDictionary();
  const QJsonObject object = QJsonObject::fromVariantMap(dictionary);
  // A non-empty dictionary whose conversion comes out empty is written as an empty JSON object.
  if (object.isEmpty() && !dictionary.isEmpty())
    return QStringLiteral("{}");
  // QJsonObject keeps its keys sorted.
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString KLReportOperationType::summaryMessage(bool wasCancelled, const RLError &error) const
{
  // Converts the plain error into a codable snapshot and hands it to the pointer overload, so both
  // overloads give the same sentences.
  return summaryMessage(wasCancelled, RLCodableError::fromOptionalError(error));
}

QString KLReportOperationType::summaryMessage(bool wasCancelled, const RLCodableErrorPtr &error) const
{
  const QString comment;
  // For a duplicate search, an error decides the sentence before the stage is looked at, and
  // wasCancelled is never consulted.
  if (const auto *duplicates = asFindDuplicates()) {
    if (error) {
      // Only the duplicate search's own "none found" is a success; a 1500 of another domain is a failure.
      if (error->code() == KLNoDuplicatesFoundErrorCode && error->domain() == KLErrorDomain)
        return RLLocalizedString(QStringLiteral("This duplicate search completed and found no duplicate photos."),
                                 comment);
      return RLLocalizedString(QStringLiteral("This duplicate search did not complete because of an error: %@"),
                               comment, error->description());
    }
    // Stages 2 to 4 completed the search without trashing anything. Every later stage depends on
    // whether any photos were actually trashed.
    switch (qint64(duplicates->stage)) {
    case 0:
      return RLLocalizedString(QStringLiteral("This duplicate search was not started."), comment);
    case 1:
      return RLLocalizedString(QStringLiteral("This duplicate search was started but did not complete its analysis."),
                               comment);
    case 2:
    case 3:
    case 4:
      return RLLocalizedString(QStringLiteral("This duplicate search completed but no photos were trashed."), comment);
    default:
      if (duplicates->numTrashedPhotos == 0)
        return RLLocalizedString(QStringLiteral("This duplicate search completed but not photos were trashed."),
                                 comment);
      return RLLocalizedString(QStringLiteral("This duplicate search completed and trashed duplicate photos"), comment);
    }
  }

  const auto *transfer = asPhotoTransfer();
  // The transfer type's localized noun fills each %@, and some sentences use it twice.
  const QString noun = KLPhotoTransferTypeLocalizedActionNoun(transfer->transferType);
  // With an error, the stage and the cancel flag are ignored.
  if (error)
    return RLLocalizedString(QStringLiteral("This %@ did not complete because of an error: %@"), comment, noun,
                             error->description());
  switch (qint64(transfer->stage)) {
  case 0:
  case 1:
    return wasCancelled
               ? RLLocalizedString(QStringLiteral("This %@ was cancelled before the setup stage."), comment, noun)
               : RLLocalizedString(QStringLiteral("This %@ did not proceed past the setup stage."), comment, noun);
  case 2:
  case 3:
    return wasCancelled ? RLLocalizedString(
                              QStringLiteral("This %@ was cancelled before finishing the duplicate analysis phase."),
                              comment, noun)
                        : RLLocalizedString(
                              QStringLiteral("This %@ was started but did not finish the duplicate analysis phase."),
                              comment, noun);
  case 5:
    return wasCancelled ? RLLocalizedString(
                              QStringLiteral("This %@ finished duplicate analysis then was cancelled before generating "
                                             "a preview."),
                              comment, noun)
                        : RLLocalizedString(
                              QStringLiteral("This %@ finished duplicate analysis but did not reach the preview stage"),
                              comment, noun);
  // Stage 4 shares its sentence with stages 6 to 8: a preview was generated but the transfer
  // itself did not run to completion.
  case 4:
  case 6:
  case 7:
  case 8:
    return wasCancelled ? RLLocalizedString(QStringLiteral("A duplicate analysis was performed and a preview was "
                                                           "generated for this %@, but the %@ itself was then "
                                                           "cancelled."),
                                            comment, noun, noun)
                        : RLLocalizedString(QStringLiteral("A duplicate analysis was performed and a preview was "
                                                           "generated for this %@, but the %@ itself was never "
                                                           "started."),
                                            comment, noun, noun);
  case 9:
    return wasCancelled
               ? RLLocalizedString(
                     QStringLiteral("This %@ started backing up the destination library but was cancelled before "
                                    "finishing."),
                     comment, noun)
               : RLLocalizedString(QStringLiteral("This %@ started backing up the destination library but did not "
                                                  "finish or proceed to the %@ itself."),
                                   comment, noun, noun);
  case 10:
  case 11:
    return wasCancelled
               ? RLLocalizedString(QStringLiteral("This %@ began but was cancelled before finishing. Some "
                                                  "photos/videos were imported into the destination library before "
                                                  "the %@ was cancelled."),
                                   comment, noun, noun)
               : RLLocalizedString(QStringLiteral("This %@ began but did not finish successfully. Some photos/videos "
                                                  "were imported into the destination library before the %@ was "
                                                  "stopped."),
                                   comment, noun, noun);
  // Every stage value not listed above, including anything past 11, reads as a successful finish.
  default:
    return RLLocalizedString(QStringLiteral("This %@ finished successfully."), comment, noun);
  }
}

// ----- Row decoding helpers -----

namespace {

// Column names shared by encoded() and decode(), so that a row written here is read back under the
// same keys.
const QString kOperationType = QStringLiteral("operationType");
const QString kOperationSubtype = QStringLiteral("operationSubtype");
const QString kSettings = QStringLiteral("settings");
const QString kLastCompletedStage = QStringLiteral("lastCompletedStage");
const QString kWasCancelled = QStringLiteral("wasCancelled");
const QString kStartDate = QStringLiteral("startDate");
const QString kEndDate = QStringLiteral("endDate");
const QString kError = QStringLiteral("error");
const QString kVersion = QStringLiteral("version");

// The error for a required column that is absent or NULL.
RLError missingKey(const QString &key)
{
  return RLError::cocoaError(4865, QStringLiteral("No value associated with key \"%1\"").arg(key));
}

// The error for a column whose value has the wrong kind. kind names the expected kind in the
// message.
RLError wrongKind(const QString &key, const QString &kind)
{
  return RLError::cocoaError(4864, QStringLiteral("Expected to decode %1 for key \"%2\"").arg(kind, key));
}

bool isPresent(const QVariantMap &row, const QString &key)
{
  const auto it = row.constFind(key);
  // A NULL column arrives as a null QVariant, so absent, invalid and NULL all count as "not
  // present".
  return it != row.constEnd() && it->isValid() && !it->isNull();
}

RLResult<std::optional<qint64>> optionalInteger(const QVariantMap &row, const QString &key)
{
  if (!isPresent(row, key))
    return std::optional<qint64>();
  const QVariant value = row.value(key);
  // Only the two integer kinds are accepted. A double such as 3.0 or a numeric string fails with
  // the Int64 kind error.
  if (value.typeId() != QMetaType::LongLong && value.typeId() != QMetaType::Int)
    return RLFailure(wrongKind(key, QStringLiteral("Int64")));
  return std::optional<qint64>(value.toLongLong());
}

// A value the row must hold: absent is the missing-key error.
template <class T>
RLResult<T> required(RLResult<std::optional<T>> value, const QString &key)
{
  // A kind error passes through unchanged, and only a truly absent value becomes the missing-key
  // error.
  if (!value)
    return RLFailure(value.error());
  if (!*value)
    return RLFailure(missingKey(key));
  return std::move(**value);
}

RLResult<qint64> integer(const QVariantMap &row, const QString &key)
{
  return required(optionalInteger(row, key), key);
}

RLResult<std::optional<QString>> optionalText(const QVariantMap &row, const QString &key)
{
  if (!isPresent(row, key))
    return std::optional<QString>();
  const QVariant value = row.value(key);
  // Only a QString is accepted. Numbers are not converted to text.
  if (value.typeId() != QMetaType::QString)
    return RLFailure(wrongKind(key, QStringLiteral("String")));
  return std::optional<QString>(value.toString());
}

RLResult<QString> text(const QVariantMap &row, const QString &key)
{
  return required(optionalText(row, key), key);
}

RLResult<std::optional<QDateTime>> optionalDate(const QVariantMap &row, const QString &key)
{
  if (!isPresent(row, key))
    return std::optional<QDateTime>();
  const QVariant value = row.value(key);
  bool ok = false;
  const double seconds = value.toDouble(&ok);
  // Numeric values are read as seconds since the reference date. A string is rejected even when it
  // would parse as a number, and so is any value the date conversion refuses.
  const auto date = ok && value.typeId() != QMetaType::QString ? RLDateFromReferenceSeconds(seconds) : std::nullopt;
  if (!date)
    return RLFailure(wrongKind(key, QStringLiteral("Date")));
  return std::optional<QDateTime>(*date);
}

RLResult<QVariantMap> parseSettings(const QString &settings)
{
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(settings.toUtf8(), &parseError);
  // Malformed JSON fails with the property-list corrupt error and the parser's own message.
  if (parseError.error != QJsonParseError::NoError)
    return RLFailure(RLError::cocoaError(RLPropertyListReadCorruptError, parseError.errorString()));
  // Well-formed JSON whose top level is not an object, such as "[1]", fails here instead.
  if (!document.isObject())
    return RLFailure(RLError::errorWithDescription(QStringLiteral("Could not decode settings JSON for report")));
  return document.object().toVariantMap();
}

// Nesting of maps and lists, counted without recursion; stops counting past `limit`.
int nestingDepth(const QVariant &root, int limit)
{
  // An explicit stack of (value, depth) pairs stands in for recursion. Scalars are popped but
  // never counted.
  std::vector<std::pair<const QVariant *, int>> pending{{&root, 1}};
  int deepest = 0;
  while (!pending.empty()) {
    const auto [value, depth] = pending.back();
    pending.pop_back();
    if (value->typeId() != QMetaType::QVariantMap && value->typeId() != QMetaType::QVariantList)
      continue;
    deepest = std::max(deepest, depth);
    // Returns as soon as a container deeper than the limit is reached, without walking the rest.
    // For example, {"a":[1]} gives a depth of 2: the map is level 1 and the list inside it level
    // 2.
    if (deepest > limit)
      return deepest;
    if (value->typeId() == QMetaType::QVariantMap) {
      // Each child is pushed by address. This requires root to stay unmodified while the loop
      // runs.
      const QVariantMap &map = *static_cast<const QVariantMap *>(value->constData());
      for (const QVariant &child : map)
        pending.emplace_back(&child, depth + 1);
    } else {
      const QVariantList &list = *static_cast<const QVariantList *>(value->constData());
      for (const QVariant &child : list)
        pending.emplace_back(&child, depth + 1);
    }
  }
  return deepest;
}

} // namespace

QVariant KLReportDateValue(const std::optional<QDateTime> &date)
{
  // An absent date becomes a null QVariant, which the row stores as NULL.
  return date ? QVariant(RLReferenceSecondsFromDate(*date)) : QVariant();
}

// ----- Metadata -----

KLReportMetadata::KLReportMetadata(KLReportOperationType operationType, bool wasCancelled, QDateTime startDate,
                                   std::optional<QDateTime> endDate, const RLError &error)
    : KLReportMetadata(std::move(operationType), wasCancelled, std::move(startDate), std::move(endDate),
                       RLCodableError::fromOptionalError(error), currentVersion)
{}

// Private constructor that takes the version as given, so decode() can keep the stored version
// instead of currentVersion.
KLReportMetadata::KLReportMetadata(KLReportOperationType operationType, bool wasCancelled, QDateTime startDate,
                                   std::optional<QDateTime> endDate, RLCodableErrorPtr error, qint64 version)
    : m_operationType(std::move(operationType)), m_wasCancelled(wasCancelled), m_startDate(std::move(startDate)),
      m_endDate(std::move(endDate)), m_error(std::move(error)), m_version(version)
{}

RLResult<KLReportRow> KLReportMetadata::encoded() const
{
  KLReportRow row;
  if (const auto *transfer = m_operationType.asPhotoTransfer()) {
    // A photo transfer is operation type 1 and also writes its transfer type as the subtype
    // column.
    row.emplace_back(kOperationType, qint64(1));
    row.emplace_back(kOperationSubtype, qint64(transfer->transferType));
    row.emplace_back(kSettings, m_operationType.settingsJSON());
    row.emplace_back(kLastCompletedStage, qint64(transfer->stage));
  } else {
    // A duplicate search is operation type 2 and writes no subtype column, so decode sees the
    // subtype as absent.
    row.emplace_back(kOperationType, qint64(2));
    row.emplace_back(kSettings, m_operationType.settingsJSON());
    row.emplace_back(kLastCompletedStage, qint64(m_operationType.asFindDuplicates()->stage));
  }
  // The cancel flag is stored as integer 0 or 1. decode treats any non-zero value as true.
  row.emplace_back(kWasCancelled, qint64(m_wasCancelled ? 1 : 0));
  row.emplace_back(kStartDate, KLReportDateValue(m_startDate));
  // The end date and error columns are omitted when absent, so they read back as missing instead
  // of as empty values.
  if (m_endDate)
    row.emplace_back(kEndDate, KLReportDateValue(m_endDate));
  if (m_error)
    row.emplace_back(kError, QString::fromUtf8(QJsonDocument(m_error->toJson()).toJson(QJsonDocument::Compact)));
  row.emplace_back(kVersion, m_version);
  return row;
}

RLResult<RLCodableErrorPtr> KLReportMetadata::decodeErrorSnapshot(const QString &json)
{
  const QByteArray bytes = json.toUtf8();
  // The size is checked on the UTF-8 bytes before any parsing. Text of kMaximumErrorBytes bytes or
  // fewer is allowed through.
  if (bytes.size() > kMaximumErrorBytes)
    return RLFailure(RLError::errorWithDescription(
        QStringLiteral("The error of the report is larger than %1 bytes").arg(kMaximumErrorBytes)));
  // The bounded reader refuses deep or huge input before anything recursive sees it.
  auto parsed = RLPropertyList::valueFromData(bytes);
  if (!parsed)
    return RLFailure(parsed.error());
  // Nesting is checked after the bounded read and before the object is converted into JSON types.
  if (nestingDepth(*parsed, kMaximumErrorNesting) > kMaximumErrorNesting)
    return RLFailure(RLError::errorWithDescription(
        QStringLiteral("The error of the report is nested deeper than %1 levels").arg(kMaximumErrorNesting)));
  // Only a dictionary at the top level can become an error snapshot.
  if (parsed->typeId() != QMetaType::QVariantMap)
    return RLFailure(RLError::cocoaError(4864, QStringLiteral("Expected to decode Dictionary")));
  return RLCodableError::fromJson(QJsonObject::fromVariantMap(parsed->toMap()));
}

RLResult<KLReportMetadata> KLReportMetadata::decode(const QVariantMap &row)
{
  // The type, subtype and stage columns are read first for every operation. The subtype is
  // optional, but a wrong kind fails even for a duplicate search.
  auto operationType = integer(row, kOperationType);
  if (!operationType)
    return RLFailure(operationType.error());
  auto subtype = optionalInteger(row, kOperationSubtype);
  if (!subtype)
    return RLFailure(subtype.error());
  auto stage = integer(row, kLastCompletedStage);
  if (!stage)
    return RLFailure(stage.error());

  std::optional<KLReportOperationType> type;
  // A raw stage value with no matching enum case fails with the raw number in the message.
  if (*operationType == 2) {
    const auto duplicatesStage = KLFindDuplicatesStageFromRawValue(*stage);
    if (!duplicatesStage)
      return RLFailure(
          RLError::errorWithDescription(QStringLiteral("Invalid find duplicates stage ") + QString::number(*stage)));
    auto settingsText = text(row, kSettings);
    if (!settingsText)
      return RLFailure(settingsText.error());
    auto settings = parseSettings(*settingsText);
    if (!settings)
      return RLFailure(settings.error());
    // Only a number that is exactly an integer counts; anything else is 0.
    qint64 trashed = 0;
    // A missing key yields an invalid QVariant, which matches none of the kinds below, so the
    // count stays 0.
    const QVariant number = settings->value(QStringLiteral("numTrashedPhotos"));
    if (number.typeId() == QMetaType::Double || number.typeId() == QMetaType::LongLong ||
        number.typeId() == QMetaType::Int) {
      const double value = number.toDouble();
      // The value must be whole and within about ±9.2e18. For example, 3.0 becomes 3, while 2.5 or
      // a string gives 0.
      if (value == double(qint64(value)) && value >= -9.2e18 && value <= 9.2e18)
        trashed = qint64(value);
    }
    type = KLReportOperationType::findDuplicates(*duplicatesStage, trashed);
  } else if (*operationType == 1) {
    const auto transferStage = KLPhotoTransferStageFromRawValue(*stage);
    // The stage is checked before the subtype, so a row that is wrong in both reports the stage.
    if (!transferStage)
      return RLFailure(
          RLError::errorWithDescription(QStringLiteral("Invalid photo transfer stage ") + QString::number(*stage)));
    if (!*subtype)
      return RLFailure(RLError::errorWithDescription(QStringLiteral("No photo transfer type found")));
    // The subtype is required for a transfer and must map to a known transfer type.
    const auto transferType = KLPhotoTransferTypeFromRawValue(**subtype);
    if (!transferType)
      return RLFailure(
          RLError::errorWithDescription(QStringLiteral("Invalid photo transfer type ") + QString::number(**subtype)));
    auto settingsText = text(row, kSettings);
    if (!settingsText)
      return RLFailure(settingsText.error());
    auto settings = parseSettings(*settingsText);
    if (!settings)
      return RLFailure(settings.error());
    // The settings object checks the kind and range of every value it takes.
    auto transferSettings = std::make_shared<KLPhotoTransferSettings>();
    // The settings start from defaults, and only the values taken from the stored dictionary
    // change them.
    transferSettings->configureWithInfoDictionary(*settings);
    type = KLReportOperationType::photoTransfer(*transferType, *transferStage, std::move(transferSettings));
  } else {
    // Any operation type other than 1 or 2 is rejected here, before the remaining columns are
    // read.
    return RLFailure(RLError::errorWithDescription(QStringLiteral("Invalid report operation type ") +
                                                   QString::number(*operationType)));
  }

  // Reads the cancel flag as an integer. Any non-zero value becomes true below.
  auto wasCancelled = integer(row, kWasCancelled);
  if (!wasCancelled)
    return RLFailure(wasCancelled.error());
  auto startDate = optionalDate(row, kStartDate);
  if (!startDate)
    return RLFailure(startDate.error());
  // The start date is required, and a NULL column fails with the missing-key error.
  if (!*startDate)
    return RLFailure(missingKey(kStartDate));
  auto endDate = optionalDate(row, kEndDate);
  if (!endDate)
    return RLFailure(endDate.error());
  auto errorText = optionalText(row, kError);
  if (!errorText)
    return RLFailure(errorText.error());
  RLCodableErrorPtr error;
  // An error column that is present must decode fully, or the whole row fails.
  if (*errorText) {
    auto decoded = decodeErrorSnapshot(**errorText);
    if (!decoded)
      return RLFailure(decoded.error());
    error = *decoded;
  }
  // The stored version is kept as read and is not compared with currentVersion.
  auto version = integer(row, kVersion);
  if (!version)
    return RLFailure(version.error());
  return KLReportMetadata(std::move(*type), *wasCancelled != 0, **startDate, *endDate, std::move(error), *version);
}

// ----- Library information -----

KLReportRow KLReportLibraryInfoEncoded(const KLReportLibraryInfo &info)
{
  // Columns in coding order. The store type goes in as its raw value and the library location as a
  // local file path.
  return {
      {QStringLiteral("libraryIdentifier"), info.libraryDescriptor.identifier()},
      {QStringLiteral("libraryName"), info.libraryDescriptor.name()},
      {QStringLiteral("libraryPath"), info.libraryDescriptor.url().toLocalFile()},
      {QStringLiteral("storeType"), KLLibraryStoreTypeRawValue(info.storeType)},
      {QStringLiteral("photoCount"), info.assetCount.photoCount},
      {QStringLiteral("videoCount"), info.assetCount.videoCount},
  };
}

// Columns are read in a fixed order, and the first failure ends decoding. Every column must be
// present, and the texts must be strings.
RLResult<KLReportLibraryInfo> KLReportLibraryInfoDecode(const QVariantMap &row)
{
  auto identifier = text(row, QStringLiteral("libraryIdentifier"));
  if (!identifier)
    return RLFailure(identifier.error());
  auto path = text(row, QStringLiteral("libraryPath"));
  if (!path)
    return RLFailure(path.error());
  auto name = text(row, QStringLiteral("libraryName"));
  if (!name)
    return RLFailure(name.error());
  auto storeTypeText = text(row, QStringLiteral("storeType"));
  if (!storeTypeText)
    return RLFailure(storeTypeText.error());
  // A store type string with no matching value fails with that string in the message.
  const auto storeType = KLLibraryStoreTypeFromRawValue(*storeTypeText);
  if (!storeType)
    return RLFailure(RLError::cocoaError(
        4864, QStringLiteral("Cannot initialize KLLibraryStoreType from invalid String value %1").arg(*storeTypeText)));
  auto photoCount = integer(row, QStringLiteral("photoCount"));
  if (!photoCount)
    return RLFailure(photoCount.error());
  auto videoCount = integer(row, QStringLiteral("videoCount"));
  if (!videoCount)
    return RLFailure(videoCount.error());
  // The path is turned back into a local-file URL for the descriptor.
  return KLReportLibraryInfo{KLLibraryDescriptor(*identifier, QUrl::fromLocalFile(*path), *name), *storeType,
                             KLAssetCount{*photoCount, *videoCount}};
}

} // namespace velmora
