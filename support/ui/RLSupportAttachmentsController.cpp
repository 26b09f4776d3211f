/*
 * Builds the attachments sheet from three parts: a table model that mirrors the request's
 * attachment list, a table view that takes drops of registered types, and a controller that lays
 * them out next to a library chooser. The model observes the request's "attachments" key to insert
 * or remove rows as announced, and the controller observes "libraries" to refill the chooser.
 * Drops, removals and library additions are all sent to the request, and the table learns of the
 * result only through the announcement. loadView creates every widget and then calls viewDidLoad,
 * which wires drops, double clicks and the chooser; before loadView the controller's widget
 * pointers are null.
 */
#include "support/ui/RLSupportAttachmentsController.h"

#include "foundation/observation/RLObservationManager.h"
#include "platform/workspace/RLWorkspace.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora {

namespace {
const QString kAttachments = QStringLiteral("attachments");
const QString kLibraries = QStringLiteral("libraries");
// The file-URL pasteboard type as a drag carries it here.
const QString kFileURLDragType = QStringLiteral("text/uri-list");

// Copies the change's indexes in the set's order; a change without indexes gives an empty list,
// which sends applyChange straight to its final comparison.
QList<qint64> indexesOf(const RLKeyValueChangeRecord &change)
{
  QList<qint64> indexes;
  if (change.indexes)
    for (qint64 index : *change.indexes)
      indexes.append(index);
  return indexes;
}
} // namespace

// --- Model ---

RLSupportAttachmentsModel::RLSupportAttachmentsModel(RLSupportRequestPtr request, QObject *parent)
    : QAbstractTableModel(parent), m_request(std::move(request)),
      m_observationManager(std::make_shared<RLObservationManager>())
{
  // Starts from the current list; later changes arrive only through the observer.
  m_rows = m_request->attachments();
  // The callback checks the QPointer, so an announcement that comes after the model is deleted
  // does nothing.
  QPointer<RLSupportAttachmentsModel> model(this);
  m_observationManager->addObserverOfObject(m_request.get(), kAttachments,
                                            [model](RLObservable *, const RLKeyValueChangeRecord &change) {
                                              if (model)
                                                model->applyChange(change);
                                            });
}

RLSupportAttachmentsModel::~RLSupportAttachmentsModel()
{
  // Ends the observation so the request stops calling into this model.
  m_observationManager->removeAllObservers();
}

void RLSupportAttachmentsModel::applyChange(const RLKeyValueChangeRecord &change)
{
  // The list after the change; each announced index is checked against it and against the rows
  // kept so far.
  const QList<RLSupportAttachmentPtr> current = m_request->attachments();
  const QList<qint64> indexes = indexesOf(change);
  if (change.kind == RLKeyValueChangeInsertion && !indexes.isEmpty()) {
    // Positions in the new list, taken in ascending order.
    for (qint64 index : indexes) {
      // Example: rows [A, B], new list [A, X, B, Y] with indexes {1, 3}: X goes in at 1, giving
      // [A, X, B], then Y at 3. An index past the end of either list stops the loop and leaves the
      // rest to the reset below.
      if (index < 0 || index > m_rows.size() || index >= current.size())
        break;
      beginInsertRows({}, int(index), int(index));
      m_rows.insert(index, current.at(index));
      endInsertRows();
    }
  } else if (change.kind == RLKeyValueChangeRemoval && !indexes.isEmpty()) {
    // Positions in the old list: the last first, so the others stay where they were.
    for (auto it = indexes.crbegin(); it != indexes.crend(); ++it) {
      // Example: rows [A, B, C] with indexes {0, 2}: C is removed first, then A, leaving [B];
      // taking 0 first would shift C to 1. Out-of-range indexes are skipped.
      if (*it < 0 || *it >= m_rows.size())
        continue;
      beginRemoveRows({}, int(*it), int(*it));
      m_rows.removeAt(*it);
      endRemoveRows();
    }
  }
  // Whatever the announcement said, the rows end as the request's list.
  if (m_rows != current) {
    // A reset also covers replacements and changes that were not announced, at the cost of the
    // view's selection.
    beginResetModel();
    m_rows = current;
    endResetModel();
  }
}

RLSupportAttachmentPtr RLSupportAttachmentsModel::attachmentAtRow(int row) const
{
  // Rows out of range, including -1 from an invalid index, give null; data then returns an empty
  // variant.
  return row >= 0 && row < m_rows.size() ? m_rows.at(row) : nullptr;
}

int RLSupportAttachmentsModel::rowCount(const QModelIndex &parent) const
{
  // A flat table: only the invisible root has children.
  return parent.isValid() ? 0 : int(m_rows.size());
}

int RLSupportAttachmentsModel::columnCount(const QModelIndex &parent) const
{
  return parent.isValid() ? 0 : 2;
}

QVariant RLSupportAttachmentsModel::data(const QModelIndex &index, int role) const
{
  const RLSupportAttachmentPtr attachment = attachmentAtRow(index.row());
  if (!attachment)
    return {};
  if (role == Qt::DisplayRole)
    return index.column() == 0 ? attachment->name() : attachment->path();
  if (role == Qt::ToolTipRole)
    return attachment->path();
  return {};
}

QVariant RLSupportAttachmentsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
    return {};
  // Any section other than 0 is labelled as the location; there are only two columns.
  return section == 0 ? tr("Name") : tr("Location");
}

// --- Table ---

bool RLSupportAttachmentsTableView::carriesRegisteredType(const QMimeData *data) const
{
  if (!data)
    return false;
  // A drag is taken when it carries any one of the registered formats. The list stays empty until
  // registerForDraggedTypes, so nothing is taken before viewDidLoad.
  return std::any_of(m_registeredDragTypes.cbegin(), m_registeredDragTypes.cend(),
                     [data](const QString &type) { return data->hasFormat(type); });
}

void RLSupportAttachmentsTableView::dragEnterEvent(QDragEnterEvent *event)
{
  if (!carriesRegisteredType(event->mimeData())) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void RLSupportAttachmentsTableView::dragMoveEvent(QDragMoveEvent *event)
{
  // Every drop lands on the whole table, whichever row is under the pointer.
  if (!carriesRegisteredType(event->mimeData())) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  // Accepting for the whole viewport rect tells Qt that the answer holds everywhere in it, so no
  // row-by-row test or drop indicator follows.
  event->accept(viewport()->rect());
}

void RLSupportAttachmentsTableView::dropEvent(QDropEvent *event)
{
  // The drop counts only when the request attached something from it; with no callback set, every
  // drop is refused. The base class is not called, so the model is never asked to take the data.
  const bool accepted = carriesRegisteredType(event->mimeData()) && acceptDrop && acceptDrop(*event->mimeData());
  if (!accepted) {
    event->ignore();
    return;
  }
  // CopyAction tells the source that its files stay where they were.
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

// --- Controller ---

RLSupportAttachmentsController::RLSupportAttachmentsController(RLSupportRequestPtr request)
    : m_request(std::move(request)), m_revealFile([](const QUrl &url) {
        // The sheet shows no alert of its own when even the folder cannot be opened.
        (void)RLWorkspace::revealFileInFileManager(url);
      }),
      m_observationManager(std::make_shared<RLObservationManager>())
{
  setIdentifier(QStringLiteral("RLSupportAttachmentsController"));
}

RLSupportAttachmentsController::~RLSupportAttachmentsController()
{
  m_observationManager->removeAllObservers();
}

void RLSupportAttachmentsController::loadView()
{
  auto *view = new QWidget;
  view->setObjectName(QStringLiteral("RLSupportAttachmentsController"));
  auto *layout = new QVBoxLayout(view);

  m_attachmentsTableView = new RLSupportAttachmentsTableView(view);
  // The model is parented to the table and is deleted with it; the QPointer member then reads
  // null.
  m_attachmentsModel = new RLSupportAttachmentsModel(m_request, m_attachmentsTableView);
  m_attachmentsTableView->setModel(m_attachmentsModel);
  m_attachmentsTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_attachmentsTableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_attachmentsTableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Drops land on the whole table, so no line between rows is drawn.
  m_attachmentsTableView->setDropIndicatorShown(false);
  m_attachmentsTableView->verticalHeader()->hide();
  m_attachmentsTableView->horizontalHeader()->setStretchLastSection(true);
  m_attachmentsTableView->setMinimumSize(420, 180);
  layout->addWidget(m_attachmentsTableView);

  auto *removeButton = new QPushButton(tr("Remove"), view);
  removeButton->setObjectName(QStringLiteral("removeAttachmentButton"));
  connect(removeButton, &QPushButton::clicked, this, [this] {
    // The button sends the attachment of the selected row.
    const QList<RLSupportAttachmentPtr> selected = selectedAttachments();
    // Only the first selected attachment is removed, which is the one in the lowest selected row.
    if (!selected.isEmpty())
      removeAttachment(selected.first());
  });
  auto *tableButtons = new QHBoxLayout;
  tableButtons->addWidget(new QLabel(tr("Drop files on the list to attach them."), view), 1);
  tableButtons->addWidget(removeButton);
  layout->addLayout(tableButtons);

  auto *libraryRow = new QHBoxLayout;
  libraryRow->addWidget(new QLabel(tr("Library:"), view));
  m_libraryChooser = new QComboBox(view);
  m_libraryChooser->setObjectName(QStringLiteral("libraryChooser"));
  libraryRow->addWidget(m_libraryChooser, 1);
  auto *addLibraryButton = new QPushButton(tr("Attach Library Data"), view);
  addLibraryButton->setObjectName(QStringLiteral("addLibraryDataButton"));
  connect(addLibraryButton, &QPushButton::clicked, this, [this] { addLibraryData(sender()); });
  libraryRow->addWidget(addLibraryButton);
  layout->addLayout(libraryRow);

  // The view is set before viewDidLoad runs, and viewDidLoad needs the table and the chooser to
  // exist.
  setView(view);
  viewDidLoad();
}

void RLSupportAttachmentsController::viewDidLoad()
{
  // The request's own types come first and file URLs are added after them, so a drag from the file
  // manager is taken even when the request lists no types.
  QStringList dragTypes = m_request->supportedFileTypes();
  dragTypes.append(kFileURLDragType);
  m_attachmentsTableView->registerForDraggedTypes(dragTypes);
  m_attachmentsTableView->setAcceptDrops(true);
  m_attachmentsTableView->viewport()->setAcceptDrops(true);
  // The callback captures the request and not the controller, so it keeps working, and keeps the
  // request alive, even after the controller is gone.
  const RLSupportRequestPtr request = m_request;
  m_attachmentsTableView->acceptDrop = [request](const QMimeData &data) {
    return request->addAttachmentsFromPasteboard(data);
  };
  // A double click reveals the first selected attachment; with several rows selected this need not
  // be the row that was clicked.
  connect(m_attachmentsTableView, &QAbstractItemView::doubleClicked, this, [this] { revealAttachment(nullptr); });

  // Filled once now, then again on each "libraries" announcement.
  reloadLibraries();
  QPointer<RLSupportAttachmentsController> controller(this);
  m_observationManager->addObserverOfObject(m_request.get(), kLibraries,
                                            [controller](RLObservable *, const RLKeyValueChangeRecord &) {
                                              if (controller)
                                                controller->reloadLibraries();
                                            });
  // Keeps m_selectedLibrary in step with the user's choice; index -1 (an empty chooser) clears it.
  connect(m_libraryChooser, &QComboBox::currentIndexChanged, this, [this](int index) {
    m_selectedLibrary = index >= 0 && index < m_chooserLibraries.size() ? m_chooserLibraries.at(index) : nullptr;
  });
}

void RLSupportAttachmentsController::reloadLibraries()
{
  // Before loadView there is no chooser to fill.
  if (!m_libraryChooser)
    return;
  const RLSupportLibraryObjectPtr keep = m_selectedLibrary;
  m_chooserLibraries = m_request->libraries();
  // Signals are blocked while the chooser is refilled, so clear() and the additions do not reach
  // the index handler and wipe out the choice kept above.
  const QSignalBlocker blocker(m_libraryChooser);
  m_libraryChooser->clear();
  for (const RLSupportLibraryObjectPtr &library : m_chooserLibraries)
    m_libraryChooser->addItem(library->name(), library->URL().toLocalFile());
  // A library that left the list is no longer chosen.
  const qsizetype kept = m_chooserLibraries.indexOf(keep);
  m_selectedLibrary = kept >= 0 ? keep : nullptr;
  // Index -1 shows no choice, both when the kept library left the list and when none was chosen.
  m_libraryChooser->setCurrentIndex(int(kept));
}

void RLSupportAttachmentsController::setSelectedLibrary(const RLSupportLibraryObjectPtr &library)
{
  m_selectedLibrary = library;
  if (m_libraryChooser) {
    const QSignalBlocker blocker(m_libraryChooser);
    // A library that is not in the chooser gives index -1, so the chooser shows no choice; the
    // blocker keeps the handler from overwriting m_selectedLibrary.
    m_libraryChooser->setCurrentIndex(int(m_chooserLibraries.indexOf(library)));
  }
}

QList<RLSupportAttachmentPtr> RLSupportAttachmentsController::selectedAttachments() const
{
  QList<RLSupportAttachmentPtr> attachments;
  // Before loadView, or after the table is deleted, there is no selection.
  if (!m_attachmentsTableView || !m_attachmentsModel)
    return attachments;
  QModelIndexList rows = m_attachmentsTableView->selectionModel()->selectedRows();
  // selectedRows comes in selection order; sorting puts it in row order, so the first entry is the
  // lowest row.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
  for (const QModelIndex &row : rows)
    if (RLSupportAttachmentPtr attachment = m_attachmentsModel->attachmentAtRow(row.row()))
      attachments.append(attachment);
  return attachments;
}

void RLSupportAttachmentsController::addLibraryData(QObject *)
{
  // With no library chosen the button does nothing.
  if (m_selectedLibrary)
    m_request->addLibrary(m_selectedLibrary);
}

void RLSupportAttachmentsController::removeAttachment(const RLSupportAttachmentPtr &attachment)
{
  if (attachment)
    m_request->removeAttachment(attachment);
}

void RLSupportAttachmentsController::revealAttachment(QObject *)
{
  const QList<RLSupportAttachmentPtr> selected = selectedAttachments();
  if (selected.isEmpty())
    return;
  const RLSupportAttachmentPtr &attachment = selected.first();
  // An attachment without a URL, or a controller whose revealer was cleared, reveals nothing.
  if (attachment->url().isEmpty() || !m_revealFile)
    return;
  m_revealFile(attachment->url());
}

} // namespace velmora
