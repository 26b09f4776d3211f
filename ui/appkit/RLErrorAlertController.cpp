/*
 * Turns an RLError into an alert, shows it as a window sheet or as an app-modal alert, and passes
 * the chosen button to the error's recovery attempter before calling the handler with any recovery
 * error. Help anchors open as a page under a help base URL taken from user defaults or the main
 * bundle, or otherwise in a help book folder among the resources. Both openers are function
 * objects held in function-local statics, which RLSetHelpOpeners can replace. Small helpers fill
 * or frame rounded rectangles and show a one-button sheet.
 */
#include "ui/appkit/RLErrorAlertController.h"

#include "foundation/defaults/RLBundle.h"
#include "ui/appkit/RLAppKitSupport.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QPainter>

namespace velmora {

namespace {

// A function-local static, so RLSetHelpOpeners can swap it; by default the URL goes to
// QDesktopServices.
std::function<void(const QUrl &)> &urlOpener()
{
  static std::function<void(const QUrl &)> opener = [](const QUrl &url) { QDesktopServices::openUrl(url); };
  return opener;
}

std::function<void(const QString &, const QString &)> &helpBookOpener()
{
  // The help book is a folder of pages among the resources; the anchor names a page in it.
  static std::function<void(const QString &, const QString &)> opener = [](const QString &book, const QString &anchor) {
    const QString resources = RLBundle::mainBundle() ? RLBundle::mainBundle()->resourcePath() : QString();
    const QString page = QDir(resources).filePath(book + QLatin1Char('/') + anchor + QStringLiteral(".html"));
    if (QFileInfo::exists(page))
      QDesktopServices::openUrl(QUrl::fromLocalFile(page));
    else
      qCInfo(RLAppKitLog) << "No help page" << anchor << "in help book" << book;
  };
  return opener;
}

// Accepts an anchor only if it is non-empty, has no slash or backslash and does not start with a
// dot, so it stays a single file name when joined onto a folder or URL path.
bool isPlainAnchor(const QString &anchor)
{
  return !anchor.isEmpty() && !anchor.contains(QLatin1Char('/')) && !anchor.contains(QLatin1Char('\\')) &&
         !anchor.startsWith(QLatin1Char('.'));
}

} // namespace

// Buttons are added in the order of the recovery options, so the n-th button's response is
// RLAlertFirstButtonReturn plus n, which handleResponse maps back to an option index.
std::unique_ptr<RLAlert> rl_alertWithError(const RLError &error)
{
  auto alert = std::make_unique<RLAlert>();
  alert->messageText = error.localizedDescription();
  if (!error.localizedRecoverySuggestion().isEmpty())
    alert->informativeText = error.localizedRecoverySuggestion();
  alert->alertStyle = int(error.errorStyle());
  if (!error.helpAnchor().isEmpty()) {
    alert->showsHelp = true;
    alert->helpAnchor = error.helpAnchor();
  }
  for (const QString &title : error.localizedRecoveryOptions())
    alert->addButtonWithTitle(title);
  return alert;
}

RLErrorAlertController::RLErrorAlertController(RLError error) : m_error(std::move(error))
{}

void RLErrorAlertController::beginAlertModalForWindow(QWidget *window, RLErrorHandler handler)
{
  m_alert = rl_alertWithError(m_error);
  // Only the sheet path routes the help button to alertShowHelp.
  m_alert->showHelp = [this](RLAlert *alert) { return alertShowHelp(alert); };
  // The pending sheet keeps the controller alive until it ends.
  std::shared_ptr<RLErrorAlertController> keepAlive = shared_from_this();
  // The lambda holds keepAlive, so the controller outlives callers such as rl_presentError, which
  // drop their own pointer as soon as this returns.
  m_alert->beginSheetModalForWindow(window, [keepAlive, handler = std::move(handler)](int response) {
    keepAlive->handleResponse(response, handler);
  });
}

void RLErrorAlertController::runAlertModalWithCompletionHandler(const RLErrorHandler &handler)
{
  m_alert = rl_alertWithError(m_error);
  handleResponse(m_alert->runModal(), handler);
}

void RLErrorAlertController::handleResponse(int response, const RLErrorHandler &handler)
{
  const RLErrorRecoveryAttempterPtr attempter = m_error.recoveryAttempter();
  // With no attempter the handler gets an empty error whatever button was pressed.
  if (!attempter) {
    if (handler)
      handler({});
    return;
  }
  // The response comes from the alert: only an index that names one of the error's options reaches the attempter.
  const qint64 index = qint64(response) - RLAlertFirstButtonReturn;
  if (index < 0 || index >= m_error.localizedRecoveryOptions().size()) {
    qCInfo(RLAppKitLog) << "Alert response" << response << "names no recovery option";
    if (handler)
      handler({});
    return;
  }
  // Whatever the attempter records is then read back through findRecoveryError and passed to the
  // handler.
  attempter->attemptRecoveryFromError(m_error, quint64(index));
  if (handler)
    handler(m_error.findRecoveryError());
}

bool RLErrorAlertController::alertShowHelp(RLAlert *alert)
{
  RLOpenHelpAnchor(alert->helpAnchor);
  return true;
}

void rl_presentError(const RLError &error, QWidget *window, const RLErrorHandler &handler)
{
  // A null error shows nothing, and the handler is never called.
  if (error.isNull())
    return;
  auto controller = std::make_shared<RLErrorAlertController>(error);
  controller->beginAlertModalForWindow(window, [handler](const RLError &recoveryError) {
    if (handler)
      handler(recoveryError);
  });
}

void rl_presentError(const RLError &error, const RLErrorHandler &handler)
{
  if (error.isNull())
    return;
  auto controller = std::make_shared<RLErrorAlertController>(error);
  controller->runAlertModalWithCompletionHandler(handler);
}

QString RLHelpBaseURL()
{
  // A value in user defaults wins over the main bundle's info dictionary; the result is empty when
  // neither has one.
  const QString fromDefaults = RLStandardUserDefaults().value(RLURLHelpBaseURL).toString();
  if (!fromDefaults.isEmpty())
    return fromDefaults;
  if (const std::shared_ptr<RLBundle> bundle = RLBundle::mainBundle())
    return bundle->objectForInfoDictionaryKey(RLURLHelpBaseURL).toString();
  return {};
}

void RLOpenHelpAnchor(const QString &anchor)
{
  if (!isPlainAnchor(anchor)) {
    qCInfo(RLAppKitLog) << "Ignoring help anchor" << anchor;
    return;
  }
  const QString base = RLHelpBaseURL();
  if (!base.isEmpty()) {
    // A base that is invalid or has no scheme opens nothing and does not fall back to the help
    // book.
    QUrl url(base, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
      return;
    QString path = url.path();
    // Adds a trailing slash so the anchor becomes the last path segment: base path /help and
    // anchor intro give /help/intro.html.
    if (!path.endsWith(QLatin1Char('/')))
      path += QLatin1Char('/');
    url.setPath(path + anchor + QStringLiteral(".html"));
    urlOpener()(url);
    return;
  }
  RLOpenHelpAnchorInHelpBook(anchor);
}

void RLOpenHelpAnchorInHelpBook(const QString &anchor)
{
  if (!isPlainAnchor(anchor))
    return;
  const std::shared_ptr<RLBundle> bundle = RLBundle::mainBundle();
  // The book name is empty when there is no main bundle.
  const QString book =
      bundle ? bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleHelpBookName")).toString() : QString();
  helpBookOpener()(book, anchor);
}

void RLSetHelpOpeners(std::function<void(const QUrl &)> openURL,
                      std::function<void(const QString &, const QString &)> openHelpBook)
{
  // A null function leaves the current opener in place.
  if (openURL)
    urlOpener() = std::move(openURL);
  if (openHelpBook)
    helpBookOpener() = std::move(openHelpBook);
}

RLAlert *RLSimpleAlertSheet(const QString &messageText, QWidget *window, const QString &informativeText)
{
  auto *alert = new RLAlert;
  alert->messageText = messageText;
  alert->informativeText = informativeText;
  alert->addButtonWithTitle(QStringLiteral("OK"));
  // The alert deletes itself via deleteLater when the sheet ends, so the returned pointer is not
  // the caller's to delete.
  alert->beginSheetModalForWindow(window, [alert](int) { alert->deleteLater(); });
  return alert;
}

void RLAddRoundedRectToPath(QPainterPath &path, const QRectF &rect, double cornerWidth, double cornerHeight)
{
  // A zero corner size in either direction gives a plain rectangle; otherwise the radii are
  // absolute sizes.
  if (cornerWidth == 0 || cornerHeight == 0) {
    path.addRect(rect);
    return;
  }
  path.addRoundedRect(rect, cornerWidth, cornerHeight, Qt::AbsoluteSize);
}

void RLFillRoundedRect(QPainter *painter, const QRectF &rect, double cornerWidth, double cornerHeight)
{
  QPainterPath path;
  RLAddRoundedRectToPath(path, rect, cornerWidth, cornerHeight);
  // Uses whatever brush the painter currently has; the frame variant likewise uses its current
  // pen.
  painter->fillPath(path, painter->brush());
}

void RLFrameRoundedRect(QPainter *painter, const QRectF &rect, double cornerWidth, double cornerHeight)
{
  QPainterPath path;
  RLAddRoundedRectToPath(path, rect, cornerWidth, cornerHeight);
  painter->strokePath(path, painter->pen());
}

QPointF RLRectTopLeft(const QRectF &rect)
{
  // Returns x together with y plus height: a rect at (10, 20) of size 30 by 40 gives (10, 60).
  return {rect.x(), rect.y() + rect.height()};
}

} // namespace velmora
