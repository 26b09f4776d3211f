/*
 * Fills a fresh bundle with deterministic metadata. It creates an empty library, reopens it
 * read-write and, inside a single writer.perform call, first creates spec.albums albums. It then
 * adds spec.assets asset records with fixed sizes and spaced timestamps, and gathers album
 * memberships along the way. Each album gets its collected members in one addAssets call at the
 * end. Any failure returns from the lambda and ends the fill.
 */
#include "platform/photolibrary/SyntheticLibrary.h"

#include "platform/photolibrary/LibraryBuilder.h"
#include "platform/photolibrary/LibraryWriter.h"

namespace velmora::photolibrary {

RLResult<> makeSyntheticLibrary(const QString &bundlePath, const QString &version, const SyntheticLibrarySpec &spec)
{
  // A failure from createEmpty is returned unchanged, and nothing is opened.
  auto created = LibraryBuilder::createEmpty(bundlePath, version);
  if (!created)
    return created;
  auto library = PhotoLibrary::open(bundlePath, PhotoLibrary::OpenMode::ReadWrite);
  if (!library)
    return RLFailure(library.error());
  LibraryWriter writer(**library);
  return writer.perform([&]() -> RLResult<> {
    QStringList albums;
    for (int i = 0; i < spec.albums; ++i) {
      auto uuid = writer.createAlbum(QStringLiteral("Album %1").arg(i), QString());
      if (!uuid)
        return RLFailure(uuid.error());
      albums.append(*uuid);
    }
    QList<QStringList> members(albums.size());
    const QDateTime base(QDate(2015, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 0; i < spec.assets; ++i) {
      NewAsset asset;
      // For example, i = 26 gives "1000001A-0000-4000-8000-00000000001A".
      asset.uuid = QStringLiteral("%1-0000-4000-8000-%2")
                       .arg(quint32(0x10000000u + quint32(i)), 8, 16, QLatin1Char('0'))
                       .arg(quint64(i), 12, 16, QLatin1Char('0'))
                       .toUpper();
      asset.directory = asset.uuid.left(1);
      asset.filename = asset.uuid + QStringLiteral(".jpeg");
      asset.originalFilename = QStringLiteral("IMG_%1.JPG").arg(i, 5, 10, QLatin1Char('0'));
      asset.fileSize = 2000000 + i;
      asset.typeIdentifier = QStringLiteral("public.jpeg");
      asset.width = 4032;
      asset.height = 3024;
      // Assets are spaced 600 seconds apart, so asset 6 is dated 01:00 on the base day.
      asset.dateCreated = base.addSecs(qint64(i) * 600);
      asset.timeZoneOffset = 3600;
      if (spec.keywords > 0)
        for (int k = 0; k < spec.keywordsPerAsset; ++k)
          asset.keywords.append(QStringLiteral("Keyword %1").arg((i * 7 + k * 131) % spec.keywords));
      if (auto added = writer.addAssetRecord(asset); !added)
        return RLFailure(added.error());
      if (!albums.isEmpty())
        for (int a = 0; a < spec.albumsPerAsset; ++a)
          members[(i + a * 97) % albums.size()].append(asset.uuid);
    }
    // Memberships are added only after every asset record exists.
    for (int a = 0; a < albums.size(); ++a)
      if (auto added = writer.addAssets(albums[a], members[a]); !added)
        return added;
    return {};
  });
}

} // namespace velmora::photolibrary
