/*
 * Widget helpers in the style of the platform's views. They pin a child to fill its parent,
 * convert rectangles to and from "{{x, y}, {w, h}}" strings, draw a translucent image view and run
 * a zoom-and-fade window. Menu helpers build items that carry an action, a target and a
 * represented object, and validate, hide or remove items through RLActionDispatcher. Pinning uses
 * a QStackedLayout in StackAll mode when the parent has no layout or already has one, and an
 * event-filter pin when it has another kind. The pruning helpers call RLUpdateMenu themselves
 * before reading the enabled states.
 */
#include "ui/appkit/RLViewHelpers.h"

#include "ui/appkit/RLResponder.h"
#include "ui/appkit/RLUserInterfaceValidation.h"

#include <QApplication>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QStackedLayout>
#include <QTextLayout>

#include <cmath>

namespace velmora {

namespace {
// Keeps a view's frame equal to its superview's bounds, for superviews whose own layout places their other children.
class RLEdgePin : public QObject
{
public:
  // The pin is a child of the view, so it is deleted with the view; the view must already have a
  // parent widget, which rl_pinToSuperview checks first.
  explicit RLEdgePin(QWidget *view) : QObject(view), m_view(view), m_superview(view->parentWidget())
  {
    m_superview->installEventFilter(this);
    follow();
  }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override
  {
    // Acts only while the view is still a child of that superview; after reparenting the filter
    // stays installed but no longer moves the view.
    if (watched == m_superview && m_view->parentWidget() == m_superview &&
        (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
      follow();
    // Events are never consumed, so the superview's own layout still handles them.
    return false;
  }

private:
  // rect() is in the superview's coordinates with origin (0, 0), so the view covers it exactly.
  void follow() { m_view->setGeometry(m_superview->rect()); }

  QWidget *m_view;
  QPointer<QWidget> m_superview;
};
} // namespace

QObject *rl_pinToSuperview(QWidget *view)
{
  QWidget *superview = view ? view->parentWidget() : nullptr;
  if (!superview)
    return nullptr;
  // Three cases: an existing stacked layout is reused, another kind of layout gets a pin, and no
  // layout gets a new stacked layout.
  auto *layout = qobject_cast<QStackedLayout *>(superview->layout());
  if (!layout) {
    // A parent whose layout is of another kind keeps it; the pin sets the view's geometry over
    // whatever that layout places.
    if (superview->layout()) {
      auto *pin = new RLEdgePin(view);
      view->show();
      return pin;
    }
    // StackAll shows every stacked child at once instead of one page, and zero margins let the
    // view fill the parent.
    layout = new QStackedLayout(superview);
    layout->setStackingMode(QStackedLayout::StackAll);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  // A view already in the layout is not added a second time.
  if (layout->indexOf(view) < 0)
    layout->addWidget(view);
  view->show();
  // Returns the layout, which may be shared with other pinned views, rather than a per-view
  // object.
  return layout;
}

QObject *rl_addSubviewPinnedToSuperview(QWidget *superview, QWidget *subview)
{
  // A subview that is already a child of this superview returns null and is not pinned again.
  if (!superview || !subview || subview->parentWidget() == superview)
    return nullptr;
  subview->setParent(superview);
  return rl_pinToSuperview(subview);
}

void rl_makeFirstResponder(QWidget *view)
{
  if (view)
    view->setFocus(Qt::OtherFocusReason);
}

QString RLStringFromRect(const QRectF &rect)
{
  // QRectF(1, 2, 30, 40) gives "{{1, 2}, {30, 40}}".
  return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

std::optional<QRectF> RLRectFromString(const QString &text)
{
  static const QRegularExpression pattern(QStringLiteral(
      R"(^\s*\{\s*\{\s*([-+0-9.eE]+)\s*,\s*([-+0-9.eE]+)\s*\}\s*,\s*\{\s*([-+0-9.eE]+)\s*,\s*([-+0-9.eE]+)\s*\}\s*\}\s*$)"));
  const QRegularExpressionMatch match = pattern.match(text);
  if (!match.hasMatch())
    return std::nullopt;
  double values[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    values[i] = match.captured(i + 1).toDouble(&ok);
    // Rejects captures such as "1.2.3" or "1e999" that the pattern lets through.
    if (!ok || !std::isfinite(values[i]))
      return std::nullopt;
  }
  return QRectF(values[0], values[1], values[2], values[3]);
}

QString frameString(const QWidget *view)
{
  return RLStringFromRect(view->geometry());
}

void setFrameString(QWidget *view, const QString &text)
{
  if (const std::optional<QRectF> rect = RLRectFromString(text))
    view->setGeometry(rect->toRect());
}

void RLTransparentImageView::setImage(const QImage &image)
{
  m_image = image;
  update();
}

void RLTransparentImageView::paintEvent(QPaintEvent *)
{
  QPainter painter(this);
  // Source mode replaces pixels instead of blending, so the fill really clears to transparent.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect(), Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  if (!m_image.isNull())
    painter.drawImage(QRectF(rect()), m_image);
}

double RLZoomAnimationDuration(Qt::KeyboardModifiers modifiers)
{
  // Shift slows the animation tenfold.
  return (modifiers & Qt::ShiftModifier) ? 2.0 : 0.2;
}

QAbstractAnimation *performZoomAnimationFromRect(QWidget *view, const QRect &rect, const QImage &image, QSize endSize,
                                                 Qt::KeyboardModifiers modifiers)
{
  // The view-relative rectangle is mapped to screen coordinates; without a view the start is an
  // empty rectangle.
  const QRect screenRect = view && view->window() ? QRect(view->mapToGlobal(rect.topLeft()), rect.size()) : QRect();
  auto *window = new QWidget(nullptr, Qt::FramelessWindowHint | Qt::Tool);
  window->setAttribute(Qt::WA_TranslucentBackground);
  // Delete-on-close means the window, and the animation group parented to it, are freed when the
  // animation finishes.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowOpacity(0.2);
  window->setGeometry(screenRect);
  auto *imageView = new RLTransparentImageView(window);
  imageView->setImage(image);
  auto *layout = new QStackedLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(imageView);

  // The end size exactly, around the same centre (halving an odd difference on both sides would lose a point).
  QRect endRect(QPoint(), endSize);
  // moveCenter keeps endSize exactly: 101×51 ends as 101×51 around the start's centre.
  endRect.moveCenter(screenRect.center());
  const int duration = qRound(RLZoomAnimationDuration(modifiers) * 1000);
  auto *group = new QParallelAnimationGroup(window);
  auto *frame = new QPropertyAnimation(window, "geometry", group);
  frame->setDuration(duration);
  frame->setStartValue(screenRect);
  frame->setEndValue(endRect);
  auto *fade = new QPropertyAnimation(window, "windowOpacity", group);
  fade->setDuration(duration);
  fade->setStartValue(0.2);
  fade->setEndValue(0.0);
  // Closing deletes the window and the returned group with it, so the returned pointer must not be
  // used after it finishes.
  QObject::connect(group, &QAbstractAnimation::finished, window, &QWidget::close);
  window->show();
  window->raise();
  group->start();
  return group;
}

QMenu *menuWithTarget(QObject *target, const QString &action, const QVariantList &representedObjects,
                      const std::function<QString(const QVariant &)> &title, QWidget *parent)
{
  auto *menu = new QMenu(parent);
  for (const QVariant &object : representedObjects) {
    // Without a title function every item's title is empty.
    QAction *item = menu->addAction(title ? title(object) : QString());
    item->setData(object);
    RLSetItemAction(item, action);
    RLSetItemTarget(item, target);
    // The item is the context object, so the connection ends with it; the target read at trigger
    // time is the one stored on the item.
    QObject::connect(item, &QAction::triggered, item,
                     [item] { RLSendAction(RLItemTarget(item), RLItemAction(item), item); });
  }
  return menu;
}

void rl_removeAllItems(QMenu *menu)
{
  const QList<QAction *> actions = menu->actions();
  // Removes from the last item back; the actions are taken out of the menu, not deleted.
  for (auto it = actions.rbegin(); it != actions.rend(); ++it)
    menu->removeAction(*it);
}

void RLUpdateMenu(QMenu *menu, QWidget *window)
{
  // Separators and items without an action name keep their state.
  for (QAction *item : menu->actions())
    if (!item->isSeparator() && !RLItemAction(item).isEmpty())
      item->setEnabled(RLActionDispatcher::validateItem(item, window));
}

void removeInvalidItems(QMenu *menu, QWidget *window)
{
  RLUpdateMenu(menu, window);
  // actions() returns a list by value, so removing items inside the loop does not disturb the
  // iteration.
  for (QAction *item : menu->actions())
    if (!item->isSeparator() && !item->isEnabled())
      menu->removeAction(item);
}

void hideInvalidItems(QMenu *menu, QWidget *window)
{
  // Items hidden by an earlier call are shown first so they are validated again and can reappear.
  for (QAction *item : menu->actions())
    item->setVisible(true);
  RLUpdateMenu(menu, window);
  for (QAction *item : menu->actions())
    if (!item->isSeparator() && !item->isEnabled())
      item->setVisible(false);
}

void removeExtraSeparators(QMenu *menu)
{
  // Trailing, then leading separators are removed whether they are visible or not.
  while (!menu->actions().isEmpty() && menu->actions().last()->isSeparator())
    menu->removeAction(menu->actions().last());
  while (!menu->actions().isEmpty() && menu->actions().first()->isSeparator())
    menu->removeAction(menu->actions().first());
  QAction *previous = nullptr;
  for (QAction *item : menu->actions()) {
    // Hidden items are skipped, so separators on either side of hidden items still collapse;
    // previous is the last visible item kept.
    if (!item->isVisible())
      continue;
    if (item->isSeparator() && previous && previous->isSeparator()) {
      menu->removeAction(item);
      continue;
    }
    previous = item;
  }
}

QAction *parentMenuItem(QMenu *menu)
{
  // A submenu need not be a child of its supermenu (addMenu of an existing menu): look at where its item sits.
  QAction *item = menu->menuAction();
  // associatedObjects lists the menus the item was added to; the menu's own entry is excluded.
  for (QObject *owner : item->associatedObjects())
    if (owner != menu && qobject_cast<QMenu *>(owner))
      return item;
  // Null for a menu that sits in no other menu.
  return nullptr;
}

QSizeF sizeForWidth(const QString &text, const QFont &font, float width)
{
  if (text.isEmpty())
    return {0, 0};
  // One layout object is reused, as the text objects of the platform are; main thread only.
  static QTextLayout layout;
  layout.clearLayout();
  layout.setText(text);
  layout.setFont(font);
  QTextOption option;
  // Breaks inside a word when the word alone is wider than the line.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  double height = 0;
  double used = 0;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid())
      break;
    line.setLineWidth(width);
    line.setPosition(QPointF(0, height));
    height += line.height();
    used = std::max(used, line.naturalTextWidth());
    // Stops at a height of 1,000,000 so that a very small width cannot lay out lines without end.
    if (height > 1000000)
      break;
  }
  layout.endLayout();
  // The width is the widest line's natural width, which can be less than the width asked for: "ab
  // cd" at a width fitting "ab" gives about the width of "ab" by two line heights.
  return {used, height};
}

void assignTextColorAttribute(QList<RLTextRun> &runs, const QPalette &palette)
{
  // Runs with a link keep their own colour.
  for (RLTextRun &run : runs)
    if (!run.attributes.link)
      run.attributes.foregroundColor = palette.color(QPalette::Text);
}

} // namespace velmora
