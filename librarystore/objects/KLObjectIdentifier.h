#pragma once

#include "foundation/core/RLResult.h"

#include <QHashFunctions>
#include <QSizeF>
#include <QString>

#include <compare>

namespace velmora {

// One photo, video, album or folder across every open library: its uuid inside its library and that library's
// identifier. A value; equal, hashed and ordered (library identifier first, then uuid) by both texts.
class KLObjectIdentifier
{
public:
  KLObjectIdentifier(QString uuid, QString libraryIdentifier)
      : m_uuid(std::move(uuid)), m_libraryIdentifier(std::move(libraryIdentifier))
  {}
  // Two fresh random UUIDs.
  static KLObjectIdentifier random();
  // "uuid:libraryIdentifier"; empty pieces around colons are dropped and exactly two must remain, else
  // "Invalid serialized object identifier <text>".
  static RLResult<KLObjectIdentifier> fromSerializedString(const QString &text);

  const QString &uuid() const { return m_uuid; }
  const QString &libraryIdentifier() const { return m_libraryIdentifier; }
  // The uuid, one ":" and the library identifier, nothing escaped (also the coded form).
  QString serializedString() const { return m_uuid + QLatin1Char(':') + m_libraryIdentifier; }
  // "{library: L, uuid U}"
  QString description() const;

  friend bool operator==(const KLObjectIdentifier &, const KLObjectIdentifier &) = default;
  friend std::strong_ordering operator<=>(const KLObjectIdentifier &a, const KLObjectIdentifier &b)
  {
    if (const int c = QString::compare(a.m_libraryIdentifier, b.m_libraryIdentifier); c != 0)
      return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    const int c = QString::compare(a.m_uuid, b.m_uuid);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
  }

  // Found by argument-dependent lookup only, so it hides no other qHash of the namespace.
  friend size_t qHash(const KLObjectIdentifier &identifier, size_t seed = 0)
  {
    return qHashMulti(seed, identifier.m_uuid, identifier.m_libraryIdentifier);
  }

private:
  QString m_uuid;
  QString m_libraryIdentifier;
};

// Pixel size of an asset, with the comparison views use when sorting by dimensions.
class KLDimensions
{
public:
  KLDimensions(qint64 width, qint64 height) : m_width(width), m_height(height) {}
  qint64 width() const { return m_width; }
  qint64 height() const { return m_height; }
  QSizeF size() const { return QSizeF(double(m_width), double(m_height)); }
  // By pixel area, then width, then height: -1 ascending, 0 same, 1 descending. Areas are compared exactly, also
  // where width times height leaves 64 bits.
  int standardCompare(const KLDimensions &other) const;
  friend bool operator==(const KLDimensions &, const KLDimensions &) = default;

private:
  qint64 m_width;
  qint64 m_height;
};

// Local identifiers of the system photo framework: a uuid and a kind suffix.
QString KLLocalIdentifierFromAssetUUID(const QString &uuid);
QString KLLocalIdentifierFromAlbumUUID(const QString &uuid);
QString KLLocalIdentifierFromFolderUUID(const QString &uuid);
// The text before the first "/", or the whole text.
QString KLUUIDFromLocalIdentifier(const QString &localIdentifier);

} // namespace velmora
