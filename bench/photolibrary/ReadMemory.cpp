// Peak memory of the whole read of a library against the bytes its records hold.
//
//   VelmoraPhotoLibraryReadMemory ASSETS...   reads the synthetic libraries of bench/support of those sizes, one
//                                             process each (the peak is a process's high-water mark)
//
// The records' bytes: each record's own size, plus the heap blocks of its strings, lists and byte arrays (header
// and whole capacity), each block counted once however many records share it or slice it. The peak: the process's
// resident high-water mark (VmHWM) after the read, less its resident size just before opening the library.
#include "bench/support/BenchLibraries.h"
#include "platform/photolibrary/PhotoLibrary.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <cstdio>
#include <unordered_set>

using namespace velmora;
using namespace velmora::photolibrary;

namespace {

qint64 statusKiB(const char *field)
{
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly))
    return -1;
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith(field))
      return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
  return -1;
}

class HeapBytes
{
public:
  // A block is known by its header, which strings sliced from one shared block have in common.
  template <typename T>
  void add(const QList<T> &list)
  {
    if (list.capacity() > 0 && m_seen.insert(list.constData()).second)
      m_bytes += 16 + list.capacity() * qsizetype(sizeof(T));
  }
  void add(const QString &text) { addBlock(text.data_ptr(), 2); }
  void add(QByteArray bytes) { addBlock(bytes.data_ptr(), 1); }
  qint64 bytes() const { return m_bytes; }

private:
  template <typename P>
  void addBlock(P d, qsizetype elementSize)
  {
    if (d.isMutable() && m_seen.insert(d.d_ptr()).second)
      m_bytes += 16 + d.constAllocatedCapacity() * elementSize;
  }

  std::unordered_set<const void *> m_seen;
  qint64 m_bytes = 0;
};

int measure(int assets)
{
  const QString path = bench::syntheticLibrary(assets);
  const qint64 before = statusKiB("VmRSS:");
  auto library = PhotoLibrary::open(path, PhotoLibrary::OpenMode::ReadOnly);
  if (!library)
    return 1;
  const auto records = (*library)->assets();
  const auto albums = (*library)->albums();
  const auto keywords = (*library)->keywords();
  const auto token = (*library)->currentHistoryToken();
  if (!records || !albums || !keywords || !token)
    return 1;
  const qint64 peak = statusKiB("VmHWM:");
  HeapBytes heap;
  qint64 own = records->capacity() * qint64(sizeof(AssetRecord)) + albums->capacity() * qint64(sizeof(AlbumRecord)) +
               keywords->capacity() * qint64(sizeof(KeywordRecord));
  for (const AssetRecord &a : *records) {
    for (const QString *text :
         {&a.uuid, &a.timeZoneName, &a.filename, &a.directory, &a.originalFilename, &a.typeIdentifier,
          &a.originalTypeIdentifier, &a.title, &a.caption, &a.burstUuid, &a.originalPath})
      heap.add(*text);
    heap.add(a.keywords);
    heap.add(a.albumUuids);
    for (const QString &k : a.keywords)
      heap.add(k);
    for (const QString &u : a.albumUuids)
      heap.add(u);
    heap.add(a.locationData);
  }
  for (const AlbumRecord &r : *albums) {
    heap.add(r.uuid);
    heap.add(r.title);
    heap.add(r.parentUuid);
    heap.add(r.userQueryData);
  }
  for (const KeywordRecord &k : *keywords) {
    heap.add(k.uuid);
    heap.add(k.title);
  }
  const qint64 held = own + heap.bytes();
  const qint64 grown = (peak - before) * 1024;
  std::printf("%d assets: records hold %.1f MiB (%.1f MiB their own size, %.1f MiB heap blocks); peak grew %.1f MiB "
              "(VmRSS before %lld KiB, VmHWM after %lld KiB); ratio %.2f\n",
              assets, held / 1048576.0, own / 1048576.0, heap.bytes() / 1048576.0, grown / 1048576.0,
              static_cast<long long>(before), static_cast<long long>(peak), double(grown) / double(held));
  return 0;
}

} // namespace

int main(int argc, char **argv)
{
  QCoreApplication app(argc, argv);
  const QStringList arguments = app.arguments().mid(1);
  if (arguments.isEmpty()) {
    std::fprintf(stderr, "usage: VelmoraPhotoLibraryReadMemory ASSETS...\n");
    return 2;
  }
  if (arguments.size() == 1)
    return measure(arguments.first().toInt());
  // One process per size: a high-water mark never comes down.
  int failures = 0;
  for (const QString &size : arguments)
    failures += QProcess::execute(app.applicationFilePath(), {size}) != 0;
  return failures;
}
