// Prints a photo library as one JSON object on standard output, read without changing the library; with --model,
// the object model it keeps, as far as its persistent history uses it.
#include "platform/photolibrary/LibraryJson.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <cstdio>

using namespace velmora;
using namespace velmora::photolibrary;

int main(int argc, char **argv)
{
  QCoreApplication app(argc, argv);
  QStringList arguments = app.arguments().mid(1);
  const bool model = !arguments.isEmpty() && arguments.first() == QLatin1String("--model");
  if (model)
    arguments.removeFirst();
  if (arguments.size() != 1) {
    std::fprintf(stderr, "usage: inspect-library [--model] LIBRARY\n");
    return 2;
  }
  auto library = PhotoLibrary::open(arguments.at(0), PhotoLibrary::OpenMode::ReadOnly);
  auto json = library ? (model ? modelToJson(**library) : libraryToJson(**library))
                      : RLResult<QJsonObject>(RLFailure(library.error()));
  if (!json) {
    std::fprintf(stderr, "inspect-library: %s\n", qPrintable(json.error().localizedDescription()));
    return 1;
  }
  const QByteArray text = QJsonDocument(*json).toJson(QJsonDocument::Indented);
  std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
  return 0;
}
