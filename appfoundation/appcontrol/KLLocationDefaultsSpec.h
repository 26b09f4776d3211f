#pragma once

#include "foundation/collections/RLKeyPath.h"
#include "foundation/core/RLResult.h"

#include <QString>
#include <QUrl>
#include <QVariantMap>

namespace velmora {

class KLDecoder;

enum class KLLocationDefaultsDataType : qint64 { path = 0, bookmarkData = 1 };

// Where a photo application keeps a library location in its preferences: domain, key path, and whether it is a
// path or a bookmark. Immutable; any thread.
class KLLocationDefaultsSpec
{
public:
  KLLocationDefaultsSpec(QString defaultsDomain, RLKeyPath defaultsKeyPath, KLLocationDefaultsDataType dataType);
  // Keys "defaultsDomain" (text), "defaultsKeyPath" (list of texts), "dataType" (0 or 1).
  static RLResult<KLLocationDefaultsSpec> decode(KLDecoder &decoder);
  static RLResult<KLLocationDefaultsSpec> decodeSpecFromDictionary(const QVariantMap &dictionary);

  const QString &defaultsDomain() const { return m_defaultsDomain; }
  const RLKeyPath &defaultsKeyPath() const { return m_defaultsKeyPath; }
  KLLocationDefaultsDataType dataType() const { return m_dataType; }

  // The location stored in the domain's preferences: the application's container domain when it has one, else its
  // plain domain. A domain that cannot be read gives its read error.
  RLResult<QUrl> fetchLocationURL() const;
  // The location stored in a preferences dictionary: a text is a path ("~" expanded), data a bookmark (resolved
  // without asking anyone; else the path it recorded).
  RLResult<QUrl> fetchLocationURLFromDictionary(const QVariantMap &dictionary) const;
  // The preference values that name the location, to be merged over a preferences dictionary; empty for no URL or a
  // bookmark that cannot be made.
  QVariantMap defaultsValuesForURL(const QUrl &url) const;

  QString description() const;

private:
  QString m_defaultsDomain;
  RLKeyPath m_defaultsKeyPath;
  KLLocationDefaultsDataType m_dataType;
};

} // namespace velmora
