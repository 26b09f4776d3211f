#pragma once

// Texts of the library: its string table entries by numeric id, filled by a small formatter of "%d", "%ld", "%x",
// "%@" and "%%" that never reads past its arguments.

#include <QString>
#include <QVariantList>

QString AUFormatText(const QString &format, const QVariantList &arguments);
QString AULocalizedStringWithID(quint64 identifier, const QString &defaultFormat, const QVariantList &arguments);
int AUDefaultSendRetryCount();
