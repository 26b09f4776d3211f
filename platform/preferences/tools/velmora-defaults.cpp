// The preferences service's command-line tool: exports a whole domain to a property-list file and imports one.
//
//   velmora-defaults export DOMAIN PATH   writes the domain (XML) to PATH ("-": standard output)
//   velmora-defaults import DOMAIN PATH   replaces the domain with the dictionary in PATH ("-": standard input)
//
// DOMAIN is an application identifier of the current user; a sandboxed application's container domain is taken
// when the application has a container. Exit status 0 on success, 1 on failure (with a message), 2 on misuse.

#include "foundation/runtime/RLPropertyList.h"
#include "platform/preferences/PreferencesStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

using namespace velmora;
using namespace velmora::preferences;

namespace {

int fail(const QString &message)
{
  std::fprintf(stderr, "velmora-defaults: %s\n", qPrintable(message));
  return 1;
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
    if (path == QLatin1String("-")) {
      std::fwrite(data.constData(), 1, size_t(data.size()), stdout);
      return 0;
    }
    // The file is the caller's: written in place, never through a link that something else put there.
    QFile file(path);
    if (QFileInfo(path).isSymLink() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(data) != data.size())
      return fail(QStringLiteral("cannot write %1").arg(path));
    return 0;
  }

  QByteArray data;
  if (path == QLatin1String("-")) {
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
      return fail(QStringLiteral("cannot read standard input"));
    data = in.readAll();
  } else {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
      return fail(QStringLiteral("cannot read %1").arg(path));
    data = file.readAll();
  }
  const RLResult<QVariant> decoded = RLPropertyList::valueFromData(data);
  if (!decoded)
    return fail(decoded.error().localizedDescription());
  const QVariant &value = *decoded;
  if (value.typeId() != QMetaType::QVariantMap)
    return fail(QStringLiteral("%1 does not hold a dictionary").arg(path));
  if (auto written = writeDomain(domain, value.toMap()); !written)
    return fail(written.error().localizedDescription());
  return 0;
}
