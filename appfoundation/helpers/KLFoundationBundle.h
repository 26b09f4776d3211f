#pragma once

#include <QString>

#include <memory>

namespace velmora {

class RLBundle;

// The bundle of this library's resources ("com.brindlecote.VelmoraFoundation"): share/velmora/VelmoraFoundation.
std::shared_ptr<RLBundle> KLFoundationBundle();

// The text of `key` in the default table of the VelmoraFoundation bundle, or the key itself when the table has
// none. The comment is for translators only.
QString KLFoundationLocalizedString(const QString &key, const QString &comment = {});

// A plural text of the VelmoraFoundation bundle: the table's entry of `key` is an ICU message pattern with one
// argument named "count" ("{count, plural, one {# photo} other {# photos}}"), filled with `count` under the plural
// rules of the current locale. A missing entry or a pattern ICU refuses gives the key and the number.
QString KLFoundationLocalizedPluralString(const QString &key, qint64 count, const QString &comment = {});

} // namespace velmora
