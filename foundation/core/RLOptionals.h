#pragma once

#include "foundation/core/RLError.h"

#include <QString>
#include <QVariant>

#include <concepts>
#include <optional>
#include <type_traits>

namespace velmora {

// Texts and errors of optional values.
QString RLOptionalDescription(const std::optional<QString> &value);
QString RLOptionalDescription(const std::optional<RLError> &error);
// Any value with a text description (QVariant's text form for others).
template <class T>
QString RLOptionalDescription(const std::optional<T> &value)
{
  if (!value)
    return QStringLiteral("null");
  if constexpr (requires {
                  {
                    value->description()
                    } -> std::convertible_to<QString>;
                })
    return value->description();
  else if constexpr (std::is_arithmetic_v<T>)
    return QString::number(*value);
  else
    return QVariant::fromValue(*value).toString();
}
QString RLOptionalEmptyString(const std::optional<QString> &value);
// Throws the error (as RLErrorException) when one is present.
void RLThrowOptional(const std::optional<RLError> &error);

} // namespace velmora
