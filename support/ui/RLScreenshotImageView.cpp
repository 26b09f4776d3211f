/*
 * Shows the support request's newest screenshot in a label and turns files dropped on it into
 * screenshots added to the request. Setting a request registers an observer on its
 * lastScreenshotURL key, and each announcement reloads the picture. The reload decodes the file,
 * or falls back to the file's icon. It keeps the full-size pixmap, so every resize scales again
 * from the original and not from a copy that was already shrunk. Drags are filtered by the same
 * static test that other code uses on any list of URLs.
 */
#include "support/ui/RLScreenshotImageView.h"

#include "foundation/observation/RLObservationManager.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPointer>

namespace velmora {

namespace {
// The observed key; it has to match the name under which the request announces changes to its last
// screenshot URL.
const QString kLastScreenshotURL = QStringLiteral("lastScreenshotURL");
constexpr int kIconSize = 128;
} // namespace

RLScreenshotImageView::RLScreenshotImageView(QWidget *parent)
    : QLabel(parent), m_observationManager(std::make_shared<RLObservationManager>())
{
  setAlignment(Qt::AlignCenter);
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setMinimumSize(96, 72);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setAcceptDrops(true);
}

RLScreenshotImageView::~RLScreenshotImageView()
{
  // Removes every observation made through this view's manager, so the request no longer runs the
  // view's callbacks once the view is gone.
  m_observationManager->removeAllObservers();
}

void RLScreenshotImageView::setSupportRequest(const RLSupportRequestPtr &request)
{
  // The old request's observer goes first; otherwise a request that was replaced could still
  // redraw the view with its own screenshot.
  if (m_supportRequest)
    m_observationManager->removeObserverOfObject(m_supportRequest.get(), kLastScreenshotURL);
  m_supportRequest = request;
  if (m_supportRequest) {
    // The callback holds only a QPointer and checks that the view still exists before using it.
    QPointer<RLScreenshotImageView> view(this);
    m_observationManager->addObserverOfObject(m_supportRequest.get(), kLastScreenshotURL,
                                              [view](RLObservable *, const RLKeyValueChangeRecord &) {
                                                if (view)
                                                  view->updateScreenshotImage();
                                              });
  }
  // Draws at once, because the observer fires only on later changes; a null request clears the
  // view.
  updateScreenshotImage();
}

void RLScreenshotImageView::updateScreenshotImage()
{
  const QUrl url = m_supportRequest ? m_supportRequest->lastScreenshotURL() : QUrl();
  m_displayedURL = url;
  m_showingFileIcon = false;
  m_fullPixmap = QPixmap();
  // An empty URL (no request or no screenshot yet) leaves the pixmap null, and showCurrentPixmap
  // turns that into a cleared label.
  if (!url.isEmpty()) {
    QImageReader reader(url.toLocalFile());
    // Applies the image's orientation metadata, so a rotated photo is shown upright.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (!image.isNull()) {
      m_fullPixmap = QPixmap::fromImage(image);
    } else {
      // A file that cannot be decoded as an image, a movie say, is shown as its 128×128 file icon.
      m_fullPixmap = QFileIconProvider().icon(QFileInfo(url.toLocalFile())).pixmap(kIconSize, kIconSize);
      m_showingFileIcon = true;
    }
  }
  showCurrentPixmap();
}

void RLScreenshotImageView::showCurrentPixmap()
{
  if (m_fullPixmap.isNull()) {
    clear();
    return;
  }
  // Example: a 1600×1000 screenshot in a 158×108 contents rect scales to 158×98. Icons, images
  // that already fit and an empty rect (before layout) are shown at full size.
  const QSize room = contentsRect().size();
  if (m_showingFileIcon || room.isEmpty() ||
      (m_fullPixmap.width() <= room.width() && m_fullPixmap.height() <= room.height()))
    setPixmap(m_fullPixmap);
  else
    setPixmap(m_fullPixmap.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void RLScreenshotImageView::resizeEvent(QResizeEvent *event)
{
  QLabel::resizeEvent(event);
  // Rescales from the kept full pixmap, so growing the view never enlarges a shrunken copy.
  showCurrentPixmap();
}

QList<QUrl> RLScreenshotImageView::screenshotFilesOfDrag(const QMimeData *data)
{
  // A drag without URLs, plain text say, gives no files.
  return data && data->hasUrls() ? screenshotFiles(data->urls()) : QList<QUrl>();
}

QList<QUrl> RLScreenshotImageView::screenshotFiles(const QList<QUrl> &urls)
{
  QList<QUrl> files;
  const QList<QMimeType> screenshotTypes = RLSupportRequest::screenshotTypes();
  const QMimeDatabase database;
  for (const QUrl &url : urls) {
    // Remote URLs are skipped; only files on disk can be attached.
    if (!url.isLocalFile())
      continue;
    const QMimeType type = database.mimeTypeForFile(url.toLocalFile());
    // Folders and files of no known type are never screenshots.
    if (!type.isValid() || type.isDefault())
      continue;
    for (const QMimeType &screenshotType : screenshotTypes) {
      // inherits also lets subtypes of a screenshot type count; the first match is enough.
      if (type.inherits(screenshotType.name())) {
        files.append(url);
        break;
      }
    }
  }
  return files;
}

void RLScreenshotImageView::dragEnterEvent(QDragEnterEvent *event)
{
  // Entering and moving both refuse a drag that carries no screenshot file, so the pointer shows
  // that no drop is possible.
  if (screenshotFilesOfDrag(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void RLScreenshotImageView::dragMoveEvent(QDragMoveEvent *event)
{
  if (screenshotFilesOfDrag(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void RLScreenshotImageView::dropEvent(QDropEvent *event)
{
  const QList<QUrl> files = screenshotFilesOfDrag(event->mimeData());
  if (files.isEmpty()) {
    event->ignore();
    return;
  }
  // Without a request the drop is still accepted but adds nothing.
  if (m_supportRequest)
    m_supportRequest->addScreenshots(files);
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

} // namespace velmora
