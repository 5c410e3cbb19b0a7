// Status texts and the device's serial line: red on black, "Arial" 26 pt
// (the toolkit's sans-serif when Arial is missing), centred in their boxes.
#pragma once

#include <QFont>

class QPainter;

namespace marovi {

// The viewer's font at a size in points.
QFont ViewerFont(qreal pointSize);

// Clears the whole window to black and shows text (NUL-terminated UTF-16)
// centred in it. Any thread.
void DrawStatusText(const char16_t* text);

// Draws "序列号：" and the 15 units of the serial text, without clearing,
// onto the window or onto the off-screen surface. The caller either holds the
// display state's gate or is the only thread that writes the serial text.
void DrawSerialLine(QPainter& painter);

}  // namespace marovi
