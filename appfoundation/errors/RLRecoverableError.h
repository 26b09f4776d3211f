#pragma once

#include "foundation/core/RLError.h"

#include <QStringList>
#include <QVariantMap>

namespace velmora {

class RLErrorBuilder;

// The error domains of the application foundation and their code types.
inline const QString KLErrorDomain = QStringLiteral("KLErrorDomain");
inline const QString KLCompletionDomain = QStringLiteral("KLCompletionDomain");
using KLError = qint64;
using KLCompletion = qint64;

// Flag in the user info: a recovery of the error succeeds only through its underlying error.
inline const QString RLRequiresUnderlyingRecoveryKey = QStringLiteral("RLRequiresUnderlyingRecovery");

// Errors that carry their own recovery and merge the texts of an underlying error. The result is an ordinary
// RLError whose description and suggestion are already merged, whose options are its own or else the underlying
// error's, and whose recovery attempter runs the underlying error's recovery and then its own. It offers recovery
// (canRecover) exactly when: without an underlying error, it has an attempter; with one that it requires, the
// underlying error offers recovery; otherwise either does.
struct RLRecoverableError
{
  static RLError errorWithDomain(const QString &domain, qint64 code, const QString &description);
  static RLError errorWithDomain(const QString &domain, qint64 code, const QString &description,
                                 const RLError &underlyingError);
  // A null text or attempter leaves its entry out; the flag is always written.
  static RLError errorWithDomain(const QString &domain, qint64 code, const QString &description,
                                 const QString &recoverySuggestion, const QStringList &recoveryOptions,
                                 const RLErrorRecoveryAttempterPtr &recoveryAttempter, const RLError &underlyingError,
                                 bool requiresUnderlyingRecovery, const QVariantMap &userInfo = {});

  // The merged texts: without an underlying error the own ones. With one: when either has a suggestion, the own
  // suggestion or else the underlying one, and the description "own (underlying)"; when neither has one, the own
  // description, and the underlying description as suggestion.
  static void mergedTexts(const QString &description, const QString &suggestion, const RLError &underlyingError,
                          QString *mergedDescription, QString *mergedSuggestion);

  static bool requiresUnderlyingRecovery(const RLError &error);
};

// The error builder's code in one of the foundation's domains.
void KLSetErrorBuilderCode(RLErrorBuilder &builder, KLError code);
void KLSetErrorBuilderCompletion(RLErrorBuilder &builder, KLCompletion code);

} // namespace velmora
