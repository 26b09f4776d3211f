#pragma once

#include <QPlainTextEdit>

namespace velmora {

// The message of a support request. It takes only plain text from drops and pastes: files dragged onto it belong
// with the attachments, not inside the message as their paths.
class RLSupportMessageTextView : public QPlainTextEdit
{
  Q_OBJECT
public:
  using QPlainTextEdit::QPlainTextEdit;

  // Text without URLs; a drag from a file manager carries its paths as text too, and is refused for them.
  static bool isAcceptableDrag(const QMimeData *source);

protected:
  bool canInsertFromMimeData(const QMimeData *source) const override;
  void insertFromMimeData(const QMimeData *source) override;
};

} // namespace velmora
