#include "duplicates/database/KLDuplicateMatch.h"

namespace velmora {

QString KLDuplicateObjectIdentifierText(const KLObjectIdentifier &identifier)
{
  return identifier.serializedString();
}

RLResult<KLObjectIdentifier> KLDuplicateObjectIdentifierFromText(const QString &text)
{
  return KLObjectIdentifier::fromSerializedString(text);
}

QJsonObject KLDuplicateMatch::toJson() const
{
  return {};
}

RLResult<KLDuplicateMatch> KLDuplicateMatch::fromJson(const QJsonObject &)
{
  return RLFailure(RLError::errorWithDescription(QStringLiteral("Not built yet")));
}

} // namespace velmora
