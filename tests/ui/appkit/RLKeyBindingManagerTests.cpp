/*
 * Tests RLKeyBindingManager, which turns a key event into a string of modifier marks followed by a
 * character, merges binding dictionaries read from files, and dispatches a bound selector by
 * invoking the same-named Q_INVOKABLE method on a target, passing the sender. Combined marks are
 * written in the order @~$; MetaModifier gives ^, Alt ~, Shift $ and Control @. Both the text and
 * the XML property-list forms load, and a later file's binding replaces an earlier one for the
 * same key. A file that is unreadable or missing returns an error and adds nothing. A
 * default-constructed manager reads the user's file from the configuration folder.
 */
#include "ui/appkit/RLAppKitErrors.h"
#include "ui/appkit/RLKeyBindingManager.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velmora;

namespace {

// Selectors from the binding files reach these methods by name without the trailing colon;
// received records each selector as bound, and lastSender the sender passed.
class Client : public QObject
{
  Q_OBJECT
public:
  QStringList received;
  QObject *lastSender = nullptr;
  Q_INVOKABLE void moveDown(QObject *sender)
  {
    received.append(QStringLiteral("moveDown:"));
    lastSender = sender;
  }
  Q_INVOKABLE void deleteBackward(QObject *) { received.append(QStringLiteral("deleteBackward:")); }
};

// Returns the full path for addBindingsFromPath; any subfolder in name must already exist.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &text)
{
  QFile file(dir.filePath(name));
  file.open(QIODevice::WriteOnly);
  file.write(text);
  return file.fileName();
}

} // namespace

TEST(RLKeyBindingManager, KeyStrings)
{
  struct Case
  {
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    QString expected;
  };
  // Control-J's text is a newline, yet the string uses the key letter j. Shift puts $ before an
  // uppercase letter, and three modifiers give @~$. Keys without text, such as Down and F5, map to
  // one fixed character each, and Backspace maps to 0x7F rather than its \b text.
  const Case cases[] = {
      {Qt::Key_J, Qt::MetaModifier, QStringLiteral("\n"), QStringLiteral("^j")},
      {Qt::Key_A, Qt::ShiftModifier, QStringLiteral("A"), QStringLiteral("$A")},
      {Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier, QStringLiteral("K"),
       QStringLiteral("@~$K")},
      {Qt::Key_Down, Qt::NoModifier, QString(), QString(QChar(0xF701))},
      {Qt::Key_F5, Qt::AltModifier, QString(), QStringLiteral("~") + QChar(0xF708)},
      {Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"), QString(QChar(0x7F))},
  };
  for (const Case &c : cases) {
    const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.text);
    EXPECT_EQ(RLKeyBindingManager::stringForEvent(&event), c.expected) << c.expected.toStdString();
  }
}

TEST(RLKeyBindingManager, MergedFilesAndDispatch)
{
  QTemporaryDir dir;
  // Text form with a comment, a list of actions for ~k and a nested dictionary that binds the
  // sequence ^x ^s.
  const QString standard = writeFile(dir, QStringLiteral("Standard.dict"),
                                     "/* standard */ { \"^j\" = \"insertNewline:\"; \"^h\" = \"deleteBackward:\";"
                                     " \"~k\" = (\"moveUp:\", \"moveDown:\"); \"^x\" = { \"^s\" = \"save:\"; }; }");
  const QString app =
      writeFile(dir, QStringLiteral("App.dict"),
                "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>^j</key><string>moveUp:</string>"
                "<key>$~@K</key><string>moveDown:</string></dict></plist>");
  // The unquoted value is accepted, since this file loads successfully below.
  const QString user = writeFile(dir, QStringLiteral("User.dict"), "{ \"^j\" = moveDown:; }");
  // Lacks the closing brace, so parsing fails.
  const QString broken = writeFile(dir, QStringLiteral("Broken.dict"), "{ \"^q\" = \"moveDown:\"");

  RLKeyBindingManager manager(nullptr);
  for (const QString &path : {standard, app, user})
    EXPECT_TRUE(manager.addBindingsFromPath(path));
  // The broken file fails with RLAppKitUnreadableFileError and adds none of its bindings, as the
  // ^q check below shows.
  const RLResult<> brokenResult = manager.addBindingsFromPath(broken);
  EXPECT_FALSE(brokenResult);
  EXPECT_EQ(brokenResult.errorOrNone().code(), RLAppKitUnreadableFileError);
  // A missing file reports the POSIX error ENOENT.
  const RLResult<> missing = manager.addBindingsFromPath(dir.filePath(QStringLiteral("missing.dict")));
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.errorOrNone().domain(), NSPOSIXErrorDomain);
  EXPECT_EQ(missing.errorOrNone().code(), ENOENT);
  EXPECT_FALSE(manager.bindings().contains(QStringLiteral("^q")));

  Client client;
  QObject sender;
  const QKeyEvent controlJ(QEvent::KeyPress, Qt::Key_J, Qt::MetaModifier, QStringLiteral("\n"));
  // ^j is bound in all three files; the user file, loaded last, wins, so moveDown: runs with the
  // given sender.
  EXPECT_TRUE(manager.handleKeyEvent(&controlJ, &client, &sender));
  EXPECT_EQ(client.received, QStringList{QStringLiteral("moveDown:")});
  EXPECT_EQ(client.lastSender, &sender);

  QObject bystander;
  // A target without a moveDown method leaves the event unhandled.
  EXPECT_FALSE(manager.handleKeyEvent(&controlJ, &bystander, nullptr));

  // A list of actions, a key sequence and markers in the wrong order are never performed.
  const QKeyEvent optionK(QEvent::KeyPress, Qt::Key_K, Qt::AltModifier, QStringLiteral("k"));
  // The app file bound $~@K, with its marks out of the written order @~$, so this event's string
  // @~$K finds no binding.
  const QKeyEvent commandOptionShiftK(QEvent::KeyPress, Qt::Key_K,
                                      Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, QStringLiteral("K"));
  EXPECT_FALSE(manager.handleKeyEvent(&optionK, &client, nullptr));
  EXPECT_FALSE(manager.handleKeyEvent(&commandOptionShiftK, &client, nullptr));
  EXPECT_EQ(client.received.size(), 1);

  // Bound under the canonical mark order, the same event now dispatches.
  manager.addBinding(QStringLiteral("@~$K"), QStringLiteral("deleteBackward:"));
  EXPECT_TRUE(manager.handleKeyEvent(&commandOptionShiftK, &client, nullptr));
  EXPECT_EQ(client.received.last(), QStringLiteral("deleteBackward:"));
}

// RLHandleKeyEvent gives an object that implements RLKeyEventHandler the event first, and a true
// result ends handling. For a plain object, the event is reported unhandled here.
TEST(RLKeyBindingManager, HandlersComeBeforeTheSharedManager)
{
  class Handler : public QObject, public RLKeyEventHandler
  {
  public:
    int calls = 0;
    // Counts the call and always claims the event.
    bool handleKeyEvent(const QKeyEvent *, QObject *) override { return ++calls > 0; }
  } handler;
  const QKeyEvent event(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, QStringLiteral("z"));
  EXPECT_TRUE(RLHandleKeyEvent(&handler, &event));
  EXPECT_EQ(handler.calls, 1);
  QObject plain;
  EXPECT_FALSE(RLHandleKeyEvent(&plain, &event));
}

TEST(RLKeyBindingManager, TheUsersFileComesFromTheConfigurationFolder)
{
  QTemporaryDir config;
  // The manager reads the user's file during construction, so the variable only needs to point at
  // the temporary folder until then, and it is restored right after.
  const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  QDir().mkpath(config.filePath(QStringLiteral("velmora/KeyBindings")));
  writeFile(config, QStringLiteral("velmora/KeyBindings/DefaultKeyBinding.dict"), "{ \"^j\" = \"moveDown:\"; }");
  const RLKeyBindingManager manager;
  // isNull tells an unset variable from one set to an empty value, so the original state is
  // restored exactly.
  if (saved.isNull())
    qunsetenv("XDG_CONFIG_HOME");
  else
    qputenv("XDG_CONFIG_HOME", saved);
  EXPECT_EQ(manager.bindings().value(QStringLiteral("^j")), QStringLiteral("moveDown:"));
}

#include "RLKeyBindingManagerTests.moc"
