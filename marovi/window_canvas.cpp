#include "marovi/window_canvas.h"

#include <cstring>

#include <QMetaObject>
#include <QWidget>

namespace marovi {

WindowCanvas& Window() {
  static WindowCanvas canvas;
  return canvas;
}

void WindowCanvas::Create(int width, int height) {
  std::lock_guard lock(mutex_);
  image_ = QImage(width, height, QImage::Format_RGB32);
  image_.fill(Qt::black);
}

void WindowCanvas::SetViewer(QWidget* viewer) {
  std::lock_guard lock(mutex_);
  viewer_ = viewer;
}

void WindowCanvas::CopyFrom(const QImage& frame) {
  {
    std::lock_guard lock(mutex_);
    if (image_.isNull() || frame.size() != image_.size() || frame.format() != image_.format()) return;
    std::memcpy(image_.bits(), frame.constBits(), static_cast<size_t>(image_.sizeInBytes()));
  }
  RequestRepaint();
}

void WindowCanvas::Show(QPainter& painter) {
  std::lock_guard lock(mutex_);
  if (!image_.isNull()) painter.drawImage(0, 0, image_);
}

QImage WindowCanvas::Snapshot() const {
  std::lock_guard lock(mutex_);
  return image_.copy();
}

void WindowCanvas::RequestRepaint() {
  // Queued, so that the widget is only touched on its own thread. The viewer
  // is cleared under the lock before it goes away, and Qt drops calls queued
  // for an object that no longer exists.
  std::lock_guard lock(mutex_);
  if (viewer_ != nullptr) {
    QWidget* viewer = viewer_;
    QMetaObject::invokeMethod(viewer, [viewer] { viewer->update(); }, Qt::QueuedConnection);
  }
}

}  // namespace marovi
