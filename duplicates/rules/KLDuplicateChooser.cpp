/*
 * Implements the choosers that pick, within one duplicate group, the photos a criterion prefers,
 * and the case- and diacritic-insensitive search they use. Each chooser reads the asset returned
 * by KLChooserAsset and applies its key path. The value tests keep passing photos through the
 * shared filtered helper, while the comparator chooser sorts stably and keeps the ties of the
 * first photo. The criterion passes the user value in. Most value choosers keep nothing when it is
 * absent, but the match chooser treats an absent value as a non-match.
 */
#include "duplicates/rules/KLDuplicateChooser.h"

#include "appfoundation/helpers/KLText.h"
#include "librarystore/objects/KLAsset.h"

#include <algorithm>

namespace velmora {

namespace {

// The text as the standard search compares it: compatibility-decomposed, without combining marks, case-folded. The
// folding keeps the order of the text, so a match at the start or end of the folded text is one at the start or end
// of the text itself.
QString standardSearchForm(const QString &text)
{
  // NFKD maps width variants to their compatibility form and splits accented letters into a base
  // letter plus combining marks; for example "é" becomes "e" followed by U+0301, and the loop
  // below keeps only the "e".
  const QString decomposed = text.normalized(QString::NormalizationForm_KD);
  QString folded;
  folded.reserve(decomposed.size());
  for (const QChar c : decomposed) {
    const QChar::Category category = c.category();
    // Only non-spacing and enclosing marks are dropped; spacing combining marks stay in the text.
    if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing)
      continue;
    folded.append(c);
  }
  // Case folding runs after the marks are removed, so "É" and "e" both end up as "e".
  return folded.toCaseFolded();
}

// Tests each candidate through its chooser asset and keeps the passing ones in input order.
template <class Predicate>
KLDuplicatePhotoList filtered(const KLDuplicatePhotoList &photos, Predicate &&keep)
{
  KLDuplicatePhotoList kept;
  for (const KLDuplicatePhotoPtr &photo : photos)
    if (keep(*KLChooserAsset(*photo)))
      kept.push_back(photo);
  return kept;
}

} // namespace

std::shared_ptr<const KLDuplicateChooser> KLDuplicateChooser::noop()
{
  static const auto chooser = std::make_shared<const KLNoopChooser>();
  return chooser;
}

KLAssetPtr KLChooserAsset(const KLDuplicatePhoto &photo)
{
  KLAssetPtr evaluation = photo.evaluationPhoto();
  return evaluation ? evaluation : photo.photo();
}

std::optional<KLStandardMatch> KLLocalizedStandardRange(const QString &text, const QString &needle)
{
  const QString foldedNeedle = standardSearchForm(needle);
  // A needle that folds to nothing, whether it was empty or held only marks, never matches. As a
  // result, anywhere, prefix and suffix keep no photo for it, and nowhere keeps every photo.
  if (foldedNeedle.isEmpty())
    return std::nullopt;
  const QString foldedText = standardSearchForm(text);
  const qsizetype index = foldedText.indexOf(foldedNeedle);
  if (index < 0)
    return std::nullopt;
  // Both flags are measured on the folded text. For "Café" with the needle "cafe", the folded text
  // is "cafe", the index is 0 and 0 + 4 equals 4, so atStart and atEnd are both true.
  return KLStandardMatch{index == 0, index + foldedNeedle.size() == foldedText.size()};
}

KLDuplicatePhotoList KLSortDuplicateChooser::keeperPhotos(const KLDuplicatePhotoList &photos,
                                                          const std::optional<QString> &) const
{
  KLDuplicatePhotoList sorted = photos;
  // stable_sort keeps photos that compare equal in candidate order; for descending order, the
  // comparator's sign is tested the other way round.
  std::stable_sort(sorted.begin(), sorted.end(), [&](const KLDuplicatePhotoPtr &a, const KLDuplicatePhotoPtr &b) {
    const int order = m_comparator(*a, *b);
    return m_ascending ? order < 0 : order > 0;
  });
  KLDuplicatePhotoList kept;
  for (const KLDuplicatePhotoPtr &photo : sorted)
    if (m_comparator(*sorted.front(), *photo) == 0)
      kept.push_back(photo);
  return kept;
}

KLDuplicatePhotoList KLMatchValueChooser::keeperPhotos(const KLDuplicatePhotoList &photos,
                                                       const std::optional<QString> &userValue) const
{
  return filtered(photos, [&](const KLAsset &asset) {
    // Without a user value no photo counts as matching, so matchEqual false keeps every photo.
    const bool matches = userValue && m_keyPath(asset) == *userValue;
    return matches == m_matchEqual;
  });
}

KLDuplicatePhotoList KLContainsValueChooser::keeperPhotos(const KLDuplicatePhotoList &photos,
                                                          const std::optional<QString> &userValue) const
{
  // Unlike the match chooser, an absent value keeps nothing whatever containsTrue is.
  if (!userValue)
    return {};
  return filtered(photos, [&](const KLAsset &asset) {
    // Tests exact, case-sensitive membership of the whole value in the list, not a substring of
    // any entry.
    return m_keyPath(asset).contains(*userValue, Qt::CaseSensitive) == m_containsTrue;
  });
}

KLDuplicatePhotoList KLSubstringValueChooser::keeperPhotos(const KLDuplicatePhotoList &photos,
                                                           const std::optional<QString> &userValue) const
{
  if (!userValue)
    return {};
  return filtered(photos, [&](const KLAsset &asset) {
    const QString value = m_keyPath(asset);
    // Anywhere, nowhere, prefix and suffix use the folded search, while equal and notEqual use
    // KLLocalizedStandardCompare instead.
    switch (m_substringLocation) {
    case SubstringLocation::anywhere:
      return KLLocalizedStandardRange(value, *userValue).has_value();
    case SubstringLocation::nowhere:
      return !KLLocalizedStandardRange(value, *userValue).has_value();
    case SubstringLocation::prefix: {
      const auto match = KLLocalizedStandardRange(value, *userValue);
      return match && match->atStart;
    }
    case SubstringLocation::suffix: {
      const auto match = KLLocalizedStandardRange(value, *userValue);
      return match && match->atEnd;
    }
    case SubstringLocation::equal:
      return KLLocalizedStandardCompare(value, *userValue) == 0;
    case SubstringLocation::notEqual:
      return KLLocalizedStandardCompare(value, *userValue) != 0;
    }
    // Reached only for a location outside the enum; such a photo is not kept.
    return false;
  });
}

KLDuplicatePhotoList KLConformsToUTIChooser::keeperPhotos(const KLDuplicatePhotoList &photos,
                                                          const std::optional<QString> &userValue) const
{
  if (!userValue)
    return {};
  // With m_match false, the chooser keeps the photos whose asset does not conform to the type.
  return filtered(photos, [&](const KLAsset &asset) { return asset.conformsToUTI(*userValue) == m_match; });
}

} // namespace velmora
