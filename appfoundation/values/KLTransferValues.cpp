/*
 * Converts transfer types, transfer stages, duplicate-search stages and navigation directions to
 * and from their raw integers and names, using tables whose row index is the raw value. The
 * from-raw functions range-check through one template and answer none outside the table. The name
 * lookups throw std::out_of_range for a value outside its table. Transfer-type texts come from one
 * row of four strings, and the last three are looked up as localized text. Navigation also
 * computes the index a step lands on.
 */
#include "appfoundation/values/KLTransferValues.h"

#include "foundation/defaults/RLLocalizedString.h"

#include <array>
#include <stdexcept>

namespace velmora {

namespace {

struct TransferTexts
{
  const char *name;
  const char *verb;
  const char *noun;
  const char *gerund;
};

// Row order must match KLPhotoTransferType's raw values 0 to 5; each row holds the name, then the
// English verb, noun and gerund.
constexpr std::array<TransferTexts, 6> kTransferTexts = {{
    {"copyAlbums", "copy albums", "album copy", "copying albums"},
    {"copyPhotos", "copy photos", "photo copy", "copying photos"},
    {"importPhotos", "import photos", "photo import", "importing photos"},
    {"merge", "merge libraries", "merge", "merging libraries"},
    {"convert", "convert library", "library conversion", "converting library"},
    {"movePhotos", "move photos", "photo move", "moving photos"},
}};

constexpr std::array<const char *, 13> kTransferStageNames = {
    "setup",   "configure", "preflight",     "findDuplicates", "verifyDuplicates",  "generatePreview", "report",
    "preview", "viewLog",   "backupLibrary", "commit",         "deleteMovedPhotos", "finished"};

constexpr std::array<const char *, 7> kFindDuplicatesStageNames = {
    "setup", "searching", "choosingKeepers", "viewingLog", "trashingDuplicates", "deletingDuplicates", "finished"};

// N is the table size, so the valid raw values are 0 to N - 1; a raw value of N or a negative one
// gives none.
template <class E, size_t N>
std::optional<E> fromRaw(qint64 rawValue)
{
  if (rawValue < 0 || rawValue >= qint64(N))
    return std::nullopt;
  return E(rawValue);
}

template <size_t N>
const char *nameAt(const std::array<const char *, N> &names, qint64 rawValue)
{
  // Values are only made through the checked constructors: anything else is a broken invariant.
  if (rawValue < 0 || rawValue >= qint64(N))
    throw std::out_of_range("enumeration value outside its cases");
  return names[size_t(rawValue)];
}

const TransferTexts &transferTexts(KLPhotoTransferType type)
{
  const qint64 raw = qint64(type);
  if (raw < 0 || raw >= qint64(kTransferTexts.size()))
    throw std::out_of_range("transfer type outside its cases");
  return kTransferTexts[size_t(raw)];
}

// The English text itself is the lookup key passed to RLLocalizedString.
QString mainBundleText(const char *english)
{
  return RLLocalizedString(QString::fromLatin1(english), QString());
}

} // namespace

std::optional<KLPhotoTransferType> KLPhotoTransferTypeFromRawValue(qint64 rawValue)
{
  return fromRaw<KLPhotoTransferType, kTransferTexts.size()>(rawValue);
}

QString KLPhotoTransferTypeName(KLPhotoTransferType type)
{
  return QString::fromLatin1(transferTexts(type).name);
}

QString KLPhotoTransferTypeLocalizedActionVerb(KLPhotoTransferType type)
{
  return mainBundleText(transferTexts(type).verb);
}

QString KLPhotoTransferTypeLocalizedActionNoun(KLPhotoTransferType type)
{
  return mainBundleText(transferTexts(type).noun);
}

QString KLPhotoTransferTypeLocalizedActionGerund(KLPhotoTransferType type)
{
  return mainBundleText(transferTexts(type).gerund);
}

std::optional<KLPhotoTransferStage> KLPhotoTransferStageFromRawValue(qint64 rawValue)
{
  return fromRaw<KLPhotoTransferStage, kTransferStageNames.size()>(rawValue);
}

QString KLPhotoTransferStageName(KLPhotoTransferStage stage)
{
  return QString::fromLatin1(nameAt(kTransferStageNames, qint64(stage)));
}

std::optional<KLFindDuplicatesStage> KLFindDuplicatesStageFromRawValue(qint64 rawValue)
{
  return fromRaw<KLFindDuplicatesStage, kFindDuplicatesStageNames.size()>(rawValue);
}

QString KLFindDuplicatesStageName(KLFindDuplicatesStage stage)
{
  return QString::fromLatin1(nameAt(kFindDuplicatesStageNames, qint64(stage)));
}

std::optional<KLNavigationDirection> KLNavigationDirectionFromRawValue(qint64 rawValue)
{
  // Two cases: 0 is next and 1 is previous.
  return fromRaw<KLNavigationDirection, 2>(rawValue);
}

qint64 KLNavigationDirectionIncrement(KLNavigationDirection direction)
{
  return direction == KLNavigationDirection::next ? 1 : -1;
}

KLNavigationDirection KLNavigationDirectionReverse(KLNavigationDirection direction)
{
  return direction == KLNavigationDirection::next ? KLNavigationDirection::previous : KLNavigationDirection::next;
}

std::optional<qint64> KLNavigationDirectionBestNextIndex(KLNavigationDirection direction, std::optional<qint64> index,
                                                         qint64 count)
{
  if (!index || count <= 0)
    return std::nullopt;
  // Steps back from the index after clamping it to the count: index 7 with count 5 gives 4, and
  // index 0 gives none.
  const auto previous = [&]() -> std::optional<qint64> {
    if (*index <= 0)
      return std::nullopt;
    return std::min(*index, count) - 1;
  };
  if (direction == KLNavigationDirection::previous)
    return previous();
  // Next steps forward only while the result is a valid index; at the end it falls back to
  // previous, so index 4 of 5 gives 3 and index 0 of 1 gives none.
  if (*index + 1 < count)
    return *index + 1;
  return previous();
}

} // namespace velmora
