#pragma once

namespace lorvane {

// The system settings the exam changes (speech input, the touch strip, the
// screenshot location) and their restore at the end.
//
// Threads: main thread only. Owned by the application controller.
class QVTSystemManager {
public:

    // Keeps the values found now, so that the quit can restore them.
    void cacheCurrentSystemSettings();
    // The lockdown's changes: speech input off when not allowed, the touch
    // strip's features off, screen captures redirected.
    void conditionallyDisableSpeechInput();
    void disableTouchBarFeatures();
    void preventScreenCapture();
    // Screen captures as the settings of a restarted session want them.
    void adjustScreenCapture();
};

}
