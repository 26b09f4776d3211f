#include "duplicates/database/KLHashDatabaseGroup.h"

#include "appfoundation/library/KLCacheDirectory.h"

namespace velmora {

KLHashDatabaseGroup::KLHashDatabaseGroup()
    : KLHashDatabaseGroup([](const QString &libraryIdentifier) -> std::optional<QUrl> {
        const auto cache = KLLibraryDataCacheRegistry::shared().libraryCacheForLibraryIdentifier(libraryIdentifier);
        if (!cache)
          return std::nullopt;
        return cache->hashDatabaseURL();
      })
{}

KLHashDatabaseGroup::KLHashDatabaseGroup(URLForLibrary urlForLibrary) : m_urlForLibrary(std::move(urlForLibrary))
{}

void KLHashDatabaseGroup::updateLogger(std::shared_ptr<RLLogger> logger)
{
  m_state.write([&](State &state) { state.logger = std::move(logger); });
}

RLResult<std::shared_ptr<KLHashDatabase>>
KLHashDatabaseGroup::databaseForLibraryIdentifier(const QString &libraryIdentifier)
{
  return m_state.write([&](State &state) { return databaseForLibraryIdentifier(state, libraryIdentifier); });
}

RLResult<std::shared_ptr<KLHashDatabase>> KLHashDatabaseGroup::databaseForLibraryIdentifier(State &, const QString &)
{
  return RLFailure(RLError::errorWithDescription(QStringLiteral("Not built yet")));
}

RLResult<> KLHashDatabaseActor::addHashRecord(const KLHashRecord &record, const QString &libraryIdentifier)
{
  std::lock_guard writing(m_writeLock);
  auto database = m_hashDatabaseGroup->databaseForLibraryIdentifier(libraryIdentifier);
  if (!database)
    return RLFailure(database.error());
  return (*database)->addHashRecord(record);
}

QString KLLibraryHashRecordDescription(const KLHashRecord &, const QString &)
{
  return {};
}

} // namespace velmora
