// Text into a column: one decoder a type, as the type table names them.
// Each appends the field's value (not null) or throws std::invalid_argument
// with a message saying what is wrong. They may run on several threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "values/types.h"

namespace udfrun {

void decodeNull(udfhost::Column &column, const TypeSpec &type, std::string_view text);
void decodeBool(udfhost::Column &column, const TypeSpec &type, std::string_view text);
template <typename T>
void decodeInteger(udfhost::Column &column, const TypeSpec &type, std::string_view text);
template <typename T>
void decodeFloat(udfhost::Column &column, const TypeSpec &type, std::string_view text);
void decodeTimestamp(udfhost::Column &column, const TypeSpec &type, std::string_view text);
void decodeVarchar(udfhost::Column &column, const TypeSpec &type, std::string_view text);
void decodeNchar(udfhost::Column &column, const TypeSpec &type, std::string_view text);
void decodeGeometry(udfhost::Column &column, const TypeSpec &type, std::string_view text);
// varbinary, decimal, blob, mediumblob: hex of at most N bytes, zero-padded.
void decodeOpaque(udfhost::Column &column, const TypeSpec &type, std::string_view text);

// Throws when `contentBytes` pass the type's limit; the message counts
// characters for nchar and json.
void checkLength(size_t contentBytes, const TypeSpec &type, std::string_view what);

// Length-prefixed values are built in `value` from `prefixAt` on.
void beginPrefixed(std::string &value, size_t prefixAt);
void endPrefixed(std::string &value, size_t prefixAt);

// A buffer a thread reuses from value to value for what it hands a column.
std::string &valueScratch();

}  // namespace udfrun
