// A process that runs one change block on a library so that a test can kill it at any moment:
//   photos-change-child LIBRARY FILE... [--pause PHASE STEP]
// makes a folder "KF" with the albums "K1", "K2" and "K3" and one asset per file in "K1". With --pause it stops
// for good when the block reaches that phase and step ("BeforeWrite", "FileStaged", "DuringWrite", "AfterWrite",
// "Committed") after printing "PAUSED". It prints "DONE" when the block is saved.
#include "platform/photos/PHChangeRequest.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/PHTesting.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

using namespace velmora;

int main(int argc, char **argv)
{
  QCoreApplication app(argc, argv);
  QStringList arguments = app.arguments().mid(1);
  QString pausePhase;
  int pauseStep = 0;
  if (const qsizetype at = arguments.indexOf(QStringLiteral("--pause")); at >= 0 && at + 2 < arguments.size()) {
    pausePhase = arguments.at(at + 1);
    pauseStep = arguments.at(at + 2).toInt();
    arguments = arguments.mid(0, at);
  }
  if (arguments.size() < 2) {
    std::fprintf(stderr, "usage: photos-change-child LIBRARY FILE... [--pause PHASE STEP]\n");
    return 2;
  }
  auto library = PHPhotoLibrary::initWithPhotoLibraryURL(arguments.first());
  const QStringList files = arguments.mid(1);
  using Phase = photos_testing::ChangePhase;
  const QHash<QString, Phase> phases{{QStringLiteral("BeforeWrite"), Phase::BeforeWrite},
                                     {QStringLiteral("FileStaged"), Phase::FileStaged},
                                     {QStringLiteral("DuringWrite"), Phase::DuringWrite},
                                     {QStringLiteral("AfterWrite"), Phase::AfterWrite},
                                     {QStringLiteral("Committed"), Phase::Committed}};
  if (!pausePhase.isEmpty())
    photos_testing::setChangeHook(*library, [&](Phase phase, int step) -> RLResult<> {
      if (phases.value(pausePhase) == phase && step == pauseStep) {
        std::printf("PAUSED\n");
        std::fflush(stdout);
        for (;;)
          ::pause();
      }
      return {};
    });
  std::printf("READY\n");
  std::fflush(stdout);
  auto done = library->performChangesAndWait([&] {
    auto folder = PHCollectionListChangeRequest::creationRequestForCollectionListWithTitle(QStringLiteral("KF"));
    PHObjectList albums;
    std::shared_ptr<PHAssetCollectionChangeRequest> first;
    for (const char *title : {"K1", "K2", "K3"}) {
      auto album = PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(QLatin1String(title));
      albums.append(album->placeholderForCreatedAssetCollection());
      if (!first)
        first = album;
    }
    folder->addChildCollections(albums);
    for (const QString &file : files) {
      auto asset = PHAssetCreationRequest::creationRequestForAsset();
      asset->addResourceWithType(PHAssetResourceTypePhoto, file);
      first->addAssets({asset->placeholderForCreatedAsset()});
    }
  });
  if (!done) {
    std::fprintf(stderr, "%s\n", qPrintable(done.error().localizedDescription()));
    return 1;
  }
  std::printf("DONE\n");
  std::fflush(stdout);
  return 0;
}
