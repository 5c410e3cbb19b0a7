#include "marovi/touch_renderer.h"

#include <algorithm>
#include <array>

#include <QPainter>
#include <QPen>
#include <QPointF>
#include <QString>

#include "marovi/display_state.h"
#include "marovi/status_text.h"
#include "marovi/viewer_session.h"
#include "marovi/window_canvas.h"

namespace marovi {
namespace {

constexpr qreal kIdPointSize = 10.0;
constexpr qreal kCrossHalf = 5.0;
constexpr qreal kIdBox = 30.0;

// Room for every point that the slots can hold, so that no stored touch is cut.
std::array<QPointF, kPointSlotCount> outlinePoints;

void ClearSurface(QPainter& painter) {
  painter.fillRect(0, 0, painter.device()->width(), painter.device()->height(), Qt::black);
}

}  // namespace

void RenderTouches(QPainter& painter) {
  DisplayState& d = Display();
  const ScreenRect& r = Viewer().screenRect;
  const double w = r.right;
  const double h = r.bottom;

  const QPen pen(QColor(255, 0, 0), 2.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  const QFont idFont = ViewerFont(kIdPointSize);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setBrush(Qt::NoBrush);
  ClearSurface(painter);

  const int touches = std::clamp(d.touchSlots[0].touchCount, 0, kTouchSlotCount);
  for (int k = 0; k < touches; ++k) {
    const TouchSlot& touch = d.touchSlots[k];
    const int first = std::clamp(touch.firstPoint, 0, kPointSlotCount);
    const int points = std::clamp(touch.pointCount, 0, kPointSlotCount - first);
    const double x0 = (w - 1.0) * touch.x;
    const double y0 = (h - 1.0) * touch.y;

    for (int j = 0; j < points; ++j) {
      const PointSlot& p = d.pointSlots[first + j];
      const double x = p.x >= 0.5f ? p.x * (w - 1.0) : p.x * w + 2.0;
      outlinePoints[j] = QPointF(x, p.y * (h - 1.0));
    }

    painter.setPen(pen);
    painter.drawLine(QPointF(x0, y0 - kCrossHalf), QPointF(x0, y0 + kCrossHalf));
    painter.drawLine(QPointF(x0 - kCrossHalf, y0), QPointF(x0 + kCrossHalf, y0));
    if (points > 0) painter.drawPolygon(outlinePoints.data(), points);

    painter.setFont(idFont);
    painter.drawText(QRectF(x0, y0, kIdBox, kIdBox), Qt::AlignCenter, QString::number(touch.touchId));
    DrawSerialLine(painter);
  }
}

bool RenderTick() {
  DisplayState& d = Display();
  if (!d.devicePresent.load() || !d.touchSeen.load()) return false;
  OffscreenSurface* surface = d.surface.load(std::memory_order_acquire);
  if (surface == nullptr) return false;
  if (!d.gate.TryTake()) return false;

  const TouchSlot& head = d.touchSlots[0];
  if (head.touchCount <= 0) {
    d.gate.Release();
    return false;
  }
  {
    QPainter painter(&surface->image);
    if (head.touchState == 2) {
      ClearSurface(painter);
      DrawSerialLine(painter);
    } else {
      RenderTouches(painter);
    }
  }
  d.gate.Release();
  Window().CopyFrom(surface->image);
  return true;
}

}  // namespace marovi
