#pragma once

#include "foundation/core/RLResult.h"

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace velmora {

// Host and user of a preferences domain.
inline const QString RLPreferencesAnyHost = QStringLiteral("kCFPreferencesAnyHost");
inline const QString RLPreferencesCurrentHost = QStringLiteral("kCFPreferencesCurrentHost");
inline const QString RLPreferencesCurrentUser = QStringLiteral("kCFPreferencesCurrentUser");
inline const QString RLPreferencesAnyUser = QStringLiteral("kCFPreferencesAnyUser");

// One place where another application keeps its preferences: a domain of the preferences service (application
// identifier, user, host), the domain of a sandboxed application (in its container), or a plain property-list
// file. Read and written as a whole dictionary. Immutable; any thread; every call reaches the file system or a
// child process.
//
// Reading answers the dictionary, an empty one when the place holds nothing, or the error that kept it from being
// read (an unreadable or malformed file, a file that holds no dictionary, a failed export). Callers that write a
// dictionary back must not take a failed read for an empty one.
class RLUserPreferences
{
public:
  // An absent host is any host, an absent user the current user.
  RLUserPreferences(std::optional<QString> applicationID, const QString &hostName, const QString &userName,
                    bool isContainer, std::optional<QString> plistFilePath);
  static std::shared_ptr<RLUserPreferences> withPlistFilePath(const QString &path);
  static std::shared_ptr<RLUserPreferences> withPlistFileURL(const QUrl &url);
  // The object that reads the domain a preferences file belongs to, or none for a file in no known place.
  static std::shared_ptr<RLUserPreferences> userPreferencesForPath(const QString &path);

  const std::optional<QString> &applicationID() const { return m_applicationID; }
  const QString &hostName() const { return m_hostName; }
  const QString &userName() const { return m_userName; }
  bool isContainer() const { return m_isContainer; }
  const std::optional<QString> &plistFilePath() const { return m_plistFilePath; }
  QString containerPath() const;

  // The machine's identifier, read once.
  static std::optional<QString> machineUUID();
  static QString anyHostSystemPrefsPath();
  static QString currentHostSystemPrefsPath();
  static QString anyHostUserPrefsPath();
  static QString currentHostUserPrefsPath();
  static QString containersPath();
  static QString containerPathForApplicationID(const QString &applicationID);
  static QString prefsPathForContainerApplicationID(const QString &applicationID);

  RLResult<QVariantMap> readPropertyList() const;
  RLResult<QVariantMap> readContainerDefaults() const;
  RLResult<QVariantMap> readContainerDefaultsDirect() const;
  RLResult<QVariantMap> readContainerDefaultsCLI() const;
  RLResult<QVariantMap> readCFPrefs() const;
  RLResult<QVariantMap> readPlistFile() const;
  // The keys the domain holds now.
  RLResult<QStringList> keyList() const;

  // Replaces the whole place with `values`.
  RLResult<> writePropertyList(const QVariantMap &values) const;
  RLResult<> writeContainerDefaults(const QVariantMap &values) const;
  RLResult<> writeCFPrefs(const QVariantMap &values) const;
  RLResult<> writePlistFile(const QVariantMap &values) const;

  // Whether the preferences service reads containers directly (else through its export tool). True by default.
  static bool containerFunctionsAvailable();
  static void setContainerFunctionsAvailable(bool available);

private:
  std::optional<QString> m_applicationID;
  QString m_hostName;
  QString m_userName;
  bool m_isContainer = false;
  std::optional<QString> m_plistFilePath;
};

} // namespace velmora
