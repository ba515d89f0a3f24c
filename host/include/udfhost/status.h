// Status codes by name, for messages that a person reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace udfhost {

// "TSDB_CODE_UDF_INVALID_VALUE (0x80002902)" for every code the error header
// defines, "TSDB_CODE_SUCCESS (0)" for success, and the number alone for any
// other: hexadecimal for a failure (negative), decimal otherwise.
std::string statusName(int32_t status);

// The code of a name the error header defines ("TSDB_CODE_OUT_OF_MEMORY"),
// or nothing.
std::optional<int32_t> statusCode(std::string_view name);

// Every name the error header defines, in its order, comma-separated.
std::string statusNames();

}  // namespace udfhost
