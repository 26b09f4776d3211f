#pragma once

#include "support/RLSupportRequest.h"

#include <QLabel>
#include <QList>
#include <QUrl>

#include <memory>

class QMimeData;

namespace velmora {

class RLObservationManager;

// The support window's image well: shows the request's newest screenshot (a file that is no image, a movie say, as
// its file icon) and adds screenshot and movie files dropped on it to the request. Main thread only.
class RLScreenshotImageView : public QLabel
{
  Q_OBJECT
public:
  explicit RLScreenshotImageView(QWidget *parent = nullptr);
  ~RLScreenshotImageView() override;

  RLSupportRequestPtr supportRequest() const { return m_supportRequest; }
  // Ends the observation of the previous request before the new one's starts, then shows its newest screenshot.
  void setSupportRequest(const RLSupportRequestPtr &request);
  void updateScreenshotImage();

  // What the view shows: the file and whether as its icon (no file, no image).
  QUrl displayedURL() const { return m_displayedURL; }
  bool isShowingFileIcon() const { return m_showingFileIcon; }

  // The local files whose content conforms to one of the request's screenshot types, in the given order.
  static QList<QUrl> screenshotFiles(const QList<QUrl> &urls);
  // The same for the URLs a drag carries.
  static QList<QUrl> screenshotFilesOfDrag(const QMimeData *data);

protected:
  void dragEnterEvent(QDragEnterEvent *event) override;
  void dragMoveEvent(QDragMoveEvent *event) override;
  void dropEvent(QDropEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  void showCurrentPixmap();

  const std::shared_ptr<RLObservationManager> m_observationManager;
  RLSupportRequestPtr m_supportRequest;
  QUrl m_displayedURL;
  bool m_showingFileIcon = false;
  QPixmap m_fullPixmap;
};

} // namespace velmora
