#include "marovi/status_text.h"

#include <QPainter>
#include <QString>

#include "marovi/display_state.h"
#include "marovi/viewer_session.h"
#include "marovi/window_canvas.h"

namespace marovi {
namespace {

constexpr qreal kStatusPointSize = 26.0;
constexpr char16_t kSerialLabel[] = u"序列号：";
constexpr int kSerialUnits = 15;

QString Utf16(const char16_t* text, qsizetype length = -1) {
  return QString::fromUtf16(text, length);
}

// The serial text's 15 units; units that are 0 (a serial number shorter than
// 15 characters) show as nothing rather than as the font's missing-glyph box.
QString SerialUnits(const char16_t* units) {
  QString text;
  text.reserve(kSerialUnits);
  for (int i = 0; i < kSerialUnits; ++i)
    if (units[i] != 0) text.append(QChar(units[i]));
  return text;
}

}  // namespace

QFont ViewerFont(qreal pointSize) {
  QFont font(QStringLiteral("Arial"));
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(pointSize);
  font.setWeight(QFont::Normal);
  font.setStyle(QFont::StyleNormal);
  return font;
}

void DrawStatusText(const char16_t* text) {
  const ScreenRect& r = Viewer().screenRect;
  const QString shown = Utf16(text);
  Window().Paint([&](QPainter& painter) {
    painter.fillRect(0, 0, painter.device()->width(), painter.device()->height(), Qt::black);
    painter.setFont(ViewerFont(kStatusPointSize));
    painter.setPen(Qt::red);
    painter.drawText(QRectF(0.0, 0.0, r.right, r.bottom), Qt::AlignCenter, shown);
  });
}

void DrawSerialLine(QPainter& painter) {
  painter.save();
  painter.setFont(ViewerFont(kStatusPointSize));
  painter.setPen(Qt::red);
  painter.drawText(QRectF(45.0, 10.0, 200.0, 100.0), Qt::AlignCenter, Utf16(kSerialLabel, 4));
  painter.drawText(QRectF(155.0, 10.0, 400.0, 100.0), Qt::AlignCenter, SerialUnits(Display().serialText));
  painter.restore();
}

}  // namespace marovi
