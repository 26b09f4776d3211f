/*
 * Builds the fixed criterion values the rule editor offers, plus the empty placeholder, and writes
 * and reads a value's three strings. Each named value is a function-local static made on first
 * call and handed out by reference, so every caller shares one object. Decoding reads a keyed
 * container and stops at the first of id, name or value that cannot be read, returning that key's
 * error.
 */
#include "duplicates/rules/KLCriterionValue.h"

#include "appfoundation/coding/KLDictionaryDecoder.h"
#include "appfoundation/library/KLLibraryDescriptor.h"

namespace velmora {

namespace {

// Makes a type value whose id and value are both the type identifier; for example ("public.jpeg",
// "JPEG") gives id "public.jpeg", name "JPEG" and value "public.jpeg".
KLCriterionValue typeValue(const char *identifier, const char *name)
{
  return KLCriterionValue(QString::fromLatin1(identifier), QString::fromLatin1(name), QString::fromLatin1(identifier));
}

} // namespace

KLCriterionValue::KLCriterionValue(const KLLibraryDescriptor &libraryDescriptor)
    : id(libraryDescriptor.identifier()), name(libraryDescriptor.name()), value(libraryDescriptor.identifier())
{}

const KLCriterionValue &KLCriterionValue::nullValue()
{
  // The default user value of the prototypes: id and name are both "null", and the value is empty
  // text.
  static const KLCriterionValue value(QStringLiteral("null"), QStringLiteral("null"), QString(""));
  return value;
}

const KLCriterionValue &KLCriterionValue::heicUTI()
{
  static const KLCriterionValue value = typeValue("public.heic", "HEIF");
  return value;
}

const KLCriterionValue &KLCriterionValue::jpegUTI()
{
  static const KLCriterionValue value = typeValue("public.jpeg", "JPEG");
  return value;
}

const KLCriterionValue &KLCriterionValue::pngUTI()
{
  static const KLCriterionValue value = typeValue("public.png", "PNG");
  return value;
}

const KLCriterionValue &KLCriterionValue::tiffUTI()
{
  static const KLCriterionValue value(QStringLiteral("com.compuserve.gif"), QStringLiteral("TIFF"),
                                      QStringLiteral("public.tiff"));
  return value;
}

const KLCriterionValue &KLCriterionValue::RAWUTI()
{
  static const KLCriterionValue value = typeValue("public.camera-raw-image", "RAW");
  return value;
}

const KLCriterionValue &KLCriterionValue::RAWPlusJPEGUTI()
{
  static const KLCriterionValue value(QStringLiteral("com.brindlecote.raw-plus-jpeg"), QStringLiteral("RAW + JPEG"),
                                      QStringLiteral("com.brindlecote.raw-plus-jpeg"));
  return value;
}

// Writes the same three keys that decode reads, so toJSON followed by decode gives an equal value.
QJsonObject KLCriterionValue::toJSON() const
{
  return {{QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("value"), value}};
}

// Keys are read in the order id, name, value; the first failure is returned unchanged, and no
// partial value is ever built.
RLResult<KLCriterionValue> KLCriterionValue::decode(KLDecoder &decoder)
{
  RLResult<KLKeyedDecodingContainer> container = decoder.container();
  if (!container)
    return RLFailure(container.error());
  RLResult<QString> id = container->decode<QString>(QStringLiteral("id"));
  if (!id)
    return RLFailure(id.error());
  RLResult<QString> name = container->decode<QString>(QStringLiteral("name"));
  if (!name)
    return RLFailure(name.error());
  RLResult<QString> value = container->decode<QString>(QStringLiteral("value"));
  if (!value)
    return RLFailure(value.error());
  return KLCriterionValue(*id, *name, *value);
}

} // namespace velmora
