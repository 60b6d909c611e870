// Program listings (see rxdump.h). Tested by tests/search/rxencode_test.cpp.
#include "search/rxdump.h"

#include <cstdio>

#include "search/literal.h"

namespace {

// Turns a compiled program into text, one line per instruction. dump_regex walks the instruction
// array and lets the show kind in the opcode table decide how op1, op2, op3, min and max are read,
// since the same field holds a byte, a pointer or a number depending on the opcode. The small
// helpers append to one string, and instruction pointers are printed as indices, so a listing does
// not depend on addresses.
void put_byte(std::string& out, unsigned b) {
  char buf[8];
  if (b > ' ' && b < 127 && b != '\'' && b != '\\' && b != '"')
    std::snprintf(buf, sizeof buf, "%c", b);
  else
    std::snprintf(buf, sizeof buf, "\\x%02x", b);
  out += buf;
}

void put_text(std::string& out, const unsigned char* s, intptr_t len) {
  out += " \"";
  for (intptr_t i = 0; i < len; i++) put_byte(out, s[i]);
  out += "\"";
}

// Members as ranges; member(b) decides.
template <typename Member>
void put_members(std::string& out, Member member) {
  // Runs are joined: the members a, b, c and x print as [a-cx], while a run of just two, a and b,
  // prints as [ab] with no dash.
  out += " [";
  for (int b = 0; b < 256; b++) {
    if (!member(b)) continue;
    int e = b;
    while (e + 1 < 256 && member(e + 1)) e++;
    put_byte(out, static_cast<unsigned>(b));
    if (e > b) {
      if (e > b + 1) out += "-";
      put_byte(out, static_cast<unsigned>(e));
    }
    b = e;
  }
  out += "]";
}

void put_number(std::string& out, const char* name, long long v) {
  char buf[48];
  if (v == RX_UNBOUNDED)
    std::snprintf(buf, sizeof buf, " %s=inf", name);
  else
    std::snprintf(buf, sizeof buf, " %s=%lld", name, v);
  out += buf;
}

long long index_of(const RegexProgram* p, const RegexItem* target) {
  // The shared fail item lies outside the instruction array, so subtracting start from it would be
  // meaningless; it and null print as -1.
  if (target == &rx_fail_item || target == nullptr) return -1;
  return target - p->start;
}

void put_ref(std::string& out, const RegexProgram* p, intptr_t ref) {
  char buf[32];
  std::snprintf(buf, sizeof buf, " @%lld", index_of(p, reinterpret_cast<const RegexItem*>(ref)));
  out += buf;
}

}  // namespace

const char* regex_opcode_name(uint32_t opcode) {
  return regex_op(opcode).name;
}

std::string dump_regex(const RegexProgram* program) {
  std::string out;
  for (int32_t i = 0; i < program->len; i++) {
    const RegexItem& ins = program->start[i];
    char head[64];
    std::snprintf(head, sizeof head, "%d %s", i, regex_opcode_name(ins.opcode));
    out += head;
    // A set is one bit plane of a 256-byte table: op1 points at the table and op2 is the mask that
    // picks the plane.
    auto table_set = [&](int b) {
      return (reinterpret_cast<const unsigned char*>(ins.op1)[b] &
              static_cast<unsigned char>(ins.op2)) != 0;
    };
    // In a skip table a zero entry marks a member and other bytes hold a distance to move on, so
    // the zeros are what gets listed.
    auto zero_entries = [&](int b) { return reinterpret_cast<const int32_t*>(ins.op1)[b] == 0; };
    auto byte = [&] {
      out += " '";
      put_byte(out, static_cast<unsigned>(ins.op1));
      out += "'";
    };
    switch (regex_op(ins.opcode).show) {
      case RX_SHOW_NONE:
        break;
      case RX_SHOW_BYTE:
        byte();
        break;
      case RX_SHOW_BYTE_MAX:
        byte();
        put_number(out, "max", ins.max);
        break;
      case RX_SHOW_SET:
        put_members(out, table_set);
        break;
      case RX_SHOW_SET_MAX:
        put_members(out, table_set);
        put_number(out, "max", ins.max);
        break;
      case RX_SHOW_TEXT:
        put_text(out, reinterpret_cast<const unsigned char*>(ins.op1), ins.op3);
        break;
      case RX_SHOW_LITERAL:
        // The length comes from max, where emit_scan stores it, not from the pattern record.
        put_text(out, reinterpret_cast<const LiteralPattern*>(ins.op1)->pattern, ins.max);
        break;
      case RX_SHOW_TABLE:
        put_members(out, zero_entries);
        put_number(out, "min", ins.min);
        break;
      case RX_SHOW_MIN_MAX:
        put_number(out, "min", ins.min);
        put_number(out, "max", ins.max);
        break;
      case RX_SHOW_BYTE_MIN_MAX:
        byte();
        put_number(out, "min", ins.min);
        put_number(out, "max", ins.max);
        break;
      case RX_SHOW_REPEAT:
        put_number(out, "distance", ins.op2);
        put_number(out, "len", ins.op3);
        break;
      case RX_SHOW_BACKREF:
        put_ref(out, program, ins.op1);
        put_number(out, "group", ins.op2);
        put_number(out, "max", ins.max);
        break;
      case RX_SHOW_REF:
        put_ref(out, program, ins.op1);
        break;
      case RX_SHOW_MAX:
        put_number(out, "max", ins.max);
        break;
      case RX_SHOW_FILE:
        if (ins.op1) out += " file";
        break;
    }
    char tail[32];
    std::snprintf(tail, sizeof tail, " fail=%lld\n", index_of(program, ins.fail));
    out += tail;
  }
  return out;
}
