#pragma once

// Texts of the library. AUFormatText is a small formatter of "%d", "%ld", "%x", "%@" and "%%" that never reads past
// its arguments, for texts that are not looked up.

#include <QString>
#include <QVariantList>

namespace velmora {

QString AUFormatText(const QString &format, const QVariantList &arguments);
// Looked up in the library's string table ("RLAppleEvents" bundle) by numeric id or key; the default is the
// fallback.
QString AULocalizedStringWithID(quint64 identifier, const QString &defaultFormat, const QVariantList &arguments);
QString AULocalizedStringWithKey(const QString &key, const QString &defaultFormat, const QVariantList &arguments);
int AUDefaultSendRetryCount();

} // namespace velmora
