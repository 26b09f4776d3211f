#include "foundation/runtime/RLPropertyList.h"
#include "foundation/core/RLStringUtils.h"
#include "foundation/core/RLAtomicFile.h"
#include "foundation/runtime/RLVariantTypes.h"

#include <QByteArrayList>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <QTimeZone>
#include <QUrl>

#include <plist/plist.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmora {

namespace {

// Seconds between the Unix epoch and the property-list reference date (2001-01-01 UTC).
constexpr qint64 ReferenceDateOffsetMSecs = 978307200000LL;

struct PlistDeleter
{
  void operator()(void *node) const
  {
    if (node)
      plist_free(static_cast<plist_t>(node));
  }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

QVariant normalize(const QVariant &value, int depth, QString *problem)
{
  if (depth > RLPropertyList::MaximumDepth) {
    *problem = QStringLiteral("nesting deeper than %1 levels").arg(RLPropertyList::MaximumDepth);
    return {};
  }
  if (!value.isValid() || value.typeId() == QMetaType::Nullptr)
    return QVariant();
  if (RLIsIntegerTypeId(value.typeId())) {
    if (!RLIsUnsignedIntegerTypeId(value.typeId()))
      return QVariant::fromValue<qint64>(value.toLongLong());
    const qulonglong v = value.toULongLong();
    if (v > qulonglong(std::numeric_limits<qint64>::max())) {
      *problem = QStringLiteral("unsigned integer %1 does not fit a signed 64-bit integer").arg(v);
      return {};
    }
    return QVariant::fromValue<qint64>(qint64(v));
  }
  if (RLIsFloatingTypeId(value.typeId()))
    return QVariant::fromValue<double>(value.toDouble());
  switch (value.typeId()) {
  case QMetaType::Bool:
    return value;
  case QMetaType::QString:
    return value;
  case QMetaType::QByteArray:
    return value;
  case QMetaType::QDateTime: {
    const QDateTime dt = value.toDateTime();
    if (!dt.isValid()) {
      *problem = QStringLiteral("invalid date");
      return {};
    }
    return dt.toUTC();
  }
  case QMetaType::QDate: {
    const QDate d = value.toDate();
    if (!d.isValid()) {
      *problem = QStringLiteral("invalid date");
      return {};
    }
    return d.startOfDay(Qt::UTC);
  }
  case QMetaType::QUrl:
    return value.toUrl().toString();
  case QMetaType::QStringList: {
    QVariantList list;
    for (const QString &s : value.toStringList())
      list.append(s);
    return list;
  }
  case QMetaType::QByteArrayList: {
    QVariantList list;
    for (const QByteArray &b : value.value<QByteArrayList>())
      list.append(b);
    return list;
  }
  case QMetaType::QVariantList: {
    QVariantList out;
    const QVariantList in = value.toList();
    out.reserve(in.size());
    for (const QVariant &item : in) {
      QVariant n = normalize(item, depth + 1, problem);
      if (!problem->isEmpty())
        return {};
      out.append(n);
    }
    return out;
  }
  case QMetaType::QVariantMap:
  case QMetaType::QVariantHash: {
    QVariantMap out;
    const QVariantMap in = value.typeId() == QMetaType::QVariantMap ? value.toMap() : [&] {
      QVariantMap m;
      const QVariantHash h = value.toHash();
      for (auto it = h.begin(); it != h.end(); ++it)
        m.insert(it.key(), it.value());
      return m;
    }();
    for (auto it = in.begin(); it != in.end(); ++it) {
      QVariant n = normalize(it.value(), depth + 1, problem);
      if (!problem->isEmpty())
        return {};
      out.insert(it.key(), n);
    }
    return out;
  }
  case QMetaType::QJsonValue:
  case QMetaType::QJsonObject:
  case QMetaType::QJsonArray:
  case QMetaType::QJsonDocument: {
    QVariant plain;
    if (value.typeId() == QMetaType::QJsonValue)
      plain = value.toJsonValue().toVariant();
    else if (value.typeId() == QMetaType::QJsonObject)
      plain = value.toJsonObject().toVariantMap();
    else if (value.typeId() == QMetaType::QJsonArray)
      plain = value.toJsonArray().toVariantList();
    else
      plain = value.toJsonDocument().toVariant();
    return normalize(plain, depth, problem);
  }
  default:
    break;
  }
  *problem = QStringLiteral("values of type %1 have no property-list form").arg(RLPlainTypeName(value.typeName()));
  return {};
}

// --- libplist <-> QVariant -----------------------------------------------------------------------------------

plist_t toNode(const QVariant &value, int depth, QString *problem)
{
  if (depth > RLPropertyList::MaximumDepth) {
    *problem = QStringLiteral("nesting deeper than %1 levels").arg(RLPropertyList::MaximumDepth);
    return nullptr;
  }
  switch (value.typeId()) {
  case QMetaType::Bool:
    return plist_new_bool(value.toBool() ? 1 : 0);
  case QMetaType::LongLong:
    return plist_new_uint(static_cast<uint64_t>(value.toLongLong()));
  case QMetaType::Double:
    return plist_new_real(value.toDouble());
  case QMetaType::QString:
    return plist_new_string(value.toString().toUtf8().constData());
  case QMetaType::QByteArray: {
    const QByteArray b = value.toByteArray();
    return plist_new_data(b.constData(), uint64_t(b.size()));
  }
  case QMetaType::QDateTime: {
    const qint64 ms = value.toDateTime().toMSecsSinceEpoch() - ReferenceDateOffsetMSecs;
    qint64 sec = ms / 1000;
    qint64 rem = ms % 1000;
    if (rem < 0) {
      rem += 1000;
      sec -= 1;
    }
    if (sec < std::numeric_limits<int32_t>::min() || sec > std::numeric_limits<int32_t>::max()) {
      *problem =
          QStringLiteral("date %1 is out of the property-list range").arg(value.toDateTime().toString(Qt::ISODate));
      return nullptr;
    }
    return plist_new_date(int32_t(sec), int32_t(rem * 1000));
  }
  case QMetaType::QVariantList: {
    PlistPtr array(plist_new_array());
    for (const QVariant &item : value.toList()) {
      if (!item.isValid()) {
        *problem = QStringLiteral("arrays cannot hold null");
        return nullptr;
      }
      plist_t child = toNode(item, depth + 1, problem);
      if (!child)
        return nullptr;
      plist_array_append_item(array.get(), child);
    }
    return array.release();
  }
  case QMetaType::QVariantMap: {
    PlistPtr dict(plist_new_dict());
    const QVariantMap map = value.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
      if (!it.value().isValid())
        continue;
      plist_t child = toNode(it.value(), depth + 1, problem);
      if (!child)
        return nullptr;
      plist_dict_set_item(dict.get(), it.key().toUtf8().constData(), child);
    }
    return dict.release();
  }
  default:
    *problem =
        value.isValid()
            ? QStringLiteral("values of type %1 have no property-list form").arg(RLPlainTypeName(value.typeName()))
            : QStringLiteral("null has no property-list form");
    return nullptr;
  }
}

QVariant fromNode(plist_t node, int depth, QString *problem)
{
  if (depth > RLPropertyList::MaximumDepth) {
    *problem = QStringLiteral("nesting deeper than %1 levels").arg(RLPropertyList::MaximumDepth);
    return {};
  }
  switch (plist_get_node_type(node)) {
  case PLIST_BOOLEAN: {
    uint8_t b = 0;
    plist_get_bool_val(node, &b);
    return bool(b);
  }
  case PLIST_UINT: {
    uint64_t v = 0;
    plist_get_uint_val(node, &v);
    return QVariant::fromValue<qint64>(static_cast<qint64>(v));
  }
  case PLIST_UID: {
    uint64_t v = 0;
    plist_get_uid_val(node, &v);
    return QVariantMap{{QStringLiteral("CF$UID"), QVariant::fromValue<qint64>(static_cast<qint64>(v))}};
  }
  case PLIST_REAL: {
    double d = 0;
    plist_get_real_val(node, &d);
    return d;
  }
  case PLIST_STRING:
  case PLIST_KEY: {
    uint64_t length = 0;
    const char *ptr = plist_get_string_ptr(node, &length);
    return QString::fromUtf8(ptr ? ptr : "", ptr ? qsizetype(length) : 0);
  }
  case PLIST_DATA: {
    uint64_t length = 0;
    const char *ptr = plist_get_data_ptr(node, &length);
    return QByteArray(ptr, ptr ? qsizetype(length) : 0);
  }
  case PLIST_DATE: {
    int32_t sec = 0, usec = 0;
    plist_get_date_val(node, &sec, &usec);
    const qint64 ms = qint64(sec) * 1000 + usec / 1000 + ReferenceDateOffsetMSecs;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
  }
  case PLIST_ARRAY: {
    QVariantList list;
    const uint32_t n = plist_array_get_size(node);
    list.reserve(n);
    for (uint32_t i = 0; i < n; ++i) {
      QVariant item = fromNode(plist_array_get_item(node, i), depth + 1, problem);
      if (!problem->isEmpty())
        return {};
      list.append(item);
    }
    return list;
  }
  case PLIST_DICT: {
    QVariantMap map;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    for (;;) {
      char *key = nullptr;
      plist_t child = nullptr;
      plist_dict_next_item(node, iter, &key, &child);
      if (!child) {
        free(key);
        break;
      }
      const QString k = QString::fromUtf8(key ? key : "");
      free(key);
      QVariant v = fromNode(child, depth + 1, problem);
      if (!problem->isEmpty()) {
        free(iter);
        return {};
      }
      map.insert(k, v);
    }
    free(iter);
    return map;
  }
  default:
    *problem = QStringLiteral("unknown node type");
    return {};
  }
}

// --- JSON ---------------------------------------------------------------------------------------------------------

QJsonValue toJson(const QVariant &value, QString *problem)
{
  switch (value.typeId()) {
  case QMetaType::UnknownType:
    return QJsonValue(QJsonValue::Null);
  case QMetaType::Bool:
    return value.toBool();
  case QMetaType::LongLong:
    return value.toLongLong();
  case QMetaType::Double: {
    const double d = value.toDouble();
    if (!std::isfinite(d)) {
      *problem = QStringLiteral("JSON has no form for %1").arg(d);
      return {};
    }
    return d;
  }
  case QMetaType::QString:
    return value.toString();
  case QMetaType::QByteArray:
    return QString::fromLatin1(value.toByteArray().toBase64());
  case QMetaType::QDateTime:
    return value.toDateTime().toUTC().toString(Qt::ISODateWithMs);
  case QMetaType::QVariantList: {
    QJsonArray array;
    for (const QVariant &item : value.toList()) {
      QJsonValue v = toJson(item, problem);
      if (!problem->isEmpty())
        return {};
      array.append(v);
    }
    return array;
  }
  case QMetaType::QVariantMap: {
    QJsonObject object;
    const QVariantMap map = value.toMap();
    for (auto it = map.begin(); it != map.end(); ++it) {
      QJsonValue v = toJson(it.value(), problem);
      if (!problem->isEmpty())
        return {};
      object.insert(it.key(), v);
    }
    return object;
  }
  default:
    *problem = QStringLiteral("values of type %1 have no JSON form").arg(RLPlainTypeName(value.typeName()));
    return {};
  }
}

// JSON numbers that are whole and fit read as qint64, others as double; null stays null.
QVariant fromJson(const QJsonValue &value)
{
  switch (value.type()) {
  case QJsonValue::Null:
  case QJsonValue::Undefined:
    return {};
  case QJsonValue::Bool:
    return value.toBool();
  case QJsonValue::Double: {
    const QVariant v = value.toVariant();
    if (v.typeId() == QMetaType::LongLong)
      return v;
    return value.toDouble();
  }
  case QJsonValue::String:
    return value.toString();
  case QJsonValue::Array: {
    QVariantList list;
    for (const QJsonValue &item : value.toArray())
      list.append(fromJson(item));
    return list;
  }
  case QJsonValue::Object: {
    QVariantMap map;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it)
      map.insert(it.key(), fromJson(it.value()));
    return map;
  }
  }
  return {};
}

// Quick bound on bracket nesting so that the JSON parser never recurses past our limit.
bool jsonNestingWithinLimit(const QByteArray &data)
{
  int depth = 0;
  bool inString = false;
  for (qsizetype i = 0; i < data.size(); ++i) {
    const char c = data.at(i);
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"')
      inString = true;
    else if (c == '[' || c == '{') {
      if (++depth > RLPropertyList::MaximumDepth)
        return false;
    } else if (c == ']' || c == '}')
      --depth;
  }
  return true;
}

// Same bound for XML: counts open container elements ("<dict", "<array" with any attributes or blanks, not
// self-closing) against their closing tags.
bool xmlNestingWithinLimit(const QByteArray &data)
{
  int depth = 0;
  auto isNameChar = [](char c) { return std::isalnum(uchar(c)) || c == '_' || c == '-' || c == '.' || c == ':'; };
  for (qsizetype i = 0; i + 1 < data.size(); ++i) {
    if (data.at(i) != '<')
      continue;
    const bool closing = data.at(i + 1) == '/';
    const qsizetype nameStart = i + (closing ? 2 : 1);
    qsizetype nameEnd = nameStart;
    while (nameEnd < data.size() && isNameChar(data.at(nameEnd)))
      ++nameEnd;
    const QByteArray name = data.mid(nameStart, nameEnd - nameStart);
    if (name != "dict" && name != "array")
      continue;
    if (closing) {
      --depth;
      continue;
    }
    const qsizetype close = data.indexOf('>', nameEnd);
    if (close > 0 && data.at(close - 1) == '/')
      continue; // <dict/>
    if (++depth > RLPropertyList::MaximumDepth)
      return false;
  }
  return true;
}

// libplist reads binary property lists recursively and expands shared references, so a hostile file could overflow
// the stack (deep nesting), loop (cycles) or expand a small file into billions of nodes (shared sub-trees). This scan
// walks the object table without recursion and refuses all three before libplist sees the bytes.
bool binaryStructureAcceptable(const QByteArray &data, QString *problem)
{
  constexpr quint64 MaximumExpandedNodes = 4'000'000;
  const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
  const quint64 size = quint64(data.size());
  auto readUInt = [&](quint64 offset, int width, quint64 *out) {
    if (width < 1 || width > 8 || offset > size || size - offset < quint64(width))
      return false;
    quint64 v = 0;
    for (int i = 0; i < width; ++i)
      v = (v << 8) | bytes[offset + quint64(i)];
    *out = v;
    return true;
  };
  if (size < 8 + 32) {
    *problem = QStringLiteral("the binary property list is truncated");
    return false;
  }
  const quint64 trailer = size - 32;
  const int offsetSize = bytes[trailer + 6];
  const int refSize = bytes[trailer + 7];
  quint64 count = 0, top = 0, tableOffset = 0;
  readUInt(trailer + 8, 8, &count);
  readUInt(trailer + 16, 8, &top);
  readUInt(trailer + 24, 8, &tableOffset);
  if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || count == 0 || count > size || top >= count ||
      tableOffset < 8 || tableOffset > trailer || (trailer - tableOffset) / quint64(offsetSize) < count) {
    *problem = QStringLiteral("the binary property list's trailer is damaged");
    return false;
  }
  auto objectOffset = [&](quint64 index, quint64 *out) {
    return readUInt(tableOffset + index * quint64(offsetSize), offsetSize, out) && *out >= 8 && *out < tableOffset;
  };
  // The references of a container object (empty for scalars); false when the object is damaged.
  auto children = [&](quint64 index, std::vector<quint64> *refs) {
    refs->clear();
    quint64 offset = 0;
    if (!objectOffset(index, &offset))
      return false;
    const uchar marker = bytes[offset];
    const int type = marker >> 4;
    if (type != 0xA && type != 0xC && type != 0xD)
      return true;
    quint64 n = marker & 0x0F;
    quint64 cursor = offset + 1;
    if (n == 0x0F) {
      if (cursor >= size || (bytes[cursor] >> 4) != 0x1)
        return false;
      const int width = 1 << (bytes[cursor] & 0x0F);
      if (width > 8 || !readUInt(cursor + 1, width, &n))
        return false;
      cursor += 1 + quint64(width);
    }
    const quint64 total = type == 0xD ? n * 2 : n;
    if (n > count * 2 || total > (tableOffset - cursor) / quint64(refSize) + 1)
      return false;
    refs->reserve(total);
    for (quint64 i = 0; i < total; ++i) {
      quint64 ref = 0;
      if (!readUInt(cursor + i * quint64(refSize), refSize, &ref) || ref >= count)
        return false;
      refs->push_back(ref);
    }
    return true;
  };

  // Iterative post-order walk: state 0 unseen, 1 on the current path, 2 done (with its expanded size).
  std::vector<uchar> state(count, 0);
  std::vector<quint64> expanded(count, 0);
  struct Frame
  {
    quint64 index;
    std::vector<quint64> refs;
    size_t next = 0;
    quint64 sum = 1;
  };
  std::vector<Frame> stack;
  stack.push_back({top, {}, 0, 1});
  if (!children(top, &stack.back().refs)) {
    *problem = QStringLiteral("the binary property list is damaged");
    return false;
  }
  state[top] = 1;
  while (!stack.empty()) {
    Frame &frame = stack.back();
    if (frame.next == frame.refs.size()) {
      expanded[frame.index] = frame.sum;
      state[frame.index] = 2;
      const quint64 done = frame.sum;
      stack.pop_back();
      if (!stack.empty()) {
        stack.back().sum += done;
        if (stack.back().sum > MaximumExpandedNodes) {
          *problem = QStringLiteral("the binary property list expands too far");
          return false;
        }
      }
      continue;
    }
    const quint64 child = frame.refs[frame.next++];
    if (state[child] == 1) {
      *problem = QStringLiteral("the binary property list refers to itself");
      return false;
    }
    if (state[child] == 2) {
      frame.sum += expanded[child];
      if (frame.sum > MaximumExpandedNodes) {
        *problem = QStringLiteral("the binary property list expands too far");
        return false;
      }
      continue;
    }
    if (stack.size() >= size_t(RLPropertyList::MaximumDepth)) {
      *problem = QStringLiteral("nesting deeper than %1 levels").arg(RLPropertyList::MaximumDepth);
      return false;
    }
    std::vector<quint64> refs;
    if (!children(child, &refs)) {
      *problem = QStringLiteral("the binary property list is damaged");
      return false;
    }
    state[child] = 1;
    stack.push_back({child, std::move(refs), 0, 1});
  }
  return true;
}

} // namespace

RLResult<QVariant> RLPropertyList::normalized(const QVariant &value)
{
  QString problem;
  QVariant out = normalize(value, 0, &problem);
  if (!problem.isEmpty())
    return RLFailure(RLError::cocoaError(RLPropertyListWriteInvalidError, problem));
  return out;
}

RLResult<QByteArray> RLPropertyList::dataFromValue(const QVariant &value, RLPropertyListFormat format)
{
  QString problem;
  const QVariant canonical = normalize(value, 0, &problem);
  if (problem.isEmpty() && format == RLPropertyListFormat::JSON) {
    const QJsonValue json = toJson(canonical, &problem);
    if (problem.isEmpty()) {
      if (json.isObject())
        return QJsonDocument(json.toObject()).toJson(QJsonDocument::Indented);
      if (json.isArray())
        return QJsonDocument(json.toArray()).toJson(QJsonDocument::Indented);
      // Scalars at the top: serialise inside an array and strip the brackets.
      QByteArray wrapped = QJsonDocument(QJsonArray{json}).toJson(QJsonDocument::Compact);
      return wrapped.mid(1, wrapped.size() - 2);
    }
  }
  if (problem.isEmpty()) {
    PlistPtr root(toNode(canonical, 0, &problem));
    if (root) {
      char *bytes = nullptr;
      uint32_t length = 0;
      QByteArray out;
      if (format == RLPropertyListFormat::Binary) {
        plist_to_bin(root.get(), &bytes, &length);
        out = QByteArray(bytes, qsizetype(length));
        plist_to_bin_free(bytes);
      } else {
        plist_to_xml(root.get(), &bytes, &length);
        out = QByteArray(bytes, qsizetype(length));
        plist_to_xml_free(bytes);
      }
      if (out.isEmpty())
        return RLFailure(RLError::cocoaError(RLPropertyListWriteInvalidError,
                                             QStringLiteral("the property list could not be written")));
      return out;
    }
  }
  return RLFailure(RLError::cocoaError(RLPropertyListWriteInvalidError, problem));
}

RLResult<QVariant> RLPropertyList::valueFromData(const QByteArray &data, RLPropertyListFormat *format)
{
  auto corrupt = [](const QString &why) -> RLResult<QVariant> {
    return RLFailure(RLError::cocoaError(RLPropertyListReadCorruptError, why));
  };
  // Takes over the tree libplist made (null when it could not read the data) and converts it.
  auto fromParsed = [&](plist_t raw, const QString &damaged) -> RLResult<QVariant> {
    PlistPtr root(raw);
    if (!root)
      return corrupt(damaged);
    QString problem;
    QVariant v = fromNode(root.get(), 0, &problem);
    if (!problem.isEmpty())
      return corrupt(problem);
    return v;
  };
  if (data.isEmpty())
    return corrupt(QStringLiteral("the property list is empty"));
  if (data.size() > qsizetype(std::numeric_limits<uint32_t>::max()))
    return corrupt(QStringLiteral("the property list is too large"));

  if (data.startsWith("bplist00")) {
    if (format)
      *format = RLPropertyListFormat::Binary;
    QString structureProblem;
    if (!binaryStructureAcceptable(data, &structureProblem))
      return corrupt(structureProblem);
    plist_t raw = nullptr;
    plist_from_bin(data.constData(), uint32_t(data.size()), &raw);
    return fromParsed(raw, QStringLiteral("the binary property list is damaged"));
  }

  const QByteArray trimmed = data.trimmed();
  if (trimmed.startsWith('<')) {
    if (format)
      *format = RLPropertyListFormat::XML;
    if (!xmlNestingWithinLimit(trimmed))
      return corrupt(QStringLiteral("nesting deeper than %1 levels").arg(MaximumDepth));
    // libplist wants a terminated buffer; QByteArray always has one past its size.
    plist_t raw = nullptr;
    plist_from_xml(trimmed.constData(), uint32_t(trimmed.size()), &raw);
    return fromParsed(raw, QStringLiteral("the XML property list is damaged"));
  }

  if (format)
    *format = RLPropertyListFormat::JSON;
  if (!jsonNestingWithinLimit(trimmed))
    return corrupt(QStringLiteral("nesting deeper than %1 levels").arg(MaximumDepth));
  QJsonParseError parseError;
  const bool container = trimmed.startsWith('{') || trimmed.startsWith('[');
  const QJsonDocument doc = QJsonDocument::fromJson(container ? trimmed : "[" + trimmed + "]", &parseError);
  if (parseError.error != QJsonParseError::NoError || doc.isNull())
    return corrupt(QStringLiteral("the data is not a property list: %1").arg(parseError.errorString()));
  if (doc.isObject())
    return fromJson(doc.object());
  const QJsonArray array = doc.array();
  if (!container) {
    if (array.size() != 1)
      return corrupt(QStringLiteral("the data is not a property list"));
    return fromJson(array.at(0));
  }
  return fromJson(array);
}

RLResult<QVariant> RLPropertyList::readFile(const QString &path, RLPropertyListFormat *format)
{
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    const int code = errno;
    const bool missing = !QFileInfo::exists(path);
    return RLFailure(RLError(NSCocoaErrorDomain, missing ? RLFileReadNoSuchFileError : RLFileReadUnknownError,
                             {{NSFilePathErrorKey, path},
                              {NSLocalizedDescriptionKey, file.errorString()},
                              {NSUnderlyingErrorKey, QVariant::fromValue(RLError(NSPOSIXErrorDomain, code))}}));
  }
  RLResult<QVariant> value = valueFromData(file.readAll(), format);
  if (!value)
    return RLFailure(value.error().withUserInfoValue(NSFilePathErrorKey, path));
  return value;
}

RLResult<> RLPropertyList::writeFile(const QVariant &value, const QString &path, RLPropertyListFormat format,
                                     mode_t permissions)
{
  const RLResult<QByteArray> data = dataFromValue(value, format);
  if (!data)
    return RLFailure(data.error().withUserInfoValue(NSFilePathErrorKey, path));
  RLResult<> written = RLWriteFileAtomically(path, *data, RLWriteMode::Replace, permissions);
  if (!written) {
    // Reported as the platform's save failure, with the system's error underneath.
    const RLError &cause = written.error();
    return RLFailure(RLError(
        NSCocoaErrorDomain, RLFileWriteUnknownError,
        {{NSFilePathErrorKey, path},
         {NSLocalizedDescriptionKey,
          QStringLiteral("“%1” could not be saved: %2").arg(QFileInfo(path).fileName(), cause.localizedDescription())},
         {NSUnderlyingErrorKey, QVariant::fromValue(RLError(NSPOSIXErrorDomain, cause.code()))}}));
  }
  return {};
}

} // namespace velmora
