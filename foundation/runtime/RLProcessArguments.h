#pragma once

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include <vector>

namespace velmora {

// The argument vector of a program for exec and posix_spawn: its path and arguments in their local 8-bit forms and
// the null-terminated list of pointers into them. Made before fork, as after it only async-signal-safe calls may run.
class RLProcessArguments
{
public:
  RLProcessArguments(const QString &program, const QStringList &arguments) : m_storage{QFile::encodeName(program)}
  {
    for (const QString &argument : arguments)
      m_storage.push_back(argument.toLocal8Bit());
    for (QByteArray &each : m_storage)
      m_argv.push_back(each.data());
    m_argv.push_back(nullptr);
  }
  // The pointers lead into this object's own texts.
  RLProcessArguments(const RLProcessArguments &) = delete;
  RLProcessArguments &operator=(const RLProcessArguments &) = delete;

  char *const *argv() const { return m_argv.data(); }

private:
  std::vector<QByteArray> m_storage;
  std::vector<char *> m_argv;
};

} // namespace velmora
