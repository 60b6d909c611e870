// The regex encoder (see rxencode.h). Indices stand for instructions while encoding; labels
// (refs below -1) stand for instructions not placed yet; the link pass turns both into
// pointers. Tested by tests/search/rxencode_test.cpp.
#include "search/rxencode.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/common.h"
#include "search/charfreq.h"
#include "search/charset.h"
#include "search/literal.h"
#include "search/rxitem.h"
#include "search/rxmisc.h"
#include "search/rxstate.h"

namespace {

// Turns the parse tables into a linear program that finds matches from their most selective part
// outwards. encode_regex has an anchor element chosen and a scan emitted for it, then code that
// matches leftwards and rightwards from there; when captures cannot be settled that way, a forward
// pass over the whole pattern follows. The encoding functions hand along a fail ref: each takes
// the place to go on failure and returns the one that later steps must use. Refs are plain numbers
// until link_program copies the code to its final array, so linking comes after all emitting.
constexpr int32_t NO_REF = -1;

// Instruction indices of one loop, kept until link_program builds its RegexLoopInfo: ls is the
// start, body the first instruction of the body, and le, lx and lp the end, exit and pop that
// follow the body in this order. resume is the body's last choice point.
struct LoopRec {
  int32_t ls, body, le, lx, lp, resume, group, min, max;
  bool nested;
  std::vector<int32_t> inner;  // capture holders of the groups inside
};

// One alternative of a block. first is the index of its scan code, rescan and resume are refs
// resolved at link time, and holders runs parallel to groups, one entry for each group number.
struct AltRec {
  int32_t first, rescan, resume;
  std::vector<int32_t> groups;  // group numbers inside the alternative
  std::vector<int32_t> holders;
};

struct BlockRec {
  int32_t dispatch;
  std::vector<AltRec> alts;
  std::vector<int32_t> holders;  // every group of the block
};

// State shared by the encoding functions. The vectors grow while code is emitted, so links between
// instructions, loops and blocks are held as indices rather than pointers.
struct Encoder {
  RegexWork* w;
  bool exact;
  std::vector<RegexItem> code;
  std::vector<int32_t> labels;
  std::vector<int32_t> holder;        // group -> capture holder in the pass being encoded
  std::vector<int32_t> holder_label;  // group -> label standing for a holder not placed yet
  std::vector<std::vector<int32_t>> clear_lists;
  std::vector<LoopRec> loops;
  std::vector<BlockRec> blocks;
  std::vector<bool> set_owned;  // per parse item: its set plane has an owner
  int32_t loop_depth = 0;
  bool need_rematch = false;
};

// Labels share the number space of refs: slot 0 is -2, slot 1 is -3, slot 3 is -5. Indices start
// at 0 and -1 means no ref, so the three kinds cannot collide.
int32_t new_label(Encoder& e) {
  e.labels.push_back(-1);
  return -2 - static_cast<int32_t>(e.labels.size() - 1);
}
void bind(Encoder& e, int32_t label, int32_t index) {
  e.labels[-2 - label] = index;
}
int32_t here(const Encoder& e) {
  return static_cast<int32_t>(e.code.size());
}

// Appends a zeroed instruction and returns its index; callers fill in the operands through at. The
// fail ref stays a number here and becomes a pointer in link_program.
int32_t emit(Encoder& e, uint32_t opcode, int32_t fail, bool back = false) {
  RegexItem it;
  std::memset(&it, 0, sizeof it);
  it.opcode = opcode;
  it.type = back ? static_cast<uint32_t>(RX_KIND_BACKWARD) : 0u;
  it.fail_i = fail;
  e.code.push_back(it);
  return here(e) - 1;
}

// The reference lasts only until the next emit, which may move the vector; fetch it again after
// emitting.
RegexItem& at(Encoder& e, int32_t i) {
  return e.code[i];
}

// A reference to group g's capture holder in this pass, placed or not.
int32_t holder_ref(Encoder& e, int32_t g) {
  if (e.holder[g] >= 0) return e.holder[g];
  if (e.holder_label[g] == NO_REF) e.holder_label[g] = new_label(e);
  return e.holder_label[g];
}

void set_holder(Encoder& e, int32_t g, int32_t index) {
  e.holder[g] = index;
  // Code emitted before the holder existed refers to it by label, so the label is bound now; later
  // code gets the index directly from holder_ref.
  if (e.holder_label[g] != NO_REF) bind(e, e.holder_label[g], index);
}

// Starts a new pass for these groups: their holders are placed again.
void reset_holders(Encoder& e, const std::vector<int32_t>& groups) {
  for (int32_t g : groups) {
    e.holder[g] = NO_REF;
    e.holder_label[g] = NO_REF;
  }
}

// Groups nested anywhere inside group g: numbered in the order they open, they are the
// groups opened between g's parentheses.
std::vector<int32_t> inner_groups(const RegexWork* w, int32_t g) {
  // For (a(b)(c))(d), group 1 yields 2 and 3, and the walk stops at 4, whose first item lies past
  // the end of group 1. Group 0 takes all the others.
  std::vector<int32_t> out;
  for (int32_t h = g + 1; h < w->group_count && (g == 0 || w->groups[h].first < w->groups[g].end);
       h++)
    out.push_back(h);
  return out;
}

// Clearing often comes before the groups are encoded, hence holder_ref and its labels. One group
// is stored in the instruction itself; several go into clear_lists, with the list's index in op1
// until link_program replaces it by an array of pointers that the instruction owns.
void emit_clear(Encoder& e, const std::vector<int32_t>& groups, int32_t fail) {
  if (groups.empty()) return;
  if (groups.size() == 1) {
    int32_t ref = holder_ref(e, groups[0]);
    int32_t i = emit(e, RX_CLEAR_CAPTURE, fail);
    at(e, i).op1 = ref;
    at(e, i).op2 = groups[0];
    return;
  }
  std::vector<int32_t> refs;
  for (int32_t g : groups) refs.push_back(holder_ref(e, g));
  int32_t i = emit(e, RX_CLEAR_CAPTURES, fail);
  at(e, i).op1 = static_cast<intptr_t>(e.clear_lists.size());
  at(e, i).max = static_cast<int32_t>(groups.size());
  e.clear_lists.push_back(refs);
}

// The first instruction that takes an item's set plane owns it, and later takers are marked shared
// so that free_regex_program releases it once. In [0-9]+ both the mandatory step and the run take
// the same item, and the forward pass takes it again.
void give_set(Encoder& e, RegexItem& ins, int32_t item) {
  const RegexItem& it = e.w->items[item];
  ins.op1 = it.op1;
  ins.op2 = it.op2;
  if (e.set_owned[item])
    ins.type |= RX_KIND_SHARED;
  else
    e.set_owned[item] = true;
}

int32_t count_members(const RegexItem& it) {
  return static_cast<int32_t>(set_members(&it).count());
}

// The repetitions beyond the mandatory ones: {2,5} gives 3, {4} gives 0, and an unbounded maximum
// stays unbounded.
int32_t greedy_count(int32_t min, int32_t max) {
  return max == RX_UNBOUNDED ? RX_UNBOUNDED : max - min;
}

int32_t enc_seq(Encoder& e, const RxSeq& seq, bool back, int32_t fail, const RxFollow& after);

// One atom or assertion with counts min..max.
int32_t enc_atom(Encoder& e, const RxNode& n, bool back, int32_t fail, const RxFollow& follow) {
  // Emits the m mandatory copies, then a greedy run for up to g more. The returned ref is the
  // give-back when the run may have to shrink, otherwise the incoming fail, so the caller can hand
  // it straight to the next node.
  const RegexItem& it = e.w->items[n.item];
  int32_t m = n.min, g = greedy_count(n.min, n.max);
  if (it.type & RX_KIND_ASSERT) {
    uint32_t op = it.opcode;
    int32_t file_only = 0;
    if (op == RX_ASSERT_FILE_START || op == RX_ASSERT_FILE_END) {
      // Not the anchor: tested like ^ and $ but only at the file's edges.
      op += 2;
      file_only = 1;
    }
    // Opcode numbers are used as offsets: a backward assertion lies 4 above the forward one,
    // backward characters and sets 16 above theirs, and emit_scan adds 10 for the scanning form of
    // an assertion. The opcode order must keep these distances.
    int32_t i = emit(e, back ? op + 4 : op, fail, back);
    at(e, i).op1 = file_only;
    return fail;
  }
  uint32_t kind = it.type & RX_KIND_ATOM;
  int32_t run = -1;  // the greedy instruction, if any
  bool backref_run = false;
  if (it.type & RX_KIND_BACKREF) {
    int32_t grp = static_cast<int32_t>(it.op1);
    int32_t h = holder_ref(e, grp);
    if (m >= 1) {
      // More than one mandatory copy needs the counted form. A group known to be one byte long
      // gets the byte form, and the exact form is for tables without case folding.
      uint32_t op = m > 1 ? RX_BACKREF_N
                    : (e.w->groups[grp].min_len == 1 && e.w->groups[grp].max_len == 1)
                        ? RX_BACKREF_BYTE
                        : (e.exact ? RX_BACKREF_EXACT : RX_BACKREF);
      int32_t i = emit(e, op, fail);
      at(e, i).op1 = h;
      at(e, i).op2 = grp;
      at(e, i).max = m;
    }
    if (g > 0) {
      run = emit(e, RX_BACKREF_RUN, fail);
      at(e, run).op1 = h;
      at(e, run).op2 = grp;
      at(e, run).max = g;
      backref_run = true;
    }
  } else if (kind == RX_KIND_CH) {
    unsigned char b = e.w->cases->fold[static_cast<unsigned char>(it.op1)];
    if (m >= 1) {
      int32_t i = emit(e, (m > 1 ? RX_CH_N : RX_CH) + (back ? 16 : 0), fail, back);
      at(e, i).op1 = b;
      at(e, i).max = m;
    }
    if (g > 0) {
      run = emit(e, RX_CH_RUN + (back ? 16 : 0), fail, back);
      at(e, run).op1 = b;
      at(e, run).max = g;
    }
  } else if (kind == RX_KIND_SET) {
    if (m >= 1) {
      int32_t i = emit(e, (m > 1 ? RX_SET_N : RX_SET) + (back ? 16 : 0), fail, back);
      give_set(e, at(e, i), n.item);
      at(e, i).max = m;
    }
    if (g > 0) {
      int32_t members = count_members(it);
      if (members >= 255) {
        // Runs of any byte, or of any byte but one, go through a byte search.
        uint32_t op = members == 256 ? (back ? RX_BACK_ANY_RUN : RX_ANY_RUN)
                                     : (back ? RX_BACK_ANY_BUT_RUN : RX_ANY_BUT_RUN);
        int32_t i = emit(e, op, fail, back);
        at(e, i).min = 0;
        at(e, i).max = g;
        // With 255 members exactly one byte is missing, and op1 keeps it. The run takes no set
        // plane, so a plane that nothing else takes is released at the end of encode_regex.
        if (members == 255) {
          ByteSet s = set_members(&it);
          for (int b = 0; b < 256; b++)
            if (!s.test(b)) at(e, i).op1 = b;
        }
        run = emit(e, RX_RUN_SLOT, fail, back);
      } else {
        run = emit(e, RX_SET_RUN + (back ? 16 : 0), fail, back);
        give_set(e, at(e, run), n.item);
        at(e, run).max = g;
      }
    }
  } else {
    // A string is matched once; m and g play no part here. op1 points at bytes that encode_regex
    // has already folded in place, and the length goes into max as well as op3.
    int32_t i = emit(e, back ? RX_BACK_STR : RX_STR, fail, back);
    at(e, i).op1 = it.op1;
    at(e, i).op2 = it.op2;
    at(e, i).op3 = it.op3;
    at(e, i).max = static_cast<int32_t>(it.op3);
  }
  // Without a give-back the run keeps all it took, and a later failure goes directly to fail. The
  // save must sit right before its give-back, because mark_memo_sites recognises the two as
  // neighbours.
  if (run >= 0 && needs_give_back(e.w, n, follow)) {
    emit(e, back ? RX_BACK_SAVE : RX_SAVE, fail, back);
    int32_t gb = emit(e, back ? RX_BACK_GIVE_BACK : RX_GIVE_BACK, fail, back);
    if (backref_run) {
      at(e, gb).min = 1;  // gives back whole copies of the capture
      at(e, gb).op1 = at(e, run).op1;
    }
    return gb;
  }
  return fail;
}

// A group with alternatives; holder_group < 0 for a loop body (its capture is the loop's).
int32_t enc_alt_group(Encoder& e, const RxNode& n, int32_t holder_group, bool back, int32_t fail,
                      const RxFollow& follow) {
  // One slot, the RX_GOTO placed after all the alternatives, serves the whole group. Each
  // alternative puts its own last choice point in an RX_SET_FAIL that names the slot, so the code
  // after the group needs just one fail ref whichever alternative matched.
  int32_t slot = new_label(e);
  int32_t open = emit(e, back ? RX_BACK_CLOSE : RX_OPEN, fail, back);
  at(e, open).op1 = slot;
  std::vector<int32_t> inner = inner_groups(e.w, n.group);
  size_t count = n.alts.size();
  std::vector<int32_t> starts(count);
  for (size_t k = 1; k < count; k++) starts[k] = new_label(e);
  for (size_t k = 0; k < count; k++) {
    if (k > 0) {
      bind(e, starts[k], here(e));
      int32_t r = emit(e, back ? RX_BACK_ALT_RESTART : RX_ALT_RESTART, fail, back);
      at(e, r).op1 = slot;
    }
    emit_clear(e, inner, fail);
    // A failing alternative falls to the start of the next, and the last one leaves the group
    // through the caller's fail ref: with three alternatives the scopes are starts[1], starts[2]
    // and fail.
    int32_t scope = k + 1 < count ? starts[k + 1] : fail;
    int32_t end = enc_seq(e, n.alts[k], back, scope, follow);
    int32_t sf = emit(e, RX_SET_FAIL, end, back);
    at(e, sf).op1 = slot;
    int32_t ae = emit(e, back ? RX_BACK_ALT_END : RX_ALT_END, fail, back);
    at(e, ae).op1 = slot;
  }
  int32_t s = emit(e, RX_GOTO, fail, back);
  bind(e, slot, s);
  if (holder_group >= 0) set_holder(e, holder_group, s);
  return s;
}

int32_t enc_loop(Encoder& e, const RxNode& n, bool back, int32_t fail) {
  if (back) e.need_rematch = true;  // iteration captures are settled by a forward pass
  LoopRec rec{};
  rec.group = n.group;
  rec.min = n.min;
  rec.max = n.max;
  rec.nested = e.loop_depth > 0;
  rec.ls = emit(e, back ? RX_BACK_LOOP_START : RX_LOOP_START, fail, back);
  at(e, rec.ls).op3 = static_cast<intptr_t>(e.loops.size());
  at(e, rec.ls).min = n.min;
  at(e, rec.ls).max = n.max;
  set_holder(e, n.group, rec.ls);
  std::vector<int32_t> inner;
  for (int32_t h : inner_groups(e.w, n.group)) inner.push_back(holder_ref(e, h));
  size_t loop_index = e.loops.size();
  // The record is stored before the body is encoded, so this loop's index is settled and nested
  // loops get higher ones. It is written again at the end, through the index, because le, lx, lp
  // and resume are known only then and the vector may have moved meanwhile.
  e.loops.push_back(rec);
  rec.body = here(e);
  int32_t exit_label = new_label(e);
  RxFollow unknown;
  // The body may be followed by another iteration or by the code after the loop, so its runs are
  // encoded as if anything could come next and could fail.
  unknown.unknown = unknown.can_fail = true;
  e.loop_depth++;
  int32_t resume = n.alts.size() > 1 ? enc_alt_group(e, n, -1, back, exit_label, unknown)
                                     : enc_seq(e, n.alts[0], back, exit_label, unknown);
  e.loop_depth--;
  rec.le = emit(e, back ? RX_BACK_LOOP_END : RX_LOOP_END, fail, back);
  rec.lx = emit(e, back ? RX_BACK_LOOP_EXIT : RX_LOOP_EXIT, fail, back);
  bind(e, exit_label, rec.lx);
  rec.lp = emit(e, back ? RX_BACK_LOOP_POP : RX_LOOP_POP, fail, back);
  rec.resume = resume;
  for (int32_t i : {rec.le, rec.lx, rec.lp}) {
    at(e, i).op3 = static_cast<intptr_t>(loop_index);
    at(e, i).type |= RX_KIND_SHARED;
  }
  rec.inner = inner;
  e.loops[loop_index] = rec;
  return rec.lp;
}

int32_t enc_node(Encoder& e, const RxNode& n, bool back, int32_t fail, const RxFollow& follow) {
  if (n.group < 0) return enc_atom(e, n, back, fail, follow);
  int32_t g = n.group;
  if (n.max == 0) {
    // Never matched: the group and those inside get a holder that only clearing touches.
    std::vector<int32_t> all = inner_groups(e.w, g);
    all.insert(all.begin(), g);
    emit(e, RX_SKIP, fail);
    // The groups share this one holder, so a backreference to any of them still has an instruction
    // to link to.
    int32_t h = emit(e, RX_CLOSE, fail);
    for (int32_t x : all) set_holder(e, x, h);
    emit_clear(e, all, fail);
    return fail;
  }
  if (node_is_loop(n)) return enc_loop(e, n, back, fail);
  if (node_has_alternatives(n)) return enc_alt_group(e, n, g, back, fail, follow);
  int32_t fixed = node_fixed_length(e.w, n);
  int32_t r;
  // With a fixed length no opening instruction is needed: after the body, the other end of the
  // capture follows from the current position and that length. A group of exactly 3 bytes becomes
  // its body plus one instruction with max 3.
  if (fixed >= 0) {
    r = enc_seq(e, n.alts[0], back, fail, follow);
    int32_t h = emit(e, back ? RX_BACK_CAPTURE_FIXED : RX_CAPTURE_FIXED, fail, back);
    at(e, h).max = fixed;
    set_holder(e, g, h);
    return r;
  }
  int32_t label = new_label(e);
  int32_t o = emit(e, back ? RX_BACK_CLOSE : RX_OPEN, fail, back);
  // The opening instruction comes first but has to name the holder placed after the body, hence
  // the label.
  at(e, o).op1 = label;
  r = enc_seq(e, n.alts[0], back, fail, follow);
  int32_t h = emit(e, back ? RX_BACK_SET_START : RX_CLOSE, fail, back);
  bind(e, label, h);
  set_holder(e, g, h);
  return r;
}

int32_t enc_seq(Encoder& e, const RxSeq& seq, bool back, int32_t fail, const RxFollow& after) {
  int32_t size = static_cast<int32_t>(seq.size());
  int32_t cur = fail;
  // The entry for node i is follows[i + 2] going forwards and follows[i] going backwards. With
  // three nodes, node 0 uses entry 2 in a forward pass and entry 0 in a backward one.
  std::vector<RxFollow> follows = follows_of(e.w, seq, back, after);
  for (int32_t k = 0; k < size; k++) {
    int32_t i = back ? size - 1 - k : k;
    // Each node's result becomes the fail ref of the next, so a failure leads to the nearest
    // earlier choice point; nodes without one pass the ref through.
    cur = enc_node(e, seq[i], back, cur, follows[back ? i : i + 2]);
  }
  return cur;
}

bool any_choice_point(const Encoder& e, const RxSeq& seq, bool back, const RxFollow& after);

// True when encoding this node leaves a point that later failures back up into.
bool is_choice_point(const Encoder& e, const RxNode& n, const RxFollow& follow, bool back) {
  // Has to agree with enc_node and enc_atom: a node for which they return something other than the
  // incoming fail must be reported here. enc_anchored relies on the answer when it ignores the
  // refs they return.
  if (n.group >= 0) {
    if (node_is_loop(n) || node_has_alternatives(n)) return true;
    return n.max > 0 && any_choice_point(e, n.alts[0], back, follow);
  }
  const RegexItem& it = e.w->items[n.item];
  if (it.type & RX_KIND_ASSERT) return false;
  if ((it.type & RX_KIND_ATOM) == RX_KIND_STR) return false;
  return n.max > n.min && needs_give_back(e.w, n, follow);
}

bool any_choice_point(const Encoder& e, const RxSeq& seq, bool back, const RxFollow& after) {
  int32_t size = static_cast<int32_t>(seq.size());
  std::vector<RxFollow> follows = follows_of(e.w, seq, back, after);
  for (int32_t i = 0; i < size; i++)
    if (is_choice_point(e, seq[i], follows[back ? i : i + 2], back)) return true;
  return false;
}

bool refers_to_any(const RegexWork* w, const RxSeq& seq, const std::vector<int32_t>& groups) {
  for (const RxNode& n : seq) {
    // A group's items lie in one stretch from its own item to its end, so references nested inside
    // it are found too. A lone atom is a stretch of one.
    int32_t first = n.item, last = n.group >= 0 ? w->groups[n.group].end : n.item;
    for (int32_t i = first; i <= last; i++)
      if (w->items[i].type & RX_KIND_BACKREF)
        for (int32_t g : groups)
          if (w->items[i].op1 == g) return true;
  }
  return false;
}

std::vector<int32_t> groups_of(const RegexWork* w, const RxSeq& seq) {
  std::vector<int32_t> out;
  for (const RxNode& n : seq)
    if (n.group >= 0) {
      out.push_back(n.group);
      for (int32_t h : inner_groups(w, n.group)) out.push_back(h);
    }
  return out;
}

// True when the node is or contains a repeated group and a group inside it is referenced.
bool holds_referenced_loop(const RegexWork* w, const RxNode& n) {
  if (n.group < 0) return false;
  std::vector<int32_t> groups = inner_groups(w, n.group);
  groups.push_back(n.group);
  bool repeated = node_is_loop(n);
  for (int32_t g : groups)
    if (w->groups[g].min != 1 || w->groups[g].max != 1) repeated = true;
  if (!repeated) return false;
  for (int32_t i = 0; i < w->item_count; i++)
    if (w->items[i].type & RX_KIND_BACKREF)
      for (int32_t g : groups)
        if (w->items[i].op1 == g) return true;
  return false;
}

// The anchor: the highest-scoring element that every match contains; -1 when none.
int32_t choose_anchor(const Encoder& e, const RxSeq& seq, bool allow_block) {
  int32_t size = static_cast<int32_t>(seq.size());
  // Nothing left of the anchor may need a capture that only a forward pass settles: no
  // backreference, and no repeated group whose captures a backreference reads.
  int32_t limit = size;
  for (int32_t i = 0; i < size; i++)
    if (node_has_backref(e.w, seq[i]) || holds_referenced_loop(e.w, seq[i])) {
      limit = i;
      break;
    }
  RxFollow nothing;
  std::vector<RxFollow> follows = follows_of(e.w, seq, false, nothing);
  int32_t best = -1;
  uint32_t best_score = 0;
  bool backtrack_seen = false;
  for (int32_t i = 0; i < size && i <= limit; i++) {
    const RxNode& n = seq[i];
    uint32_t s = 0;
    // The node at the limit can still serve when it is a bare backreference, since emit_scan can
    // look for it as a repeat; a group there cannot.
    bool eligible = i < limit || n.group < 0;
    if (n.group >= 0 && !allow_block) eligible = false;
    if (eligible) s = node_score(e.w, seq, i);
    // An anchor to the right of a choice point loses a third of its score: 900 counts as 600 and
    // loses to an earlier 700. The product is formed in 64 bits because doubling a 32-bit score
    // could overflow.
    if (backtrack_seen) s = static_cast<uint32_t>((static_cast<uint64_t>(s) * 2) / 3);
    // The strict test keeps the leftmost of equal scores and leaves best at -1 when no score is
    // above 0.
    if (s > best_score) {
      best_score = s;
      best = i;
    }
    if (is_choice_point(e, n, follows[i + 2], false)) backtrack_seen = true;
  }
  return best;
}

struct Anchored {
  int32_t rescan;  // where failures look for the next candidate
  int32_t resume;  // the last choice point of the whole match
};

// enc_block calls this with allow_block false, which bars groups from being the anchor, so blocks
// do not nest. outer_left and outer_right say that elements outside the sequence are matched after
// it, so its choice points may be needed again.
Anchored enc_anchored(Encoder& e, const RxSeq& seq, int32_t scan_fail, bool outer_left,
                      bool outer_right, bool allow_block);

// An alternation block: each alternative is its own anchored program; the leftmost result
// wins. Returns the instruction that retries the winner.
int32_t enc_block(Encoder& e, const std::vector<RxSeq>& alts, int32_t fail, bool outer_left,
                  bool outer_right) {
  BlockRec blk;
  // The layout is these four control instructions, then for each alternative its own scan and
  // match code ending in a jump to found. An alternative that runs out of candidates goes to
  // failed.
  blk.dispatch = emit(e, RX_ALT_DISPATCH, fail);
  int32_t failed = emit(e, RX_ALT_FAILED, fail);
  int32_t after = new_label(e);
  // The fail field serves as a forward link here: it names the first instruction past the block,
  // bound once the alternatives are placed.
  int32_t found = emit(e, RX_ALT_FOUND, after);
  int32_t resume = emit(e, RX_ALT_RESUME, fail);
  for (size_t k = 0; k < alts.size(); k++) {
    AltRec a;
    a.first = here(e);
    a.groups = groups_of(e.w, alts[k]);
    Anchored sub = enc_anchored(e, alts[k], failed, outer_left, outer_right, false);
    a.rescan = sub.rescan;
    a.resume = sub.resume;
    emit(e, RX_GOTO, found);
    // The holders are taken right after enc_anchored placed them, before any later pass can reset
    // and place them again.
    for (int32_t g : a.groups) {
      a.holders.push_back(holder_ref(e, g));
      blk.holders.push_back(holder_ref(e, g));
    }
    blk.alts.push_back(std::move(a));
  }
  bind(e, after, here(e));
  intptr_t index = static_cast<intptr_t>(e.blocks.size());
  for (int32_t i : {blk.dispatch, failed, found, resume}) at(e, i).op1 = index;
  for (int32_t i : {failed, found, resume}) at(e, i).type |= RX_KIND_SHARED;
  e.blocks.push_back(std::move(blk));
  return resume;
}

RxSeq slice(const RxSeq& seq, int32_t from, int32_t to) {
  return RxSeq(seq.begin() + from, seq.begin() + to);
}

// The scan instruction for an atom anchor; returns how many repetitions it consumed.
int32_t emit_scan(Encoder& e, const RxSeq& seq, int32_t index, int32_t fail, int32_t* rescan) {
  const RxNode& n = seq[index];
  const RegexItem& it = e.w->items[n.item];
  if (it.type & RX_KIND_ASSERT) {
    *rescan = emit(e, it.opcode + 10, fail);
    return n.max;
  }
  if (it.type & RX_KIND_BACKREF) {
    int32_t g = static_cast<int32_t>(it.op1);
    // distance runs from the start of the group to the anchor. In (abc)x\1 it adds 1 for x and 3
    // for the group, giving 4, and op3 is 3: the scan looks for 3 bytes that recur 4 bytes further
    // on. The sum holds only when these nodes have fixed lengths.
    int32_t distance = 0;
    for (int32_t j = index - 1; j >= 0; j--) {
      distance += node_fixed_length(e.w, seq[j]);
      if (seq[j].group == g) break;
    }
    *rescan = emit(e, e.exact ? RX_SCAN_REPEAT_EXACT : RX_SCAN_REPEAT, fail);
    at(e, *rescan).op2 = distance;
    at(e, *rescan).op3 = e.w->groups[g].min_len;
    // The group lies left of the anchor and is encoded after this scan, in the backward direction,
    // so a forward pass is requested to settle the captures.
    e.need_rematch = true;
    return 1;
  }
  uint32_t kind = it.type & RX_KIND_ATOM;
  if (kind == RX_KIND_SET) {
    // Members get 0 and other bytes k. For [0-9]{3} a digit maps to 0 and the rest to 3, because a
    // byte outside the set rules out each run that covers it. Repetitions beyond 1024 are left to
    // the caller.
    int32_t k = n.min < 1024 ? n.min : 1024;
    int32_t* table = static_cast<int32_t*>(xmalloc(sizeof(int32_t) * 256));
    ByteSet m = set_members(&it);
    for (int b = 0; b < 256; b++) table[b] = m.test(b) ? 0 : k;
    uint32_t score = atom_score(e.w, n);
    // The score per mandatory repetition chooses the form: 2800 with a minimum of 4 gives 700 and
    // takes the pair of run scans. The division requires n.min to be at least 1.
    if (score / static_cast<uint32_t>(n.min) < 779) {
      int32_t first = emit(e, RX_SCAN_SET_RUN, fail);
      at(e, first).op1 = reinterpret_cast<intptr_t>(table);
      at(e, first).min = k;
      // The jump target sits in the fail field. first + 3 is the instruction after the second
      // scan, so the first entry passes over that scan, and failures reach it through rescan.
      emit(e, RX_GOTO, first + 3);
      int32_t next = emit(e, RX_SCAN_SET_RUN_NEXT, fail);
      at(e, next).op1 = reinterpret_cast<intptr_t>(table);
      at(e, next).min = k;
      at(e, next).type |= RX_KIND_SHARED;
      *rescan = next;
    } else {
      *rescan = emit(e, RX_SCAN_SET_SKIP, fail);
      at(e, *rescan).op1 = reinterpret_cast<intptr_t>(table);
      at(e, *rescan).min = k;
    }
    return k;
  }
  const CaseTables& cases = *e.w->cases;
  // Only a single byte whose two case forms are equal can go to the plain byte scan. One whose
  // forms differ, or a repeated byte, is searched as a literal below.
  if (kind == RX_KIND_CH && n.min == 1 && cases.upper[it.op1] == cases.fold[it.op1]) {
    *rescan = emit(e, RX_SCAN_BYTE, fail);
    at(e, *rescan).op1 = cases.fold[static_cast<unsigned char>(it.op1)];
    return 1;
  }
  // A literal: the byte repeated, or the string.
  int32_t k = 1;
  const unsigned char* text;
  size_t len;
  char* owned = nullptr;
  if (kind == RX_KIND_CH) {
    k = n.min < 1024 ? n.min : 1024;
    unsigned char b = cases.fold[static_cast<unsigned char>(it.op1)];
    // The pattern record keeps a pointer to its text, so the repeated bytes must live as long as
    // the instruction. They are stored in op2 and released by free_regex_program; for a string
    // item op2 stays null.
    owned = str_repeat(&b, 1, static_cast<size_t>(k));
    text = reinterpret_cast<unsigned char*>(owned);
    len = static_cast<size_t>(k);
  } else {
    text = reinterpret_cast<const unsigned char*>(it.op1);
    len = static_cast<size_t>(it.op3);
  }
  LiteralPattern* lp = static_cast<LiteralPattern*>(xmalloc(sizeof(LiteralPattern)));
  prepare_literal(lp, text, len, cases, e.w->skip_cap);
  *rescan = emit(e, RX_SCAN_LITERAL, fail);
  // A short literal with a rare caseless byte is found faster by a byte search on that byte
  // than by shifts of at most its length; min holds its index + 1 (0: the literal search).
  if (len <= 4) {
    int best = -1;
    for (size_t i = 0; i < len; i++) {
      unsigned char b = text[i];
      // A byte whose case forms differ cannot be found by searching for one value, so it is passed
      // over. Of the others the least frequent wins, the earlier one on a tie; index 2 is stored
      // as 3.
      if (cases.upper[b] != cases.fold[b] || char_frequency[b] > 4) continue;
      if (best < 0 || char_frequency[b] < char_frequency[text[best]]) best = static_cast<int>(i);
    }
    at(e, *rescan).min = best + 1;
  }
  at(e, *rescan).op1 = reinterpret_cast<intptr_t>(lp);
  at(e, *rescan).op2 = reinterpret_cast<intptr_t>(owned);
  at(e, *rescan).op3 = static_cast<intptr_t>(len);
  at(e, *rescan).max = static_cast<int32_t>(len);
  return k;
}

Anchored enc_anchored(Encoder& e, const RxSeq& seq, int32_t scan_fail, bool outer_left,
                      bool outer_right, bool allow_block) {
  reset_holders(e, groups_of(e.w, seq));
  int32_t size = static_cast<int32_t>(seq.size());
  int32_t best = choose_anchor(e, seq, allow_block);
  RxFollow nothing, unknown;
  unknown.unknown = unknown.can_fail = true;
  if (best < 0) {
    // Without an anchor there is no left side: the whole sequence is encoded forwards behind the
    // scan, and its first failures go back to the scan.
    int32_t scan = emit(e, RX_SCAN_ANY, scan_fail);
    int32_t r = enc_seq(e, seq, false, scan, outer_right ? unknown : nothing);
    return Anchored{scan, r};
  }
  RxSeq left = slice(seq, 0, best), right = slice(seq, best + 1, size);
  std::vector<int32_t> left_groups = groups_of(e.w, left);
  // If the right side reads a capture from the left, another choice on the left can make the right
  // succeed. chain then sends failures of the right through the left's choice points, and the
  // unknown follow keeps give-backs there that would otherwise be left out.
  bool cross = refers_to_any(e.w, right, left_groups);
  bool chain = cross || outer_left || outer_right;
  RxFollow left_after = (outer_left || cross) ? unknown : nothing;
  RxFollow right_after = outer_right ? unknown : nothing;
  const RxNode& an = seq[best];
  if (an.group >= 0) {
    // A group whose alternatives share no anchor: a block, then what lies around it.
    int32_t resume = enc_block(e, an.alts, scan_fail, !left.empty(), !right.empty());
    int32_t label = new_label(e);
    int32_t o = emit(e, RX_BACK_OPEN, resume);
    at(e, o).op1 = label;
    int32_t h = emit(e, RX_CLOSE, resume);
    bind(e, label, h);
    set_holder(e, an.group, h);
    int32_t lr = enc_seq(e, left, true, resume, left_after);
    int32_t rr = enc_seq(e, right, false, (chain || e.need_rematch) ? lr : resume, right_after);
    return Anchored{resume, rr};
  }
  int32_t rescan;
  int32_t consumed = emit_scan(e, seq, best, scan_fail, &rescan);
  // For x{2,5} searched as the literal xx, 2 copies are consumed and 0 to 3 remain; for x{2000},
  // 1024 are consumed and exactly 976 remain.
  bool has_rest = an.max > consumed && !(e.w->items[an.item].type & RX_KIND_ASSERT);
  RxNode rest = an;
  if (has_rest) {
    rest.min = an.min > consumed ? an.min - consumed : 0;
    rest.max = an.max == RX_UNBOUNDED ? RX_UNBOUNDED : an.max - consumed;
  }
  RxFollow rest_follow = follow_of(e.w, right, 0, false, right_after);
  bool rest_choice = has_rest && is_choice_point(e, rest, rest_follow, false);
  bool backref_anchor = (e.w->items[an.item].type & RX_KIND_BACKREF) != 0;
  // Once a part can have a choice point, the parts are encoded in a fixed order, left, rest,
  // right, because a failure must lead back to a choice made before it.
  bool sequential = chain || backref_anchor || rest_choice ||
                    any_choice_point(e, left, true, left_after) ||
                    any_choice_point(e, right, false, right_after);
  if (sequential) {
    int32_t lr = enc_seq(e, left, true, rescan, left_after);
    // A forward re-match that fails must be able to retry every choice of the left side.
    int32_t cur = (chain || e.need_rematch) ? lr : rescan;
    if (has_rest) cur = enc_node(e, rest, false, cur, rest_follow);
    int32_t rr = enc_seq(e, right, false, cur, right_after);
    return Anchored{rescan, rr};
  }
  // No choice points: both sides fail straight to the scan, so order them by selectivity.
  if (has_rest) enc_node(e, rest, false, rescan, rest_follow);
  int32_t li = best - 1, ri = best + 1;
  // Each step takes the next node outwards from the anchor on the left or the right, whichever
  // scores higher, with ties going left. Within a side the order is fixed, as each node is matched
  // from where its neighbour ended.
  while (li >= 0 || ri < size) {
    bool take_right;
    if (li < 0) {
      take_right = true;
    } else if (ri >= size) {
      take_right = false;
    } else {
      uint32_t sl = node_score(e.w, seq, li), sr = node_score(e.w, seq, ri);
      take_right = sr > sl;
      const RegexItem& rit = e.w->items[seq[ri].item];
      if (take_right && seq[ri].group < 0 && (rit.type & RX_KIND_BACKREF) && e.holder[rit.op1] < 0)
        take_right = false;
    }
    if (take_right)
      enc_node(e, seq[ri++], false, rescan, nothing);
    else
      enc_node(e, seq[li--], true, rescan, nothing);
  }
  return Anchored{rescan, rescan};
}

// The three kinds of ref end here: an index points into the final array, NO_REF becomes the shared
// rx_fail_item, and a label is first looked up in its slot.
intptr_t ref_ptr(const Encoder& e, RegexItem* start, int32_t ref) {
  if (ref <= -2) ref = e.labels[-2 - ref];
  if (ref == NO_REF) return reinterpret_cast<intptr_t>(&rx_fail_item);
  if (ref < 0) fatal_error("rxencode: an instruction link was never placed");
  return reinterpret_cast<intptr_t>(start + ref);
}

const RegexItem* ref_item(const Encoder& e, RegexItem* start, int32_t ref) {
  return reinterpret_cast<const RegexItem*>(ref_ptr(e, start, ref));
}

// Marks the forward give-backs whose continuation depends on nothing but F: a straight run
// of forward atoms, assertions, captures and give-back pairs up to the match, whose failures
// all lead back to the give-back g or to a give-back inside the run before the failing step.
// Loops, alternatives, backreferences, the backward side and the re-match pass do not
// qualify. One pass from the end: for every start j, whether the run from j is plain, the
// least target among its failures that go back to an earlier give-back (g must not lie
// above it), and the one target of its other failures (which must be g itself).
void mark_memo_sites(const RegexItem* start, int32_t len, uint8_t* kind) {
  constexpr int32_t NONE = -1, MIXED = -2;
  std::vector<char> plain(static_cast<size_t>(len) + 2, 0);
  std::vector<int32_t> least(static_cast<size_t>(len) + 2, INT32_MAX);
  std::vector<int32_t> other(static_cast<size_t>(len) + 2, NONE);
  // A target outside the array, such as rx_fail_item, maps to MIXED, which equals no give-back
  // index and so disqualifies the run.
  auto index_of = [&](const RegexItem* t) {
    return t >= start && t < start + len ? static_cast<int32_t>(t - start) : MIXED;
  };
  for (int32_t j = len - 1; j >= 0; j--) {
    const RegexItem& ins = start[j];
    uint32_t flags = regex_op(ins.opcode).flags;
    if (ins.opcode == RX_MATCH) {
      plain[j] = 1;
      continue;
    }
    int32_t next, target = NONE;
    if (ins.opcode == RX_SAVE) {
      // A save and its give-back count as one step, and the target is where the give-back itself
      // fails to. min 1 marks a give-back of whole captures, which does not qualify.
      if (j + 1 >= len || start[j + 1].opcode != RX_GIVE_BACK || start[j + 1].min == 1) continue;
      next = j + 2;
      target = index_of(start[j + 1].fail);
    } else if (flags & RX_OP_PLAIN_SURE) {
      next = j + 1;
    } else if (flags & RX_OP_PLAIN) {
      next = j + ((flags & RX_OP_PAIRED) ? 2 : 1);
      target = index_of(ins.fail);
    } else {
      continue;
    }
    if (next >= len || !plain[next]) continue;
    plain[j] = 1;
    least[j] = least[next];
    other[j] = other[next];
    if (target == NONE) continue;
    // Take a run at 1, its save at 2, the give-back at 3, a character at 4 that fails to 3, and
    // the match at 5. At j = 4 the target 3 is an earlier give-back, so least[4] becomes 3; below,
    // g = 3 passes because least[4] >= 3.
    if (target >= 0 && target < j && start[target].opcode == RX_GIVE_BACK) {
      if (target < least[j]) least[j] = target;
    } else if (other[j] == NONE) {
      other[j] = target;
    } else if (other[j] != target) {
      other[j] = MIXED;
    }
  }
  // Looking at g + 1 is enough, since the arrays already sum up the whole run from there. A least
  // value below g means that some failure bypasses g and goes to an older give-back, so g stays
  // unmarked.
  for (int32_t g = 1; g + 1 < len; g++)
    if (start[g].opcode == RX_GIVE_BACK && start[g - 1].opcode == RX_SAVE && start[g].min != 1 &&
        plain[g + 1] && least[g + 1] >= g && (other[g + 1] == NONE || other[g + 1] == g))
      kind[g] = RX_MEMO_SITE;
}

void link_program(Encoder& e, RegexProgram* program) {
  int32_t len = here(e);
  // One extra slot past the end catches a pointer that runs off the program.
  RegexItem* start = static_cast<RegexItem*>(xmalloc(sizeof(RegexItem) * (len + 1)));
  // The code has its final address from here on, so pointers can be formed. The loop that follows
  // must finish before the loop, block and group tables are built, because they use the state
  // numbers it assigns.
  std::memcpy(start, e.code.data(), sizeof(RegexItem) * len);
  std::memset(&start[len], 0, sizeof(RegexItem));
  start[len].opcode = 255;
  start[len].state = -1;
  int32_t counts[3] = {0, 0, 0};  // captures, marks, saves
  for (int32_t i = 0; i < len; i++) {
    RegexItem& ins = start[i];
    const RegexOpInfo& info = regex_op(ins.opcode);
    if (ins.fail_i <= -2) ins.fail_i = e.labels[-2 - ins.fail_i];
    ins.fail = ref_item(e, start, ins.fail_i);
    // op1 holds a ref for the flagged opcodes, but a give-back has one only when enc_atom set its
    // min to 1, so that case is tested separately.
    if ((info.flags & RX_OP_REF) || (ins.opcode == RX_GIVE_BACK && ins.min == 1)) {
      int32_t r = static_cast<int32_t>(ins.op1);
      ins.op1 = ref_ptr(e, start, r);
    }
    if (info.flags & RX_OP_OWNS_LIST) {
      const std::vector<int32_t>& groups = e.clear_lists[ins.op1];
      auto** list = static_cast<const RegexItem**>(xmalloc(sizeof(RegexItem*) * groups.size()));
      for (size_t k = 0; k < groups.size(); k++) list[k] = ref_item(e, start, groups[k]);
      ins.op1 = reinterpret_cast<intptr_t>(list);
    }
    // Captures, marks and saves are numbered separately, each from 0 in code order: the second
    // capture holder gets 1 whatever marks or saves lie before it. Other instructions get -1.
    switch (info.state) {
      case RX_STATE_CAPTURE:
        ins.state = counts[0]++;
        break;
      case RX_STATE_MARK:
        ins.state = counts[1]++;
        break;
      case RX_STATE_SAVE:
        ins.state = counts[2]++;
        break;
      default:
        ins.state = -1;
    }
  }
  program->capture_count = counts[0];
  program->mark_count = counts[1];
  program->save_count = counts[2];
  auto capture_of = [&](int32_t ref) { return ref_item(e, start, ref)->state; };
  // Loops.
  program->loop_count = static_cast<int32_t>(e.loops.size());
  program->loops = program->loop_count ? new RegexLoopInfo[e.loops.size()] : nullptr;
  for (size_t k = 0; k < e.loops.size(); k++) {
    const LoopRec& r = e.loops[k];
    RegexLoopInfo& l = program->loops[k];
    l.min = r.min;
    l.max = r.max;
    l.nested = r.nested;
    l.capture = start[r.ls].state;
    l.body = &start[r.body];
    l.resume = ref_item(e, start, r.resume);
    l.after = &start[r.lp + 1];
    l.pop = &start[r.lp];
    for (int32_t ref : r.inner) l.inner.push_back(capture_of(ref));
    l.frame_captures.push_back(l.capture);
    // Collects the state slots used in the body, nested loops included, since this walks the flat
    // code from the first body instruction up to the loop end. An RX_GOTO is listed a second time
    // as a link, because inside a body it is the slot of a group with alternatives.
    for (int32_t i = r.body; i < r.le; i++) {
      const RegexItem& ins = start[i];
      switch (regex_op(ins.opcode).state) {
        case RX_STATE_CAPTURE:
          l.frame_captures.push_back(ins.state);
          if (ins.opcode == RX_GOTO) l.frame_links.push_back(ins.state);
          break;
        case RX_STATE_SAVE:
          l.frame_saves.push_back(ins.state);
          break;
        default:
          break;
      }
      if (ins.opcode == RX_LOOP_START || ins.opcode == RX_BACK_LOOP_START) {
        l.frame_loops.push_back(static_cast<int32_t>(ins.op3));
        l.reset.push_back(static_cast<int32_t>(ins.op3));
      }
    }
  }
  // This looks at the parse items, so a reference that was not encoded also turns the loop memo
  // off. program->has_backref below is set from the emitted instructions instead.
  bool has_backref = false;
  for (int32_t i = 0; i < e.w->item_count; i++)
    if (e.w->items[i].type & RX_KIND_BACKREF) has_backref = true;
  for (int32_t k = 0; k < program->loop_count; k++)
    program->loops[k].memo_on = program->loops[k].max == RX_UNBOUNDED && !has_backref;
  // Alternation blocks.
  program->block_count = static_cast<int32_t>(e.blocks.size());
  program->blocks = program->block_count ? new RegexBlockInfo[e.blocks.size()] : nullptr;
  for (size_t k = 0; k < e.blocks.size(); k++) {
    const BlockRec& br = e.blocks[k];
    RegexBlockInfo& b = program->blocks[k];
    for (const AltRec& ar : br.alts) {
      RegexAltInfo a;
      a.first = &start[ar.first];
      a.rescan = ref_item(e, start, ar.rescan);
      a.resume = ref_item(e, start, ar.resume);
      for (int32_t h : ar.holders) a.captures.push_back(capture_of(h));
      b.alts.push_back(std::move(a));
    }
    for (int32_t h : br.holders) b.captures.push_back(capture_of(h));
  }
  // What the matcher's memo may keep, per instruction.
  program->memo_kind = static_cast<uint8_t*>(xmalloc(static_cast<size_t>(len) + 1));
  std::memset(program->memo_kind, RX_MEMO_NONE, static_cast<size_t>(len) + 1);
  program->has_backref = false;
  for (int32_t i = 0; i < len; i++) {
    const RegexItem& ins = start[i];
    uint32_t flags = regex_op(ins.opcode).flags;
    if (flags & RX_OP_BACKREF) program->has_backref = true;
    if (flags & RX_OP_MEMO_RUN) program->memo_kind[i] = RX_MEMO_RUN;
  }
  mark_memo_sites(start, len, program->memo_kind);
  program->start = start;
  program->len = len;
  program->group_count = e.w->group_count - 1;
  if (program->group_count > 0) {
    // Entry 0 stays null so that group numbers index the array directly. After a forward pass the
    // holders are those of that pass, as encode_regex resets them before it.
    size_t n = static_cast<size_t>(program->group_count) + 1;
    program->groups = static_cast<const RegexItem**>(xmalloc(sizeof(RegexItem*) * n));
    program->groups[0] = nullptr;
    for (int32_t g = 1; g <= program->group_count; g++)
      program->groups[g] = e.holder[g] >= 0 ? ref_item(e, start, e.holder[g]) : nullptr;
  }
}

}  // namespace

// Runs the anchored pass, then the forward pass if one was requested, then linking. The parse
// tables are read up to the last loop, so they are dropped at the very end.
void encode_regex(RegexProgram* program) {
  RegexWork* w = program->work;
  Encoder e;
  e.w = w;
  e.exact = w->cases->exact;
  e.holder.assign(w->group_count, NO_REF);
  e.holder_label.assign(w->group_count, NO_REF);
  e.set_owned.assign(w->item_count, false);
  // Compare pattern bytes in their folded form; escapes were stored as written.
  for (int32_t i = 0; i < w->item_count; i++) {
    RegexItem& it = w->items[i];
    if ((it.type & RX_KIND_ATOM) == RX_KIND_STR &&
        !(it.type & (RX_KIND_BACKREF | RX_KIND_ASSERT))) {
      unsigned char* s = reinterpret_cast<unsigned char*>(it.op1);
      for (intptr_t k = 0; k < it.op3; k++) s[k] = w->cases->fold[s[k]];
    }
  }
  std::vector<RxSeq> top = build_alternatives(w, 0);
  Anchored a;
  if (top.size() > 1) {
    int32_t resume = enc_block(e, top, NO_REF, false, false);
    a = Anchored{resume, resume};
  } else {
    a = enc_anchored(e, top[0], NO_REF, false, false, true);
  }
  // This can be tested only now, because the flag is raised while the anchored code is being
  // encoded.
  if (e.need_rematch) {
    // The match is settled again from its start, forwards, for its captures.
    std::vector<int32_t> all;
    for (int32_t g = 1; g < w->group_count; g++) all.push_back(g);
    reset_holders(e, all);
    int32_t next = NO_REF;
    RxFollow nothing;
    for (size_t k = 0; k < top.size(); k++) {
      if (k > 0) bind(e, next, here(e));
      // When the last alternative fails, a.resume sends control back into the anchored code for
      // another match; an earlier one falls to the next alternative through its label.
      emit(e, RX_RESTART, a.resume);
      // What an earlier alternative of this pass captured must not show.
      if (top.size() > 1) emit_clear(e, all, a.resume);
      int32_t scope = a.resume;
      if (k + 1 < top.size()) {
        next = new_label(e);
        scope = next;
      }
      enc_seq(e, top[k], false, scope, nothing);
      emit(e, RX_MATCH, a.resume);
    }
  } else {
    emit(e, RX_MATCH, a.resume);
  }
  link_program(e, program);
  program->min_len = w->groups[0].min_len < 0 ? 0 : w->groups[0].min_len;
  // Set planes that no instruction took (items never encoded) go back to the pool.
  for (int32_t i = 0; i < w->item_count; i++)
    if ((w->items[i].type & RX_KIND_ATOM) == RX_KIND_SET && !(w->items[i].type & RX_KIND_BACKREF) &&
        !(w->items[i].type & RX_KIND_ASSERT) && !e.set_owned[i])
      free_char_set(CharSet{reinterpret_cast<unsigned char*>(w->items[i].op1),
                            static_cast<unsigned char>(w->items[i].op2)});
  free_regex_work(program, false);
}
