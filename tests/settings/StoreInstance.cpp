// One start of the program's settings store, as a process of its own, for
// the tests that kill it half-way or run two side by side:
//
//   settings_store_instance ROOT start [hold]
//   settings_store_instance ROOT edit START_URL
//
// Paths point into ROOT. "start" runs the start-up set-up (setQVTDefaults)
// and prints one line "reset=<0|1> startURL=<value>", or "refused" (exit 3)
// when another process holds the store. With "hold" it then keeps the store
// until its standard input closes. "edit" starts and stores a start URL (or
// tries to, when refused).

#include "global/MyGlobals.h"
#include "platform/core/Paths.h"
#include "settings/QVTEncryptedUserDefaults.h"

#include <cstdio>
#include <string>
#include <unistd.h>

using namespace lorvane;

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string mode = argv[2];
    Paths::setRootForTesting(argv[1]);
    QVTEncryptedUserDefaults& store = QVTEncryptedUserDefaults::standardUserDefaults();
    (void)store.setQVTDefaults();
    const bool held = store.lockStoreForProcess();
    // Without the store's lock the write is dropped.
    if (mode == "edit" && argc >= 4)
        store.setSecureString(std::string(argv[3]), "org_tarnwick_QVT_startURL");
    if (!held) {
        std::printf("refused\n");
        return 3;
    }
    std::printf("reset=%d startURL=%s\n", MyGlobals::sharedMyGlobals().preferencesReset() ? 1 : 0,
        store.secureStringForKey("org_tarnwick_QVT_startURL").value_or("").c_str());
    std::fflush(stdout);
    if (mode == "start" && argc >= 4 && std::string(argv[3]) == "hold") {
        char c;
        while (::read(STDIN_FILENO, &c, 1) > 0) { }
    }
    return 0;
}
