/* A stand-in for iconv.h, for building zbar's QR decoder with mingw-w64, which has no iconv. The
 * decoder converts a code's text to UTF-8 from what the code says it holds; this converts from
 * UTF-8 (checked) and ISO-8859-1 (widened) and refuses every other character set, which the
 * decoder then passes over as it does any conversion that fails. The join code is a plain URL. */
#ifndef SIGNWALL_ZBAR_ICONV_H
#define SIGNWALL_ZBAR_ICONV_H

#include <errno.h>
#include <stddef.h>
#include <string.h>

typedef long iconv_t;

enum { signwall_iconv_utf8 = 1, signwall_iconv_latin1 = 2 };

static inline int signwall_iconv_same(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        while (*a == '-' || *a == '_')
            ++a;
        while (*b == '-' || *b == '_')
            ++b;
        char x = (*a >= 'a' && *a <= 'z') ? (char)(*a - 32) : *a;
        char y = (*b >= 'a' && *b <= 'z') ? (char)(*b - 32) : *b;
        if (x != y)
            return 0;
        if (!x)
            return 1;
    }
}

static inline iconv_t iconv_open(const char* to, const char* from)
{
    if (!signwall_iconv_same(to, "UTF8")) {
        errno = EINVAL;
        return (iconv_t)-1;
    }
    if (signwall_iconv_same(from, "UTF8"))
        return signwall_iconv_utf8;
    if (signwall_iconv_same(from, "ISO88591") || signwall_iconv_same(from, "LATIN1"))
        return signwall_iconv_latin1;
    errno = EINVAL;
    return (iconv_t)-1;
}

static inline int iconv_close(iconv_t cd)
{
    (void)cd;
    return 0;
}

/* The length of the whole UTF-8 sequence at `s` (at most `left` bytes), 0 when it is not one. */
static inline size_t signwall_utf8_length(const unsigned char* s, size_t left)
{
    size_t n = s[0] < 0x80             ? 1
               : (s[0] & 0xE0) == 0xC0 ? 2
               : (s[0] & 0xF0) == 0xE0 ? 3
               : (s[0] & 0xF8) == 0xF0 ? 4
                                       : 0;
    if (n == 0 || n > left || (n == 2 && s[0] < 0xC2) || (n == 4 && s[0] > 0xF4))
        return 0;
    for (size_t i = 1; i < n; ++i)
        if ((s[i] & 0xC0) != 0x80)
            return 0;
    if (n == 3 && ((s[0] == 0xE0 && s[1] < 0xA0) || (s[0] == 0xED && s[1] >= 0xA0)))
        return 0;
    if (n == 4 && ((s[0] == 0xF0 && s[1] < 0x90) || (s[0] == 0xF4 && s[1] >= 0x90)))
        return 0;
    return n;
}

static inline size_t iconv(iconv_t cd, char** in, size_t* inleft, char** out, size_t* outleft)
{
    if (!in || !*in)
        return 0;
    while (*inleft) {
        const unsigned char* s = (const unsigned char*)*in;
        unsigned char buffer[2];
        const unsigned char* put = s;
        size_t take, give;
        if (cd == signwall_iconv_utf8) {
            take = give = signwall_utf8_length(s, *inleft);
            if (!take) {
                errno = EILSEQ;
                return (size_t)-1;
            }
        } else {
            take = 1;
            if (s[0] < 0x80) {
                give = 1;
            } else {
                buffer[0] = (unsigned char)(0xC0 | (s[0] >> 6));
                buffer[1] = (unsigned char)(0x80 | (s[0] & 0x3F));
                put = buffer;
                give = 2;
            }
        }
        if (give > *outleft) {
            errno = E2BIG;
            return (size_t)-1;
        }
        memcpy(*out, put, give);
        *in += take;
        *inleft -= take;
        *out += give;
        *outleft -= give;
    }
    return 0;
}

#endif
