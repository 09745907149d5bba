#include "browser/CustomHTTPProtocol.h"

namespace lorvane {

namespace {

// Main thread only, like every caller.
CustomHTTPProtocol::Layer* gLayer = nullptr;
QVTBrowserController* gDelegate = nullptr;
bool gRegistered = false;

}

void CustomHTTPProtocol::installLayer(Layer* layer)
{
    if (gLayer && gRegistered)
        gLayer->stop();
    gLayer = layer;
    gRegistered = false;
    if (gLayer)
        gLayer->setDelegate(gDelegate);
}

bool CustomHTTPProtocol::start()
{
    if (!gLayer)
        return false;
    if (!gRegistered)
        gRegistered = gLayer->start();
    return gRegistered;
}

void CustomHTTPProtocol::stop()
{
    if (gLayer && gRegistered)
        gLayer->stop();
    gRegistered = false;
}

void CustomHTTPProtocol::setDelegate(QVTBrowserController* delegate)
{
    gDelegate = delegate;
    if (gLayer)
        gLayer->setDelegate(delegate);
}

QVTBrowserController* CustomHTTPProtocol::delegate()
{
    return gDelegate;
}

bool CustomHTTPProtocol::isRegistered()
{
    return gRegistered;
}

}
