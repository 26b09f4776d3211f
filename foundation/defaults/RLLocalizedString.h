#pragma once

#include "foundation/defaults/RLBundle.h"
#include "foundation/defaults/RLFormatter.h"

#include <QString>
#include <QVariantList>

#include <memory>

namespace velmora {

// The localised-text family. Each looks a key up in a bundle's strings table, falls back to a default text or the
// key, and fills the arguments in with the checked formatter (RLFormatter.h). When a translation's conversions do
// not match the arguments, the fallback text is used instead; when that does not match either, the conversions
// that cannot be filled stay as written. No format from a table ever reaches printf.
//
// A null bundle pointer means the main bundle. Comments are for the translators' tools and are not read.

namespace rl_localized_detail {
QString lookupAndFormat(const QString &key, const std::shared_ptr<RLBundle> &bundle, const QString &table,
                        const QString &fallback, const QVariantList &arguments, RLFormatLocale locale);
QString keyForID(quint64 identifier);
} // namespace rl_localized_detail

template <class... A>
QString RLLocalizedString(const QString &key, const QString & /*comment*/, const A &...arguments)
{
  return rl_localized_detail::lookupAndFormat(key, nullptr, {}, key, RLFormatArguments(arguments...),
                                              RLFormatLocale::None);
}

template <class... A>
QString RLLocalizedStringWithID(quint64 identifier, const QString &defaultText, const A &...arguments)
{
  return rl_localized_detail::lookupAndFormat(rl_localized_detail::keyForID(identifier), nullptr, {}, defaultText,
                                              RLFormatArguments(arguments...), RLFormatLocale::System);
}

template <class... A>
QString RLLocalizedStringWithIDInBundle(quint64 identifier, const std::shared_ptr<RLBundle> &bundle,
                                        const QString &defaultText, const A &...arguments)
{
  return rl_localized_detail::lookupAndFormat(rl_localized_detail::keyForID(identifier), bundle, {}, defaultText,
                                              RLFormatArguments(arguments...), RLFormatLocale::System);
}

// An empty default is returned unchanged (a null QString stays null, the absent result), without lookup.
template <class... A>
QString RLLocalizedStringWithDefaultValue(const QString &key, const QString &defaultText, const A &...arguments)
{
  if (defaultText.isEmpty())
    return defaultText;
  return rl_localized_detail::lookupAndFormat(key, nullptr, {}, defaultText, RLFormatArguments(arguments...),
                                              RLFormatLocale::None);
}

template <class... A>
QString RLLocalizedStringWithDefaultValueInBundle(const QString &key, const std::shared_ptr<RLBundle> &bundle,
                                                  const QString &defaultText, const A &...arguments)
{
  if (defaultText.isEmpty())
    return defaultText;
  return rl_localized_detail::lookupAndFormat(key, bundle, {}, defaultText, RLFormatArguments(arguments...),
                                              RLFormatLocale::None);
}

template <class... A>
QString RLLocalizedStringFromTable(const QString &key, const QString &table, const QString & /*comment*/,
                                   const A &...arguments)
{
  return rl_localized_detail::lookupAndFormat(key, nullptr, table, key, RLFormatArguments(arguments...),
                                              RLFormatLocale::None);
}

template <class... A>
QString RLLocalizedStringFromTableInBundle(const QString &key, const QString &table,
                                           const std::shared_ptr<RLBundle> &bundle, const QString & /*comment*/,
                                           const A &...arguments)
{
  return rl_localized_detail::lookupAndFormat(key, bundle, table, key, RLFormatArguments(arguments...),
                                              RLFormatLocale::None);
}

// The argument-list forms format with the user's locale.
QString RLLocalizedStringWithArgs(const QString &key, const QString &comment = {}, const QVariantList &arguments = {});

// The bundle of a type's texts: what it answers to `static std::shared_ptr<RLBundle> localizedStringBundle()`
// (a library names its own, RLBundle::bundleForLibrary), else the main bundle.
template <class T>
std::shared_ptr<RLBundle> RLLocalizedStringBundleFor()
{
  if constexpr (requires { T::localizedStringBundle(); })
    return T::localizedStringBundle();
  else
    return RLBundle::mainBundle();
}

template <class T>
QString RLLocalizedStringWithArgsInMyBundle(const QString &key, const QString &tableName = {},
                                            const QString & /*comment*/ = {}, const QVariantList &arguments = {})
{
  return rl_localized_detail::lookupAndFormat(key, RLLocalizedStringBundleFor<T>(), tableName, key, arguments,
                                              RLFormatLocale::Current);
}

} // namespace velmora
