#pragma once

#include "foundation/core/RLResult.h"

#include <QLoggingCategory>
#include <QString>
#include <QVariant>

#include <functional>

namespace velmora {

// The few services of the foundation library that the interface libraries use, behind one seam each: standard
// user defaults, string-table lookups and the switchable debug logger.

Q_DECLARE_LOGGING_CATEGORY(RLAppKitLog)

struct RLUserDefaultsAccess
{
  std::function<QVariant(const QString &key)> value;
  std::function<void(const QString &key, const QVariant &value)> setValue;
};

// The standard user defaults; installable so tests and the application can point them at a domain.
RLUserDefaultsAccess &RLStandardUserDefaults();

// The key looked up in the main bundle's `table` ("" for the default table), the default (or the key when the
// default is empty) when there is no entry.
QString RLAppKitLocalizedString(const QString &key, const QString &table, const QString &defaultValue = QString());
void RLSetAppKitStringTableLookup(std::function<QString(const QString &key, const QString &table)> lookup);

// Deep copy of a property-list value into plain containers (the "mutable copy" of a stored value).
QVariant RLDeepCopyPropertyList(const QVariant &value);

// The property list in a file: XML, binary, JSON or old-style text. Resource files of the interface (column files,
// key bindings) come through here. A missing file fails with the system's error, a file of another form with
// RLAppKitUnreadableFileError.
RLResult<QVariant> RLReadPropertyListFile(const QString &path);
// The same for a file that must hold a dictionary.
RLResult<QVariantMap> RLReadPropertyListDictionary(const QString &path);

} // namespace velmora
