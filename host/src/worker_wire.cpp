#include "worker_wire.h"

#include <cstdlib>
#include <cstring>

namespace udfhost::wire {

BlockLayout layOutBlock(const SUdfDataBlock &block, const SUdfColumn &result) {
  size_t columns = block.numOfCols > 0 ? static_cast<size_t>(block.numOfCols) : 0;
  size_t at = align8(kDataStart + sizeof(RequestHead) + columns * sizeof(WireColumn));
  BlockLayout layout{{}, std::vector<WireColumn>(columns), 0};
  for (size_t j = 0; j < columns; ++j) {
    const SUdfColumn &c = *block.udfCols[j];
    layout.wires[j] = describe(c);
    at = placeBuffers(layout.wires[j], at, carried1(c), carried2(c, false));
  }
  layout.head = RequestHead{block.numOfRows, block.numOfCols, describe(result)};
  layout.end = placeBuffers(layout.head.result, at, carried1(result), carried2(result, true));
  return layout;
}

void writeBlock(char *base, const BlockLayout &layout, const SUdfDataBlock &block, const SUdfColumn &result) {
  const RequestHead &head = layout.head;
  const std::vector<WireColumn> &wires = layout.wires;
  size_t columns = wires.size();
  std::memcpy(base + kDataStart, &head, sizeof head);
  if (columns) std::memcpy(base + kDataStart + sizeof head, wires.data(), columns * sizeof(WireColumn));
  for (size_t j = 0; j < columns; ++j) {
    const SUdfColumn &c = *block.udfCols[j];
    if (wires[j].size1) std::memcpy(base + wires[j].offset1, buffer1(c), wires[j].size1);
    if (wires[j].size2) std::memcpy(base + wires[j].offset2, buffer2(c), wires[j].size2);
  }
  if (head.result.size1) std::memcpy(base + head.result.offset1, buffer1(result), head.result.size1);
  if (head.result.size2) std::memcpy(base + head.result.offset2, buffer2(result), head.result.size2);
}

void readArguments(char *base, const RequestHead &head, SUdfColumn *arguments, SUdfColumn **udfCols) {
  const WireColumn *wires = reinterpret_cast<const WireColumn *>(base + kDataStart + sizeof(RequestHead));
  size_t columns = static_cast<size_t>(head.numOfCols);
  for (size_t j = 0; j < columns; ++j) {
    arguments[j] = record(wires[j]);
    setBuffers(arguments[j], wires[j].present & 1 ? base + wires[j].offset1 : nullptr,
               wires[j].present & 2 ? base + wires[j].offset2 : nullptr);
    udfCols[j] = &arguments[j];
  }
}

SUdfColumn readResultIntoHeap(const char *base, const WireColumn &wire) {
  // Room past the end for guard bytes (see udfhost_fault_watch).
  constexpr size_t kSlack = 16;
  SUdfColumn result = record(wire);
  char *b1 = nullptr, *b2 = nullptr;
  if (wire.present & 1) {
    b1 = static_cast<char *>(std::malloc(wire.size1 + kSlack));
    if (b1) std::memcpy(b1, base + wire.offset1, wire.size1);
  }
  if (wire.present & 2) {
    b2 = static_cast<char *>(std::malloc(wire.size2 + kSlack));
    if (b2) std::memcpy(b2, base + wire.offset2, wire.size2);
  }
  setBuffers(result, b1, b2);
  return result;
}

void writeResult(char *base, const WireColumn &wire, const char *b1, const char *b2) {
  std::memcpy(base + kDataStart, &wire, sizeof wire);
  if (wire.size1) std::memcpy(base + wire.offset1, b1, wire.size1);
  if (wire.size2) std::memcpy(base + wire.offset2, b2, wire.size2);
}

namespace {

// [offset, offset + size) inside [0, limit), without overflow.
bool inside(uint64_t offset, uint64_t size, uint64_t limit) { return offset <= limit && size <= limit - offset; }

}  // namespace

std::string replyFault(const ReplyMsg &reply, uint64_t fileSize) {
  if (reply.areaSize < kDataStart + sizeof(WireColumn) || reply.areaSize > fileSize) {
    return "its shared area's size (" + std::to_string(reply.areaSize) + " bytes) is not that of the area (" +
           std::to_string(fileSize) + ")";
  }
  if (reply.kind < kReplyReturned || reply.kind > kReplyUnreadable) {
    return "it is of no known kind (" + std::to_string(reply.kind) + ")";
  }
  if (!inside(reply.textOffset, reply.textLength, reply.areaSize)) {
    return "its text lies outside the shared area";
  }
  return {};
}

std::string resultFault(const WireColumn &wire, uint64_t areaSize) {
  // The sizes carried are those the worker derives from the record; the
  // record's lengths then describe buffers of exactly that size here.
  int32_t n2 = var(wire.type) ? wire.len3 : wire.len2;
  uint64_t want1 = (wire.present & 1) && wire.len1 > 0 ? static_cast<uint64_t>(wire.len1) : 0;
  uint64_t want2 = (wire.present & 2) && n2 > 0 ? static_cast<uint64_t>(n2) : 0;
  if (wire.size1 != want1 || wire.size2 != want2) return "the result's buffer sizes do not match its lengths";
  if (!inside(wire.offset1, wire.size1, areaSize) || !inside(wire.offset2, wire.size2, areaSize)) {
    return "the result's buffers lie outside the shared area";
  }
  return {};
}

WireColumn resultWire(const char *base) {
  WireColumn wire;
  std::memcpy(&wire, base + kDataStart, sizeof wire);
  return wire;
}

bool readResult(const char *base, const WireColumn &wire, SUdfColumn &result) {
  SUdfColumn copy = record(wire);
  // Through realloc() of the caller's own blocks: the column's buffers stay
  // C-heap blocks of this process.
  auto carry = [&](char *old, bool present, uint64_t offset, uint64_t size, char *&into) -> bool {
    if (!present) {
      std::free(old);
      into = nullptr;
      return true;
    }
    char *p = static_cast<char *>(std::realloc(old, size ? size : 1));
    if (p == nullptr) return false;
    if (size) std::memcpy(p, base + offset, size);
    into = p;
    return true;
  };
  char *n1 = nullptr, *n2 = nullptr;
  char *o1 = buffer1(result), *o2 = buffer2(result);
  bool ok = carry(o1, wire.present & 1, wire.offset1, wire.size1, n1);
  if (ok) {
    ok = carry(o2, wire.present & 2, wire.offset2, wire.size2, n2);
    if (!ok) n2 = o2;
  } else {
    n1 = o1;
    n2 = o2;
  }
  if (!ok) {
    setBuffers(result, n1, n2);
    return false;
  }
  setBuffers(copy, n1, n2);
  result = copy;
  return true;
}

void addLine(std::string &text, const Violation &v) {
  text += v.kind == Violation::Kind::kStructure ? 's' : v.kind == Violation::Kind::kUnusable ? 'u' : 'c';
  text += ' ';
  text += std::to_string(v.row);
  text += ' ';
  text += v.message;
  text += '\n';
}

void readLines(const std::string &text, std::vector<Violation> &into) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() < 4) continue;
    size_t space = line.find(' ', 2);
    Violation v{line[0] == 's'   ? Violation::Kind::kStructure
                : line[0] == 'u' ? Violation::Kind::kUnusable
                                 : Violation::Kind::kContract,
                static_cast<int32_t>(std::strtol(line.c_str() + 2, nullptr, 10)),
                space == std::string::npos ? std::string() : line.substr(space + 1)};
    into.push_back(std::move(v));
  }
}

}  // namespace udfhost::wire
