#pragma once

#include "foundation/core/RLError.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace velmora {

// Cocoa error codes used for property-list and file failures.
enum RLPropertyListErrorCode : qint64 {
  RLFileNoSuchFileError = 4,
  RLFileReadUnknownError = 256,
  RLFileReadNoSuchFileError = 260,
  RLFileWriteUnknownError = 512,
  RLPropertyListReadCorruptError = 3840,
  RLPropertyListWriteInvalidError = 3852,
};

enum class RLPropertyListFormat {
  XML,
  Binary,
  JSON,
};

// Property-list values are QVariants holding exactly one of: null (an invalid QVariant), bool, qint64, double,
// QString, QByteArray, QDateTime (UTC), QVariantList, QVariantMap. Everything read is in that form; anything written
// is first normalised to it (other integer widths, float, QStringList, QVariantHash, QByteArrayList, QDate, QUrl).
//
// Nulls have no property-list form: inside dictionaries they are left out, inside arrays they are an error, and a
// null at the top is an error. JSON keeps them as null.
class RLPropertyList
{
public:
  // Deepest nesting accepted in either direction; deeper input is refused rather than risking the stack (also of
  // worker threads). Binary input is also refused when it refers to itself or its shared sub-trees would expand
  // beyond four million nodes.
  static constexpr int MaximumDepth = 256;

  // The value in the canonical form above, or null with *error set when it holds a type with no property-list form.
  static QVariant normalized(const QVariant &value, RLError *error = nullptr);

  // Serialised bytes, or an empty array with *error set.
  static QByteArray dataFromValue(const QVariant &value, RLPropertyListFormat format, RLError *error = nullptr);

  // Parses XML, binary or JSON, detected from the bytes; *format (if given) receives the detected form. Malformed
  // input answers null with *error set (NSCocoaErrorDomain 3840).
  static QVariant valueFromData(const QByteArray &data, RLPropertyListFormat *format = nullptr,
                                RLError *error = nullptr);

  // Whole-file helpers. Writing goes to a temporary file in the same folder that is renamed over the target, so a
  // reader never sees a half-written file. `permissions` are POSIX mode bits of the new file (0600 by default).
  static QVariant readFile(const QString &path, RLPropertyListFormat *format = nullptr, RLError *error = nullptr);
  static bool writeFile(const QVariant &value, const QString &path, RLPropertyListFormat format,
                        RLError *error = nullptr, int permissions = 0600);
};

// Writes `data` to `path` through a temporary file in the same folder and a rename; creates no partial file on
// failure. Used by every store that persists a whole file.
bool RLWriteFileAtomically(const QString &path, const QByteArray &data, RLError *error = nullptr,
                           int permissions = 0600);

} // namespace velmora
