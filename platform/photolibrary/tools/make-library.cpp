// Makes a new library of a chosen format version and fills it from image and video files, or with synthetic
// metadata rows for benchmarks.
//
//   make-library [--version V] LIBRARY [FILE...]
//   make-library [--version V] --synthetic ASSETS ALBUMS KEYWORDS LIBRARY
#include "platform/photolibrary/LibraryBuilder.h"
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/SyntheticLibrary.h"

#include <QCoreApplication>

#include <cstdio>

using namespace velmora;
using namespace velmora::photolibrary;

namespace {

// Exit status 1 marks a failed operation, while status 2 is kept for usage errors.
int failWith(const RLError &error)
{
  std::fprintf(stderr, "make-library: %s\n", qPrintable(error.localizedDescription()));
  return 1;
}

} // namespace

int main(int argc, char **argv)
{
  QCoreApplication app(argc, argv);
  QStringList arguments = app.arguments().mid(1);
  QString version = QStringLiteral("15.4.1");
  // --version is recognized only as the first argument, and only when a value follows it.
  if (arguments.size() >= 2 && arguments.first() == QLatin1String("--version")) {
    version = arguments.at(1);
    arguments = arguments.mid(2);
  }
  if (!arguments.isEmpty() && arguments.first() == QLatin1String("--synthetic")) {
    if (arguments.size() != 5) {
      std::fprintf(stderr, "usage: make-library [--version V] --synthetic ASSETS ALBUMS KEYWORDS LIBRARY\n");
      return 2;
    }
    SyntheticLibrarySpec spec;
    // toInt gives 0 for text that is not a number, so such an argument asks for zero items.
    // albumsPerAsset and keywordsPerAsset keep their defaults.
    spec.assets = arguments.at(1).toInt();
    spec.albums = arguments.at(2).toInt();
    spec.keywords = arguments.at(3).toInt();
    if (auto made = makeSyntheticLibrary(arguments.at(4), version, spec); !made)
      return failWith(made.error());
    return 0;
  }
  if (arguments.isEmpty()) {
    std::fprintf(stderr, "usage: make-library [--version V] LIBRARY [FILE...]\n");
    return 2;
  }
  // The bundle is made empty first and then reopened read-write for the imports.
  if (auto created = LibraryBuilder::createEmpty(arguments.first(), version); !created)
    return failWith(created.error());
  auto library = PhotoLibrary::open(arguments.first(), PhotoLibrary::OpenMode::ReadWrite);
  if (!library)
    return failWith(library.error());
  LibraryWriter writer(**library);
  // Files are imported in order. The first failure stops the run, but files imported before it
  // stay in the library.
  for (const QString &file : arguments.mid(1)) {
    auto uuid = writer.importFile(file);
    if (!uuid)
      return failWith(uuid.error());
    // Each successful import prints its new uuid followed by the source path.
    std::printf("%s %s\n", qPrintable(*uuid), qPrintable(file));
  }
  return 0;
}
