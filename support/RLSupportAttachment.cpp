/*
 * Holds one support attachment's type, URL and name and exposes them through the observation key
 * table. Only the name can change after construction; it is written under its own lock inside a
 * change notification.
 */
#include "support/RLSupportAttachment.h"

namespace velmora {

RLSupportAttachment::RLSupportAttachment(QString type, QUrl url, QString name)
    : m_type(std::move(type)), m_url(std::move(url)), m_name(std::move(name))
{}

RLSupportAttachment::~RLSupportAttachment() = default;

const RLKeyTable &RLSupportAttachment::staticKeyTable()
{
  // The table chains onto the base table. Only "name" has a setter, so "type", "url" and "path"
  // are read-only to key-value access.
  static const RLKeyTable table = RLKeyTable(&RLObject::staticKeyTable())
                                      .property("type", &RLSupportAttachment::type)
                                      .property("url", &RLSupportAttachment::url)
                                      .property("name", &RLSupportAttachment::name, &RLSupportAttachment::setName)
                                      .property("path", &RLSupportAttachment::path);
  return table;
}

QString RLSupportAttachment::name() const
{
  return m_name.get();
}

void RLSupportAttachment::setName(const QString &name)
{
  // changeValueForKey wraps the locked write, so observers of "name" are told both before and
  // after it.
  changeValueForKey(QStringLiteral("name"), [&] { m_name.write([&](QString &value) { value = name; }); });
}

QString RLSupportAttachment::path() const
{
  // An empty URL gives a null string rather than whatever converting an empty URL would give.
  return m_url.isEmpty() ? QString() : m_url.toLocalFile();
}

QVariantMap RLSupportAttachment::debugDictionary() const
{
  QVariantMap dictionary = RLObject::debugDictionary();
  if (!m_url.isEmpty())
    dictionary.insert(QStringLiteral("path"), path());
  dictionary.insert(QStringLiteral("type"), m_type);
  return dictionary;
}

QString RLSupportAttachment::description() const
{
  return jsonDescription();
}

std::shared_ptr<RLPreflightOperation> RLSupportAttachment::createPreflightOperation() const
{
  return nullptr;
}

QList<QUrl> RLSupportAttachment::urlsToInclude() const
{
  if (m_url.isEmpty())
    return {};
  return {m_url};
}

} // namespace velmora
