/*
 * Converts the tracker's stored enumerations to and from their raw values and picks the statuses a
 * transfer skips. Results are checked against the range 0 to 8. Stats types map through one static
 * table whose order must match the enum declaration.
 */
#include "librarystore/tracker/KLAssetTrackingInfo.h"

#include <array>

namespace velmora {

std::optional<KLAssetResult> KLAssetResultFromRawValue(qint64 rawValue)
{
  // For example, 6 gives importSuccess, while 9 and -1 give none.
  if (rawValue < 0 || rawValue > 8)
    return std::nullopt;
  return KLAssetResult(rawValue);
}

namespace {

const std::array<QString, 7> &statsTypeRawValues()
{
  // Each entry's position is its enumerator's value. Reordering either this table or the enum
  // would swap names in both directions.
  static const std::array<QString, 7> values = {
      QStringLiteral("photosImported"),    QStringLiteral("videosImported"), QStringLiteral("importsFailed"),
      QStringLiteral("duplicatesSkipped"), QStringLiteral("missingSkipped"), QStringLiteral("incompleteSkipped"),
      QStringLiteral("duplicatesTrashed"),
  };
  return values;
}

} // namespace

QString KLAssetStatsTypeRawValue(KLAssetStatsType type)
{
  return statsTypeRawValues()[size_t(type)];
}

std::optional<KLAssetStatsType> KLAssetStatsTypeFromRawValue(const QString &rawValue)
{
  const auto &values = statsTypeRawValues();
  // A linear search: the matching position, cast back, is the enum value.
  for (size_t i = 0; i < values.size(); ++i)
    if (values[i] == rawValue)
      return KLAssetStatsType(i);
  return std::nullopt;
}

KLAssetStatusSet KLIncompleteAssetCopyModeStatusesToSkip(KLIncompleteAssetCopyMode mode)
{
  // Any mode other than skip leaves incomplete assets to be copied.
  if (mode == KLIncompleteAssetCopyModeSkip)
    return {KLAssetStatus::incomplete, KLAssetStatus::missing, KLAssetStatus::unsupported};
  return {KLAssetStatus::missing, KLAssetStatus::unsupported};
}

} // namespace velmora
