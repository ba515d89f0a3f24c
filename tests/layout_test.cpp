// The records must match the host's layout byte for byte, and the macros and
// codes must mean what every plug-in built against them assumes.
#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>

#include "veskudf.h"

namespace {

TEST(RecordLayout, MatchesTheX8664Abi) {
  EXPECT_EQ(sizeof(SUdfColumnMeta), 12u);
  EXPECT_EQ(offsetof(SUdfColumnMeta, type), 0u);
  EXPECT_EQ(offsetof(SUdfColumnMeta, bytes), 4u);
  EXPECT_EQ(offsetof(SUdfColumnMeta, precision), 8u);
  EXPECT_EQ(offsetof(SUdfColumnMeta, scale), 9u);

  EXPECT_EQ(sizeof(SUdfColumnData), 48u);
  EXPECT_EQ(alignof(SUdfColumnData), 8u);
  EXPECT_EQ(offsetof(SUdfColumnData, numOfRows), 0u);
  EXPECT_EQ(offsetof(SUdfColumnData, rowsAlloc), 4u);
  EXPECT_EQ(offsetof(SUdfColumnData, fixLenCol.nullBitmapLen), 8u);
  EXPECT_EQ(offsetof(SUdfColumnData, fixLenCol.nullBitmap), 16u);
  EXPECT_EQ(offsetof(SUdfColumnData, fixLenCol.dataLen), 24u);
  EXPECT_EQ(offsetof(SUdfColumnData, fixLenCol.data), 32u);
  EXPECT_EQ(offsetof(SUdfColumnData, varLenCol.varOffsetsLen), 8u);
  EXPECT_EQ(offsetof(SUdfColumnData, varLenCol.varOffsets), 16u);
  EXPECT_EQ(offsetof(SUdfColumnData, varLenCol.payloadLen), 24u);
  EXPECT_EQ(offsetof(SUdfColumnData, varLenCol.payload), 32u);
  EXPECT_EQ(offsetof(SUdfColumnData, varLenCol.payloadAllocLen), 40u);

  EXPECT_EQ(sizeof(SUdfColumn), 64u);
  EXPECT_EQ(offsetof(SUdfColumn, colMeta), 0u);
  EXPECT_EQ(offsetof(SUdfColumn, hasNull), 12u);
  EXPECT_EQ(offsetof(SUdfColumn, colData), 16u);

  EXPECT_EQ(sizeof(SUdfDataBlock), 16u);
  EXPECT_EQ(offsetof(SUdfDataBlock, numOfRows), 0u);
  EXPECT_EQ(offsetof(SUdfDataBlock, numOfCols), 4u);
  EXPECT_EQ(offsetof(SUdfDataBlock, udfCols), 8u);

  EXPECT_EQ(sizeof(VarDataLenT), 2u);
  EXPECT_EQ(VARSTR_HEADER_SIZE, 2u);
}

TEST(RecordLayout, FieldTypesHaveTheirWidthAndSign) {
  SUdfColumn column{};
  static_assert(std::is_same_v<decltype(column.colMeta.type), int16_t>);
  static_assert(std::is_same_v<decltype(column.colMeta.bytes), int32_t>);
  static_assert(std::is_same_v<decltype(column.colMeta.precision), uint8_t>);
  static_assert(std::is_same_v<decltype(column.colMeta.scale), uint8_t>);
  static_assert(std::is_same_v<decltype(column.hasNull), bool>);
  static_assert(std::is_same_v<decltype(column.colData.varLenCol.varOffsets), int32_t *>);
  static_assert(std::is_same_v<decltype(column.colData.fixLenCol.nullBitmap), char *>);
  static_assert(std::is_same_v<VarDataLenT, uint16_t>);
  SUCCEED();
}

TEST(TypeCodes, HaveTheirWireValues) {
  const int codes[] = {
      TSDB_DATA_TYPE_NULL,      TSDB_DATA_TYPE_BOOL,      TSDB_DATA_TYPE_TINYINT,
      TSDB_DATA_TYPE_SMALLINT,  TSDB_DATA_TYPE_INT,       TSDB_DATA_TYPE_BIGINT,
      TSDB_DATA_TYPE_FLOAT,     TSDB_DATA_TYPE_DOUBLE,    TSDB_DATA_TYPE_VARCHAR,
      TSDB_DATA_TYPE_TIMESTAMP, TSDB_DATA_TYPE_NCHAR,     TSDB_DATA_TYPE_UTINYINT,
      TSDB_DATA_TYPE_USMALLINT, TSDB_DATA_TYPE_UINT,      TSDB_DATA_TYPE_UBIGINT,
      TSDB_DATA_TYPE_JSON,      TSDB_DATA_TYPE_VARBINARY, TSDB_DATA_TYPE_DECIMAL,
      TSDB_DATA_TYPE_BLOB,      TSDB_DATA_TYPE_MEDIUMBLOB, TSDB_DATA_TYPE_GEOMETRY,
      TSDB_DATA_TYPE_MAX};
  for (int i = 0; i < static_cast<int>(std::size(codes)); ++i) {
    EXPECT_EQ(codes[i], i);
  }
  EXPECT_EQ(TSDB_DATA_TYPE_BINARY, TSDB_DATA_TYPE_VARCHAR);
}

TEST(TypeCodes, ClassifyVariableLengthAndStringTypes) {
  for (int t = -3; t < 40; ++t) {
    bool var = t == 8 || t == 10 || t == 15 || t == 20;
    EXPECT_EQ(IS_VAR_DATA_TYPE(t), var) << "type " << t;
    EXPECT_EQ(IS_STR_DATA_TYPE(t), t == 8 || t == 10) << "type " << t;
  }
}

TEST(BitmapMacros, MapRowsMostSignificantBitFirst) {
  struct Case {
    int32_t n;
    int32_t bitmapLen;
  } lens[] = {{0, 0}, {1, 1}, {7, 1}, {8, 1}, {9, 2}, {16, 2}, {17, 3}};
  for (const Case &c : lens) {
    EXPECT_EQ(BitmapLen(c.n), c.bitmapLen) << c.n;
  }
  EXPECT_EQ(NBIT, 3u);
  EXPECT_EQ(BitPos(0), 0);
  EXPECT_EQ(BitPos(7), 7);
  EXPECT_EQ(BitPos(8), 0);

  // Rows 0, 7 and 8: byte 0 mask 0x80, byte 0 mask 0x01, byte 1 mask 0x80.
  struct Flag {
    int32_t row;
    int byte;
    unsigned char mask;
  } flags[] = {{0, 0, 0x80}, {7, 0, 0x01}, {8, 1, 0x80}, {13, 1, 0x04}};
  for (const Flag &f : flags) {
    char bitmap[2] = {0, 0};
    SUdfColumn column{};
    column.colMeta.type = TSDB_DATA_TYPE_INT;
    column.colData.fixLenCol.nullBitmap = bitmap;
    EXPECT_FALSE(udfColDataIsNull_f(&column, f.row));
    udfColDataSetNull_f(&column, f.row);
    EXPECT_EQ(static_cast<unsigned char>(bitmap[f.byte]), f.mask) << "row " << f.row;
    EXPECT_EQ(bitmap[1 - f.byte], 0) << "row " << f.row;
    EXPECT_TRUE(udfColDataIsNull_f(&column, f.row));
    udfColDataSetNotNull_f(&column, f.row);
    EXPECT_EQ(bitmap[f.byte], 0);
  }
}

TEST(ValueMacros, ReadAndWriteUnalignedPrefixes) {
  char buffer[16] = {};
  char *value = buffer + 1;  // odd address, as inside a payload
  varDataSetLen(value, 3);
  memcpy(varDataVal(value), "abc", 3);
  EXPECT_EQ(static_cast<unsigned char>(value[0]), 3);
  EXPECT_EQ(value[1], 0);
  EXPECT_EQ(varDataLen(value), 3);
  EXPECT_EQ(varDataVal(value), value + 2);
  EXPECT_EQ(varDataTLen(value), 5u);
  EXPECT_EQ(varDataLenByData(varDataVal(value)), 3);
  char copy[8] = {};
  varDataCopy(copy, value);
  EXPECT_EQ(memcmp(copy, value, 5), 0);

  varDataSetLen(value, 0x1234);
  EXPECT_EQ(static_cast<unsigned char>(value[0]), 0x34);  // little-endian
  EXPECT_EQ(static_cast<unsigned char>(value[1]), 0x12);
}

TEST(StatusCodes, FollowTheConvention) {
  EXPECT_EQ(TSDB_CODE_SUCCESS, 0);
  EXPECT_EQ(static_cast<uint32_t>(TSDB_CODE_OUT_OF_MEMORY), 0x80000102u);
  EXPECT_EQ(static_cast<uint32_t>(VESK_DEF_ERROR_CODE(3, 0x0a)), 0x8003000au);
  // The UDF codes of module 0, each distinct and negative.
  const int32_t codes[] = {TSDB_CODE_OUT_OF_MEMORY, TSDB_CODE_UDF_INVALID_OUTPUT_TYPE, TSDB_CODE_UDF_INVALID_VALUE,
                           TSDB_CODE_UDF_INVALID_COLUMN};
  EXPECT_EQ(static_cast<uint32_t>(TSDB_CODE_UDF_INVALID_COLUMN), 0x80002903u);
  for (size_t i = 0; i < std::size(codes); ++i) {
    EXPECT_LT(codes[i], 0) << i;
    for (size_t j = 0; j < i; ++j) EXPECT_NE(codes[i], codes[j]) << i << " " << j;
  }
  EXPECT_TRUE(VESK_SUCCEEDED(0));
  EXPECT_TRUE(VESK_SUCCEEDED(5));
  EXPECT_FALSE(VESK_SUCCEEDED(-1));
  EXPECT_TRUE(VESK_FAILED(TSDB_CODE_OUT_OF_MEMORY));
  EXPECT_FALSE(VESK_FAILED(TSDB_CODE_SUCCESS));
  EXPECT_EQ(UDF_MEMORY_EXP_GROWTH, 1.5);
}

}  // namespace
