/*
 * Turns an analysis into plain photo, group and analysis records, writes them to JSON, reads them
 * back through the keyed decoder, and compares two records field by field. Each comparison helper
 * returns a failure whose text names the type, key and both values. wrapped() prefixes the index
 * of the mismatching photo or group, so the first difference surfaces as one nested message.
 * Before comparing, group photos are put in uuid order and analysis groups in name order, and
 * records are then paired by position.
 */
#include "duplicates/results/KLDuplicateAnalysisData.h"

#include "appfoundation/coding/KLDictionaryDecoder.h"
#include "duplicates/results/KLDuplicateAnalysis.h"
#include "foundation/core/RLReferenceDate.h"
#include "librarystore/objects/KLAsset.h"

#include <QJsonArray>

#include <algorithm>

namespace velmora {

namespace {

// For example, checkEqual("a", "b", "photoUuid") gives "Duplicate analysis equality error:
// String.photoUuid a != b".
RLError equalityError(const QString &typeName, const QString &key, const QString &self, const QString &other)
{
  return RLError::errorWithDescription(QStringLiteral("Duplicate analysis equality error: ") + typeName +
                                       QLatin1Char('.') + key + QLatin1Char(' ') + self + QStringLiteral(" != ") +
                                       other);
}

RLResult<> checkEqual(const QString &self, const QString &other, const QString &key)
{
  if (self != other)
    return RLFailure(equalityError(QStringLiteral("String"), key, self, other));
  return {};
}

RLResult<> checkEqual(qint64 self, qint64 other, const QString &key)
{
  if (self != other)
    return RLFailure(equalityError(QStringLiteral("Int"), key, QString::number(self), QString::number(other)));
  return {};
}

// The platform's standard description of a date: "2001-01-01 00:00:00 +0000".
QString dateText(const std::optional<QDateTime> &date)
{
  if (!date)
    return QStringLiteral("null");
  // Converting to UTC first makes equal instants print the same whatever their time zone.
  return date->toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

// Two absent dates are equal; an absent date differs from a present one and prints as "null".
RLResult<> checkEqual(const std::optional<QDateTime> &self, const std::optional<QDateTime> &other, const QString &key)
{
  if (self != other)
    return RLFailure(equalityError(QStringLiteral("Optional<Date>"), key, dateText(self), dateText(other)));
  return {};
}

// For example, a photo failing at index 2 gives "Duplicate group photo mismatch at index 2: "
// followed by the inner description, so nested failures keep every level's index.
RLResult<> wrapped(const RLResult<> &result, const QString &prefix, qsizetype index)
{
  if (result)
    return {};
  return RLFailure(RLError::errorWithDescription(prefix + QString::number(index) + QStringLiteral(": ") +
                                                 result.error().localizedDescription()));
}

} // namespace

// Dereferences the duplicate photo's asset, so one must be present.
KLDuplicatePhotoData::KLDuplicatePhotoData(const KLDuplicatePhoto &duplicatePhoto)
    : photoUuid(duplicatePhoto.photoUuid()), isKeeper(duplicatePhoto.isKeeper()),
      photoDate(duplicatePhoto.photo()->date()), photoFilename(duplicatePhoto.photo()->filename())
{}

RLResult<> KLDuplicatePhotoData::checkEquality(const KLDuplicatePhotoData &other) const
{
  if (RLResult<> r = checkEqual(photoUuid, other.photoUuid, QStringLiteral("photoUuid")); !r)
    return r;
  if (RLResult<> r = checkEqual(photoDate, other.photoDate, QStringLiteral("photoDate")); !r)
    return r;
  return checkEqual(photoFilename, other.photoFilename, QStringLiteral("photoFilename"));
}

QJsonObject KLDuplicatePhotoData::toJSON() const
{
  QJsonObject object{{QStringLiteral("photoUuid"), photoUuid}, {QStringLiteral("isKeeper"), isKeeper}};
  if (photoDate)
    object.insert(QStringLiteral("photoDate"), RLReferenceSecondsFromDate(*photoDate));
  object.insert(QStringLiteral("photoFilename"), photoFilename);
  return object;
}

RLResult<KLDuplicatePhotoData> KLDuplicatePhotoData::decode(KLDecoder &decoder)
{
  // Keys are read in a fixed order, and the first missing or mistyped key ends decoding with its
  // error.
  RLResult<KLKeyedDecodingContainer> container = decoder.container();
  if (!container)
    return RLFailure(container.error());
  KLDuplicatePhotoData data;
  RLResult<QString> uuid = container->decode<QString>(QStringLiteral("photoUuid"));
  if (!uuid)
    return RLFailure(uuid.error());
  RLResult<bool> isKeeper = container->decode<bool>(QStringLiteral("isKeeper"));
  if (!isKeeper)
    return RLFailure(isKeeper.error());
  // JSON keeps whole seconds as integers, which the decoder's dates refuse; any number is a date here.
  std::optional<QDateTime> date;
  // A missing key decodes as no date, matching toJSON, which leaves the key out.
  if (container->contains(QStringLiteral("photoDate"))) {
    RLResult<QVariant> raw = container->decode<QVariant>(QStringLiteral("photoDate"));
    if (!raw)
      return RLFailure(raw.error());
    bool isNumber = false;
    const double seconds = raw->toDouble(&isNumber);
    // QVariant also converts numeric text to a double, so strings are refused by their type as
    // well as by the conversion result.
    if (!isNumber || raw->typeId() == QMetaType::QString)
      return RLFailure(RLError::errorWithDescription(QStringLiteral("Tried to decode non-number value as a date: ") +
                                                     raw->toString()));
    date = RLDateFromReferenceSeconds(seconds);
  }
  RLResult<QString> filename = container->decode<QString>(QStringLiteral("photoFilename"));
  if (!filename)
    return RLFailure(filename.error());
  // Fields are filled only after every key has decoded, so a failure returns no partly filled
  // record.
  data.photoUuid = *uuid;
  data.isKeeper = *isKeeper;
  data.photoDate = date;
  data.photoFilename = *filename;
  return data;
}

// An unnamed group is stored with an empty name, so two unnamed groups compare equal by name.
KLDuplicateGroupData::KLDuplicateGroupData(const KLDuplicateGroup &duplicateGroup)
    : name(duplicateGroup.name().value_or(QString()))
{
  for (const KLDuplicatePhotoPtr &photo : duplicateGroup.duplicatePhotos())
    duplicatePhotos.append(KLDuplicatePhotoData(*photo));
}

RLResult<> KLDuplicateGroupData::checkEquality(const KLDuplicateGroupData &other) const
{
  if (RLResult<> r = checkEqual(name, other.name, QStringLiteral("name")); !r)
    return r;
  // Takes the list by value and sorts that copy, leaving the stored order unchanged.
  const auto byUuid = [](QList<KLDuplicatePhotoData> photos) {
    std::stable_sort(photos.begin(), photos.end(), [](const KLDuplicatePhotoData &a, const KLDuplicatePhotoData &b) {
      return a.photoUuid < b.photoUuid;
    });
    return photos;
  };
  const QList<KLDuplicatePhotoData> mine = byUuid(duplicatePhotos);
  const QList<KLDuplicatePhotoData> theirs = byUuid(other.duplicatePhotos);
  // The overlapping pairs are compared first, so a content mismatch is reported before a count
  // difference. With three photos against two, indices 0 and 1 are compared, then the check fails
  // with "Int.duplicatePhotos.count 3 != 2".
  for (qsizetype i = 0; i < std::min(mine.size(), theirs.size()); ++i)
    if (RLResult<> r =
            wrapped(mine[i].checkEquality(theirs[i]), QStringLiteral("Duplicate group photo mismatch at index "), i);
        !r)
      return r;
  return checkEqual(mine.size(), theirs.size(), QStringLiteral("duplicatePhotos.count"));
}

QJsonObject KLDuplicateGroupData::toJSON() const
{
  QJsonArray photos;
  for (const KLDuplicatePhotoData &photo : duplicatePhotos)
    photos.append(photo.toJSON());
  // Uses the same keys that decode reads.
  return {{QStringLiteral("duplicatePhotos"), photos}, {QStringLiteral("name"), name}};
}

RLResult<KLDuplicateGroupData> KLDuplicateGroupData::decode(KLDecoder &decoder)
{
  RLResult<KLKeyedDecodingContainer> container = decoder.container();
  if (!container)
    return RLFailure(container.error());
  RLResult<QList<KLDuplicatePhotoData>> photos =
      container->decode<QList<KLDuplicatePhotoData>>(QStringLiteral("duplicatePhotos"));
  if (!photos)
    return RLFailure(photos.error());
  RLResult<QString> name = container->decode<QString>(QStringLiteral("name"));
  if (!name)
    return RLFailure(name.error());
  KLDuplicateGroupData data;
  data.duplicatePhotos = *photos;
  data.name = *name;
  return data;
}

KLDuplicateAnalysisData::KLDuplicateAnalysisData(const KLDuplicateAnalysis &duplicateAnalysis)
{
  for (const KLDuplicateGroupPtr &group : duplicateAnalysis.duplicateGroups())
    duplicateGroups.append(KLDuplicateGroupData(*group));
  // Stable, so groups with equal names, such as several unnamed ones, keep group-table order.
  // checkEquality pairs groups by position, so both sides depend on this order.
  std::stable_sort(duplicateGroups.begin(), duplicateGroups.end(),
                   [](const KLDuplicateGroupData &a, const KLDuplicateGroupData &b) { return a.name < b.name; });
}

RLResult<> KLDuplicateAnalysisData::checkEquality(const KLDuplicateAnalysisData &other) const
{
  // Follows the group check: positional pairs first, then the count.
  for (qsizetype i = 0; i < std::min(duplicateGroups.size(), other.duplicateGroups.size()); ++i)
    if (RLResult<> r = wrapped(duplicateGroups[i].checkEquality(other.duplicateGroups[i]),
                               QStringLiteral("Duplicate analysis group mismatch at index "), i);
        !r)
      return r;
  return checkEqual(duplicateGroups.size(), other.duplicateGroups.size(), QStringLiteral("duplicateGroups.count"));
}

QJsonObject KLDuplicateAnalysisData::toJSON() const
{
  QJsonArray groups;
  for (const KLDuplicateGroupData &group : duplicateGroups)
    groups.append(group.toJSON());
  return {{QStringLiteral("duplicateGroups"), groups}};
}

RLResult<KLDuplicateAnalysisData> KLDuplicateAnalysisData::decode(KLDecoder &decoder)
{
  RLResult<KLKeyedDecodingContainer> container = decoder.container();
  if (!container)
    return RLFailure(container.error());
  RLResult<QList<KLDuplicateGroupData>> groups =
      container->decode<QList<KLDuplicateGroupData>>(QStringLiteral("duplicateGroups"));
  if (!groups)
    return RLFailure(groups.error());
  KLDuplicateAnalysisData data;
  data.duplicateGroups = *groups;
  return data;
}

} // namespace velmora
