// The render timer's work: composes the stored touches into the off-screen
// surface and copies the finished frame onto the window. UI thread.
#pragma once

class QPainter;

namespace marovi {

// One tick of the render timer. Draws only while a device is present and a
// touch frame has been stored, and only when the gate is free at once (a
// handler that holds it may wait for the service for up to a second); a
// skipped tick leaves the window as it is. True when a frame was copied onto
// the window.
bool RenderTick();

// Draws every stored touch into the surface: a cross at its marker, its id
// beside it, an outline through its points, and the serial line. The caller
// holds the gate and has checked that slot 0 holds at least one touch.
void RenderTouches(QPainter& painter);

}  // namespace marovi
