#include "support/RLSupportEndpoints.h"

namespace velmora {

namespace {
RLError notBuiltYet()
{
  return RLError::errorWithDescription(QStringLiteral("The support endpoints cannot be read yet"));
}
} // namespace

RLResult<RLSupportEndpoints> RLSupportEndpoints::load(const QProcessEnvironment &)
{
  return RLFailure(notBuiltYet());
}

RLResult<RLSupportEndpoints> RLSupportEndpoints::fromFile(const QString &)
{
  return RLFailure(notBuiltYet());
}

RLResult<RLSupportEndpoints> RLSupportEndpoints::fromJson(const QByteArray &)
{
  return RLFailure(notBuiltYet());
}

RLResult<> RLSupportEndpoints::applyEnvironment(const QProcessEnvironment &)
{
  return RLFailure(notBuiltYet());
}

RLError RLSupportEndpoints::helpDeskConfigurationError() const
{
  return notBuiltYet();
}

RLError RLSupportEndpoints::uploadConfigurationError() const
{
  return notBuiltYet();
}

} // namespace velmora
