#pragma once

#include "foundation/core/RLResult.h"

#include <QHashFunctions>
#include <QString>

#include <optional>

namespace velmora {

class KLCollection;
class KLDecoder;
class KLEncoder;

// Names a collection (or an asset) without holding it: its uuid and the name it had when the descriptor was made.
// Equal when the uuids are equal and the names are both absent or both present and equal.
class KLObjectDescriptor
{
public:
  KLObjectDescriptor(QString uuid, std::optional<QString> name) : m_uuid(std::move(uuid)), m_name(std::move(name)) {}

  const QString &uuid() const { return m_uuid; }
  const std::optional<QString> &name() const { return m_name; }
  // "{name: N, uuid: U}", N "null" without a name.
  QString description() const;

  // Keys "uuid" (required) and "name" (only when present).
  static RLResult<KLObjectDescriptor> decode(KLDecoder &decoder);
  RLResult<> encode(KLEncoder &encoder) const;

  friend bool operator==(const KLObjectDescriptor &, const KLObjectDescriptor &) = default;
  // The uuid, then a presence marker (and the name when present).
  friend size_t qHash(const KLObjectDescriptor &descriptor, size_t seed = 0)
  {
    return descriptor.m_name ? qHashMulti(seed, descriptor.m_uuid, 1, *descriptor.m_name)
                             : qHashMulti(seed, descriptor.m_uuid, 0);
  }

private:
  QString m_uuid;
  std::optional<QString> m_name;
};

// Where a collection stands, for the operations that move albums: its parent list's uuid (none at the root) and
// its own. Holds neither object.
struct KLCollectionLocation
{
  std::optional<QString> parentCollectionListUuid;
  QString collectionUuid;

  static KLCollectionLocation ofCollection(const KLCollection &collection);
  friend bool operator==(const KLCollectionLocation &, const KLCollectionLocation &) = default;
};

} // namespace velmora
