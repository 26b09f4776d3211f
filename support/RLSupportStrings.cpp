/*
 * Keeps the support library's user-facing texts, and the support address two of them embed, in one
 * shared table inside an RLSynchronized wrapper that is reached only through write(). Each public
 * getter made by the macro calls value(). value() returns a stored text, or else builds the
 * English text with the current address, looks it up in the library's string table and stores the
 * result. Setters overwrite a slot directly. The address is resolved once, from the main bundle's
 * info key or the built-in fallback, so changing it affects only texts that have not been read
 * yet.
 */
#include "support/RLSupportStrings.h"

#include "foundation/core/RLSynchronized.h"

#include <array>
#include <optional>

namespace velmora {

namespace {

// The address the two texts name when the product names none of its own; placeholder domain, never mailed by tests.
const QString BuiltInSupportEmailAddress = QStringLiteral("support@brindlecote.com");

// Each entry's value indexes Texts::values, and the array is sized from Ok, so Ok must stay the
// last entry.
enum class Text {
  NoURLConfiguredDescription,
  NoURLConfiguredRecoverySuggestion,
  NameMissing,
  EmailMissing,
  InvalidEmail,
  SubjectMissing,
  MessageMissing,
  QuitWarningMessage,
  QuitWarningInformativeText,
  QuitWarningContinueButton,
  QuitWarningQuitButton,
  AttachmentsButton,
  RequestSuccessMessage,
  RequestSuccessInformativeText,
  RequestFailedMessage,
  RequestFailedInformativeText,
  Ok,
};

struct Texts
{
  // Values read or set so far; a text is looked up once per run.
  std::array<std::optional<QString>, size_t(Text::Ok) + 1> values;
  // Empty until first read or set; once filled, the info key is never consulted again, even if it
  // was set explicitly to an empty string.
  std::optional<QString> supportEmailAddress;
};

// A function-local static, so the table is built on first use by whichever getter or setter runs
// first.
RLSynchronized<Texts> &texts()
{
  static RLSynchronized<Texts> shared;
  return shared;
}

// Both callers pass the Texts handed to a write() callback. An empty configured value falls back
// to the built-in address, but an address already set is returned as it is, even when empty.
QString emailAddressLocked(Texts &state)
{
  if (!state.supportEmailAddress) {
    const QString configured =
        RLBundle::mainBundle()->objectForInfoDictionaryKey(QStringLiteral("RLSupportEmailAddress")).toString();
    state.supportEmailAddress = configured.isEmpty() ? BuiltInSupportEmailAddress : configured;
  }
  return *state.supportEmailAddress;
}

// The English text of each entry, which is also its key in the string table.
QString builtInText(Text text, const QString &address)
{
  // The result is both the lookup key and the fallback, so changing an English text here
  // disconnects it from its existing translations. Only the two address-bearing entries use
  // address.
  switch (text) {
  case Text::NoURLConfiguredDescription:
    return QStringLiteral("Configuration error");
  case Text::NoURLConfiguredRecoverySuggestion:
    return QStringLiteral("The support request could not be submitted because of a configuration error. Please "
                          "email ") +
           address + QStringLiteral(" instead");
  case Text::NameMissing:
    return QStringLiteral("Please enter your name.");
  case Text::EmailMissing:
    return QStringLiteral("Please enter an e-mail address.");
  case Text::InvalidEmail:
    // The %@ is left in place for the caller to fill with the entered address.
    return QStringLiteral("“%@” is not a valid email address");
  case Text::SubjectMissing:
    return QStringLiteral("Please enter a subject for your message.");
  case Text::MessageMissing:
    return QStringLiteral("Please enter a message describing your problem.");
  case Text::QuitWarningMessage:
    return QStringLiteral("Submission in progress");
  case Text::QuitWarningInformativeText:
    return QStringLiteral("Your support submission is still being sent. If you quit now, your support request will be "
                          "cancelled. Do you want to continue with your submission, or quit and cancel your "
                          "submission?");
  case Text::QuitWarningContinueButton:
    return QStringLiteral("Continue");
  case Text::QuitWarningQuitButton:
    return QStringLiteral("Quit");
  case Text::AttachmentsButton:
    return QStringLiteral("Attachments…");
  case Text::RequestSuccessMessage:
    return QStringLiteral("Request submission succeeded");
  case Text::RequestSuccessInformativeText:
    return QStringLiteral("Your message has been sent to Brindlecote support. You will be contacted at %@ with a "
                          "response to your inquiry.");
  case Text::RequestFailedMessage:
    return QStringLiteral("Request submission failed");
  case Text::RequestFailedInformativeText:
    return QStringLiteral("Try submitting the request again. If it still does not go through, please e-mail ") +
           address + QStringLiteral(" instead.");
  case Text::Ok:
    return QStringLiteral("OK");
  }
  // Reached only for a value outside the enum.
  return {};
}

QString value(Text text)
{
  // A cache hit returns the stored text without touching the bundle. A miss builds the key with
  // the address current at that moment. For example, reading requestFailedInformativeText with no
  // info key and no setter call yields the English sentence with the built-in address, then
  // whatever the table maps that sentence to.
  return texts().write([text](Texts &state) {
    std::optional<QString> &slot = state.values[size_t(text)];
    if (slot)
      return *slot;
    const QString key = builtInText(text, emailAddressLocked(state));
    // The text is used as a format later, so it is taken unformatted here.
    const QString localized = RLSupportStrings::localizedStringBundle()->localizedStringForKey(key, key);
    slot = localized;
    return localized;
  });
}

// A replacement is stored as given, with no address substitution and no table lookup.
void setValue(Text text, const QString &newValue)
{
  texts().write([&](Texts &state) { state.values[size_t(text)] = newValue; });
}

} // namespace

// The bundle is looked up on every call; value() calls this only on a cache miss.
std::shared_ptr<RLBundle> RLSupportStrings::localizedStringBundle()
{
  return RLBundle::bundleForLibrary(QStringLiteral("RLSupport"));
}

QString RLSupportStrings::supportEmailAddress()
{
  // Goes through write() because the first read fills the cached address.
  return texts().write([](Texts &state) { return emailAddressLocked(state); });
}

void RLSupportStrings::setSupportEmailAddress(const QString &address)
{
  // Texts already cached keep the old address.
  texts().write([&](Texts &state) { state.supportEmailAddress = address; });
}

// Each use defines one getter and setter pair bound to one Text entry.
#define RL_SUPPORT_TEXT(getter, setter, entry)                                                                         \
  QString RLSupportStrings::getter()                                                                                   \
  {                                                                                                                    \
    return value(Text::entry);                                                                                         \
  }                                                                                                                    \
  void RLSupportStrings::setter(const QString &text)                                                                   \
  {                                                                                                                    \
    setValue(Text::entry, text);                                                                                       \
  }

RL_SUPPORT_TEXT(noURLConfiguredDescription, setNoURLConfiguredDescription, NoURLConfiguredDescription)
RL_SUPPORT_TEXT(noURLConfiguredRecoverySuggestion, setNoURLConfiguredRecoverySuggestion,
                NoURLConfiguredRecoverySuggestion)
RL_SUPPORT_TEXT(nameMissing, setNameMissing, NameMissing)
RL_SUPPORT_TEXT(emailMissing, setEmailMissing, EmailMissing)
RL_SUPPORT_TEXT(invalidEmail, setInvalidEmail, InvalidEmail)
RL_SUPPORT_TEXT(subjectMissing, setSubjectMissing, SubjectMissing)
RL_SUPPORT_TEXT(messageMissing, setMessageMissing, MessageMissing)
RL_SUPPORT_TEXT(quitWarningMessage, setQuitWarningMessage, QuitWarningMessage)
RL_SUPPORT_TEXT(quitWarningInformativeText, setQuitWarningInformativeText, QuitWarningInformativeText)
RL_SUPPORT_TEXT(quitWarningContinueButton, setQuitWarningContinueButton, QuitWarningContinueButton)
RL_SUPPORT_TEXT(quitWarningQuitButton, setQuitWarningQuitButton, QuitWarningQuitButton)
RL_SUPPORT_TEXT(attachmentsButton, setAttachmentsButton, AttachmentsButton)
RL_SUPPORT_TEXT(requestSuccessMessage, setRequestSuccessMessage, RequestSuccessMessage)
RL_SUPPORT_TEXT(requestSuccessInformativeText, setRequestSuccessInformativeText, RequestSuccessInformativeText)
RL_SUPPORT_TEXT(requestFailedMessage, setRequestFailedMessage, RequestFailedMessage)
RL_SUPPORT_TEXT(requestFailedInformativeText, setRequestFailedInformativeText, RequestFailedInformativeText)
RL_SUPPORT_TEXT(ok, setOk, Ok)

#undef RL_SUPPORT_TEXT

} // namespace velmora
