/*
 * Builds JSON text eagerly: each Json holds its finished text. Strings are escaped by JsonString,
 * and Object and Array join their parts' texts in the given order with ", " and ": ". An empty
 * list gives "{}" or "[]".
 */
#include "Json.h"

namespace kve::cli {

std::string JsonString(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string json = "\"";
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json.push_back('\\');
            json.push_back(c);
        } else if (byte < 0x20) {
            json += "\\u00";
            json.push_back(digits[byte >> 4]);
            json.push_back(digits[byte & 0xF]);
        } else {
            json.push_back(c);  // UTF-8 as it is
        }
    }
    return json + "\"";
}

Json::Json(const char* value) : text(JsonString(value)) {}
Json::Json(const std::string& value) : text(JsonString(value)) {}
Json::Json(bool value) : text(value ? "true" : "false") {}

Json Json::Null() {
    Json null;
    null.text = "null";
    return null;
}

Json Json::Object(std::initializer_list<std::pair<const char*, Json>> members) {
    Json object;
    object.text = "{";
    for (const auto& [key, value] : members) {
        // A size above 1 means a member already follows the opening brace, so separators go only
        // between members. Duplicate keys are kept as given.
        if (object.text.size() > 1) object.text += ", ";
        object.text += JsonString(key) + ": " + value.text;
    }
    object.text += "}";
    return object;
}

Json Json::Array(const std::vector<Json>& items) {
    Json array;
    array.text = "[";
    for (const Json& item : items) {
        if (array.text.size() > 1) array.text += ", ";
        array.text += item.text;
    }
    array.text += "]";
    return array;
}

}  // namespace kve::cli
