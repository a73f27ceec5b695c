/*
 * Converts wide text to UTF-8 through orvo::unitsToUtf8, passing its length explicitly.
 */
#include "FastUnicode.h"

#include "QzUtf8.h"

namespace FastUnicode {

std::string WStringToUtf8(const std::wstring& text)
{
    return orvo::unitsToUtf8(text.data(), text.size(), orvo::Utf8Policy::Lenient);
}

} // namespace FastUnicode
