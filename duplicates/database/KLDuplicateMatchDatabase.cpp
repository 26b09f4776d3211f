#include "duplicates/database/KLDuplicateMatchDatabase.h"

#include "sqlite/RLSqliteDatabase.h"

namespace velmora {

namespace {
RLError notBuilt()
{
  return RLError::errorWithDescription(QStringLiteral("Not built yet"));
}
} // namespace

struct KLDuplicateMatchDatabase::State
{
  std::unique_ptr<RLSqliteDatabase> database;
  std::shared_ptr<RLLogger> logger;
  QSet<KLAssetTableName> matchTableNames;
  QSet<QString> groupTableNames;
};

const QString KLDuplicateMatchDatabase::folderName = QStringLiteral("Duplicate Match Database");

QString KLAssetTableName::physicalName() const
{
  return tableName;
}

bool KLIsValidDuplicateTableName(const QString &)
{
  return false;
}

KLDuplicateMatchDatabase::KLDuplicateMatchDatabase(QString path)
    : m_path(std::move(path)), m_state(std::make_unique<RLSynchronized<State>>())
{}
KLDuplicateMatchDatabase::~KLDuplicateMatchDatabase() = default;

RLResult<std::shared_ptr<KLDuplicateMatchDatabase>> KLDuplicateMatchDatabase::create()
{
  return RLFailure(notBuilt());
}
RLResult<std::shared_ptr<KLDuplicateMatchDatabase>> KLDuplicateMatchDatabase::createInFolder(const QString &)
{
  return RLFailure(notBuilt());
}
RLResult<> KLDuplicateMatchDatabase::open()
{
  return RLFailure(notBuilt());
}
QString KLDuplicateMatchDatabase::path() const
{
  return m_path;
}
std::shared_ptr<RLLogger> KLDuplicateMatchDatabase::logger() const
{
  return m_state->read([](const State &state) { return state.logger; });
}
void KLDuplicateMatchDatabase::setLogger(std::shared_ptr<RLLogger> logger)
{
  m_state->write([&](State &state) { state.logger = std::move(logger); });
}
QList<PHAssetMediaType> KLDuplicateMatchDatabase::assetMediaTypes()
{
  return {PHAssetMediaTypeImage, PHAssetMediaTypeVideo};
}
QSet<KLAssetTableName> KLDuplicateMatchDatabase::matchTableNames() const
{
  return m_state->read([](const State &state) { return state.matchTableNames; });
}
QSet<QString> KLDuplicateMatchDatabase::groupTableNames() const
{
  return m_state->read([](const State &state) { return state.groupTableNames; });
}
bool KLDuplicateMatchDatabase::hasMatchTable(const QString &tableName, PHAssetMediaType assetMediaType) const
{
  return matchTableNames().contains(KLAssetTableName{tableName, assetMediaType});
}
RLResult<> KLDuplicateMatchDatabase::createMatchTable(const QString &)
{
  return RLFailure(notBuilt());
}
RLResult<> KLDuplicateMatchDatabase::add(const KLDuplicateMatch &, const QString &, PHAssetMediaType)
{
  return RLFailure(notBuilt());
}
RLResult<> KLDuplicateMatchDatabase::addGroup(const std::vector<KLDuplicateMatchEntry> &, const QString &)
{
  return RLFailure(notBuilt());
}
RLResult<> KLDuplicateMatchDatabase::enumerateMatches(const KLAssetTableName &, const MatchHandler &)
{
  return RLFailure(notBuilt());
}
std::shared_ptr<KLAssetEnumerator>
KLDuplicateMatchDatabase::assetEnumerator(const QString &, const KLLibraryStoreGroup &, PHAssetMediaType)
{
  return std::make_shared<KLEmptyAssetEnumerator>();
}
std::shared_ptr<KLAssetIdentifierCollection>
KLDuplicateMatchDatabase::assetIdentifierCollection(const QString &, const KLLibraryStoreGroup &, PHAssetMediaType)
{
  return std::make_shared<KLEmptyAssetIdentifierCollection>();
}
RLResult<> KLDuplicateMatchDatabase::createGroupTable(const QString &)
{
  return RLFailure(notBuilt());
}
RLResult<> KLDuplicateMatchDatabase::createMatchGroupTable(const QString &, const QString &, const QString &,
                                                           PHAssetMediaType)
{
  return RLFailure(notBuilt());
}
RLResult<> KLDuplicateMatchDatabase::mergeMatchTables(const QString &, const QString &, const QString &,
                                                      PHAssetMediaType)
{
  return RLFailure(notBuilt());
}
RLResult<> KLDuplicateMatchDatabase::createMatchGroupTable(const QString &, const QString &, PHAssetMediaType)
{
  return RLFailure(notBuilt());
}
RLResult<> KLDuplicateMatchDatabase::copyMatchTable(const QString &, const QString &, PHAssetMediaType)
{
  return RLFailure(notBuilt());
}
RLResult<> KLDuplicateMatchDatabase::enumerateDuplicateGroupIdentifiers(const QString &, const GroupIdentifierHandler &)
{
  return RLFailure(notBuilt());
}
RLResult<std::optional<KLDuplicateMatchGroup>> KLDuplicateMatchDatabase::findMatchGroup(const QString &,
                                                                                        const QString &)
{
  return RLFailure(notBuilt());
}
RLResult<std::optional<QString>> KLDuplicateMatchDatabase::findDuplicateGroupIdentifier(const KLObjectIdentifier &,
                                                                                        const QString &)
{
  return RLFailure(notBuilt());
}
RLResult<qint64> KLDuplicateMatchDatabase::countMatches(const KLAssetTableName &)
{
  return RLFailure(notBuilt());
}

} // namespace velmora
