#pragma once

#include "appfoundation/values/KLEntity.h"
#include "foundation/core/RLResult.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/dispatch/RLDispatchQueue.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

// The entities of a library database's object model, as its store records them (the primary-key table of an
// object store names each entity and its parent entity).
struct KLEntityDescription
{
  QString name;
  QStringList subentityNames; // direct sub-entities
};

class KLManagedObjectModel
{
public:
  // From (entity name, parent entity name or empty) pairs.
  static KLManagedObjectModel fromEntityParents(const QList<std::pair<QString, QString>> &entities);
  std::optional<KLEntityDescription> entityDescription(const QString &name) const;

private:
  QHash<QString, KLEntityDescription> m_entities;
};

// The entity of a description: none without one, without a name, or for a name that is none of the 17.
std::optional<KLEntity> KLEntityFromDescription(const std::optional<KLEntityDescription> &description);
std::optional<KLEntityDescription> KLEntityDescriptionInModel(KLEntity entity, const KLManagedObjectModel &model);
// The direct sub-entities that are entities of ours (others are left out); empty when there are none.
QSet<KLEntity> KLEntitySubentities(KLEntity entity, const KLManagedObjectModel &model);

// A stored object's identifier: the entity it belongs to and its primary key.
struct KLManagedObjectID
{
  QString entityName;
  qint64 primaryKey = 0;
  std::optional<KLEntity> klEntity() const { return KLEntityFromRawValue(entityName); }
};

// A read-only, index-addressed view over one fetch of a library database. The fetch runs on the serial queue of
// its database context the first time anything is read, and its outcome is kept. A failed fetch is reported as the
// error it is, never as an empty result.
template <class Record>
class KLFetchResultWrapper
{
public:
  using Fetch = std::function<RLResult<QList<Record>>()>;
  KLFetchResultWrapper(Fetch fetch, std::shared_ptr<RLDispatchQueue> context)
      : m_fetch(std::move(fetch)), m_context(std::move(context))
  {}

  RLResult<qint64> count() const
  {
    return read<qint64>([](const QList<Record> &records) -> RLResult<qint64> { return qint64(records.size()); });
  }
  RLResult<Record> object(qint64 index) const
  {
    return read<Record>([index](const QList<Record> &records) -> RLResult<Record> {
      if (index < 0 || index >= records.size())
        return RLFailure(RLError::errorWithDescription(QStringLiteral("No fetched object at index %1").arg(index)));
      return records.at(index);
    });
  }

private:
  template <class T>
  RLResult<T> read(const std::function<RLResult<T>(const QList<Record> &)> &body) const
  {
    std::optional<RLResult<T>> answer;
    m_context->sync([&] {
      if (!m_result)
        m_result.emplace(m_fetch());
      if (!*m_result)
        answer.emplace(RLFailure(m_result->error()));
      else
        answer.emplace(body(**m_result));
    });
    return std::move(*answer);
  }

  Fetch m_fetch;
  std::shared_ptr<RLDispatchQueue> m_context;
  mutable std::optional<RLResult<QList<Record>>> m_result; // touched only on the context's queue
};

} // namespace velmora
