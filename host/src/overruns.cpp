#include "udfhost/overruns.h"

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

}  // namespace udfhost
