// "lorvane settings" filling the user's key store with an identity and
// certificates made by openssl: what it imports is offered by the panes, a
// settings file encrypted for the identity opens again, and bad files leave
// the key store as it was.

#include "PreferencesTestSupport.h"

#include "platform/core/Keychain.h"
#include "platform/core/Paths.h"
#include "preferences/PrefsNetworkViewController.h"
#include "preferences/SettingsCommand.h"
#include "settings/NSDataZIPExtension.h"
#include "support/OpensslPeer.h"

#include <chrono>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lorvane::testing_support {
namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

class KeyStoreCommandTest : public PreferencesTest {
protected:
    static void SetUpTestSuite()
    {
        peer_ = new OpensslPeer();
        const OpensslPeer& peer = *peer_;
        ASSERT_TRUE(peer.makeSelfSigned("admin", "/CN=Exam Admin/emailAddress=admin@exam.example",
            { "keyUsage=critical,digitalSignature,keyEncipherment", "basicConstraints=critical,CA:FALSE" }))
            << peer.lastFailure();
        peer.writeText("p12-password", "Identit\xc3\xa4t 1\n");
        ASSERT_TRUE(peer.run("pkcs12 -export -in admin.pem -inkey admin.key -out admin.p12 -passout file:p12-password"))
            << peer.lastFailure();
        ASSERT_TRUE(peer.makeSelfSigned("server", "/CN=exam.example.org",
            { "extendedKeyUsage=serverAuth", "basicConstraints=critical,CA:FALSE" }))
            << peer.lastFailure();
        ASSERT_TRUE(peer.makeSelfSigned("ca", "/CN=Exam CA", { "basicConstraints=critical,CA:TRUE" }))
            << peer.lastFailure();
        // An identity of an elliptic-curve key: no settings file can be
        // encrypted for it.
        ASSERT_TRUE(peer.makeSelfSigned("ec", "/CN=Curve", {}, "ec -pkeyopt ec_paramgen_curve:prime256v1"))
            << peer.lastFailure();
        ASSERT_TRUE(peer.run("pkcs12 -export -in ec.pem -inkey ec.key -out ec.p12 -passout file:p12-password"))
            << peer.lastFailure();
        // A key whose certificate forbids encrypting with it.
        ASSERT_TRUE(peer.makeSelfSigned("signer", "/CN=Signer", { "keyUsage=critical,digitalSignature" }))
            << peer.lastFailure();
        ASSERT_TRUE(peer.run("pkcs12 -export -in signer.pem -inkey signer.key -out signer.p12 -passout file:p12-password"))
            << peer.lastFailure();
        peer.writeText("wrong-password", "Identitat 1\n");
        Data p12 = peer.read("admin.p12");
        peer.write("truncated.p12", Data(p12.begin(), p12.begin() + static_cast<std::ptrdiff_t>(p12.size() / 2)));
        peer.writeText("notes.txt", "not a key at all\n");
        std::string pem = peer.readText("server.pem");
        pem[pem.size() / 2] = '!';
        peer.writeText("garbled.pem", pem);
    }
    static void TearDownTestSuite()
    {
        delete peer_;
        peer_ = nullptr;
    }

    static std::string file(const std::string& name) { return peer_->path(name).string(); }

    // "lorvane settings" as a process of its own.
    Outcome run(const std::vector<std::string>& arguments)
    {
        QVTEncryptedUserDefaults::resetForTesting();
        MyGlobals::sharedMyGlobals().setCurrentConfigURL(std::nullopt);
        std::istringstream in;
        std::ostringstream out, err;
        const int status = SettingsCommand::run(arguments, in, out, err);
        QVTEncryptedUserDefaults::resetForTesting();
        return { status, out.str(), err.str() };
    }

    static std::string keyStoreFile() { return Keychain::defaultKeychain().path(); }
    static std::string keyStoreBytes()
    {
        std::ifstream in(keyStoreFile(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // The word that follows `prefix` at the start of a line of the output.
    static std::string wordAfter(const std::string& output, const std::string& prefix)
    {
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with(prefix))
                return line.substr(prefix.size(), line.find(' ', prefix.size()) - prefix.size());
        }
        return {};
    }

    static inline OpensslPeer* peer_ = nullptr;
};

TEST_F(KeyStoreCommandTest, ImportedKeysAreOfferedByThePanesAndAFileForTheIdentityOpensAgain)
{
    const std::string identityName = "Exam Admin admin@exam.example";
    Outcome listed = run({ "import-identity", file("admin.p12"), "--password-file", file("p12-password"),
        "import-certificate", file("server.pem"), "import-certificate", file("ca.der"), "list-identities",
        "list-certificates" });
    ASSERT_EQ(listed.status, 0) << listed.err;
    const std::string hash = wordAfter(listed.out, "imported identity ");
    EXPECT_EQ(listed.out.find("imported identity " + hash + " " + identityName + "\n"), 0u) << listed.out;
    EXPECT_EQ(hash.size(), 40u);
    EXPECT_NE(listed.out.find("\n" + hash + " " + identityName + "\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("exam.example.org (TLS server)"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("Exam CA (CA)"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("Exam Admin (identity)"), std::string::npos) << listed.out;
    // openssl's fingerprint of the certificate is the one listed.
    std::string fingerprint;
    ASSERT_TRUE(peer_->run("x509 -in server.pem -noout -fingerprint -sha1", &fingerprint));
    fingerprint = fingerprint.substr(fingerprint.find('=') + 1);
    std::erase_if(fingerprint, [](char c) { return c == ':' || c == '\n'; });
    EXPECT_NE(listed.out.find(fingerprint + " exam.example.org"), std::string::npos) << listed.out;

    // The panes of the window offer them.
    (void)store().setQVTDefaults();
    editExamSettings({ { "startURL", Value(std::string("https://pkhs.example/")) } });
    prefs().openPreferencesWindow();
    prefs().windowController().changeToModuleWithIdentifier("ConfigFilePane");
    EXPECT_EQ(configFile().control("chooseIdentity")->items, (std::vector<std::string> { "None", identityName }));
    prefs().windowController().changeToModuleWithIdentifier("NetworkPane");
    PrefsNetworkViewController& network = *prefs().networkPane();
    EXPECT_EQ(network.control("chooseCertificate")->items, (std::vector<std::string> { "None", "exam.example.org" }));
    const std::vector<std::string>& authorities = network.control("chooseCA")->items;
    EXPECT_NE(std::find(authorities.begin(), authorities.end(), "Exam CA"), authorities.end());
    EXPECT_EQ(network.control("chooseIdentity")->items, (std::vector<std::string> { "None", identityName }));
    EXPECT_EQ(network.certificates().size(), 3u) << "every certificate in the advanced list";
    prefs().closePreferencesWindow();

    // A file encrypted for the identity ("pkhs", named by its public-key
    // hash), and opened again with the identity's private key alone.
    const std::string saved = (files_ / "for-identity.qvt").string();
    Outcome written = run({ "set", "startURL", "https://pkhs.example/", "save", saved, "--purpose", "0", "--identity",
        identityName });
    ASSERT_EQ(written.status, 0) << written.err;
    std::optional<Data> layer = NSDataZIPExtension::gzipInflate(fileData(saved));
    ASSERT_TRUE(layer);
    ASSERT_GT(layer->size(), 24u);
    EXPECT_EQ(std::string(layer->begin(), layer->begin() + 4), "pkhs");
    EXPECT_EQ(hexString(Data(layer->begin() + 4, layer->begin() + 24)), hash);
    Outcome opened = run({ "open", saved, "get", "startURL" });
    ASSERT_EQ(opened.status, 0) << opened.err;
    EXPECT_EQ(opened.out, "https://pkhs.example/\n");

    // Without the identity the file no longer opens.
    Outcome removed = run({ "remove-identity", hash, "remove-certificate", fingerprint, "list-identities",
        "list-certificates" });
    ASSERT_EQ(removed.status, 0) << removed.err;
    // A removal that worked says no error, also of the identity's key item the key store never held.
    EXPECT_EQ(removed.err, "");
    EXPECT_EQ(countLogged("failed with error"), 0u) << allLogged();
    EXPECT_EQ(removed.out.find(hash), std::string::npos) << removed.out;
    EXPECT_EQ(removed.out.find("removed certificate " + fingerprint + " exam.example.org\n"),
        removed.out.find("\n") + 1) << removed.out;
    EXPECT_EQ(removed.out.find("exam.example.org", removed.out.find("exam.example.org\n") + 17), std::string::npos)
        << "listed no more: " << removed.out;
    EXPECT_EQ(run({ "open", saved }).status, 1);
}

TEST_F(KeyStoreCommandTest, BadFilesAreRefusedWithTheKeyStoreAsItWas)
{
    Outcome first = run({ "import-identity", file("admin.p12"), "--password-file", file("p12-password") });
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string before = keyStoreBytes();
    ASSERT_FALSE(before.empty());

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* error;
    };
    const std::string password = file("p12-password");
    const Case kCases[] = {
        { "a wrong password", { "import-identity", file("admin.p12"), "--password-file", file("wrong-password") },
            "wrong password" },
        { "a certificate for an identity", { "import-identity", file("server.der"), "--password-file", password },
            "not a PKCS#12 file" },
        { "half a PKCS#12 file", { "import-identity", file("truncated.p12"), "--password-file", password },
            "not a PKCS#12 file" },
        { "text for an identity", { "import-identity", file("notes.txt"), "--password-file", password },
            "not a PKCS#12 file" },
        { "an elliptic-curve identity", { "import-identity", file("ec.p12"), "--password-file", password },
            "only for an RSA identity whose key may encrypt" },
        { "an identity whose key may only sign", { "import-identity", file("signer.p12"), "--password-file", password },
            "only for an RSA identity whose key may encrypt" },
        { "the same identity again", { "import-identity", file("admin.p12"), "--password-file", password },
            "in the key store already" },
        { "a PKCS#12 file for a certificate", { "import-certificate", file("admin.p12") },
            "not an X.509 certificate (PEM or DER)" },
        { "text for a certificate", { "import-certificate", file("notes.txt") }, "not an X.509 certificate" },
        { "a garbled PEM certificate", { "import-certificate", file("garbled.pem") }, "not an X.509 certificate" },
        { "a file that is not there", { "import-certificate", file("missing.pem") }, "missing.pem" },
        { "an identity's certificate alone", { "remove-certificate", "Exam Admin" },
            "remove-identity removes it with its private key" },
        { "an identity nobody has", { "remove-identity", "Nobody" }, "no identity named Nobody" },
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Outcome outcome = run(c.arguments);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_NE(outcome.err.find(c.error), std::string::npos) << outcome.err;
        EXPECT_EQ(keyStoreBytes(), before) << "the key store is unchanged";
    }
    // Options that belong to no such step are bad usage.
    EXPECT_EQ(run({ "import-certificate", file("ca.pem"), "--password-file", password }).status, 2);
    EXPECT_EQ(keyStoreBytes(), before);
}

// Without a password option the password is asked on the controlling
// terminal (here a pseudo-terminal the test types into); a process without
// one is told to give it another way, and waits for nothing.
TEST_F(KeyStoreCommandTest, WithoutAPasswordOptionThePasswordIsAskedOnTheTerminal)
{
    struct Case {
        const char* name;
        bool terminal;
        int status;
    };
    const Case kCases[] = { { "no terminal", false, 1 }, { "a terminal", true, 0 } };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        int master = -1;
        int slave = -1;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(master);
            ::setsid();
            if (c.terminal)
                (void)::ioctl(slave, TIOCSCTTY, 0);
            Outcome outcome = run({ "import-identity", file("admin.p12"), "list-identities" });
            ::_exit(outcome.status == 0 && outcome.out.find("Exam Admin") != std::string::npos ? 0 : 1);
        }
        std::string shown;
        if (c.terminal) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (shown.find("Password of admin.p12: ") == std::string::npos
                && std::chrono::steady_clock::now() < deadline) {
                pollfd ready { master, POLLIN, 0 };
                char buffer[256];
                if (::poll(&ready, 1, 100) > 0) {
                    const ssize_t got = ::read(master, buffer, sizeof buffer);
                    if (got <= 0)
                        break;
                    shown.append(buffer, static_cast<size_t>(got));
                }
            }
            EXPECT_NE(shown.find("Password of admin.p12: "), std::string::npos) << shown;
            const std::string answer = "Identit\xc3\xa4t 1\n";
            ASSERT_EQ(::write(master, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
        }
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        ::close(master);
        ::close(slave);
    }
}

}
}
