#pragma once

// Every text the support library shows itself: the request's validation messages and the texts of the support
// window, its quit warning and its alerts. Each is looked up once, on its first read, in the support library's own
// string table (keyed by its English text, which is also the text when the table has no entry); the application may
// replace any of them for the rest of the run.

#include "foundation/defaults/RLBundle.h"

#include <QString>

#include <memory>

namespace velmora {

class RLSupportStrings
{
public:
  RLSupportStrings() = delete;

  // The support library's bundle ("com.brindlecote.RLSupport"), share/velmora/RLSupport.
  static std::shared_ptr<RLBundle> localizedStringBundle();

  // The support desk's address named by two of the texts: the main bundle's "RLSupportEmailAddress", else a
  // built-in address. Setting it changes only texts not read yet.
  static QString supportEmailAddress();
  static void setSupportEmailAddress(const QString &address);

  static QString noURLConfiguredDescription();
  static void setNoURLConfiguredDescription(const QString &text);
  static QString noURLConfiguredRecoverySuggestion();
  static void setNoURLConfiguredRecoverySuggestion(const QString &text);
  static QString nameMissing();
  static void setNameMissing(const QString &text);
  static QString emailMissing();
  static void setEmailMissing(const QString &text);
  // A format: its one argument is the address entered.
  static QString invalidEmail();
  static void setInvalidEmail(const QString &text);
  static QString subjectMissing();
  static void setSubjectMissing(const QString &text);
  static QString messageMissing();
  static void setMessageMissing(const QString &text);
  static QString quitWarningMessage();
  static void setQuitWarningMessage(const QString &text);
  static QString quitWarningInformativeText();
  static void setQuitWarningInformativeText(const QString &text);
  static QString quitWarningContinueButton();
  static void setQuitWarningContinueButton(const QString &text);
  static QString quitWarningQuitButton();
  static void setQuitWarningQuitButton(const QString &text);
  // A format whose one argument is the number of attachments (the built-in text does not show it).
  static QString attachmentsButton();
  static void setAttachmentsButton(const QString &text);
  static QString requestSuccessMessage();
  static void setRequestSuccessMessage(const QString &text);
  // A format: its one argument is the sender's e-mail address.
  static QString requestSuccessInformativeText();
  static void setRequestSuccessInformativeText(const QString &text);
  static QString requestFailedMessage();
  static void setRequestFailedMessage(const QString &text);
  static QString requestFailedInformativeText();
  static void setRequestFailedInformativeText(const QString &text);
  static QString ok();
  static void setOk(const QString &text);
};

} // namespace velmora
