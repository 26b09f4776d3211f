#pragma once

// The photo library's errors, and the names under which the format layer uses the shared SQLite layer.

#include "foundation/core/RLReferenceDate.h"
#include "foundation/core/RLResult.h"
#include "sqlite/RLSqliteDatabase.h"

#include <QString>

namespace velmora::photolibrary {

inline const QString PhotoLibraryErrorDomain = QStringLiteral("VelmoraPhotoLibraryErrorDomain");

enum PhotoLibraryErrorCode : qint64 {
  PhotoLibraryErrorNotALibrary = 2, // the bundle or its database is missing
  PhotoLibraryErrorSchema = 3,      // a table, column or model the operation needs is missing or damaged
  PhotoLibraryErrorNotFound = 4,    // no object with the given uuid or key
  PhotoLibraryErrorInvalidName = 5, // a name or link would point outside the bundle
  PhotoLibraryErrorReadOnly = 6,    // a write on a library opened read-only
  PhotoLibraryErrorFile = 7,        // copying or reading a media file failed
  PhotoLibraryErrorInvalidArgument = 8,
  PhotoLibraryErrorLimit = 10, // a counter, key or position would pass its largest value, or a copy its bound
};
// Failures of the database itself (SQLite's errors, a query over its time bound, a busy database) are the SQLite
// layer's: RLSQLiteErrorDomain.

RLError makePhotoLibraryError(qint64 code, const QString &description, const QString &path = {});

using SqliteDatabase = RLSqliteDatabase;
using SqliteStatement = RLSqliteStatement;
using SqliteTransaction = RLSqliteTransaction;

inline std::optional<QDateTime> dateFromReferenceSeconds(double seconds)
{
  return RLDateFromReferenceSeconds(seconds);
}
inline double referenceSecondsFromDate(const QDateTime &date)
{
  return RLReferenceSecondsFromDate(date);
}

} // namespace velmora::photolibrary
