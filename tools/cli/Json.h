#pragma once
// JSON text for what the host programs print: a value written on one line, ", " and ": " between
// its parts, built from strings, whole numbers, true/false, objects and arrays.
//
//     Json::Object({{"handle", 3}, {"name", name}, {"cpi", Json::Array(steps)}}).Text()
#include <concepts>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace kve::cli {

class Json {
public:
    Json(const char* text);         // a string (UTF-8)
    Json(const std::string& text);  // a string (UTF-8)
    Json(bool value);
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    Json(T number) : text(std::to_string(number)) {}

    // JSON's null: a value that is not there.
    static Json Null();
    // Members in the order given.
    static Json Object(std::initializer_list<std::pair<const char*, Json>> members);
    static Json Array(const std::vector<Json>& items);

    const std::string& Text() const { return text; }

private:
    Json() = default;
    std::string text;
};

// A JSON string literal: UTF-8 as it is, quotes, backslashes and control characters escaped.
std::string JsonString(const std::string& text);

}  // namespace kve::cli
