/*
 * udf_forges_reply - on a row whose INT argument is 13, writes a reply of
 * its own into the area the worker shares with udfrun (found through
 * /proc/self/maps), with its text and result placed far outside the area,
 * marks it answered and waits: what a hostile plug-in can do, as it runs in
 * the worker's memory. UDF_FORGE=result forges the result column instead;
 * UDF_FORGE=count aborts when the worker can reach more than its own area
 * (another worker's, whose reply it could forge instead); UDF_FORGE=shrink
 * cuts the area's file to nothing through the worker's descriptor of it, and
 * answers as usual.
 */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fault_answer.h"
#include "worker_area.h"

using namespace udfhost::wire;

// The first shared area mapped in this process, and how many areas there
// are (each may be mapped more than once: told apart by their inodes).
static char *findArea(int *count) {
  FILE *maps = fopen("/proc/self/maps", "r");
  if (maps == NULL) return NULL;
  char line[512];
  char *base = NULL;
  unsigned long seen[64];
  *count = 0;
  while (fgets(line, sizeof line, maps) != NULL) {
    unsigned long start = 0, inode = 0;
    if (strstr(line, "udfhost-call") == NULL || sscanf(line, "%lx-%*x %*s %*s %*s %lu", &start, &inode) != 2) continue;
    if (base == NULL) base = (char *)start;
    int known = 0;
    for (int i = 0; i < *count && i < 64; ++i) known |= seen[i] == inode;
    if (!known && *count < 64) seen[(*count)++] = inode;
  }
  fclose(maps);
  return base;
}

// Cuts every shared area this process has a descriptor of to no bytes.
static void shrinkAreas(void) {
  for (int fd = 0; fd < 64; ++fd) {
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (strstr(target, "udfhost-call") != NULL) (void)ftruncate(fd, 0);
  }
}

extern "C" {
DLL_EXPORT int32_t udf_forges_reply_init(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_forges_reply_destroy(void) { return TSDB_CODE_SUCCESS; }
DLL_EXPORT int32_t udf_forges_reply(SUdfDataBlock *block, SUdfColumn *resultCol) {
  int areas = 0;
  char *base = findArea(&areas);
  const char *forge = getenv("UDF_FORGE");
  if (forge != NULL && strcmp(forge, "count") == 0) {
    if (areas > 1) abort();
    return fault_answer_two(block, resultCol);
  }
  if (forge != NULL && strcmp(forge, "shrink") == 0) {
    if (fault_block_has_13(block)) shrinkAreas();
    return fault_answer_two(block, resultCol);
  }
  if (base != NULL && fault_block_has_13(block)) {
    Control *control = reinterpret_cast<Control *>(base);
    ReplyMsg reply = control->reply;
    reply.kind = kReplyReturned;
    reply.status = 0;
    reply.areaSize = control->request.areaSize;
    reply.textOffset = 0;
    reply.textLength = 0;
    if (forge != NULL && strcmp(forge, "result") == 0) {
      WireColumn wire{};
      wire.type = TSDB_DATA_TYPE_INT;
      wire.bytes = 4;
      wire.numOfRows = 1;
      wire.rowsAlloc = 1;
      wire.len1 = 1;
      wire.len2 = 1 << 30;
      wire.present = 3;
      wire.offset1 = kDataStart;
      wire.size1 = 1;
      wire.offset2 = uint64_t{1} << 40;
      wire.size2 = 1 << 30;
      memcpy(base + kDataStart, &wire, sizeof wire);
    } else {
      reply.textOffset = uint64_t{1} << 40;
      reply.textLength = 1 << 20;
    }
    control->reply = reply;
    control->replySeq.store(control->requestSeq.load());
    wake(3);
    for (;;) pause();
  }
  return fault_answer_two(block, resultCol);
}
}
