// Any bytes into the decoder of flattened records: it must refuse or accept without overflowing, and whatever it
// accepts must survive every read the library makes of a received record.

#include "appleevents/records/AEDataModel.h"

#include <cstddef>
#include <cstdint>

namespace velmora {

namespace {

void walk(const AEDesc &desc, int depth)
{
  if (depth > 80)
    __builtin_trap(); // the decoder admits no deeper nesting
  (void)AEGetDescDataSize(desc);
  static const DescType targets[] = {
      AE::typeUnicodeText, AE::typeUTF8Text, AE::typeSInt32, AE::typeIEEE64BitFloatingPoint,
      AE::typeBoolean,     AE::typeType,     AE::typeAEList, AE::typeAERecord};
  for (DescType target : targets)
    (void)AECoerceDesc(desc, target);
  const RLResult<qint64> count = AECountItems(desc);
  if (!count)
    return;
  for (qint64 i = 1; i <= *count; ++i)
    if (const RLResult<AEKeyDesc> item = AEGetNthDesc(desc, i, AE::typeWildCard))
      walk(item->descContent, depth + 1);
  (void)AEGetParamDesc(desc, AE::keyDirectObject, AE::typeWildCard);
  (void)AEGetAttributeDesc(desc, AE::keyReturnIDAttr, AE::typeSInt16);
}

} // namespace

} // namespace velmora

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
  const velmora::RLResult<velmora::AEDesc> desc = velmora::AEUnflattenDesc(bytes);
  if (!desc) {
    if (desc.error().code() != velmora::AE::errAECorruptData)
      __builtin_trap(); // every refusal is the corrupt-data status
    return 0;
  }
  velmora::walk(*desc, 0);
  (void)velmora::AEPrintDesc(*desc);
  // What was accepted flattens back to the same bytes.
  if (velmora::AEFlattenDesc(*desc) != bytes)
    __builtin_trap();
  return 0;
}
