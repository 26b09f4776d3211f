/*
 * Converts between QString and icu::UnicodeString. Both hold UTF-16, so the units carry over
 * unchanged and lengths are counted in code units.
 */
#pragma once

#include <QString>

#include <unicode/unistr.h>

namespace velmora::kl_icu {

inline icu::UnicodeString toICU(const QString &text)
{
  return icu::UnicodeString(reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

inline QString fromICU(const icu::UnicodeString &text)
{
  return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

} // namespace velmora::kl_icu
