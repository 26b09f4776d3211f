#pragma once

#include "ui/appkit/RLColumnConfiguration.h"
#include "ui/appkit/RLKeyBindingManager.h"
#include "ui/appkit/RLRowUpdates.h"

#include <QAbstractTableModel>
#include <QMenu>
#include <QPointer>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

namespace velmora {

class RLTableView;

inline const QString RLTableViewWillSpringNotification = QStringLiteral("RLTableViewWillSpringNotification");

// Rows and values of an RLTableView, by column identifier.
class RLTableDataSource
{
public:
  virtual ~RLTableDataSource() = default;
  virtual int numberOfRowsInTableView(RLTableView *tableView) = 0;
  virtual QVariant objectValue(RLTableView *tableView, const QString &columnIdentifier, int row) = 0;
  // Stores an edited value; editing is offered for editable columns.
  virtual void setObjectValue(RLTableView *, const QString &, int, const QVariant &) {}
  // An image for image cells of that row; none by default.
  virtual QImage imageValue(RLTableView *, const QString &, int) { return {}; }
};

// What RLTableView asks beyond the column configuration; all optional.
class RLTableViewDelegate : public RLColumnConfigurationDelegate
{
public:
  // The row context menu for the selection; none for no menu. The menu is owned by the caller.
  virtual QMenu *tableViewContextMenuForRowIndexes(RLTableView *, const QList<int> &) { return nullptr; }
  virtual std::optional<bool> tableViewShouldSelectRow(RLTableView *, int) { return std::nullopt; }
  // Key handling before the table's own bindings.
  virtual bool handleKeyEvent(const QKeyEvent *, QObject *) { return false; }
};

// Rows come from the data source, which the table asks for its number of rows only when it reloads. A change of
// the data source's rows reaches the table row by row, never as a reset of the whole table:
//
//   dataSource->removeAlbum(3);                  // the data source changes first,
//   table->removeRowsAtIndexes(RLIndexSet{3});   // then the table is told.
//
// Each row call applies at once, to the rows as they stand after the calls before it (removals, move sources and
// reloads name current rows; insertions name the positions the new rows take, in ascending order). Calls may be
// grouped in beginUpdates()/endUpdates(); at the end of the outermost group the table checks its number of rows
// against the data source and reloads when they differ. The table's model announces each call as Qt's row signals:
// a removal as one beginRemoveRows/endRemoveRows per run of adjacent rows, from the last run to the first; an
// insertion as one beginInsertRows/endInsertRows per run, from the first; a move as beginMoveRows/endMoveRows; a
// reload as dataChanged per run. So selection, current row and persistent indexes follow the rows, and when the
// table is scrolled away from the top, the row at the top of the view stays there while rows change around it.
// A call that names a row the table does not have fails with RLAppKitRowOutOfRangeError, changes nothing itself,
// and makes the table reload at the end of the group (its rows no longer match the data source).
class RLTableView : public QTableView, public RLColumnConfiguration
{
  Q_OBJECT
public:
  explicit RLTableView(QWidget *parent = nullptr);
  ~RLTableView() override;

  // Neither is owned; the table forgets them when they go.
  void setDelegate(std::weak_ptr<RLTableViewDelegate> delegate);
  std::shared_ptr<RLTableViewDelegate> tableDelegate() const { return m_tableDelegate.lock(); }
  void setDataSource(std::weak_ptr<RLTableDataSource> dataSource);
  std::shared_ptr<RLTableDataSource> dataSource() const { return m_dataSource.lock(); }
  // Asks the data source for everything again: the one change that resets the model.
  void reloadData() override;

  // Row changes; see the class comment.
  void beginUpdates();
  void endUpdates();
  int numberOfRows() const;
  RLResult<> insertRowsAtIndexes(const RLIndexSet &indexes,
                                 RLTableViewAnimation animation = RLTableViewAnimation::None);
  RLResult<> removeRowsAtIndexes(const RLIndexSet &indexes,
                                 RLTableViewAnimation animation = RLTableViewAnimation::None);
  RLResult<> moveRowAtIndex(int from, int to);
  // Asks the data source again for the values of those rows in those columns.
  RLResult<> reloadDataForRowIndexes(const RLIndexSet &rows, const RLIndexSet &columnIndexes);
  // Steps of a collection difference or of a key-value change record (foundation/collections/RLChangeSteps.h), in
  // one group; stops at the first step that fails.
  template <class T>
  RLResult<> performChangeSteps(const std::vector<RLChangeStep<T>> &steps);

  // Reads the column file; a readable one replaces column info, default identifiers and (when present) the corner
  // chooser flag, then loads the configuration and builds the choosers. An unreadable one fails, changing nothing.
  RLResult<> loadColumnsFile(const QString &path);
  QVariantMap columnInfo() const { return m_columnInfo; }

  QStringList allowedColumnIdentifiers() const override;
  std::optional<QStringList> defaultColumnIdentifiers() const override;
  std::optional<QVariantMap> tableColumnInfoForIdentifier(const QString &identifier) const override;

  // Column choosers: the header's context menu and a pull-down in the corner above the vertical scroll bar. Each
  // keeps its menu and refills it when initialised again; initializeColumnChooser builds the header chooser, then
  // the corner chooser when the column file asks for one, and saves the configuration when the application quits.
  void initializeHeaderColumnChooser();
  void initializeCornerColumnChooser();
  void initializeColumnChooser();
  void initializeColumnChooserMenu(QMenu *menu);
  void refreshColumnChooserMenu(QMenu *menu);
  void removeColumnChooser();
  QMenu *headerChooserMenu() const { return m_headerMenu; }
  QToolButton *cornerChooserButton() const { return m_cornerButton; }
  // The header column under the click that opened the header menu, when it was opened from the header.
  std::optional<int> headerContextMenuColumn() const { return m_headerMenuColumn; }
  void setHeaderContextMenuColumn(std::optional<int> column) { m_headerMenuColumn = column; }
  // The action of every chooser item.
  void toggleColumnVisibleFromMenuItem(QAction *item);

  bool shouldEditAfterReturn() const { return m_shouldEditAfterReturn; }
  void setShouldEditAfterReturn(bool on) { m_shouldEditAfterReturn = on; }
  QString message() const { return m_message; }
  void setMessage(const QString &message);
  bool includeCornerChooserMenu() const { return m_includeCornerChooserMenu; }

  double springLoadInterval() const { return m_springLoadInterval; }
  void setSpringLoadInterval(double seconds);
  int currentDragRow() const { return m_currentDragRow; }
  void setCurrentDragRow(int row);
  bool isSpringLoadTimerPending() const { return m_springLoadTimer.isActive(); }
  // What the spring-load timer does when it fires.
  void springLoadTimerFired();

  // The page bottom for printing: moved up to the top of a row that would be cut.
  double adjustPageHeightNew(double proposedBottom) const;
  // Key handling: the delegate, then the table's bindings; true when handled.
  bool handleKeyEvent(const QKeyEvent *event);
  // Selected rows in ascending order.
  QList<int> selectedRowIndexes() const;
  // What a context click on the row does: selection per the rules and the delegate's menu (or none).
  QMenu *menuForRow(int row);

  std::shared_ptr<RLTextFieldCell> defaultCell() const { return m_defaultCell; }

signals:
  void willSpring(int row);
  void sortDescriptorsChanged();

protected:
  void columnsDidChange() override;
  void refreshColumnChooser() override;
  void scrollColumnToVisible(int column) override;

  void paintEvent(QPaintEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void dragEnterEvent(QDragEnterEvent *event) override;
  void dragMoveEvent(QDragMoveEvent *event) override;
  void dragLeaveEvent(QDragLeaveEvent *event) override;
  void dropEvent(QDropEvent *event) override;
  void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
  class Model;
  class RowCountModel;
  void syncHeader();
  void restartSpringLoadTimer();
  RLResult<> applyChangeStep(int kind, qint64 at, qint64 to);
  // One row call in a group: `apply` runs when the call fits; one that does not puts the rows out of step with the
  // data source, and the table reloads at the end of the group.
  RLResult<> applyRowChange(const RLResult<> &fits, const std::function<void()> &apply);

  Model *m_model = nullptr;
  RowCountModel *m_rowCountModel = nullptr;
  std::weak_ptr<RLTableViewDelegate> m_tableDelegate;
  std::weak_ptr<RLTableDataSource> m_dataSource;
  int m_updateDepth = 0;
  bool m_needsReload = false;
  RLScrollAnchor m_scrollAnchor;
  bool m_shouldEditAfterReturn = true;
  QVariantMap m_columnInfo;
  std::optional<QStringList> m_defaultIdentifiers;
  bool m_haveColumnFile = false;
  QString m_message;
  bool m_includeCornerChooserMenu = true;
  double m_springLoadInterval = 0;
  int m_currentDragRow = -1;
  QTimer m_springLoadTimer;
  std::optional<int> m_headerMenuColumn;
  QPointer<QMenu> m_headerMenu;
  QPointer<QToolButton> m_cornerButton;
  bool m_syncing = false;
  bool m_endedEditing = false;
  std::shared_ptr<RLTextFieldCell> m_defaultCell;
  std::vector<std::unique_ptr<QAbstractItemDelegate>> m_cellDelegates;
  QMetaObject::Connection m_quitConnection;
};

template <class T>
RLResult<> RLTableView::performChangeSteps(const std::vector<RLChangeStep<T>> &steps)
{
  beginUpdates();
  RLResult<> result;
  for (const RLChangeStep<T> &step : steps) {
    result = applyChangeStep(int(step.kind), step.at, step.to);
    if (!result)
      break;
  }
  endUpdates();
  return result;
}

// Fills `rect` with the control background and draws `message` in `bounds` with default text attributes.
void RLDrawMessage(QPainter *painter, const QRect &rect, const QRect &bounds, const QString &message,
                   const QPalette &palette);

} // namespace velmora
