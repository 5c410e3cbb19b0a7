// The window's life: the backslash key, closing, and the teardown that both
// run once, also after a link loss and before the link ever came up.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTimer>

#include "marovi/display_state.h"
#include "marovi/viewer_session.h"
#include "support/screen_checks.h"
#include "support/viewer_fixture.h"

namespace marovi::test {
namespace {

using Lifecycle = ViewerTest;

bool IsClientBye(const velkin::sim::ReceivedDatagram& d) {
  return d.bytes.size() == 3 && d.bytes[0] == 6 && d.bytes[1] == 0;
}

size_t ClientByes(const velkin::sim::ServiceEngine& engine) {
  size_t n = 0;
  for (const auto& d : engine.Received()) n += IsClientBye(d) ? 1 : 0;
  return n;
}

// Runs the application's event loop with `action` queued first; the loop's
// exit status, or 99 when nothing ended it within 10 s.
int RunLoopAfter(const std::function<void()>& action) {
  QTimer safety;
  safety.setSingleShot(true);
  QObject::connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  safety.start(10000);
  QTimer::singleShot(0, &safety, action);
  return QCoreApplication::exec();
}

void PressBackslash(QWidget* window) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Backslash, Qt::NoModifier, QStringLiteral("\\"));
  QCoreApplication::sendEvent(window, &press);
}

TEST_F(Lifecycle, BackslashTearsDownAndEndsWithStatusZero) {
  ASSERT_NO_FATAL_FAILURE(StartWithDevice());
  engine_->ClearReceived();
  EXPECT_EQ(RunLoopAfter([&] { PressBackslash(dialog_.get()); }), 0);

  EXPECT_EQ(Viewer().sessionHandle, nullptr);
  EXPECT_FALSE(Viewer().linkEverUp.load());
  EXPECT_EQ(Display().surface.load(), nullptr);
  EXPECT_EQ(ClientByes(*engine_), 1u);  // the session said goodbye on its way out
  EXPECT_EQ(dialog_->RenderTimerId(), 0);
}

TEST_F(Lifecycle, BackslashBeforeTheLinkCameUpEndsWithoutTeardown) {
  port_ = UnusedPort();
  ASSERT_NO_FATAL_FAILURE(StartViewer());
  SdkUser* const session = Viewer().sessionHandle;
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(RunLoopAfter([&] { PressBackslash(dialog_.get()); }), 0);
  // Nothing was opened that the teardown releases: the session stays for the
  // process end (the fixture ends it here).
  EXPECT_EQ(Viewer().sessionHandle, session);
}

TEST_F(Lifecycle, OtherKeysDoNotEndTheProgram) {
  ASSERT_NO_FATAL_FAILURE(StartWithDevice());
  const int status = RunLoopAfter([&] {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Slash, Qt::NoModifier, QStringLiteral("/"));
    QCoreApplication::sendEvent(dialog_.get(), &press);
    QTimer::singleShot(300, [] { QCoreApplication::exit(42); });
  });
  EXPECT_EQ(status, 42);
  EXPECT_NE(Viewer().sessionHandle, nullptr);
  EXPECT_TRUE(ShowsSerialLine(Screen(), SerialOf(1)));
}

TEST_F(Lifecycle, ClosingTearsDownOnceAndEndsTheProgram) {
  ASSERT_NO_FATAL_FAILURE(StartWithDevice());
  engine_->ClearReceived();
  QGuiApplication::setQuitOnLastWindowClosed(true);
  const int status = RunLoopAfter([&] { dialog_->close(); });
  QGuiApplication::setQuitOnLastWindowClosed(false);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Viewer().sessionHandle, nullptr);
  EXPECT_FALSE(Viewer().linkEverUp.load());
  EXPECT_EQ(Display().surface.load(), nullptr);
  ASSERT_EQ(ClientByes(*engine_), 1u);

  // Destroying the window finds nothing left to tear down.
  dialog_.reset();
  WaitUntil([] { return false; }, 300);
  EXPECT_EQ(ClientByes(*engine_), 1u);
}

TEST_F(Lifecycle, ClosingAfterALinkLossStillReleasesEverything) {
  ASSERT_NO_FATAL_FAILURE(StartWithDevice());
  engine_->Stop();
  ASSERT_TRUE(WaitUntil([&] { return bool(ShowsStatusText(Screen(), Q(u"连接断开正在尝试重连....."))); }));
  ASSERT_NE(Display().surface.load(), nullptr);
  dialog_->close();
  EXPECT_EQ(Viewer().sessionHandle, nullptr);
  EXPECT_FALSE(Viewer().linkEverUp.load());
  EXPECT_EQ(Display().surface.load(), nullptr);
  EXPECT_FALSE(Display().devicePresent.load());
}

}  // namespace
}  // namespace marovi::test
