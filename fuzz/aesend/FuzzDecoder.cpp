// Any bytes into the decoder of flattened records: it must refuse or accept without overflowing, and whatever it
// accepts must survive every read the library makes of a received record.

#include "appleevents/AEDataModel.h"

#include <cstddef>
#include <cstdint>

namespace velmora {

namespace {

void walk(const AEDesc &desc, int depth)
{
  if (depth > 80)
    __builtin_trap(); // the decoder admits no deeper nesting
  (void)AEGetDescDataSize(desc);
  static const DescType targets[] = {typeUnicodeText, typeUTF8Text, typeSInt32, typeIEEE64BitFloatingPoint,
                                     typeBoolean,     typeType,     typeAEList, typeAERecord};
  for (DescType target : targets) {
    AEDesc coerced;
    AECoerceDesc(desc, target, &coerced);
  }
  qint64 count = 0;
  if (AECountItems(desc, &count) != noErr)
    return;
  for (qint64 i = 1; i <= count; ++i) {
    AEKeyword key = 0;
    AEDesc item;
    if (AEGetNthDesc(desc, i, typeWildCard, &key, &item) == noErr)
      walk(item, depth + 1);
  }
  AEDesc missing;
  AEGetParamDesc(desc, keyDirectObject, typeWildCard, &missing);
  AEGetAttributeDesc(desc, keyReturnIDAttr, typeSInt16, &missing);
}

} // namespace

} // namespace velmora

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
  velmora::AEDesc desc;
  if (velmora::AEUnflattenDesc(bytes, &desc) != velmora::noErr) {
    if (desc.descriptorType != 0 || desc.dataHandle)
      __builtin_trap(); // a refused message leaves nothing behind
    return 0;
  }
  velmora::walk(desc, 0);
  (void)velmora::AEPrintDesc(desc);
  // What was accepted flattens back to the same bytes.
  if (velmora::AEFlattenDesc(desc) != bytes)
    __builtin_trap();
  return 0;
}
