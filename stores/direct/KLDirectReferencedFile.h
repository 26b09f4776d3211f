#pragma once

// Where a referenced original (a file the library points to instead of keeping) lies on this computer, worked out
// from what the library database records of it: the bookmark of the file and the volume it was on. Bookmarks are
// another system's records and cannot be resolved here; they are read as untrusted bytes for the path they store.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace velmora {

// The path stored in a file bookmark ("/Users/me/Pictures/IMG_1.JPG"); none when the bytes are no bookmark, hold
// no path or a path component that cannot be part of one ("", ".", "..", or one with a "/" or a NUL).
std::optional<QString> KLBookmarkDataPath(const QByteArray &bookmarkData);

// The folder where the volume with that UUID is mounted (compared without regard to case); none when it is not
// mounted or its UUID cannot be read.
std::optional<QString> KLMountedVolumePath(const QString &volumeUuid);

// What the library records of a referenced original.
struct KLReferencedFileRecord
{
  QByteArray bookmarkData;
  QString pathRelativeToVolume;
  QString volumeUuid;
};

// The file of a referenced original: the recorded volume's mount point with the path relative to it, else the path
// stored in the bookmark; each only when it names a regular file (a pipe or a device would block its readers).
// `mountedVolumePath` finds mount points (KLMountedVolumePath; tests give their own).
std::optional<QUrl> KLReferencedFileURL(
    const KLReferencedFileRecord &record,
    const std::function<std::optional<QString>(const QString &volumeUuid)> &mountedVolumePath = KLMountedVolumePath);

} // namespace velmora
