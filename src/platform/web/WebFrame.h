#pragma once

#include <cstdint>

namespace lorvane {

// A frame of a page: the main frame, or a sub-frame (an iframe) of a
// document in it. The identifier is unique within the engine for as long as
// the engine runs; a frame that is gone keeps its identifier unused.
//
// Value type.
struct WebFrame {
    uint64_t identifier = 0;
    bool isMain = false;

    bool operator==(const WebFrame&) const = default;
};

}
