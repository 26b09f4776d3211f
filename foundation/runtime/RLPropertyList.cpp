/*
 * Converts between QVariant trees and property-list bytes in XML, binary or JSON form, and reads
 * and writes them as files. Values are first normalized into a closed set of types: invalid for
 * null, bool, qint64, quint64 only above the signed range, double, QString, QByteArray, UTC
 * QDateTime, QVariantList and QVariantMap. toJson and the plistcodec writers then consume only
 * that set. Reading picks the format from the leading bytes and maps JSON back to the same types.
 * Files are read through a bounded, non-blocking read of a regular file and written by atomic
 * replacement, with the path added to errors.
 */
#include "foundation/runtime/RLPropertyList.h"
#include "foundation/core/RLAtomicFile.h"
#include "foundation/core/RLFileDescriptor.h"
#include "foundation/core/RLStringUtils.h"
#include "foundation/core/RLVariantTypes.h"
#include "foundation/runtime/RLPropertyList_p.h"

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

// Errors travel through `problem`: callers pass it empty, and any non-empty text means stop and
// discard the result. That is why the recursive cases check it after every child. Depth counts
// container levels, starting from 0 at the top.
QVariant normalize(const QVariant &value, int depth, QString *problem)
{
  if (depth > RLPropertyList::MaximumDepth) {
    *problem = QStringLiteral("nesting deeper than %1 levels").arg(RLPropertyList::MaximumDepth);
    return {};
  }
  if (!value.isValid() || value.typeId() == QMetaType::Nullptr)
    return QVariant();
  // Signed integers of any width widen to qint64. Unsigned ones become qint64 when they fit and
  // stay quint64 otherwise: a quint32 of 5 gives qint64 5, while a quint64 of 2^63 stays quint64.
  if (RLIsIntegerTypeId(value.typeId())) {
    if (!RLIsUnsignedIntegerTypeId(value.typeId()))
      return QVariant::fromValue<qint64>(value.toLongLong());
    const quint64 v = value.toULongLong();
    if (v > quint64(std::numeric_limits<qint64>::max()))
      return QVariant::fromValue<quint64>(v);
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
    // Dates are kept in UTC so that every writer sees a single time spec.
    return dt.toUTC();
  }
  case QMetaType::QDate: {
    const QDate d = value.toDate();
    if (!d.isValid()) {
      *problem = QStringLiteral("invalid date");
      return {};
    }
    // A bare date becomes midnight UTC of that day.
    return d.startOfDay(Qt::UTC);
  }
  case QMetaType::QUrl:
    // A URL is kept as its text.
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
    // A hash is copied into a map, so its keys come out in the map's sorted order like every other
    // dictionary.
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
    // The JSON forms become plain variants and are normalized again at the same depth, since no
    // container level was added.
    return normalize(plain, depth, problem);
  }
  default:
    break;
  }
  *problem = QStringLiteral("values of type %1 have no property-list form").arg(RLPlainTypeName(value.typeName()));
  return {};
}

// --- JSON ---------------------------------------------------------------------------------------------------------

QJsonValue toJson(const QVariant &value, QString *problem)
{
  // Expects normalized input; an invalid value becomes JSON null.
  switch (value.typeId()) {
  case QMetaType::UnknownType:
    return QJsonValue(QJsonValue::Null);
  case QMetaType::Bool:
    return value.toBool();
  case QMetaType::LongLong:
    return value.toLongLong();
  case QMetaType::ULongLong:
    // JSON as Qt reads and writes it holds no integer beyond the signed range exactly.
    *problem = QStringLiteral("JSON has no exact form for the integer %1").arg(value.toULongLong());
    return {};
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
    // Data has no JSON type, so it is written as Base64 text and reads back as a string.
    return QString::fromLatin1(value.toByteArray().toBase64());
  case QMetaType::QDateTime:
    // Dates likewise become UTC ISO 8601 text with milliseconds and read back as strings.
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
  // Counts only brackets outside string literals. Inside a string, a backslash skips the next
  // character, so an escaped quote does not end the string. For example, [["a[b"]] peaks at depth
  // 2, because the bracket inside the string is ignored.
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

} // namespace

// Public form of normalize, which reports any problem as RLPropertyListWriteInvalidError.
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
  // For JSON, a conversion problem skips the block below and falls through to the failure at the
  // end.
  if (problem.isEmpty() && format == RLPropertyListFormat::JSON) {
    const QJsonValue json = toJson(canonical, &problem);
    if (problem.isEmpty()) {
      if (json.isObject())
        return QJsonDocument(json.toObject()).toJson(QJsonDocument::Indented);
      if (json.isArray())
        return QJsonDocument(json.toArray()).toJson(QJsonDocument::Indented);
      // Scalars at the top: serialise inside an array and strip the brackets.
      QByteArray wrapped = QJsonDocument(QJsonArray{json}).toJson(QJsonDocument::Compact);
      // For example, the number 5 is written as [5] and trimmed back to 5.
      return wrapped.mid(1, wrapped.size() - 2);
    }
  }
  if (problem.isEmpty()) {
    // Binary output is written only when asked for; every other non-JSON format goes to XML.
    QByteArray out = format == RLPropertyListFormat::Binary ? plistcodec::writeBinary(canonical, &problem)
                                                            : plistcodec::writeXml(canonical, &problem);
    if (problem.isEmpty())
      return out;
  }
  return RLFailure(RLError::cocoaError(RLPropertyListWriteInvalidError, problem));
}

RLResult<QVariant> RLPropertyList::valueFromData(const QByteArray &data, RLPropertyListFormat *format)
{
  auto corrupt = [](const QString &why) -> RLResult<QVariant> {
    return RLFailure(RLError::cocoaError(RLPropertyListReadCorruptError, why));
  };
  // Empty input is refused before any format is guessed.
  if (data.isEmpty())
    return corrupt(QStringLiteral("the property list is empty"));

  // The binary signature is checked on the untrimmed bytes, while XML and JSON are recognised
  // after surrounding whitespace is trimmed.
  if (data.startsWith("bplist00")) {
    if (format)
      *format = RLPropertyListFormat::Binary;
    QString problem;
    QVariant value = plistcodec::readBinary(data, &problem);
    if (!problem.isEmpty())
      return corrupt(problem);
    return value;
  }

  const QByteArray trimmed = data.trimmed();
  if (trimmed.startsWith('<')) {
    if (format)
      *format = RLPropertyListFormat::XML;
    QString problem;
    QVariant value = plistcodec::readXml(trimmed, &problem);
    if (!problem.isEmpty())
      return corrupt(problem);
    return value;
  }

  if (format)
    *format = RLPropertyListFormat::JSON;
  // The nesting bound runs before the parser, so the parser is never handed input nested deeper
  // than MaximumDepth.
  if (!jsonNestingWithinLimit(trimmed))
    return corrupt(QStringLiteral("nesting deeper than %1 levels").arg(MaximumDepth));
  QJsonParseError parseError;
  const bool container = trimmed.startsWith('{') || trimmed.startsWith('[');
  // A top-level scalar is parsed inside brackets and must then be the only element. For example,
  // "1, 2" becomes [1, 2], which has two elements and is refused.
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

RLResult<QByteArray> RLPropertyList::readFileData(const QString &path, qsizetype maximumBytes)
{
  // Builds the Cocoa file-read error with the path, a readable reason and the POSIX code
  // underneath.
  auto failure = [&](qint64 code, int posixCode, const QString &why) -> RLResult<QByteArray> {
    return RLFailure(
        RLError(NSCocoaErrorDomain, code,
                {{NSFilePathErrorKey, path},
                 {NSLocalizedDescriptionKey,
                  QStringLiteral("The file “%1” could not be read: %2").arg(QFileInfo(path).fileName(), why)},
                 {NSUnderlyingErrorKey, QVariant::fromValue(RLError(NSPOSIXErrorDomain, posixCode))}}));
  };
  // Non-blocking, so that a FIFO or device in the file's place cannot stall the opening; then regular files only.
  const QByteArray name = QFile::encodeName(path);
  int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOATIME);
  // O_NOATIME is refused with EPERM when the caller does not own the file, so the open is retried
  // without it.
  if (fd < 0 && errno == EPERM)
    fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int code = errno;
    return failure(code == ENOENT ? RLFileReadNoSuchFileError : RLFileReadUnknownError, code,
                   QString::fromLocal8Bit(std::strerror(code)));
  }
  const RLFileDescriptor file(fd);
  struct stat st = {};
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    return failure(RLFileReadUnknownError, code, QString::fromLocal8Bit(std::strerror(code)));
  }
  // Directories, FIFOs, sockets and devices are refused even though the open succeeded.
  if (!S_ISREG(st.st_mode))
    return failure(RLFileReadUnknownError, EINVAL, QStringLiteral("it is not a regular file"));
  const auto tooLarge = [&] {
    return failure(RLFileReadTooLargeError, EFBIG, QStringLiteral("it is larger than %1 bytes").arg(maximumBytes));
  };
  // A file whose reported size is already over the limit is refused before any buffer is made.
  if (st.st_size > maximumBytes)
    return tooLarge();
  // The size can change while reading: read at most one byte past the limit to notice growth.
  QByteArray data(qsizetype(st.st_size) + 1 > maximumBytes ? maximumBytes + 1 : qsizetype(st.st_size) + 1,
                  Qt::Uninitialized);
  // The buffer starts one byte past the reported size, capped at maximumBytes + 1, so one read can
  // reach the end and the next returns 0. With a size of 100 and a limit of 1000 it holds 101
  // bytes. If the file grew, the buffer doubles to 202 and onward up to 1001, and filling all 1001
  // bytes means the file is too large. A reported size of 0 starts from 1 byte and grows the same
  // way.
  qsizetype filled = 0;
  for (;;) {
    if (filled == data.size()) {
      if (filled > maximumBytes)
        return tooLarge();
      data.resize(std::min<qsizetype>(maximumBytes + 1, data.size() * 2));
    }
    const ssize_t n = ::read(fd, data.data() + filled, size_t(data.size() - filled));
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      const int code = errno;
      return failure(RLFileReadUnknownError, code, QString::fromLocal8Bit(std::strerror(code)));
    }
    if (n == 0)
      break;
    filled += n;
  }
  if (filled > maximumBytes)
    return tooLarge();
  // Drops the spare byte and any space the reads did not fill.
  data.truncate(filled);
  return data;
}

RLResult<QVariant> RLPropertyList::readFile(const QString &path, RLPropertyListFormat *format)
{
  // Files are capped at MaximumFileBytes. Read errors pass through unchanged, while parse errors
  // gain the path.
  const RLResult<QByteArray> data = readFileData(path, MaximumFileBytes);
  if (!data)
    return RLFailure(data.error());
  RLResult<QVariant> value = valueFromData(*data, format);
  if (!value)
    return RLFailure(value.error().withUserInfoValue(NSFilePathErrorKey, path));
  return value;
}

RLResult<> RLPropertyList::writeFile(const QVariant &value, const QString &path, RLPropertyListFormat format,
                                     mode_t permissions)
{
  // The value is serialised before the file is touched, so an unrepresentable value returns here
  // without writing anything.
  const RLResult<QByteArray> data = dataFromValue(value, format);
  if (!data)
    return RLFailure(data.error().withUserInfoValue(NSFilePathErrorKey, path));
  RLResult<> written = RLWriteFileAtomically(path, *data, RLWriteMode::Replace, permissions);
  if (!written) {
    // Reported as the platform's save failure, with the system's error underneath.
    const RLError &cause = written.error();
    // The write error's code is carried as the underlying error under NSPOSIXErrorDomain, and its
    // description becomes part of the message.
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
