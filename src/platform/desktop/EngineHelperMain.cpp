// The process entry of "lorvane-engine-helper": every helper process of the
// web engine (its zygotes, the renderers they fork, its utility processes)
// starts from this executable, which the program names to the engine in place
// of Qt's own helper. Running an executable makes a process dumpable again,
// whatever its parent was: the helper takes that mark off before the engine's
// code runs, so that no other program of the user attaches to it or reads its
// memory, as with the program itself. What a zygote forks keeps the mark.

#include <QCoreApplication>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace QtWebEngineCore {
// The engine's own entry of a helper process (libQt6WebEngineCore): runs the
// process its switches name and answers its exit status.
int processMain(int argc, const char** argv);
}

namespace {

// The out-of-memory score of the engine's renderers in the foreground: the
// kernel ends them before the program, which holds the exam.
constexpr char kHelperOutOfMemoryScore[] = "300";

// The engine raises the score of each renderer it starts through the
// renderer's /proc files, which are root's once it is not dumpable: every
// helper raises its own while it still may (what a zygote forks inherits it).
void raiseOutOfMemoryScore()
{
    int file = ::open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
    if (file < 0)
        return;
    // Not raised: the kernel weighs the helper as any other process.
    [[maybe_unused]] ssize_t written = ::write(file, kHelperOutOfMemoryScore, sizeof kHelperOutOfMemoryScore - 1);
    ::close(file);
}

}

int main(int argc, char** argv)
{
    raiseOutOfMemoryScore();
    // A helper that could not keep the other programs out runs no page.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        return 1;
    // Qt's parts of the engine look for their files from the application.
    QCoreApplication application(argc, argv);
    return QtWebEngineCore::processMain(argc, const_cast<const char**>(argv));
}
