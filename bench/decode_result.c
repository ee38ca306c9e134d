/* The decoding half of the "curl plus a decoder" baseline of run.sh: reads what curl
 * wrote for notifications/initialized, tools/call and DELETE (JSON bodies or event
 * streams, one after the other) and prints the text items of the first JSON-RPC
 * result that has any, decoded and joined, with a line feed: what `brindlecove about`
 * prints. About as little as a C program can do for that: one read buffer, decoding
 * into a second one, no JSON tree. Exits 1 when it finds no text result.
 *
 *   decode_result < curl-output > text
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char *p, *end; /* the JSON being read */
static char *out;           /* the decoded text, as long as the input at most */
static size_t out_len;

static void fail(const char *what) {
  fprintf(stderr, "decode_result: %s\n", what);
  exit(1);
}

static void skip_space(void) {
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
}

static int hex4(const char *s) {
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = s[i];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= c - '0';
    else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
    else fail("bad \\u escape");
  }
  return v;
}

static void put_rune(unsigned r) {
  if (r < 0x80) {
    out[out_len++] = (char)r;
  } else if (r < 0x800) {
    out[out_len++] = (char)(0xC0 | (r >> 6));
    out[out_len++] = (char)(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out[out_len++] = (char)(0xE0 | (r >> 12));
    out[out_len++] = (char)(0x80 | ((r >> 6) & 0x3F));
    out[out_len++] = (char)(0x80 | (r & 0x3F));
  } else {
    out[out_len++] = (char)(0xF0 | (r >> 18));
    out[out_len++] = (char)(0x80 | ((r >> 12) & 0x3F));
    out[out_len++] = (char)(0x80 | ((r >> 6) & 0x3F));
    out[out_len++] = (char)(0x80 | (r & 0x3F));
  }
}

/* Reads the string at p; appends its decoded bytes to out when `keep` is set. */
static void string(int keep) {
  if (p >= end || *p != '"') fail("expected a string");
  ++p;
  for (;;) {
    const char *run = p;
    while (p < end && *p != '"' && *p != '\\') ++p;
    if (p >= end) fail("unterminated string");
    if (keep) {
      memcpy(out + out_len, run, (size_t)(p - run));
      out_len += (size_t)(p - run);
    }
    if (*p++ == '"') return;
    if (p >= end) fail("unterminated escape");
    const char c = *p++;
    unsigned r = (unsigned char)c;
    switch (c) {
      case 'b': r = '\b'; break;
      case 'f': r = '\f'; break;
      case 'n': r = '\n'; break;
      case 'r': r = '\r'; break;
      case 't': r = '\t'; break;
      case 'u':
        if (end - p < 4) fail("short \\u escape");
        r = (unsigned)hex4(p);
        p += 4;
        if (r >= 0xD800 && r <= 0xDBFF && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
          const unsigned low = (unsigned)hex4(p + 2);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
            p += 6;
          }
        }
        if (r >= 0xD800 && r <= 0xDFFF) r = 0xFFFD;
        break;
    }
    if (keep) put_rune(r);
  }
}

static int key_is(const char *key, size_t len) {
  return (size_t)(end - p) > len + 2 && p[0] == '"' && memcmp(p + 1, key, len) == 0 &&
         p[len + 1] == '"';
}

/* Skips one value of any kind. */
static void skip(void) {
  skip_space();
  if (p >= end) fail("unexpected end");
  if (*p == '"') {
    string(0);
    return;
  }
  if (*p == '{' || *p == '[') {
    int depth = 0;
    do {
      if (*p == '"') {
        string(0);
        continue;
      }
      if (*p == '{' || *p == '[') ++depth;
      else if (*p == '}' || *p == ']') --depth;
      ++p;
    } while (depth > 0 && p < end);
    return;
  }
  while (p < end && *p != ',' && *p != '}' && *p != ']') ++p; /* number or literal */
}

/* Calls member(key length) with p at each member's key of the object at p; the
 * callback reads or skips the key and the value. */
static void object(void (*member)(void)) {
  skip_space();
  if (p >= end || *p != '{') fail("expected an object");
  ++p;
  for (skip_space(); p < end && *p != '}'; skip_space()) {
    if (*p == ',') {
      ++p;
      skip_space();
    }
    member();
  }
  ++p;
}

static void member_skip_key(void) {
  string(0);
  skip_space();
  ++p; /* the colon */
}

static void content_item_member(void) {
  /* Type checks are left out: the bench service sends text items only. */
  const int text = key_is("text", 4);
  member_skip_key();
  skip_space();
  if (text && *p == '"') string(1);
  else skip();
}

static void result_member(void) {
  if (!key_is("content", 7)) {
    member_skip_key();
    skip();
    return;
  }
  member_skip_key();
  skip_space();
  if (*p != '[') fail("content is not an array");
  ++p;
  for (skip_space(); p < end && *p != ']'; skip_space()) {
    if (*p == ',') ++p;
    object(content_item_member);
  }
  ++p;
}

static int found;

static void message_member(void) {
  const int result = key_is("result", 6);
  member_skip_key();
  if (!result) {
    skip();
    return;
  }
  object(result_member);
  found = 1;
}

/* Decodes the JSON-RPC message in [from, to). */
static void message(const char *from, const char *to) {
  p = from;
  end = to;
  object(message_member);
}

int main(void) {
  size_t cap = 1 << 20, len = 0;
  char *in = malloc(cap);
  for (ssize_t n; (n = read(0, in + len, cap - len)) > 0;) {
    len += (size_t)n;
    if (len == cap) in = realloc(in, cap *= 2);
    if (in == NULL) fail("out of memory");
  }
  out = malloc(len + 1);
  if (out == NULL) fail("out of memory");
  /* Event streams: each "data:" line is a message; otherwise each body is one. */
  for (const char *at = in, *stop = in + len; at < stop && !found;) {
    const char *line_end = memchr(at, '\n', (size_t)(stop - at));
    if (line_end == NULL) line_end = stop;
    if (strncmp(at, "data:", 5) == 0) {
      message(at + 5, line_end);
    } else if (*at == '{') {
      message(at, stop);
      line_end = p;
    }
    at = line_end + 1;
  }
  if (!found) fail("no result with text");
  out[out_len++] = '\n';
  return fwrite(out, 1, out_len, stdout) == out_len ? 0 : 1;
}
