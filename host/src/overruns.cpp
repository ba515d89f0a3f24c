#include "udfhost/overruns.h"

#include <string>

#include "udfhost/alloc_fault.h"

namespace udfhost {

void watchResultBuffers(const SUdfColumn &result) {
  if (udfhost_fault_watch == nullptr) return;
  const SUdfColumnData &cd = result.colData;
  if (IS_VAR_DATA_TYPE(result.colMeta.type)) {
    if (cd.varLenCol.varOffsets && cd.varLenCol.varOffsetsLen > 0) {
      udfhost_fault_watch(cd.varLenCol.varOffsets, static_cast<size_t>(cd.varLenCol.varOffsetsLen));
    }
    if (cd.varLenCol.payload && cd.varLenCol.payloadAllocLen > 0) {
      udfhost_fault_watch(cd.varLenCol.payload, static_cast<size_t>(cd.varLenCol.payloadAllocLen));
    }
  } else {
    if (cd.fixLenCol.nullBitmap && cd.fixLenCol.nullBitmapLen > 0) {
      udfhost_fault_watch(cd.fixLenCol.nullBitmap, static_cast<size_t>(cd.fixLenCol.nullBitmapLen));
    }
    if (cd.fixLenCol.data && cd.fixLenCol.dataLen > 0) {
      udfhost_fault_watch(cd.fixLenCol.data, static_cast<size_t>(cd.fixLenCol.dataLen));
    }
  }
}

std::vector<Violation> resultOverruns(const SUdfColumn &result) {
  std::vector<Violation> out;
  if (udfhost_fault_overrun == nullptr) return out;
  bool var = IS_VAR_DATA_TYPE(result.colMeta.type);
  const void *first = var ? static_cast<const void *>(result.colData.varLenCol.varOffsets)
                          : static_cast<const void *>(result.colData.fixLenCol.nullBitmap);
  const void *second = var ? static_cast<const void *>(result.colData.varLenCol.payload)
                           : static_cast<const void *>(result.colData.fixLenCol.data);
  auto one = [&out](const void *buffer, const char *name) {
    int found = buffer ? udfhost_fault_overrun(buffer) : 0;
    if (found == 0) return;
    out.push_back({Violation::Kind::kStructure, -1,
                   std::string("the call wrote past the end of the result's ") + name + " buffer" +
                       (found == 2 ? ", before it grew the buffer" : "")});
  };
  one(first, var ? "varOffsets" : "nullBitmap");
  one(second, var ? "payload" : "data");
  return out;
}

}  // namespace udfhost
