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

// Turns pattern text into a runnable program and later takes it apart. Parsing fills the zeroed
// record's work tables, and encoding turns those into instructions and drops the tables. The skip
// cap has to be stored between the two steps, because the encoder reads it when it prepares a
// literal search.
int32_t compile_regex(Messages& m, RegexProgram* program, char* text, const CaseTables& cases,
                      const WordTable& words, uint32_t skip_cap) {
  std::memset(program, 0, sizeof *program);
  int32_t result = parse_regex(m, program, text, cases, words);
  if (result < 0) return -1;
  program->work->skip_cap = skip_cap;
  encode_regex(program);
  return result;
}

void free_regex_program(RegexProgram* program) {
  if (program->work) free_regex_work(program, true);
  for (int32_t i = 0; i < program->len; i++) {
    RegexItem& ins = program->start[i];
    // Several instructions can point at one set plane or table; just one of them lacks the shared
    // mark, and it alone frees the memory. Without this skip the same block would be freed twice.
    if (ins.type & RX_KIND_SHARED) continue;
    uint32_t flags = regex_op(ins.opcode).flags;
    if (flags & (RX_OP_OWNS_TABLE | RX_OP_OWNS_LIST)) std::free(reinterpret_cast<void*>(ins.op1));
    if (flags & RX_OP_OWNS_LITERAL) {
      LiteralPattern* lp = reinterpret_cast<LiteralPattern*>(ins.op1);
      free_literal(lp);
      std::free(lp);
      std::free(reinterpret_cast<void*>(ins.op2));
    }
    if (flags & RX_OP_OWNS_SET)
      free_char_set(
          CharSet{reinterpret_cast<unsigned char*>(ins.op1), static_cast<unsigned char>(ins.op2)});
  }
  delete[] program->loops;
  delete[] program->blocks;
  std::free(program->memo_kind);
  std::free(program->start);
  std::free(program->groups);
  std::memset(program, 0, sizeof *program);
}
