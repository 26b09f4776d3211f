#include "librarystore/diagnostics/KLCodeIntegrity.h"

#include <QStringList>

namespace velmora {

std::optional<QVariantMap> KLRetrieveNVRAM()
{
  return std::nullopt;
}

bool KLReadAMFIStatus(const QVariantMap &variables)
{
  const QVariant bootArguments = variables.value(QStringLiteral("boot-args"));
  if (bootArguments.typeId() != QMetaType::QString)
    return true;
  // Split at every blank: several blanks give empty words, which are skipped like any other word.
  for (const QString &word : bootArguments.toString().split(QLatin1Char(' '))) {
    const QStringList parts = word.split(QLatin1Char('='));
    if (parts.size() == 2 && parts[0] == QLatin1String("amfi") && parts[1] == QLatin1String("0x80"))
      return false;
  }
  return true;
}

bool KLIsAMFIEnabled()
{
  const std::optional<QVariantMap> variables = KLRetrieveNVRAM();
  return variables ? KLReadAMFIStatus(*variables) : true;
}

} // namespace velmora
