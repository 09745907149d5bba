#pragma once

namespace lorvane {

class MainEngine;
class PageEngine;

// The browser engines of the platform, handed to the browser: the engine of
// the exam's main page and the engine of the pages in the other windows.
// The process entry fills it with the desktop's engines, a test with a
// HeadlessMachine's (platform/headless).
//
// Lifetime: borrows both engines; they outlive whoever holds it.
struct WebPlatform {
    MainEngine& mainEngine;
    PageEngine& pageEngine;
};

}
