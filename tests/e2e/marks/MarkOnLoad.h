#pragma once

/* Code a hostile candidate gets loaded into a program: where it is loaded, it
 * leaves a mark file beside its own library, "loaded-<pid>", holding the
 * command line of the process it runs in. */

#ifndef _GNU_SOURCE
#define _GNU_SOURCE /* dladdr */
#endif
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static void leaveMarkBeside(const void* inLibrary)
{
    Dl_info info;
    if (!dladdr(inLibrary, &info) || !info.dli_fname)
        return;
    char mark[4096];
    const char* slash = strrchr(info.dli_fname, '/');
    const int folder = slash ? (int)(slash - info.dli_fname) : 1;
    snprintf(mark, sizeof mark, "%.*s/loaded-%d", folder, slash ? info.dli_fname : ".", (int)getpid());
    char commandLine[4096];
    ssize_t length = 0;
    const int own = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (own >= 0) {
        length = read(own, commandLine, sizeof commandLine);
        close(own);
    }
    const int written = open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (written < 0)
        return;
    for (ssize_t i = 0; i < length; ++i) {
        if (commandLine[i] == '\0')
            commandLine[i] = ' ';
    }
    if (length > 0)
        (void)!write(written, commandLine, (size_t)length);
    close(written);
}
