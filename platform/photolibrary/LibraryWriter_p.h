#pragma once

// What the pieces of the library writer share: how it names itself, the facts of new rows that depend on the
// library's model version, and small helpers.

#include <QString>
#include <QtGlobal>

#include <limits>

namespace velmora::photolibrary {
class PhotoLibrary;
}

namespace velmora::photolibrary::writer_detail {

inline const QString kAuthor = QStringLiteral("VelmoraPhotoLibrary");
inline const QString kBundleIdentifier = QStringLiteral("com.brindlecote.Velmora");
// How the writer names itself where a row records who imported or made it.
inline const QString kDisplayName = QStringLiteral("Velmora");
inline const QString kContextName = QStringLiteral("LibraryWriter");
inline constexpr qint64 kMaximumKey = std::numeric_limits<qint64>::max();
// Ordered members and children sit this far apart, as the photo application spaces them.
inline constexpr qint64 kPositionStep = 1024;

// Facts of the photo application's new rows that its model does not state, by the model version (PLModelVersion) of
// the fixture libraries that show them (docs/library-format.md, "Rows the writer makes").
struct ModelVersionFact
{
  const char *what;
  qint64 fromModel; // first model version the fact holds for
  qint64 toModel;   // first model version it no longer holds for
};
inline constexpr ModelVersionFact kAnalysisRowsAtImport{
    "computed, media-analysis and photo-analysis rows made with every asset", 16000, kMaximumKey};
inline constexpr ModelVersionFact kEveryCollectionStateColumn{
    "every collection row fills the state columns of all collection entities (0)", 0, 18000};
inline constexpr ModelVersionFact kEmptyTitleStored{"a photo without a title stores an empty title", 0, 16000};

// The newest model version a fixture library shows. The facts above are known up to it; beyond it a fact that
// makes rows holds only where the library's own rows show it too.
inline constexpr qint64 kNewestKnownModel = 18508;

bool holds(const ModelVersionFact &fact, const PhotoLibrary &library);
bool newerThanKnown(const PhotoLibrary &library);

// Whether `path` (which need not exist) is reached through a link that leaves the bundle whose canonical path is
// `root`, or that leads nowhere (a write would create its target, wherever that is).
bool leadsOutOfBundle(const QString &root, const QString &path);
bool isIdentifier(const QString &name);
QString newUuid();
double nowSeconds();

} // namespace velmora::photolibrary::writer_detail
