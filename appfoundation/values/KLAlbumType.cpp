/*
 * Converts album kinds between their four-character text, stored integers and decoded values, and
 * names them for display. fromCode packs the characters into the integer, and description unpacks
 * them again in the same order. decode reads a single integer and passes it through fromRawValue,
 * so decoded and restored values obey the same 32-bit range.
 */
#include "appfoundation/values/KLAlbumType.h"

#include "appfoundation/coding/KLDictionaryDecoder.h"
#include "appfoundation/helpers/KLFoundationBundle.h"
#include "foundation/core/RLStringUtils.h"

namespace velmora {

std::optional<KLAlbumType> KLAlbumType::fromCode(const QString &code)
{
  // Exactly four characters, each of which must fit in one byte. They are shifted in most
  // significant first, so the first character ends up in the top byte after four rounds.
  if (code.size() != 4)
    return std::nullopt;
  quint32 raw = 0;
  for (const QChar character : code) {
    if (character.unicode() > 0xFF)
      return std::nullopt;
    raw = (raw << 8) | character.unicode();
  }
  return KLAlbumType(raw);
}

std::optional<KLAlbumType> KLAlbumType::fromRawValue(qint64 rawValue)
{
  // Accepts 0 through 0xFFFFFFFF. A negative stored value gives none rather than wrapping into a
  // valid code.
  if (rawValue < 0 || rawValue > qint64(0xFFFFFFFFu))
    return std::nullopt;
  return KLAlbumType(quint32(rawValue));
}

RLResult<KLAlbumType> KLAlbumType::decode(KLDecoder &decoder)
{
  RLResult<qint64> raw = decoder.singleValueContainer().decode<qint64>();
  if (!raw)
    return RLFailure(raw.error());
  // An integer outside the range becomes a failure whose text carries the rejected value.
  if (std::optional<KLAlbumType> type = fromRawValue(*raw))
    return *type;
  return RLFailure(RLError::errorWithDescription(QStringLiteral("Not an album type: %1").arg(*raw)));
}

QString KLAlbumType::description() const
{
  QString text;
  // Shifts of 24, 16, 8 and 0 read the bytes from the top down, reversing fromCode. A zero byte
  // becomes a NUL character and is not dropped.
  for (int shift = 24; shift >= 0; shift -= 8)
    text.append(QChar(char16_t((m_rawValue >> shift) & 0xFF)));
  return text;
}

QString KLAlbumType::localizedDescription() const
{
  return localizedDescription(0, false);
}

QString KLAlbumType::localizedDescription(qint64 /*count*/, bool capitalized) const
{
  QString key = QStringLiteral("album");
  // Only smart albums and folders get their own name; every other kind, including unknown, reads
  // as "album".
  if (*this == KLAlbumTypes::smartAlbum)
    key = QStringLiteral("smart album");
  else if (*this == KLAlbumTypes::folder)
    key = QStringLiteral("folder");
  const QString text = KLFoundationLocalizedString(key, QStringLiteral("Album type description"));
  return capitalized ? uppercaseFirst(text) : text;
}

} // namespace velmora
