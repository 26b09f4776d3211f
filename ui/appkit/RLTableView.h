#pragma once

#include "ui/appkit/RLColumnConfiguration.h"
#include "ui/appkit/RLKeyBindingManager.h"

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

class RLTableView : public QTableView, public RLColumnConfiguration
{
  Q_OBJECT
public:
  explicit RLTableView(QWidget *parent = nullptr);
  ~RLTableView() override;

  void setDelegate(RLTableViewDelegate *delegate);
  RLTableViewDelegate *tableDelegate() const { return m_tableDelegate; }
  void setDataSource(RLTableDataSource *dataSource);
  void reloadData() override;

  // Reads the column file; a readable one replaces column info, default identifiers and (when present) the corner
  // chooser flag, then loads the configuration and builds the choosers. False, changing nothing, when unreadable.
  bool loadColumnsFile(const QString &path);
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
  void syncHeader();
  void restartSpringLoadTimer();

  Model *m_model = nullptr;
  RLTableViewDelegate *m_tableDelegate = nullptr;
  RLTableDataSource *m_dataSource = nullptr;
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

// Fills `rect` with the control background and draws `message` in `bounds` with default text attributes.
void RLDrawMessage(QPainter *painter, const QRect &rect, const QRect &bounds, const QString &message,
                   const QPalette &palette);

} // namespace velmora
