/*
 * Implements the interface libraries' seams onto the foundation. Standard user defaults are
 * reached through a pair of closures. Localized strings go through an installable lookup before
 * the main bundle. Property-list values are deep-copied into plain containers. Files are read from
 * a POSIX descriptor under a size cap, tried with the foundation's reader, then with the old-style
 * text parser. Only a failed open reports the system error; every other failure becomes
 * RLAppKitUnreadableFileError carrying the path.
 */
#include "ui/appkit/RLAppKitSupport.h"

#include "foundation/core/RLFileDescriptor.h"
#include "foundation/defaults/RLBundle.h"
#include "foundation/runtime/RLPropertyList.h"
#include "foundation/userdefaults/RLUserDefaults.h"
#include "ui/appkit/RLKeyBindingManager.h"

#include "ui/appkit/RLAppKitErrors.h"

#include <QFile>

#include <fcntl.h>

namespace velmora {

// Category used by the qCInfo diagnostics of the interface code.
Q_LOGGING_CATEGORY(RLAppKitLog, "com.brindlecote.RLAppKit")

RLUserDefaultsAccess &RLStandardUserDefaults()
{
  // Created once. Each closure fetches standardUserDefaults at call time rather than holding it.
  static RLUserDefaultsAccess access{
      [](const QString &key) { return RLUserDefaults::standardUserDefaults().objectForKey(key); },
      [](const QString &key, const QVariant &value) {
        // An invalid QVariant means "remove the key" rather than storing an empty value.
        if (value.isValid())
          (void)RLUserDefaults::standardUserDefaults().setObjectForKey(key, value);
        else
          RLUserDefaults::standardUserDefaults().removeObjectForKey(key);
      },
  };
  return access;
}

namespace {
std::function<QString(const QString &, const QString &)> &stringTableLookup()
{
  // A function-local static, so the lookup exists before first use. It stays empty until
  // RLSetAppKitStringTableLookup installs one.
  static std::function<QString(const QString &, const QString &)> lookup;
  return lookup;
}
} // namespace

QString RLAppKitLocalizedString(const QString &key, const QString &table, const QString &defaultValue)
{
  if (stringTableLookup()) {
    const QString found = stringTableLookup()(key, table);
    // Only a null string means "no entry"; an empty but non-null result is returned as the
    // translation.
    if (!found.isNull())
      return found;
  }
  // For key "Name" and an empty default, the bundle lookup and the final result both fall back to
  // "Name".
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
  // Maps and lists are rebuilt element by element, recursively. A QStringList comes back as a
  // QVariantList, and every other value is returned unchanged.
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

RLResult<QVariant> RLReadPropertyListFile(const QString &path)
{
  // Interface resources are small; anything larger is not one.
  constexpr qint64 maximumSize = 64 * 1024 * 1024;
  const QByteArray name = QFile::encodeName(path);
  // RLFileDescriptor owns the descriptor. QFile is told not to close the handle, so it is closed
  // only once.
  const RLFileDescriptor fd(::open(name.constData(), O_RDONLY | O_CLOEXEC));
  if (!fd)
    return RLFailure(RLPOSIXErrorWithPath(errno, path));
  QFile file;
  if (!file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
    return RLFailure(RLUnreadableFileError(path, file.errorString()));
  // The size is checked before readAll, so a file over 64 MiB is never loaded.
  if (file.size() > maximumSize)
    return RLFailure(RLUnreadableFileError(path, QStringLiteral("it is too large")));
  const QByteArray data = file.readAll();
  // XML, binary and JSON through the foundation's reader; the old-style text form (key-binding files) otherwise.
  const RLResult<QVariant> value = RLPropertyList::valueFromData(data);
  // A successful parse that yields an invalid QVariant is treated like a failure and falls through
  // to the old-style parser.
  if (value && value->isValid())
    return *value;
  RLResult<QVariant> oldStyle = RLParseOldStylePropertyList(data);
  if (!oldStyle)
    return RLFailure(RLUnreadableFileError(path, oldStyle.error().localizedDescription()));
  return oldStyle;
}

RLResult<QVariantMap> RLReadPropertyListDictionary(const QString &path)
{
  RLResult<QVariant> value = RLReadPropertyListFile(path);
  if (!value)
    return RLFailure(value.error());
  // Only a QVariantMap root passes; a file whose root is an array fails here.
  if (value->metaType() != QMetaType::fromType<QVariantMap>())
    return RLFailure(RLUnreadableFileError(path, QStringLiteral("it holds no dictionary")));
  return value->toMap();
}

} // namespace velmora
