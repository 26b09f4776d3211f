#pragma once

#include "foundation/core/RLResult.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace velmora {

class KLDecoder;
class KLDuplicateAnalysis;
class KLDuplicateGroup;
class KLDuplicatePhoto;

// Plain, serialisable copies of an analysis's outcome, to check a new run against a stored one. Dates are stored as
// seconds since 1 January 2001; "photoDate" is left out when absent. checkEquality names the first difference and
// ignores keeper flags, which == compares.
struct KLDuplicatePhotoData
{
  QString photoUuid;
  bool isKeeper = false;
  std::optional<QDateTime> photoDate;
  QString photoFilename;

  KLDuplicatePhotoData() = default;
  explicit KLDuplicatePhotoData(const KLDuplicatePhoto &duplicatePhoto);
  RLResult<> checkEquality(const KLDuplicatePhotoData &other) const;
  QJsonObject toJSON() const;
  static RLResult<KLDuplicatePhotoData> decode(KLDecoder &decoder);
  friend bool operator==(const KLDuplicatePhotoData &, const KLDuplicatePhotoData &) = default;
};

struct KLDuplicateGroupData
{
  QList<KLDuplicatePhotoData> duplicatePhotos;
  QString name;

  KLDuplicateGroupData() = default;
  explicit KLDuplicateGroupData(const KLDuplicateGroup &duplicateGroup);
  // Photos are compared in uuid order.
  RLResult<> checkEquality(const KLDuplicateGroupData &other) const;
  QJsonObject toJSON() const;
  static RLResult<KLDuplicateGroupData> decode(KLDecoder &decoder);
  friend bool operator==(const KLDuplicateGroupData &, const KLDuplicateGroupData &) = default;
};

struct KLDuplicateAnalysisData
{
  // Sorted by name (stable, code-point order).
  QList<KLDuplicateGroupData> duplicateGroups;

  KLDuplicateAnalysisData() = default;
  explicit KLDuplicateAnalysisData(const KLDuplicateAnalysis &duplicateAnalysis);
  RLResult<> checkEquality(const KLDuplicateAnalysisData &other) const;
  QJsonObject toJSON() const;
  static RLResult<KLDuplicateAnalysisData> decode(KLDecoder &decoder);
  friend bool operator==(const KLDuplicateAnalysisData &, const KLDuplicateAnalysisData &) = default;
};

} // namespace velmora
