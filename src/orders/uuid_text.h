// Whether a text is a UUID in one of its standard textual forms.
#pragma once

#include <string_view>

namespace kv {

// Hyphenated (8-4-4-4-12), 32 plain hexadecimal digits, the hyphenated form
// in braces, or the hyphenated form after "urn:uuid:"; letters in either
// case.
bool is_uuid_text(std::string_view text);

}  // namespace kv
