#pragma once

#include "foundation/core/RLResult.h"
#include "foundation/observation/RLObject.h"

#include <QString>
#include <QVariant>

#include <optional>

namespace velmora {

// The formatter objects that cells, text fields and the property tables hold: a value to its display text and, for
// formatters that read text, a text back to its value. Formatters never change while they format or read, so one
// object serves every thread.
class KLFormatter : public RLObject
{
public:
  // None for a value this formatter does not take.
  virtual std::optional<QString> stringForObjectValue(const QVariant &value) const = 0;
  // The value a text stands for; a text that cannot be read fails with the reason as the error's description, and
  // no partial value is handed out.
  [[nodiscard]] virtual RLResult<QVariant> getObjectValue(const QString &string) const = 0;
};

} // namespace velmora
