// Shared helpers on regex parse items: the element tree the encoder walks, the byte sets
// items can match, lengths, selectivity scores and the give-back (overlap) test.
// Tested by tests/search/rxencode_test.cpp.
#ifndef SVL_SEARCH_RXMISC_H
#define SVL_SEARCH_RXMISC_H

#include <bitset>
#include <cstdint>
#include <vector>

#include "search/rxitem.h"

using ByteSet = std::bitset<256>;

// One element of a sequence: a single item, or a whole group with its alternatives.
struct RxNode {
  int32_t item;                           // index of the item (the group-open item for a group)
  int32_t group;                          // group number, or -1 for an item
  int32_t min, max;                       // repeat counts, normalised (min >= 0, max >= min)
  std::vector<std::vector<RxNode>> alts;  // a group's alternatives
};
using RxSeq = std::vector<RxNode>;

// The alternatives of group g as element sequences.
std::vector<RxSeq> build_alternatives(const RegexWork* w, int32_t g);

// The text bytes that compare equal to b through the fold map.
ByteSet byte_forms(const CaseTables& cases, unsigned char b);
// Members of a set item.
ByteSet set_members(const RegexItem* it);

bool node_has_alternatives(const RxNode& n);
bool node_is_loop(const RxNode& n);
bool node_has_backref(const RegexWork* w, const RxNode& n);
// Fixed length of one repetition of the node, or -1 when it varies.
int32_t node_fixed_length(const RegexWork* w, const RxNode& n);

// What may follow a point in the direction of matching, for the give-back test.
struct RxFollow {
  ByteSet bytes;          // bytes the following text could start with
  bool unknown = false;   // anything could matter
  bool can_fail = false;  // something after can fail at all
};
// The follow of seq[from..] (backward: seq[from] down to seq[0]), then `after`.
RxFollow follow_of(const RegexWork* w, const RxSeq& seq, int32_t from, bool backward,
                   const RxFollow& after);
// follow_of for every start at once: element from + 1 is follow_of(..., from, ...), for from
// from -1 to seq.size(). Linear in the sequence.
std::vector<RxFollow> follows_of(const RegexWork* w, const RxSeq& seq, bool backward,
                                 const RxFollow& after);
// The bytes one repetition of a greedy atom takes.
ByteSet unit_bytes(const RegexWork* w, const RxNode& n);
// Whether a later failure could be cured by giving back bytes of this greedy part.
bool needs_give_back(const RegexWork* w, const RxNode& n, const RxFollow& follow);

// Selectivity of one node; 0 when it does not count.
uint32_t node_score(const RegexWork* w, const RxSeq& seq, int32_t index);
uint32_t atom_score(const RegexWork* w, const RxNode& n);

#endif
