/*
 * A QTableView that takes its rows from a data source object or, without one, from columns whose
 * "value" binding yields a list, through the private Model. Row insertions, removals and moves are
 * checked against the current count with rl_row_updates and emitted as model signals inside
 * beginUpdates/endUpdates. The outermost endUpdates pushes the final count to a separate
 * vertical-header model and restores a scroll anchor, or reloads everything when a change was
 * refused or the count disagrees with the source. Column configuration read from a property-list
 * file feeds the header, and column chooser menus appear in the header and the corner. The
 * remaining code handles an overlay message, key handling, context menus, end-of-editing behaviour
 * and spring-loaded rows during drags.
 */
#include "ui/appkit/RLTableView.h"

#include "foundation/collections/RLChangeSteps.h"
#include "foundation/core/RLIndexSet.h"
#include "foundation/observation/RLKeyValueCoding.h"
#include "foundation/observation/RLNotificationCenter.h"
#include "ui/appkit/RLAppKitSupport.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QToolButton>

namespace velmora {

// The model keeps its own row counter, so between reloads only the row change calls move it; cell
// values are read through the source or the bindings when asked for.
class RLTableView::Model : public QAbstractTableModel
{
public:
  explicit Model(RLTableView *table) : QAbstractTableModel(table), m_table(table) {}

  // The number of rows as the table last learnt it: from the data source at a reload, then kept by row changes.
  int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : m_rowCount; }

  // What the data source (or the bound column) says now.
  int sourceRowCount() const
  {
    // A negative count from the source is treated as zero.
    if (const std::shared_ptr<RLTableDataSource> source = m_table->dataSource())
      return std::max(0, source->numberOfRowsInTableView(m_table));
    // Without a data source the rows are those of the first column bound to a list of values.
    for (const auto &column : m_table->tableColumns())
      if (const QVariantList *values = boundValues(*column))
        return int(values->size());
    return 0;
  }

  // The column's "value" binding read once per change: the key path of the bound object, a list with one value per
  // row (as an array controller's arrangedObjects.<key>).
  const QVariantList *boundValues(const RLTableColumn &column) const
  {
    // Only a binding named "value" supplies cell values; a column without one yields null.
    const auto binding = std::find_if(column.bindings.begin(), column.bindings.end(),
                                      [](const RLColumnBinding &b) { return b.name == QLatin1String("value"); });
    if (binding == column.bindings.end())
      return nullptr;
    // The result is cached per column identifier until the next reset or row change. A value that
    // is not a list is cached as nullopt, so it is not read again. A QString value is refused
    // explicitly even if it could convert.
    auto cached = m_bound.find(column.identifier());
    if (cached == m_bound.end()) {
      const QVariant values = RLValueForKeyPath(binding->object, binding->keyPath).value_or(QVariant());
      cached = m_bound
                   .emplace(column.identifier(),
                            values.canConvert<QVariantList>() && values.metaType() != QMetaType::fromType<QString>()
                                ? std::optional<QVariantList>(values.toList())
                                : std::nullopt)
                   .first;
    }
    return cached->second ? &*cached->second : nullptr;
  }

  int columnCount(const QModelIndex &parent) const override
  {
    return parent.isValid() ? 0 : int(m_table->tableColumns().size());
  }

  QVariant data(const QModelIndex &index, int role) const override
  {
    const auto &columns = m_table->tableColumns();
    // Rows past m_rowCount return nothing even if the source already has more, keeping the cells
    // in step with what the view has been told.
    if (!index.isValid() || size_t(index.column()) >= columns.size() || index.row() >= m_rowCount)
      return {};
    const QString identifier = columns[size_t(index.column())]->identifier();
    const std::shared_ptr<RLTableDataSource> source = m_table->dataSource();
    if (!source) {
      const QVariantList *values = boundValues(*columns[size_t(index.column())]);
      // Bound values serve only the display and edit roles, and a row past the end of the list is
      // empty.
      if ((role == Qt::DisplayRole || role == Qt::EditRole) && values && index.row() < values->size())
        return values->at(index.row());
      return {};
    }
    if (role == Qt::DisplayRole || role == Qt::EditRole)
      return source->objectValue(m_table, identifier, index.row());
    if (role == Qt::DecorationRole) {
      const QImage image = source->imageValue(m_table, identifier, index.row());
      // A null image gives no decoration instead of an empty one.
      return image.isNull() ? QVariant() : QVariant(image);
    }
    return {};
  }

  Qt::ItemFlags flags(const QModelIndex &index) const override
  {
    const auto &columns = m_table->tableColumns();
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.isValid() && size_t(index.column()) < columns.size() && columns[size_t(index.column())]->editable)
      flags |= Qt::ItemIsEditable;
    return flags;
  }

  bool setData(const QModelIndex &index, const QVariant &value, int role) override
  {
    const auto &columns = m_table->tableColumns();
    const std::shared_ptr<RLTableDataSource> source = m_table->dataSource();
    // Edits need a data source; cells that come from bound lists cannot be written back here.
    if (role != Qt::EditRole || !index.isValid() || size_t(index.column()) >= columns.size() || !source)
      return false;
    source->setObjectValue(m_table, columns[size_t(index.column())]->identifier(), index.row(), value);
    // Emitting dataChanged for the one cell makes the view repaint it with what the source now
    // returns.
    emit dataChanged(index, index);
    return true;
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override
  {
    const auto &columns = m_table->tableColumns();
    if (orientation != Qt::Horizontal || section < 0 || size_t(section) >= columns.size())
      return {};
    if (role == Qt::DisplayRole)
      return columns[size_t(section)]->title();
    if (role == Qt::ToolTipRole && !columns[size_t(section)]->headerToolTip.isEmpty())
      return columns[size_t(section)]->headerToolTip;
    return {};
  }

  void reset()
  {
    beginResetModel();
    m_bound.clear();
    m_rowCount = sourceRowCount();
    endResetModel();
  }

  // Row changes, already checked against the rows. Runs of adjacent rows travel as one signal.
  void removeRows(const RLIndexSet &rows)
  {
    m_bound.clear();
    const auto &ranges = rows.ranges();
    // Ranges are removed from the last to the first so earlier removals do not shift later
    // positions. Example: for {2, 3, 7}, row 7 goes first, then rows 2 to 3; in the other order
    // row 7 would already have become row 5.
    for (auto range = ranges.rbegin(); range != ranges.rend(); ++range) {
      beginRemoveRows({}, int(range->start), int(range->end - 1));
      m_rowCount -= int(range->length());
      endRemoveRows();
    }
  }

  void insertRows(const RLIndexSet &rows)
  {
    m_bound.clear();
    // Ascending order matches checkInsertion, where each start is a position after the earlier
    // ranges are in. Example: inserting {0, 4} into 3 rows puts one row at 0 (4 rows), then one at
    // 4, the new end (5 rows).
    for (const RLIndexSet::Range &range : rows.ranges()) {
      beginInsertRows({}, int(range.start), int(range.end - 1));
      m_rowCount += int(range.length());
      endInsertRows();
    }
  }

  void moveRow(int from, int to)
  {
    m_bound.clear();
    if (from == to)
      return;
    // Qt names the destination as the row before which the moved row goes, counted before the move.
    beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    endMoveRows();
  }

  void reloadRows(const RLIndexSet &rows, const RLIndexSet &columns)
  {
    m_bound.clear();
    // One dataChanged is emitted per pair of row range and column range, covering that rectangle.
    for (const RLIndexSet::Range &rowRange : rows.ranges())
      for (const RLIndexSet::Range &columnRange : columns.ranges())
        emit dataChanged(index(int(rowRange.start), int(columnRange.start)),
                         index(int(rowRange.end - 1), int(columnRange.end - 1)));
  }

private:
  RLTableView *m_table;
  int m_rowCount = 0;
  mutable std::map<QString, std::optional<QVariantList>> m_bound;
};

// The vertical header's own model: the table's number of rows and nothing else. Qt's header walks all its sections
// on every removal signal it hears, so 1,000 scattered rows leaving a table of 100,000 would cost 10^8 steps; the
// header learns the new number once at the end of a group instead. Rows have one height and are never hidden one by
// one, so the header keeps nothing per row that a recount could lose.
class RLTableView::RowCountModel : public QAbstractTableModel
{
public:
  using QAbstractTableModel::QAbstractTableModel;
  int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : m_count; }
  int columnCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : 1; }
  QVariant data(const QModelIndex &, int) const override { return {}; }
  void setCount(int count)
  {
    // An unchanged count skips the reset, so the header is not rebuilt needlessly.
    if (count == m_count)
      return;
    beginResetModel();
    m_count = count;
    endResetModel();
  }

private:
  int m_count = 0;
};

RLTableView::RLTableView(QWidget *parent)
    : QTableView(parent), m_model(new Model(this)), m_rowCountModel(new RowCountModel(this))
{
  // The default cell is shared by the table-wide delegate; columns with their own dataCell get
  // their own delegate in syncHeader.
  m_defaultCell = std::make_shared<RLTextFieldCell>();
  setModel(m_model);
  // The header counts rows from its own model, which learns the count once per update group.
  verticalHeader()->setModel(m_rowCountModel);
  verticalHeader()->hide();
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setShowGrid(false);
  horizontalHeader()->setSectionsMovable(true);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setTextElideMode(Qt::ElideRight);
  setItemDelegate(new RLTextFieldCellDelegate(m_defaultCell, this));
  m_springLoadTimer.setSingleShot(true);
  connect(&m_springLoadTimer, &QTimer::timeout, this, &RLTableView::springLoadTimerFired);

  // m_syncing keeps syncHeader's own resizing and moving from being written back into the columns.
  connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int logical, int, int newSize) {
    if (!m_syncing && size_t(logical) < tableColumns().size())
      tableColumns()[size_t(logical)]->width = newSize;
  });
  connect(horizontalHeader(), &QHeaderView::sectionMoved, this, [this](int, int from, int to) {
    if (!m_syncing)
      moveColumn(from, to);
  });
  connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int logical) {
    if (size_t(logical) >= tableColumns().size())
      return;
    const auto &column = tableColumns()[size_t(logical)];
    if (!column->sortDescriptorPrototype)
      return;
    RLSortDescriptor descriptor = *column->sortDescriptorPrototype;
    const QList<RLSortDescriptor> current = sortDescriptors();
    // Clicking the column that already holds the primary sort flips its direction. Any other
    // column sorts in its prototype's direction. Example: an ascending sort on "name", clicked
    // again, becomes descending.
    if (!current.isEmpty() && current.first().key == descriptor.key)
      descriptor.ascending = !current.first().ascending;
    setSortDescriptors({descriptor});
    setHighlightedColumnIdentifier(column->identifier());
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSortIndicator(logical, descriptor.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    emit sortDescriptorsChanged();
  });
}

RLTableView::~RLTableView()
{
  disconnect(m_quitConnection);
}

void RLTableView::setDelegate(std::weak_ptr<RLTableViewDelegate> delegate)
{
  // The same delegate also serves as the column configuration delegate.
  setColumnConfigurationDelegate(delegate);
  m_tableDelegate = std::move(delegate);
}

void RLTableView::setDataSource(std::weak_ptr<RLTableDataSource> dataSource)
{
  m_dataSource = std::move(dataSource);
  // Any new data source, including an expired one, triggers a full reload.
  reloadData();
}

void RLTableView::reloadData()
{
  // A reload settles any reload that was pending. The header count is taken after the model reset,
  // and syncHeader reapplies the column settings.
  m_needsReload = false;
  m_model->reset();
  m_rowCountModel->setCount(m_model->rowCount({}));
  syncHeader();
}

// MARK: - row changes

int RLTableView::numberOfRows() const
{
  return m_model->rowCount({});
}

void RLTableView::beginUpdates()
{
  // Only the outermost beginUpdates takes the scroll anchor.
  if (m_updateDepth++ == 0)
    m_scrollAnchor.take(this);
}

void RLTableView::endUpdates()
{
  // An unmatched endUpdates is ignored, and nested calls return until the depth reaches zero.
  if (m_updateDepth == 0 || --m_updateDepth > 0)
    return;
  // Example: after inserting one row into 10 the table holds 11; if the source still reports 10,
  // the table warns and reloads.
  if (!m_needsReload && numberOfRows() != m_model->sourceRowCount()) {
    qCWarning(RLAppKitLog) << "Table rows out of step with the data source after an update:" << numberOfRows()
                           << "rows against" << m_model->sourceRowCount() << "; reloading";
    m_needsReload = true;
  }
  if (m_needsReload) {
    // A model reset invalidates the anchor's persistent index, so the anchor is dropped rather
    // than restored.
    m_scrollAnchor = RLScrollAnchor();
    reloadData();
    return;
  }
  m_rowCountModel->setCount(numberOfRows());
  m_scrollAnchor.restore(this, [this] { updateGeometries(); });
}

// A refused change still runs inside beginUpdates/endUpdates, so the reload it requests happens
// when the outermost group ends. The check result is returned to the caller unchanged.
RLResult<> RLTableView::applyRowChange(const RLResult<> &fits, const std::function<void()> &apply)
{
  beginUpdates();
  RLResult<> result = fits;
  if (result) {
    apply();
  } else {
    qCWarning(RLAppKitLog) << "Table row change refused:" << result.error().localizedDescription() << "; reloading";
    m_needsReload = true;
  }
  endUpdates();
  return result;
}

RLResult<> RLTableView::insertRowsAtIndexes(const RLIndexSet &indexes, RLTableViewAnimation)
{
  // An empty set returns success without opening an update group.
  if (indexes.isEmpty())
    return {};
  return applyRowChange(rl_row_updates::checkInsertion(indexes, numberOfRows()), [&] { m_model->insertRows(indexes); });
}

RLResult<> RLTableView::removeRowsAtIndexes(const RLIndexSet &indexes, RLTableViewAnimation)
{
  if (indexes.isEmpty())
    return {};
  return applyRowChange(rl_row_updates::checkRemoval(indexes, numberOfRows()), [&] { m_model->removeRows(indexes); });
}

RLResult<> RLTableView::moveRowAtIndex(int from, int to)
{
  // A move to the same row passes the check and changes nothing.
  return applyRowChange(rl_row_updates::checkMove(from, to, numberOfRows()), [&] { m_model->moveRow(from, to); });
}

RLResult<> RLTableView::reloadDataForRowIndexes(const RLIndexSet &rows, const RLIndexSet &columnIndexes)
{
  // A reload changes no row, so a position out of range is refused without putting the table out of step.
  if (RLResult<> checked = rl_row_updates::checkRemoval(rows, numberOfRows()); !checked)
    return checked;
  if (RLResult<> checked = rl_row_updates::checkRemoval(columnIndexes, m_model->columnCount({})); !checked)
    return checked;
  m_model->reloadRows(rows, columnIndexes);
  return {};
}

RLResult<> RLTableView::applyChangeStep(int kind, qint64 at, qint64 to)
{
  // Insert and Remove each touch a single row. Move first checks that both positions fit in an
  // int.
  switch (kind) {
  case RLChangeStep<int>::Insert:
    return insertRowsAtIndexes(RLIndexSet(at));
  case RLChangeStep<int>::Remove:
    return removeRowsAtIndexes(RLIndexSet(at));
  case RLChangeStep<int>::Move:
    break;
  }
  const auto fits = [](qint64 value) { return value >= 0 && value <= std::numeric_limits<int>::max(); };
  if (!fits(at) || !fits(to))
    return applyRowChange(RLFailure(RLRowOutOfRangeError(fits(at) ? to : at, numberOfRows())), [] {});
  return moveRowAtIndex(int(at), int(to));
}

void RLTableView::columnsDidChange()
{
  reloadData();
}

void RLTableView::syncHeader()
{
  m_syncing = true;
  QHeaderView *header = horizontalHeader();
  // Every section is moved back to its logical place, so the header's visual order matches the
  // order of tableColumns again.
  for (int logical = 0; logical < header->count(); ++logical)
    if (header->visualIndex(logical) != logical)
      header->moveSection(header->visualIndex(logical), logical);
  // Per-column delegates are rebuilt on each sync; a column without a dataCell falls back to the
  // table's default delegate.
  m_cellDelegates.clear();
  const auto &columns = tableColumns();
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto &column = columns[i];
    header->setSectionHidden(int(i), column->hidden);
    // A hidden column keeps its stored width, which is applied when it is shown.
    if (!column->hidden)
      header->resizeSection(int(i), qRound(column->width));
    if (column->dataCell) {
      auto delegate = std::make_unique<RLTextFieldCellDelegate>(column->dataCell);
      setItemDelegateForColumn(int(i), delegate.get());
      m_cellDelegates.push_back(std::move(delegate));
    } else {
      setItemDelegateForColumn(int(i), nullptr);
    }
  }
  const int highlighted = columnWithIdentifier(highlightedColumnIdentifier());
  // The sort indicator is restored only when the highlighted column exists and a sort descriptor
  // is set.
  if (highlighted >= 0 && !sortDescriptors().isEmpty()) {
    header->setSortIndicatorShown(true);
    header->setSortIndicator(highlighted,
                             sortDescriptors().first().ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
  }
  m_syncing = false;
}

RLResult<> RLTableView::loadColumnsFile(const QString &path)
{
  const RLResult<QVariantMap> file = RLReadPropertyListDictionary(path);
  if (!file) {
    qCInfo(RLAppKitLog) << "Cannot read column file" << path;
    return RLFailure(file.error());
  }
  const QVariantMap &map = *file;
  // A column entry missing from the file falls back to the base configuration in
  // tableColumnInfoForIdentifier.
  m_columnInfo = map.value(QStringLiteral("ColumnInfoDictionaries")).toMap();
  // DefaultIdentifiers is kept only when it is present and convertible to a string list; otherwise
  // it is reset, so defaultColumnIdentifiers returns nullopt.
  if (map.value(QStringLiteral("DefaultIdentifiers")).canConvert<QStringList>() &&
      map.contains(QStringLiteral("DefaultIdentifiers")))
    m_defaultIdentifiers = map.value(QStringLiteral("DefaultIdentifiers")).toStringList();
  else
    m_defaultIdentifiers.reset();
  // When the key is absent, the corner menu setting keeps its previous value.
  if (map.contains(QStringLiteral("includeCornerChooserMenu")))
    m_includeCornerChooserMenu = map.value(QStringLiteral("includeCornerChooserMenu")).toBool();
  // The flag must be set before loadColumnConfiguration and initializeColumnChooser run, because
  // the identifier getters only read the file's values once it is set.
  m_haveColumnFile = true;
  setBoundsWidth(viewport()->width());
  loadColumnConfiguration();
  initializeColumnChooser();
  return {};
}

QStringList RLTableView::allowedColumnIdentifiers() const
{
  // Once a file is loaded, its keys replace the base list entirely, even when the file lists no
  // columns.
  return m_haveColumnFile ? m_columnInfo.keys() : RLColumnConfiguration::allowedColumnIdentifiers();
}

std::optional<QStringList> RLTableView::defaultColumnIdentifiers() const
{
  return m_haveColumnFile ? m_defaultIdentifiers : RLColumnConfiguration::defaultColumnIdentifiers();
}

std::optional<QVariantMap> RLTableView::tableColumnInfoForIdentifier(const QString &identifier) const
{
  if (m_columnInfo.contains(identifier))
    return m_columnInfo.value(identifier).toMap();
  return RLColumnConfiguration::tableColumnInfoForIdentifier(identifier);
}

// MARK: - choosers

void RLTableView::initializeColumnChooserMenu(QMenu *menu)
{
  const QList<ChooserItem> items = columnChooserItems();
  // With no chooser items the existing menu is left untouched.
  if (items.isEmpty())
    return;
  menu->clear();
  for (const ChooserItem &item : items) {
    QAction *action = menu->addAction(item.title);
    action->setCheckable(true);
    action->setData(item.identifier);
    connect(action, &QAction::triggered, this, [this, action] { toggleColumnVisibleFromMenuItem(action); });
  }
  refreshColumnChooserMenu(menu);
}

void RLTableView::refreshColumnChooserMenu(QMenu *menu)
{
  if (!menu)
    return;
  for (QAction *action : menu->actions()) {
    // Actions without an identifier, such as separators added elsewhere, are skipped.
    if (action->data().toString().isEmpty())
      continue;
    ChooserItem item;
    item.identifier = action->data().toString();
    item = refreshedChooserItem(item);
    action->setChecked(item.on);
    action->setEnabled(item.enabled);
  }
}

void RLTableView::initializeHeaderColumnChooser()
{
  // The header keeps its menu; initialising again refills it.
  if (!m_headerMenu) {
    m_headerMenu = new QMenu(this);
    horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(horizontalHeader(), &QHeaderView::customContextMenuRequested, m_headerMenu, [this](const QPoint &pos) {
      const int logical = horizontalHeader()->logicalIndexAt(pos);
      // exec blocks until the menu closes, so the clicked column's visual position is available to
      // a toggle made from the menu and is cleared afterwards.
      m_headerMenuColumn = logical >= 0 ? std::optional<int>(horizontalHeader()->visualIndex(logical)) : std::nullopt;
      m_headerMenu->exec(horizontalHeader()->mapToGlobal(pos));
      m_headerMenuColumn.reset();
    });
  }
  initializeColumnChooserMenu(m_headerMenu);
}

void RLTableView::initializeCornerColumnChooser()
{
  if (!m_cornerButton) {
    m_cornerButton = new QToolButton(this);
    m_cornerButton->setPopupMode(QToolButton::InstantPopup);
    m_cornerButton->setAutoRaise(true);
    m_cornerButton->setArrowType(Qt::DownArrow);
    m_cornerButton->setMenu(new QMenu(m_cornerButton));
    // The corner button is created once and placed beside the vertical scroll bar at its top.
    addScrollBarWidget(m_cornerButton, Qt::AlignTop);
  }
  initializeColumnChooserMenu(m_cornerButton->menu());
}

void RLTableView::initializeColumnChooser()
{
  initializeHeaderColumnChooser();
  if (m_includeCornerChooserMenu)
    initializeCornerColumnChooser();
  else
    delete m_cornerButton;
  // The aboutToQuit connection is made once, so repeated initialisation saves the configuration
  // only once.
  if (!m_quitConnection)
    m_quitConnection = connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { saveColumnConfiguration(); });
}

void RLTableView::removeColumnChooser()
{
  delete m_cornerButton;
  delete m_headerMenu;
  horizontalHeader()->setContextMenuPolicy(Qt::DefaultContextMenu);
}

void RLTableView::refreshColumnChooser()
{
  if (m_cornerButton)
    refreshColumnChooserMenu(m_cornerButton->menu());
  refreshColumnChooserMenu(m_headerMenu);
}

void RLTableView::toggleColumnVisibleFromMenuItem(QAction *item)
{
  const bool fromHeader = item->parent() == m_headerMenu;
  // Only toggles from the header menu carry the clicked column's position; toggles from the corner
  // menu carry none.
  toggleColumnVisible(item->data().toString(), fromHeader ? m_headerMenuColumn : std::nullopt);
}

void RLTableView::scrollColumnToVisible(int column)
{
  // Scrolls to the column's cell in row 0; an empty table does nothing.
  if (m_model->rowCount({}) > 0)
    scrollTo(m_model->index(0, column));
}

// MARK: - message, keys, menus, editing

void RLTableView::setMessage(const QString &message)
{
  if (message == m_message)
    return;
  m_message = message;
  viewport()->update();
}

void RLDrawMessage(QPainter *painter, const QRect &rect, const QRect &bounds, const QString &message,
                   const QPalette &palette)
{
  painter->fillRect(rect, palette.color(QPalette::Base));
  painter->setPen(palette.color(QPalette::Text));
  painter->drawText(bounds, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, message);
}

void RLTableView::paintEvent(QPaintEvent *event)
{
  QTableView::paintEvent(event);
  // The message is painted over the whole viewport after the rows, hiding them.
  if (m_message.isEmpty())
    return;
  QPainter painter(viewport());
  RLDrawMessage(&painter, viewport()->rect(), viewport()->rect(), m_message, palette());
}

bool RLTableView::handleKeyEvent(const QKeyEvent *event)
{
  // The delegate sees keys first; the shared key binding manager gets whatever the delegate
  // leaves.
  if (const std::shared_ptr<RLTableViewDelegate> delegate = tableDelegate();
      delegate && delegate->handleKeyEvent(event, this))
    return true;
  return RLKeyBindingManager::sharedManager().handleKeyEvent(event, this, nullptr);
}

void RLTableView::keyPressEvent(QKeyEvent *event)
{
  const int key = event->key();
  // During the event-loop turn after an edit ends, these keys are swallowed.
  if (m_endedEditing &&
      (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Return || key == Qt::Key_Enter)) {
    event->accept();
    return;
  }
  if (!handleKeyEvent(event))
    QTableView::keyPressEvent(event);
}

QList<int> RLTableView::selectedRowIndexes() const
{
  QList<int> rows;
  for (const QModelIndex &index : selectionModel()->selectedRows())
    rows.append(index.row());
  // Rows are returned in ascending order, whatever order they were selected in.
  std::sort(rows.begin(), rows.end());
  return rows;
}

QMenu *RLTableView::menuForRow(int row)
{
  // An out-of-range row, including -1 from a click below the last row, gives no menu.
  if (row < 0 || row >= m_model->rowCount({}))
    return nullptr;
  setFocus(Qt::MouseFocusReason);
  const std::shared_ptr<RLTableViewDelegate> delegate = tableDelegate();
  if (!selectedRowIndexes().contains(row)) {
    // A right-click on an unselected row selects it unless the delegate says no. A delegate
    // without an opinion (nullopt) allows it.
    const std::optional<bool> allowed = delegate ? delegate->tableViewShouldSelectRow(this, row) : std::nullopt;
    if (allowed.value_or(true))
      selectRow(row);
  }
  return delegate ? delegate->tableViewContextMenuForRowIndexes(this, selectedRowIndexes()) : nullptr;
}

void RLTableView::contextMenuEvent(QContextMenuEvent *event)
{
  if (QMenu *menu = menuForRow(rowAt(event->pos().y())))
    menu->exec(event->globalPos());
}

void RLTableView::resizeEvent(QResizeEvent *event)
{
  QTableView::resizeEvent(event);
  setBoundsWidth(viewport()->width());
}

void RLTableView::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
  // When editing should continue after Return, Qt's own end-of-edit hint is kept.
  if (m_shouldEditAfterReturn) {
    QTableView::closeEditor(editor, hint);
    return;
  }
  // Editing stops in the edited cell and the table keeps the focus.
  const QAbstractItemDelegate::EndEditHint kept =
      hint == QAbstractItemDelegate::RevertModelCache ? hint : QAbstractItemDelegate::NoHint;
  QTableView::closeEditor(editor, kept);
  setFocus(Qt::OtherFocusReason);
  // The key that ended the edit also reaches the view; it must neither move the current cell nor edit again.
  m_endedEditing = true;
  // The flag clears on the next turn of the event loop, after the ending key has reached
  // keyPressEvent.
  QTimer::singleShot(0, this, [this] { m_endedEditing = false; });
}

double RLTableView::adjustPageHeightNew(double proposedBottom) const
{
  const int y = int(proposedBottom);
  const int row = rowAt(y);
  if (row < 0)
    return proposedBottom;
  const int top = rowViewportPosition(row);
  const int bottom = top + rowHeight(row);
  // Example: for a proposed bottom of 250 inside a row spanning 240 to 260, the page ends at 240
  // so the row moves to the next page. A row ending exactly at 250, or a point below the last row,
  // keeps 250.
  return bottom > proposedBottom ? double(top) : proposedBottom;
}

// MARK: - spring loading

void RLTableView::setSpringLoadInterval(double seconds)
{
  m_springLoadInterval = seconds;
  restartSpringLoadTimer();
}

void RLTableView::setCurrentDragRow(int row)
{
  if (row == m_currentDragRow)
    return;
  m_currentDragRow = row;
  viewport()->update();
  restartSpringLoadTimer();
}

void RLTableView::restartSpringLoadTimer()
{
  m_springLoadTimer.stop();
  // Example: 0.5 seconds starts a 500 ms timer. A zero interval or no drag row (-1) leaves the
  // timer stopped.
  if (m_springLoadInterval > 0 && m_currentDragRow != -1)
    m_springLoadTimer.start(qRound(m_springLoadInterval * 1000));
}

void RLTableView::springLoadTimerFired()
{
  m_springLoadTimer.stop();
  // The drag row may have left the table while the timer ran.
  if (m_currentDragRow < 0 || m_currentDragRow >= m_model->rowCount({}))
    return;
  // Observers hear the notification and the signal before the row is selected.
  RLNotificationCenter::defaultCenter()->postNotificationName(RLTableViewWillSpringNotification, this);
  emit willSpring(m_currentDragRow);
  selectRow(m_currentDragRow);
}

void RLTableView::dragEnterEvent(QDragEnterEvent *event)
{
  if (m_springLoadInterval > 0)
    setCurrentDragRow(rowAt(event->position().toPoint().y()));
  QTableView::dragEnterEvent(event);
}

void RLTableView::dragMoveEvent(QDragMoveEvent *event)
{
  if (m_springLoadInterval > 0)
    setCurrentDragRow(rowAt(event->position().toPoint().y()));
  QTableView::dragMoveEvent(event);
}

void RLTableView::dragLeaveEvent(QDragLeaveEvent *event)
{
  // Leaving the view or dropping clears the drag row, so no spring fires afterwards.
  if (m_springLoadInterval > 0)
    setCurrentDragRow(-1);
  QTableView::dragLeaveEvent(event);
}

void RLTableView::dropEvent(QDropEvent *event)
{
  if (m_springLoadInterval > 0)
    setCurrentDragRow(-1);
  QTableView::dropEvent(event);
}

} // namespace velmora
