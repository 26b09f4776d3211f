/*
 * Builds an entity model from name-parent pairs and answers descriptions and direct sub-entities
 * for our entities; at each lookup, names that are not KLEntity names are dropped.
 */
#include "appfoundation/values/KLEntityModel.h"

namespace velmora {

KLManagedObjectModel KLManagedObjectModel::fromEntityParents(const QList<std::pair<QString, QString>> &entities)
{
  KLManagedObjectModel model;
  // The first pass creates every entry, so a child listed before its parent still gets attached in
  // the second pass.
  for (const auto &[name, parent] : entities)
    model.m_entities[name].name = name;
  for (const auto &[name, parent] : entities) {
    // A parent name that is not itself in the list is ignored; a pair given twice appends its
    // child twice.
    if (!parent.isEmpty() && model.m_entities.contains(parent))
      model.m_entities[parent].subentityNames.append(name);
  }
  return model;
}

std::optional<KLEntityDescription> KLManagedObjectModel::entityDescription(const QString &name) const
{
  const auto found = m_entities.constFind(name);
  if (found == m_entities.constEnd())
    return std::nullopt;
  return found.value();
}

std::optional<KLEntity> KLEntityFromDescription(const std::optional<KLEntityDescription> &description)
{
  if (!description || description->name.isEmpty())
    return std::nullopt;
  return KLEntityFromRawValue(description->name);
}

std::optional<KLEntityDescription> KLEntityDescriptionInModel(KLEntity entity, const KLManagedObjectModel &model)
{
  return model.entityDescription(KLEntityName(entity));
}

QSet<KLEntity> KLEntitySubentities(KLEntity entity, const KLManagedObjectModel &model)
{
  QSet<KLEntity> subentities;
  if (const auto description = KLEntityDescriptionInModel(entity, model)) {
    for (const QString &name : description->subentityNames) {
      if (const auto sub = KLEntityFromRawValue(name))
        subentities.insert(*sub);
    }
  }
  return subentities;
}

} // namespace velmora
