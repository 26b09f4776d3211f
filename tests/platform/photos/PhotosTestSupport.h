#pragma once

#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHPhotoLibrary.h"

#include <QString>
#include <QStringList>

#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *os)
{
  *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace velmora::photos_test {

// A new, empty library of the given layout in `folder`.
QString makeLibrary(const QString &folder, const QString &name, const QString &version = QStringLiteral("15.4.1"));

// Every row of every table of the library's database, in row order, as text: equal texts mean equal content.
QString databaseContent(const QString &libraryPath);

// The files below the library's originals folder, by path relative to it.
QStringList originalFiles(const QString &libraryPath);

// The uuids of a fetch result's objects, in order.
QStringList uuidsOf(const PHFetchResultBase &result);

// The titles of the children of a folder as the framework lists them.
QStringList childTitles(const PHCollectionList &folder);

// Sets the EXIF orientation (1 to 8) of a JPEG file.
bool setExifOrientation(const QString &path, int orientation);

} // namespace velmora::photos_test
