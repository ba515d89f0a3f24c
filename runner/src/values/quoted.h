// A value as a message shows it, so that a bad value in the input (a NUL, a
// control byte, a megabyte of text) cannot garble or swamp the message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace udfrun {

// Control bytes and bytes that are not UTF-8 escaped as \xNN (a NUL would
// cut the message short), at most `maxCharacters` characters, then "…".
std::string quotedForMessage(std::string_view text, size_t maxCharacters = 60);

}  // namespace udfrun
