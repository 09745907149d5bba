#pragma once

#include <cstdint>

namespace lorvane {

// A browser of the MainEngine (one engine page in a host window), named by
// its engine-wide identifier. Handles are plain values: code keeps and
// compares them; the engine ignores calls for a browser that is gone.
struct EngineBrowser {
    uint64_t identifier = 0;

    bool operator==(const EngineBrowser&) const = default;
};

// A frame of a MainEngine browser.
struct EngineFrame {
    EngineBrowser browser;
    uint64_t identifier = 0;
    bool isMain = false;

    bool operator==(const EngineFrame&) const = default;
};

}
