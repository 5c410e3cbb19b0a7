// CMaroviDlg: the viewer's one window, frameless and covering the first
// screen. It shows the window canvas, runs the 33 ms render timer, ends the
// program on the backslash key and tears the session down when it closes.
#pragma once

#include <QWidget>

namespace marovi {

class CMaroviDlg : public QWidget {
 public:
  CMaroviDlg();
  ~CMaroviDlg() override;

  // Covers the screen, records its rectangle, shows the start-up text, opens
  // the session and starts the render timer.
  void InitDialog();
  // The first step of InitDialog: covers the first screen, records the
  // window's rectangle and sizes the window canvas to it.
  void CoverScreen();

  // A timer tick: only the render timer's own ticks draw.
  void OnTimer(int timerId);
  void StopRenderTimer();
  int RenderTimerId() const { return renderTimer_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  int renderTimer_ = 0;
};

}  // namespace marovi
