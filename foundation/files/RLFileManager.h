#pragma once

#include "foundation/core/RLFileDescriptor.h"
#include "foundation/core/RLResult.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <array>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace velmora {

// Keys of the attribute dictionary of rl_fileAttributesAtPath.
inline const QString NSFileType = QStringLiteral("NSFileType");
inline const QString NSFileTypeRegular = QStringLiteral("NSFileTypeRegular");
inline const QString NSFileTypeDirectory = QStringLiteral("NSFileTypeDirectory");
inline const QString NSFileTypeSymbolicLink = QStringLiteral("NSFileTypeSymbolicLink");
inline const QString NSFileTypeBlockSpecial = QStringLiteral("NSFileTypeBlockSpecial");
inline const QString NSFileTypeCharacterSpecial = QStringLiteral("NSFileTypeCharacterSpecial");
inline const QString NSFileTypeSocket = QStringLiteral("NSFileTypeSocket");
inline const QString NSFileTypeUnknown = QStringLiteral("NSFileTypeUnknown");
inline const QString NSFileSize = QStringLiteral("NSFileSize");
inline const QString NSFileModificationDate = QStringLiteral("NSFileModificationDate");
inline const QString NSFileCreationDate = QStringLiteral("NSFileCreationDate");
inline const QString NSFilePosixPermissions = QStringLiteral("NSFilePosixPermissions");
inline const QString NSFileReferenceCount = QStringLiteral("NSFileReferenceCount");
inline const QString NSFileSystemNumber = QStringLiteral("NSFileSystemNumber");
inline const QString NSFileSystemFileNumber = QStringLiteral("NSFileSystemFileNumber");
inline const QString NSFileOwnerAccountID = QStringLiteral("NSFileOwnerAccountID");
inline const QString NSFileGroupOwnerAccountID = QStringLiteral("NSFileGroupOwnerAccountID");
// Only for symbolic links: the destination as the link stores it.
inline const QString RLFileSymbolicLinkDestination = QStringLiteral("RLFileSymbolicLinkDestination");

// Object types: 0 unknown or unreadable, 1 regular file, 2 directory, 3 block special, 4 character special,
// 5 symbolic link, 6 socket, 7 named pipe.
using RLFileObjectType = quint32;
inline constexpr RLFileObjectType RLFileObjectTypeNone = 0;
inline constexpr RLFileObjectType RLFileObjectTypeRegular = 1;
inline constexpr RLFileObjectType RLFileObjectTypeDirectory = 2;
inline constexpr RLFileObjectType RLFileObjectTypeBlockSpecial = 3;
inline constexpr RLFileObjectType RLFileObjectTypeCharacterSpecial = 4;
inline constexpr RLFileObjectType RLFileObjectTypeSymbolicLink = 5;
inline constexpr RLFileObjectType RLFileObjectTypeSocket = 6;
inline constexpr RLFileObjectType RLFileObjectTypeFifo = 7;

// The file system's identifier of an object: inode number and generation (0 where the file system has none).
struct RLFileObjectID
{
  quint64 objectNumber = 0;
  quint32 generation = 0;
  friend bool operator==(const RLFileObjectID &, const RLFileObjectID &) = default;
};

// Capability words of a volume: [0] format, [1] interfaces, [2], [3] reserved; `valid` marks the bits that are
// known. Here the format word carries the mount flags of statvfs (ST_RDONLY, ST_NOSUID, ...).
struct RLVolumeCapabilities
{
  std::array<quint32, 4> capabilities{};
  std::array<quint32, 4> valid{};
};

// Recursion of the directory walk: the folder's entries only; folders before their contents; folders after them.
enum RLDirectoryRecursionType : qint32 {
  RLDirectoryRecursionNone = 0,
  RLDirectoryRecursionPreOrder = 1,
  RLDirectoryRecursionPostOrder = 2,
};

// A file made by rl_createUniqueFile: its open descriptor and the name it got.
struct RLCreatedFile
{
  RLFileDescriptor descriptor;
  QString path;
};

// File-system helpers. Instances keep no state; rl_currentThreadFileManager gives each thread its own, and the
// shared defaultManager may be used from any thread.
class RLFileManager
{
public:
  virtual ~RLFileManager() = default;

  static RLFileManager &defaultManager();
  static RLFileManager &rl_currentThreadFileManager();

  // <temporary folder>/<main bundle identifier>, created (errors ignored).
  QString rl_createAppTemporaryDirectory();

  // The folder joined with `name` ("/" replaced by ":"), or with " 2", " 3", ... before its extension when that
  // exists. Nothing is created, so another process may take the name before the caller does; callers that create
  // the file use rl_createUniqueFile.
  QString rl_uniqueFilePathForName(const QString &name, const QString &directory);
  QUrl rl_uniqueFileURLForName(const QString &name, const QUrl &directoryURL);
  // Creates a new file exclusively (O_EXCL) under the first free name of the rule above, retrying the next
  // candidate whenever one is taken meanwhile. Answers the open descriptor and its path; a failure's error names
  // the path that could not be created.
  RLResult<RLCreatedFile> rl_createUniqueFile(const QString &name, const QString &directory, mode_t mode);

  std::optional<QString> rl_volumeMountPathForFilePath(const QString &path);
  std::optional<QString> rl_volumeFormatStringAtPath(const QString &path);
  // The file system's UUID of the volume holding `path` (from /dev/disk/by-uuid), when it can be found.
  std::optional<QString> rl_volumeUUIDForFilePath(const QString &path);

  // Attributes of the item (of a symbolic link's destination as stored, one level, when `traverseLink`).
  RLResult<QVariantMap> rl_fileAttributesAtPath(const QString &path, bool traverseLink);

  // The walk. `callback` answers an invalid QVariant to go on; anything else stops the walk and is its result.
  // `errorHandler` (optional) answers true to pass over a folder that cannot be read. Symbolic links to folders are
  // followed as folders, but each folder (device, inode) is entered once, so link loops end.
  using IterationCallback = std::function<QVariant(const QString &path)>;
  using IterationErrorHandler = std::function<bool(const RLError &error, const QString &folderPath)>;
  QVariant rl_iterateDirectory(const QString &path, RLDirectoryRecursionType recursionType,
                               const IterationCallback &callback, const IterationErrorHandler &errorHandler = {});

  // Removes the oldest entries of the folder while its total size is at or above `sizeLimit`, never an entry newer
  // than `days` days.
  void rl_removeFilesInDirectory(const QUrl &directoryURL, qint64 days, quint64 sizeLimit);

  quint64 rl_totalSizeOfFileAtPath(const QString &path);
  quint64 rl_physicalSizeOfFileAtPath(const QString &path);
  // Each (device, inode) counts once: hard links and link loops do not inflate the sum.
  quint64 rl_physicalSizeOfFolderAtPath(const QString &path);

  bool rl_isDirectoryAtPath(const QString &path);
  RLFileObjectType rl_objectTypeAtPath(const QString &path) { return rl_objectTypeAtPath(path, false); }
  RLFileObjectType rl_objectTypeAtPath(const QString &path, bool traverseLink);
  RLFileObjectID rl_objectIDAtPath(const QString &path, bool traverseLink);
  RLVolumeCapabilities rl_volumeCapabilitiesAtPath(const QString &path);

  // Creates the folder and missing parents.
  RLResult<> rl_createDirectoryAtPath(const QString &path);

  bool rl_isDirectoryEmpty(const QString &path, const QSet<QString> &ignoringPaths = {},
                           const QSet<QString> &ignoringFilesNamed = {});

  // Extended attributes live in the "user." namespace; names are given and answered without it. The platform's own
  // "com.apple.FinderInfo" and "com.apple.ResourceFork" are never listed, and writing or removing them does nothing.
  RLResult<QStringList> rl_extendedAttributeNamesAtPath(const QString &path);
  RLResult<QByteArray> rl_extendedAttributeForName(const QString &name, const QString &path);
  RLResult<> rl_setExtendedAttribute(const QByteArray &value, const QString &name, const QString &path);
  RLResult<> rl_removeExtendedAttributeWithName(const QString &name, const QString &path);

  // Whether something exists at `path` (following links).
  bool fileExistsAtPath(const QString &path);
  // Removes a file, link or whole folder.
  RLResult<> removeItemAtPath(const QString &path);
};

// Copies a file, sharing its blocks (FICLONE) where the file system can, else by copying the bytes. The copy is
// written through RLAtomicFile, so a failure leaves nothing at `destination`; an existing destination is refused
// (EEXIST).
RLResult<> RLCloneFile(const QString &source, const QString &destination);

} // namespace velmora
