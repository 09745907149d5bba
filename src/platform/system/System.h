#pragma once

namespace lorvane {

class AssessmentMode;
class Bluetooth;
class Cameras;
class CodeSigning;
class MediaAccess;
class NetworkInterfaces;
class PowerSources;
class TerminationSignals;
class ProcessStops;
class Processes;
class ProcessTraffic;
class SystemFacts;

// The system half of the platform: processes, machine facts and devices, as
// one set that the program installs once. LinuxSystem is the real one,
// HeadlessSystem the simulated machine of the tests.
//
// Threads: the accessors may be called from any thread; each service says
// which of its methods may be.
// Lifetime: the services live as long as the System.
class System {
public:
    virtual ~System();

    // The system the process installed: a LinuxSystem made on first use and
    // never destroyed, unless a test or the process entry installed another.
    static System& shared();
    // Installs `system` as the shared one and returns the one installed before
    // (null when that was the default). The caller keeps `system` alive until
    // it installs another. Null restores the default.
    static System* install(System* system);

    virtual Processes& processes() = 0;
    virtual SystemFacts& facts() = 0;
    virtual PowerSources& powerSources() = 0;
    virtual NetworkInterfaces& networkInterfaces() = 0;
    virtual Cameras& cameras() = 0;
    virtual Bluetooth& bluetooth() = 0;
    virtual ProcessTraffic& processTraffic() = 0;
    virtual CodeSigning& codeSigning() = 0;
    virtual MediaAccess& mediaAccess() = 0;
    virtual AssessmentMode& assessmentMode() = 0;
    virtual TerminationSignals& terminationSignals() = 0;
    virtual ProcessStops& processStops() = 0;
};

}
