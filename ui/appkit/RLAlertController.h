#pragma once

#include "foundation/runtime/RLMainThread.h"
#include "ui/appkit/RLAlert.h"
#include "ui/appkit/RLErrorAlertController.h"

#include <QEventLoop>
#include <QList>
#include <QPointer>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>

namespace velmora {

// Describes a question: its texts, style, optional help anchor and suppression check box, and buttons whose
// closures produce the typed answer.
template <class Reply>
struct RLAlertConfiguration
{
  struct Button
  {
    QString title;
    std::function<Reply()> recoveryBlock;
  };

  QString messageText;
  QString informativeText;
  QList<Button> buttons;
  int alertStyle = RLAlertStyleWarning;
  std::optional<QString> helpAnchor;
  std::optional<QString> suppressionButtonTitle;

  // A new alert built from the configuration.
  std::unique_ptr<RLAlert> createAlert() const
  {
    auto alert = std::make_unique<RLAlert>();
    alert->messageText = messageText;
    alert->informativeText = informativeText;
    alert->alertStyle = alertStyle;
    alert->helpAnchor = helpAnchor.value_or(QString());
    alert->showsHelp = helpAnchor.has_value();
    for (const Button &button : buttons)
      alert->addButtonWithTitle(button.title);
    if (suppressionButtonTitle) {
      alert->showsSuppressionButton = true;
      alert->suppressionButtonTitle = *suppressionButtonTitle;
    }
    return alert;
  }
};

template <class Reply>
class RLAlertResponse
{
public:
  RLAlertResponse(Reply reply, std::optional<int> suppressionButtonState)
      : m_reply(std::move(reply)), m_suppressionButtonState(suppressionButtonState)
  {}
  const Reply &reply() const { return m_reply; }
  // Off 0, on 1, mixed -1; absent when the alert offers no check box.
  std::optional<int> suppressionButtonState() const { return m_suppressionButtonState; }

private:
  Reply m_reply;
  std::optional<int> m_suppressionButtonState;
};

// Puts a question to the user and hands back the chosen button's reply. Immutable; every run builds a new alert.
// The blocking forms may be called from any thread: they run the alert on the main thread and return its response.
template <class Reply>
class RLAlertController
{
public:
  explicit RLAlertController(RLAlertConfiguration<Reply> config) : m_config(std::move(config)) {}
  virtual ~RLAlertController() = default;

  const RLAlertConfiguration<Reply> &config() const { return m_config; }

  // Help opens the anchor through RLOpenHelpAnchor and the alert stays open.
  virtual bool alertShowHelp(RLAlert *alert)
  {
    RLOpenHelpAnchor(alert->helpAnchor);
    return true;
  }

  // Application-modal, on the main thread; returns when the alert closed. Called elsewhere, it waits for the run
  // on the main thread instead of making widgets on its own thread.
  virtual RLAlertResponse<Reply> runAlert()
  {
    if (!RLIsMainThread())
      return runAlertFromAnyThread();
    std::unique_ptr<RLAlert> alert = prepare();
    const int response = alert->runModal();
    return responseFor(response, *alert);
  }

  // The awaitable form: from any thread, the alert runs application-modal on the main thread.
  virtual RLAlertResponse<Reply> runAlertFromAnyThread()
  {
    std::optional<RLAlertResponse<Reply>> result;
    RLRunOnMainThreadAndWait([&] { result.emplace(runAlert()); });
    return std::move(*result);
  }

  // A sheet on the window; the completion receives the response on the main thread when the sheet ends. The
  // controller must live until then.
  virtual void beginAlert(QWidget *window, std::function<void(RLAlertResponse<Reply>)> completion)
  {
    // The alert lives until its sheet ends.
    RLAlert *alert = prepare().release();
    alert->beginSheetModalForWindow(window, [this, alert, completion = std::move(completion)](int response) mutable {
      RLAlertResponse<Reply> answer = responseFor(response, *alert);
      alert->deleteLater();
      if (completion)
        completion(std::move(answer));
    });
  }

  // The awaitable sheet: from a worker thread it waits for the sheet to end; on the main thread it runs the event
  // loop until then.
  virtual RLAlertResponse<Reply> beginAlertAndWait(QWidget *window)
  {
    if (RLIsMainThread()) {
      std::optional<RLAlertResponse<Reply>> result;
      QEventLoop loop;
      beginAlert(window, [&](RLAlertResponse<Reply> response) {
        result.emplace(std::move(response));
        loop.quit();
      });
      if (!result)
        loop.exec();
      return std::move(*result);
    }
    auto promise = std::make_shared<std::promise<RLAlertResponse<Reply>>>();
    std::future<RLAlertResponse<Reply>> future = promise->get_future();
    QPointer<QWidget> target = window;
    RLPostToMainThread([this, target, promise] {
      beginAlert(target, [promise](RLAlertResponse<Reply> response) { promise->set_value(std::move(response)); });
    });
    return future.get();
  }

  // Class-level forms: a controller for the configuration lives for the call.
  static RLAlertResponse<Reply> runAlert(const RLAlertConfiguration<Reply> &configuration)
  {
    RLAlertController controller(configuration);
    return controller.runAlert();
  }
  static RLAlertResponse<Reply> runAlertFromAnyThread(const RLAlertConfiguration<Reply> &configuration)
  {
    RLAlertController controller(configuration);
    return controller.runAlertFromAnyThread();
  }

  // The alert of the current run, while it is shown (tests answer it through this).
  static RLAlert *currentAlert() { return s_current; }

protected:
  std::unique_ptr<RLAlert> prepare()
  {
    std::unique_ptr<RLAlert> alert = m_config.createAlert();
    alert->showHelp = [this](RLAlert *shown) { return alertShowHelp(shown); };
    s_current = alert.get();
    return alert;
  }

  // The chosen button's closure, called once after the alert closed. A response that names no configured button
  // (an alert without buttons shows one of its own) gives a value-initialised reply.
  RLAlertResponse<Reply> responseFor(int response, const RLAlert &alert)
  {
    if (s_current == &alert)
      s_current = nullptr;
    const qsizetype index = qsizetype(response) - RLAlertFirstButtonReturn;
    if (index >= 0 && index < m_config.buttons.size() && m_config.buttons.at(index).recoveryBlock)
      return {m_config.buttons.at(index).recoveryBlock(), alert.suppressionButtonState()};
    if constexpr (std::is_default_constructible_v<Reply>)
      return {Reply{}, alert.suppressionButtonState()};
    else
      throw std::logic_error("The alert ended without one of its configured buttons");
  }

private:
  RLAlertConfiguration<Reply> m_config;
  static inline RLAlert *s_current = nullptr;
};

} // namespace velmora
