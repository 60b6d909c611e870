// The escape-sequence parser of the keyboard and the accelerated scrolling of arrow keys.
// Tested by tests/viewer/keys_test.cpp.
#include "viewer/keys.h"

#include "base/options.h"

namespace {

enum ParserState {
  PARSE_IDLE = 0,
  PARSE_ESCAPE = 1,   // after ESC
  PARSE_CSI = 2,      // after ESC [
  PARSE_SS3 = 3,      // after ESC O
  PARSE_BRACKET = 4,  // after ESC [ [ (Linux console function keys): one more byte
};

void push(KeyParser* parser, int key) {
  if (parser->queued < KEY_QUEUE_MAX) parser->queue[parser->queued++] = key;
}

void keep_param(KeyParser* parser, unsigned char byte) {
  if (parser->param_length < KEY_SEQUENCE_MAX)
    parser->params[parser->param_length++] = byte;
  else
    parser->overflow = 1;
}

// The first number of the parameters, or -1 when they do not begin with a digit.
int first_number(const KeyParser* parser) {
  int n = -1;
  for (int i = 0; i < parser->param_length; i++) {
    unsigned char c = parser->params[i];
    if (c < '0' || c > '9') break;
    n = (n < 0 ? 0 : n * 10) + (c - '0');
    if (n > 1000) return -1;
  }
  return n;
}

// Whether the parameters are plain numbers and semicolons: private forms ("?", "<", ">",
// intermediates) are replies and reports, never keys.
int plain_params(const KeyParser* parser) {
  if (parser->overflow) return 0;
  for (int i = 0; i < parser->param_length; i++) {
    unsigned char c = parser->params[i];
    if (!((c >= '0' && c <= '9') || c == ';')) return 0;
  }
  return 1;
}

int csi_key(const KeyParser* parser, unsigned char final) {
  if (!plain_params(parser)) return KEY_NONE;
  if (final == '~' || final == '^' || final == '$' || final == '@')
    return key_for_csi_number(first_number(parser));
  // Modifier forms (ESC [1;5B) give the plain key; a number other than 1 before the
  // modifier means some other key.
  int n = first_number(parser);
  if (n > 1) return KEY_NONE;
  return key_for_csi_final(final);
}

int ss3_key(const KeyParser* parser, unsigned char final) {
  if (!plain_params(parser)) return KEY_NONE;
  return key_for_ss3_final(final);
}

// A byte that cannot be part of a sequence ends it: the sequence gives what it gives and the
// byte is read again from the start.
int is_sequence_byte(unsigned char byte) {
  return byte >= 0x20 && byte <= 0x7e;
}

// The sequence is complete: its key is queued and the parser waits for a new one.
void end_sequence(KeyParser* parser, int key) {
  push(parser, key);
  parser->state = PARSE_IDLE;
}

// A byte no sequence has there: no key, and the byte starts afresh.
void break_sequence(KeyParser* parser, unsigned char byte) {
  end_sequence(parser, KEY_NONE);
  key_feed(parser, byte);
}

}  // namespace

void key_feed(KeyParser* parser, unsigned char byte) {
  switch (parser->state) {
    case PARSE_IDLE:
      if (byte == 0x1b) {
        parser->state = PARSE_ESCAPE;
      } else {
        push(parser, byte);
      }
      return;
    case PARSE_ESCAPE:
      if (byte == '[' || byte == 'O') {
        parser->state = byte == '[' ? PARSE_CSI : PARSE_SS3;
        parser->param_length = 0;
        parser->overflow = 0;
      } else if (byte == 0x1b) {
        push(parser, KEY_ESCAPE);  // Escape twice: the first is a key, the second may begin one
      } else if (is_sequence_byte(byte)) {
        end_sequence(parser, KEY_NONE);  // Alt with a key: no key of ours
      } else {
        end_sequence(parser, KEY_ESCAPE);
        key_feed(parser, byte);
      }
      return;
    case PARSE_CSI:
      if (byte == '[' && parser->param_length == 0) {
        parser->state = PARSE_BRACKET;
      } else if (byte >= 0x30 && byte <= 0x3f) {
        keep_param(parser, byte);
      } else if (byte == '$' && parser->param_length > 0 && plain_params(parser)) {
        // rxvt's shifted editing keys end in '$' (ESC [2$), where a standard sequence
        // would have an intermediate byte.
        end_sequence(parser, csi_key(parser, byte));
      } else if (byte >= 0x20 && byte <= 0x2f) {
        keep_param(parser, byte);
      } else if (byte >= 0x40 && byte <= 0x7e) {
        end_sequence(parser, csi_key(parser, byte));
      } else {
        break_sequence(parser, byte);
      }
      return;
    case PARSE_SS3:
      if (byte >= 0x30 && byte <= 0x3f) {
        keep_param(parser, byte);  // old modifier forms: ESC O 5 A
      } else if (byte >= 0x40 && byte <= 0x7e) {
        end_sequence(parser, ss3_key(parser, byte));
      } else {
        break_sequence(parser, byte);
      }
      return;
    case PARSE_BRACKET:
      end_sequence(parser, KEY_NONE);
      if (!is_sequence_byte(byte)) key_feed(parser, byte);
      return;
  }
}

void key_timeout(KeyParser* parser) {
  if (parser->state == PARSE_IDLE) return;
  end_sequence(parser, parser->state == PARSE_ESCAPE ? KEY_ESCAPE : KEY_NONE);
}

int key_waiting(const KeyParser* parser) {
  return parser->state != PARSE_IDLE;
}

int key_take(KeyParser* parser) {
  if (parser->queued == 0) return -1;
  int key = parser->queue[0];
  for (int i = 1; i < parser->queued; i++) parser->queue[i - 1] = parser->queue[i];
  parser->queued--;
  return key;
}

namespace {

constexpr int64_t SCROLL_REPEAT_HUNDREDTHS = 25;  // a quarter of a second

}  // namespace

void scroll_options(Messages& m, ScrollState& scroll, const char* text) {
  if (!text) return;
  int value = 0;
  const char* p = parse_number(text, &value);
  if (!p) {
    report_bad_parameter(m, 's', 0);
    return;
  }
  scroll.max_step = value;
  if (*p == ':') {
    p = parse_number(p + 1, &value);
    if (!p) {
      report_bad_parameter(m, 's', 0);
      return;
    }
    scroll.consec = value;
  }
  if (*p) report_bad_parameter(m, 's', static_cast<unsigned char>(*p));
}

int scroll_step(ScrollState& scroll, int key) {
  ClockReading now = scroll.clock ? scroll.clock() : clock_now();
  int64_t elapsed = elapsed_hundredths(scroll.last_time, now);
  scroll.last_time = now;
  if (elapsed > SCROLL_REPEAT_HUNDREDTHS || key != scroll.last_key) {
    scroll.repeats = 0;
    scroll.step = 1;
  } else {
    scroll.repeats++;
    if (scroll.repeats == scroll.consec && scroll.step < scroll.max_step) {
      scroll.step++;
      scroll.repeats = 0;
    }
  }
  scroll.last_key = key;
  if (key == KEY_DOWN) return scroll.step;
  if (key == KEY_UP) return -scroll.step;
  return 0;
}
