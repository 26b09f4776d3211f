/*
 * Keeps a process-wide registry of named transformers and of transformer classes in one locked
 * Registered record, and resolves names against it. A name is found as registered, else as a known
 * class name whose factory builds a default instance, else, through dynamicName, as a chain
 * "Base-arg->Other" whose links come from the class "<Base>ValueTransformer". Each name that gets
 * built is registered, so later lookups return the same object. The public entry points first run
 * ensureLoaded, which reads the main bundle's ValueTransformerInfo.plist once.
 */
#include "foundation/defaults/RLValueTransformer.h"

#include "foundation/core/RLStringUtils.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/defaults/RLBundle.h"
#include "foundation/defaults/RLLocalizedStringUtils.h"
#include "foundation/runtime/RLPropertyList.h"

#include <QHash>

#include <mutex>

namespace velmora {

namespace {

struct TransformerClass
{
  RLValueTransformer::Factory make;
  std::function<void()> initialize;
};

struct Registered
{
  QHash<QString, RLValueTransformerPtr> named;
  QHash<QString, TransformerClass> classes;
  bool builtInsRegistered = false;
};

RLSynchronized<Registered> &registry()
{
  static RLSynchronized<Registered> instance;
  return instance;
}

void registerBuiltIns(Registered &state)
{
  if (state.builtInsRegistered)
    return;
  state.builtInsRegistered = true;
  state.classes.insert(
      QStringLiteral("RLCompoundValueTransformer"),
      {[](const std::optional<QStringList> &) { return std::make_shared<RLCompoundValueTransformer>(); }, {}});
  state.classes.insert(QStringLiteral("RLHexStringValueTransformer"),
                       {&RLHexStringValueTransformer::rl_valueTransformerWithComponents, {}});
}

RLValueTransformer::Factory factoryFor(const QString &className)
{
  const auto r = registry().writeLocked();
  registerBuiltIns(*r);
  // An unknown class gives an empty Factory. A copy is returned, so the factory runs after the
  // lock is released.
  return r->classes.value(className).make;
}

RLValueTransformerPtr registered(const QString &name)
{
  const auto r = registry().writeLocked();
  return r->named.value(name);
}

// Registers unless a transformer took the name meanwhile; answers the one that holds it.
RLValueTransformerPtr registerOnce(const QString &name, const RLValueTransformerPtr &transformer)
{
  // Looking up and building are not done under one lock, so two threads may build the same name at
  // once. The first to get here wins, and both callers receive its transformer.
  const auto r = registry().writeLocked();
  auto it = r->named.find(name);
  if (it != r->named.end())
    return it.value();
  r->named.insert(name, transformer);
  return transformer;
}

RLValueTransformerPtr lookUp(const QString &name)
{
  if (RLValueTransformerPtr transformer = registered(name))
    return transformer;
  // A known class name answers a default instance of its class.
  const RLValueTransformer::Factory make = factoryFor(name);
  if (!make)
    return nullptr;
  // A class whose factory needs arguments answers null here: "RLHexStringValueTransformer" alone
  // builds nothing, because the hex factory requires exactly one result-type argument.
  RLValueTransformerPtr transformer = make(std::nullopt);
  return transformer ? registerOnce(name, transformer) : nullptr;
}

RLValueTransformerPtr componentsString(const QString &component)
{
  if (RLValueTransformerPtr transformer = registered(component))
    return transformer;
  QStringList parts = component.split(QLatin1Char('-'));
  // Example: "RLHexString-data" splits into "RLHexString" and ["data"], finds
  // "RLHexStringValueTransformer" and passes ["data"]. "RLCompound" alone passes nullopt. A link
  // built here is not registered.
  const RLValueTransformer::Factory make = factoryFor(parts.takeFirst() + QStringLiteral("ValueTransformer"));
  if (!make)
    return nullptr;
  return make(parts.isEmpty() ? std::nullopt : std::optional<QStringList>(parts));
}

RLValueTransformerPtr dynamicName(const QString &name)
{
  if (RLValueTransformerPtr transformer = lookUp(name))
    return transformer;
  if (name.isNull())
    return nullptr;
  const QStringList parts = name.split(QStringLiteral("->"));
  RLValueTransformerPtr transformer;
  if (parts.size() == 1) {
    transformer = componentsString(name);
  } else {
    auto compound = std::make_shared<RLCompoundValueTransformer>();
    for (const QString &part : parts) {
      // Links that cannot be built are left out silently, so "A->B" with an unknown A gives a
      // chain of B alone. A chain with no buildable link is still registered as a pass-through.
      if (RLValueTransformerPtr link = componentsString(part))
        compound->appendSubTransformer(link);
    }
    transformer = compound;
  }
  return transformer ? registerOnce(name, transformer) : nullptr;
}

void load()
{
  const std::shared_ptr<RLBundle> bundle = RLBundle::mainBundle();
  const QString path =
      bundle ? bundle->pathForResource(QStringLiteral("ValueTransformerInfo"), QStringLiteral("plist")) : QString();
  if (path.isEmpty())
    return;
  const RLResult<QVariant> read = RLPropertyList::readFile(path);
  if (!read)
    qWarning().noquote() << "ValueTransformerInfo.plist:" << read.error().localizedDescription();
  // A file that cannot be read is logged and then treated as empty.
  const QVariantMap info = read.value_or(QVariant()).toMap();

  for (const QVariant &name : info.value(QStringLiteral("transformerClasses")).toList()) {
    std::function<void()> initialize;
    bool known = false;
    {
      // The lock is released before initialize runs, so an initialiser does not run while the
      // registry is held.
      const auto r = registry().writeLocked();
      registerBuiltIns(*r);
      const auto it = r->classes.constFind(name.toString());
      known = it != r->classes.cend();
      if (known)
        initialize = it->initialize;
    }
    if (!known)
      qWarning().noquote() << "ValueTransformerInfo.plist names an unknown transformer class:" << name.toString();
    else if (initialize)
      initialize();
  }
  // load calls the unlocked helpers, not the public entry points, because those would re-enter the
  // call_once that is running load.
  for (const QVariant &name : info.value(QStringLiteral("dynamicValueTransformerNames")).toList()) {
    if (!dynamicName(name.toString()))
      qWarning().noquote() << "ValueTransformerInfo.plist names a transformer that cannot be built:" << name.toString();
  }
}

// The application's transformers are registered before any name is resolved (in place of a load-time initialiser,
// which would run before the application object and its bundle exist).
void ensureLoaded()
{
  static std::once_flag once;
  std::call_once(once, load);
}

} // namespace

RLValueTransformerPtr RLValueTransformer::valueTransformerForName(const QString &name)
{
  // Dynamic names are not built here. A name resolves only if it is registered, from the plist or
  // by an earlier call, or if it names a known class.
  ensureLoaded();
  return lookUp(name);
}

void RLValueTransformer::setValueTransformer(const RLValueTransformerPtr &transformer, const QString &name)
{
  const auto r = registry().writeLocked();
  // Unlike the build paths, this replaces any transformer already under the name; a null
  // transformer removes the name.
  if (transformer)
    r->named.insert(name, transformer);
  else
    r->named.remove(name);
}

void RLValueTransformer::registerTransformerClass(const QString &className, Factory make,
                                                  std::function<void()> initialize)
{
  const auto r = registry().writeLocked();
  // Built-ins go in before the caller's class, so a class registered under a built-in name
  // replaces it rather than being replaced later.
  registerBuiltIns(*r);
  r->classes.insert(className, {std::move(make), std::move(initialize)});
}

void RLValueTransformer::rl_loadTransformers()
{
  // Runs load on every call, outside ensureLoaded's once, so initialisers may run more than once.
  load();
}

RLValueTransformerPtr RLValueTransformer::rl_valueTransformerWithDynamicName(const QString &name)
{
  ensureLoaded();
  return dynamicName(name);
}

RLValueTransformerPtr RLValueTransformer::rl_valueTransformerWithComponentsString(const QString &component)
{
  ensureLoaded();
  return componentsString(component);
}

QVariant RLCompoundValueTransformer::transformedValue(const QVariant &value) const
{
  QVariant result = value;
  for (const RLValueTransformerPtr &transformer : m_subTransformers)
    result = transformer->transformedValue(result);
  return result;
}

const QStringList &RLHexStringValueTransformer::resultTypeNames()
{
  static const QStringList names{QStringLiteral("unsignedLongLong"), QStringLiteral("data")};
  return names;
}

RLValueTransformerPtr
RLHexStringValueTransformer::rl_valueTransformerWithComponents(const std::optional<QStringList> &arguments)
{
  // Example: ["data"] gives type 1 and ["unsignedLongLong"] type 0; nullopt, two arguments or an
  // unknown name give null.
  if (!arguments || arguments->size() != 1)
    return nullptr;
  const qsizetype index = resultTypeNames().indexOf(arguments->first());
  if (index < 0)
    return nullptr;
  return std::make_shared<RLHexStringValueTransformer>(index);
}

QVariant RLHexStringValueTransformer::transformedValue(const QVariant &value) const
{
  switch (m_resultType) {
  case 0:
    // Bad hex text reads as empty data and so gives 0, not an invalid value.
    return QVariant::fromValue(hexStringUnsignedLongLong(value.toString()));
  case 1: {
    const std::optional<QByteArray> data = hexStringData(value.toString());
    return data ? QVariant(*data) : QVariant();
  }
  default:
    return QVariant();
  }
}

QString RLHexNumberFormatter::stringForNumber(const QVariant &number) const
{
  int width = 8;
  quint64 bits = 0;
  // Only a quint64 beyond the signed range keeps all 8 bytes; everything else is read as signed
  // and sized by its value.
  if (number.metaType() == QMetaType::fromType<quint64>() && number.toULongLong() > quint64(INT64_MAX)) {
    bits = number.toULongLong();
  } else {
    const qint64 value = number.toLongLong();
    bits = quint64(value);
    if (value < 0)
      width = value >= -128 ? 1 : value >= -32768 ? 2 : value >= INT32_MIN ? 4 : 8;
    else
      width = value <= 255 ? 1 : value <= 65535 ? 2 : value < 4294967296LL ? 4 : 8;
  }
  QByteArray bytes(width, '\0');
  for (int i = 0; i < width; ++i) {
    const char byte = char((bits >> (8 * i)) & 0xFF);
    // Byte order 1 writes the lowest byte first, so 300 becomes 2C 01; any other order writes 01
    // 2C.
    bytes[m_byteOrder == 1 ? i : width - 1 - i] = byte;
  }
  return hexString(bytes);
}

QString RLHexNumberFormatter::stringForObjectValue(const QVariant &value) const
{
  return (m_prepend0x ? QStringLiteral("0x") : QString()) + stringForNumber(value);
}

RLResult<QVariant> RLHexNumberFormatter::getObjectValue(const QString &string) const
{
  // No padding, so an odd digit count fails; the "0x" that stringForObjectValue may add is
  // stripped by the hex parser.
  const RLResult<QByteArray> bytes = hexStringDataWithPadding(string, RLHexPadding::None);
  if (!bytes)
    return RLFailure(bytes.error());
  if (bytes->size() > 8) {
    const QString key = QStringLiteral("Hexademical value too long for numeric value (8 bytes max)");
    const std::shared_ptr<RLBundle> bundle = RLBundle::bundleForLibrary(QStringLiteral("RLFoundation"));
    return RLFailure(RLError::errorWithDescription(
        bundle ? bundle->localizedStringForKey(key, QString(), QStringLiteral("HexUtils")) : key));
  }
  quint64 number = 0;
  // Little-endian reads from the last byte, so "0102" is 513 with order 1 and 258 otherwise.
  if (m_byteOrder == 1) {
    for (qsizetype i = bytes->size() - 1; i >= 0; --i)
      number = (number << 8) | quint8(bytes->at(i));
  } else {
    for (qsizetype i = 0; i < bytes->size(); ++i)
      number = (number << 8) | quint8(bytes->at(i));
  }
  // No sign extension is done: "ff" reads back as 255 even though -1 prints as the single byte
  // 0xFF. Only a full 8 bytes can give a negative value.
  return QVariant::fromValue(qint64(number));
}

} // namespace velmora
