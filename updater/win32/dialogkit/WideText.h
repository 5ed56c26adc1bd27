#pragma once
// UTF-8 ↔ UTF-16 for window texts.
#include <string>

namespace kve::dialogkit {

std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);

}  // namespace kve::dialogkit
