#pragma once

#include "platform/photos/PHTypes.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

namespace velmora {

// The photo framework's resource and media types (PHAssetResourceType, PHAssetMediaType); their numbers are what
// callers persist, and a number read back that names no known type is kept as it is.

// The twelve resource types in the framework's own order: 1, 5, 7, 8, 4, 9, 10, 11, 2, 6, 12, 3 (the photo proxy
// 19 is not among them).
const QList<PHAssetResourceType> &KLAssetResourceTypeAllCases();
// "Photo", "Full Size Photo", …; "Asset resource type N" for any other number.
QString KLAssetResourceTypeDescription(PHAssetResourceType resourceType);
// One letter: "p", "P", "j", …; "x" for the photo proxy and any other number.
QString KLAssetResourceTypeShortChar(PHAssetResourceType resourceType);
// The type identifier of a resource of that type when nothing better is known (JPEG image, QuickTime movie, WAV
// audio, raw image, XML property list).
QString KLAssetResourceTypeDefaultTypeIdentifier(PHAssetResourceType resourceType);

// The media type of a type identifier: image or PDF 1, movie 2, audio 3, anything else (unknown ones too) 0.
PHAssetMediaType KLAssetMediaTypeForTypeIdentifier(const QString &typeIdentifier);
// audio 3, video 2, anything else photo 1.
PHAssetResourceType KLAssetMediaTypeDefaultAssetResourceType(PHAssetMediaType assetMediaType);
// video: full-size video 6, anything else full-size photo 5.
PHAssetResourceType KLAssetMediaTypeDefaultFullSizeAssetResourceType(PHAssetMediaType assetMediaType);
// "unknown", "photo", "video" or "audio" from the VelmoraFoundation string table.
QString KLAssetMediaTypeLocalizedName(PHAssetMediaType assetMediaType);

// The value of one entry of the photo's Apple maker note ("11" burst identifier, "17" media group identifier):
// texts as QString, numbers as qint64; none when the file, the maker note or the entry is not there.
std::optional<QVariant> KLAppleMakerNoteValue(const QString &path, quint16 tag);
// The identifier that pairs the photo of a live photo with its video: the maker note's entry "17" when it is a text.
std::optional<QString> KLMediaGroupIDForPhoto(const QString &path);
// The same for the video: its metadata item "com.apple.quicktime.content.identifier". Blocking.
std::optional<QString> KLMediaGroupIDForVideo(const QString &path);

} // namespace velmora
