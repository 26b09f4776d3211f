#pragma once

// One item attached to a support request: a file, or an item of the application's own kind that prepares its files
// before the request's archive is packed.

#include "foundation/core/RLSynchronized.h"
#include "foundation/observation/RLObject.h"
#include "foundation/operations/RLOperation.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <memory>

namespace velmora {

// The pasteboard type of a plain file, the type of every attachment made from a file URL.
inline const QString RLSupportFileURLPasteboardType = QStringLiteral("public.file-url");

// Prepares an attachment's files (exports them, say) and answers them; the submission runs it before it packs the
// archive, and a failure only leaves that attachment's files out.
class RLPreflightOperation : public RLOperation, public RLSyncOperationProtocol<QList<QUrl>>
{
public:
  using RLOperation::RLOperation;
};

class RLSupportAttachment : public RLObject
{
public:
  // `url` may be empty: the attachment then stands for no file.
  RLSupportAttachment(QString type, QUrl url, QString name);
  ~RLSupportAttachment() override;
  RL_DECLARE_KEY_TABLE()

  const QString &type() const { return m_type; }
  const QUrl &url() const { return m_url; }
  // Observable under "name".
  QString name() const;
  void setName(const QString &name);
  // The file path of `url`; a null string when there is none.
  QString path() const;

  // The base's entries plus "path" (when there is a URL) and "type".
  QVariantMap debugDictionary() const override;
  // The debug dictionary as JSON.
  QString description() const override;

  // What runs before the archive is packed; none here.
  virtual std::shared_ptr<RLPreflightOperation> createPreflightOperation() const;
  // The files the attachment puts into the archive: its URL when it has one. Called on the submission's thread;
  // may block.
  virtual QList<QUrl> urlsToInclude() const;

private:
  const QString m_type;
  const QUrl m_url;
  RLSynchronized<QString> m_name;
};

using RLSupportAttachmentPtr = std::shared_ptr<RLSupportAttachment>;

} // namespace velmora
