// The migration service: opens older libraries for the application and answers with plain records of their
// albums, folders and photos. Started by the application's connection, never by hand.

#include "platform/migrator/OlderLibrary.h"
#include "platform/xpc/XPCService.h"
#include "stores/migration/VelmoraMigratorProtocol.h"

#include <QHash>
#include <QUrl>

#include <cstdio>
#include <memory>

using namespace velmora;

namespace P = VelmoraMigratorProtocol;

namespace {

// Encodes each record in turn into one list of variants, keeping the order given; an empty input
// gives an empty list. The auto parameter lets it take any list of records that have encoded().
QVariantList encodedList(const auto &records)
{
  QVariantList list;
  for (const auto &record : records)
    list.append(record.encoded());
  return list;
}

} // namespace

int main()
{
  XPCInterface exported = P::interface();
  // Ties KLCollectionInfo to FetchChildCollections and KLAssetInfo to FetchAssets on the exported
  // interface, the two methods whose replies are lists of encoded records.
  exported.addClass(KLCollectionInfo::className, P::FetchChildCollections, 0, true);
  exported.addClass(KLAssetInfo::className, P::FetchAssets, 0, true);

  // Libraries by the identifier the caller gave when loading; loading again under the same
  // identifier replaces the first. The handler captures this and debugLogging by reference, and
  // both stay valid for every call made while XPCServiceMain runs.
  QHash<QString, std::shared_ptr<OlderLibrary>> libraries;
  bool debugLogging = false;
  return XPCServiceMain(exported, [&](const QString &method, const QVariantList &arguments) -> RLResult<QVariantList> {
    if (debugLogging)
      std::fprintf(stderr, "VelmoraMigrator: %s\n", qPrintable(method));
    if (method == P::SetDebugLoggingEnabled) {
      debugLogging = arguments.value(0).toBool();
      return QVariantList{};
    }
    // Argument 0 names the library for every method after this point; LoadLibrary reads the same
    // argument as a URL instead and takes its identifier from argument 1.
    const QString identifier = arguments.value(0).toString();
    if (method == P::LoadLibrary) {
      const QUrl url(arguments.value(0).toString());
      const QString libraryIdentifier = arguments.value(1).toString();
      // A refused load is answered rather than failed: the reply carries a null version followed
      // by an error record.
      if (!url.isLocalFile() || libraryIdentifier.isEmpty())
        return QVariantList{QVariant(), XPCRecordFromError(RLError::errorWithDescription(
                                            QStringLiteral("Only a library on this computer can be loaded.")))};
      auto library = OlderLibrary::open(url.toLocalFile());
      if (!library)
        return QVariantList{QVariant(), XPCRecordFromError(library.error())};
      const QString version = (*library)->versionString();
      libraries.insert(libraryIdentifier, std::shared_ptr<OlderLibrary>(std::move(*library)));
      return QVariantList{version};
    }
    // An unknown identifier gives a null pointer; the fetches then answer with an empty list or a
    // null value, and only FetchTopLevelAlbums fails.
    const std::shared_ptr<OlderLibrary> library = libraries.value(identifier);
    const QString uuid = arguments.value(1).toString();
    if (method == P::FetchAssets)
      return QVariantList{library ? encodedList(library->assetsInCollection(uuid)) : QVariantList()};
    if (method == P::FetchAsset) {
      const auto record = library ? library->asset(uuid) : std::nullopt;
      return QVariantList{record ? QVariant(record->encoded()) : QVariant()};
    }
    if (method == P::FetchChildCollections)
      return QVariantList{library ? encodedList(library->childCollections(uuid)) : QVariantList()};
    if (method == P::FetchTopLevelAlbums) {
      if (!library)
        return RLFailure(RLError::errorWithDescription(QStringLiteral("No library is loaded as %1.").arg(identifier)));
      return QVariantList{library->topLevelAlbumsCollection().encoded()};
    }
    return RLFailure(XPCError(XPCErrorReplyInvalid, method));
  });
}
