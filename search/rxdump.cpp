// Program listings (see rxdump.h). Tested by tests/search/rxencode_test.cpp.
#include "search/rxdump.h"

#include <cstdio>

#include "search/literal.h"

namespace {

// Renders a program as text by walking its instructions in order and choosing the operand format
// from the opcode. The name table is indexed by opcode number, so its order must follow the
// numbering, and "?" fills the numbers without a name. Pointers inside operands are turned back
// into instruction indices, which keeps the listing the same from run to run. The small helpers
// append to one string that dump_regex returns.
const char* const NAMES[101] = {
    "RX_CH",
    "RX_CH_N",
    "RX_CH_RUN",
    "RX_SET",
    "RX_SET_N",
    "RX_SET_RUN",
    "RX_STR",
    "RX_STR_N",
    "RX_STR_RUN",
    "RX_SCAN_BYTE",
    "RX_SCAN_SET_SKIP",
    "?",
    "RX_SCAN_SET_RUN",
    "RX_SCAN_SET_RUN_NEXT",
    "RX_SCAN_SET",
    "RX_SCAN_LITERAL",
    "RX_BACK_CH",
    "RX_BACK_CH_N",
    "RX_BACK_CH_RUN",
    "RX_BACK_SET",
    "RX_BACK_SET_N",
    "RX_BACK_SET_RUN",
    "RX_BACK_STR",
    "RX_BACK_STR_N",
    "RX_BACK_STR_RUN",
    "RX_ANY_RUN",
    "RX_ANY_BUT_RUN",
    "RX_BACK_ANY_RUN",
    "RX_BACK_ANY_BUT_RUN",
    "RX_RUN_SLOT",
    "RX_BACKREF",
    "RX_BACKREF_EXACT",
    "RX_BACKREF_BYTE",
    "RX_BACKREF_N",
    "RX_BACKREF_RUN",
    "RX_SCAN_REPEAT",
    "RX_SCAN_REPEAT_EXACT",
    "RX_OPEN",
    "RX_CLOSE",
    "RX_CAPTURE_FIXED",
    "RX_LOOP_START",
    "RX_LOOP_END",
    "RX_LOOP_EXIT",
    "RX_LOOP_EMPTY",
    "RX_LOOP_POP",
    "RX_BACK_OPEN",
    "RX_BACK_OPEN_RESET",
    "RX_CLEAR_SAVES",
    "RX_COPY_CAPTURE",
    "RX_FRAME_RESET",
    "RX_FRAME_PUSH",
    "RX_FRAME_RESERVE",
    "RX_LOOP_UNDO",
    "RX_FRAME_RESTORE",
    "RX_BACK_CLOSE",
    "RX_BACK_SET_START",
    "RX_BACK_CAPTURE_FIXED",
    "RX_BACK_LOOP_START",
    "RX_BACK_LOOP_END",
    "RX_BACK_LOOP_EXIT",
    "RX_BACK_LOOP_EMPTY",
    "RX_BACK_LOOP_POP",
    "RX_ALT_END",
    "RX_ALT_RESTART",
    "RX_BACK_ALT_END",
    "RX_BACK_ALT_RESTART",
    "RX_ALT_DISPATCH",
    "RX_ALT_FOUND",
    "RX_ALT_FAILED",
    "RX_ALT_RESUME",
    "?",
    "?",
    "RX_LINE_START",
    "RX_LINE_END",
    "RX_WORD_BREAK",
    "RX_NOT_WORD_BREAK",
    "RX_BACK_LINE_START",
    "RX_BACK_LINE_END",
    "RX_BACK_WORD_BREAK",
    "RX_BACK_NOT_WORD_BREAK",
    "RX_SCAN_FILE_START",
    "RX_SCAN_FILE_END",
    "RX_SCAN_LINE_START",
    "RX_SCAN_LINE_END",
    "RX_SCAN_WORD_BREAK",
    "RX_SCAN_NOT_WORD_BREAK",
    "RX_SCAN_ANY",
    "RX_MATCH",
    "RX_FAIL",
    "RX_RESTART",
    "RX_GOTO",
    "RX_GOTO_BACK",
    "RX_GOTO_OR",
    "RX_SKIP",
    "RX_SET_FAIL",
    "RX_SAVE",
    "RX_GIVE_BACK",
    "RX_BACK_SAVE",
    "RX_BACK_GIVE_BACK",
    "RX_CLEAR_CAPTURE",
    "RX_CLEAR_CAPTURES",
};

// Space, quotes, the backslash and everything outside printable ASCII become a hex escape, so a
// space prints as \x20. The longest form is four characters plus the terminator, which fits the
// buffer as long as b is at most 255.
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
  out += " [";
  for (int b = 0; b < 256; b++) {
    if (!member(b)) continue;
    // e grows to the last member of the run that starts at b. A run of one prints one byte, a run
    // of two prints both without a dash, and a longer one prints its ends: a, b, c becomes a-c.
    int e = b;
    while (e + 1 < 256 && member(e + 1)) e++;
    put_byte(out, static_cast<unsigned>(b));
    if (e > b) {
      if (e > b + 1) out += "-";
      put_byte(out, static_cast<unsigned>(e));
    }
    // Continues behind the run; the loop's own increment then steps over e + 1, already known to
    // be no member or past the table.
    b = e;
  }
  out += "]";
}

// Prints the unbounded marker as inf, so the listing does not depend on the number chosen for it.
void put_number(std::string& out, const char* name, long long v) {
  char buf[48];
  if (v == RX_UNBOUNDED)
    std::snprintf(buf, sizeof buf, " %s=inf", name);
  else
    std::snprintf(buf, sizeof buf, " %s=%lld", name, v);
  out += buf;
}

// Gives -1 both for the common fail item, which lies outside the program's array, and for a null
// link; subtracting start from either would be meaningless.
long long index_of(const RegexProgram* p, const RegexItem* target) {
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
  // The number is unsigned, so one upper bound is enough to keep the index inside the 101 names.
  return opcode <= 100 ? NAMES[opcode] : "?";
}

std::string dump_regex(const RegexProgram* program) {
  std::string out;
  // Stops at len, so the extra slot that the encoder puts behind the last instruction is not
  // listed.
  for (int32_t i = 0; i < program->len; i++) {
    const RegexItem& ins = program->start[i];
    char head[64];
    std::snprintf(head, sizeof head, "%d %s", i, regex_opcode_name(ins.opcode));
    out += head;
    uint32_t op = ins.opcode;
    // A set is one bit in a table of 256 bytes: op1 points to the table and op2 is the mask that
    // picks the bit. The other bits of a byte may belong to other sets, hence the mask.
    auto table_set = [&](int b) {
      return (reinterpret_cast<const unsigned char*>(ins.op1)[b] &
              static_cast<unsigned char>(ins.op2)) != 0;
    };
    // Scan instructions for sets carry a table of 256 shifts instead of a bit plane. The encoder
    // stores 0 for a member and a positive shift for any other byte, so zero means membership.
    auto zero_entries = [&](int b) { return reinterpret_cast<const int32_t*>(ins.op1)[b] == 0; };
    switch (op) {
      case RX_CH:
      case RX_BACK_CH:
      case RX_SCAN_BYTE:
        out += " '";
        put_byte(out, static_cast<unsigned>(ins.op1));
        out += "'";
        break;
      case RX_CH_N:
      case RX_CH_RUN:
      case RX_BACK_CH_N:
      case RX_BACK_CH_RUN:
        out += " '";
        put_byte(out, static_cast<unsigned>(ins.op1));
        out += "'";
        put_number(out, "max", ins.max);
        break;
      case RX_SET:
      case RX_BACK_SET:
        put_members(out, table_set);
        break;
      case RX_SET_N:
      case RX_SET_RUN:
      case RX_BACK_SET_N:
      case RX_BACK_SET_RUN:
        put_members(out, table_set);
        put_number(out, "max", ins.max);
        break;
      case RX_STR:
      case RX_BACK_STR:
        put_text(out, reinterpret_cast<const unsigned char*>(ins.op1), ins.op3);
        break;
      case RX_SCAN_LITERAL:
        // The bytes come from the matcher's own record, while their number is read from max, where
        // the encoder stored the same length it gave to prepare_literal.
        put_text(out, reinterpret_cast<const LiteralPattern*>(ins.op1)->pattern, ins.max);
        break;
      case RX_SCAN_SET_SKIP:
      case RX_SCAN_SET_RUN:
      case RX_SCAN_SET_RUN_NEXT:
      case RX_SCAN_SET:
        put_members(out, zero_entries);
        put_number(out, "min", ins.min);
        break;
      case RX_ANY_RUN:
      case RX_BACK_ANY_RUN:
        put_number(out, "min", ins.min);
        put_number(out, "max", ins.max);
        break;
      case RX_ANY_BUT_RUN:
      case RX_BACK_ANY_BUT_RUN:
        out += " '";
        put_byte(out, static_cast<unsigned>(ins.op1));
        out += "'";
        put_number(out, "min", ins.min);
        put_number(out, "max", ins.max);
        break;
      case RX_SCAN_REPEAT:
      case RX_SCAN_REPEAT_EXACT:
        put_number(out, "distance", ins.op2);
        put_number(out, "len", ins.op3);
        break;
      case RX_BACKREF:
      case RX_BACKREF_EXACT:
      case RX_BACKREF_BYTE:
      case RX_BACKREF_N:
      case RX_BACKREF_RUN:
        // op1 points to the instruction that holds the group's capture, so it prints as an index
        // such as @7, followed by the group number.
        put_ref(out, program, ins.op1);
        put_number(out, "group", ins.op2);
        put_number(out, "max", ins.max);
        break;
      case RX_OPEN:
      case RX_BACK_OPEN:
      case RX_BACK_CLOSE:
      case RX_ALT_END:
      case RX_ALT_RESTART:
      case RX_BACK_ALT_END:
      case RX_BACK_ALT_RESTART:
      case RX_SET_FAIL:
      case RX_CLEAR_CAPTURE:
        put_ref(out, program, ins.op1);
        break;
      case RX_CAPTURE_FIXED:
      case RX_BACK_CAPTURE_FIXED:
      case RX_CLEAR_CAPTURES:
        put_number(out, "max", ins.max);
        break;
      case RX_LOOP_START:
      case RX_BACK_LOOP_START:
        put_number(out, "min", ins.min);
        put_number(out, "max", ins.max);
        break;
      case RX_LINE_START:
      case RX_LINE_END:
      case RX_BACK_LINE_START:
      case RX_BACK_LINE_END:
        // op1 is nonzero when the test holds at the file's edges and not at each line's.
        if (ins.op1) out += " file";
        break;
    }
    char tail[32];
    // Every line ends with the fail target; -1 means that no instruction is left to retry.
    std::snprintf(tail, sizeof tail, " fail=%lld\n", index_of(program, ins.fail));
    out += tail;
  }
  return out;
}
