#include "marovi/marovi_dlg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTimerEvent>

#include "marovi/touch_renderer.h"
#include "marovi/viewer_session.h"
#include "marovi/window_canvas.h"

namespace marovi {
namespace {

constexpr int kRenderPeriodMs = 33;

}  // namespace

CMaroviDlg::CMaroviDlg() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setWindowTitle(QString());
  Viewer().mainWindow = this;
}

CMaroviDlg::~CMaroviDlg() {
  Window().SetViewer(nullptr);
  CloseViewerSession();
  StopRenderTimer();
  if (Viewer().mainWindow == this) Viewer().mainWindow = nullptr;
}

void CMaroviDlg::InitDialog() {
  CoverScreen();
  StartViewerSession();
  renderTimer_ = startTimer(kRenderPeriodMs, Qt::PreciseTimer);
}

void CMaroviDlg::CoverScreen() {
  // Without a window manager a full-screen request leaves the window at its
  // default size, so it is also given the first screen's geometry.
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (!screens.isEmpty()) setGeometry(screens.first()->geometry());
  showFullScreen();

  const QRect g = geometry();
  Viewer().screenRect = ScreenRect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
  Window().Create(Viewer().screenRect.right, Viewer().screenRect.bottom);
  Window().SetViewer(this);
}

void CMaroviDlg::OnTimer(int timerId) {
  if (timerId != 0 && timerId == renderTimer_) RenderTick();
}

void CMaroviDlg::StopRenderTimer() {
  if (renderTimer_ != 0) killTimer(renderTimer_);
  renderTimer_ = 0;
}

void CMaroviDlg::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  Window().Show(painter);
}

void CMaroviDlg::timerEvent(QTimerEvent* event) { OnTimer(event->timerId()); }

void CMaroviDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Backslash) {
    CloseViewerSession();
    QCoreApplication::exit(0);
    return;
  }
  QWidget::keyPressEvent(event);
}

void CMaroviDlg::closeEvent(QCloseEvent* event) {
  CloseViewerSession();
  event->accept();
}

}  // namespace marovi
