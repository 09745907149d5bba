#include "browser/QVTURLFilterExpression.h"

#include "browser/FilterURL.h"
#include "platform/core/URL.h"

namespace lorvane {

namespace {

bool isPresent(const std::optional<std::string>& part)
{
    return part && !part->empty();
}

}

QVTURLFilterExpression::QVTURLFilterExpression(std::optional<std::string> scheme, std::optional<std::string> user,
    std::optional<std::string> password, std::optional<std::string> host, std::optional<int64_t> port,
    std::optional<std::string> path, std::optional<std::string> query, std::optional<std::string> fragment)
    : scheme_(std::move(scheme))
    , user_(std::move(user))
    , password_(std::move(password))
    , host_(std::move(host))
    , port_(port)
    , path_(std::move(path))
    , query_(std::move(query))
    , fragment_(std::move(fragment))
{
}

// static
QVTURLFilterExpression QVTURLFilterExpression::filterExpressionWithString(std::string_view text)
{
    QVTURLFilterExpression expression;
    if (text.empty())
        return expression;

    std::optional<URL> url;
    size_t separator = text.find("://");
    if (separator != std::string_view::npos) {
        expression.scheme_ = std::string(text.substr(0, separator));
        url = URL::parse("http" + std::string(text.substr(separator)));
    } else {
        url = URL::parse(text);
        if (url)
            expression.scheme_ = url->scheme();
        else
            url = URL::parse("http://" + std::string(text));
    }
    if (!url) {
        expression.unparseable_ = true;
        return expression;
    }
    expression.user_ = url->user();
    expression.password_ = url->password();
    expression.host_ = url->host();
    expression.port_ = url->port();
    expression.path_ = std::string(FilterURL::trimSlashes(url->path()));
    expression.query_ = url->query();
    expression.fragment_ = url->fragment();
    return expression;
}

std::string QVTURLFilterExpression::string() const
{
    std::string text;
    if (isPresent(scheme_))
        text += *scheme_ + (isPresent(host_) ? "://" : ":");
    if (isPresent(user_)) {
        text += *user_;
        if (isPresent(password_))
            text += ":" + *password_;
        text += "@";
    }
    if (isPresent(host_)) {
        // An IPv6 literal goes back into brackets, so that the text reads as a URL again.
        if (host_->find(':') != std::string::npos)
            text += "[" + *host_ + "]";
        else
            text += *host_;
    }
    if (port_ && *port_ >= 1 && *port_ <= 65535)
        text.append(":").append(std::to_string(*port_));
    if (isPresent(path_))
        text += path_->front() == '/' ? *path_ : "/" + *path_;
    if (isPresent(query_))
        text += "?" + *query_;
    if (isPresent(fragment_))
        text += "#" + *fragment_;
    return text;
}

}
