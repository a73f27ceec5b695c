// Conversions between UTF-8 and the wide characters that cross the plug-in boundary
// (UTF-32 here, UTF-16 on Windows). Invalid input becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace plinth::host {

std::wstring utf8ToWide(std::string_view text);
std::string wideToUtf8(std::wstring_view text);

} // namespace plinth::host
