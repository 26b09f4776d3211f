#pragma once

#include "foundation/core/RLError.h"
#include "foundation/core/RLResult.h"
#include "foundation/core/RLSynchronized.h"
#include "foundation/observation/RLObservable.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace velmora {

class RLBundle;

// The user-defaults store. Values are property-list values (RLPropertyList.h). A lookup sees the argument domain
// first (values for this process only), then the domain's persistent values, then the registration domain (built-in
// defaults, kept in memory only).
//
// The store is observable by key with the observation mechanism (RLObservable): every change of a key's effective
// value, made here, by registration or by another writer of the file, is announced with will/did around it.
//
// Each persistent domain is one property list, <config>/velmora/preferences/<domain>.plist (RLStandardPaths.h),
// written whole through a temporary file and a rename at every change, and re-read when another process (or another
// store object) has replaced it since it was last read. Domain names that are not a plain file name are refused.
class RLUserDefaults : public RLObservable
{
public:
  // The store of `domain` (a bundle identifier); an empty folder means the preferences folder of the path map.
  explicit RLUserDefaults(QString domain, QString folder = {});
  ~RLUserDefaults() override;
  RLUserDefaults(const RLUserDefaults &) = delete;
  RLUserDefaults &operator=(const RLUserDefaults &) = delete;

  // The store of the main bundle's identifier.
  static RLUserDefaults &standardUserDefaults();

  const QString &domainName() const { return m_domain; }
  QString filePath() const;

  QVariant objectForKey(const QString &key);
  // A null value removes the key. Values are normalised to property-list values; a value without a property-list
  // form is refused. A failed write is reported too; nothing changes then.
  RLResult<> setObjectForKey(const QString &key, const QVariant &value);
  void removeObjectForKey(const QString &key);

  // Typed readers in the platform's manner: numbers and texts convert ("YES", "true", "1" read as true; "12" reads
  // as 12), anything else reads as false, 0, 0.0 or empty.
  QString stringForKey(const QString &key);
  bool boolForKey(const QString &key);
  qint64 integerForKey(const QString &key);
  double doubleForKey(const QString &key);
  QVariantList arrayForKey(const QString &key);
  QVariantMap dictionaryForKey(const QString &key);
  QByteArray dataForKey(const QString &key);
  // Only when every element is a text.
  std::optional<QStringList> stringArrayForKey(const QString &key);
  QUrl URLForKey(const QString &key);
  // Property-list values by construction; a failed write goes to standard error.
  void setBoolForKey(const QString &key, bool value) { (void)setObjectForKey(key, value); }
  void setIntegerForKey(const QString &key, qint64 value) { (void)setObjectForKey(key, QVariant::fromValue(value)); }
  void setDoubleForKey(const QString &key, double value) { (void)setObjectForKey(key, value); }
  // File URLs are stored as paths, others as their text.
  void setURLForKey(const QString &key, const QUrl &value);

  // Enumeration-like values by raw value: an integer for integer-based types, a text for text-based ones.
  template <class E>
  E rawRepresentable(const QString &key, E defaultValue)
  {
    const QVariant stored = objectForKey(key);
    if constexpr (std::is_enum_v<E> || std::is_integral_v<E>) {
      if (stored.typeId() == QMetaType::LongLong || stored.typeId() == QMetaType::Int)
        return E(stored.toLongLong());
      return defaultValue;
    } else {
      if (stored.typeId() == QMetaType::QString) {
        if (auto value = E::fromRawValue(stored.toString()))
          return *value;
      }
      return defaultValue;
    }
  }
  template <class E>
  void setRawRepresentableForKey(const QString &key, const std::optional<E> &value)
  {
    if (!value)
      removeObjectForKey(key);
    else if constexpr (std::is_enum_v<E> || std::is_integral_v<E>)
      (void)setObjectForKey(key, QVariant::fromValue(qint64(*value)));
    else
      (void)setObjectForKey(key, value->rawValue());
  }

  // The registration domain: values used for keys that hold no persistent value.
  void registerDefaults(const QVariantMap &defaults);
  QVariantMap registeredDefaults() const;
  // The argument domain: values over persistent and registered ones for this process only, never written, so a
  // tool's options leave the user's settings as they were. A null value removes the key from it; a value without a
  // property-list form is refused.
  RLResult<> setArgumentValue(const QString &key, const QVariant &value);
  // Persistent values over registered ones.
  QVariantMap dictionaryRepresentation();

  // Other domains in the same folder (the photo application's preferences, for instance).
  QVariantMap persistentDomainForName(const QString &domain);
  RLResult<> setPersistentDomain(const QVariantMap &values, const QString &domain);
  void removePersistentDomainForName(const QString &domain);

  // Re-reads the file when it changed on disk; observers hear the keys whose values changed.
  void synchronize();

  // The "Defaults" property list of a bundle as registration defaults. Fails (nothing registered) when there is no
  // such resource, it cannot be read or parsed, or its root is not a dictionary.
  RLResult<> rl_loadDefaults();
  RLResult<> rl_loadDefaultsFromBundle(const std::shared_ptr<RLBundle> &bundle);
  RLResult<> rl_loadDefaultsFromFile(const QString &path);
  // Stores false under "NSShowFeedbackMenu" in the standard store.
  void rl_suppressShowFeedbackMenu();

  // A plain callback for one key (empty key: every key), besides key-value observation. It runs on the thread that
  // made the change, after the store was updated, with the key and the new effective value (null when none).
  // Changes that leave the effective value as it was are not reported. The callback is called as long as the token
  // lives; a token that outlives the store ends nothing.
  using Observer = std::function<void(const QString &key, const QVariant &newValue)>;
  RLObservationToken addObserver(const QString &key, Observer observer);

  // Key-value access: every key is defined; reading gives the effective value as last read (no file check).
  std::optional<QVariant> valueForDefinedKey(const QString &key) const override;
  RLResult<> assignValueForKey(const QString &key, const QVariant &value) override;

private:
  struct Stamp
  {
    quint64 device = 0, inode = 0;
    qint64 size = -1, mtimeNs = 0;
    bool operator==(const Stamp &) const = default;
  };
  static Stamp stampOf(const QString &path);
  void reloadIfChanged();
  struct Stored;
  static QVariant effective(const Stored &stored, const QString &key);
  // Keys held in the argument domain never change their effective value through the other two.
  static QStringList changedKeys(const QVariantMap &arguments, const QVariantMap &persistentBefore,
                                 const QVariantMap &registeredBefore, const QVariantMap &persistentAfter,
                                 const QVariantMap &registeredAfter);
  // Announces `keys` around `commit` (which answers whether it changed the store) and then tells the callbacks.
  bool announce(const QStringList &keys, const std::function<bool()> &commit);
  // Writes the file and notes its identity; the caller holds the state's lock and the file lock.
  RLResult<> writeFile(Stored &stored, const QVariantMap &values);
  QString pathForDomain(const QString &domain) const;

  QString m_domain;
  QString m_folder;
  struct Stored
  {
    QVariantMap arguments;
    QVariantMap persistent;
    QVariantMap registered;
    Stamp stamp; // identity of the file last read or written
    bool loaded = false;
  };
  RLSynchronized<Stored> m_stored;
  struct Observers;
  const std::shared_ptr<Observers> m_observers;
};

} // namespace velmora
