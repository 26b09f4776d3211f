#pragma once

// File bookmarks for the direct store's tests of referenced originals.

#include <QByteArray>
#include <QStringList>
#include <QtEndian>

namespace velmora::test {

// A bookmark as the other system writes it: header, data area with the first table's offset, the path's component
// strings, the array of their offsets and one table naming the array. `nextTable` links the table onward.
inline QByteArray bookmark(const QStringList &components, quint32 nextTable = 0)
{
  QByteArray area(4, '\0');
  auto append32 = [&](quint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    area.append(bytes, 4);
  };
  QList<quint32> offsets;
  for (const QString &component : components) {
    offsets.append(quint32(area.size()));
    const QByteArray utf8 = component.toUtf8();
    append32(quint32(utf8.size()));
    append32(0x0101);
    area.append(utf8);
    while (area.size() % 4)
      area.append('\0');
  }
  const quint32 array = quint32(area.size());
  append32(quint32(offsets.size() * 4));
  append32(0x0601);
  for (quint32 offset : offsets)
    append32(offset);
  const quint32 table = quint32(area.size());
  append32(12 + 12);
  append32(0xfffffffe);
  append32(1);
  append32(nextTable == 1 ? table : nextTable);
  append32(1);
  append32(0x1004);
  append32(array);
  append32(0);
  qToLittleEndian(table, area.data());
  QByteArray header("book");
  char bytes[4];
  qToLittleEndian(quint32(48 + area.size()), bytes);
  header.append(bytes, 4);
  qToLittleEndian(quint32(0x10040000), bytes);
  header.append(bytes, 4);
  qToLittleEndian(quint32(48), bytes);
  header.append(bytes, 4);
  header.append(QByteArray(32, '\0'));
  return header + area;
}

} // namespace velmora::test
