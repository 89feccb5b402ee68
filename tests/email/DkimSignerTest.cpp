// DKIM canonicalisation against RFC 6376's examples and its edge cases, the
// body fed in pieces of several sizes; the signer's refusals with their
// reasons; the tag list, the header selection and the order of signatures.
// Whole signatures are checked by dkimpy and Exim (DkimEximTest).
#include "core/Logger.h"
#include "email/DkimCanon.h"
#include "email/DkimSigner.h"
#include "platform/SigningKey.h"
#include "support/PythonRun.h"
#include "support/ScratchDir.h"

#include <gtest/gtest.h>

namespace ostmail {
namespace {

std::string digestOf(const std::string& text) {
    platform::Sha256 h;
    h.update(text.data(), text.size());
    uint8_t d[32];
    EXPECT_TRUE(h.finish(d));
    return std::string(reinterpret_cast<char*>(d), 32);
}

std::string logText(Logger& log) {
    StringBuffer sb;
    log.GetText(sb);
    return sb.toStdString();
}

TEST(DkimCanon, BodyFormsAtEveryChunkSize) {
    struct Row {
        std::string in, relaxed, simple;
    } rows[] = {
        {" C \r\nD \t E\r\n\r\n\r\n", " C\r\nD E\r\n", " C \r\nD \t E\r\n"},  // RFC 6376 section 3.4.5
        {"", "", "\r\n"},
        {"\r\n\r\n", "", "\r\n"},
        {"no line end", "no line end\r\n", "no line end\r\n"},
        {"a\r\n \t\r\n\r\nb  \r\n\r\n", "a\r\n\r\n\r\nb\r\n", "a\r\n \t\r\n\r\nb  \r\n"},
        {"last  \t", "last\r\n", "last  \t\r\n"},
        {"lone\rcr\nlf\r\n", "lone\rcr\nlf\r\n", "lone\rcr\nlf\r\n"},
        {"\t\r\n", "", "\t\r\n"},
        // Runs longer than a word: a stop at each byte position of one.
        {"abcdefghij klmnopqrstuvwxyz\t\t0123456789ABCDEF\rG\r\n",
         "abcdefghij klmnopqrstuvwxyz 0123456789ABCDEF\rG\r\n",
         "abcdefghij klmnopqrstuvwxyz\t\t0123456789ABCDEF\rG\r\n"},
        {"0123456 \r\n01234567\r\n\r\n", "0123456\r\n01234567\r\n", "0123456 \r\n01234567\r\n"},
    };
    for (const Row& row : rows)
        for (bool relaxed : {true, false})
            for (size_t chunk : {1u, 2u, 3u, 4096u}) {
                platform::Sha256 h;
                DkimBodyCanon canon(relaxed, h);
                for (size_t i = 0; i < row.in.size(); i += chunk)
                    canon.update(row.in.data() + i, std::min(chunk, row.in.size() - i));
                canon.finish();
                uint8_t d[32];
                ASSERT_TRUE(h.finish(d));
                EXPECT_EQ(std::string(reinterpret_cast<char*>(d), 32), digestOf(relaxed ? row.relaxed : row.simple))
                    << (relaxed ? "relaxed" : "simple") << " chunk " << chunk << ": " << row.in;
            }
}

TEST(DkimCanon, RelaxedHeaderFields) {
    struct Row {
        std::string in, out;
    } rows[] = {
        {"A: X\r\n", "a:X\r\n"},                      // RFC 6376 section 3.4.5
        {"B : Y\t\r\n\tZ  \r\n", "b:Y Z\r\n"},        // the same
        {"SUBJect :  a \t b  \r\n\t c \r\n", "subject:a b c\r\n"},
        {"X-Empty:\r\n", "x-empty:\r\n"},
        {"Subject: Gr\xc3\xbc\xc3\x9f" "e", "subject:Gr\xc3\xbc\xc3\x9f" "e\r\n"},
    };
    for (const Row& row : rows) {
        std::string out;
        dkimRelaxedHeader(row.in.data(), row.in.size(), out);
        EXPECT_EQ(out, row.out) << row.in;
    }
}

// openssl genpkey ARGS into DIR/name; the file's text.
std::string genpkey(const testsupport::ScratchDir& dir, const std::string& name, std::vector<std::string> args) {
    std::string path = dir.path() + "/" + name;
    args.insert(args.begin(), {"openssl", "genpkey"});
    args.insert(args.end(), {"-out", path});
    EXPECT_EQ(testsupport::runProgram(args).exitCode, 0) << name;
    return testsupport::Maildir::readFile(path);
}

TEST(DkimSigner, RefusesWhatItCannotSignWithAReason) {
    testsupport::ScratchDir dir;
    platform::SigningKey fresh;
    std::string good, reason;
    ASSERT_TRUE(fresh.generate(platform::SigningKey::Type::kEd25519, 0, reason) && fresh.privatePem(good));
    DkimOptions otherIdentity, badHeader;
    otherIdentity.identity = "me@elsewhere.test";
    badHeader.headers = {"Bad:Name"};
    struct Row {
        std::string domain, selector, pem;
        DkimOptions opts;
        std::string reason;
    } rows[] = {
        {"example.test", "s", "just text\n", {}, "not in PEM form"},
        {"example.test", "s",
         genpkey(dir, "enc.pem", {"-algorithm", "ED25519", "-aes-128-cbc", "-pass", "pass:secret"}), {}, "encrypted"},
        {"example.test", "s", genpkey(dir, "small.pem", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:512"}), {},
         "has 512 bits; DKIM needs 1024 to 4096"},
        {"example.test", "s",
         genpkey(dir, "ec.pem", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"}), {},
         "neither RSA nor Ed25519"},
        {"example.test", "s", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", {}, "no private key"},
        {"exa mple.test", "s", good, {}, "domain 'exa mple.test' is not a DNS name"},
        {"-bad.test", "s", good, {}, "is not a DNS name"},
        {"example.test", "", good, {}, "selector '' is not a DNS name"},
        {"example.test", "s\xc3\xa9l", good, {}, "is not a DNS name"},
        {"example.test", "s", good, otherIdentity, "must be an address at the signing domain"},
        {"example.test", "s", good, badHeader, "'Bad:Name' is not a header field name"},
    };
    for (const Row& row : rows) {
        Logger log;
        DkimSigner signer;
        EXPECT_FALSE(signer.loadPem(row.domain.c_str(), row.selector.c_str(), row.pem, row.opts, log)) << row.reason;
        EXPECT_FALSE(signer.ready());
        EXPECT_NE(logText(log).find(row.reason), std::string::npos) << logText(log);
        std::string field;
        EXPECT_FALSE(signer.signatureField("From: a@b\r\n\r\n", 13, field, log));
    }

}

// The tags asked for and only those; every usual field listed once per
// instance (once when absent), From once more; the last signer on top.
TEST(DkimSigner, TagListHeaderSelectionAndOrder) {
    platform::SigningKey rsa, ed;
    std::string rsaPem, edPem, reason;
    ASSERT_TRUE(rsa.generate(platform::SigningKey::Type::kRsa, 1024, reason) && rsa.privatePem(rsaPem));
    ASSERT_TRUE(ed.generate(platform::SigningKey::Type::kEd25519, 0, reason) && ed.privatePem(edPem));
    DkimOptions opts;
    opts.timestamp = 1700000000;
    opts.expirySeconds = 600;
    opts.identity = "@mail.example.test";
    opts.headers = {"X-Extra", "FROM"};
    opts.relaxedBody = false;
    std::vector<DkimSigner> signers(2);
    Logger log;
    ASSERT_TRUE(signers[0].loadPem("example.test", "r", rsaPem, {}, log)) << logText(log);
    ASSERT_TRUE(signers[1].loadPem("Example.Test", "e.sub", edPem, opts, log)) << logText(log);
    const std::string body = "From: a@example.test\r\nTo: b@example.test\r\nX-Extra: 1\r\nSubject: s\r\n"
                             "X-Extra: 2\r\n\r\nbody\r\n";
    StringBuffer message(body.c_str());
    ASSERT_TRUE(dkimSignAll(signers, message, log)) << logText(log);
    std::string text = message.toStdString();
    ASSERT_EQ(text.compare(text.size() - body.size(), body.size(), body), 0) << "the message follows unchanged";

    std::string top = text.substr(0, text.find("\r\nDKIM-Signature: ") + 2), unfolded;
    for (char c : top)
        if (c != '\r' && c != '\n' && c != '\t') unfolded += c;
    EXPECT_EQ(unfolded.find("DKIM-Signature: v=1; a=ed25519-sha256; c=relaxed/simple;d=Example.Test; s=e.sub;"
                            "t=1700000000; x=1700000600; i=@mail.example.test;"
                            "h=from:from:to:cc:subject:date:message-id:mime-version:content-type:"
                            "reply-to:in-reply-to:references:x-extra:x-extra;bh="),
              0u)
        << top;
    EXPECT_EQ(unfolded.find("l="), std::string::npos);
    std::string second = text.substr(top.size(), text.find("\r\nFrom: ") - top.size());
    EXPECT_EQ(second.find("DKIM-Signature: v=1; a=rsa-sha256; c=relaxed/relaxed;\r\n\td=example.test; s=r;\r\n"), 0u)
        << second;
    EXPECT_EQ(second.find("x="), std::string::npos) << "no expiry unless asked";
    EXPECT_EQ(second.find("i="), std::string::npos);
    for (const std::string& line : {top, second}) {
        size_t start = 0;
        for (size_t end; (end = line.find("\r\n", start)) != std::string::npos; start = end + 2)
            EXPECT_LE(end - start, 78u) << line;
    }
}

}  // namespace
}  // namespace ostmail
