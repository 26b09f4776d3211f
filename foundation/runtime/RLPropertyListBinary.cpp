// The binary property-list format ("bplist00"), read and written here rather than by a general library: every
// offset, reference, length and type is checked against the buffer before it is used, nesting is bounded, stored
// objects may be shared but never contain themselves, and numbers and dates keep their full range.

#include "foundation/runtime/RLPropertyList.h"
#include "foundation/runtime/RLPropertyList_p.h"

#include "foundation/core/RLReferenceDate.h"

#include <QDateTime>
#include <QHash>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace velmora::plistcodec {

namespace {

// Reads the trailer first, then decodes objects on demand, starting from the top object and
// recursing into containers. Decoded objects are kept in m_seen by index. The first problem found
// is stored in *m_problem, and every caller stops as soon as that string is non-empty.
class BinaryReader
{
public:
  BinaryReader(const QByteArray &data, QString *problem)
      : m_bytes(reinterpret_cast<const uchar *>(data.constData())), m_size(quint64(data.size())), m_problem(problem)
  {}

  QVariant read()
  {
    // Smallest possible input is 42 bytes: the 8-byte header, one object byte, one offset-table
    // byte and the 32-byte trailer.
    if (m_size < 8 + 1 + 1 + 32)
      return fail(QStringLiteral("the binary property list is truncated"));
    // Trailer layout: six unused bytes, the offset width at 6, the reference width at 7, then
    // three 8-byte fields at 8, 16 and 24 for the object count, the top object and the
    // offset-table position.
    const quint64 trailer = m_size - 32;
    m_offsetSize = m_bytes[trailer + 6];
    m_refSize = m_bytes[trailer + 7];
    const quint64 count = uintAt(trailer + 8, 8);
    const quint64 top = uintAt(trailer + 16, 8);
    m_tableOffset = uintAt(trailer + 24, 8);
    // Widths of 1 to 8 keep every uintAt read within eight bytes. The table must start after the
    // header and one object byte, and must hold `count` entries before the trailer. Dividing
    // rather than multiplying avoids overflow. For example, trailer at 100, table at 90 and width
    // 2 leave room for 5 entries, so a count of 6 is refused.
    if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8 || count == 0 || top >= count ||
        m_tableOffset < 9 || m_tableOffset > trailer || (trailer - m_tableOffset) / quint64(m_offsetSize) < count)
      return fail(QStringLiteral("the binary property list's trailer is damaged"));
    m_count = count;
    QVariant root = object(top, 0);
    // A failure deep in the tree can still hand back partial values, so the root is only returned
    // when no problem was recorded.
    return m_problem->isEmpty() ? root : QVariant();
  }

private:
  // What is known of an object reached before: being read (on the current path) or read, with its value and the
  // number of values it expands to. Kept for reached objects only, which MaximumNodes bounds.
  struct Seen
  {
    // False while the object is still being decoded, meaning it lies on the current path; meeting
    // it again in that state is a cycle.
    bool done = false;
    // Number of values this object produced, itself included, so that each reuse charges the same
    // amount to m_nodes.
    quint64 expanded = 0;
    QVariant value;
  };

  // Keeps only the first reason, and returns an invalid QVariant so callers can return the result
  // directly.
  QVariant fail(const QString &why)
  {
    if (m_problem->isEmpty())
      *m_problem = why;
    return {};
  }
  QVariant damaged(quint64 index, const QString &why)
  {
    return fail(QStringLiteral("the binary property list is damaged: object %1 %2").arg(index).arg(why));
  }

  // Big-endian unsigned integer of 1 to 8 bytes; the caller has checked the bounds.
  quint64 uintAt(quint64 offset, int width) const
  {
    // For example, bytes 01 02 read with width 2 give 0x0102, which is 258.
    quint64 v = 0;
    for (int i = 0; i < width; ++i)
      v = (v << 8) | m_bytes[offset + quint64(i)];
    return v;
  }
  // Whether `length` bytes at `offset` lie inside the object area (before the offset table).
  bool inObjects(quint64 offset, quint64 length) const
  {
    // Written as a subtraction so that offset + length cannot overflow. With the table at 100,
    // offset 98 and length 2 fit, but length 3 does not.
    return offset <= m_tableOffset && m_tableOffset - offset >= length;
  }

  // The length of a string, data or container whose marker is at `offset`; *cursor moves past the length.
  bool lengthOf(quint64 offset, quint64 *cursor, quint64 *length)
  {
    *length = m_bytes[offset] & 0x0F;
    *cursor = offset + 1;
    // A low nibble below 15 is the length itself; 0x0F means an integer object follows that holds
    // the length.
    if (*length != 0x0F)
      return true;
    // The byte after the marker must be an integer marker (0x1n), whose low nibble n gives a width
    // of 2^n.
    if (!inObjects(*cursor, 1) || (m_bytes[*cursor] >> 4) != 0x1)
      return false;
    const int width = 1 << (m_bytes[*cursor] & 0x0F);
    // Sixteen-byte lengths are refused, so the length fits in a quint64.
    if (width > 8 || !inObjects(*cursor + 1, quint64(width)))
      return false;
    *length = uintAt(*cursor + 1, width);
    *cursor += 1 + quint64(width);
    return true;
  }

  QVariant object(quint64 index, int depth)
  {
    // A shared object is decoded once. Meeting it again while it is still on the path is refused
    // as self-reference. Meeting it after it is done returns the stored value, but still adds its
    // full expansion to m_nodes, so heavy sharing cannot produce more than MaximumNodes values.
    if (const auto seen = m_seen.constFind(index); seen != m_seen.constEnd()) {
      if (!seen->done)
        return fail(QStringLiteral("the binary property list refers to itself"));
      m_nodes += seen->expanded;
      if (m_nodes > MaximumNodes)
        return fail(QStringLiteral("the binary property list expands too far"));
      return seen->value;
    }
    // Depth is checked only for objects not yet decoded; a reused object was already checked when
    // it was first decoded.
    if (depth > RLPropertyList::MaximumDepth)
      return fail(QStringLiteral("nesting deeper than %1 levels").arg(RLPropertyList::MaximumDepth));
    // The count before decoding; the difference afterwards is this object's expansion. A
    // dictionary with one key and one string value expands to 3.
    const quint64 before = m_nodes;
    if (++m_nodes > MaximumNodes)
      return fail(QStringLiteral("the binary property list expands too far"));
    // A placeholder with done false marks the object as on the current path.
    m_seen.insert(index, Seen());
    QVariant value = decode(index, depth);
    if (!m_problem->isEmpty())
      return {};
    m_seen.insert(index, Seen{true, m_nodes - before, value});
    return value;
  }

  QVariant decode(quint64 index, int depth)
  {
    // Callers guarantee index < m_count: the top object is checked in read() and container
    // references in refAt. The table holds m_count entries, so this read stays inside the buffer.
    const quint64 offset = uintAt(m_tableOffset + index * quint64(m_offsetSize), m_offsetSize);
    // An offset below 8 would point into the header.
    if (offset < 8 || offset >= m_tableOffset)
      return damaged(index, QStringLiteral("lies outside the object area"));
    const uchar marker = m_bytes[offset];
    switch (marker >> 4) {
    case 0x0:
      // Only false (0x08) and true (0x09) are accepted in this group; null and fill markers are
      // refused.
      if (marker == 0x08 || marker == 0x09)
        return marker == 0x09;
      return damaged(index, QStringLiteral("has an unknown type"));
    case 0x1:
      return integer(index, offset);
    case 0x2: {
      // Marker 0x22 means a 4-byte float and 0x23 an 8-byte double. The big-endian bits are
      // reassembled and then reinterpreted with memcpy.
      const int width = 1 << (marker & 0x0F);
      if ((width != 4 && width != 8) || !inObjects(offset + 1, quint64(width)))
        return damaged(index, QStringLiteral("is a damaged real number"));
      if (width == 4) {
        const quint32 bits = quint32(uintAt(offset + 1, 4));
        float f = 0;
        std::memcpy(&f, &bits, sizeof f);
        return double(f);
      }
      const quint64 bits = uintAt(offset + 1, 8);
      double d = 0;
      std::memcpy(&d, &bits, sizeof d);
      return d;
    }
    // A date is always marker 0x33 followed by an 8-byte double counting seconds from the
    // reference date.
    case 0x3: {
      if (marker != 0x33 || !inObjects(offset + 1, 8))
        return damaged(index, QStringLiteral("is a damaged date"));
      const quint64 bits = uintAt(offset + 1, 8);
      double seconds = 0;
      std::memcpy(&seconds, &bits, sizeof seconds);
      const std::optional<QDateTime> date = RLDateFromReferenceSeconds(seconds);
      if (!date)
        return damaged(index, QStringLiteral("is a date outside the years 1 to 9999"));
      return *date;
    }
    case 0x4:
    case 0x5:
    case 0x6: {
      quint64 cursor = 0, length = 0;
      // 0x4 is data and 0x5 one byte per character; 0x6 is big-endian UTF-16, two bytes per unit.
      const quint64 unit = (marker >> 4) == 0x6 ? 2 : 1;
      // Checking length against m_tableOffset first keeps length * unit from overflowing before
      // the bounds check.
      if (!lengthOf(offset, &cursor, &length) || length > m_tableOffset || !inObjects(cursor, length * unit))
        return damaged(index, QStringLiteral("is longer than the data"));
      const char *start = reinterpret_cast<const char *>(m_bytes + cursor);
      if ((marker >> 4) == 0x4)
        return QByteArray(start, qsizetype(length));
      if ((marker >> 4) == 0x5)
        return QString::fromLatin1(start, qsizetype(length));
      QString text(qsizetype(length), Qt::Uninitialized);
      for (quint64 i = 0; i < length; ++i)
        text[qsizetype(i)] = QChar(char16_t(uintAt(cursor + 2 * i, 2)));
      return text;
    }
    case 0x8: {
      // A keyed archive's reference, read as {"CF$UID": n}.
      const int width = (marker & 0x0F) + 1;
      // The width is the low nibble plus one; widths above 8 are refused.
      if (width > 8 || !inObjects(offset + 1, quint64(width)))
        return damaged(index, QStringLiteral("is a damaged reference"));
      const quint64 uid = uintAt(offset + 1, width);
      // Values above the signed 64-bit range are refused so the value fits the qint64 stored under
      // "CF$UID".
      if (uid > quint64(std::numeric_limits<qint64>::max()))
        return damaged(index, QStringLiteral("is a reference out of range"));
      return QVariantMap{{QStringLiteral("CF$UID"), QVariant::fromValue<qint64>(qint64(uid))}};
    }
    case 0xA:
    case 0xC:
    case 0xD:
      // 0xA is an array and 0xD a dictionary; a set (0xC) is read as a list.
      return container(index, offset, marker >> 4 == 0xD, depth);
    default:
      return damaged(index, QStringLiteral("has an unknown type"));
    }
  }

  QVariant integer(quint64 index, quint64 offset)
  {
    // The width is 2^nibble, so a nibble up to 15 could ask for 32768 bytes; anything over 16 is
    // refused.
    const int width = 1 << (m_bytes[offset] & 0x0F);
    if (width > 16 || !inObjects(offset + 1, quint64(width)))
      return damaged(index, QStringLiteral("is a damaged integer"));
    // One, two and four bytes are unsigned, eight are signed, sixteen are a signed 128-bit number of which the range
    // from the smallest signed to the largest unsigned 64-bit value is kept.
    if (width < 8)
      return QVariant::fromValue<qint64>(qint64(uintAt(offset + 1, width)));
    if (width == 8)
      return QVariant::fromValue<qint64>(qint64(uintAt(offset + 1, 8)));
    // A 16-byte integer is read as two 8-byte halves. A high half of zero is a non-negative value.
    // A high half of all ones with the low half's sign bit set is a negative qint64; for example,
    // -1 is all ones in both halves.
    const quint64 high = uintAt(offset + 1, 8);
    const quint64 low = uintAt(offset + 9, 8);
    if (high == 0)
      return low > quint64(std::numeric_limits<qint64>::max()) ? QVariant::fromValue<quint64>(low)
                                                               : QVariant::fromValue<qint64>(qint64(low));
    if (high == ~quint64(0) && qint64(low) < 0)
      return QVariant::fromValue<qint64>(qint64(low));
    return damaged(index, QStringLiteral("is an integer beyond 64 bits"));
  }

  QVariant container(quint64 index, quint64 offset, bool dictionary, int depth)
  {
    quint64 cursor = 0, n = 0;
    // Bounding n by twice the object count keeps the reference-count arithmetic below far from
    // overflow, since m_count is limited by the buffer size.
    if (!lengthOf(offset, &cursor, &n) || n > m_count * 2)
      return damaged(index, QStringLiteral("is a container of damaged length"));
    const quint64 refs = dictionary ? n * 2 : n;
    if (!inObjects(cursor, refs * quint64(m_refSize)))
      return damaged(index, QStringLiteral("is a container longer than the data"));
    // Reads reference i from the container's list and accepts it only if it names an existing
    // object.
    auto refAt = [&](quint64 i, quint64 *out) {
      *out = uintAt(cursor + i * quint64(m_refSize), m_refSize);
      return *out < m_count;
    };
    if (!dictionary) {
      QVariantList list;
      list.reserve(qsizetype(n));
      for (quint64 i = 0; i < n; ++i) {
        quint64 ref = 0;
        if (!refAt(i, &ref))
          return damaged(index, QStringLiteral("refers to an object that does not exist"));
        list.append(object(ref, depth + 1));
        if (!m_problem->isEmpty())
          return {};
      }
      return list;
    }
    QVariantMap map;
    for (quint64 i = 0; i < n; ++i) {
      quint64 keyRef = 0, valueRef = 0;
      // A dictionary stores n key references followed by n value references.
      if (!refAt(i, &keyRef) || !refAt(n + i, &valueRef))
        return damaged(index, QStringLiteral("refers to an object that does not exist"));
      const QVariant key = object(keyRef, depth + 1);
      if (!m_problem->isEmpty())
        return {};
      // Only string keys are accepted.
      if (key.typeId() != QMetaType::QString)
        return damaged(index, QStringLiteral("has a key that is no string"));
      const QString name = key.toString();
      if (name.contains(QChar(0)))
        return damaged(index, QStringLiteral("has a key holding a NUL character"));
      QVariant value = object(valueRef, depth + 1);
      if (!m_problem->isEmpty())
        return {};
      // With a repeated key, the later value replaces the earlier one.
      map.insert(name, value);
    }
    return map;
  }

  const uchar *m_bytes;
  quint64 m_size;
  QString *m_problem;
  int m_offsetSize = 0;
  int m_refSize = 0;
  quint64 m_tableOffset = 0;
  quint64 m_count = 0;
  // Values produced so far, with reused objects counted again for every reuse.
  quint64 m_nodes = 0;
  QHash<quint64, Seen> m_seen;
};

// --- writing ---------------------------------------------------------------------------------------------------

void appendBigEndian(QByteArray *out, quint64 v, int width)
{
  // Most significant byte first. Only the low `width` bytes are written, so 0x0102 with width 2
  // gives 01 02.
  for (int i = width - 1; i >= 0; --i)
    out->append(char((v >> (8 * i)) & 0xFF));
}

// A marker byte and the eight big-endian bytes of a double (reals and dates).
void appendDouble(QByteArray *out, char marker, double value)
{
  // The double's bits are copied and written big-endian, matching how the reader reassembles them.
  quint64 bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  out->append(marker);
  appendBigEndian(out, bits, 8);
}

int widthFor(quint64 v)
{
  // Smallest of 1, 2, 4 or 8 bytes that holds v; for example, 300 needs 2.
  return v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : v <= 0xFFFFFFFFULL ? 4 : 8;
}

int log2Width(int width)
{
  // Turns a byte width into the exponent stored in a marker's low nibble; 16 bytes gives 4.
  return width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : width == 8 ? 3 : 4;
}

void appendMarkerWithLength(QByteArray *out, uchar type, quint64 length)
{
  // Lengths below 15 fit in the marker's nibble. Longer ones get 0x0F plus an integer object, so a
  // 20-character ASCII string starts 0x5F 0x10 0x14.
  if (length < 0x0F) {
    out->append(char((type << 4) | uchar(length)));
    return;
  }
  out->append(char((type << 4) | 0x0F));
  const int width = widthFor(length);
  out->append(char(0x10 | log2Width(width)));
  appendBigEndian(out, length, width);
}

class BinaryWriter
{
public:
  explicit BinaryWriter(QString *problem) : m_problem(problem) {}

  QByteArray write(const QVariant &root)
  {
    // countOf counts every key and every dictionary value, including null values that add() skips.
    // The result is therefore never lower than the number of objects written, and the reference
    // width chosen from it is always wide enough.
    const quint64 count = countOf(root);
    m_refSize = widthFor(count);
    add(root);
    if (!m_problem->isEmpty())
      return {};
    // Objects go out in index order right after the header, and each one's offset is recorded for
    // the table.
    QByteArray out = "bplist00";
    std::vector<quint64> offsets;
    offsets.reserve(m_objects.size());
    for (const QByteArray &object : m_objects) {
      offsets.push_back(quint64(out.size()));
      out += object;
    }
    const quint64 tableOffset = quint64(out.size());
    // Every object offset is below the table offset, so this width fits them all.
    const int offsetSize = widthFor(tableOffset);
    for (quint64 offset : offsets)
      appendBigEndian(&out, offset, offsetSize);
    // The trailer matches what BinaryReader::read expects. The top object is index 0 because add()
    // gives the root the first slot.
    out.append(QByteArray(6, '\0'));
    out.append(char(offsetSize));
    out.append(char(m_refSize));
    appendBigEndian(&out, quint64(m_objects.size()), 8);
    appendBigEndian(&out, 0, 8);
    appendBigEndian(&out, tableOffset, 8);
    return out;
  }

private:
  static quint64 countOf(const QVariant &value)
  {
    quint64 n = 1;
    if (value.typeId() == QMetaType::QVariantList) {
      for (const QVariant &item : value.toList())
        n += countOf(item);
    } else if (value.typeId() == QMetaType::QVariantMap) {
      const QVariantMap map = value.toMap();
      for (auto it = map.begin(); it != map.end(); ++it)
        n += 1 + countOf(it.value());
    }
    return n;
  }

  // Stores `value` (children first for containers, after the container's own slot) and answers its index.
  quint64 add(const QVariant &value)
  {
    // The slot is claimed before any children are added, so a container's index comes before
    // theirs. Its bytes are filled in at the end, once the children's indexes are known. Nothing
    // is shared: each value, repeated keys included, becomes its own object.
    const quint64 index = quint64(m_objects.size());
    m_objects.append(QByteArray());
    QByteArray out;
    switch (value.typeId()) {
    case QMetaType::Bool:
      out.append(char(value.toBool() ? 0x09 : 0x08));
      break;
    case QMetaType::LongLong: {
      const qint64 v = value.toLongLong();
      // Negative numbers always take 8 bytes, because the reader treats widths below 8 as
      // unsigned. For example, 300 is written as 0x11 01 2C.
      const int width = v < 0 ? 8 : widthFor(quint64(v));
      out.append(char(0x10 | log2Width(width)));
      appendBigEndian(&out, quint64(v), width);
      break;
    }
    case QMetaType::ULongLong:
      // An unsigned value is written as a 16-byte integer with a zero high half, which the reader
      // turns back into a quint64 when it exceeds the signed range.
      out.append(char(0x14));
      appendBigEndian(&out, 0, 8);
      appendBigEndian(&out, value.toULongLong(), 8);
      break;
    case QMetaType::Double:
      appendDouble(&out, 0x23, value.toDouble());
      break;
    case QMetaType::QDateTime:
      appendDouble(&out, 0x33, RLReferenceSecondsFromDate(value.toDateTime()));
      break;
    case QMetaType::QByteArray: {
      const QByteArray bytes = value.toByteArray();
      appendMarkerWithLength(&out, 0x4, quint64(bytes.size()));
      out += bytes;
      break;
    }
    case QMetaType::QString: {
      const QString text = value.toString();
      // ASCII-only text is stored one byte per character. Anything else is stored as big-endian
      // UTF-16, with its length counted in code units, which is what text.size() gives.
      bool ascii = true;
      for (QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
      if (ascii) {
        appendMarkerWithLength(&out, 0x5, quint64(text.size()));
        out += text.toLatin1();
      } else {
        appendMarkerWithLength(&out, 0x6, quint64(text.size()));
        for (QChar c : text)
          appendBigEndian(&out, c.unicode(), 2);
      }
      break;
    }
    case QMetaType::QVariantList: {
      const QVariantList list = value.toList();
      std::vector<quint64> refs;
      refs.reserve(size_t(list.size()));
      for (const QVariant &item : list) {
        // Nulls are refused inside arrays; inside dictionaries they are skipped. write() checks
        // the problem string before it produces any output.
        if (!item.isValid()) {
          *m_problem = QStringLiteral("arrays cannot hold null");
          return 0;
        }
        refs.push_back(add(item));
      }
      appendMarkerWithLength(&out, 0xA, quint64(refs.size()));
      for (quint64 ref : refs)
        appendBigEndian(&out, ref, m_refSize);
      break;
    }
    case QMetaType::QVariantMap: {
      const QVariantMap map = value.toMap();
      std::vector<quint64> keys, values;
      for (auto it = map.begin(); it != map.end(); ++it) {
        if (!it.value().isValid())
          continue;
        // A NUL is refused in keys, matching the reader's check.
        if (it.key().contains(QChar(0))) {
          *m_problem = QStringLiteral("dictionary keys cannot hold NUL");
          return 0;
        }
        // Keys and values are added alternately, but the body lists all keys first and then all
        // values, the layout the reader expects.
        keys.push_back(add(it.key()));
        values.push_back(add(it.value()));
      }
      appendMarkerWithLength(&out, 0xD, quint64(keys.size()));
      for (quint64 ref : keys)
        appendBigEndian(&out, ref, m_refSize);
      for (quint64 ref : values)
        appendBigEndian(&out, ref, m_refSize);
      break;
    }
    default:
      *m_problem = unsupportedValueProblem(value);
      return 0;
    }
    // The body replaces the placeholder claimed at the start.
    m_objects[qsizetype(index)] = out;
    return index;
  }

  QString *m_problem;
  // Set from countOf in write() before any reference is written.
  int m_refSize = 1;
  QList<QByteArray> m_objects;
};

} // namespace

QVariant readBinary(const QByteArray &data, QString *problem)
{
  return BinaryReader(data, problem).read();
}

QByteArray writeBinary(const QVariant &value, QString *problem)
{
  return BinaryWriter(problem).write(value);
}

} // namespace velmora::plistcodec
