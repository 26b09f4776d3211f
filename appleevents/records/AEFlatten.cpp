// The flattened form of a record, as it travels between processes:
//
//   message := "VAED" u16 version u16 reserved(0) desc       (nothing may follow)
//   desc    := u32 type u8 kind u32 length content[length]
//   content := bytes                                          kind 0
//            | u32 count desc*count                          kind 1 (list)
//            | u32 count (u32 key desc)*count                kind 2 (record)
//            | u32 count (u32 key desc)*count                kind 3 (event: attributes,
//              u32 count (u32 key desc)*count                         then parameters)
//
// All integers are little-endian. The reader checks every size and count against the bytes that remain, so a
// message from another process can neither overflow nor make the reader reserve memory it does not hold.

#include "appleevents/records/AEDataModel.h"

#include <QtEndian>

namespace velmora {

namespace {

// Bounds the recursion of readDesc and readKeyed: a message nested more than 64 levels deep is
// refused as corrupt instead of being followed.
constexpr int kMaximumDepth = 64;
// The message header is "VAED" (4 bytes), the u16 version and the u16 reserved field, so 4 + 2 + 2
// = 8 bytes come before the top record.
constexpr qsizetype kHeaderSize = 8;
// A record header is the u32 type, the u8 kind and the u32 length (4 + 1 + 4 = 9 bytes). It is
// also the smallest size any record can take, which the count checks rely on.
constexpr qsizetype kDescHeaderSize = 9;

void putU32(QByteArray &out, quint32 value)
{
  char b[4];
  qToLittleEndian(value, b);
  out.append(b, 4);
}

void putU16(QByteArray &out, quint16 value)
{
  char b[2];
  qToLittleEndian(value, b);
  out.append(b, 2);
}

void writeContent(const AEDesc &desc, QByteArray &out);

// The length of the content is not known until the content is written. So a zero placeholder goes
// out first and is patched afterwards, which lets nested records be written in one pass. A record
// without data is written as kind Bytes with length 0, which makes 9 bytes in all.
void writeDesc(const AEDesc &desc, QByteArray &out)
{
  putU32(out, desc.descriptorType);
  const AEDescNode::Kind kind = desc.dataHandle ? desc.dataHandle->kind : AEDescNode::Bytes;
  out.append(char(kind));
  const qsizetype lengthAt = out.size();
  putU32(out, 0);
  const qsizetype start = out.size();
  writeContent(desc, out);
  // The length is patched through the saved offset rather than a saved pointer, because appending
  // the content may have reallocated out.
  qToLittleEndian(quint32(out.size() - start), out.data() + lengthAt);
}

// Record items and both halves of an event share this layout: a count, then a key and a full
// record for each item.
void writeKeyed(const QList<AEKeyDesc> &items, QByteArray &out)
{
  putU32(out, quint32(items.size()));
  for (const AEKeyDesc &item : items) {
    putU32(out, item.descKey);
    writeDesc(item.descContent, out);
  }
}

// Event attributes are written before parameters. readDesc reads them in that same order, so the
// two must change together.
void writeContent(const AEDesc &desc, QByteArray &out)
{
  if (!desc.dataHandle)
    return;
  const AEDescNode &node = *desc.dataHandle;
  switch (node.kind) {
  case AEDescNode::Bytes:
    out.append(node.bytes);
    break;
  case AEDescNode::List:
    putU32(out, quint32(node.listItems.size()));
    for (const AEDesc &item : node.listItems)
      writeDesc(item, out);
    break;
  case AEDescNode::Record:
    writeKeyed(node.items, out);
    break;
  case AEDescNode::Event:
    writeKeyed(node.attributes, out);
    writeKeyed(node.items, out);
    break;
  }
}

// A cursor over one byte range. Each read checks what remains before moving, and a failed read
// leaves the position where it was. readDesc gives every compound record its own Reader over just
// its content, so items cannot run past their parent's length.
class Reader
{
public:
  Reader(const char *data, qsizetype size) : m_data(data), m_size(size) {}

  qsizetype remaining() const { return m_size - m_pos; }

  bool u32(quint32 *value)
  {
    if (remaining() < 4)
      return false;
    *value = qFromLittleEndian<quint32>(m_data + m_pos);
    m_pos += 4;
    return true;
  }

  bool u8(quint8 *value)
  {
    if (remaining() < 1)
      return false;
    *value = quint8(m_data[m_pos++]);
    return true;
  }

  // The pointer handed back points into the source bytes and is not a copy. It is valid only as
  // long as the data passed to the constructor.
  bool take(qsizetype length, const char **at)
  {
    if (length < 0 || remaining() < length)
      return false;
    *at = m_data + m_pos;
    m_pos += length;
    return true;
  }

private:
  const char *m_data;
  qsizetype m_size;
  qsizetype m_pos = 0;
};

bool readDesc(Reader &reader, int depth, AEDesc *result);

bool readKeyed(Reader &reader, int depth, QList<AEKeyDesc> *items)
{
  quint32 count;
  if (!reader.u32(&count))
    return false;
  // Each item needs at least its key and a descriptor header.
  if (count > quint64(reader.remaining()) / (4 + kDescHeaderSize))
    return false;
  // The count was already capped by the bytes present: for example, 100 remaining bytes allow at
  // most 100 / 13 = 7 items. So this reservation cannot exceed what the message could hold.
  items->reserve(count);
  for (quint32 i = 0; i < count; ++i) {
    AEKeyDesc item;
    if (!reader.u32(&item.descKey) || !readDesc(reader, depth + 1, &item.descContent))
      return false;
    items->append(std::move(item));
  }
  return true;
}

// The whole content is taken from the outer reader first, then parsed with an inner reader limited
// to it. *result is assigned only after every check passes.
bool readDesc(Reader &reader, int depth, AEDesc *result)
{
  if (depth > kMaximumDepth)
    return false;
  quint32 type, length;
  quint8 kind;
  if (!reader.u32(&type) || !reader.u8(&kind) || !reader.u32(&length))
    return false;
  if (kind > AEDescNode::Event)
    return false;
  const char *content;
  if (!reader.take(qsizetype(length), &content))
    return false;
  auto node = std::make_shared<AEDescNode>();
  node->kind = AEDescNode::Kind(kind);
  Reader inner(content, length);
  switch (node->kind) {
  case AEDescNode::Bytes:
    node->bytes = QByteArray(content, length);
    break;
  case AEDescNode::List: {
    quint32 count;
    // Each list item needs at least a 9-byte header, so 40 remaining bytes allow at most 4 items.
    if (!inner.u32(&count) || count > quint64(inner.remaining()) / kDescHeaderSize)
      return false;
    node->listItems.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
      AEDesc item;
      if (!readDesc(inner, depth + 1, &item))
        return false;
      node->listItems.append(std::move(item));
    }
    break;
  }
  case AEDescNode::Record:
    // The same depth is passed here because readKeyed adds one for each item it reads.
    if (!readKeyed(inner, depth, &node->items))
      return false;
    break;
  case AEDescNode::Event:
    if (!readKeyed(inner, depth, &node->attributes) || !readKeyed(inner, depth, &node->items))
      return false;
    break;
  }
  // Compound content must be used exactly. Bytes left over inside a list, record or event are
  // corruption; Bytes content is all data by definition.
  if (node->kind != AEDescNode::Bytes && inner.remaining() != 0)
    return false;
  result->descriptorType = type;
  result->dataHandle = std::move(node);
  return true;
}

} // namespace

QByteArray AEFlattenDesc(const AEDesc &desc)
{
  QByteArray out("VAED", 4);
  putU16(out, AE::AEFlattenVersion);
  putU16(out, 0);
  writeDesc(desc, out);
  return out;
}

RLResult<AEDesc> AEUnflattenDesc(const QByteArray &data)
{
  // The message must be at least 8 bytes long, start with the magic, carry version 1 and have a
  // zero reserved field. Anything else fails before any record is read.
  if (data.size() < kHeaderSize || !data.startsWith("VAED") ||
      qFromLittleEndian<quint16>(data.constData() + 4) != AE::AEFlattenVersion ||
      qFromLittleEndian<quint16>(data.constData() + 6) != 0)
    return RLFailure(RLError::carbonError(AE::errAECorruptData));
  Reader reader(data.constData() + kHeaderSize, data.size() - kHeaderSize);
  AEDesc desc;
  // Nothing may follow the top record, so trailing bytes make the whole message corrupt.
  if (!readDesc(reader, 0, &desc) || reader.remaining() != 0)
    return RLFailure(RLError::carbonError(AE::errAECorruptData));
  return desc;
}

// Compound records answer their content in the flattened layout, without their own 9-byte header.
// A record with no data answers an empty array.
QByteArray AEGetDescData(const AEDesc &desc)
{
  if (!desc.dataHandle)
    return QByteArray();
  if (desc.dataHandle->kind == AEDescNode::Bytes)
    return desc.dataHandle->bytes;
  QByteArray out;
  writeContent(desc, out);
  return out;
}

} // namespace velmora
