// Feeds arbitrary bytes to the protected-log reader as the contents of a log
// file (key derivation cut to one round, so that each input is fast; the seeds
// are made with the password "fuzz" and one round), and to the record and
// header parsers line by line. Nothing may crash; what comes out must be UTF-8
// text with a report that counts no more records than there are lines.

#include "logging/QVTLogProtector.h"
#include "platform/core/Unicode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace lorvane;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    QVTLogProtector::setKeyDerivationRoundsForTesting(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view contents(reinterpret_cast<const char*>(data), size);
    static const std::string kPassword = "fuzz";
    std::span<const uint8_t> password(reinterpret_cast<const uint8_t*>(kPassword.data()), kPassword.size());

    std::string report;
    auto text = QVTLogProtector::decryptedTextForLogContents(contents, password, &report);
    size_t lines = static_cast<size_t>(std::count(contents.begin(), contents.end(), '\n')) + 1;
    if (text) {
        if (!unicode::isValidUtf8(*text))
            std::abort();
        unsigned long decrypted = 0;
        unsigned long unreadable = 0;
        if (std::sscanf(report.c_str(), "decrypted %lu record(s), %lu unreadable", &decrypted, &unreadable) != 2)
            std::abort();
        if (decrypted + unreadable >= lines)
            std::abort(); // at least one line is the header
    } else if (report != "no #QVTLOG1 header - the file is not protected") {
        std::abort();
    }

    // The line parsers on their own, with key material from the first header.
    std::optional<SecureData> key;
    for (size_t start = 0; start <= contents.size();) {
        size_t end = std::min(contents.find('\n', start), contents.size());
        std::string_view line = contents.substr(start, end - start);
        start = end + 1;
        if (auto salt = QVTLogProtector::saltFromHeaderLine(line)) {
            if (salt->size() != QVTLogProtector::kSaltLength)
                std::abort();
            if (!key)
                key = QVTLogProtector::keyMaterialForPasswordBytes(password, *salt);
        } else if (key) {
            if (auto record = QVTLogProtector::unprotectRecord(line, *key); record && !unicode::isValidUtf8(*record))
                std::abort();
        }
    }
    return 0;
}
