#pragma once

#include "foundation/core/RLError.h"
#include "foundation/defaults/RLFormatter.h"
#include "ui/appkit/RLAlert.h"

#include <QPainterPath>
#include <QUrl>

#include <functional>
#include <memory>

class QPainter;
class QWidget;

namespace velmora {

using RLErrorHandler = std::function<void(const RLError &recoveryError)>;

// NSAlert(RLErrorAlertController): an alert for an error: its description, recovery suggestion, style, help anchor
// and one button per recovery option.
std::unique_ptr<RLAlert> rl_alertWithError(const RLError &error);

// Presents one error; choosing a button runs the error's recovery attempter with that option, and the handler
// receives the recovery error (none without an attempter).
class RLErrorAlertController : public QObject, public std::enable_shared_from_this<RLErrorAlertController>
{
  Q_OBJECT
public:
  explicit RLErrorAlertController(RLError error);

  RLError error() const { return m_error; }
  RLAlert *alert() const { return m_alert.get(); }

  // A sheet on the window; returns at once. The controller stays alive until the sheet ends.
  void beginAlertModalForWindow(QWidget *window, RLErrorHandler handler);
  // Application-modal; the handler runs before this returns. Help uses the platform's help book.
  void runAlertModalWithCompletionHandler(const RLErrorHandler &handler);
  void handleResponse(int response, const RLErrorHandler &handler);
  bool alertShowHelp(RLAlert *alert);

private:
  RLError m_error;
  std::unique_ptr<RLAlert> m_alert;
};

// NSResponder(RLBlockErrorRecoveryAttempter): nothing (and no handler call) for a none error.
void rl_presentError(const RLError &error, QWidget *window, const RLErrorHandler &handler = {});
void rl_presentError(const RLError &error, const RLErrorHandler &handler = {});

// "RLHelpURL"
inline const QString RLURLHelpBaseURL = QStringLiteral("RLHelpURL");
// The help base: the user default "RLHelpURL", else the main bundle's information entry; empty when neither.
QString RLHelpBaseURL();
// Opens "<base>/<anchor>.html" in the browser when there is a base, else the anchor in the help book named by
// "CFBundleHelpBookName". Anchors that are not plain names open nothing.
void RLOpenHelpAnchor(const QString &anchor);
// Where help goes: the browser (a URL) and the help book (book name, anchor). Replaceable for tests.
void RLSetHelpOpeners(std::function<void(const QUrl &)> openURL,
                      std::function<void(const QString &book, const QString &anchor)> openHelpBook);

// A one-button ("OK") sheet with a formatted informative text ("%@" and the like, through the checked formatter).
RLAlert *RLSimpleAlertSheet(const QString &messageText, QWidget *window, const QString &informativeText);
template <class... A>
RLAlert *RLSimpleAlertSheet(const QString &messageText, QWidget *window, const QString &format, const A &...arguments)
{
  return RLSimpleAlertSheet(messageText, window, RLFormat(format, arguments...));
}

// Rounded rectangles whose corners are quarter ellipses with the given radii (a plain rectangle for a 0 radius).
void RLAddRoundedRectToPath(QPainterPath &path, const QRectF &rect, double cornerWidth, double cornerHeight);
void RLFillRoundedRect(QPainter *painter, const QRectF &rect, double cornerWidth, double cornerHeight);
void RLFrameRoundedRect(QPainter *painter, const QRectF &rect, double cornerWidth, double cornerHeight);
// (minimum x, minimum y + height): the top-left corner in unflipped coordinates.
QPointF RLRectTopLeft(const QRectF &rect);

} // namespace velmora
