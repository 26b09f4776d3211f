/*
 * Works out what the library records about a media file. The file's extension is looked up in one
 * static table, which gives a type identifier, the extension the library stores and whether the
 * file is a video. That video flag picks how RLReadMediaMetadata parses the file, and the facts it
 * returns are copied into a MediaMetadata. applyMediaMetadata then copies those facts onto a
 * NewAsset, so a caller reads the file first and applies the result second.
 */
#include "platform/photolibrary/MediaMetadata.h"

#include "mediametadata/RLMediaMetadata.h"
#include "platform/photolibrary/LibraryWriter.h"
#include "platform/photolibrary/PhotoLibraryDatabase.h"

#include <QFileInfo>
#include <QHash>

namespace velmora::photolibrary {

namespace {

// One row of the table. Both strings are static Latin-1 literals, turned into a QString each time
// a caller asks for them.
struct TypeEntry
{
  const char *identifier;
  const char *extension;
  bool video;
};

// Extensions of the files the library takes, with the type identifier and stored extension it gives them.
const QHash<QString, TypeEntry> &typeTable()
{
  // A function-local static, built on the first call. Its keys are lower case, so every lookup
  // lowers the extension first. Several keys share one stored extension: "jpg" and "jpeg" both
  // give "jpeg", and "tif" and "tiff" both give "tiff".
  static const QHash<QString, TypeEntry> table{
      {QStringLiteral("jpg"), {"public.jpeg", "jpeg", false}},
      {QStringLiteral("jpeg"), {"public.jpeg", "jpeg", false}},
      {QStringLiteral("heic"), {"public.heic", "heic", false}},
      {QStringLiteral("png"), {"public.png", "png", false}},
      {QStringLiteral("gif"), {"com.compuserve.gif", "gif", false}},
      {QStringLiteral("tif"), {"public.tiff", "tiff", false}},
      {QStringLiteral("tiff"), {"public.tiff", "tiff", false}},
      {QStringLiteral("dng"), {"com.adobe.raw-image", "dng", false}},
      {QStringLiteral("cr2"), {"com.canon.cr2-raw-image", "cr2", false}},
      {QStringLiteral("nef"), {"com.nikon.raw-image", "nef", false}},
      {QStringLiteral("arw"), {"com.sony.arw-raw-image", "arw", false}},
      {QStringLiteral("webp"), {"org.webmproject.webp", "webp", false}},
      {QStringLiteral("mov"), {"com.apple.quicktime-movie", "mov", true}},
      {QStringLiteral("mp4"), {"public.mpeg-4", "mp4", true}},
      {QStringLiteral("m4v"), {"com.apple.m4v-video", "m4v", true}},
      {QStringLiteral("avi"), {"public.avi", "avi", true}},
  };
  return table;
}

} // namespace

QString typeIdentifierForExtension(const QString &extension)
{
  // Lower-casing lets "JPG" find "jpg". An unknown or empty extension gives a null QString, not an
  // error.
  const auto it = typeTable().constFind(extension.toLower());
  return it == typeTable().constEnd() ? QString() : QString::fromLatin1(it->identifier);
}

RLResult<MediaMetadata> readMediaMetadata(const QString &path)
{
  const QFileInfo info(path);
  // suffix() is the text after the last dot, so "IMG.1.JPG" looks up "jpg". A name with no dot has
  // an empty suffix, which matches no key, so it fails here before the file is opened.
  const auto entry = typeTable().constFind(info.suffix().toLower());
  if (entry == typeTable().constEnd())
    return RLFailure(makePhotoLibraryError(
        PhotoLibraryErrorFile, QStringLiteral("%1 is not an image or video the library takes").arg(path), path));
  MediaMetadata meta;
  meta.isVideo = entry->video;
  meta.typeIdentifier = QString::fromLatin1(entry->identifier);
  meta.libraryExtension = QString::fromLatin1(entry->extension);
  // The kind passed to the reader comes from the extension alone, not from the file's content.
  auto read = RLReadMediaMetadata(path, meta.isVideo ? RLMediaKind::Video : RLMediaKind::Image);
  // The reader's error supplies this error's message and is also kept whole under
  // NSUnderlyingErrorKey, so a caller can still reach the original error.
  if (!read)
    return RLFailure(makePhotoLibraryError(PhotoLibraryErrorFile, read.error().localizedDescription(), path)
                         .withUserInfoValue(NSUnderlyingErrorKey, QVariant::fromValue(read.error())));
  const RLMediaMetadata &facts = *read;
  meta.width = facts.pixelWidth;
  meta.height = facts.pixelHeight;
  meta.orientation = facts.orientation;
  meta.duration = facts.duration;
  meta.dateCreated = facts.captureDate;
  meta.timeZoneOffset = facts.timeZoneOffset;
  meta.latitude = facts.latitude;
  meta.longitude = facts.longitude;
  meta.title = facts.title;
  meta.caption = facts.caption;
  meta.keywords = facts.keywords;
  meta.cameraMake = facts.cameraMake;
  meta.cameraModel = facts.cameraModel;
  meta.flashFired = facts.flashFired;
  meta.exifTimestamp = facts.captureDateText;
  return meta;
}

void applyMediaMetadata(const MediaMetadata &meta, NewAsset &asset)
{
  // Orientation and libraryExtension are not copied; they stay on the MediaMetadata for the caller
  // to use.
  asset.kind = meta.isVideo ? AssetKind::Video : AssetKind::Photo;
  asset.typeIdentifier = meta.typeIdentifier;
  asset.width = meta.width;
  asset.height = meta.height;
  asset.duration = meta.duration;
  asset.dateCreated = meta.dateCreated;
  // True only when the file gave a capture date. When it gave none, dateCreated stays empty as
  // well.
  asset.dateFromMetadata = meta.dateCreated.has_value();
  asset.timeZoneOffset = meta.timeZoneOffset;
  asset.latitude = meta.latitude;
  asset.longitude = meta.longitude;
  asset.title = meta.title;
  asset.caption = meta.caption;
  asset.keywords = meta.keywords;
  asset.cameraMake = meta.cameraMake;
  asset.cameraModel = meta.cameraModel;
  asset.flashFired = meta.flashFired;
  asset.exifTimestamp = meta.exifTimestamp;
}

} // namespace velmora::photolibrary
