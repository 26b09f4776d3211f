#include "ui/appkit/RLAppKitSupport.h"

#include "foundation/defaults/RLBundle.h"
#include "foundation/defaults/RLUserDefaults.h"
#include "ui/appkit/RLKeyBindingManager.h"

#include <QDateTime>
#include <QFile>
#include <QXmlStreamReader>

Q_LOGGING_CATEGORY(RLAppKitLog, "com.brindlecote.RLAppKit")

RLUserDefaultsAccess &RLStandardUserDefaults()
{
  static RLUserDefaultsAccess access{
    [](const QString &key) { return RLUserDefaults::standardUserDefaults().objectForKey(key); },
    [](const QString &key, const QVariant &value) {
      if (value.isValid())
        RLUserDefaults::standardUserDefaults().setObject(value, key);
      else
        RLUserDefaults::standardUserDefaults().removeObjectForKey(key);
    },
  };
  return access;
}

namespace {
std::function<QString(const QString &, const QString &)> &stringTableLookup()
{
  static std::function<QString(const QString &, const QString &)> lookup;
  return lookup;
}
} // namespace

QString RLAppKitLocalizedString(const QString &key, const QString &table, const QString &defaultValue)
{
  if (stringTableLookup()) {
    const QString found = stringTableLookup()(key, table);
    if (!found.isNull())
      return found;
  }
  const QString fallback = defaultValue.isEmpty() ? key : defaultValue;
  if (const std::shared_ptr<RLBundle> bundle = RLBundle::mainBundle())
    return bundle->localizedStringForKey(key, fallback, table);
  return fallback;
}

void RLSetAppKitStringTableLookup(std::function<QString(const QString &, const QString &)> lookup)
{
  stringTableLookup() = std::move(lookup);
}

QVariant RLDeepCopyPropertyList(const QVariant &value)
{
  if (value.metaType() == QMetaType::fromType<QVariantMap>()) {
    QVariantMap copy;
    const QVariantMap map = value.toMap();
    for (auto it = map.begin(); it != map.end(); ++it)
      copy.insert(it.key(), RLDeepCopyPropertyList(it.value()));
    return copy;
  }
  if (value.metaType() == QMetaType::fromType<QVariantList>() ||
      value.metaType() == QMetaType::fromType<QStringList>()) {
    QVariantList copy;
    for (const QVariant &element : value.toList())
      copy.append(RLDeepCopyPropertyList(element));
    return copy;
  }
  return value;
}

namespace {
QVariant readXmlValue(QXmlStreamReader &xml, int depth, bool *ok)
{
  if (depth > 64) {
    *ok = false;
    return {};
  }
  const QString name = xml.name().toString();
  if (name == QLatin1String("string"))
    return xml.readElementText();
  if (name == QLatin1String("integer")) {
    bool converted = false;
    const qint64 value = xml.readElementText().trimmed().toLongLong(&converted);
    *ok = *ok && converted;
    return value;
  }
  if (name == QLatin1String("real")) {
    bool converted = false;
    const double value = xml.readElementText().trimmed().toDouble(&converted);
    *ok = *ok && converted;
    return value;
  }
  if (name == QLatin1String("true") || name == QLatin1String("false")) {
    xml.skipCurrentElement();
    return name == QLatin1String("true");
  }
  if (name == QLatin1String("date"))
    return QDateTime::fromString(xml.readElementText().trimmed(), Qt::ISODate);
  if (name == QLatin1String("data"))
    return QByteArray::fromBase64(xml.readElementText().simplified().remove(QLatin1Char(' ')).toLatin1());
  if (name == QLatin1String("array")) {
    QVariantList list;
    while (*ok && xml.readNextStartElement())
      list.append(readXmlValue(xml, depth + 1, ok));
    return list;
  }
  if (name == QLatin1String("dict")) {
    QVariantMap map;
    QString key;
    bool haveKey = false;
    while (*ok && xml.readNextStartElement()) {
      if (xml.name() == QLatin1String("key")) {
        key = xml.readElementText();
        haveKey = true;
      } else if (haveKey) {
        map.insert(key, readXmlValue(xml, depth + 1, ok));
        haveKey = false;
      } else {
        *ok = false;
      }
    }
    return map;
  }
  *ok = false;
  return {};
}
} // namespace

QVariant RLParseXMLPropertyList(const QByteArray &data)
{
  QXmlStreamReader xml(data);
  bool ok = true;
  QVariant value;
  if (xml.readNextStartElement() && xml.name() == QLatin1String("plist") && xml.readNextStartElement())
    value = readXmlValue(xml, 0, &ok);
  else
    ok = false;
  if (!ok || xml.hasError())
    return {};
  return value;
}

QVariant RLReadPropertyListFile(const QString &path)
{
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024 * 1024)
    return {};
  const QByteArray data = file.readAll();
  const QByteArray head = data.left(64).trimmed();
  if (head.startsWith("<?xml") || head.startsWith("<plist") || head.startsWith("<!DOCTYPE"))
    return RLParseXMLPropertyList(data);
  bool ok = false;
  const QVariant value = RLParseOldStylePropertyList(data, &ok);
  return ok ? value : QVariant();
}
