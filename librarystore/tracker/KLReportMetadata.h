#pragma once

// The records that describe one operation in its asset-tracker database and in the report shown from it: the kind
// of operation with how far it got (KLReportOperationType), the operation's one metadata record (KLReportMetadata)
// and the libraries that took part (KLReportLibraryInfo, declared with the store group). Rows are coded as ordered
// column lists; an absent optional value is left out and stored as NULL.

#include "appfoundation/values/KLTransferValues.h"
#include "foundation/core/RLCodableError.h"
#include "foundation/core/RLResult.h"
#include "librarystore/store/KLReportLibraryInfo.h"

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace velmora {

class KLPhotoTransferSettings;

// A record as the columns of one row, in coding order.
using KLReportRow = std::vector<std::pair<QString, QVariant>>;

// The code with which a duplicate search reports that it found no duplicates (in KLErrorDomain).
inline constexpr qint64 KLNoDuplicatesFoundErrorCode = 1500;

class KLReportOperationType
{
public:
  struct PhotoTransfer
  {
    KLPhotoTransferType transferType = KLPhotoTransferType::copyAlbums;
    KLPhotoTransferStage stage = KLPhotoTransferStage::setup;
    std::shared_ptr<KLPhotoTransferSettings> settings; // never null once made through photoTransfer()
  };
  struct FindDuplicates
  {
    KLFindDuplicatesStage stage = KLFindDuplicatesStage::setup;
    qint64 numTrashedPhotos = 0;
  };

  static KLReportOperationType photoTransfer(KLPhotoTransferType type, KLPhotoTransferStage stage,
                                             std::shared_ptr<KLPhotoTransferSettings> settings);
  static KLReportOperationType findDuplicates(KLFindDuplicatesStage stage, qint64 numTrashedPhotos);

  const std::variant<PhotoTransfer, FindDuplicates> &value() const { return m_value; }
  const PhotoTransfer *asPhotoTransfer() const { return std::get_if<PhotoTransfer>(&m_value); }
  const FindDuplicates *asFindDuplicates() const { return std::get_if<FindDuplicates>(&m_value); }

  // Whether the report describes an operation that stopped before changing anything.
  bool isPreview() const;
  bool skipIncompleteItems() const;
  // The operation's settings as compact JSON with sorted keys; "{}" when they cannot be written.
  QString settingsJSON() const;
  // The one-sentence outcome shown at the top of the report.
  QString summaryMessage(bool wasCancelled, const RLCodableErrorPtr &error) const;
  QString summaryMessage(bool wasCancelled, const RLError &error) const;

private:
  explicit KLReportOperationType(std::variant<PhotoTransfer, FindDuplicates> value) : m_value(std::move(value)) {}
  std::variant<PhotoTransfer, FindDuplicates> m_value;
};

class KLReportMetadata
{
public:
  static constexpr qint64 currentVersion = 2;

  KLReportMetadata(KLReportOperationType operationType, bool wasCancelled, QDateTime startDate,
                   std::optional<QDateTime> endDate, const RLError &error);

  const KLReportOperationType &operationType() const { return m_operationType; }
  bool wasCancelled() const { return m_wasCancelled; }
  const QDateTime &startDate() const { return m_startDate; }
  const std::optional<QDateTime> &endDate() const { return m_endDate; }
  const RLCodableErrorPtr &error() const { return m_error; }
  qint64 version() const { return m_version; }

  bool isPreview() const { return m_operationType.isPreview(); }
  bool skipIncompleteItems() const { return m_operationType.skipIncompleteItems(); }
  QString summaryMessage() const { return m_operationType.summaryMessage(m_wasCancelled, m_error); }

  // The columns of "reportMedatata": operationType, operationSubtype (transfers only), settings,
  // lastCompletedStage, wasCancelled, startDate, endDate (when present), error (when present), version.
  RLResult<KLReportRow> encoded() const;
  // A row read back by column name (NULL as a null QVariant). The checks run in a fixed order and the first failure
  // is the error. The error column is outside input: it is read with bounded size and nesting.
  static RLResult<KLReportMetadata> decode(const QVariantMap &row);

  // The error column's JSON as an error snapshot: at most kMaximumErrorBytes of text and kMaximumErrorNesting
  // levels of nested values, through the bounded property-list reader.
  static constexpr qsizetype kMaximumErrorBytes = 1024 * 1024;
  static constexpr int kMaximumErrorNesting = 64;
  static RLResult<RLCodableErrorPtr> decodeErrorSnapshot(const QString &json);

private:
  KLReportMetadata(KLReportOperationType operationType, bool wasCancelled, QDateTime startDate,
                   std::optional<QDateTime> endDate, RLCodableErrorPtr error, qint64 version);

  KLReportOperationType m_operationType;
  bool m_wasCancelled = false;
  QDateTime m_startDate;
  std::optional<QDateTime> m_endDate;
  RLCodableErrorPtr m_error;
  qint64 m_version = currentVersion;
};

// The columns of "libraryInfo": libraryIdentifier, libraryName, libraryPath, storeType, photoCount, videoCount.
KLReportRow KLReportLibraryInfoEncoded(const KLReportLibraryInfo &info);
// Every column is required.
RLResult<KLReportLibraryInfo> KLReportLibraryInfoDecode(const QVariantMap &row);

// Dates in tracker rows are seconds since 2001-01-01 UTC, as every database of ours stores them.
QVariant KLReportDateValue(const std::optional<QDateTime> &date);

} // namespace velmora
