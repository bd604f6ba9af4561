#pragma once

// At most this many frames a second while something animates: half of a 60 Hz screen's rate, enough for
// a spinner or a slide to read as motion, at half the cost of following the screen.
inline constexpr int kAnimationFramesPerSecond = 30;

// Paces the window's frames at kAnimationFramesPerSecond at most where nothing else paces them. Qt Quick
// draws the next frame of an animation when the window's update request comes; without vsync (the
// software renderer, a virtual display) that request is answered by a timer of only 5 ms, so a spinner
// drew over 150 frames a second. QT_QPA_UPDATE_IDLE_TIME sets that timer; one the user set is kept.
// Must run before the first window asks for an update, which reads it once.
void paceAnimationFrames();
