#include "viewer_fixture.h"

#include <chrono>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPixmap>

#include "marovi/display_state.h"
#include "marovi/viewer_session.h"
#include "marovi/window_canvas.h"
#include "screen_checks.h"

namespace marovi::test {

using velkin::sim::DeviceService;
using velkin::sim::ServiceEngine;

uint16_t UnusedPort() {
  ServiceEngine probe;
  if (!probe.Start()) return 0;
  const uint16_t port = probe.Port();
  probe.Stop(false);
  return port;
}

void ViewerTest::TearDown() {
  if (dialog_) {
    dialog_->close();
    dialog_.reset();
  }
  // A session whose link never came up is not the window's to end.
  if (Viewer().sessionHandle != nullptr) FreeSdkUser(&Viewer().sessionHandle);
  Viewer().linkEverUp.store(false);
  ReleaseDisplayState();
  if (engine_) engine_->Stop(false);
  service_.reset();
  engine_.reset();
  SetServiceEndpointForTests(DefaultServiceEndpoint());
}

void ViewerTest::StartService(uint32_t devices, uint16_t port) {
  velkin::sim::EngineOptions options;
  options.port = port;
  engine_ = std::make_unique<ServiceEngine>(options);
  service_ = DeviceService::Install(*engine_);
  service_->AddDevices(devices);
  std::string error;
  ASSERT_TRUE(engine_->Start(&error)) << error;
  port_ = engine_->Port();
}

void ViewerTest::StartViewer() {
  if (port_ == 0) port_ = UnusedPort();
  SetServiceEndpointForTests(ServiceEndpoint{velkin::sim::LoopbackAddress(), port_});
  dialog_ = std::make_unique<CMaroviDlg>();
  dialog_->InitDialog();
  ASSERT_EQ(Viewer().screenRect.right, kWidth);
  ASSERT_EQ(Viewer().screenRect.bottom, kHeight);
}

void ViewerTest::StartWithDevice() {
  ASSERT_NO_FATAL_FAILURE(StartService(1));
  ASSERT_NO_FATAL_FAILURE(StartViewer());
  ASSERT_TRUE(WaitUntil([&] { return bool(ShowsSerialLine(Screen(), SerialOf(1))); }))
      << ShowsSerialLine(Screen(), SerialOf(1)).message();
}

QImage ViewerTest::Screen() { return dialog_->grab().toImage().convertToFormat(QImage::Format_RGB32); }

QImage ViewerTest::Canvas() { return Window().Snapshot(); }

bool ViewerTest::WaitUntil(const std::function<bool()>& pred, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (true) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (pred()) return true;
    if (clock.elapsed() > timeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

uint32_t ViewerTest::Handled() const { return Display().eventsHandled.load(); }

bool ViewerTest::WaitHandled(uint32_t count, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Handled() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void ViewerTest::Send(const std::vector<uint8_t>& message) { engine_->SendAppMessage(0, message); }

void ViewerTest::SendAndWait(const std::vector<uint8_t>& message) {
  const uint32_t before = Handled();
  Send(message);
  ASSERT_TRUE(WaitHandled(before + 1)) << "the viewer did not take in a message of kind " << char(message[0]);
}

QString ViewerTest::SerialOf(uint32_t id) {
  const std::string serial = DeviceService::MakeDevice(id).serial;
  QString s;
  for (size_t i = 0; i < 15; ++i) s.append(QChar(i < serial.size() ? static_cast<unsigned char>(serial[i]) : 0));
  return s;
}

}  // namespace marovi::test
