#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>

namespace velmora {

// The exception object of the system: a name, a reason and the call stack where it was made. What the platform
// raises as an exception object is thrown as one of these (or as any std::exception).
class RLException : public std::exception
{
public:
  RLException(QString name, QString reason);
  const QString &name() const { return m_name; }
  const QString &reason() const { return m_reason; }
  // One symbolised frame per entry, innermost first.
  const QStringList &callStackSymbols() const { return m_callStackSymbols; }
  const char *what() const noexcept override { return m_what.constData(); }

private:
  QString m_name;
  QString m_reason;
  QStringList m_callStackSymbols;
  QByteArray m_what;
};

inline const QString NSInternalInconsistencyException = QStringLiteral("NSInternalInconsistencyException");

// The symbolised frames of the calling thread's stack, innermost first.
QStringList RLCallStackSymbols();

// Raises NSInternalInconsistencyException "Test exception".
[[noreturn]] void RLThrowTestException();

// The text form of an exception for fatal messages.
QString RLExceptionDescription(const std::exception_ptr &exception);

// Evaluates `body` once and answers its value. A failure is a programming error: the process stops with
// "Uncaught error: <message>, <the error's description>".
template <class Body>
auto RLAssertNoError(Body &&body, const QString &message) -> decltype(body())
{
  try {
    return body();
  } catch (...) {
    qFatal("Uncaught error: %s, %s", qUtf8Printable(message),
           qUtf8Printable(RLExceptionDescription(std::current_exception())));
  }
}

} // namespace velmora
