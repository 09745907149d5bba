#pragma once

// Makes keys, certificates and PKCS#12 files with Debian's openssl tool, in a
// temporary folder the peer owns and removes, so that the tests check our
// code against files made independently of it.

#include "platform/core/Data.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace lorvane::testing_support {

// The fixed passphrase of identity exports, as UTF-8 bytes.
inline constexpr const char* kIdentityPassphraseUtf8 = "Mo\xF0\x9D\x88\x83r\xF0\x9D\x88\x9CKv\xF0\x9D\x88\x85"
                                                       "eb\xF0\x9D\x88\xA0n\xF0\x9D\x88\x8Bu\xF0\x9D\x88\xA1Tes4086";

class OpensslPeer {
public:
    static constexpr const char* kTool = "/usr/bin/openssl";

    OpensslPeer()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "openssl-peer-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            folder_ = pattern;
        else
            ADD_FAILURE() << "no temporary folder";
    }
    ~OpensslPeer() { std::filesystem::remove_all(folder_); }
    OpensslPeer(const OpensslPeer&) = delete;
    OpensslPeer& operator=(const OpensslPeer&) = delete;

    std::filesystem::path path(const std::string& name) const { return folder_ / name; }

    // Runs `openssl <arguments>` in the folder; true when it exits with 0.
    // Its output (standard output and error) lands in `output` when given.
    bool run(const std::string& arguments, std::string* output = nullptr) const
    {
        const std::string log = (folder_ / "openssl-output.txt").string();
        const std::string command
            = "cd '" + folder_.string() + "' && " + kTool + " " + arguments + " >'" + log + "' 2>&1";
        const int status = std::system(command.c_str());
        std::string text = readText("openssl-output.txt");
        if (output)
            *output = text;
        if (status != 0)
            lastFailure_ = "openssl " + arguments + "\n" + text;
        return status == 0;
    }
    const std::string& lastFailure() const { return lastFailure_; }

    Data read(const std::string& name) const
    {
        std::ifstream file(path(name), std::ios::binary);
        return Data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }
    std::string readText(const std::string& name) const
    {
        Data bytes = read(name);
        return std::string(bytes.begin(), bytes.end());
    }
    template <typename Bytes>
    void write(const std::string& name, const Bytes& bytes) const
    {
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void writeText(const std::string& name, const std::string& text) const { write(name, text); }

    // An RSA key "<name>.key" (PEM) and its self-signed certificate
    // "<name>.pem" and "<name>.der", valid from yesterday for `days` days.
    // `extensions` are "-addext" values, e.g. "extendedKeyUsage=serverAuth".
    bool makeSelfSigned(const std::string& name, const std::string& subject,
        const std::vector<std::string>& extensions = {}, const std::string& keySpec = "rsa:2048", int days = 30) const
    {
        std::string arguments = "req -utf8 -x509 -newkey " + keySpec + " -nodes -keyout '" + name + ".key' -out '"
            + name + ".pem' -subj '" + subject + "' -days " + std::to_string(days);
        for (const auto& extension : extensions)
            arguments += " -addext '" + extension + "'";
        return run(arguments) && toDer(name);
    }

    // A certificate "<name>.pem"/"<name>.der" for a new key "<name>.key",
    // signed by the certificate and key of `issuer`, with the extensions of
    // the text given (an openssl extension file's lines).
    bool makeSigned(const std::string& name, const std::string& subject, const std::string& issuer,
        const std::string& extensionLines, const std::string& keySpec = "rsa:2048", int days = 30) const
    {
        writeText(name + ".ext", extensionLines);
        return run("req -utf8 -new -newkey " + keySpec + " -nodes -keyout '" + name + ".key' -out '" + name
                   + ".csr' -subj '" + subject + "'")
            && run("x509 -req -in '" + name + ".csr' -CA '" + issuer + ".pem' -CAkey '" + issuer
                + ".key' -CAcreateserial -out '" + name + ".pem' -days " + std::to_string(days) + " -extfile '" + name
                + ".ext'")
            && toDer(name);
    }

    bool toDer(const std::string& name) const
    {
        return run("x509 -in '" + name + ".pem' -outform der -out '" + name + ".der'");
    }

    // "<name>.p12" of "<name>.pem" and "<name>.key" under the fixed
    // passphrase, with extra `pkcs12 -export` options (the profile).
    bool exportPkcs12(const std::string& name, const std::string& options) const
    {
        writeText("passphrase.txt", kIdentityPassphraseUtf8);
        return run("pkcs12 -export " + options + " -in '" + name + ".pem' -inkey '" + name + ".key' -out '" + name
            + ".p12' -passout file:passphrase.txt");
    }

    // The lower-case hexadecimal subjectKeyIdentifier that openssl shows for a certificate.
    std::string subjectKeyIdentifier(const std::string& name) const
    {
        std::string output;
        if (!run("x509 -in '" + name + ".pem' -noout -ext subjectKeyIdentifier", &output))
            return {};
        std::string hex;
        for (char c : output.substr(output.find('\n') + 1)) {
            if (std::isxdigit(static_cast<unsigned char>(c)))
                hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
        return hex;
    }

private:
    std::filesystem::path folder_;
    mutable std::string lastFailure_;
};

}
