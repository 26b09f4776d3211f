#pragma once

#include <QString>

#include <optional>

namespace velmora {

// What a transfer is. Built only through the raw-value constructor, which refuses values outside 0 to 5.
enum class KLPhotoTransferType : qint64 {
  copyAlbums = 0,
  copyPhotos = 1,
  importPhotos = 2,
  merge = 3,
  convert = 4,
  movePhotos = 5,
};
std::optional<KLPhotoTransferType> KLPhotoTransferTypeFromRawValue(qint64 rawValue);
// "copyAlbums", …
QString KLPhotoTransferTypeName(KLPhotoTransferType type);
// The texts looked up by their English text in the main bundle's default table: "copy albums", "album copy",
// "copying albums", …
QString KLPhotoTransferTypeLocalizedActionVerb(KLPhotoTransferType type);
QString KLPhotoTransferTypeLocalizedActionNoun(KLPhotoTransferType type);
QString KLPhotoTransferTypeLocalizedActionGerund(KLPhotoTransferType type);

// The stage a transfer is in (0 to 12).
enum class KLPhotoTransferStage : qint64 {
  setup = 0,
  configure,
  preflight,
  findDuplicates,
  verifyDuplicates,
  generatePreview,
  report,
  preview,
  viewLog,
  backupLibrary,
  commit,
  deleteMovedPhotos,
  finished,
};
std::optional<KLPhotoTransferStage> KLPhotoTransferStageFromRawValue(qint64 rawValue);
QString KLPhotoTransferStageName(KLPhotoTransferStage stage);

// The stage of a duplicate search (0 to 6), in the order the search advances.
enum class KLFindDuplicatesStage : qint64 {
  setup = 0,
  searching,
  choosingKeepers,
  viewingLog,
  trashingDuplicates,
  deletingDuplicates,
  finished,
};
std::optional<KLFindDuplicatesStage> KLFindDuplicatesStageFromRawValue(qint64 rawValue);
QString KLFindDuplicatesStageName(KLFindDuplicatesStage stage);

// The direction a viewer steps in; coded as its raw integer.
enum class KLNavigationDirection : qint64 { next = 0, previous = 1 };
std::optional<KLNavigationDirection> KLNavigationDirectionFromRawValue(qint64 rawValue);
// +1 for next, -1 for previous.
qint64 KLNavigationDirectionIncrement(KLNavigationDirection direction);
KLNavigationDirection KLNavigationDirectionReverse(KLNavigationDirection direction);
// The index one step from `index` among `count` items: previous gives index - 1 (none at 0 or before); next gives
// index + 1 while that is below the count, else steps back instead. Without a start index or items: none.
std::optional<qint64> KLNavigationDirectionBestNextIndex(KLNavigationDirection direction, std::optional<qint64> index,
                                                         qint64 count);

// Where a new album or folder goes: an absent parent (or the top-level identifier) means the library's top level,
// an absent child index means 0.
struct KLCreateAlbumLocation
{
  std::optional<QString> parentFolderUuid;
  std::optional<qint64> childIndex;
  std::optional<QString> parentFolderName;
  friend bool operator==(const KLCreateAlbumLocation &, const KLCreateAlbumLocation &) = default;
};

} // namespace velmora
