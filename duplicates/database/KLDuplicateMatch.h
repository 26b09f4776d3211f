#pragma once

// One row of a match or group table: a photo or video and the group it belongs to.

#include "foundation/core/RLResult.h"
#include "librarystore/objects/KLObjectIdentifier.h"

#include <QJsonObject>
#include <QString>

namespace velmora {

// The stored text of an identifier: its uuid, ":" and its library identifier, each piece with "%", ":" and "|"
// percent-escaped, so identifiers that hold those characters still read back whole. Plain identifiers read as
// "uuid:libraryIdentifier".
QString KLDuplicateObjectIdentifierText(const KLObjectIdentifier &identifier);
// The identifier of a stored text; "Invalid serialized object identifier <text>" unless it holds exactly one ":"
// between two non-empty pieces.
RLResult<KLObjectIdentifier> KLDuplicateObjectIdentifierFromText(const QString &text);

class KLDuplicateMatch
{
public:
  KLDuplicateMatch(KLObjectIdentifier objectIdentifier, QString duplicateGroupIdentifier)
      : m_objectIdentifier(std::move(objectIdentifier)), m_duplicateGroupIdentifier(std::move(duplicateGroupIdentifier))
  {}

  const KLObjectIdentifier &objectIdentifier() const { return m_objectIdentifier; }
  const QString &duplicateGroupIdentifier() const { return m_duplicateGroupIdentifier; }

  // {"objectIdentifier": text, "duplicateGroupIdentifier": text}
  QJsonObject toJson() const;
  static RLResult<KLDuplicateMatch> fromJson(const QJsonObject &object);

  friend bool operator==(const KLDuplicateMatch &, const KLDuplicateMatch &) = default;

private:
  KLObjectIdentifier m_objectIdentifier;
  QString m_duplicateGroupIdentifier;
};

} // namespace velmora
