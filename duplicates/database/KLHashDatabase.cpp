#include "duplicates/database/KLHashDatabase.h"

#include "foundation/logging/RLLogger.h"
#include "sqlite/RLSqliteDatabase.h"

namespace velmora {

namespace {
RLError notBuilt()
{
  return RLError::errorWithDescription(QStringLiteral("Not built yet"));
}
} // namespace

const QString KLHashDatabase::fileName = QStringLiteral("Duplicate Hash Cache.db");

std::optional<KLHashResourceType> KLHashResourceTypeFromRawValue(qint64 rawValue)
{
  if (rawValue < -1 || rawValue > 2)
    return std::nullopt;
  return KLHashResourceType(rawValue);
}

QString KLHashResourceTypeName(KLHashResourceType type)
{
  switch (type) {
  case KLHashResourceType::unknown:
    return QStringLiteral("unknown");
  case KLHashResourceType::master:
    return QStringLiteral("master");
  case KLHashResourceType::preview:
    return QStringLiteral("preview");
  case KLHashResourceType::thumbnail:
    return QStringLiteral("thumbnail");
  }
  return QString::number(qint64(type));
}

QJsonObject KLHashRecord::toJson() const
{
  return {};
}

RLResult<KLHashRecord> KLHashRecord::fromJson(const QJsonObject &)
{
  return RLFailure(notBuilt());
}

KLHashDatabase::KLHashDatabase(QUrl url, std::shared_ptr<RLLogger> logger)
    : m_url(std::move(url)), m_logger(std::move(logger))
{}
KLHashDatabase::~KLHashDatabase() = default;

RLResult<std::shared_ptr<KLHashDatabase>> KLHashDatabase::open(const QUrl &, std::shared_ptr<RLLogger>)
{
  return RLFailure(notBuilt());
}

std::shared_ptr<RLLogger> KLHashDatabase::logger() const
{
  return m_logger.get();
}

void KLHashDatabase::setLogger(std::shared_ptr<RLLogger> logger)
{
  m_logger.set(std::move(logger));
}

KLHashDatabase::Lease KLHashDatabase::lock()
{
  return m_database.writeLocked();
}

RLResult<> KLHashDatabase::addHashRecord(const KLHashRecord &record)
{
  auto lease = lock();
  return addHashRecordLocked(lease, record);
}

RLResult<> KLHashDatabase::addHashRecordLocked(Lease &, const KLHashRecord &)
{
  return RLFailure(notBuilt());
}

RLResult<std::optional<KLHashRecord>>
KLHashDatabase::fetchHashRecord(const QString &uuid, KLHashResourceType hashResourceType, qint64 hashType)
{
  auto lease = lock();
  return fetchHashRecordLocked(lease, uuid, hashResourceType, hashType);
}

RLResult<std::optional<KLHashRecord>> KLHashDatabase::fetchHashRecordLocked(Lease &, const QString &,
                                                                            KLHashResourceType, qint64)
{
  return RLFailure(notBuilt());
}

RLResult<> KLHashDatabase::enumerateHashRecords(qint64 hashType, KLHashResourceType hashResourceType,
                                                const RecordHandler &handler)
{
  auto lease = lock();
  return enumerateHashRecordsLocked(lease, hashType, hashResourceType, handler);
}

RLResult<> KLHashDatabase::enumerateHashRecordsLocked(Lease &, qint64, KLHashResourceType, const RecordHandler &)
{
  return RLFailure(notBuilt());
}

RLResult<qint64> KLHashDatabase::countHashRecords(qint64, KLHashResourceType)
{
  return RLFailure(notBuilt());
}

} // namespace velmora
