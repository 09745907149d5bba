#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lorvane {

// A wildcard filter expression split into its eight URL parts: a URL-like
// text in which "*" stands for any run of characters ("*.host.test/quiz/*").
// Each part is absent or present; the path is kept without its leading and
// trailing "/", the query without "?" and the fragment without "#".
//
// The learning-mode sheet builds expressions from refused URLs, the Network
// preferences pane shows and edits the parts, and QVTURLFilterRegexExpression
// compiles them. Value type; any thread.
class QVTURLFilterExpression {
public:
    QVTURLFilterExpression() = default;
    // Stores the eight values unchanged, without checks.
    QVTURLFilterExpression(std::optional<std::string> scheme, std::optional<std::string> user,
        std::optional<std::string> password, std::optional<std::string> host, std::optional<int64_t> port,
        std::optional<std::string> path, std::optional<std::string> query, std::optional<std::string> fragment);

    // Splits `text` into parts; never fails. The text before a "://" is the
    // scheme as written (it may hold "*"); the rest is read as an "http" URL.
    // A text without "://" is read as a URL when it starts with a scheme
    // ("host.test:8443/a" has the scheme "host.test"), otherwise as
    // "http://" + text with the scheme left absent. Hosts with non-ASCII
    // letters are kept as A-labels.
    //
    // A non-empty text that is no URL even so ("exam test.com") gives an
    // expression whose parts are absent (only a scheme before "://" stays)
    // and that isUnparseable(): compiled, it matches no URL at all.
    static QVTURLFilterExpression filterExpressionWithString(std::string_view text);

    // The text form: [scheme "://" (or ":" without host)] [user [":" password] "@"] [host]
    // [":" port, for 1 to 65535] ["/" path] ["?" query] ["#" fragment], each piece
    // only for a present, non-empty part.
    // e.g. https, host.test, 8443, "quiz/a", "id=*" => "https://host.test:8443/quiz/a?id=*"
    std::string string() const;

    // YES for an expression parsed from a non-empty text that is no URL.
    bool isUnparseable() const { return unparseable_; }

    const std::optional<std::string>& scheme() const { return scheme_; }
    void setScheme(std::optional<std::string> scheme) { scheme_ = std::move(scheme); }
    const std::optional<std::string>& user() const { return user_; }
    void setUser(std::optional<std::string> user) { user_ = std::move(user); }
    const std::optional<std::string>& password() const { return password_; }
    void setPassword(std::optional<std::string> password) { password_ = std::move(password); }
    const std::optional<std::string>& host() const { return host_; }
    void setHost(std::optional<std::string> host) { host_ = std::move(host); }
    std::optional<int64_t> port() const { return port_; }
    void setPort(std::optional<int64_t> port) { port_ = port; }
    const std::optional<std::string>& path() const { return path_; }
    void setPath(std::optional<std::string> path) { path_ = std::move(path); }
    const std::optional<std::string>& query() const { return query_; }
    void setQuery(std::optional<std::string> query) { query_ = std::move(query); }
    const std::optional<std::string>& fragment() const { return fragment_; }
    void setFragment(std::optional<std::string> fragment) { fragment_ = std::move(fragment); }

private:
    std::optional<std::string> scheme_;
    std::optional<std::string> user_;
    std::optional<std::string> password_;
    std::optional<std::string> host_;
    std::optional<int64_t> port_;
    std::optional<std::string> path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
    bool unparseable_ = false;
};

}
