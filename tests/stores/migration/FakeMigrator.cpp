// A migration service for tests: answers a fixed folder tree that a real library cannot hold (a folder inside
// itself, a chain of folders without end), whatever library is loaded. VELMORA_FAKE_MIGRATOR_VERSION sets the
// version the load answers ("none": no version).

#include "foundation/core/RLStringUtils.h"
#include "platform/xpc/XPCService.h"
#include "stores/migration/KLMigratorRecords.h"
#include "stores/migration/VelmoraMigratorProtocol.h"

using namespace velmora;

namespace P = VelmoraMigratorProtocol;

namespace {

QVariant folder(const QString &uuid, const char *code = "fldr")
{
  return KLCollectionInfo(uuid, uuid, fourCharCode(QString::fromLatin1(code))).encoded();
}

QVariantList children(const QString &uuid)
{
  if (uuid == QLatin1String("TopLevelAlbums"))
    return {folder(QStringLiteral("Outer")), folder(QStringLiteral("Deep-0"))};
  // Outer holds an album, Inner and itself; Inner holds Outer and the top-level list again.
  if (uuid == QLatin1String("Outer"))
    return {KLCollectionInfo(QStringLiteral("Album"), QStringLiteral("Album"), fourCharCode(QStringLiteral("albm")))
                .encoded(),
            folder(QStringLiteral("Inner")), folder(QStringLiteral("Outer"))};
  if (uuid == QLatin1String("Inner"))
    return {folder(QStringLiteral("Outer")), folder(QStringLiteral("TopLevelAlbums"), "topa")};
  // Deep-N holds Deep-N+1, for ever.
  if (uuid.startsWith(QLatin1String("Deep-")))
    return {folder(QStringLiteral("Deep-%1").arg(uuid.mid(5).toInt() + 1))};
  return {};
}

} // namespace

int main()
{
  XPCInterface exported = P::interface();
  exported.addClass(KLCollectionInfo::className, P::FetchChildCollections, 0, true);
  exported.addClass(KLAssetInfo::className, P::FetchAssets, 0, true);
  const QString version = qEnvironmentVariable("VELMORA_FAKE_MIGRATOR_VERSION", QStringLiteral("9.6.1"));
  return XPCServiceMain(exported, [&](const QString &method, const QVariantList &arguments) -> RLResult<QVariantList> {
    if (method == P::SetDebugLoggingEnabled)
      return QVariantList{};
    if (method == P::LoadLibrary)
      return QVariantList{version == QLatin1String("none") ? QVariant() : QVariant(version)};
    if (method == P::FetchTopLevelAlbums)
      return QVariantList{folder(QStringLiteral("TopLevelAlbums"), "topa")};
    if (method == P::FetchChildCollections)
      return QVariantList{children(arguments.value(1).toString())};
    if (method == P::FetchAssets)
      return QVariantList{QVariantList()};
    return QVariantList{QVariant()};
  });
}
