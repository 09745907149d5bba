#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// An absolute URL split into its parts (the stand-in for the platform's URL
// class), after the generic syntax: scheme ":" ["//" authority] path
// ["?" query] ["#" fragment].
//
// The parser is strict about structure and lenient about characters, so that
// every URL the browser engine sends parses, while typed texts with blanks or
// control characters do not:
// - the text must be UTF-8 without control characters or DEL;
// - the scheme is a letter followed by letters, digits, "+", "-" or ".";
// - the authority holds no blank and at most one "@"; the port is decimal,
//   0 to 65535;
// - the host is percent-decoded and must not contain "#/:<>?@[\]^|%"; a host
//   with non-ASCII letters is converted to A-labels ("bücher.test" =>
//   "xn--bcher-kva.test") as the engine sends it; IPv6 literals keep their
//   text without the brackets;
// - path, query and fragment accept any other character, blanks included
//   (typed filter expressions such as "host.test/a b").
//
// Value type; any thread.
class URL {
public:
    // nullopt when `text` is not an absolute URL by the rules above.
    static std::optional<URL> parse(std::string_view text);

    // Converts the labels of `host` that hold non-ASCII letters to A-labels
    // (IDNA2008 after UTS #46, non-transitional); ASCII labels, empty labels
    // and "*" stay as they are. nullopt when a label cannot be converted.
    // e.g. "*.Prüfung.test" => "*.xn--prfung-4ya.test"
    static std::optional<std::string> asciiHostName(std::string_view host);

    // The text the URL was parsed from.
    const std::string& absoluteString() const { return absoluteString_; }
    // As written (letter case kept).
    const std::string& scheme() const { return scheme_; }
    // User and password as written (not decoded); the password is present
    // when the user information holds a ":".
    const std::optional<std::string>& user() const { return user_; }
    const std::optional<std::string>& password() const { return password_; }
    // Absent when the URL has no authority or an empty host.
    const std::optional<std::string>& host() const { return host_; }
    // Absent when the URL names no port.
    std::optional<int64_t> port() const { return port_; }
    // Percent-decoded; escapes that do not decode stay as written, and bytes
    // that are not UTF-8 after decoding become U+FFFD. Empty when the URL has
    // no path.
    const std::string& path() const { return path_; }
    // Without "?", as written; present (perhaps empty) when the URL has a "?".
    const std::optional<std::string>& query() const { return query_; }
    // Without "#", as written; present (perhaps empty) when the URL has a "#".
    const std::optional<std::string>& fragment() const { return fragment_; }

private:
    URL() = default;

    std::string absoluteString_;
    std::string scheme_;
    std::optional<std::string> user_;
    std::optional<std::string> password_;
    std::optional<std::string> host_;
    std::optional<int64_t> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

}
