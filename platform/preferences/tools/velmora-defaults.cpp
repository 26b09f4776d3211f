// The preferences service's command-line tool: exports a whole domain to a property-list file and imports one.
//
//   velmora-defaults export DOMAIN PATH   writes the domain (XML) to PATH ("-": standard output)
//   velmora-defaults import DOMAIN PATH   replaces the domain with the dictionary in PATH ("-": standard input)
//
// DOMAIN is an application identifier of the current user; a sandboxed application's container domain is taken
// when the application has a container. Exit status 0 on success, 1 on failure (with a message), 2 on misuse.

#include "foundation/core/RLFileDescriptor.h"
#include "foundation/runtime/RLPropertyList.h"
#include "platform/preferences/PreferencesStore.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace velmora;
using namespace velmora::preferences;

namespace {

int fail(const QString &message)
{
  std::fprintf(stderr, "velmora-defaults: %s\n", qPrintable(message));
  return 1;
}

QString systemError(int code)
{
  return QString::fromLocal8Bit(std::strerror(code));
}

// Writes all of `data` to `fd`; false with errno set on a short or failed write.
bool writeAll(int fd, const QByteArray &data)
{
  qsizetype done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      if (n == 0)
        errno = EIO;
      return false;
    }
    done += n;
  }
  return true;
}

// Standard input up to the property-list file limit.
RLResult<QByteArray> readStandardInput()
{
  QByteArray data;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return RLFailure(RLError(NSPOSIXErrorDomain, errno));
    if (n == 0)
      return data;
    if (data.size() + n > RLPropertyList::MaximumFileBytes)
      return RLFailure(RLError::errorWithDescription(
          QStringLiteral("standard input holds more than %1 bytes").arg(RLPropertyList::MaximumFileBytes)));
    data.append(buffer, n);
  }
}

} // namespace

int main(int argc, char **argv)
{
  QCoreApplication app(argc, argv);
  const QStringList arguments = app.arguments();
  if (arguments.size() != 4 ||
      (arguments.at(1) != QLatin1String("export") && arguments.at(1) != QLatin1String("import"))) {
    std::fprintf(stderr, "usage: velmora-defaults export|import DOMAIN PATH\n");
    return 2;
  }
  const QString &identifier = arguments.at(2);
  const QString &path = arguments.at(3);
  if (!isValidApplicationID(identifier))
    return fail(QStringLiteral("“%1” is not a valid domain").arg(identifier));
  const Domain domain = hasContainer(identifier) ? Domain::sandboxed(identifier) : Domain::application(identifier);

  if (arguments.at(1) == QLatin1String("export")) {
    auto values = readDomain(domain);
    if (!values)
      return fail(values.error().localizedDescription());
    const RLResult<QByteArray> encoded = RLPropertyList::dataFromValue(*values, RLPropertyListFormat::XML);
    if (!encoded)
      return fail(encoded.error().localizedDescription());
    const QByteArray &data = *encoded;
    // Every write, and the close that may report a deferred one, is checked: a full disk is a failure.
    if (path == QLatin1String("-")) {
      if (!writeAll(STDOUT_FILENO, data))
        return fail(QStringLiteral("cannot write to standard output: %1").arg(systemError(errno)));
      return 0;
    }
    // The file is the caller's: written in place, never through a link that something else put there.
    RLFileDescriptor fd(
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd)
      return fail(QStringLiteral("cannot write %1: %2").arg(path, systemError(errno)));
    const bool written = writeAll(fd.get(), data);
    const int writeError = errno;
    if (const int closeError = fd.close(); closeError != 0 && written)
      return fail(QStringLiteral("cannot write %1: %2").arg(path, systemError(closeError)));
    if (!written)
      return fail(QStringLiteral("cannot write %1: %2").arg(path, systemError(writeError)));
    return 0;
  }

  const RLResult<QByteArray> data =
      path == QLatin1String("-") ? readStandardInput() : RLPropertyList::readFileData(path);
  if (!data)
    return fail(QStringLiteral("cannot read %1: %2").arg(path, data.error().localizedDescription()));
  const RLResult<QVariant> decoded = RLPropertyList::valueFromData(*data);
  if (!decoded)
    return fail(decoded.error().localizedDescription());
  const QVariant &value = *decoded;
  if (value.typeId() != QMetaType::QVariantMap)
    return fail(QStringLiteral("%1 does not hold a dictionary").arg(path));
  if (auto written = writeDomain(domain, value.toMap()); !written)
    return fail(written.error().localizedDescription());
  return 0;
}
