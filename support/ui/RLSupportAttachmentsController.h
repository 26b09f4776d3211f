#pragma once

#include "support/RLSupportRequest.h"
#include "ui/viewcontrollers/RLBaseViewController.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QTableView>

#include <functional>
#include <memory>

class QComboBox;
class QItemSelectionModel;

namespace velmora {

class RLObservationManager;

// The request's attachments as rows, following each insertion and removal the request announces.
class RLSupportAttachmentsModel : public QAbstractTableModel
{
  Q_OBJECT
public:
  explicit RLSupportAttachmentsModel(RLSupportRequestPtr request, QObject *parent = nullptr);
  ~RLSupportAttachmentsModel() override;

  RLSupportAttachmentPtr attachmentAtRow(int row) const;

  int rowCount(const QModelIndex &parent = {}) const override;
  int columnCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
  void applyChange(const RLKeyValueChangeRecord &change);

  const RLSupportRequestPtr m_request;
  const std::shared_ptr<RLObservationManager> m_observationManager;
  QList<RLSupportAttachmentPtr> m_rows;
};

// The attachments table: any drag it takes lands on the whole table (never between rows) and goes to the request.
class RLSupportAttachmentsTableView : public QTableView
{
  Q_OBJECT
public:
  using QTableView::QTableView;

  // The drag types taken: the request's own types, then file URLs.
  QStringList registeredDragTypes() const { return m_registeredDragTypes; }
  void registerForDraggedTypes(const QStringList &types) { m_registeredDragTypes = types; }
  // Answers whether the drop attached anything; set by the controller.
  std::function<bool(const QMimeData &)> acceptDrop;

protected:
  void dragEnterEvent(QDragEnterEvent *event) override;
  void dragMoveEvent(QDragMoveEvent *event) override;
  void dropEvent(QDropEvent *event) override;

private:
  bool carriesRegisteredType(const QMimeData *data) const;

  QStringList m_registeredDragTypes;
};

// The sheet that lists a request's attachments: files dropped on the table are attached, the data of a chosen
// library can be attached, an attachment can be removed, and a double click shows its file in the file manager.
class RLSupportAttachmentsController : public RLBaseViewController
{
  Q_OBJECT
public:
  // `request` must not be null.
  explicit RLSupportAttachmentsController(RLSupportRequestPtr request);
  ~RLSupportAttachmentsController() override;

  const RLSupportRequestPtr &request() const { return m_request; }
  RLSupportLibraryObjectPtr selectedLibrary() const { return m_selectedLibrary; }
  void setSelectedLibrary(const RLSupportLibraryObjectPtr &library);

  // Present once the view is loaded.
  RLSupportAttachmentsModel *attachmentsArrayController() const { return m_attachmentsModel; }
  RLSupportAttachmentsTableView *attachmentsTableView() const { return m_attachmentsTableView; }
  // The attachments of the selected rows, in row order.
  QList<RLSupportAttachmentPtr> selectedAttachments() const;

  // Shows a file in the file manager; the desktop's by default, replaced in tests.
  void setFileRevealer(std::function<void(const QUrl &)> revealer) { m_revealFile = std::move(revealer); }

  // Actions.
  Q_INVOKABLE void addLibraryData(QObject *sender = nullptr);
  // The attachment of the row whose control sent it; one that is not in the list changes nothing.
  void removeAttachment(const RLSupportAttachmentPtr &attachment);
  Q_INVOKABLE void revealAttachment(QObject *sender = nullptr);

protected:
  void loadView() override;

private:
  void viewDidLoad();
  void reloadLibraries();

  const RLSupportRequestPtr m_request;
  RLSupportLibraryObjectPtr m_selectedLibrary;
  QPointer<RLSupportAttachmentsModel> m_attachmentsModel;
  QPointer<RLSupportAttachmentsTableView> m_attachmentsTableView;
  QPointer<QComboBox> m_libraryChooser;
  QList<RLSupportLibraryObjectPtr> m_chooserLibraries;
  std::function<void(const QUrl &)> m_revealFile;
  const std::shared_ptr<RLObservationManager> m_observationManager;
};

} // namespace velmora
