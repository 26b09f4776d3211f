#pragma once

// What the files of PhotoLibrary share; not part of the library's interface.

#include "foundation/core/RLFileDescriptor.h"
#include "platform/photolibrary/PhotoLibrary.h"

namespace velmora::photolibrary {

inline const QString kCopyFolderPrefix = QStringLiteral("velmora-library-copy-");

// Table and column names reach SQL only after this check; they come from the database's own catalogue.
bool isSafeIdentifier(const QString &name);

std::optional<double> optionalReal(const SqliteStatement &s, int column);
std::optional<qint64> optionalInt(const SqliteStatement &s, int column);
std::optional<QDateTime> optionalDate(const SqliteStatement &s, int column);

// The entity numbers of `ancestor` and its descendants, as a comma-separated list for an IN clause.
QString entityList(const LibrarySchema &schema, int ancestor);

// Row ids as one JSON array, bound as a single value: no SQL text is built from them, whatever their number.
QString jsonRowList(const auto &rows)
{
  QByteArray list = "[";
  for (qint64 row : rows) {
    if (list.size() > 1)
      list += ',';
    list += QByteArray::number(row);
  }
  return QString::fromLatin1(list + ']');
}

struct FileStamp
{
  qint64 size = -1;
  qint64 mtimeNs = 0;
  bool operator==(const FileStamp &) const = default;
};

FileStamp stampOf(const QString &path);

// Opens for reading without moving the access time where the system allows it (O_NOATIME needs the file's owner).
RLFileDescriptor openQuietly(const QString &path, int extraFlags = 0);

// A file or folder inside `root` that must not escape it, also not through a symbolic link.
bool staysInside(const QString &root, const QString &path);

// Removes copies left by readers of this user that were killed: their folders name a process that is gone.
void sweepStaleCopies();

} // namespace velmora::photolibrary
