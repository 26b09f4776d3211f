#pragma once

#include "ui/appkit/RLTextFieldCell.h"

#include <QImage>
#include <QMenu>
#include <QPropertyAnimation>
#include <QWidget>

#include <functional>

class QLayout;

namespace velmora {

// NSView(RLAppKit). Pinning places the subview in a stacking layout of the superview that fills it edge to edge
// (several pinned subviews lie on top of each other); a superview that already lays out its children with another
// layout gets a pin that keeps the subview's frame equal to its bounds instead. The answer is that layout or pin,
// or null when nothing was done.
QObject *rl_addSubviewPinnedToSuperview(QWidget *superview, QWidget *subview);
QObject *rl_pinToSuperview(QWidget *view);
void rl_makeFirstResponder(QWidget *view);
// The platform's rectangle string "{{x, y}, {w, h}}" and back (an unreadable string leaves the frame).
QString frameString(const QWidget *view);
void setFrameString(QWidget *view, const QString &frameString);
QString RLStringFromRect(const QRectF &rect);
std::optional<QRectF> RLRectFromString(const QString &text);

// Draws its image scaled into its bounds over a clear background.
class RLTransparentImageView : public QWidget
{
  Q_OBJECT
public:
  using QWidget::QWidget;
  QImage image() const { return m_image; }
  void setImage(const QImage &image);

protected:
  void paintEvent(QPaintEvent *event) override;

private:
  QImage m_image;
};

// Zooms the image from `rect` (in the view's coordinates) to `endSize` around the same centre while fading out;
// 2.0 seconds with Shift held, 0.2 otherwise. Answers the running animation (which owns and then deletes its
// window).
QAbstractAnimation *performZoomAnimationFromRect(QWidget *view, const QRect &rect, const QImage &image, QSize endSize,
                                                 Qt::KeyboardModifiers modifiers);
double RLZoomAnimationDuration(Qt::KeyboardModifiers modifiers);

// NSMenu(RLAppKit)
QMenu *menuWithTarget(QObject *target, const QString &action, const QVariantList &representedObjects,
                      const std::function<QString(const QVariant &)> &title, QWidget *parent = nullptr);
void rl_removeAllItems(QMenu *menu);
// Validation of every item (the menu's update) through the dispatcher of `window`.
void RLUpdateMenu(QMenu *menu, QWidget *window);
void removeInvalidItems(QMenu *menu, QWidget *window);
void hideInvalidItems(QMenu *menu, QWidget *window);
void removeExtraSeparators(QMenu *menu);
// The supermenu's item whose submenu is `menu`, or null.
QAction *parentMenuItem(QMenu *menu);

// NSAttributedString(RLAppKit) sizeForWidth: the size of the laid-out text in a container of that width.
QSizeF sizeForWidth(const QString &text, const QFont &font, float width);

// A run of text with uniform attributes.
struct RLTextRun
{
  QString text;
  RLTextAttributes attributes;
};
// Runs without a link take the platform's text colour; linked runs keep theirs.
void assignTextColorAttribute(QList<RLTextRun> &runs, const QPalette &palette);

} // namespace velmora
