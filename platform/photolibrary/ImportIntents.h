#pragma once

#include "foundation/core/RLResult.h"

#include <QString>

namespace velmora::photolibrary {

class PhotoLibrary;

// What an import is about to put into the bundle, recorded before it does so. An import killed between making the
// original and committing its rows leaves its record behind; the next opening for writing finishes it (the rows
// are there: only the record goes) or undoes it (the file goes, but only when it is still the very file the
// writer made: same device and inode).
struct ImportIntent
{
  QString uuid;
  QString file;    // relative to the bundle: "originals/<letter>/<uuid>.<extension>"
  QString partial; // the hidden name the copy takes where no anonymous file can be made
  qint64 device = -1;
  qint64 inode = -1;
};

// Where the records live: "private/com.brindlecote.Velmora/imports" in the bundle. Every folder on the way is a
// real folder of the bundle: where one is a link (or a file) no record is written, read or removed there.
QString importIntentFolder(const QString &libraryPath);
// Writes (or rewrites) the record "<UUID>.json" atomically and answers its path. The record carries a format mark
// of this layer: the clean-up removes only records that carry it.
RLResult<QString> writeImportIntent(const QString &libraryPath, const ImportIntent &intent);
// Removes the record of a finished import.
void removeImportIntent(const QString &libraryPath, const QString &recordPath);
// Finishes or undoes every import a killed writer left: records of a writer that still runs (the same host, a live
// process with the same start time) are left alone. Records that name anything but an original of their own uuid
// are removed without touching a file. The temporary files of records a killed writer left half-written go too.
// Anything else in the folder (files not written by this layer, links, folders) stays, with a log line.
RLResult<> recoverInterruptedImports(PhotoLibrary &library);
// Undoes an import of this process whose rows were rolled back: its file (if still the one it made) and record go.
void abandonImport(const QString &libraryPath, const QString &recordPath);

} // namespace velmora::photolibrary
