#pragma once

#include "foundation/core/RLResult.h"

#include <QString>
#include <QtGlobal>

#include <optional>

namespace velmora {

class KLDecoder;
class KLEncoder;

// An album kind: a 32-bit four-character code such as 'smrt' (smart album) or 'fldr' (folder). Coded and stored
// as its raw integer.
class KLAlbumType
{
public:
  constexpr KLAlbumType() = default;
  constexpr explicit KLAlbumType(quint32 rawValue) : m_rawValue(rawValue) {}
  // The code of four Latin-1 characters, most significant byte first ("smrt"); none for any other text.
  static std::optional<KLAlbumType> fromCode(const QString &code);
  // From a stored integer: none for a value that is negative or wider than 32 bits.
  static std::optional<KLAlbumType> fromRawValue(qint64 rawValue);

  constexpr quint32 rawValue() const { return m_rawValue; }

  // The four characters of the code ("smrt").
  QString description() const;
  // The user-visible kind name ("smart album", "folder", "album" for every other kind) from the VelmoraFoundation
  // string table; the count does not change it.
  QString localizedDescription() const;
  QString localizedDescription(qint64 count, bool capitalized) const;

  // Coded as its raw integer (a single value).
  static RLResult<KLAlbumType> decode(KLDecoder &decoder);

  friend constexpr bool operator==(KLAlbumType a, KLAlbumType b) { return a.m_rawValue == b.m_rawValue; }
  friend constexpr bool operator<(KLAlbumType a, KLAlbumType b) { return a.m_rawValue < b.m_rawValue; }
  // Found by argument-dependent lookup only, so it hides no other qHash of the namespace.
  friend size_t qHash(KLAlbumType type, size_t seed = 0) { return ::qHash(type.m_rawValue, seed); }

private:
  quint32 m_rawValue = 0;
};

// The code of a four-character literal: KLFourCharCode("smrt").
constexpr quint32 KLFourCharCode(const char (&code)[5])
{
  return (quint32(quint8(code[0])) << 24) | (quint32(quint8(code[1])) << 16) | (quint32(quint8(code[2])) << 8) |
         quint32(quint8(code[3]));
}

// The known kinds.
namespace KLAlbumTypes {
inline constexpr KLAlbumType album{KLFourCharCode("albm")};
inline constexpr KLAlbumType folder{KLFourCharCode("fldr")};
inline constexpr KLAlbumType smartAlbum{KLFourCharCode("smrt")};
inline constexpr KLAlbumType allPhotos{KLFourCharCode("aral")};
inline constexpr KLAlbumType topLevelAlbums{KLFourCharCode("topa")};
inline constexpr KLAlbumType libraryGroup{KLFourCharCode("lgrp")};
inline constexpr KLAlbumType albumsGroup{KLFourCharCode("agrp")};
inline constexpr KLAlbumType mediaTypes{KLFourCharCode("medt")};
inline constexpr KLAlbumType iCloud{KLFourCharCode("icld")};
// What a lookup answers when no album type matches (the integer 1634497899), and the kind of the album kinds the
// direct store does not tell apart.
inline constexpr KLAlbumType unknown{KLFourCharCode("aluk")};
} // namespace KLAlbumTypes

} // namespace velmora
