// The expected frequency of each byte in ordinary text, used to pick the rarest byte of a
// short string. Tested by tests/search/literal_test.cpp.
#ifndef SVL_SEARCH_CHARFREQ_H
#define SVL_SEARCH_CHARFREQ_H

// 256 entries of 0-255; space is the most frequent byte, most bytes are 1.
extern const unsigned char char_frequency[256];

#endif
