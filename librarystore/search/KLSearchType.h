#pragma once

#include "librarystore/search/KLSearchOperator.h"
#include "librarystore/search/KLSearchValue.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// The searchable attributes of a photo or video, in declaration order; the raw value is the case name.
enum class KLSearchType {
  album,
  caption,
  date,
  dateAdded,
  duration,
  edited,
  favorite,
  filename,
  fileSize,
  format,
  height,
  isReferenced,
  keyword,
  mediaType,
  megapixels,
  place,
  title,
  width,
};

struct KLSearchPrototype;

namespace KLSearchTypes {

QString rawValue(KLSearchType type);
std::optional<KLSearchType> fromRawValue(const QString &rawValue);
// The title key ("Album", "Date Captured", ...).
QString name(KLSearchType type);
// The editor's attribute menu: declaration order with keyword before isReferenced.
const QList<KLSearchType> &allLeafSearchTypes();

// The type's operators in menu order, bound to its index columns; never empty.
QList<KLSearchOperator> operators(KLSearchType type);
std::optional<KLSearchValue> defaultFirstSearchValue(KLSearchType type, const KLSearchOperator &op);
std::optional<KLSearchValue> defaultSecondSearchValue(KLSearchType type, const KLSearchOperator &op);
std::optional<QList<KLSearchEnumerableValue>> allowableFirstSearchValues(KLSearchType type, const KLSearchOperator &op);
std::optional<QList<KLSearchEnumerableValue>> allowableSecondSearchValues(KLSearchType type,
                                                                          const KLSearchOperator &op);
// The values after the user switched operators: the new operator's default, or the old value carried into the
// default's kind when it can be.
std::optional<KLSearchValue> newFirstSearchValue(KLSearchType type, const std::optional<KLSearchValue> &oldValue,
                                                 const KLSearchOperator &oldOperator,
                                                 const KLSearchOperator &newOperator);
std::optional<KLSearchValue> newSecondSearchValue(KLSearchType type, const std::optional<KLSearchValue> &oldValue,
                                                  const KLSearchOperator &oldOperator,
                                                  const KLSearchOperator &newOperator);
KLSearchPrototype prototype(KLSearchType type);
// With this type's operator of the same alternative as `op` as default; none when the type has none.
std::optional<KLSearchPrototype> createPrototype(KLSearchType type, const KLSearchOperator &op);

} // namespace KLSearchTypes

// What a new criterion of one attribute is made from.
struct KLSearchPrototype
{
  KLSearchType searchType;
  QList<KLSearchOperator> operators;
  KLSearchOperator defaultOperator;
  std::optional<KLSearchValue> defaultFirstSearchValue;
  std::optional<KLSearchValue> defaultSecondSearchValue;

  // Every leaf type's prototype in menu order, made once: its date defaults keep the moment of the first call.
  static const QList<KLSearchPrototype> &allPrototypes();
};

} // namespace velmora
