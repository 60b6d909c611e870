// Compiling a regular expression (parse, encode, drop the parse tables) and releasing a
// compiled program with everything its instructions own.
// Tested by tests/search/rxparse_test.cpp and tests/search/rxfind_test.cpp.
#include "search/rxcompile.h"

#include <cstdlib>
#include <cstring>

#include "search/charset.h"
#include "search/literal.h"
#include "search/rxencode.h"
#include "search/rxitem.h"
#include "search/rxparse.h"
#include "search/rxstate.h"

// Turns pattern text into a runnable program and takes such a program apart again. The parser
// fills the record's work tables first, and the encoder then builds the instruction array from
// them; a parse error ends the call before the encoder runs. Release visits the instructions by
// opcode, because their operands hold owned pointers as plain integers.
int32_t compile_regex(RegexProgram* program, char* text) {
  std::memset(program, 0, sizeof *program);
  int32_t result = parse_regex(program, text);
  if (result < 0) return -1;
  encode_regex(program);
  return result;
}

void free_regex_program(RegexProgram* program) {
  if (program->work) free_regex_work(program, true);
  for (int32_t i = 0; i < program->len; i++) {
    RegexItem& ins = program->start[i];
    // A shared instruction borrows its operand: for [ab]{2,5} RX_SET_N owns the set plane and
    // RX_SET_RUN borrows it. Without this test the plane would be released twice.
    if (ins.type & RX_KIND_SHARED) continue;
    switch (ins.opcode) {
      case RX_SCAN_SET_SKIP:
      case RX_SCAN_SET_RUN:
      case RX_SCAN_SET:
        std::free(reinterpret_cast<void*>(ins.op1));
        break;
      case RX_SCAN_LITERAL: {
        LiteralPattern* lp = reinterpret_cast<LiteralPattern*>(ins.op1);
        free_literal(lp);
        std::free(lp);
        // op2 is the repeated-byte text the encoder built for a literal such as a{3}, or null when
        // the pattern bytes lie in the regex text.
        std::free(reinterpret_cast<void*>(ins.op2));
        break;
      }
      case RX_LOOP_START:
      case RX_BACK_LOOP_START: {
        RegexLoop* l = reinterpret_cast<RegexLoop*>(ins.op3);
        std::free(l->cells);
        std::free(l->links);
        std::free(l->frames);
        std::free(l->inner);
        std::free(l->reset);
        std::free(l->memo);
        std::free(l);
        break;
      }
      case RX_ALT_DISPATCH: {
        RegexAltBlock* b = reinterpret_cast<RegexAltBlock*>(ins.op1);
        for (int32_t a = 0; a < b->count; a++) {
          std::free(b->entries[a].holders);
          std::free(b->entries[a].saved);
        }
        std::free(b->entries);
        std::free(b->holders);
        std::free(b);
        break;
      }
      case RX_CLEAR_CAPTURES:
        std::free(reinterpret_cast<void*>(ins.op1));
        break;
      case RX_SET:
      case RX_SET_N:
      case RX_SET_RUN:
      case RX_BACK_SET:
      case RX_BACK_SET_N:
      case RX_BACK_SET_RUN:
        free_char_set(CharSet{reinterpret_cast<unsigned char*>(ins.op1),
                              static_cast<unsigned char>(ins.op2)});
        break;
    }
  }
  if (program->memo) std::free(program->memo->slots);
  std::free(program->memo);
  std::free(program->start);
  std::free(program->groups);
  // The zero length and null pointers make a second call on the same record harmless.
  std::memset(program, 0, sizeof *program);
}
