#pragma once

#include "foundation/core/RLResult.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

namespace velmora {

// Strings tables: the old-style text form
//
//   /* comment */  // comment
//   "key" = "value";
//   "key only";            (the value is the key)
//   unquotedKey = "value";
//
// optionally wrapped in one pair of braces, in UTF-8 (with or without a byte-order mark) or UTF-16 with a byte-order
// mark; or an XML or binary property list whose root is a dictionary of strings. Quoted texts know the escapes
// \n \t \r \a \b \f \v \\ \" \' \\uXXXX \\UXXXX and octal \ooo; another escaped character stands for itself.
// Malformed input is refused with an error (NSCocoaErrorDomain 3840) naming the line; it never crashes.
class RLStringsTable
{
public:
  static RLResult<QMap<QString, QString>> parse(const QByteArray &data);
  static RLResult<QMap<QString, QString>> parseFile(const QString &path);
};

} // namespace velmora
