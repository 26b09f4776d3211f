/*
 * Turns file URLs into local paths, then writes property lists and PNG images through
 * RLWriteFileAtomically in Replace mode and reads property lists through RLPropertyList. Each step
 * returns an RLResult, and the first failure is passed back as it stands. KLWriteDictionary and
 * KLWriteImagePNG create the parent folder before writing; KLWritePropertyList does not.
 */
#include "appfoundation/helpers/KLPropertyListFiles.h"

#include "foundation/core/RLAtomicFile.h"
#include "foundation/runtime/RLPropertyList.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <cerrno>

namespace velmora {

namespace {

RLResult<> makeParentFolder(const QString &path)
{
  const QString folder = QFileInfo(path).absolutePath();
  // Succeeds when the folder is already there or mkpath makes it.
  if (QFileInfo(folder).isDir() || QDir().mkpath(folder))
    return {};
  // An existing path that is not a folder reports ENOTDIR; anything else reports EACCES.
  return RLFailure(RLPOSIXErrorWithPath(QFileInfo::exists(folder) ? ENOTDIR : EACCES, folder));
}

RLResult<QString> localPath(const QUrl &url)
{
  // Remote or other non-file URLs are refused, with the URL in the description.
  if (!url.isLocalFile())
    return RLFailure(RLError::errorWithDescription(QStringLiteral("Not a file URL: ") + url.toString()));
  return url.toLocalFile();
}

} // namespace

RLResult<> KLWriteDictionary(const QVariantMap &dictionary, const QUrl &url)
{
  RLResult<QString> path = localPath(url);
  if (!path)
    return RLFailure(path.error());
  // A folder that cannot be made stops the write before anything is encoded.
  if (RLResult<> folder = makeParentFolder(*path); !folder)
    return folder;
  return KLWritePropertyList(dictionary, url, RLPropertyListFormat::XML);
}

RLResult<> KLWritePropertyList(const QVariant &value, const QUrl &url, RLPropertyListFormat format)
{
  RLResult<QString> path = localPath(url);
  if (!path)
    return RLFailure(path.error());
  // Encoding happens before the file is touched, so a value that cannot become a property list
  // leaves any existing file unchanged.
  const RLResult<QByteArray> data = RLPropertyList::dataFromValue(value, format);
  if (!data)
    return RLFailure(data.error());
  return RLWriteFileAtomically(*path, *data, RLWriteMode::Replace);
}

RLResult<QVariant> KLReadPropertyList(const QUrl &url)
{
  RLResult<QString> path = localPath(url);
  if (!path)
    return RLFailure(path.error());
  return RLPropertyList::readFile(*path);
}

RLResult<> KLWriteImagePNG(const QImage &image, const QUrl &url)
{
  RLResult<QString> path = localPath(url);
  if (!path)
    return RLFailure(path.error());
  // A null image is refused before the folder is created, so no empty folder is left behind.
  if (image.isNull())
    return RLFailure(RLError::errorWithDescription(QStringLiteral("No image to write to ") + *path));
  if (RLResult<> folder = makeParentFolder(*path); !folder)
    return folder;
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  // Encoded into memory first, so the atomic write receives the complete bytes or nothing is
  // written.
  if (!image.save(&buffer, "PNG", 100))
    return RLFailure(RLError::errorWithDescription(QStringLiteral("Could not encode the image for ") + *path));
  return RLWriteFileAtomically(*path, data, RLWriteMode::Replace);
}

} // namespace velmora
