// Any bytes as a blob of a library's database: the readers must refuse or accept without crashing, and what they
// accept must keep their bounds. One source, two targets: reverse-location records (place names) and the object
// model cache.

#if defined(FUZZ_BLOBS_KIND_place)
#include "platform/photos/PlaceRecord_p.h"

#include <QSet>
#else
#include "platform/photolibrary/LibraryModel.h"
#endif

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  using namespace velmora;
  const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
#if defined(FUZZ_BLOBS_KIND_place)
  for (const bool isHome : {false, true}) {
    const RLResult<QStringList> names = photos_detail::placeNamesFromReverseLocationData(bytes, isHome);
    if (!names)
      continue;
    // Bounded, each name once, none empty or overlong.
    if (names->size() > photos_detail::kMaximumPlaceNames ||
        QSet<QString>(names->begin(), names->end()).size() != names->size())
      __builtin_trap();
    for (const QString &name : *names)
      if (name.isEmpty() || name.size() > photos_detail::kMaximumPlaceNameLength)
        __builtin_trap();
  }
#else
  const auto model = photolibrary::LibraryModel::fromCache(bytes);
  if (model) {
    // What the history readers ask of a model.
    for (const QString &entity : model->entityNames()) {
      const auto slotNames = model->changeSlots(entity);
      if (slotNames) {
        const auto columns = model->changedColumns(entity, *slotNames);
        if (columns)
          (void)model->changedSlots(entity, *columns);
      }
      (void)model->tombstoneAttributes(entity);
    }
  }
#endif
  return 0;
}
