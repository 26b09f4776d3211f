// Any bytes into the property-list decoders: they must refuse or accept without crashing, and whatever they accept
// must write back in binary form and read back to an equal value. One source, three targets: the binary decoder
// (input led by "bplist00" so that every mutation reaches it), the XML decoder and the keyed-archive reader.

#include "foundation/runtime/RLKeyedArchive.h"
#include "foundation/runtime/RLPropertyList.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace velmora {

namespace {

// Equality that takes NaN as equal to itself, so that a read-back of NaN is not a mismatch.
bool same(const QVariant &a, const QVariant &b)
{
  if (a.typeId() != b.typeId())
    return false;
  if (a.typeId() == QMetaType::Double)
    return (std::isnan(a.toDouble()) && std::isnan(b.toDouble())) || a.toDouble() == b.toDouble();
  if (a.typeId() == QMetaType::QVariantList) {
    const QVariantList x = a.toList(), y = b.toList();
    if (x.size() != y.size())
      return false;
    for (qsizetype i = 0; i < x.size(); ++i)
      if (!same(x.at(i), y.at(i)))
        return false;
    return true;
  }
  if (a.typeId() == QMetaType::QVariantMap) {
    const QVariantMap x = a.toMap(), y = b.toMap();
    if (x.keys() != y.keys())
      return false;
    for (auto it = x.begin(); it != x.end(); ++it)
      if (!same(it.value(), y.value(it.key())))
        return false;
    return true;
  }
  return a == b;
}

void roundTrip(const QVariant &value)
{
  const RLResult<QByteArray> binary = RLPropertyList::dataFromValue(value, RLPropertyListFormat::Binary);
  if (!binary)
    __builtin_trap(); // whatever was read can be written back in binary form
  const RLResult<QVariant> back = RLPropertyList::valueFromData(*binary);
  if (!back || !same(*back, value))
    __builtin_trap();
  (void)RLPropertyList::dataFromValue(value, RLPropertyListFormat::XML);
}

// Visits an archive's graph the way its readers do, a bounded number of steps.
void walk(const RLArchivedValue &value, int depth, int *budget)
{
  if (depth > 32 || --*budget < 0)
    return;
  (void)value.value();
  (void)value.className();
  if (const auto members = value.array()) {
    for (const RLArchivedValue &member : *members)
      walk(member, depth + 1, budget);
  }
  if (const auto entries = value.dictionary()) {
    for (const auto &[key, item] : *entries) {
      walk(key, depth + 1, budget);
      walk(item, depth + 1, budget);
    }
  }
  for (const char *field : {"root", "NS.objects", "NS.string", "name"})
    if (const auto item = value.field(QLatin1String(field)))
      walk(*item, depth + 1, budget);
}

} // namespace

} // namespace velmora

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  using namespace velmora;
  QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
#if defined(FUZZ_PLIST_KIND_binary)
  if (!bytes.startsWith("bplist00"))
    bytes.prepend("bplist00");
#endif
#if defined(FUZZ_PLIST_KIND_archive)
  const RLResult<RLArchivedValue> root = RLKeyedArchive::root(bytes, {QStringLiteral("KLThing")});
  if (root) {
    int budget = 10000;
    walk(*root, 0, &budget);
  }
#else
  const RLResult<QVariant> value = RLPropertyList::valueFromData(bytes);
  if (value)
    roundTrip(*value);
#endif
  return 0;
}
