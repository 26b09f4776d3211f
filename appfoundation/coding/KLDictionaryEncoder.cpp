/*
 * Implements the keyed container and encoder over one map held by shared pointer. Each container
 * the encoder hands out writes into that same root map, so results appear in result().
 */
#include "appfoundation/coding/KLDictionaryEncoder.h"

namespace velmora {

void KLKeyedEncodingContainer::encodeNil(const QString &key)
{
  // Removing the key means a nil overwrites any earlier value rather than storing an empty entry.
  m_dictionary->remove(key);
}

RLResult<> KLKeyedEncodingContainer::store(const QVariant &value, const QString &key)
{
  m_dictionary->insert(key, value);
  return {};
}

RLResult<> KLKeyedEncodingContainer::refuse(const QString &key)
{
  return RLFailure(RLError::errorWithDescription(
      QStringLiteral("KLDictionaryEncoder encodes only Booleans, numbers and texts (key %1)").arg(key)));
}

KLEncoder::KLEncoder(QVariantMap userInfo) : m_userInfo(std::move(userInfo)), m_root(std::make_shared<QVariantMap>())
{}

KLKeyedEncodingContainer KLEncoder::container()
{
  return KLKeyedEncodingContainer(m_root);
}

} // namespace velmora
