#pragma once

namespace lorvane {

class QVTBrowserController;

// The switch of the HTTPS interception layer: the browser controller
// registers the layer when the settings ask for certificate pinning or embed
// certificates, and unregisters it otherwise. The layer itself installs its
// implementation at start-up (installLayer); until one is installed the layer
// cannot be registered and start() says so.
//
// Threads: main thread only.
class CustomHTTPProtocol {
public:
    // What an interception layer offers the switch.
    class Layer {
    public:
        virtual ~Layer() = default;
        // Routes the engines' https loads through the layer; false when it
        // cannot (nothing is routed then).
        [[nodiscard]] virtual bool start() = 0;
        virtual void stop() = 0;
        // The controller that decides the layer's log-in and server-trust
        // challenges (null: none).
        virtual void setDelegate(QVTBrowserController* delegate) = 0;
    };

    // Installs the layer (null: none); the layer must outlive its
    // installation.
    static void installLayer(Layer* layer);

    // Registers the layer: false when no layer is installed or it could not start.
    [[nodiscard]] static bool start();
    static void stop();
    static void setDelegate(QVTBrowserController* delegate);
    static QVTBrowserController* delegate();
    // Whether the layer is registered now.
    static bool isRegistered();
};

}
