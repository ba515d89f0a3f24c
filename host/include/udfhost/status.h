// Status codes by name, for messages that a person reads.
#pragma once

#include <cstdint>
#include <string>

namespace udfhost {

// "TSDB_CODE_UDF_INVALID_VALUE (0x80002902)" for every code the error header
// defines, "TSDB_CODE_SUCCESS (0)" for success, and the number alone for any
// other: hexadecimal for a failure (negative), decimal otherwise.
std::string statusName(int32_t status);

}  // namespace udfhost
