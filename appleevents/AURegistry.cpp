// The registry from record types to wrapper classes. Its content is the "AUClasses" resource: wrapper class names
// with the type codes each reads. Names are looked up in a fixed table, so the resource decides which of this
// library's wrappers reads a type and never which code runs.

#include "appleevents/AUAppleEvent.h"
#include "appleevents/AUDescriptor.h"
#include "appleevents/AUList.h"
#include "appleevents/AUObjectSpecifier.h"

#include "foundation/runtime/RLPropertyList.h"

#include <QFile>
#include <QHash>

#include <mutex>

namespace velmora {

namespace {

template <typename T>
AUDescriptorPtr make(AEDesc &&desc)
{
  return std::make_shared<T>(std::move(desc));
}

const AUDescriptor::Class kClasses[] = {
    {"AUDescriptor", &make<AUDescriptor>},
    {"AUString", &make<AUString>},
    {"AUNumber", &make<AUNumber>},
    {"AUBoolean", &make<AUBoolean>},
    {"AUType", &make<AUType>},
    {"AUDate", &make<AUDate>},
    {"AUData", &make<AUData>},
    {"AUNull", &make<AUNull>},
    {"AUList", &make<AUList>},
    {"AURecord", &make<AURecord>},
    {"AUObjectSpecifier", &make<AUObjectSpecifier>},
    {"AUAppleEvent", &make<AUAppleEvent>},
    {"AUAddress", &make<AUAddress>},
    {"AUAlias", &make<AUAlias>},
    {"AUBookmark", &make<AUBookmark>},
    {"AUFileURL", &make<AUFileURL>},
    {"AUComparisonDescriptor", &make<AUComparisonDescriptor>},
    {"AULogicalDescriptor", &make<AULogicalDescriptor>},
};

struct Registry
{
  QHash<DescType, const AUDescriptor::Class *> descriptorClasses;
};

// Written only while the registry is set up (under the once flag), read from any thread afterwards.
Registry &registry()
{
  static Registry *shared = new Registry;
  return *shared;
}

std::once_flag gRegistryReady;

void setUpRegistry()
{
  QFile resource(QStringLiteral(":/appleevents/AUClasses.plist"));
  if (!resource.open(QIODevice::ReadOnly))
    return;
  const QVariantMap classes = RLPropertyList::valueFromData(resource.readAll()).value_or(QVariant()).toMap();
  registry().descriptorClasses.clear();
  for (auto it = classes.constBegin(); it != classes.constEnd(); ++it) {
    const AUDescriptor::Class *cls = AUDescriptor::classNamed(it.key());
    if (!cls)
      continue;
    const QVariantList types = it.value().toMap().value(QStringLiteral("DescriptorTypes")).toList();
    for (const QVariant &type : types)
      registry().descriptorClasses.insert(AUType::typeFromString(type.toString())->type(), cls);
  }
}

} // namespace

const AUDescriptor::Class *AUDescriptor::classNamed(const QString &name)
{
  for (const Class &cls : kClasses)
    if (name == QLatin1String(cls.name))
      return &cls;
  return nullptr;
}

void AUDescriptor::registerClass(DescType type, const Class *cls)
{
  registry().descriptorClasses.insert(type, cls);
}

const AUDescriptor::Class *AUDescriptor::classForDescriptorType(DescType type)
{
  std::call_once(gRegistryReady, setUpRegistry);
  return registry().descriptorClasses.value(type);
}

} // namespace velmora
