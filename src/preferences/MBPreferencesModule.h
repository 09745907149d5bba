#pragma once

#include "platform/ui/Geometry.h"

#include <string>

namespace lorvane {

// A pane of the preferences window: its toolbar title, identifier and image
// name, the size of its view, and what it does when it is shown or hidden.
//
// Threads: main thread only.
class MBPreferencesModule {
public:
    virtual ~MBPreferencesModule() = default;

    virtual std::string title() const = 0;
    virtual std::string identifier() const = 0;
    virtual std::string imageName() const = 0;
    // The size of the pane's view (the window's content size while it shows).
    virtual Size viewSize() const = 0;

    virtual void willBeDisplayed() { }
    virtual void willBeHidden() { }
};

}
