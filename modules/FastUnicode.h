// Wide-character text to UTF-8 in one pass, for file names the host hands the module.
// Any thread; no shared state.
#pragma once

#include <string>

namespace FastUnicode {

// [any thread] The UTF-8 form of text (UTF-32 units, or UTF-16 where wchar_t is 16-bit) under
// orvo::Utf8Policy::Lenient: surrogate pairs joined, nothing validated, no replacement
// character written. Throws only std::bad_alloc.
std::string WStringToUtf8(const std::wstring& text);

} // namespace FastUnicode
