/*
 * Describes, codes and locates collections by value. decode and encode read and write the "uuid"
 * key and the optional "name" key through a keyed container. ofCollection reads a live
 * collection's parent and uuid without keeping either object.
 */
#include "librarystore/objects/KLObjectDescriptor.h"

#include "appfoundation/coding/KLDictionaryDecoder.h"
#include "appfoundation/coding/KLDictionaryEncoder.h"
#include "librarystore/objects/KLCollection.h"

namespace velmora {

QString KLObjectDescriptor::description() const
{
  return QStringLiteral("{name: %1, uuid: %2}").arg(m_name.value_or(QStringLiteral("null")), m_uuid);
}

RLResult<KLObjectDescriptor> KLObjectDescriptor::decode(KLDecoder &decoder)
{
  RLResult<KLKeyedDecodingContainer> container = decoder.container();
  // The first failure is returned as it is: a missing uuid fails, while a missing name decodes as
  // none.
  if (!container)
    return RLFailure(container.error());
  RLResult<QString> uuid = container->decode<QString>(QStringLiteral("uuid"));
  if (!uuid)
    return RLFailure(uuid.error());
  RLResult<std::optional<QString>> name = container->decodeIfPresent<QString>(QStringLiteral("name"));
  if (!name)
    return RLFailure(name.error());
  return KLObjectDescriptor(*uuid, *name);
}

RLResult<> KLObjectDescriptor::encode(KLEncoder &encoder) const
{
  KLKeyedEncodingContainer container = encoder.container();
  if (RLResult<> uuid = container.encode(m_uuid, QStringLiteral("uuid")); !uuid)
    return uuid;
  // An absent name writes no key, so encoding and then decoding gives back an equal descriptor.
  return container.encodeIfPresent(m_name, QStringLiteral("name"));
}

KLCollectionLocation KLCollectionLocation::ofCollection(const KLCollection &collection)
{
  const KLCollectionPtr parent = collection.parent();
  // At the root the parent uuid stays none.
  return {parent ? std::optional<QString>(parent->uuid()) : std::nullopt, collection.uuid()};
}

} // namespace velmora
