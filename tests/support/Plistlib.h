#pragma once

// Property lists written by Debian's plistlib (/usr/bin/python3): a peer of
// the program's own writer and readers that shares no code with them.

#include "platform/core/Value.h"
#include "support/PythonLiteral.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lorvane::testing {

// Has plistlib write values[i] into `folder` as "<i>.xml" (FMT_XML) and
// "<i>.bin" (FMT_BINARY), dictionary keys sorted. False, with a test
// failure, when Python is missing or fails.
inline bool writeWithPlistlib(const std::vector<Value>& values, const std::filesystem::path& folder)
{
    const char* python = "/usr/bin/python3";
    if (!std::filesystem::exists(python)) {
        ADD_FAILURE() << "Debian's python3 is needed (scripts/setup installs it)";
        return false;
    }
    std::ostringstream script;
    script << "import datetime, plistlib, sys\n"
           << "EPOCH = datetime.datetime(1970, 1, 1)\n"
           << "values = [\n";
    for (const Value& value : values)
        script << "    " << pythonLiteral(value) << ",\n";
    script << "]\n"
           << "for i, value in enumerate(values):\n"
           << "    for suffix, form in (('xml', plistlib.FMT_XML), ('bin', plistlib.FMT_BINARY)):\n"
           << "        with open(sys.argv[1] + '/' + str(i) + '.' + suffix, 'wb') as f:\n"
           << "            f.write(plistlib.dumps(value, fmt=form, sort_keys=True))\n";
    const std::filesystem::path scriptPath = folder / "write-with-plistlib.py";
    std::ofstream(scriptPath) << script.str();
    const std::string command = std::string(python) + " '" + scriptPath.string() + "' '" + folder.string() + "'";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << command;
    return status == 0;
}

}
