#pragma once

#include <QMetaType>

namespace velmora {

// Kinds of number a QVariant can hold, by type id. Bool is none of them: callers that count it as a number say so.

// char through unsigned long long, signed and unsigned.
constexpr bool RLIsIntegerTypeId(int typeId)
{
  switch (typeId) {
  case QMetaType::Char:
  case QMetaType::SChar:
  case QMetaType::UChar:
  case QMetaType::Short:
  case QMetaType::UShort:
  case QMetaType::Int:
  case QMetaType::UInt:
  case QMetaType::Long:
  case QMetaType::ULong:
  case QMetaType::LongLong:
  case QMetaType::ULongLong:
    return true;
  default:
    return false;
  }
}

// The unsigned integers, whose values can pass the signed 64-bit range.
constexpr bool RLIsUnsignedIntegerTypeId(int typeId)
{
  switch (typeId) {
  case QMetaType::UChar:
  case QMetaType::UShort:
  case QMetaType::UInt:
  case QMetaType::ULong:
  case QMetaType::ULongLong:
    return true;
  default:
    return false;
  }
}

constexpr bool RLIsFloatingTypeId(int typeId)
{
  return typeId == QMetaType::Float || typeId == QMetaType::Double;
}

// An integer or a floating-point number.
constexpr bool RLIsNumberTypeId(int typeId)
{
  return RLIsIntegerTypeId(typeId) || RLIsFloatingTypeId(typeId);
}

} // namespace velmora
