/*
 * Turns optional strings and errors into text, with "null" for an absent value, and throws a
 * present error as RLErrorException.
 */
#include "foundation/core/RLOptionals.h"

namespace velmora {

QString RLOptionalDescription(const std::optional<QString> &value)
{
  return value ? *value : QStringLiteral("null");
}

QString RLOptionalDescription(const std::optional<RLError> &error)
{
  return error ? error->localizedDescription() : QStringLiteral("null");
}

QString RLOptionalEmptyString(const std::optional<QString> &value)
{
  // An absent value gives a null QString.
  return value ? *value : QString();
}

void RLThrowOptional(const std::optional<RLError> &error)
{
  if (error)
    throw RLErrorException(*error);
}

} // namespace velmora
