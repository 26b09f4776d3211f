#pragma once

#include "duplicates/results/KLDuplicatePhoto.h"
#include "librarystore/objects/KLAsset.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

using KLDuplicatePhotoList = std::vector<KLDuplicatePhotoPtr>;

// The elementary decision of a rule criterion: the photos it prefers among the candidates of one group. Choosers
// read the asset that keeper rules examine for a photo (its evaluation photo), never fail, and answer an empty
// list for an empty input. Results keep the candidates' order unless stated otherwise.
class KLDuplicateChooser
{
public:
  virtual ~KLDuplicateChooser() = default;
  virtual KLDuplicatePhotoList keeperPhotos(const KLDuplicatePhotoList &photos,
                                            const std::optional<QString> &userValue) const = 0;
  // A chooser that keeps every photo.
  static std::shared_ptr<const KLDuplicateChooser> noop();
};
using KLDuplicateChooserPtr = std::shared_ptr<const KLDuplicateChooser>;

// The asset a chooser reads for a photo: its evaluation photo, or its own asset when that was cleared.
KLAssetPtr KLChooserAsset(const KLDuplicatePhoto &photo);

class KLNoopChooser final : public KLDuplicateChooser
{
public:
  KLDuplicatePhotoList keeperPhotos(const KLDuplicatePhotoList &photos, const std::optional<QString> &) const override
  {
    return photos;
  }
};

// Sorts by the comparator (-1 ascending, 0 same, 1 descending; stable) and keeps every photo the comparator finds
// the same as the first sorted one, in sorted order.
class KLSortDuplicateChooser final : public KLDuplicateChooser
{
public:
  using Comparator = std::function<int(const KLDuplicatePhoto &, const KLDuplicatePhoto &)>;
  KLSortDuplicateChooser(bool ascending, Comparator comparator)
      : m_ascending(ascending), m_comparator(std::move(comparator))
  {}
  KLDuplicatePhotoList keeperPhotos(const KLDuplicatePhotoList &photos,
                                    const std::optional<QString> &userValue) const override;

private:
  bool m_ascending;
  Comparator m_comparator;
};

// Keeps every photo that shares the best value read through the key path: the smallest when ascending, else the
// largest. Booleans order false first; an absent date orders before every date.
template <class T>
class KLKeyPathChooser final : public KLDuplicateChooser
{
public:
  using KeyPath = std::function<T(const KLAsset &)>;
  KLKeyPathChooser(KeyPath keyPath, bool ascending) : m_keyPath(std::move(keyPath)), m_ascending(ascending) {}
  KLDuplicatePhotoList keeperPhotos(const KLDuplicatePhotoList &photos, const std::optional<QString> &) const override
  {
    std::vector<T> values;
    values.reserve(photos.size());
    for (const KLDuplicatePhotoPtr &photo : photos)
      values.push_back(m_keyPath(*KLChooserAsset(*photo)));
    if (values.empty())
      return {};
    // Every photo with the best value; equal values keep the candidates' order, as a stable sort would.
    size_t best = 0;
    for (size_t i = 1; i < values.size(); ++i)
      if (m_ascending ? T(values[i]) < T(values[best]) : T(values[best]) < T(values[i]))
        best = i;
    KLDuplicatePhotoList kept;
    for (size_t i = 0; i < photos.size(); ++i)
      if (!(T(values[i]) < T(values[best])) && !(T(values[best]) < T(values[i])))
        kept.push_back(photos[i]);
    return kept;
  }

private:
  KeyPath m_keyPath;
  bool m_ascending;
};

// Keeps the photos whose text equals the user value exactly (matchEqual) or the others; without a user value no
// photo matches.
class KLMatchValueChooser final : public KLDuplicateChooser
{
public:
  using KeyPath = std::function<QString(const KLAsset &)>;
  KLMatchValueChooser(KeyPath keyPath, bool matchEqual) : m_keyPath(std::move(keyPath)), m_matchEqual(matchEqual) {}
  KLDuplicatePhotoList keeperPhotos(const KLDuplicatePhotoList &photos,
                                    const std::optional<QString> &userValue) const override;

private:
  KeyPath m_keyPath;
  bool m_matchEqual;
};

// Keeps the photos whose list holds the user value exactly (containsTrue) or does not; nothing without a value.
class KLContainsValueChooser final : public KLDuplicateChooser
{
public:
  using KeyPath = std::function<QStringList(const KLAsset &)>;
  KLContainsValueChooser(KeyPath keyPath, bool containsTrue)
      : m_keyPath(std::move(keyPath)), m_containsTrue(containsTrue)
  {}
  KLDuplicatePhotoList keeperPhotos(const KLDuplicatePhotoList &photos,
                                    const std::optional<QString> &userValue) const override;

private:
  KeyPath m_keyPath;
  bool m_containsTrue;
};

// Keeps the photos whose text passes a case-, diacritic- and width-insensitive search for the user value at the
// location, or (equal, notEqual) the file browser's comparison; nothing without a value.
class KLSubstringValueChooser final : public KLDuplicateChooser
{
public:
  enum class SubstringLocation { anywhere, nowhere, prefix, suffix, equal, notEqual };
  using KeyPath = std::function<QString(const KLAsset &)>;
  KLSubstringValueChooser(KeyPath keyPath, SubstringLocation substringLocation)
      : m_keyPath(std::move(keyPath)), m_substringLocation(substringLocation)
  {}
  KLDuplicatePhotoList keeperPhotos(const KLDuplicatePhotoList &photos,
                                    const std::optional<QString> &userValue) const override;

private:
  KeyPath m_keyPath;
  SubstringLocation m_substringLocation;
};

// Keeps the photos whose asset conforms to the user value as a type identifier (match) or does not; nothing
// without a value.
class KLConformsToUTIChooser final : public KLDuplicateChooser
{
public:
  explicit KLConformsToUTIChooser(bool match) : m_match(match) {}
  KLDuplicatePhotoList keeperPhotos(const KLDuplicatePhotoList &photos,
                                    const std::optional<QString> &userValue) const override;

private:
  bool m_match;
};

// Where the first case-, diacritic- and width-insensitive occurrence of `needle` lies in `text`: none when it does
// not occur (an empty needle occurs nowhere), else whether it starts at the beginning and ends at the end.
struct KLStandardMatch
{
  bool atStart = false;
  bool atEnd = false;
};
std::optional<KLStandardMatch> KLLocalizedStandardRange(const QString &text, const QString &needle);

} // namespace velmora
