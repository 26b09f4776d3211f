// Captions written by scripting the stand-in photo application, their undo, and the open-library question, checked
// in the library's database.
#include "tests/appfoundation/photoapp/PhotoAppFoundationTestSupport.h"

#include "librarystore/changes/KLBatchEditOperations.h"
#include "librarystore/changes/KLScriptUpdatePropertyOperation.h"

#include "appleevents/records/AEDataModel.h"
#include "foundation/userdefaults/RLUserDefaults.h"
#include "platform/photolibrary/PhotoLibrary.h"

using namespace kltest;

namespace {

// The key is removed before and after each test, so a ticked "don't ask again" box from one test
// cannot silence the open-library question in another.
const QString kSkipWarningKey = QStringLiteral("skipBatchEditCaptionsWarning");

// Answers the open-library question with a button chosen by title and a suppression box state.
class AnsweringDelegate : public KLOperationDelegate
{
public:
  // The suppression value goes back unchanged with every alert response; the declining test passes
  // 1 to stand for a ticked box and then expects the skip key to be stored.
  AnsweringDelegate(QString button, int suppression) : m_button(std::move(button)), m_suppression(suppression) {}

  // Errors are answered at once with a null error, so an operation waiting on this handler is not
  // left waiting.
  void presentError(const RLError &, KLErrorCompletionHandler handler) override
  {
    if (handler)
      handler(RLError());
  }
  // Each question's message text is recorded first. The first button whose title matches and that
  // has a recovery block then runs that block, and its result is returned. With no such button,
  // the response carries an empty value. In the declining test, choosing "Cancel" is expected to
  // end the run with a user-cancelled error.
  RLAlertResponse<std::any> presentAlert(const RLAlertConfiguration<std::any> &configuration) override
  {
    alerts.write([&](QStringList &shown) { shown << configuration.messageText; });
    for (const auto &button : configuration.buttons)
      if (button.title == m_button && button.recoveryBlock)
        return RLAlertResponse<std::any>(button.recoveryBlock(), m_suppression);
    return RLAlertResponse<std::any>(std::any(), m_suppression);
  }

  // Message texts are appended in the order they are shown; tests read them with get() after a run
  // to check whether, and which, question was asked.
  RLSynchronized<QStringList> alerts;

private:
  const QString m_button;
  const int m_suppression;
};

class BatchEditCaptionsTest : public PhotoAppFixture
{
protected:
  void SetUp() override
  {
    PhotoAppFixture::SetUp();
    RLUserDefaults::standardUserDefaults().removeObjectForKey(kSkipWarningKey);
  }
  // Removing the key again here keeps a remembered answer from leaking into later tests that use
  // the standard defaults.
  void TearDown() override { RLUserDefaults::standardUserDefaults().removeObjectForKey(kSkipWarningKey); }

  static KLLibraryDescriptor descriptor(const QString &library)
  {
    return KLLibraryDescriptor(QStringLiteral("LIB"), QUrl::fromLocalFile(library), QStringLiteral("A"));
  }
  // The delegate is set only when the operation implements KLOperationProtocol; any other
  // operation runs without one. The run is given up to 120 seconds.
  static RLError run(const std::shared_ptr<RLOperation> &operation,
                     const std::shared_ptr<KLOperationDelegate> &delegate)
  {
    if (auto *application = dynamic_cast<KLOperationProtocol *>(operation.get()))
      application->setDelegate(delegate);
    return runToEnd(operation, std::chrono::seconds(120));
  }
  // Each photo's caption as the database holds it.
  static QMap<QString, QString> captions(const QString &library)
  {
    QMap<QString, QString> byUuid;
    auto opened = photolibrary::PhotoLibrary::open(library, photolibrary::PhotoLibrary::OpenMode::ReadOnly);
    EXPECT_TRUE(opened);
    if (!opened)
      return byUuid;
    const auto assets = (*opened)->assets();
    EXPECT_TRUE(assets);
    for (const auto &asset : assets.value_or(QList<photolibrary::AssetRecord>()))
      byUuid.insert(asset.uuid, asset.caption);
    return byUuid;
  }
};

TEST_F(BatchEditCaptionsTest, CaptionsAreWrittenAnUnknownPhotoIsCountedAndTheUndoRestoresAbsentCaptions)
{
  // The library is made with three photos, which the size check below relies on.
  const QString library = makeLibrary(QStringLiteral("A"), 3);
  const QStringList photos = captions(library).keys();
  ASSERT_EQ(photos.size(), 3);
  // One photo has a caption before the edit, one has none, one is not edited.
  ASSERT_TRUE(runToEnd(std::make_shared<KLScriptUpdatePropertyOperation>(descriptor(library), photos[0], AUCode("IPde"),
                                                                         QStringLiteral("Before")),
                       std::chrono::seconds(90))
                  .isNull());
  const auto before = captions(library);
  ASSERT_EQ(before.value(photos[0]), QStringLiteral("Before"));
  ASSERT_TRUE(before.value(photos[1]).isEmpty());

  // The library is open in the application already: no question.
  const auto delegate = std::make_shared<AnsweringDelegate>(QStringLiteral("Continue"), 0);
  KLBatchEditValueMaps edit;
  // One uuid is absent from the library, so the run must end with an error counting one skipped
  // photo while the two known photos are still written.
  edit[descriptor(library)] = {{photos[0], KLBatchEditPropertyValue(QStringLiteral("New 0"))},
                               {photos[1], KLBatchEditPropertyValue(QStringLiteral("New 1"))},
                               {QStringLiteral("NO-SUCH-PHOTO"), KLBatchEditPropertyValue(QStringLiteral("Lost"))}};
  const auto operation = std::make_shared<KLBatchEditCaptionsOperation>(edit);
  const RLError error = run(operation, delegate);

  // The unknown photo is skipped and reported; the others are written and can be undone.
  ASSERT_FALSE(error.isNull());
  EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("1 photos could not be changed")))
      << qPrintable(error.localizedDescription());
  EXPECT_EQ(operation->skippedAssetUuids(), QStringList{QStringLiteral("NO-SUCH-PHOTO")});
  // No alert is expected because the fixture's library counts as already open in the application.
  EXPECT_TRUE(delegate->alerts.get().isEmpty());
  auto after = captions(library);
  EXPECT_EQ(after.value(photos[0]), QStringLiteral("New 0"));
  EXPECT_EQ(after.value(photos[1]), QStringLiteral("New 1"));
  // photos[2] is not in the edit, so it keeps whatever caption it had before.
  EXPECT_EQ(after.value(photos[2]), before.value(photos[2]));

  const auto undo = operation->undoOperation();
  ASSERT_TRUE(undo);
  // The undo must also bring back photos[1]'s empty caption, so the whole map equals the one read
  // before the edit.
  ASSERT_TRUE(run(undo, delegate).isNull());
  EXPECT_EQ(captions(library), before);

  // The undo of the undo writes the edit again.
  const auto *undoCaptions = dynamic_cast<KLBatchEditCaptionsOperation *>(undo.get());
  ASSERT_NE(undoCaptions, nullptr);
  ASSERT_TRUE(undoCaptions->undoOperation());
  ASSERT_TRUE(run(undoCaptions->undoOperation(), delegate).isNull());
  after = captions(library);
  EXPECT_EQ(after.value(photos[0]), QStringLiteral("New 0"));
  EXPECT_EQ(after.value(photos[1]), QStringLiteral("New 1"));
}

TEST_F(BatchEditCaptionsTest, DecliningTheOpenLibraryQuestionCancelsAndDontAskAgainIsRemembered)
{
  const QString library = makeLibrary(QStringLiteral("A"), 2);
  const QStringList photos = captions(library).keys();
  // Only photos[0] is edited.
  ASSERT_FALSE(photos.isEmpty());
  KLBatchEditValueMaps edit;
  edit[descriptor(library)] = {{photos[0], KLBatchEditPropertyValue(QStringLiteral("Never"))}};

  // The application has not opened the library: the question comes, "Cancel" with the box ticked.
  const auto declining = std::make_shared<AnsweringDelegate>(QStringLiteral("Cancel"), 1);
  // The "Cancel" answer with the box ticked (1) must cancel the run, store the skip key and leave
  // the caption unwritten.
  const RLError error = run(std::make_shared<KLBatchEditCaptionsOperation>(edit), declining);
  EXPECT_TRUE(error.isUserCancelledError()) << qPrintable(error.longDescription());
  EXPECT_EQ(declining->alerts.get(), QStringList{QStringLiteral("Opening Photos Library")});
  EXPECT_TRUE(RLUserDefaults::standardUserDefaults().boolForKey(kSkipWarningKey));
  EXPECT_TRUE(captions(library).value(photos[0]).isEmpty());
  // After declining, runningPid() is expected to be 0.
  EXPECT_EQ(runningPid(), 0);

  // Remembered: the next run asks nothing and writes.
  const auto silent = std::make_shared<AnsweringDelegate>(QStringLiteral("Cancel"), 0);
  EXPECT_TRUE(run(std::make_shared<KLBatchEditCaptionsOperation>(edit), silent).isNull());
  EXPECT_TRUE(silent->alerts.get().isEmpty());
  EXPECT_EQ(captions(library).value(photos[0]), QStringLiteral("Never"));
}

} // namespace
