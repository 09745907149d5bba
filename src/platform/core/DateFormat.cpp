#include "platform/core/DateFormat.h"

#include "platform/core/Assert.h"

#include <cmath>
#include <ctime>
#include <vector>

namespace lorvane::dateformat {

namespace {

enum class Field { Literal, Year, Month, Day, Hour, Minute, Second, Millisecond };

struct Token {
    Field field;
    int width; // digits of a field
    std::string literal;
};

struct FieldLetters {
    char letter;
    int width;
    Field field;
};

constexpr FieldLetters kFields[] = {
    { 'y', 4, Field::Year },
    { 'M', 2, Field::Month },
    { 'd', 2, Field::Day },
    { 'H', 2, Field::Hour },
    { 'm', 2, Field::Minute },
    { 's', 2, Field::Second },
    { 'S', 3, Field::Millisecond },
};

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void appendLiteral(std::vector<Token>& tokens, std::string_view text)
{
    if (tokens.empty() || tokens.back().field != Field::Literal)
        tokens.push_back({ Field::Literal, 0, {} });
    tokens.back().literal += text;
}

std::vector<Token> tokenize(std::string_view pattern)
{
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < pattern.size()) {
        char c = pattern[i];
        if (c == '\'') {
            if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                appendLiteral(tokens, "'");
                i += 2;
                continue;
            }
            // A quoted text, in which '' stands for one quote.
            std::string literal;
            for (++i;; ++i) {
                LORVANE_ASSERT(i < pattern.size());
                if (pattern[i] != '\'') {
                    literal += pattern[i];
                } else if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                    literal += '\'';
                    ++i;
                } else {
                    break;
                }
            }
            appendLiteral(tokens, literal);
            ++i;
            continue;
        }
        if (!isLetter(c)) {
            appendLiteral(tokens, pattern.substr(i, 1));
            ++i;
            continue;
        }
        size_t run = i;
        while (run < pattern.size() && pattern[run] == c)
            ++run;
        int width = static_cast<int>(run - i);
        const FieldLetters* found = nullptr;
        for (const auto& candidate : kFields) {
            if (candidate.letter == c && candidate.width == width)
                found = &candidate;
        }
        LORVANE_ASSERT(found != nullptr);
        tokens.push_back({ found->field, width, {} });
        i = run;
    }
    return tokens;
}

// The member of DateComponents a field fills.
int DateComponents::*memberOf(Field field)
{
    switch (field) {
    case Field::Year:
        return &DateComponents::year;
    case Field::Month:
        return &DateComponents::month;
    case Field::Day:
        return &DateComponents::day;
    case Field::Hour:
        return &DateComponents::hour;
    case Field::Minute:
        return &DateComponents::minute;
    case Field::Second:
        return &DateComponents::second;
    case Field::Millisecond:
        break;
    case Field::Literal:
        LORVANE_ASSERT(!"a literal fills no field");
    }
    return &DateComponents::millisecond;
}

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month)
{
    static constexpr int kDays[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

}

DateComponents components(Date date, TimeZone zone)
{
    double whole = std::floor(date.secondsSince1970);
    auto seconds = static_cast<std::time_t>(whole);
    std::tm parts {};
    if (zone == TimeZone::UTC)
        gmtime_r(&seconds, &parts);
    else
        localtime_r(&seconds, &parts);
    return { parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
        millisecondsOf(date) };
}

int millisecondsOf(Date date)
{
    double fraction = date.secondsSince1970 - std::floor(date.secondsSince1970);
    // A microsecond of slack: times are binary fractions, and 0.678 s is
    // stored as 0.67799...; it must still read 678.
    auto milliseconds = static_cast<int>(fraction * 1000.0 + 0.001);
    return milliseconds > 999 ? 999 : milliseconds;
}

std::string format(Date date, std::string_view pattern, TimeZone zone)
{
    DateComponents parts = components(date, zone);
    std::string text;
    for (const Token& token : tokenize(pattern)) {
        if (token.field == Field::Literal) {
            text += token.literal;
            continue;
        }
        int value = parts.*memberOf(token.field);
        std::string digits = std::to_string(value < 0 ? -value : value);
        if (value < 0)
            text += '-';
        if (static_cast<int>(digits.size()) < token.width)
            text.append(static_cast<size_t>(token.width) - digits.size(), '0');
        text += digits;
    }
    return text;
}

std::optional<Date> parse(std::string_view text, std::string_view pattern, TimeZone zone)
{
    DateComponents parts;
    parts.month = 1;
    parts.day = 1;
    size_t position = 0;
    for (const Token& token : tokenize(pattern)) {
        if (token.field == Field::Literal) {
            if (text.substr(position, token.literal.size()) != token.literal)
                return std::nullopt;
            position += token.literal.size();
            continue;
        }
        int value = 0;
        for (int digit = 0; digit < token.width; ++digit, ++position) {
            if (position >= text.size() || text[position] < '0' || text[position] > '9')
                return std::nullopt;
            value = value * 10 + (text[position] - '0');
        }
        parts.*memberOf(token.field) = value;
    }
    if (position != text.size())
        return std::nullopt;
    if (parts.month < 1 || parts.month > 12 || parts.day < 1 || parts.day > daysInMonth(parts.year, parts.month) || parts.hour > 23
        || parts.minute > 59 || parts.second > 59)
        return std::nullopt;

    std::tm fields {};
    fields.tm_year = parts.year - 1900;
    fields.tm_mon = parts.month - 1;
    fields.tm_mday = parts.day;
    fields.tm_hour = parts.hour;
    fields.tm_min = parts.minute;
    fields.tm_sec = parts.second;
    fields.tm_isdst = -1;
    std::time_t seconds = zone == TimeZone::UTC ? timegm(&fields) : mktime(&fields);
    return Date { static_cast<double>(seconds) + parts.millisecond / 1000.0 };
}

}
