/*
 * Implements Apple event descriptors in memory. An AEDesc pairs a type code with a shared
 * AEDescNode, which holds either raw bytes or, for lists, records and events, child descriptors
 * and keyed items. Copies share the node, and the mutating calls go through mutableNode, which
 * first copies the node when another AEDesc still refers to it, so a change does not show through
 * other copies. AECoerceDesc converts between numbers, text, type codes and record-like types by
 * reading the bytes into an intermediate Number or QString and writing them back with range
 * checks. Object specifiers, comparison descriptors and logical descriptors are keyed records
 * built with fixed keys, and AEPrintDesc renders any descriptor as text.
 */
#include "appleevents/records/AEDataModel.h"

#include "foundation/core/RLCarbonTypes.h"

#include <QLocale>
#include <QStringList>
#include <QUrl>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace velmora {

// ---------------------------------------------------------------------------------------------------------------
// Codes and text

namespace {

// These are the types whose bytes readNumber can decode. The boolean forms count as the numbers 0
// and 1, so they share the numeric coercions.
bool isNumericType(DescType type)
{
  switch (type) {
  case AE::typeSInt16:
  case AE::typeSInt32:
  case AE::typeUInt32:
  case AE::typeSInt64:
  case AE::typeIEEE32BitFloatingPoint:
  case AE::typeIEEE64BitFloatingPoint:
  case AE::typeBoolean:
  case AE::typeTrue:
  case AE::typeFalse:
    return true;
  default:
    return false;
  }
}

bool isTextType(DescType type)
{
  return type == AE::typeUTF8Text || type == AE::typeUnicodeText || type == AE::typeChar;
}

// These types are stored as keyed records, so they can be retyped to one another without touching
// their items.
bool isRecordLikeType(DescType type)
{
  return type == AE::typeAERecord || type == AE::typeObjectSpecifier || type == AE::typeCompDescriptor ||
         type == AE::typeLogicalDescriptor;
}

std::shared_ptr<AEDescNode> bytesNode(const void *bytes, qsizetype size)
{
  auto node = std::make_shared<AEDescNode>();
  // A null pointer or a zero size gives a node with empty bytes rather than a failure.
  if (bytes && size > 0)
    node->bytes = QByteArray(static_cast<const char *>(bytes), size);
  return node;
}

// Writable access to a record's data: detaches shared contents first.
AEDescNode *mutableNode(AEDesc &desc)
{
  // A descriptor with no node has nothing to write to. Callers check the kind first, and kindOf
  // reports Bytes for such a descriptor.
  if (!desc.dataHandle)
    return nullptr;
  // Copy-on-write: when another AEDesc shares this node, this one gets its own copy, so the change
  // stays local. Child descriptors inside the copied node stay shared until they are changed the
  // same way.
  if (desc.dataHandle.use_count() > 1)
    desc.dataHandle = std::make_shared<AEDescNode>(*desc.dataHandle);
  return desc.dataHandle.get();
}

AEDescNode::Kind kindOf(const AEDesc &desc)
{
  // A descriptor without a node reads as plain bytes, so the list and record calls refuse it with
  // errAEWrongDataType.
  return desc.dataHandle ? desc.dataHandle->kind : AEDescNode::Bytes;
}

const QByteArray &bytesOf(const AEDesc &desc)
{
  // The static empty array lets a reference be returned for a descriptor that has no node.
  static const QByteArray empty;
  return desc.dataHandle ? desc.dataHandle->bytes : empty;
}

// ---- numbers

struct Number
{
  // isFloat tells whether real or integer holds the value; the other field is ignored.
  bool isFloat = false;
  qint64 integer = 0;
  double real = 0;
};

template <typename T>
bool readPlain(const QByteArray &bytes, T *value)
{
  // The byte count must equal the type's size exactly, so a short or long buffer fails. Values are
  // copied in the host's byte order.
  if (bytes.size() != qsizetype(sizeof(T)))
    return false;
  std::memcpy(value, bytes.constData(), sizeof(T));
  return true;
}

std::optional<Number> readNumber(const AEDesc &desc)
{
  const QByteArray &b = bytesOf(desc);
  Number n;
  switch (desc.descriptorType) {
  case AE::typeSInt16: {
    qint16 v;
    if (!readPlain(b, &v))
      return std::nullopt;
    n.integer = v;
    return n;
  }
  case AE::typeSInt32: {
    qint32 v;
    if (!readPlain(b, &v))
      return std::nullopt;
    n.integer = v;
    return n;
  }
  case AE::typeUInt32: {
    quint32 v;
    if (!readPlain(b, &v))
      return std::nullopt;
    n.integer = v;
    return n;
  }
  case AE::typeSInt64: {
    qint64 v;
    if (!readPlain(b, &v))
      return std::nullopt;
    n.integer = v;
    return n;
  }
  case AE::typeIEEE32BitFloatingPoint: {
    float v;
    if (!readPlain(b, &v))
      return std::nullopt;
    n.isFloat = true;
    n.real = v;
    return n;
  }
  case AE::typeIEEE64BitFloatingPoint: {
    double v;
    if (!readPlain(b, &v))
      return std::nullopt;
    n.isFloat = true;
    n.real = v;
    return n;
  }
  case AE::typeBoolean: {
    if (b.size() != 1)
      return std::nullopt;
    // Any non-zero byte reads as true.
    n.integer = b.at(0) ? 1 : 0;
    return n;
  }
  // typeTrue and typeFalse carry no bytes; the type alone gives the value.
  case AE::typeTrue:
    n.integer = 1;
    return n;
  case AE::typeFalse:
    n.integer = 0;
    return n;
  default:
    return std::nullopt;
  }
}

// The number as an integer, when it is one or a real that rounds to one inside the 64-bit range.
std::optional<qint64> integerOf(const Number &n)
{
  if (!n.isFloat)
    return n.integer;
  // NaN and infinities have no integer form.
  if (!std::isfinite(n.real))
    return std::nullopt;
  const double r = std::round(n.real);
  // The bounds are -2^63 and 2^63 as doubles; the upper bound is excluded because 2^63 itself does
  // not fit in a qint64. Example: 2.5 rounds to 3 and is accepted, while 1e19 is refused.
  if (r < -9223372036854775808.0 || r >= 9223372036854775808.0)
    return std::nullopt;
  return qint64(r);
}

template <typename T>
RLResult<AEDesc> makePlain(DescType type, T value)
{
  return AECreateDesc(type, &value, sizeof(T));
}

RLResult<AEDesc> writeNumber(const Number &n, DescType toType)
{
  switch (toType) {
  case AE::typeIEEE64BitFloatingPoint:
    // Integers become doubles even above 2^53, where precision is lost.
    return makePlain(toType, n.isFloat ? n.real : double(n.integer));
  case AE::typeIEEE32BitFloatingPoint: {
    const double d = n.isFloat ? n.real : double(n.integer);
    // Finite values beyond the float range fail rather than turning into infinity, while
    // infinities and NaN pass through unchanged.
    if (std::isfinite(d) && std::fabs(d) > double(std::numeric_limits<float>::max()))
      return RLFailure(RLError::carbonError(AE::errAECoercionFail));
    return makePlain(toType, float(d));
  }
  default:
    break;
  }
  // Every remaining target needs a whole number, and a real is rounded first: 3.7 coerces to 4 for
  // typeSInt16.
  const auto i = integerOf(n);
  if (!i)
    return RLFailure(RLError::carbonError(AE::errAECoercionFail));
  const qint64 v = *i;
  switch (toType) {
  case AE::typeSInt16:
    if (v < std::numeric_limits<qint16>::min() || v > std::numeric_limits<qint16>::max())
      return RLFailure(RLError::carbonError(AE::errAECoercionFail));
    return makePlain(toType, qint16(v));
  case AE::typeSInt32:
    if (v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max())
      return RLFailure(RLError::carbonError(AE::errAECoercionFail));
    return makePlain(toType, qint32(v));
  case AE::typeUInt32:
    if (v < 0 || v > qint64(std::numeric_limits<quint32>::max()))
      return RLFailure(RLError::carbonError(AE::errAECoercionFail));
    return makePlain(toType, quint32(v));
  case AE::typeSInt64:
    return makePlain(toType, v);
  case AE::typeBoolean:
    // Booleans accept only 0 and 1, so 2 is refused rather than read as true.
    if (v != 0 && v != 1)
      return RLFailure(RLError::carbonError(AE::errAECoercionFail));
    return makePlain(toType, quint8(v));
  default:
    return RLFailure(RLError::carbonError(AE::errAECoercionFail));
  }
}

std::optional<QString> readText(const AEDesc &desc)
{
  const QByteArray &b = bytesOf(desc);
  switch (desc.descriptorType) {
  case AE::typeUTF8Text:
    return QString::fromUtf8(b);
  case AE::typeUnicodeText:
    // The bytes are taken as UTF-16 units in host byte order; dividing by 2 drops an odd trailing
    // byte.
    return QString(reinterpret_cast<const QChar *>(b.constData()), b.size() / 2);
  case AE::typeChar:
    return RLStringFromMacRoman(b);
  default:
    return std::nullopt;
  }
}

RLResult<AEDesc> writeText(const QString &text, DescType toType)
{
  switch (toType) {
  case AE::typeUTF8Text: {
    const QByteArray utf8 = text.toUtf8();
    return AECreateDesc(toType, utf8.constData(), utf8.size());
  }
  case AE::typeUnicodeText:
    // Writes the QString's UTF-16 units directly, two bytes each, which is the layout readText
    // reads back.
    return AECreateDesc(toType, text.constData(), text.size() * 2);
  case AE::typeChar: {
    const std::optional<QByteArray> roman = RLMacRomanFromString(text);
    // The coercion fails when RLMacRomanFromString cannot convert the text.
    if (!roman)
      return RLFailure(RLError::carbonError(AE::errAECoercionFail));
    return AECreateDesc(toType, roman->constData(), roman->size());
  }
  default:
    return RLFailure(RLError::carbonError(AE::errAECoercionFail));
  }
}

QString numberText(const Number &n)
{
  if (n.isFloat)
    return QString::number(n.real, 'g', QLocale::FloatingPointShortest);
  return QString::number(n.integer);
}

std::optional<Number> parseNumber(const QString &text)
{
  const QString t = text.trimmed();
  // Integers are tried first so that "42" stays an integer, while "42.0" or "1e3" fail toLongLong
  // and become reals. Surrounding whitespace is ignored.
  bool ok = false;
  Number n;
  n.integer = t.toLongLong(&ok);
  if (ok)
    return n;
  n.real = t.toDouble(&ok);
  if (ok) {
    n.isFloat = true;
    return n;
  }
  return std::nullopt;
}

QString codeText(quint32 code)
{
  QString s;
  // Renders a four-character code with the most significant byte first and replaces non-printable
  // bytes with dots; it is used only for printing.
  for (int shift = 24; shift >= 0; shift -= 8) {
    const quint8 c = quint8(code >> shift);
    s += (c >= 0x20 && c < 0x7f) ? QChar(c) : QChar('.');
  }
  return s;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Basic records

RLResult<AEDesc> AECreateDesc(DescType type, const void *bytes, qsizetype size)
{
  // A negative size, or a positive size with no bytes, is a parameter error; zero bytes with a
  // null pointer are accepted.
  if (size < 0 || (size > 0 && !bytes))
    return RLFailure(RLError::carbonError(AE::paramErr));
  // Lists, record-like types and events are given a node of the matching compound kind instead of
  // plain bytes.
  if (type == AE::typeAEList || isRecordLikeType(type) || type == AE::typeAppleEvent) {
    const quint8 kind = type == AE::typeAEList       ? AEDescNode::List
                        : type == AE::typeAppleEvent ? AEDescNode::Event
                                                     : AEDescNode::Record;
    if (size == 0) {
      // An empty compound record: no items.
      AEDesc desc;
      desc.descriptorType = type;
      desc.dataHandle = std::make_shared<AEDescNode>();
      desc.dataHandle->kind = AEDescNode::Kind(kind);
      return desc;
    }
    // Compound records are made from their flattened items, as AEGetDescData hands them out.
    QByteArray framed("VAED", 4);
    // The caller's bytes are wrapped in the header that AEUnflattenDesc reads, with each field in
    // host byte order, so a single parser builds the items.
    const quint16 version = AE::AEFlattenVersion;
    const quint16 reserved = 0;
    framed.append(reinterpret_cast<const char *>(&version), 2);
    framed.append(reinterpret_cast<const char *>(&reserved), 2);
    framed.append(reinterpret_cast<const char *>(&type), 4);
    framed.append(char(kind));
    const quint32 length = quint32(size);
    framed.append(reinterpret_cast<const char *>(&length), 4);
    framed.append(static_cast<const char *>(bytes), size);
    return AEUnflattenDesc(framed);
  }
  AEDesc desc;
  desc.descriptorType = type;
  desc.dataHandle = bytesNode(bytes, size);
  return desc;
}

void AEDisposeDesc(AEDesc &desc)
{
  // Resets to an empty descriptor; the node is freed once no other copy shares it.
  desc = AEDesc();
}

AEDesc AEDuplicateDesc(const AEDesc &desc)
{
  return desc; // contents are shared until either side changes
}

AEDesc AENullDesc()
{
  AEDesc desc;
  desc.descriptorType = AE::typeNull;
  // A null descriptor has an empty byte node, unlike a default AEDesc, which has no node.
  desc.dataHandle = std::make_shared<AEDescNode>();
  return desc;
}

qsizetype AEGetDescDataSize(const AEDesc &desc)
{
  if (!desc.dataHandle)
    return 0;
  if (desc.dataHandle->kind == AEDescNode::Bytes)
    return desc.dataHandle->bytes.size();
  // Compound descriptors report the size of their flattened form, so each call flattens them
  // again.
  return AEGetDescData(desc).size();
}

RLResult<AEDesc> AECoerceDesc(const AEDesc &desc, DescType toType)
{
  const DescType from = desc.descriptorType;
  // typeWildCard accepts any type and returns a copy that shares the node.
  if (from == toType || toType == AE::typeWildCard)
    return AEDuplicateDesc(desc);

  // A list of one item stands for that item.
  if (from == AE::typeAEList && kindOf(desc) == AEDescNode::List) {
    // Example: a list holding only the number 5 coerces to text as "5". A list of two items only
    // matches typeAEList or typeWildCard, which returned above.
    if (desc.dataHandle->listItems.size() == 1)
      return AECoerceDesc(desc.dataHandle->listItems.first(), toType);
    return RLFailure(RLError::carbonError(AE::errAECoercionFail));
  }
  // Any other descriptor becomes a one-item list.
  if (toType == AE::typeAEList) {
    AEDesc list = AECreateList(AEListKind::List);
    list.dataHandle->listItems.append(desc);
    return list;
  }
  // Retyping works only between record kinds: an object specifier can be read as a plain record
  // and back, keeping the same items.
  if (isRecordLikeType(toType) && isRecordLikeType(from) && kindOf(desc) == AEDescNode::Record) {
    AEDesc result = desc;
    result.descriptorType = toType;
    return result;
  }
  // Numbers go through readNumber, so a byte count that does not match the type fails here.
  if (isNumericType(from) && kindOf(desc) == AEDescNode::Bytes) {
    const auto n = readNumber(desc);
    if (!n)
      return RLFailure(RLError::carbonError(AE::errAECoercionFail));
    if (isNumericType(toType))
      return writeNumber(*n, toType);
    if (isTextType(toType)) {
      QString text = numberText(*n);
      // Boolean sources print as true or false, not as 1 or 0.
      if (from == AE::typeBoolean || from == AE::typeTrue || from == AE::typeFalse)
        text = n->integer ? QStringLiteral("true") : QStringLiteral("false");
      return writeText(text, toType);
    }
    return RLFailure(RLError::carbonError(AE::errAECoercionFail));
  }
  if (isTextType(from) && kindOf(desc) == AEDescNode::Bytes) {
    const auto text = readText(desc);
    if (!text)
      return RLFailure(RLError::carbonError(AE::errAECoercionFail));
    if (isTextType(toType))
      return writeText(*text, toType);
    // Text becomes a boolean from the words true or false, ignoring case and surrounding spaces.
    // Other text goes on to number parsing: "1" gives true, and "yes" fails.
    if (toType == AE::typeBoolean) {
      const QString t = text->trimmed().toLower();
      if (t == QLatin1String("true") || t == QLatin1String("false"))
        return makePlain(toType, quint8(t == QLatin1String("true")));
    }
    if (isNumericType(toType)) {
      const auto n = parseNumber(*text);
      if (!n)
        return RLFailure(RLError::carbonError(AE::errAECoercionFail));
      return writeNumber(*n, toType);
    }
    // Only text of exactly four characters becomes a code; other lengths fail.
    if ((toType == AE::typeType || toType == AE::typeEnumerated) && text->size() == 4) {
      // The inverse of the type-to-text coercion below: the code of the text's Mac OS Roman bytes.
      const OSType code = typeValue(*text);
      return makePlain(toType, code);
    }
    return RLFailure(RLError::carbonError(AE::errAECoercionFail));
  }
  // typeType and typeEnumerated convert into each other with the same four bytes.
  if ((from == AE::typeType || from == AE::typeEnumerated) && kindOf(desc) == AEDescNode::Bytes) {
    quint32 code;
    if (!readPlain(bytesOf(desc), &code))
      return RLFailure(RLError::carbonError(AE::errAECoercionFail));
    if (toType == AE::typeType || toType == AE::typeEnumerated)
      return makePlain(toType, code);
    if (isTextType(toType))
      return writeText(stringWithOSType(code), toType);
    return RLFailure(RLError::carbonError(AE::errAECoercionFail));
  }
  if (from == AE::typeFileURL && isTextType(toType)) {
    const QString url = QString::fromUtf8(bytesOf(desc));
    if (!url.startsWith(QLatin1String("file://")))
      return RLFailure(RLError::carbonError(AE::errAECoercionFail));
    return writeText(QUrl::fromPercentEncoding(url.mid(7).toUtf8()), toType);
  }
  // A date becomes a 64-bit integer by reusing its eight bytes unchanged.
  if (from == AE::typeLongDateTime && toType == AE::typeSInt64 && bytesOf(desc).size() == 8)
    return AECreateDesc(toType, bytesOf(desc).constData(), 8);
  // Every other pair of types fails with errAECoercionFail.
  return RLFailure(RLError::carbonError(AE::errAECoercionFail));
}

// ---------------------------------------------------------------------------------------------------------------
// Lists and records

AEDesc AECreateList(AEListKind kind)
{
  const bool isRecord = kind == AEListKind::Record;
  AEDesc desc;
  // Records start as typeAERecord; keyedRecord later retypes them for specifiers and test
  // descriptors.
  desc.descriptorType = isRecord ? AE::typeAERecord : AE::typeAEList;
  desc.dataHandle = std::make_shared<AEDescNode>();
  desc.dataHandle->kind = isRecord ? AEDescNode::Record : AEDescNode::List;
  return desc;
}

RLResult<qint64> AECountItems(const AEDesc &list)
{
  switch (kindOf(list)) {
  case AEDescNode::List:
    // Lists count their elements, while records and events count their parameters and leave out
    // event attributes.
    return qint64(list.dataHandle->listItems.size());
  case AEDescNode::Record:
  case AEDescNode::Event:
    return qint64(list.dataHandle->items.size());
  default:
    return RLFailure(RLError::carbonError(AE::errAEWrongDataType));
  }
}

RLResult<AEKeyDesc> AEGetNthDesc(const AEDesc &list, qint64 index, DescType desiredType)
{
  const AEDescNode::Kind kind = kindOf(list);
  AEKeyDesc item;
  if (kind == AEDescNode::List) {
    // Indexes count from 1. For records and events the returned item keeps its key; for lists the
    // key is left unset.
    if (index < 1 || index > list.dataHandle->listItems.size())
      return RLFailure(RLError::carbonError(AE::errAEBadListItem));
    item.descContent = list.dataHandle->listItems.at(index - 1);
  } else if (kind == AEDescNode::Record || kind == AEDescNode::Event) {
    if (index < 1 || index > list.dataHandle->items.size())
      return RLFailure(RLError::carbonError(AE::errAEBadListItem));
    item = list.dataHandle->items.at(index - 1);
  } else {
    return RLFailure(RLError::carbonError(AE::errAEWrongDataType));
  }
  // The item is coerced to desiredType before it is returned, so a failed coercion fails the whole
  // lookup.
  RLResult<AEDesc> coerced = AECoerceDesc(item.descContent, desiredType);
  if (!coerced)
    return RLFailure(coerced.error());
  item.descContent = std::move(*coerced);
  return item;
}

RLResult<> AEPutDesc(AEDesc &list, qint64 index, const AEDesc &item)
{
  if (kindOf(list) != AEDescNode::List)
    return RLFailure(RLError::carbonError(AE::errAEWrongDataType));
  AEDescNode *node = mutableNode(list);
  // Index count+1 appends, and anything above that or below 1 is refused. Example: in a list of 2,
  // index 3 appends and index 4 fails.
  if (index < 1 || index > node->listItems.size() + 1)
    return RLFailure(RLError::carbonError(AE::errAEBadListItem));
  if (index == node->listItems.size() + 1)
    node->listItems.append(item);
  else
    node->listItems[index - 1] = item;
  return {};
}

RLResult<> AEDeleteItem(AEDesc &list, qint64 index)
{
  const AEDescNode::Kind kind = kindOf(list);
  if (kind == AEDescNode::List) {
    AEDescNode *node = mutableNode(list);
    if (index < 1 || index > node->listItems.size())
      return RLFailure(RLError::carbonError(AE::errAEBadListItem));
    // Later items shift down, so their indexes drop by one.
    node->listItems.removeAt(index - 1);
    return {};
  }
  if (kind == AEDescNode::Record || kind == AEDescNode::Event) {
    AEDescNode *node = mutableNode(list);
    if (index < 1 || index > node->items.size())
      return RLFailure(RLError::carbonError(AE::errAEBadListItem));
    node->items.removeAt(index - 1);
    return {};
  }
  return RLFailure(RLError::carbonError(AE::errAEWrongDataType));
}

namespace {

void putKeyed(QList<AEKeyDesc> &items, AEKeyword key, const AEDesc &item)
{
  // A key that is already present is replaced in place, keeping its position; a new key goes to
  // the end. This helper therefore never adds a second entry for a key.
  for (AEKeyDesc &existing : items) {
    if (existing.descKey == key) {
      existing.descContent = item;
      return;
    }
  }
  items.append(AEKeyDesc{key, item});
}

RLResult<AEDesc> getKeyed(const QList<AEKeyDesc> &items, AEKeyword key, DescType desiredType)
{
  for (const AEKeyDesc &existing : items)
    if (existing.descKey == key)
      return AECoerceDesc(existing.descContent, desiredType);
  return RLFailure(RLError::carbonError(AE::errAEDescNotFound));
}

} // namespace

RLResult<> AEPutParamDesc(AEDesc &record, AEKeyword key, const AEDesc &item)
{
  const AEDescNode::Kind kind = kindOf(record);
  if (kind != AEDescNode::Record && kind != AEDescNode::Event)
    return RLFailure(RLError::carbonError(AE::errAEWrongDataType));
  // Parameters live in items and attributes live in a separate list, so the same key can appear in
  // both.
  putKeyed(mutableNode(record)->items, key, item);
  return {};
}

RLResult<AEDesc> AEGetParamDesc(const AEDesc &record, AEKeyword key, DescType desiredType)
{
  const AEDescNode::Kind kind = kindOf(record);
  if (kind != AEDescNode::Record && kind != AEDescNode::Event)
    return RLFailure(RLError::carbonError(AE::errAEWrongDataType));
  return getKeyed(record.dataHandle->items, key, desiredType);
}

RLResult<> AEDeleteParam(AEDesc &record, AEKeyword key)
{
  const AEDescNode::Kind kind = kindOf(record);
  if (kind != AEDescNode::Record && kind != AEDescNode::Event)
    return RLFailure(RLError::carbonError(AE::errAEWrongDataType));
  AEDescNode *node = mutableNode(record);
  // Only the first entry with the key is removed.
  for (qsizetype i = 0; i < node->items.size(); ++i) {
    if (node->items.at(i).descKey == key) {
      node->items.removeAt(i);
      return {};
    }
  }
  return RLFailure(RLError::carbonError(AE::errAEDescNotFound));
}

// ---------------------------------------------------------------------------------------------------------------
// Events

namespace {

template <typename T>
AEDesc plainRecord(DescType type, T value)
{
  AEDesc desc;
  desc.descriptorType = type;
  // The value's bytes are stored in host byte order, which readPlain and readNumber expect.
  desc.dataHandle = bytesNode(&value, sizeof(T));
  return desc;
}

} // namespace

AEDesc AECreateAppleEvent(AEEventClass eventClass, AEEventID eventID, const AEDesc &target, AEReturnID returnID,
                          qint32 transactionID)
{
  AEDesc event;
  event.descriptorType = AE::typeAppleEvent;
  event.dataHandle = std::make_shared<AEDescNode>();
  event.dataHandle->kind = AEDescNode::Event;
  QList<AEKeyDesc> &attributes = event.dataHandle->attributes;
  // Each new event carries its class, ID, return ID, transaction ID and target address as
  // attributes, with the types given here, and starts with no parameters.
  putKeyed(attributes, AE::keyEventClassAttr, plainRecord(AE::typeType, eventClass));
  putKeyed(attributes, AE::keyEventIDAttr, plainRecord(AE::typeType, eventID));
  putKeyed(attributes, AE::keyReturnIDAttr, plainRecord(AE::typeSInt16, returnID));
  putKeyed(attributes, AE::keyTransactionIDAttr, plainRecord(AE::typeSInt32, transactionID));
  putKeyed(attributes, AE::keyAddressAttr, target);
  return event;
}

RLResult<> AEPutAttributeDesc(AEDesc &event, AEKeyword key, const AEDesc &item)
{
  if (kindOf(event) != AEDescNode::Event)
    return RLFailure(RLError::carbonError(AE::errAEWrongDataType));
  putKeyed(mutableNode(event)->attributes, key, item);
  return {};
}

RLResult<> AEPutAttributePtr(AEDesc &event, AEKeyword key, DescType type, const void *bytes, qsizetype size)
{
  // When the descriptor cannot be created, the event is left unchanged.
  RLResult<AEDesc> item = AECreateDesc(type, bytes, size);
  if (!item)
    return RLFailure(item.error());
  return AEPutAttributeDesc(event, key, *item);
}

RLResult<AEDesc> AEGetAttributeDesc(const AEDesc &event, AEKeyword key, DescType desiredType)
{
  if (kindOf(event) != AEDescNode::Event)
    return RLFailure(RLError::carbonError(AE::errAEWrongDataType));
  return getKeyed(event.dataHandle->attributes, key, desiredType);
}

// ---------------------------------------------------------------------------------------------------------------
// Object specifiers and test records

namespace {

AEDesc keyedRecord(DescType type, QList<AEKeyDesc> items)
{
  AEDesc record = AECreateList(AEListKind::Record);
  record.descriptorType = type;
  record.dataHandle->items = std::move(items);
  return record;
}

} // namespace

AEDesc CreateObjSpecifier(DescType desiredClass, const AEDesc &container, DescType keyForm, const AEDesc &keyData)
{
  // The four keys of an object specifier: the class sought, its container, the form of selection,
  // and the selection data.
  return keyedRecord(AE::typeObjectSpecifier, {{AE::keyAEDesiredClass, plainRecord(AE::typeType, desiredClass)},
                                               {AE::keyAEContainer, container},
                                               {AE::keyAEKeyForm, plainRecord(AE::typeEnumerated, keyForm)},
                                               {AE::keyAEKeyData, keyData}});
}

AEDesc CreateCompDescriptor(DescType comparisonOperator, const AEDesc &operand1, const AEDesc &operand2)
{
  return keyedRecord(AE::typeCompDescriptor,
                     {{AE::keyAECompOperator, plainRecord(AE::typeEnumerated, comparisonOperator)},
                      {AE::keyAEObject1, operand1},
                      {AE::keyAEObject2, operand2}});
}

AEDesc CreateLogicalDescriptor(const AEDesc &terms, DescType logicalOperator)
{
  return keyedRecord(
      AE::typeLogicalDescriptor,
      {{AE::keyAELogicalOperator, plainRecord(AE::typeEnumerated, logicalOperator)}, {AE::keyAELogicalTerms, terms}});
}

// ---------------------------------------------------------------------------------------------------------------
// Printing

namespace {

void printDesc(const AEDesc &desc, QString &out, int depth)
{
  // Nesting deeper than 64 levels prints an ellipsis instead, which bounds the recursion.
  if (depth > 64) {
    out += QLatin1String("…");
    return;
  }
  const DescType type = desc.descriptorType;
  const QString typeText = QLatin1Char('\'') + codeText(type) + QLatin1Char('\'');
  const AEDescNode::Kind kind = kindOf(desc);
  // Lists print as [a, b]. Records print as {'key':value}, preceded by their quoted type unless
  // they are plain records.
  if (kind == AEDescNode::List) {
    out += QLatin1Char('[');
    bool first = true;
    for (const AEDesc &item : desc.dataHandle->listItems) {
      if (!first)
        out += QLatin1String(", ");
      first = false;
      printDesc(item, out, depth + 1);
    }
    out += QLatin1Char(']');
    return;
  }
  auto printKeyed = [&](const QList<AEKeyDesc> &items, const QString &prefix) {
    bool first = true;
    for (const AEKeyDesc &item : items) {
      if (!first)
        out += QLatin1String(", ");
      first = false;
      out += prefix + QLatin1Char('\'') + codeText(item.descKey) + QLatin1String("':");
      printDesc(item.descContent, out, depth + 1);
    }
  };
  if (kind == AEDescNode::Record) {
    if (type != AE::typeAERecord)
      out += typeText;
    out += QLatin1Char('{');
    printKeyed(desc.dataHandle->items, QString());
    out += QLatin1Char('}');
    return;
  }
  if (kind == AEDescNode::Event) {
    // An event prints as its quoted class and ID codes, then its parameters, then its attributes
    // marked with &. A missing class or ID prints as a code of 0.
    quint32 evcl = 0, evid = 0;
    for (const AEKeyDesc &a : desc.dataHandle->attributes) {
      if (a.descKey == AE::keyEventClassAttr)
        readPlain(bytesOf(a.descContent), &evcl);
      else if (a.descKey == AE::keyEventIDAttr)
        readPlain(bytesOf(a.descContent), &evid);
    }
    out += QLatin1Char('\'') + codeText(evcl) + QLatin1String("'\\'") + codeText(evid) + QLatin1String("'{");
    printKeyed(desc.dataHandle->items, QString());
    // The separator is written only when both parameters and attributes are present.
    if (!desc.dataHandle->items.isEmpty() && !desc.dataHandle->attributes.isEmpty())
      out += QLatin1String(", ");
    printKeyed(desc.dataHandle->attributes, QStringLiteral("&"));
    out += QLatin1Char('}');
    return;
  }
  if (isTextType(type)) {
    QString text = readText(desc).value_or(QString());
    // Backslashes are escaped before quotes, so the backslashes added for the quotes are not
    // doubled.
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    out += typeText + QLatin1String("(\"") + text + QLatin1String("\")");
    return;
  }
  if (isNumericType(type)) {
    const auto n = readNumber(desc);
    if (n) {
      const QString value = (type == AE::typeBoolean || type == AE::typeTrue || type == AE::typeFalse)
                                ? (n->integer ? QStringLiteral("true") : QStringLiteral("false"))
                                : numberText(*n);
      // 32-bit integers print bare; every other number, including booleans, is wrapped in its
      // quoted type code.
      out += type == AE::typeSInt32 ? value : typeText + QLatin1Char('(') + value + QLatin1Char(')');
      return;
    }
  }
  if (type == AE::typeType || type == AE::typeEnumerated) {
    quint32 code;
    if (readPlain(bytesOf(desc), &code)) {
      out += typeText + QLatin1String("('") + codeText(code) + QLatin1String("')");
      return;
    }
  }
  // Anything else prints as hex of its first 64 bytes between dollar signs, with an ellipsis when
  // the data is longer; empty data prints as empty parentheses.
  const QByteArray &bytes = bytesOf(desc);
  out += typeText + QLatin1Char('(');
  if (!bytes.isEmpty()) {
    out += QLatin1Char('$') + QString::fromLatin1(bytes.left(64).toHex());
    if (bytes.size() > 64)
      out += QLatin1String("…");
    out += QLatin1Char('$');
  }
  out += QLatin1Char(')');
}

} // namespace

QString AEPrintDesc(const AEDesc &desc)
{
  QString out;
  // Printing starts at depth 0, so at most 65 nested levels are expanded.
  printDesc(desc, out, 0);
  return out;
}

} // namespace velmora
