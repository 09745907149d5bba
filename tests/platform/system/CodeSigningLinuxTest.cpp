#include "platform/system/CodeSigningLinux.h"

#include "support/OpensslPeer.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace lorvane {
namespace {

using testing_support::OpensslPeer;

// An anchor CA, a signer of team "TEAM123456" with the identifier
// "com.example.ZWReadyCheck", a signer of another team, and a CA nobody
// installed with a signer of the right team; a program file signed by each.
class CodeSigningLinuxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(openssl.makeSelfSigned("anchor", "/CN=Exam Anchor", { "basicConstraints=critical,CA:TRUE", "keyUsage=keyCertSign" }))
            << openssl.lastFailure();
        ASSERT_TRUE(openssl.makeSelfSigned("stranger", "/CN=Stranger CA", { "basicConstraints=critical,CA:TRUE", "keyUsage=keyCertSign" }))
            << openssl.lastFailure();
        const std::string leaf = "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=codeSigning\n";
        ASSERT_TRUE(openssl.makeSigned("signer", "/OU=TEAM123456/CN=com.example.ZWReadyCheck", "anchor", leaf))
            << openssl.lastFailure();
        ASSERT_TRUE(openssl.makeSigned("otherteam", "/OU=OTHER99999/CN=com.example.ZWReadyCheck", "anchor", leaf))
            << openssl.lastFailure();
        ASSERT_TRUE(openssl.makeSigned("forged", "/OU=TEAM123456/CN=com.example.ZWReadyCheck", "stranger", leaf))
            << openssl.lastFailure();
        std::filesystem::create_directories(openssl.path("anchors"));
        std::filesystem::copy_file(openssl.path("anchor.pem"), openssl.path("anchors/exam.pem"));
        openssl.writeText("anchors/README", "not a certificate");
    }

    // "<name>" with the bytes `text`, and "<name>.sig" by `signer`.
    std::string signedFile(const std::string& name, const std::string& text, const std::string& signer)
    {
        openssl.writeText(name, text);
        EXPECT_TRUE(openssl.run("cms -sign -binary -in '" + name + "' -signer '" + signer + ".pem' -inkey '" + signer
            + ".key' -outform DER -out '" + name + ".sig'"))
            << openssl.lastFailure();
        return openssl.path(name).string();
    }

    CodeSigningLinux signing() { return CodeSigningLinux({ openssl.path("anchors").string(), openssl.path("missing").string() }); }

    OpensslPeer openssl;
};

TEST_F(CodeSigningLinuxTest, AFileSignedByTheTeamPassesWithItsIdentifier)
{
    auto checker = signedFile("checker", "\x7f" "ELF program bytes", "signer");
    auto codeSigning = signing();
    EXPECT_TRUE(codeSigning.isSupported());
    Error error;
    EXPECT_EQ(codeSigning.verifyTeamSignature(checker, "TEAM123456", &error), "com.example.ZWReadyCheck")
        << error.summary();
    // A DER anchor serves as well.
    std::filesystem::remove(openssl.path("anchors/exam.pem"));
    std::filesystem::copy_file(openssl.path("anchor.der"), openssl.path("anchors/exam.der"));
    EXPECT_EQ(codeSigning.verifyTeamSignature(checker, "TEAM123456", &error), "com.example.ZWReadyCheck")
        << error.summary();
}

TEST_F(CodeSigningLinuxTest, EverythingElseIsNotSigned)
{
    auto good = signedFile("good", "program", "signer");
    auto otherTeam = signedFile("other-team", "program", "otherteam");
    auto forged = signedFile("forged-file", "program", "forged");
    auto tampered = signedFile("tampered", "program", "signer");
    openssl.writeText("tampered", "program with a change");
    openssl.writeText("unsigned", "program");
    auto swapped = signedFile("swapped", "program one", "signer");
    signedFile("donor", "program two", "signer");
    std::filesystem::copy_file(openssl.path("donor.sig"), openssl.path("swapped.sig"), std::filesystem::copy_options::overwrite_existing);
    openssl.writeText("garbage", "program");
    openssl.writeText("garbage.sig", "not a signature");

    struct Case {
        const char* name;
        std::string path;
        std::string team;
        int64_t code;
    } const kCases[] = {
        { "another team", otherTeam, "TEAM123456", CodeSigning::Invalid },
        { "the right team asked for another", good, "OTHER99999", CodeSigning::Invalid },
        { "no team expected", good, "", CodeSigning::Invalid },
        { "a CA that is not installed", forged, "TEAM123456", CodeSigning::Invalid },
        { "changed after signing", tampered, "TEAM123456", CodeSigning::Invalid },
        { "the signature of another file", swapped, "TEAM123456", CodeSigning::Invalid },
        { "no signature", openssl.path("unsigned").string(), "TEAM123456", CodeSigning::NotSigned },
        { "a signature that is not CMS", openssl.path("garbage").string(), "TEAM123456", CodeSigning::Invalid },
        { "no such file", openssl.path("nothing").string(), "TEAM123456", CodeSigning::NotSigned },
    };
    auto codeSigning = signing();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Error error;
        EXPECT_EQ(codeSigning.verifyTeamSignature(c.path, c.team, &error), std::nullopt);
        EXPECT_EQ(error.domain, CodeSigning::kErrorDomain);
        EXPECT_EQ(error.code, c.code) << error.summary();
    }
    // Without an anchor nothing is signed.
    CodeSigningLinux noAnchors({ openssl.path("missing").string() });
    Error error;
    EXPECT_EQ(noAnchors.verifyTeamSignature(good, "TEAM123456", &error), std::nullopt);
    EXPECT_EQ(error.code, CodeSigning::Invalid);
    EXPECT_FALSE(noAnchors.isPlatformBinary(1));
    EXPECT_FALSE(noAnchors.isSignedSystemSoftware("/usr/bin/true"));
}

TEST_F(CodeSigningLinuxTest, OwnTeamComesFromTheProgramsOwnSignature)
{
    auto program = signedFile("lorvane", "this program", "signer");
    std::filesystem::create_symlink(program, openssl.path("link"));
    EXPECT_EQ(CodeSigningLinux({ openssl.path("anchors").string() }, openssl.path("link").string()).ownTeamIdentifier(),
        "TEAM123456");
    openssl.writeText("lorvane", "this program, changed");
    EXPECT_EQ(CodeSigningLinux({ openssl.path("anchors").string() }, program).ownTeamIdentifier(), "");
    // The test program itself carries no signature.
    EXPECT_EQ(CodeSigningLinux({ openssl.path("anchors").string() }).ownTeamIdentifier(), "");
}

}
}
