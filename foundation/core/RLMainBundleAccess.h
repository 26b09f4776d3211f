#pragma once

#include <QString>
#include <QVariant>

#include <functional>

namespace velmora {

// The string tables a text of the layers below the bundles is looked up in.
enum class RLStringsBundle {
  Main,       // the main bundle's
  Foundation, // the bundle of the foundation library itself (RLBundle::bundleForLibrary("RLFoundation"))
};

// What the layers below the bundles (the error factories, the text helpers) need of the main bundle: entries of its
// info dictionary and the translations of its string tables. The bundles (foundation/defaults/RLBundle.cpp) sit
// above them and install this access when the library loads, so the dependency points down; until then, and in a
// process without bundles, the info dictionary is empty and every text is its own translation.
struct RLMainBundleAccess
{
  std::function<QVariant(const QString &key)> infoValue;
  // The translation of `key` in `table` (empty: the default table), or the key itself.
  std::function<QString(RLStringsBundle bundle, const QString &key, const QString &table)> localizedString;
};

void RLInstallMainBundleAccess(RLMainBundleAccess access);

// The main bundle's info-dictionary entry, or an invalid QVariant.
QVariant RLMainBundleInfoValue(const QString &key);
// The translation of `key` in `table` of `bundle`, or the key itself.
QString RLLookUpLocalizedString(RLStringsBundle bundle, const QString &key, const QString &table = {});

} // namespace velmora
