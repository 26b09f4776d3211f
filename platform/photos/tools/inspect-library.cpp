// Prints a photo library as one JSON object on standard output, read without changing the library: directly
// through the library format layer, or with "--via photos" through the photo framework stand-in's fetches, so
// that the two readings can be compared; with "--model", the object model it keeps, as far as its persistent
// history uses it.
#include "platform/photolibrary/LibraryJson.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/PhotosJson.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <cstdio>

using namespace velmora;
using namespace velmora::photolibrary;

int main(int argc, char **argv)
{
  QCoreApplication app(argc, argv);
  QStringList arguments = app.arguments().mid(1);
  QString via;
  bool model = false;
  if (arguments.size() == 3 && arguments.at(0) == QLatin1String("--via")) {
    via = arguments.at(1);
    arguments = arguments.mid(2);
  } else if (arguments.size() == 2 && arguments.at(0) == QLatin1String("--model")) {
    model = true;
    arguments.removeFirst();
  }
  if (arguments.size() != 1 || (!via.isEmpty() && via != QLatin1String("photos"))) {
    std::fprintf(stderr, "usage: inspect-library [--via photos | --model] LIBRARY\n");
    return 2;
  }
  const QString path = arguments.at(0);
  RLResult<QJsonObject> json = RLFailure(RLError());
  if (via == QLatin1String("photos")) {
    PHPhotoLibrary::OpenOptions options;
    options.readOnly = true;
    auto library = PHPhotoLibrary::initWithPhotoLibraryURL(path, options);
    json = libraryToJsonViaPhotos(*library);
  } else {
    auto library = PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadOnly);
    json = library ? (model ? modelToJson(**library) : libraryToJson(**library))
                   : RLResult<QJsonObject>(RLFailure(library.error()));
  }
  if (!json) {
    std::fprintf(stderr, "inspect-library: %s\n", qPrintable(json.error().localizedDescription()));
    return 1;
  }
  const QByteArray text = QJsonDocument(*json).toJson(QJsonDocument::Indented);
  std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
  return 0;
}
