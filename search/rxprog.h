// The compiled regular expression: the instruction record (also the parse item), the fixed
// opcode numbers, the program record and its release. Tested by tests/search/rxencode_test.cpp.
#ifndef SVL_SEARCH_RXPROG_H
#define SVL_SEARCH_RXPROG_H

#include <cstdint>

#include "base/common.h"

// Kind bits of RegexItem::type. The low two bits hold the atom type.
enum : uint32_t {
  RX_KIND_CH = 1,    // one byte
  RX_KIND_SET = 2,   // a character set
  RX_KIND_STR = 3,   // a run of literal bytes
  RX_KIND_ATOM = 3,  // mask of the atom type
  RX_KIND_BACKREF = 0x04,
  RX_KIND_ASSERT = 0x08,
  RX_KIND_OPEN = 0x10,
  RX_KIND_CLOSE = 0x20,
  RX_KIND_BAR = 0x40,
  RX_KIND_BACKWARD = 0x80,  // instruction of the part matched right to left
  RX_KIND_LINK_SHIFT = 8,   // bits 8-15: how the encoder linked the fail target
  RX_KIND_SHARED = 0x800,   // shares its operands with another instruction: never freed here
};

// Opcodes; the numbers are fixed. F forward position, B backward position, S scan position.
enum RegexOpcode : uint32_t {
  RX_CH = 0,                    // fold(text[F]) equals the byte, F+1
  RX_CH_N = 1,                  // max bytes equal to the byte
  RX_CH_RUN = 2,                // up to max equal bytes; least F kept in fail
  RX_SET = 3,                   // one set member (op1 table, op2 bit)
  RX_SET_N = 4,                 // max set members
  RX_SET_RUN = 5,               // up to max set members; least F kept in fail
  RX_STR = 6,                   // the string op1, length op3, through fold
  RX_STR_N = 7,                 // reserved, never produced
  RX_STR_RUN = 8,               // reserved, never produced
  RX_SCAN_BYTE = 9,             // scan: byte search for the byte
  RX_SCAN_SET_SKIP = 10,        // scan: min consecutive members, integer skip table
  RX_SCAN_SET_RUN = 12,         // scan: min consecutive members, probing every min-th byte
  RX_SCAN_SET_RUN_NEXT = 13,    // as 12 for later candidates, extending the run by one
  RX_SCAN_SET = 14,             // scan: next byte whose table entry is zero
  RX_SCAN_LITERAL = 15,         // scan: find_literal with op1; found text is max bytes
  RX_BACK_CH = 16,              // backward one byte
  RX_BACK_CH_N = 17,            // backward max equal bytes
  RX_BACK_CH_RUN = 18,          // backward up to max equal bytes; greatest B kept in fail
  RX_BACK_SET = 19,             // backward one set member
  RX_BACK_SET_N = 20,           // backward max set members
  RX_BACK_SET_RUN = 21,         // backward up to max set members
  RX_BACK_STR = 22,             // backward: the string ends at B
  RX_BACK_STR_N = 23,           // reserved, never produced
  RX_BACK_STR_RUN = 24,         // reserved, never produced
  RX_ANY_RUN = 25,              // any bytes, min to max; least F into the next slot
  RX_ANY_BUT_RUN = 26,          // as 25, stopping before the byte op1
  RX_BACK_ANY_RUN = 27,         // backward form of 25
  RX_BACK_ANY_BUT_RUN = 28,     // backward form of 26
  RX_RUN_SLOT = 29,             // never executed: holds the saved limit of 25-28
  RX_BACKREF = 30,              // the capture held by instruction op1, through fold
  RX_BACKREF_EXACT = 31,        // as 30, byte-exact
  RX_BACKREF_BYTE = 32,         // as 30 for a one-byte capture
  RX_BACKREF_N = 33,            // the capture max times
  RX_BACKREF_RUN = 34,          // up to max copies of the capture; least F kept in fail
  RX_SCAN_REPEAT = 35,          // scan: op3 bytes at S equal op3 bytes at S + op2
  RX_SCAN_REPEAT_EXACT = 36,    // as 35, byte-exact
  RX_OPEN = 37,                 // capture start of the group held at fail becomes F
  RX_CLOSE = 38,                // own capture end becomes F
  RX_CAPTURE_FIXED = 39,        // own capture becomes [F - max, F)
  RX_LOOP_START = 40,           // repeated group: reset count, first frame
  RX_LOOP_END = 41,             // iteration done: save the frame, count, loop or leave
  RX_LOOP_EXIT = 42,            // an iteration failed: leave with the last whole one or fail
  RX_LOOP_EMPTY = 43,           // an empty iteration leaves the loop
  RX_LOOP_POP = 44,             // retry the last iteration's choices, one fewer iteration
  RX_BACK_OPEN = 45,            // capture start of the group held at fail becomes B
  RX_BACK_OPEN_RESET = 46,      // that group's capture becomes [B, B)
  RX_CLEAR_SAVES = 47,          // clear a capture-save array
  RX_COPY_CAPTURE = 48,         // copy the capture held at fail into instruction op1
  RX_FRAME_RESET = 49,          // clear the frame index of a nested loop
  RX_FRAME_PUSH = 50,           // advance a nested loop's frame stack by one frame
  RX_FRAME_RESERVE = 51,        // reserve a frame of the loop named in fail
  RX_LOOP_UNDO = 52,            // take one iteration off a loop end's count
  RX_FRAME_RESTORE = 53,        // restore the captures of the current frame
  RX_BACK_CLOSE = 54,           // capture end of the group held at fail becomes B
  RX_BACK_SET_START = 55,       // own capture start becomes B
  RX_BACK_CAPTURE_FIXED = 56,   // own capture becomes [B, B + max)
  RX_BACK_LOOP_START = 57,      // backward form of 40
  RX_BACK_LOOP_END = 58,        // backward form of 41
  RX_BACK_LOOP_EXIT = 59,       // backward form of 42
  RX_BACK_LOOP_EMPTY = 60,      // backward form of 43
  RX_BACK_LOOP_POP = 61,        // backward form of 44
  RX_ALT_END = 62,              // end of an alternative: capture end F, leave the group
  RX_ALT_RESTART = 63,          // next alternative: F becomes the group's start
  RX_BACK_ALT_END = 64,         // backward form of 62 (capture start B)
  RX_BACK_ALT_RESTART = 65,     // backward form of 63 (B becomes the group's end)
  RX_ALT_DISPATCH = 66,         // alternation block: start or resume the sub-programs
  RX_ALT_FOUND = 67,            // a sub-program matched: keep it, run the next or choose
  RX_ALT_FAILED = 68,           // a sub-program found nothing: mark it, next or choose
  RX_ALT_RESUME = 69,           // continue the current sub-program where it left off
  RX_LINE_START = 72,           // ^ at F
  RX_LINE_END = 73,             // $ at F (a carriage return before a line feed is taken)
  RX_WORD_BREAK = 74,           // \b at F
  RX_NOT_WORD_BREAK = 75,       // \B at F
  RX_BACK_LINE_START = 76,      // ^ at B
  RX_BACK_LINE_END = 77,        // $ at B
  RX_BACK_WORD_BREAK = 78,      // \b at B
  RX_BACK_NOT_WORD_BREAK = 79,  // \B at B
  RX_SCAN_FILE_START = 80,      // scan: only the start of the file
  RX_SCAN_FILE_END = 81,        // scan: only the end of the file
  RX_SCAN_LINE_START = 82,      // scan: next line start
  RX_SCAN_LINE_END = 83,        // scan: next line end
  RX_SCAN_WORD_BREAK = 84,      // scan: next word break
  RX_SCAN_NOT_WORD_BREAK = 85,  // scan: next position that is not a word break
  RX_SCAN_ANY = 86,             // scan: every position in turn
  RX_MATCH = 87,                // success: the match is [B, F)
  RX_FAIL = 88,                 // nothing (more): window end + 1
  RX_RESTART = 89,              // F becomes B
  RX_GOTO = 90,                 // continue at fail
  RX_GOTO_BACK = 91,            // continue min instructions before fail
  RX_GOTO_OR = 92,              // continue at fail, or at op1 when fail is null
  RX_SKIP = 93,                 // skip the next instruction
  RX_SET_FAIL = 94,             // copy own fail into the fail of instruction op1
  RX_SAVE = 95,                 // forward give-back point: keep least F, F and B
  RX_GIVE_BACK = 96,            // reached on failure: one byte less, or fail
  RX_BACK_SAVE = 97,            // backward form of 95
  RX_BACK_GIVE_BACK = 98,       // backward form of 96
  RX_CLEAR_CAPTURE = 99,        // clear the capture held at fail
  RX_CLEAR_CAPTURES = 100,      // clear the captures of the max groups listed in op1
};

// Assertion codes of parse items (shared with the opcodes above).
enum : uint32_t {
  RX_ASSERT_FILE_START = 70,  // \A
  RX_ASSERT_FILE_END = 71,    // \Z
  RX_ASSERT_LINE_START = 72,  // ^
  RX_ASSERT_LINE_END = 73,    // $
  RX_ASSERT_WORD = 74,        // \b
  RX_ASSERT_NOT_WORD = 75,    // \B
};

// The "no upper bound" figure of repeat counts and length bounds.
constexpr int32_t RX_UNBOUNDED = 2147483647;

// One parse item, and later one instruction. Operands are wide enough for pointers and
// text positions; while encoding, fail_i and instruction references hold indices. A program's
// instructions never change once encoded: what a search changes lives in its RegexSearch,
// at the index `state` (rxstate.h).
struct RegexItem {
  uint32_t type;          // kind bits
  uint32_t opcode;        // instruction; for an assertion parse item, which assertion
  int32_t min;            // minimum count, or operand
  int32_t max;            // maximum count or byte length, or operand
  intptr_t op1;           // byte, pointer, position or index
  intptr_t op2;           // set bit, string end, position or index
  intptr_t op3;           // string length, position or count
  int32_t group;          // parse item: innermost group (the opened group for a group open)
  int32_t fail_i;         // encoding: index of the fail target, -1 for RX_FAIL
  const RegexItem* fail;  // running: where to continue on failure
  int32_t state;          // index of this instruction's state in a search; -1 for none
};

// What a search keeps for an instruction (the array `state` indexes into).
enum RegexStateKind : uint8_t {
  RX_STATE_NONE,
  RX_STATE_CAPTURE,  // a capture holder: start, end and where the group's attempt began
  RX_STATE_MARK,     // a greedy run: the cursor it started from
  RX_STATE_SAVE,     // a give-back point: least cursor, cursor, other side
};

// How a listing shows the operands.
enum RegexShow : uint8_t {
  RX_SHOW_NONE,
  RX_SHOW_BYTE,          // 'b'
  RX_SHOW_BYTE_MAX,      // 'b' max=n
  RX_SHOW_SET,           // [members]
  RX_SHOW_SET_MAX,       // [members] max=n
  RX_SHOW_TEXT,          // "string" (op1, length op3)
  RX_SHOW_LITERAL,       // "string" of the LiteralPattern in op1
  RX_SHOW_TABLE,         // [bytes with a zero entry] min=k
  RX_SHOW_MIN_MAX,       // min=m max=n
  RX_SHOW_BYTE_MIN_MAX,  // 'b' min=m max=n
  RX_SHOW_REPEAT,        // distance=k len=n
  RX_SHOW_BACKREF,       // @holder group=g max=n
  RX_SHOW_REF,           // @instruction
  RX_SHOW_MAX,           // max=n
  RX_SHOW_FILE,          // "file" when only the file's edge counts
};

// Property bits of an opcode.
enum : uint32_t {
  RX_OP_VALID = 0x01,         // produced by the encoder
  RX_OP_REF = 0x02,           // op1 names another instruction
  RX_OP_OWNS_TABLE = 0x04,    // op1 is an allocated table the program frees
  RX_OP_OWNS_LITERAL = 0x08,  // op1 a LiteralPattern, op2 its allocated bytes (or null)
  RX_OP_OWNS_SET = 0x10,      // op1 and op2 are a set plane (CharSet table and bit)
  RX_OP_OWNS_LIST = 0x20,     // op1 is an allocated array of instruction pointers
  RX_OP_BACKREF = 0x40,       // compares against a capture: the search may be exponential
  RX_OP_MEMO_RUN = 0x80,      // a greedy forward run whose stopping place the memo keeps
  RX_OP_PLAIN = 0x100,        // forward step depending on F alone that may fail
  RX_OP_PLAIN_SURE = 0x200,   // forward step depending on F alone that never fails
  RX_OP_PAIRED = 0x400,       // takes the following slot too (the any-runs)
  RX_OP_BACKWARD = 0x800,     // runs right to left, on the part before the anchor
};

// The properties of one opcode, described once for the encoder, the matcher, the release
// and the listings.
struct RegexOpInfo {
  const char* name;
  uint32_t flags;
  RegexStateKind state;
  RegexShow show;
};
constexpr uint32_t RX_OPCODE_COUNT = 101;
extern const RegexOpInfo rx_op_info[RX_OPCODE_COUNT];
inline const RegexOpInfo& regex_op(uint32_t opcode) {
  return rx_op_info[opcode < RX_OPCODE_COUNT ? opcode : 11];  // 11 is no opcode
}

struct RegexWork;       // parse and analysis tables, only while compiling
struct RegexLoopInfo;   // rxstate.h
struct RegexBlockInfo;  // rxstate.h
struct WordTable;       // search/charset.h

struct RegexProgram {
  RegexItem* start;          // the instructions
  int32_t len;               // number of instructions
  const RegexItem** groups;  // groups[g] is the capture holder of group g; null without groups
  int32_t group_count;       // groups, group 0 not counted
  RegexWork* work;           // only while compiling
  const CaseTables* cases;   // the case maps it was compiled with (not owned)
  const WordTable* words;    // the word table of \w, \b and \B (not owned)
  // The shape of a search's state (rxstate.h), and what the matcher's memo may keep.
  int32_t capture_count, mark_count, save_count;
  RegexLoopInfo* loops;
  int32_t loop_count;
  RegexBlockInfo* blocks;
  int32_t block_count;
  uint8_t* memo_kind;  // per instruction, RX_MEMO_*
  bool has_backref;    // exponential in the worst case: the step budget applies
  int32_t min_len;     // the shortest match (without backreferences)
};

// The one instruction outside every program that every -1 link points to.
extern const RegexItem rx_fail_item;

#endif
