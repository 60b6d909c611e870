// The program record's fixed parts: the opcode table and the shared fail instruction.
// Tested by tests/search/rxencode_test.cpp.
#include "search/rxprog.h"

// Codes without a name here (11, 70, 71) are no instruction; the reserved ones are never
// produced, so they lack RX_OP_VALID.
const RegexOpInfo rx_op_info[RX_OPCODE_COUNT] = {
    {"RX_CH", RX_OP_VALID | RX_OP_PLAIN, RX_STATE_NONE, RX_SHOW_BYTE},        // 0
    {"RX_CH_N", RX_OP_VALID | RX_OP_PLAIN, RX_STATE_NONE, RX_SHOW_BYTE_MAX},  // 1
    {"RX_CH_RUN", RX_OP_VALID | RX_OP_MEMO_RUN | RX_OP_PLAIN_SURE, RX_STATE_MARK,
     RX_SHOW_BYTE_MAX},                                                                        // 2
    {"RX_SET", RX_OP_VALID | RX_OP_OWNS_SET | RX_OP_PLAIN, RX_STATE_NONE, RX_SHOW_SET},        // 3
    {"RX_SET_N", RX_OP_VALID | RX_OP_OWNS_SET | RX_OP_PLAIN, RX_STATE_NONE, RX_SHOW_SET_MAX},  // 4
    {"RX_SET_RUN", RX_OP_VALID | RX_OP_OWNS_SET | RX_OP_MEMO_RUN | RX_OP_PLAIN_SURE, RX_STATE_MARK,
     RX_SHOW_SET_MAX},                                                                      // 5
    {"RX_STR", RX_OP_VALID | RX_OP_PLAIN, RX_STATE_NONE, RX_SHOW_TEXT},                     // 6
    {"RX_STR_N", 0, RX_STATE_NONE, RX_SHOW_NONE},                                           // 7
    {"RX_STR_RUN", 0, RX_STATE_NONE, RX_SHOW_NONE},                                         // 8
    {"RX_SCAN_BYTE", RX_OP_VALID, RX_STATE_NONE, RX_SHOW_BYTE},                             // 9
    {"RX_SCAN_SET_SKIP", RX_OP_VALID | RX_OP_OWNS_TABLE, RX_STATE_NONE, RX_SHOW_TABLE},     // 10
    {"?", 0, RX_STATE_NONE, RX_SHOW_NONE},                                                  // 11
    {"RX_SCAN_SET_RUN", RX_OP_VALID | RX_OP_OWNS_TABLE, RX_STATE_NONE, RX_SHOW_TABLE},      // 12
    {"RX_SCAN_SET_RUN_NEXT", RX_OP_VALID, RX_STATE_NONE, RX_SHOW_TABLE},                    // 13
    {"RX_SCAN_SET", RX_OP_VALID | RX_OP_OWNS_TABLE, RX_STATE_NONE, RX_SHOW_TABLE},          // 14
    {"RX_SCAN_LITERAL", RX_OP_VALID | RX_OP_OWNS_LITERAL, RX_STATE_NONE, RX_SHOW_LITERAL},  // 15
    {"RX_BACK_CH", RX_OP_VALID | RX_OP_BACKWARD, RX_STATE_NONE, RX_SHOW_BYTE},              // 16
    {"RX_BACK_CH_N", RX_OP_VALID | RX_OP_BACKWARD, RX_STATE_NONE, RX_SHOW_BYTE_MAX},        // 17
    {"RX_BACK_CH_RUN", RX_OP_VALID | RX_OP_BACKWARD, RX_STATE_MARK, RX_SHOW_BYTE_MAX},      // 18
    {"RX_BACK_SET", RX_OP_VALID | RX_OP_OWNS_SET | RX_OP_BACKWARD, RX_STATE_NONE,
     RX_SHOW_SET},  // 19
    {"RX_BACK_SET_N", RX_OP_VALID | RX_OP_OWNS_SET | RX_OP_BACKWARD, RX_STATE_NONE,
     RX_SHOW_SET_MAX},  // 20
    {"RX_BACK_SET_RUN", RX_OP_VALID | RX_OP_OWNS_SET | RX_OP_BACKWARD, RX_STATE_MARK,
     RX_SHOW_SET_MAX},                                                                         // 21
    {"RX_BACK_STR", RX_OP_VALID | RX_OP_BACKWARD, RX_STATE_NONE, RX_SHOW_TEXT},                // 22
    {"RX_BACK_STR_N", RX_OP_BACKWARD, RX_STATE_NONE, RX_SHOW_NONE},                            // 23
    {"RX_BACK_STR_RUN", RX_OP_BACKWARD, RX_STATE_NONE, RX_SHOW_NONE},                          // 24
    {"RX_ANY_RUN", RX_OP_VALID | RX_OP_PLAIN | RX_OP_PAIRED, RX_STATE_NONE, RX_SHOW_MIN_MAX},  // 25
    {"RX_ANY_BUT_RUN", RX_OP_VALID | RX_OP_PLAIN | RX_OP_PAIRED | RX_OP_MEMO_RUN, RX_STATE_NONE,
     RX_SHOW_BYTE_MIN_MAX},  // 26
    {"RX_BACK_ANY_RUN", RX_OP_VALID | RX_OP_PAIRED | RX_OP_BACKWARD, RX_STATE_NONE,
     RX_SHOW_MIN_MAX},  // 27
    {"RX_BACK_ANY_BUT_RUN", RX_OP_VALID | RX_OP_PAIRED | RX_OP_BACKWARD, RX_STATE_NONE,
     RX_SHOW_BYTE_MIN_MAX},                                                                   // 28
    {"RX_RUN_SLOT", RX_OP_VALID, RX_STATE_MARK, RX_SHOW_NONE},                                // 29
    {"RX_BACKREF", RX_OP_VALID | RX_OP_REF | RX_OP_BACKREF, RX_STATE_NONE, RX_SHOW_BACKREF},  // 30
    {"RX_BACKREF_EXACT", RX_OP_VALID | RX_OP_REF | RX_OP_BACKREF, RX_STATE_NONE,
     RX_SHOW_BACKREF},  // 31
    {"RX_BACKREF_BYTE", RX_OP_VALID | RX_OP_REF | RX_OP_BACKREF, RX_STATE_NONE,
     RX_SHOW_BACKREF},  // 32
    {"RX_BACKREF_N", RX_OP_VALID | RX_OP_REF | RX_OP_BACKREF, RX_STATE_NONE,
     RX_SHOW_BACKREF},  // 33
    {"RX_BACKREF_RUN", RX_OP_VALID | RX_OP_REF | RX_OP_BACKREF, RX_STATE_MARK,
     RX_SHOW_BACKREF},                                                                        // 34
    {"RX_SCAN_REPEAT", RX_OP_VALID, RX_STATE_NONE, RX_SHOW_REPEAT},                           // 35
    {"RX_SCAN_REPEAT_EXACT", RX_OP_VALID, RX_STATE_NONE, RX_SHOW_REPEAT},                     // 36
    {"RX_OPEN", RX_OP_VALID | RX_OP_REF | RX_OP_PLAIN_SURE, RX_STATE_NONE, RX_SHOW_REF},      // 37
    {"RX_CLOSE", RX_OP_VALID | RX_OP_PLAIN_SURE, RX_STATE_CAPTURE, RX_SHOW_NONE},             // 38
    {"RX_CAPTURE_FIXED", RX_OP_VALID | RX_OP_PLAIN_SURE, RX_STATE_CAPTURE, RX_SHOW_MAX},      // 39
    {"RX_LOOP_START", RX_OP_VALID, RX_STATE_CAPTURE, RX_SHOW_MIN_MAX},                        // 40
    {"RX_LOOP_END", RX_OP_VALID, RX_STATE_NONE, RX_SHOW_NONE},                                // 41
    {"RX_LOOP_EXIT", RX_OP_VALID, RX_STATE_NONE, RX_SHOW_NONE},                               // 42
    {"RX_LOOP_EMPTY", 0, RX_STATE_NONE, RX_SHOW_NONE},                                        // 43
    {"RX_LOOP_POP", RX_OP_VALID, RX_STATE_NONE, RX_SHOW_NONE},                                // 44
    {"RX_BACK_OPEN", RX_OP_VALID | RX_OP_REF | RX_OP_BACKWARD, RX_STATE_NONE, RX_SHOW_REF},   // 45
    {"RX_BACK_OPEN_RESET", RX_OP_BACKWARD, RX_STATE_NONE, RX_SHOW_NONE},                      // 46
    {"RX_CLEAR_SAVES", 0, RX_STATE_NONE, RX_SHOW_NONE},                                       // 47
    {"RX_COPY_CAPTURE", 0, RX_STATE_NONE, RX_SHOW_NONE},                                      // 48
    {"RX_FRAME_RESET", 0, RX_STATE_NONE, RX_SHOW_NONE},                                       // 49
    {"RX_FRAME_PUSH", 0, RX_STATE_NONE, RX_SHOW_NONE},                                        // 50
    {"RX_FRAME_RESERVE", 0, RX_STATE_NONE, RX_SHOW_NONE},                                     // 51
    {"RX_LOOP_UNDO", 0, RX_STATE_NONE, RX_SHOW_NONE},                                         // 52
    {"RX_FRAME_RESTORE", 0, RX_STATE_NONE, RX_SHOW_NONE},                                     // 53
    {"RX_BACK_CLOSE", RX_OP_VALID | RX_OP_REF | RX_OP_BACKWARD, RX_STATE_NONE, RX_SHOW_REF},  // 54
    {"RX_BACK_SET_START", RX_OP_VALID | RX_OP_BACKWARD, RX_STATE_CAPTURE, RX_SHOW_NONE},      // 55
    {"RX_BACK_CAPTURE_FIXED", RX_OP_VALID | RX_OP_BACKWARD, RX_STATE_CAPTURE, RX_SHOW_MAX},   // 56
    {"RX_BACK_LOOP_START", RX_OP_VALID | RX_OP_BACKWARD, RX_STATE_CAPTURE, RX_SHOW_MIN_MAX},  // 57
    {"RX_BACK_LOOP_END", RX_OP_VALID | RX_OP_BACKWARD, RX_STATE_NONE, RX_SHOW_NONE},          // 58
    {"RX_BACK_LOOP_EXIT", RX_OP_VALID | RX_OP_BACKWARD, RX_STATE_NONE, RX_SHOW_NONE},         // 59
    {"RX_BACK_LOOP_EMPTY", RX_OP_BACKWARD, RX_STATE_NONE, RX_SHOW_NONE},                      // 60
    {"RX_BACK_LOOP_POP", RX_OP_VALID | RX_OP_BACKWARD, RX_STATE_NONE, RX_SHOW_NONE},          // 61
    {"RX_ALT_END", RX_OP_VALID | RX_OP_REF, RX_STATE_NONE, RX_SHOW_REF},                      // 62
    {"RX_ALT_RESTART", RX_OP_VALID | RX_OP_REF, RX_STATE_NONE, RX_SHOW_REF},                  // 63
    {"RX_BACK_ALT_END", RX_OP_VALID | RX_OP_REF | RX_OP_BACKWARD, RX_STATE_NONE,
     RX_SHOW_REF},  // 64
    {"RX_BACK_ALT_RESTART", RX_OP_VALID | RX_OP_REF | RX_OP_BACKWARD, RX_STATE_NONE,
     RX_SHOW_REF},                                                                          // 65
    {"RX_ALT_DISPATCH", RX_OP_VALID, RX_STATE_NONE, RX_SHOW_NONE},                          // 66
    {"RX_ALT_FOUND", RX_OP_VALID, RX_STATE_NONE, RX_SHOW_NONE},                             // 67
    {"RX_ALT_FAILED", RX_OP_VALID, RX_STATE_NONE, RX_SHOW_NONE},                            // 68
    {"RX_ALT_RESUME", RX_OP_VALID, RX_STATE_NONE, RX_SHOW_NONE},                            // 69
    {"?", 0, RX_STATE_NONE, RX_SHOW_NONE},                                                  // 70
    {"?", 0, RX_STATE_NONE, RX_SHOW_NONE},                                                  // 71
    {"RX_LINE_START", RX_OP_VALID | RX_OP_PLAIN, RX_STATE_NONE, RX_SHOW_FILE},              // 72
    {"RX_LINE_END", RX_OP_VALID | RX_OP_PLAIN, RX_STATE_NONE, RX_SHOW_FILE},                // 73
    {"RX_WORD_BREAK", RX_OP_VALID | RX_OP_PLAIN, RX_STATE_NONE, RX_SHOW_NONE},              // 74
    {"RX_NOT_WORD_BREAK", RX_OP_VALID | RX_OP_PLAIN, RX_STATE_NONE, RX_SHOW_NONE},          // 75
    {"RX_BACK_LINE_START", RX_OP_VALID | RX_OP_BACKWARD, RX_STATE_NONE, RX_SHOW_FILE},      // 76
    {"RX_BACK_LINE_END", RX_OP_VALID | RX_OP_BACKWARD, RX_STATE_NONE, RX_SHOW_FILE},        // 77
    {"RX_BACK_WORD_BREAK", RX_OP_VALID | RX_OP_BACKWARD, RX_STATE_NONE, RX_SHOW_NONE},      // 78
    {"RX_BACK_NOT_WORD_BREAK", RX_OP_VALID | RX_OP_BACKWARD, RX_STATE_NONE, RX_SHOW_NONE},  // 79
    {"RX_SCAN_FILE_START", RX_OP_VALID, RX_STATE_NONE, RX_SHOW_NONE},                       // 80
    {"RX_SCAN_FILE_END", RX_OP_VALID, RX_STATE_NONE, RX_SHOW_NONE},                         // 81
    {"RX_SCAN_LINE_START", RX_OP_VALID, RX_STATE_NONE, RX_SHOW_NONE},                       // 82
    {"RX_SCAN_LINE_END", RX_OP_VALID, RX_STATE_NONE, RX_SHOW_NONE},                         // 83
    {"RX_SCAN_WORD_BREAK", RX_OP_VALID, RX_STATE_NONE, RX_SHOW_NONE},                       // 84
    {"RX_SCAN_NOT_WORD_BREAK", RX_OP_VALID, RX_STATE_NONE, RX_SHOW_NONE},                   // 85
    {"RX_SCAN_ANY", RX_OP_VALID, RX_STATE_NONE, RX_SHOW_NONE},                              // 86
    {"RX_MATCH", RX_OP_VALID, RX_STATE_NONE, RX_SHOW_NONE},                                 // 87
    {"RX_FAIL", RX_OP_VALID, RX_STATE_NONE, RX_SHOW_NONE},                                  // 88
    {"RX_RESTART", RX_OP_VALID, RX_STATE_NONE, RX_SHOW_NONE},                               // 89
    {"RX_GOTO", RX_OP_VALID, RX_STATE_CAPTURE, RX_SHOW_NONE},                               // 90
    {"RX_GOTO_BACK", RX_OP_VALID, RX_STATE_NONE, RX_SHOW_NONE},                             // 91
    {"RX_GOTO_OR", RX_OP_VALID, RX_STATE_NONE, RX_SHOW_NONE},                               // 92
    {"RX_SKIP", RX_OP_VALID, RX_STATE_NONE, RX_SHOW_NONE},                                  // 93
    {"RX_SET_FAIL", RX_OP_VALID | RX_OP_REF, RX_STATE_NONE, RX_SHOW_REF},                   // 94
    {"RX_SAVE", RX_OP_VALID, RX_STATE_SAVE, RX_SHOW_NONE},                                  // 95
    {"RX_GIVE_BACK", RX_OP_VALID, RX_STATE_NONE, RX_SHOW_NONE},                             // 96
    {"RX_BACK_SAVE", RX_OP_VALID | RX_OP_BACKWARD, RX_STATE_SAVE, RX_SHOW_NONE},            // 97
    {"RX_BACK_GIVE_BACK", RX_OP_VALID | RX_OP_BACKWARD, RX_STATE_NONE, RX_SHOW_NONE},       // 98
    {"RX_CLEAR_CAPTURE", RX_OP_VALID | RX_OP_REF | RX_OP_PLAIN_SURE, RX_STATE_NONE,
     RX_SHOW_REF},  // 99
    {"RX_CLEAR_CAPTURES", RX_OP_VALID | RX_OP_OWNS_LIST | RX_OP_PLAIN_SURE, RX_STATE_NONE,
     RX_SHOW_MAX},  // 100
};

// The values are positional, so they must follow the field order of RegexItem: after the opcode
// come min, max, op1 to op3 and group, all 0, then fail_i -1, fail null and state -1. The state of
// -1 agrees with the RX_STATE_NONE in row 88 of the table, so one const object can serve all
// programs and searches at once. Its own fail is null, so a walk along fail links has to stop at
// the RX_FAIL opcode. It lies outside the start array, so subtracting start from its address gives
// no valid index. The extern declaration in rxprog.h gives this const external linkage.
const RegexItem rx_fail_item = {0, RX_FAIL, 0, 0, 0, 0, 0, 0, -1, nullptr, -1};
