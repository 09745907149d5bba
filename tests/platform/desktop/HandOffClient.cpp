// A later start as the desktop's scheme handler runs it: hands its arguments
// to the running instance. Exit status 0 when handed off, 1 when it would have
// been the primary itself, 2 on failure.

#include "platform/desktop/SingleInstance.h"

#include <cstdio>

int main(int argc, char** argv)
{
    using lorvane::SingleInstance;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    SingleInstance::Role role = SingleInstance::Role::Primary;
    lorvane::Error error;
    std::unique_ptr<SingleInstance> instance = SingleInstance::claim(arguments, &role, &error);
    if (instance)
        return 1;
    if (role != SingleInstance::Role::HandedOff) {
        std::fprintf(stderr, "hand-off failed: %s\n", error.summary().c_str());
        return 2;
    }
    return 0;
}
