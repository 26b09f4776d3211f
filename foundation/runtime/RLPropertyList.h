#pragma once

#include "foundation/core/RLResult.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <sys/types.h>

namespace velmora {

// Cocoa error codes used for property-list and file failures.
enum RLPropertyListErrorCode : qint64 {
  RLFileNoSuchFileError = 4,
  RLFileReadUnknownError = 256,
  RLFileReadNoSuchFileError = 260,
  RLFileReadTooLargeError = 263,
  RLFileWriteUnknownError = 512,
  RLPropertyListReadCorruptError = 3840,
  RLPropertyListWriteInvalidError = 3852,
};

enum class RLPropertyListFormat {
  XML,
  Binary,
  JSON,
};

// Property-list values are QVariants holding exactly one of: null (an invalid QVariant), bool, qint64, quint64,
// double, QString, QByteArray, QDateTime (UTC), QVariantList, QVariantMap. Integers are qint64 except those above the
// signed range, which are quint64 (read from 16-byte binary or large XML integers, written back the same way).
// Everything read is in that form; anything written is first normalised to it (other integer widths, float,
// QStringList, QVariantHash, QByteArrayList, QDate, QUrl).
//
// Nulls have no property-list form: inside dictionaries they are left out, inside arrays they are an error, and a
// null at the top is an error. JSON keeps them as null.
class RLPropertyList
{
public:
  // Deepest nesting accepted in either direction; deeper input is refused rather than risking the stack (also of
  // worker threads). Input is also refused when it would expand beyond four million values (binary lists may share
  // stored objects; one that contains itself is damaged).
  static constexpr int MaximumDepth = 256;
  // Largest file readFile reads.
  static constexpr qsizetype MaximumFileBytes = 64 * 1024 * 1024;

  // The value in the canonical form above; a value holding a type with no property-list form is refused
  // (NSCocoaErrorDomain 3852).
  static RLResult<QVariant> normalized(const QVariant &value);
  // Serialised bytes.
  static RLResult<QByteArray> dataFromValue(const QVariant &value, RLPropertyListFormat format);
  // Parses XML, binary or JSON, detected from the bytes; *format (if given) receives the detected form. Malformed
  // input is refused (NSCocoaErrorDomain 3840).
  static RLResult<QVariant> valueFromData(const QByteArray &data, RLPropertyListFormat *format = nullptr);
  // Whole-file helpers. Writing goes through RLWriteFileAtomically (RLAtomicFile.h), so a reader never sees a
  // half-written file; `permissions` are the new file's POSIX mode bits. A failed write is NSCocoaErrorDomain 512
  // with the system's error underneath.
  //
  // readFile opens only regular files (a FIFO, device, socket or folder is refused without blocking), of at most
  // MaximumFileBytes; NSCocoaErrorDomain 260 when missing, 263 when too large, 256 otherwise.
  static RLResult<QVariant> readFile(const QString &path, RLPropertyListFormat *format = nullptr);
  // The bytes of a property-list file, checked as readFile checks them with the given limit; for readers that parse
  // the bytes themselves.
  static RLResult<QByteArray> readFileData(const QString &path, qsizetype maximumBytes = MaximumFileBytes);
  static RLResult<> writeFile(const QVariant &value, const QString &path, RLPropertyListFormat format,
                              mode_t permissions = 0600);
};

} // namespace velmora
