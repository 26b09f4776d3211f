#pragma once

#include "foundation/core/RLResult.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QString>

namespace velmora {

class KLDecoder;
class KLLibraryDescriptor;

// One value a user can pick for a criterion: what the editor shows (name), what the choosers compare against
// (value) and a stable identity (id). Stored as {"id", "name", "value"}, all three required.
struct KLCriterionValue
{
  QString id;
  QString name;
  QString value;

  KLCriterionValue() = default;
  KLCriterionValue(QString id, QString name, QString value)
      : id(std::move(id)), name(std::move(name)), value(std::move(value))
  {}
  // A library: id and value its identifier, name its name.
  explicit KLCriterionValue(const KLLibraryDescriptor &libraryDescriptor);

  // The printable form is the value.
  const QString &description() const { return value; }

  static const KLCriterionValue &nullValue();
  static const KLCriterionValue &heicUTI();
  static const KLCriterionValue &jpegUTI();
  static const KLCriterionValue &pngUTI();
  // Its id is the GIF type's identifier and its value the TIFF type's: saved rules carry that id, and the value is
  // what the format test uses.
  static const KLCriterionValue &tiffUTI();
  static const KLCriterionValue &RAWUTI();
  static const KLCriterionValue &RAWPlusJPEGUTI();

  QJsonObject toJSON() const;
  static RLResult<KLCriterionValue> decode(KLDecoder &decoder);

  friend bool operator==(const KLCriterionValue &, const KLCriterionValue &) = default;
  friend size_t qHash(const KLCriterionValue &value, size_t seed = 0)
  {
    return qHashMulti(seed, value.id, value.name, value.value);
  }
};

} // namespace velmora
