#pragma once

// At most this many frames a second while something animates: half of a 60 Hz screen's rate, enough for
// a spinner or a slide to read as motion, at half the cost of following the screen.
inline constexpr int kAnimationFramesPerSecond = 30;
// One paced frame, rounded up so that the rate stays at or below kAnimationFramesPerSecond.
inline constexpr int kAnimationFrameMilliseconds =
    (1000 + kAnimationFramesPerSecond - 1) / kAnimationFramesPerSecond;

// Paces the window's frames at kAnimationFramesPerSecond at most where nothing else paces them. Qt Quick
// draws the next frame of an animation when the window's update request comes; without vsync (the
// software renderer, a virtual display) that request is answered by a timer of only 5 ms, so a spinner
// drew over 150 frames a second. QT_QPA_UPDATE_IDLE_TIME sets that timer. The animations themselves
// are stepped by Qt's animation timer 60 times a second whatever the frame rate, each step waking the
// process; once the application object exists they are stepped once per paced frame instead (with the
// software renderer the client uses, unless QT_QUICK_BACKEND or QSG_RENDER_LOOP choose a render loop
// that brings its own pacing). A QT_QPA_UPDATE_IDLE_TIME the user set is kept, and so is Qt's
// animation timer then.
// Must run before the application object is made and the first window asks for an update.
void paceAnimationFrames();
