#pragma once

#include "foundation/core/RLError.h"
#include "foundation/core/RLResult.h"

#include <QString>

#include <any>
#include <type_traits>
#include <utility>

namespace velmora {

// Outcome of an operation: success with a value of any type (empty for operations without a value) or failure
// with an error.
class RLOperationResult
{
public:
  static RLOperationResult success(std::any value = {}) { return RLOperationResult(true, std::move(value), {}); }
  static RLOperationResult failure(RLError error) { return RLOperationResult(false, {}, std::move(error)); }

  bool isSuccess() const { return m_success; }
  const std::any &value() const { return m_value; }
  const RLError &error() const { return m_error; }

private:
  RLOperationResult(bool success, std::any value, RLError error)
      : m_success(success), m_value(std::move(value)), m_error(std::move(error))
  {}
  bool m_success;
  std::any m_value;
  RLError m_error;
};

// The demangled name of a type; the unqualified form drops the namespaces.
QString RLTypeName(const std::type_info &type, bool unqualified = true);

// A readable form of a stored value: the value itself for the common value types, else its type name.
QString RLPrintedValue(const std::any &value);

// The error of a failed operation step that has only a text: the application's error with code -1.
RLError RLOperationErrorWithDescription(const QString &description);

} // namespace velmora
