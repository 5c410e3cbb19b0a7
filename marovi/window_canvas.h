// The window's content: an image of the window's size that status texts,
// the serial line and finished frames are painted into, from the UI thread or
// from the library's dispatcher thread, under a small lock of its own. The
// widget only shows this image; what was drawn stays until something draws
// over it.
//
// Lock order: the display state's gate (if held) before the canvas lock.
#pragma once

#include <atomic>
#include <mutex>
#include <utility>

#include <QImage>
#include <QPainter>

class QWidget;

namespace marovi {

class WindowCanvas {
 public:
  // Sizes the image to the window (W x H) and clears it to black. UI thread,
  // before anything else draws.
  void Create(int width, int height);
  // The widget that shows the image, asked for a repaint after every change;
  // null to stop asking. UI thread.
  void SetViewer(QWidget* viewer);

  // Runs draw(QPainter&) on the image under the lock, then asks for a repaint.
  // Any thread.
  template <typename Draw>
  void Paint(Draw&& draw) {
    {
      std::lock_guard lock(mutex_);
      if (image_.isNull()) return;
      QPainter painter(&image_);
      std::forward<Draw>(draw)(painter);
    }
    RequestRepaint();
  }

  // Copies a finished frame of the image's size and format onto the image,
  // in one copy. Any thread.
  void CopyFrom(const QImage& frame);

  // Draws the image at (0, 0); for the widget's paint event. UI thread.
  void Show(QPainter& painter);

  // A copy of what the window shows.
  QImage Snapshot() const;

 private:
  void RequestRepaint();

  mutable std::mutex mutex_;
  QImage image_;
  QWidget* viewer_ = nullptr;  // mutex_
};

// The one window canvas of the process.
WindowCanvas& Window();

}  // namespace marovi
