// The support archive of a gigabyte of logs: wall time, and the peak resident memory of this process and, apart, of
// the tar and bzip2 it runs.
//
//   SupportArchiveBench [MIB] [--verify]   packs MIB mebibytes of logs (1024 unless given), made once into
//                                          VELMORA_BENCH_DIR; --verify lists the archive with tar afterwards
//
// This process's peak is its resident high-water mark (VmHWM) while packing, reset once the logs exist, so making
// them does not count. The children's peaks are sampled from /proc every 50 ms (a high-water mark only grows, so the
// last sample before a child ends is its peak, give or take the last 50 ms). getrusage(RUSAGE_CHILDREN) is printed
// too, but its ru_maxrss is no child's own figure: a spawned child starts in this process's memory, whose high-water
// mark the kernel carries over at exec, so it reads as this process's size when tar started.
#include "bench/support/BenchLibraries.h"
#include "foundation/core/RLError.h"
#include "support/RLCompressFilesOperation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace velmora;

namespace {

constexpr qint64 mebibyte = 1024 * 1024;
constexpr qint64 logFileBytes = 16 * mebibyte;
const char *const logFolders[] = {"Velmora", "VelmoraMenu", "VelmoraDebugLogger", "Photos"};

// A fixed sequence, so every run packs the same bytes.
struct Random
{
  uint64_t state = 0x9e3779b97f4a7c15ULL;
  uint64_t next()
  {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  unsigned below(unsigned n) { return unsigned(next() % n); }
};

void uuid(Random &random, char *out)
{
  const uint64_t a = random.next(), b = random.next();
  std::snprintf(out, 37, "%08X-%04X-%04X-%04X-%012" PRIX64, unsigned(a >> 32), unsigned(a >> 16) & 0xffff,
                unsigned(a) & 0xffff, unsigned(b >> 48), uint64_t(b & 0xffffffffffffULL));
}

// One line the way the application logs: time, process, level, subsystem, message with numbers and identifiers.
int logLine(Random &random, uint64_t microseconds, char *out, size_t size)
{
  static const char *const levels[] = {"Debug", "Debug", "Debug", "Info", "Info", "Notice", "Error"};
  static const char *const states[] = {"pending", "hashed", "matched", "kept", "replaced"};
  char id[40];
  uuid(random, id);
  const unsigned seconds = unsigned(microseconds / 1000000);
  int n =
      std::snprintf(out, size, "2026-12-%02u %02u:%02u:%02u.%06u+0000 Velmora[%u:%x] <%s> ", 1 + seconds / 86400 % 28,
                    seconds / 3600 % 24, seconds / 60 % 60, seconds % 60, unsigned(microseconds % 1000000),
                    4000 + random.below(8), 0x1000 + random.below(64), levels[random.below(7)]);
  const unsigned a = random.below(100000), b = random.below(1000);
  switch (random.below(8)) {
  case 0:
    n += std::snprintf(out + n, size - n, "[RLLibraryStore] Fetched %u assets for album %s in %u.%03u ms\n", a, id, b,
                       random.below(1000));
    break;
  case 1:
    n += std::snprintf(out + n, size - n, "[RLAssetTracker] Asset %s moved to state %s\n", id, states[random.below(5)]);
    break;
  case 2:
    n += std::snprintf(out + n, size - n, "[RLHashCache] Hash %016" PRIx64 " stored for %s\n", random.next(), id);
    break;
  case 3:
    n += std::snprintf(out + n, size - n, "[RLThumbnails] Thumbnail %ux%u for %s decoded in %u us\n", 64 + b,
                       48 + b / 2, id, a);
    break;
  case 4:
    n += std::snprintf(out + n, size - n, "[RLDuplicates] Group %u: %u photos, keeper %s\n", a, 2 + b % 5, id);
    break;
  case 5:
    n += std::snprintf(out + n, size - n, "[RLPhotoLibrary] Read %u records from /home/user/Pictures/Library %u\n", a,
                       b % 4);
    break;
  case 6:
    n += std::snprintf(out + n, size - n, "[RLOperation] RLCopyAssetsOperation %s finished after %u.%03u s\n", id, b,
                       random.below(1000));
    break;
  default:
    n += std::snprintf(out + n, size - n, "[RLXPC] Message %u to the service (%u bytes)\n", a, b * 16);
    break;
  }
  return n;
}

bool writeLogFile(const QString &path, qint64 bytes, Random &random, uint64_t &microseconds)
{
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return false;
  std::vector<char> buffer(mebibyte + 512);
  qint64 written = 0;
  while (written < bytes) {
    size_t used = 0;
    while (used < size_t(mebibyte) && written + qint64(used) < bytes) {
      microseconds += 1 + random.below(5000);
      used += size_t(logLine(random, microseconds, buffer.data() + used, buffer.size() - used));
    }
    const qint64 piece = std::min<qint64>(qint64(used), bytes - written);
    if (file.write(buffer.data(), piece) != piece)
      return false;
    written += piece;
  }
  return file.flush();
}

// The logs folder of `bytes` in files of 16 MiB over four folders, made the first time; a run cut short makes it
// again, since its mark is written last.
QString logsFolder(qint64 bytes, qint64 *files)
{
  const QString folder = bench::benchDir() + QStringLiteral("/velmora-bench-logs-%1m").arg(bytes / mebibyte);
  const QString mark = folder + QStringLiteral(".complete");
  *files = (bytes + logFileBytes - 1) / logFileBytes;
  if (QFileInfo::exists(mark))
    return folder;
  std::printf("making %lld MiB of logs in %s\n", static_cast<long long>(bytes / mebibyte), qPrintable(folder));
  QDir(folder).removeRecursively();
  Random random;
  uint64_t microseconds = 0;
  for (qint64 i = 0; i < *files; ++i) {
    const QString sub = folder + u'/' + QLatin1String(logFolders[i % 4]);
    if (!QDir().mkpath(sub) ||
        !writeLogFile(sub + QStringLiteral("/%1-%2.log").arg(QLatin1String(logFolders[i % 4])).arg(i / 4),
                      std::min(logFileBytes, bytes - i * logFileBytes), random, microseconds))
      qFatal("could not write the logs in %s", qPrintable(folder));
  }
  QFile done(mark);
  if (!done.open(QIODevice::WriteOnly))
    qFatal("could not write %s", qPrintable(mark));
  return folder;
}

// A field of /proc/<pid>/status in KiB, -1 when the process is gone.
long statusKiB(const char *pid, const char *field)
{
  char path[288];
  std::snprintf(path, sizeof path, "/proc/%s/status", pid);
  FILE *status = std::fopen(path, "re");
  if (!status)
    return -1;
  char line[256];
  long value = -1;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, field, length) == 0) {
      value = std::strtol(line + length, nullptr, 10);
      break;
    }
  }
  std::fclose(status);
  return value;
}

// The command name and parent of a process, from /proc/<pid>/stat ("pid (comm) state ppid ...").
bool processNameAndParent(const char *pid, char *name, size_t size, long *parent)
{
  char path[288];
  std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
  FILE *stat = std::fopen(path, "re");
  if (!stat)
    return false;
  char line[512];
  const bool read = std::fgets(line, sizeof line, stat) != nullptr;
  std::fclose(stat);
  const char *open = read ? std::strchr(line, '(') : nullptr;
  const char *close = read ? std::strrchr(line, ')') : nullptr;
  if (!open || !close || close < open || close[1] == '\0')
    return false;
  std::snprintf(name, size, "%.*s", int(close - open - 1), open + 1);
  char state = 0;
  return std::sscanf(close + 2, "%c %ld", &state, parent) == 2;
}

// Follows this process's descendants, keeping the largest VmHWM seen per command name.
class ChildSampler
{
public:
  ChildSampler()
      : m_thread([this] {
          // Finding the descendants reads every process's stat, so after the first second it runs once a second.
          for (int tick = 0; !m_stop.load(); ++tick) {
            if (tick < 20 || tick % 20 == 0)
              findDescendants();
            samplePeaks();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
          timespec cpu = {};
          ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
          m_cpuSeconds = double(cpu.tv_sec) + double(cpu.tv_nsec) / 1e9;
        })
  {}
  ~ChildSampler() { stop(); }
  void stop()
  {
    m_stop = true;
    if (m_thread.joinable())
      m_thread.join();
  }
  const std::map<std::string, long> &peaks() const { return m_peaks; }
  // The sampler's own CPU time, which the process's figure includes.
  double cpuSeconds() const { return m_cpuSeconds; }

private:
  void findDescendants()
  {
    DIR *proc = ::opendir("/proc");
    if (!proc)
      return;
    std::vector<std::pair<long, long>> parents;
    while (const dirent *entry = ::readdir(proc)) {
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
        continue;
      char name[64];
      long parent = 0;
      if (processNameAndParent(entry->d_name, name, sizeof name, &parent))
        parents.emplace_back(std::strtol(entry->d_name, nullptr, 10), parent);
    }
    ::closedir(proc);
    // Every generation: tar runs its compressor through a shell.
    m_descendants.clear();
    std::vector<long> generation{long(::getpid())};
    while (!generation.empty()) {
      std::vector<long> next;
      for (const auto &[pid, parent] : parents)
        if (std::find(generation.begin(), generation.end(), parent) != generation.end())
          next.push_back(pid);
      m_descendants.insert(m_descendants.end(), next.begin(), next.end());
      generation = std::move(next);
    }
  }

  // A process that exec'd since it was found is counted under its new name, with the new program's peak.
  void samplePeaks()
  {
    for (const long pid : m_descendants) {
      const std::string id = std::to_string(pid);
      char name[64];
      long parent = 0;
      const long hwm = statusKiB(id.c_str(), "VmHWM:");
      if (hwm > 0 && processNameAndParent(id.c_str(), name, sizeof name, &parent))
        m_peaks[name] = std::max(m_peaks[name], hwm);
    }
  }

  std::atomic<bool> m_stop{false};
  std::vector<long> m_descendants;
  std::map<std::string, long> m_peaks;
  double m_cpuSeconds = 0;
  std::thread m_thread;
};

QByteArray loadAverage()
{
  QFile file(QStringLiteral("/proc/loadavg"));
  return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').mid(0, 3).join(' ') : QByteArray("?");
}

double seconds(const timeval &t)
{
  return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

double seconds(const timeval &end, const timeval &start)
{
  return seconds(end) - seconds(start);
}

double mib(long kib)
{
  return double(kib) / 1024.0;
}

} // namespace

int main(int argc, char **argv)
{
  QCoreApplication app(argc, argv);
  QStringList arguments = app.arguments().mid(1);
  const bool verify = arguments.removeAll(QStringLiteral("--verify")) > 0;
  bool numeric = true;
  const qint64 sizeMiB = arguments.isEmpty() ? 1024 : arguments.first().toLongLong(&numeric);
  if (!numeric || sizeMiB <= 0 || arguments.size() > 1) {
    std::fprintf(stderr, "usage: SupportArchiveBench [MIB] [--verify]\n");
    return 2;
  }

  qint64 files = 0;
  const QString logs = logsFolder(sizeMiB * mebibyte, &files);
  QTemporaryDir archiveFolder(bench::benchDir() + QStringLiteral("/velmora-bench-archive-XXXXXX"));
  if (!archiveFolder.isValid())
    qFatal("could not make the archive's folder in %s", qPrintable(bench::benchDir()));
  const QString archive = archiveFolder.filePath(QStringLiteral("logs.tar.bz2"));

  // Making the logs is not what is measured: start this process's high-water mark afresh.
  const bool peakReset = [] {
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
  }();
  const long residentBefore = statusKiB("self", "VmRSS:");
  const QByteArray loadBefore = loadAverage();

  auto operation =
      std::make_shared<RLCompressFilesOperation>(QList<QUrl>{QUrl::fromLocalFile(logs)}, QUrl::fromLocalFile(archive));
  rusage selfBefore = {};
  ::getrusage(RUSAGE_SELF, &selfBefore);
  ChildSampler sampler;
  const auto start = std::chrono::steady_clock::now();
  try {
    operation->runOperation();
  } catch (const RLErrorException &exception) {
    std::fprintf(stderr, "packing failed: %s\n", qPrintable(exception.error().localizedDescription()));
    return 1;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sampler.stop();
  const long peak = statusKiB("self", "VmHWM:");
  rusage self = {}, children = {};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  const QByteArray loadAfter = loadAverage();
  const qint64 archiveBytes = QFileInfo(archive).size();

  std::printf("logs: %lld MiB in %lld files under %s\n", static_cast<long long>(sizeMiB), static_cast<long long>(files),
              qPrintable(logs));
  std::printf("archive: %.1f MiB (%.1f %% of the logs)\n", double(archiveBytes) / double(mebibyte),
              100.0 * double(archiveBytes) / double(sizeMiB * mebibyte));
  std::printf("wall: %.1f s; this process %.2f s user, %.2f s system (%.2f s of them the sampler's); children %.1f s "
              "user, %.1f s system\n",
              wall, seconds(self.ru_utime, selfBefore.ru_utime), seconds(self.ru_stime, selfBefore.ru_stime),
              sampler.cpuSeconds(), seconds(children.ru_utime), seconds(children.ru_stime));
  std::printf("this process: peak resident %.1f MiB (VmHWM%s), %.1f MiB before packing, so %.1f MiB more; "
              "target under 100 MB (95.4 MiB): %s\n",
              mib(peak), peakReset ? ", reset after making the logs" : ", not reset: includes making the logs",
              mib(residentBefore), mib(peak - residentBefore), mib(peak) < 100e6 / 1048576.0 ? "met" : "missed");
  for (const auto &[name, kib] : sampler.peaks())
    std::printf("child %s: peak resident %.1f MiB (VmHWM, sampled)\n", name.c_str(), mib(kib));
  std::printf("largest child (getrusage RUSAGE_CHILDREN ru_maxrss): %.1f MiB\n", mib(children.ru_maxrss));
  std::printf("load average: %s before, %s after\n", loadBefore.constData(), loadAfter.constData());

  if (verify) {
    QProcess tar;
    tar.start(QStringLiteral("tar"), {QStringLiteral("-tjf"), archive});
    tar.waitForFinished(-1);
    const qsizetype members = tar.readAllStandardOutput().count('\n');
    // The logs folder, its four folders and every file.
    const qint64 expected = 1 + std::min<qint64>(files, 4) + files;
    std::printf("verify: %lld members, %lld expected\n", static_cast<long long>(members),
                static_cast<long long>(expected));
    if (tar.exitCode() != 0 || members != expected)
      return 1;
  }
  return 0;
}
