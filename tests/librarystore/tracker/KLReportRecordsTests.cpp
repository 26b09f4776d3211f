/*
 * Tests report records. KLReportOperationType is checked for its summary sentences, preview flag,
 * incomplete-item setting and settings JSON. KLReportMetadata is checked for encoding to a row map
 * and decoding back, including which error decode reports first and its limits on nested or
 * oversized errors. KLReportLibraryInfo is checked for row round trips and for its required
 * columns. Helpers build operation types from raw stage numbers and turn rows into QVariantMaps,
 * so tests can add or remove single columns before decoding.
 */
#include "librarystore/tracker/KLReportMetadata.h"

#include "appfoundation/errors/RLRecoverableError.h"
#include "appfoundation/settings/KLPhotoTransferSettings.h"
#include "tests/support/TestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Copies each key and value into a map. QVariantMap::insert replaces, so a repeated key keeps its
// last value.
QVariantMap rowOf(const KLReportRow &row)
{
  QVariantMap map;
  for (const auto &[key, value] : row)
    map.insert(key, value);
  return map;
}

QVariantMap encodedRow(const KLReportMetadata &metadata)
{
  // A failed encode is recorded as a test failure and yields an empty map, so the caller still
  // gets a value.
  auto row = metadata.encoded();
  EXPECT_OK(row);
  return row ? rowOf(*row) : QVariantMap();
}

KLReportOperationType transfer(qint64 stage, KLPhotoTransferType type = KLPhotoTransferType::merge)
{
  // The optional from the raw-value lookup is dereferenced without a check, so callers must pass a
  // valid stage number. No settings are given.
  return KLReportOperationType::photoTransfer(type, *KLPhotoTransferStageFromRawValue(stage), nullptr);
}

KLReportOperationType duplicates(qint64 stage, qint64 trashed = 0)
{
  // As with transfer, the stage number must be one the lookup accepts.
  return KLReportOperationType::findDuplicates(*KLFindDuplicatesStageFromRawValue(stage), trashed);
}

// A UTC start time compares exactly after the round trip through a row.
const QDateTime kStart(QDate(2024, 2, 3), QTime(4, 5, 6), QTimeZone::utc());

// A chain of `depth` errors, each the underlying error of the one before.
QString errorChainJSON(int depth)
{
  // Builds depth nested objects with codes 0 up to depth-1, each wrapping the next, then closes
  // with an innermost error of code -1. For depth 2 that is codes 0, 1, -1, so a chain holds
  // depth+1 errors.
  QString json;
  for (int i = 0; i < depth; ++i)
    json += QStringLiteral("{\"domain\":\"D\",\"code\":%1,\"underlyingError\":").arg(i);
  json += QStringLiteral("{\"domain\":\"D\",\"code\":-1}");
  json += QString(depth, QLatin1Char('}'));
  return json;
}

} // namespace

TEST(KLReportOperationTypeTests, SummarySentences)
{
  const RLError plain = RLError::errorWithDomain(QStringLiteral("X"), 7, QStringLiteral("Broke"));
  struct Case
  {
    KLReportOperationType type;
    bool cancelled;
    RLError error;
    QString sentence;
  };
  // The error code 1500 counts as "no duplicates found" only in KLErrorDomain.
  const Case cases[] = {
      {duplicates(3), false, RLError::errorWithDomain(KLErrorDomain, 1500, QStringLiteral("No duplicates found")),
       "This duplicate search completed and found no duplicate photos."},
      // The "none found" code of another domain is a failure, not a result.
      {duplicates(3), false, RLError::errorWithDomain(QStringLiteral("OtherDomain"), 1500, QStringLiteral("Disk")),
       "This duplicate search did not complete because of an error: Disk"},
      {duplicates(0), false, {}, "This duplicate search was not started."},
      {duplicates(1), false, {}, "This duplicate search was started but did not complete its analysis."},
      {duplicates(4), false, {}, "This duplicate search completed but no photos were trashed."},
      {duplicates(6, 0), false, {}, "This duplicate search completed but not photos were trashed."},
      {duplicates(5, 3), true, {}, "This duplicate search completed and trashed duplicate photos"},
      {transfer(12), true, {}, "This merge finished successfully."},
      {transfer(12), false, plain, "This merge did not complete because of an error: Broke"},
      {transfer(1), false, {}, "This merge did not proceed past the setup stage."},
      {transfer(0), true, {}, "This merge was cancelled before the setup stage."},
      {transfer(3), false, {}, "This merge was started but did not finish the duplicate analysis phase."},
      {transfer(2), true, {}, "This merge was cancelled before finishing the duplicate analysis phase."},
      {transfer(7, KLPhotoTransferType::copyAlbums),
       false,
       {},
       "A duplicate analysis was performed and a preview was generated for this album copy, but the album copy itself "
       "was never started."},
      {transfer(6),
       true,
       {},
       "A duplicate analysis was performed and a preview was generated for this merge, but the merge itself was then "
       "cancelled."},
      {transfer(5), false, {}, "This merge finished duplicate analysis but did not reach the preview stage"},
      {transfer(5), true, {}, "This merge finished duplicate analysis then was cancelled before generating a preview."},
      {transfer(9),
       false,
       {},
       "This merge started backing up the destination library but did not finish or proceed to the merge itself."},
      {transfer(9),
       true,
       {},
       "This merge started backing up the destination library but was cancelled before "
       "finishing."},
      {transfer(11),
       false,
       {},
       "This merge began but did not finish successfully. Some photos/videos were imported into the destination "
       "library before the merge was stopped."},
      {transfer(10),
       true,
       {},
       "This merge began but was cancelled before finishing. Some photos/videos were imported into the destination "
       "library before the merge was cancelled."},
  };
  // Each case pairs a stage, a cancellation flag and an optional error with the exact sentence
  // that summaryMessage returns.
  for (const Case &c : cases)
    EXPECT_EQ(c.type.summaryMessage(c.cancelled, c.error), c.sentence);
}

TEST(KLReportOperationTypeTests, PreviewIncompleteItemsAndSettings)
{
  for (qint64 stage = 0; stage <= 12; ++stage)
    EXPECT_EQ(transfer(stage).isPreview(), stage != 2 && stage <= 8) << stage;
  for (qint64 stage = 0; stage <= 6; ++stage)
    EXPECT_EQ(duplicates(stage).isPreview(), stage < 4) << stage;

  // skipIncompleteItems is true only with settings in Skip mode. The transfer helper passes no
  // settings, so it stays false.
  auto skipping = std::make_shared<KLPhotoTransferSettings>();
  skipping->setIncompleteAssetCopyMode(KLIncompleteAssetCopyModeSkip);
  EXPECT_TRUE(KLReportOperationType::photoTransfer(KLPhotoTransferType::merge, KLPhotoTransferStage::finished, skipping)
                  .skipIncompleteItems());
  EXPECT_FALSE(transfer(12).skipIncompleteItems()); // default: incomplete items are copied
  EXPECT_FALSE(duplicates(6).skipIncompleteItems());

  // A duplicate search's settings JSON holds only the trashed count.
  EXPECT_EQ(duplicates(2, 0).settingsJSON(), "{\"numTrashedPhotos\":0}");
  const QString transferJSON = transfer(12).settingsJSON();
  // The settings JSON is written on one line. It is compared after parsing, so key order does not
  // matter.
  EXPECT_FALSE(transferJSON.contains(QLatin1Char('\n')));
  EXPECT_EQ(QJsonDocument::fromJson(transferJSON.toUtf8()).object().toVariantMap(),
            QJsonObject::fromVariantMap(KLPhotoTransferSettings().infoDictionary()).toVariantMap());
}

TEST(KLReportMetadataTests, RecordsRoundTripThroughTheirRows)
{
  // A cancelled search with no end date and no error.
  const KLReportMetadata search(duplicates(5, 3), true, kStart, std::nullopt, RLError());
  const QVariantMap searchRow = encodedRow(search);
  // Absent values are left out of the row entirely rather than written as empty columns.
  EXPECT_FALSE(searchRow.contains(QStringLiteral("operationSubtype")));
  EXPECT_FALSE(searchRow.contains(QStringLiteral("endDate")));
  EXPECT_FALSE(searchRow.contains(QStringLiteral("error")));
  auto decoded = KLReportMetadata::decode(searchRow);
  ASSERT_OK(decoded);
  EXPECT_EQ(decoded->operationType().asFindDuplicates()->numTrashedPhotos, 3);
  EXPECT_EQ(decoded->operationType().asFindDuplicates()->stage, KLFindDuplicatesStage(5));
  EXPECT_TRUE(decoded->wasCancelled());
  EXPECT_EQ(decoded->startDate(), kStart);
  EXPECT_FALSE(decoded->endDate().has_value());
  EXPECT_FALSE(decoded->error());
  EXPECT_EQ(decoded->version(), 2);

  const RLError failure = RLError::errorWithDomain(QStringLiteral("D"), 9, QStringLiteral("Failed"));
  // Stage 10 of a photo move, with an end date and an error, so every optional column is present.
  const KLReportMetadata copy(transfer(10, KLPhotoTransferType::movePhotos), false, kStart, kStart.addSecs(60),
                              failure);
  auto back = KLReportMetadata::decode(encodedRow(copy));
  ASSERT_OK(back);
  ASSERT_TRUE(back->operationType().asPhotoTransfer());
  EXPECT_EQ(back->operationType().asPhotoTransfer()->transferType, KLPhotoTransferType::movePhotos);
  // Raw stage 10 decodes as commit.
  EXPECT_EQ(back->operationType().asPhotoTransfer()->stage, KLPhotoTransferStage::commit);
  EXPECT_EQ(back->endDate(), kStart.addSecs(60));
  ASSERT_TRUE(back->error());
  EXPECT_EQ(back->error()->code(), 9);
  // The summary names the operation "photo move" and appends the stored error's description.
  EXPECT_EQ(back->summaryMessage(), "This photo move did not complete because of an error: Failed");
}

TEST(KLReportMetadataTests, DecodingChecksInOrder)
{
  const QVariantMap base = encodedRow(KLReportMetadata(transfer(12), false, kStart, std::nullopt, RLError()));
  // Applies the changes to a copy of a valid row. A valid QVariant sets the key, and an invalid
  // one removes it.
  const auto with = [&](std::initializer_list<std::pair<const char *, QVariant>> changes) {
    QVariantMap row = base;
    for (const auto &[key, value] : changes) {
      if (value.isValid())
        row.insert(QString::fromLatin1(key), value);
      else
        row.remove(QString::fromLatin1(key));
    }
    return row;
  };
  struct Case
  {
    QVariantMap row;
    QString message;
  };
  // Each row has one fault, or two in the combined case, and the case expects the first error
  // decode reports.
  const Case cases[] = {
      {with({{"operationType", qint64(3)}}), "Invalid report operation type 3"},
      {with({{"lastCompletedStage", qint64(13)}}), "Invalid photo transfer stage 13"},
      {with({{"operationSubtype", QVariant()}}), "No photo transfer type found"},
      {with({{"operationSubtype", qint64(6)}}), "Invalid photo transfer type 6"},
      {with({{"lastCompletedStage", qint64(13)}, {"operationSubtype", QVariant()}}), "Invalid photo transfer stage 13"},
      {with({{"operationType", qint64(2)}, {"lastCompletedStage", qint64(7)}}), "Invalid find duplicates stage 7"},
      {with({{"settings", QStringLiteral("[1, 2]")}}), "Could not decode settings JSON for report"},
  };
  for (const Case &c : cases) {
    auto decoded = KLReportMetadata::decode(c.row);
    ASSERT_FALSE(decoded) << c.message.toStdString();
    EXPECT_EQ(decoded.error().localizedDescription(), c.message);
  }
  auto notJSON = KLReportMetadata::decode(with({{"settings", QStringLiteral("{not json")}}));
  ASSERT_FALSE(notJSON);
  // Unparseable settings fail with a parse error code, not with the settings-decoding message
  // above.
  EXPECT_EQ(notJSON.error().code(), 3840);
  // A row with no start date does not decode.
  EXPECT_FALSE(KLReportMetadata::decode(with({{"startDate", QVariant()}})));
}

TEST(KLReportMetadataTests, TrashedPhotosCountOnlyWhenAnExactNumber)
{
  QVariantMap row = encodedRow(KLReportMetadata(duplicates(6, 4), false, kStart, std::nullopt, RLError()));
  // A missing key, a string and a fractional number all decode as zero trashed photos instead of
  // failing.
  for (const char *settings : {"{}", "{\"numTrashedPhotos\":\"4\"}", "{\"numTrashedPhotos\":4.5}"}) {
    row.insert(QStringLiteral("settings"), QString::fromLatin1(settings));
    auto decoded = KLReportMetadata::decode(row);
    ASSERT_OK(decoded);
    EXPECT_EQ(decoded->operationType().asFindDuplicates()->numTrashedPhotos, 0) << settings;
  }
}

TEST(KLReportMetadataTests, ErrorsFromAReportAreReadWithBoundedNesting)
{
  // Depth 3 gives the error codes 0, 1, 2 and -1 from the outside in, so two steps down the chain
  // is code 2.
  auto shallow = KLReportMetadata::decodeErrorSnapshot(errorChainJSON(3));
  ASSERT_OK(shallow);
  ASSERT_TRUE(*shallow);
  EXPECT_EQ((*shallow)->underlyingError()->underlyingError()->code(), 2);

  // Deeper than the record allows, and deeper than the property-list reader allows: refused, never recursed into.
  EXPECT_FALSE(KLReportMetadata::decodeErrorSnapshot(errorChainJSON(KLReportMetadata::kMaximumErrorNesting)));
  EXPECT_FALSE(KLReportMetadata::decodeErrorSnapshot(errorChainJSON(100000)));
  // A description of kMaximumErrorBytes characters makes the JSON longer than the byte limit.
  EXPECT_FALSE(KLReportMetadata::decodeErrorSnapshot(
      QStringLiteral("{\"domain\":\"D\",\"code\":1,\"errorDescription\":\"") +
      QString(KLReportMetadata::kMaximumErrorBytes, QLatin1Char('x')) + QStringLiteral("\"}")));

  QVariantMap row = encodedRow(KLReportMetadata(duplicates(6), false, kStart, std::nullopt, RLError()));
  // An over-deep error column makes decoding the whole record fail.
  row.insert(QStringLiteral("error"), errorChainJSON(100000));
  EXPECT_FALSE(KLReportMetadata::decode(row));
}

TEST(KLReportLibraryInfoTests, RowsRoundTripAndEveryColumnIsRequired)
{
  const KLReportLibraryInfo info{KLLibraryDescriptor(QStringLiteral("ID"),
                                                     QUrl::fromLocalFile(QStringLiteral("/p/Lib.photoslibrary")),
                                                     QStringLiteral("Lib")),
                                 KLLibraryStoreType::destination, KLAssetCount{4, 5}};
  // The library URL is stored as a local path, and the store type as its name.
  const QVariantMap row = rowOf(KLReportLibraryInfoEncoded(info));
  EXPECT_EQ(row.value(QStringLiteral("libraryPath")), "/p/Lib.photoslibrary");
  EXPECT_EQ(row.value(QStringLiteral("storeType")), "destination");
  auto back = KLReportLibraryInfoDecode(row);
  ASSERT_OK(back);
  EXPECT_EQ(back->libraryDescriptor.identifier(), "ID");
  EXPECT_EQ(back->libraryDescriptor.name(), "Lib");
  EXPECT_EQ(back->assetCount.videoCount, 5);
  // Removing any single column makes decoding fail.
  for (const QString &key : row.keys()) {
    QVariantMap missing = row;
    missing.remove(key);
    EXPECT_FALSE(KLReportLibraryInfoDecode(missing)) << key.toStdString();
  }
}
