#pragma once

#include "foundation/core/RLResult.h"

#include <QString>
#include <QStringList>

namespace velmora::photolibrary {

// Makes new, empty libraries in the on-disk form of a chosen format version, for tests, benchmarks and the demo.
// The database holds the tables, columns and entity numbers of that version that this layer reads and writes.
class LibraryBuilder
{
public:
  // "15.4.1" (photos in ZASSET) and "10.15.7" (photos in ZGENERICASSET, older entity numbers and join tables).
  static QStringList supportedVersions();
  // Creates the bundle (which must not exist yet): database with an empty top folder and the built-in albums, the
  // object model of its tables (Z_MODELCACHE), "DataModelVersion.plist", and the originals and resources folders.
  static RLResult<> createEmpty(const QString &bundlePath, const QString &version);
};

} // namespace velmora::photolibrary
