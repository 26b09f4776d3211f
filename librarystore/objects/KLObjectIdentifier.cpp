/*
 * Builds, parses and prints object identifiers and compares pixel dimensions. It also converts
 * bare uuids to the system framework's local identifiers by appending a slash-led kind suffix,
 * which KLUUIDFromLocalIdentifier strips again.
 */
#include "librarystore/objects/KLObjectIdentifier.h"

#include "foundation/core/RLStringUtils.h"

#include <QHash>

namespace velmora {

KLObjectIdentifier KLObjectIdentifier::random()
{
  return KLObjectIdentifier(UUIDString(), UUIDString());
}

RLResult<KLObjectIdentifier> KLObjectIdentifier::fromSerializedString(const QString &text)
{
  // "u:l" gives u and l, and so does "u::l" because the empty piece is dropped; "u:l:x" and "u"
  // fail.
  const QStringList pieces = text.split(QLatin1Char(':'), Qt::SkipEmptyParts);
  if (pieces.size() != 2)
    return RLFailure(RLError::errorWithDescription(QStringLiteral("Invalid serialized object identifier ") + text));
  return KLObjectIdentifier(pieces[0], pieces[1]);
}

QString KLObjectIdentifier::description() const
{
  return QStringLiteral("{library: ") + m_libraryIdentifier + QStringLiteral(", uuid ") + m_uuid + QLatin1Char('}');
}

int KLDimensions::standardCompare(const KLDimensions &other) const
{
  // Widened to 128 bits, so the product of two 64-bit sides cannot overflow. When areas are equal,
  // width decides: 4000x3000 against 3000x4000 gives 1.
  const __int128 area = __int128(m_width) * m_height;
  const __int128 otherArea = __int128(other.m_width) * other.m_height;
  if (area != otherArea)
    return area < otherArea ? -1 : 1;
  if (m_width != other.m_width)
    return m_width < other.m_width ? -1 : 1;
  if (m_height != other.m_height)
    return m_height < other.m_height ? -1 : 1;
  return 0;
}

QString KLLocalIdentifierFromAssetUUID(const QString &uuid)
{
  return uuid + QStringLiteral("/L0/001");
}

QString KLLocalIdentifierFromAlbumUUID(const QString &uuid)
{
  return uuid + QStringLiteral("/L0/040");
}

QString KLLocalIdentifierFromFolderUUID(const QString &uuid)
{
  return uuid + QStringLiteral("/L0/020");
}

QString KLUUIDFromLocalIdentifier(const QString &localIdentifier)
{
  const qsizetype slash = localIdentifier.indexOf(QLatin1Char('/'));
  // "ABC/L0/001" gives "ABC"; a text without a slash comes back whole.
  return slash < 0 ? localIdentifier : localIdentifier.left(slash);
}

} // namespace velmora
