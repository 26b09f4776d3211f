#pragma once

// Small helpers the steps of the duplicate pipeline share.

#include "duplicates/database/KLDuplicatesBundle.h"
#include "foundation/userdefaults/RLUserDefaults.h"

#include <QDateTime>

#include <algorithm>
#include <optional>

namespace velmora {

// How many searches or hashings run at once: the registered default, never below 1 (a width of 0 would wait for a
// free slot for ever).
inline qint64 KLPipelineWidth(const QString &key)
{
  return std::max<qint64>(1, RLUserDefaults::standardUserDefaults().integerForKey(key));
}

// Whether a cached value is out of date: the asset has a modification date and it is later than the cached one's
// (none cached counts as older). Equal dates reuse the cache.
inline bool KLIsDateNewer(const std::optional<QDateTime> &date, const std::optional<QDateTime> &than)
{
  if (!date)
    return false;
  return !than || *date > *than;
}

// The date's text in debug lines, "null" for none.
inline QString KLDateText(const std::optional<QDateTime> &date)
{
  return date ? date->toString(Qt::ISODateWithMs) : QStringLiteral("null");
}

} // namespace velmora
