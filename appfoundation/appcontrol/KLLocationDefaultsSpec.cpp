/*
 * Describes where another application stores a library location in its preferences, and converts
 * between that stored value and a file URL. A spec is decoded from a dictionary, and then
 * fetchLocationURL reads the domain's preferences and passes them to
 * fetchLocationURLFromDictionary. defaultsValuesForURL builds the reverse: a preferences fragment
 * that names a URL. Reading chooses by the stored value's actual type (text or data), while
 * writing chooses by m_dataType.
 */
#include "appfoundation/appcontrol/KLLocationDefaultsSpec.h"

#include "appfoundation/appcontrol/RLUserPreferences.h"
#include "appfoundation/coding/KLDictionaryDecoder.h"
#include "appfoundation/helpers/KLLibraryHelpers.h"
#include "foundation/files/CUAlias.h"
#include "foundation/observation/RLObject.h"
#include "platform/preferences/PreferencesStore.h"

#include <QDir>

namespace velmora {
namespace {

// Renders a value for error text: an invalid variant (such as a missing key) as "null", maps and
// lists through RLDescriptionOfValue, and anything else as its string.
QString textOfValue(const QVariant &value)
{
  if (!value.isValid())
    return QStringLiteral("null");
  if (value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantList)
    return RLDescriptionOfValue(value);
  return value.toString();
}

} // namespace

KLLocationDefaultsSpec::KLLocationDefaultsSpec(QString defaultsDomain, RLKeyPath defaultsKeyPath,
                                               KLLocationDefaultsDataType dataType)
    : m_defaultsDomain(std::move(defaultsDomain)), m_defaultsKeyPath(std::move(defaultsKeyPath)), m_dataType(dataType)
{}

RLResult<KLLocationDefaultsSpec> KLLocationDefaultsSpec::decode(KLDecoder &decoder)
{
  // The keys are decoded in order, and the first failure returns that key's own error.
  auto container = decoder.container();
  if (!container)
    return RLFailure(container.error());
  auto domain = container->decode<QString>(QStringLiteral("defaultsDomain"));
  if (!domain)
    return RLFailure(domain.error());
  auto keyPath = container->decode<QList<QString>>(QStringLiteral("defaultsKeyPath"));
  if (!keyPath)
    return RLFailure(keyPath.error());
  auto dataType = container->decode<qint64>(QStringLiteral("dataType"));
  if (!dataType)
    return RLFailure(dataType.error());
  // A plain cast to the enum would accept any number, so anything other than 0 or 1 is rejected
  // here. For example, 2 gives an error naming the value 2.
  if (*dataType != 0 && *dataType != 1)
    return RLFailure(RLError::errorWithDescription(
        QStringLiteral("Cannot initialize KLLocationDefaultsDataType from invalid Int value %1").arg(*dataType)));
  return KLLocationDefaultsSpec(*domain, RLKeyPath(*keyPath), KLLocationDefaultsDataType(*dataType));
}

RLResult<KLLocationDefaultsSpec> KLLocationDefaultsSpec::decodeSpecFromDictionary(const QVariantMap &dictionary)
{
  return KLDictionaryDecoder().decode<KLLocationDefaultsSpec>(dictionary);
}

RLResult<QUrl> KLLocationDefaultsSpec::fetchLocationURL() const
{
  // Passes whether the domain has a container, which selects between the container domain and the
  // plain domain.
  const RLUserPreferences preferences(m_defaultsDomain, RLPreferencesAnyHost, RLPreferencesCurrentUser,
                                      preferences::hasContainer(m_defaultsDomain), std::nullopt);
  auto values = preferences.readPropertyList();
  if (!values)
    return RLFailure(values.error());
  return fetchLocationURLFromDictionary(*values);
}

RLResult<QUrl> KLLocationDefaultsSpec::fetchLocationURLFromDictionary(const QVariantMap &dictionary) const
{
  // A missing key gives an invalid QVariant, which matches neither branch and ends in the error
  // below with the text "null".
  const QVariant value = rl_valueForKeyPath(dictionary, m_defaultsKeyPath);
  if (value.typeId() == QMetaType::QString) {
    QString path = value.toString();
    // Only "~" and "~/…" are expanded, so "~/Pictures/Lib" becomes home + "/Pictures/Lib". A form
    // like "~name" is left as it is.
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
      path = QDir::homePath() + path.mid(1);
    return QUrl::fromLocalFile(path);
  }
  if (value.typeId() == QMetaType::QByteArray) {
    // Resolution is tried first. If it fails, the path recorded inside the alias is used, but only
    // when it is non-empty.
    auto alias = CUAlias::aliasWithData(value.toByteArray());
    if (std::optional<QString> resolved = alias->resolveAliasWithNoUI())
      return QUrl::fromLocalFile(*resolved);
    if (std::optional<QString> stored = alias->aliasPath(); stored && !stored->isEmpty())
      return QUrl::fromLocalFile(*stored);
    return RLFailure(
        RLError::errorWithDescription(QStringLiteral("Could not resolve library location from bookmark (error: %1)")
                                          .arg(QStringLiteral("The bookmark data is not valid"))));
  }
  return RLFailure(RLError::errorWithDescription(
      QStringLiteral("Unexpected value %1 for defaults spec %2").arg(textOfValue(value), description())));
}

QVariantMap KLLocationDefaultsSpec::defaultsValuesForURL(const QUrl &url) const
{
  QVariantMap values;
  // An empty URL gives an empty fragment, so merging it changes nothing.
  if (url.isEmpty())
    return values;
  if (m_dataType == KLLocationDefaultsDataType::path) {
    // rl_addValueForKeyPath nests the text under the full key path, creating the intermediate
    // maps.
    rl_addValueForKeyPath(values, KLPathOfURL(url), m_defaultsKeyPath);
    return values;
  }
  auto alias = CUAlias::aliasWithPath(KLPathOfURL(url));
  // When no alias can be made, the result is an empty fragment, as for an empty URL.
  if (!alias)
    return {};
  rl_addValueForKeyPath(values, (*alias)->aliasData(), m_defaultsKeyPath);
  return values;
}

QString KLLocationDefaultsSpec::description() const
{
  // Includes the object's address in hex, so different specs can be told apart in logs.
  return QStringLiteral("<KLLocationDefaultsSpec: 0x%1>: defaultsDomain = %2, defaultsKeyPath = %3")
      .arg(quintptr(this), 0, 16)
      .arg(m_defaultsDomain, m_defaultsKeyPath.description());
}

} // namespace velmora
