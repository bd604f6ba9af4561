#pragma once

class QWindow;

// At most this many frames a second while something animates. Half of a 60 Hz screen's rate read as
// smooth motion but cost a spinner about 1 % of a core; at this rate a 400 ms slide still takes 8 frames
// and a turn of a spinner 18, and the connected window, whose announcement slides every 4 s, stays
// under 4 frames a second.
inline constexpr int kAnimationFramesPerSecond = 20;
// One paced frame, rounded up so that the rate stays at or below kAnimationFramesPerSecond.
inline constexpr int kAnimationFrameMilliseconds =
    (1000 + kAnimationFramesPerSecond - 1) / kAnimationFramesPerSecond;
// The shortest time between two frames of a window whatever asks for them (capFrameRate): a quarter of
// a paced frame less, so that the jitter of the animation timer never holds an animation's frame back.
inline constexpr int kShortestFrameGapMilliseconds = kAnimationFrameMilliseconds * 3 / 4;

// Paces animations at kAnimationFramesPerSecond where nothing else paces them (the software renderer
// the client uses, a virtual display: no vsync). Qt steps animations 60 times a second and, without
// vsync, draws a frame 5 ms after any change, so a spinner drew over 150 frames a second. Here an
// animation driver of ours steps the animations once per paced frame and each step is drawn at once
// (QT_QPA_UPDATE_IDLE_TIME=0): one wake-up per frame. capFrameRate bounds whatever else asks for frames.
// On X11, frames go to the server over the socket instead of through shared memory (QT_XCB_NO_MITSHM=1,
// unless set): an animation's frames are a few KiB, and with shared memory Qt waits for the server to
// answer before it paints over what the last frame sent, a round trip per frame of a turning spinner.
// When QT_QUICK_BACKEND or QSG_RENDER_LOOP choose a render loop that brings its own pacing, only Qt's
// 5 ms update timer is stretched to a paced frame. A QT_QPA_UPDATE_IDLE_TIME the user set leaves all of
// it as Qt has it.
// Must run before the application object is made and the first window asks for an update.
void paceAnimationFrames();

// Where paceAnimationFrames paces the frames: draws `window`'s frames as soon as they are asked for, but
// no two within kShortestFrameGapMilliseconds; a request inside the gap is drawn when the gap ends.
// Without it, a burst of changes (log lines, probe results) would draw a frame per turn of the event loop.
void capFrameRate(QWindow& window);
