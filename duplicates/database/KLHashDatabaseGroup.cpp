/*
 * Keeps one open hash database per library identifier, opened on first use from a URL that a
 * function gives for the library. A single state lock guards both that table and the logger handed
 * to each newly opened database. Batch fetches split identifiers by library and run one batch per
 * database. The actor sends all of its writes through one mutex. The two free functions describe a
 * record for log lines.
 */
#include "duplicates/database/KLHashDatabaseGroup.h"

#include "appfoundation/library/KLCacheDirectory.h"
#include "foundation/defaults/RLFormatter.h"
#include "foundation/logging/RLLogger.h"

namespace velmora {

// By default the URL comes from the shared data-cache registry; a library without a cache gives
// none, and the lookup then fails.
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

// Only databases opened later get this logger; databases already open keep the one they were
// opened with.
void KLHashDatabaseGroup::updateLogger(std::shared_ptr<RLLogger> logger)
{
  m_state.write([&](State &state) { state.logger = std::move(logger); });
}

RLResult<std::shared_ptr<KLHashDatabase>>
KLHashDatabaseGroup::databaseForLibraryIdentifier(const QString &libraryIdentifier)
{
  return m_state.write([&](State &state) { return databaseForLibraryIdentifier(state, libraryIdentifier); });
}

// Opening runs under the group's state lock, so concurrent callers wait for it. A failed open is
// not stored, so the next call tries again.
RLResult<std::shared_ptr<KLHashDatabase>>
KLHashDatabaseGroup::databaseForLibraryIdentifier(State &state, const QString &libraryIdentifier)
{
  if (const auto found = state.databasesByLibraryIdentifier.constFind(libraryIdentifier);
      found != state.databasesByLibraryIdentifier.cend())
    return *found;
  const std::optional<QUrl> url = m_urlForLibrary(libraryIdentifier);
  if (!url)
    return RLFailure(RLError::errorWithDescription(
        QStringLiteral("No data cache folder for the library with identifier %1").arg(libraryIdentifier)));
  auto database = KLHashDatabase::open(*url, state.logger);
  if (!database)
    return RLFailure(database.error());
  if (state.logger)
    state.logger->logDebugString(QStringLiteral("Creating hash database for library %1 at %2")
                                     .arg(libraryIdentifier, url->toString(QUrl::FullyEncoded)));
  state.databasesByLibraryIdentifier.insert(libraryIdentifier, *database);
  return *database;
}

// An outer none means the library's database could not be opened or its batch failed, and those
// errors are dropped. An inner none means there is no record. For example, identifiers [A1, B1,
// A2] group into A: [0, 2] and B: [1], and A's batch fills slots 0 and 2.
std::vector<std::optional<std::optional<KLHashRecord>>>
KLHashDatabaseGroup::fetchHashRecords(std::span<const KLObjectIdentifier> identifiers,
                                      KLHashResourceType hashResourceType, qint64 hashType)
{
  std::vector<std::optional<std::optional<KLHashRecord>>> records(identifiers.size());
  QHash<QString, std::vector<size_t>> positionsByLibrary;
  for (size_t i = 0; i < identifiers.size(); ++i)
    positionsByLibrary[identifiers[i].libraryIdentifier()].push_back(i);
  for (auto library = positionsByLibrary.cbegin(); library != positionsByLibrary.cend(); ++library) {
    auto database = databaseForLibraryIdentifier(library.key());
    if (!database)
      continue;
    QStringList uuids;
    for (const size_t i : library.value())
      uuids.append(identifiers[i].uuid());
    auto found = (*database)->fetchHashRecords(uuids, hashResourceType, hashType);
    if (!found)
      continue;
    for (size_t j = 0; j < library.value().size(); ++j)
      records[library.value()[j]] = std::move((*found)[j]);
  }
  return records;
}

// Writes through this actor run one at a time under `m_writeLock`, which also covers opening the
// database.
RLResult<> KLHashDatabaseActor::addHashRecord(const KLHashRecord &record, const QString &libraryIdentifier)
{
  std::lock_guard writing(m_writeLock);
  auto database = m_hashDatabaseGroup->databaseForLibraryIdentifier(libraryIdentifier);
  if (!database)
    return RLFailure(database.error());
  return (*database)->addHashRecord(record);
}

// When the photo date is absent, the description shows "null" in its place.
QString KLLibraryHashRecordDescription(const KLHashRecord &record, const QString &libraryIdentifier)
{
  const QString date = record.photoDate ? RLFormatDescription(QVariant(*record.photoDate)) : QStringLiteral("null");
  return QStringLiteral("\u201C%1\u201D: assetIdentifier %2, date %3")
      .arg(record.filename, KLObjectIdentifier(record.uuid, libraryIdentifier).description(), date);
}

// With no logger, nothing is written.
void KLLogStaleHashRecord(RLLogger *logger, const QString &libraryIdentifier, const KLHashRecord &record,
                          const RLError &error)
{
  if (logger)
    logger->logDebugString(
        QStringLiteral("Cached hash record of %1 cannot be read, hashing again: %2")
            .arg(KLLibraryHashRecordDescription(record, libraryIdentifier), error.localizedDescription()));
}

} // namespace velmora
