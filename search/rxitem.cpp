// Release of the parse tables of an expression being compiled.
// Tested by tests/search/rxparse_test.cpp.
#include "search/rxitem.h"

#include <cstdlib>

#include "search/charset.h"

void free_regex_work(RegexProgram* program, bool free_sets) {
  RegexWork* w = program->work;
  if (!w) return;
  if (free_sets)
    for (int32_t i = 0; i < w->item_count; i++)
      if ((w->items[i].type & RX_KIND_ATOM) == RX_KIND_SET && !(w->items[i].type & RX_KIND_SHARED))
        free_char_set(CharSet{reinterpret_cast<unsigned char*>(w->items[i].op1),
                              static_cast<unsigned char>(w->items[i].op2)});
  std::free(w->items);
  std::free(w->groups);
  std::free(w->alts);
  std::free(w);
  program->work = nullptr;
}
