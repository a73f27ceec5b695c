/*
 * Converts wide text through the header's template, passing the length so embedded nulls survive.
 */
#include "FastUnicode.h"

namespace FastUnicode {

std::string WStringToUtf8(const std::wstring& text)
{
    return detail::unitsToUtf8(text.data(), text.size());
}

} // namespace FastUnicode
