#include "lzma_decode.h"

/* Probabilities are 11-bit fractions; each bit moves its probability by a
 * 32nd of the distance to certainty. */
#define PROB_BITS 11
#define PROB_INIT (1u << (PROB_BITS - 1))
#define MOVE_BITS 5
#define TOP (1u << 24)

/* Layout of the work area, in probabilities. */
#define STATES 12
#define POS_STATES_MAX 16
#define IS_MATCH 0
#define IS_REP (IS_MATCH + (STATES << 4))
#define IS_REP_G0 (IS_REP + STATES)
#define IS_REP_G1 (IS_REP_G0 + STATES)
#define IS_REP_G2 (IS_REP_G1 + STATES)
#define IS_REP0_LONG (IS_REP_G2 + STATES)
#define POS_SLOT (IS_REP0_LONG + (STATES << 4))
#define SPEC_POS (POS_SLOT + (4 << 6))
/* The trees of the middle distances: 128 - 14 contexts, indexed from 1 as
 * every tree here (index 0 unused). */
#define ALIGN (SPEC_POS + 1 + 114)
#define LEN_CODER (ALIGN + 16)
#define REP_LEN_CODER (LEN_CODER + 514)
#define LITERAL (REP_LEN_CODER + 514)
/* LZMA_WORK_BYTES counts on this. */
typedef char LiteralOffsetMatchesTheHeader[LITERAL == 1847 ? 1 : -1];
/* Within a length coder. */
#define LEN_CHOICE 0
#define LEN_CHOICE2 1
#define LEN_LOW 2
#define LEN_MID (LEN_LOW + (POS_STATES_MAX << 3))
#define LEN_HIGH (LEN_MID + (POS_STATES_MAX << 3))

typedef struct {
    const unsigned char* next;
    const unsigned char* end;
    unsigned range;
    unsigned code;
    int overrun;
} RangeDecoder;

static unsigned NextByte(RangeDecoder* rc) {
    if (rc->next < rc->end) return *rc->next++;
    rc->overrun = 1;
    return 0;
}

static void Normalize(RangeDecoder* rc) {
    if (rc->range < TOP) {
        rc->range <<= 8;
        rc->code = (rc->code << 8) | NextByte(rc);
    }
}

static unsigned DecodeBit(RangeDecoder* rc, LzmaProb* prob) {
    unsigned p = *prob;
    unsigned bound = (rc->range >> PROB_BITS) * p;
    unsigned bit;
    if (rc->code < bound) {
        rc->range = bound;
        *prob = (LzmaProb)(p + (((1u << PROB_BITS) - p) >> MOVE_BITS));
        bit = 0;
    } else {
        rc->range -= bound;
        rc->code -= bound;
        *prob = (LzmaProb)(p - (p >> MOVE_BITS));
        bit = 1;
    }
    Normalize(rc);
    return bit;
}

/* A symbol of `bits` bits, most significant first, through a tree of
 * probabilities indexed from 1. */
static unsigned DecodeTree(RangeDecoder* rc, LzmaProb* probs, int bits) {
    unsigned m = 1;
    int i;
    for (i = 0; i < bits; ++i) m = (m << 1) | DecodeBit(rc, probs + m);
    return m - (1u << bits);
}

/* The same, least significant bit first. */
static unsigned DecodeReverseTree(RangeDecoder* rc, LzmaProb* probs, int bits) {
    unsigned m = 1, symbol = 0;
    int i;
    for (i = 0; i < bits; ++i) {
        unsigned bit = DecodeBit(rc, probs + m);
        m = (m << 1) | bit;
        symbol |= bit << i;
    }
    return symbol;
}

static unsigned DecodeDirect(RangeDecoder* rc, int bits) {
    unsigned result = 0;
    while (bits-- > 0) {
        unsigned bit;
        rc->range >>= 1;
        bit = rc->code >= rc->range;
        if (bit) rc->code -= rc->range;
        result = (result << 1) | bit;
        Normalize(rc);
    }
    return result;
}

/* A match length less 2 (0 to 271). */
static unsigned DecodeLength(RangeDecoder* rc, LzmaProb* coder, unsigned posState) {
    if (!DecodeBit(rc, coder + LEN_CHOICE)) return DecodeTree(rc, coder + LEN_LOW + (posState << 3), 3);
    if (!DecodeBit(rc, coder + LEN_CHOICE2)) return 8 + DecodeTree(rc, coder + LEN_MID + (posState << 3), 3);
    return 16 + DecodeTree(rc, coder + LEN_HIGH, 8);
}

/* A match distance less 1; 0xFFFFFFFF is the end marker. */
static unsigned DecodeDistance(RangeDecoder* rc, LzmaProb* work, unsigned length) {
    unsigned lenState = length < 3 ? length : 3;
    unsigned slot = DecodeTree(rc, work + POS_SLOT + (lenState << 6), 6);
    unsigned directBits, distance;
    if (slot < 4) return slot;
    directBits = (slot >> 1) - 1;
    distance = (2 | (slot & 1)) << directBits;
    if (slot < 14) return distance + DecodeReverseTree(rc, work + SPEC_POS + distance - slot, (int)directBits);
    distance += DecodeDirect(rc, (int)directBits - 4) << 4;
    return distance + DecodeReverseTree(rc, work + ALIGN, 4);
}

int LzmaDecode(unsigned settings, const unsigned char* in, unsigned inSize, unsigned char* out, unsigned outSize,
               LzmaProb* work) {
    RangeDecoder rc;
    unsigned lc, lp, pb, i, count;
    unsigned state = 0, rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;
    unsigned pos = 0;

    if (settings >= 9 * 5 * 5) return kLzmaDecodeBadSettings;
    lc = settings % 9;
    lp = (settings / 9) % 5;
    pb = settings / 45;
    if (lc + lp > 4) return kLzmaDecodeBadSettings;  /* beyond what the work-area bound allows */

    count = LITERAL + (0x300u << (lc + lp));
    for (i = 0; i < count; ++i) work[i] = (LzmaProb)PROB_INIT;

    rc.next = in;
    rc.end = in + inSize;
    rc.overrun = 0;
    rc.range = 0xFFFFFFFFu;
    rc.code = 0;
    if (NextByte(&rc) != 0) return kLzmaDecodeCorrupt;
    for (i = 0; i < 4; ++i) rc.code = (rc.code << 8) | NextByte(&rc);
    if (rc.code == rc.range) return kLzmaDecodeCorrupt;

    while (pos < outSize) {
        unsigned posState = pos & ((1u << pb) - 1);
        unsigned length;
        if (rc.overrun) return kLzmaDecodeCorrupt;
        if (!DecodeBit(&rc, work + IS_MATCH + (state << 4) + posState)) {
            unsigned previous = pos ? out[pos - 1] : 0;
            LzmaProb* probs = work + LITERAL + 0x300u * (((pos & ((1u << lp) - 1)) << lc) + (previous >> (8 - lc)));
            unsigned symbol = 1;
            if (state >= 7) {
                /* After a match the byte at the last distance guides the
                 * coder until the first bit that differs. */
                unsigned matchByte = rep0 < pos ? out[pos - rep0 - 1] : 0;
                while (symbol < 0x100) {
                    unsigned matchBit = (matchByte >> 7) & 1;
                    unsigned bit;
                    matchByte <<= 1;
                    bit = DecodeBit(&rc, probs + ((1 + matchBit) << 8) + symbol);
                    symbol = (symbol << 1) | bit;
                    if (bit != matchBit) break;
                }
            }
            while (symbol < 0x100) symbol = (symbol << 1) | DecodeBit(&rc, probs + symbol);
            out[pos++] = (unsigned char)symbol;
            state = state < 4 ? 0 : (state < 10 ? state - 3 : state - 6);
            continue;
        }
        if (DecodeBit(&rc, work + IS_REP + state)) {
            if (pos == 0) return kLzmaDecodeCorrupt;
            if (!DecodeBit(&rc, work + IS_REP_G0 + state)) {
                if (!DecodeBit(&rc, work + IS_REP0_LONG + (state << 4) + posState)) {
                    /* One byte from the last distance. */
                    state = state < 7 ? 9 : 11;
                    if (rep0 >= pos) return kLzmaDecodeCorrupt;
                    out[pos] = out[pos - rep0 - 1];
                    ++pos;
                    continue;
                }
            } else {
                unsigned distance;
                if (!DecodeBit(&rc, work + IS_REP_G1 + state)) {
                    distance = rep1;
                } else {
                    if (!DecodeBit(&rc, work + IS_REP_G2 + state)) {
                        distance = rep2;
                    } else {
                        distance = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = distance;
            }
            length = DecodeLength(&rc, work + REP_LEN_CODER, posState);
            state = state < 7 ? 8 : 11;
        } else {
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            length = DecodeLength(&rc, work + LEN_CODER, posState);
            state = state < 7 ? 7 : 10;
            rep0 = DecodeDistance(&rc, work, length);
            if (rep0 == 0xFFFFFFFFu) return rc.overrun ? kLzmaDecodeCorrupt : kLzmaDecodeShort;
        }
        if (rep0 >= pos || rc.overrun) return kLzmaDecodeCorrupt;
        length += 2;
        if (length > outSize - pos) length = outSize - pos;
        while (length-- > 0) {
            out[pos] = out[pos - rep0 - 1];
            ++pos;
        }
    }
    return rc.overrun ? kLzmaDecodeCorrupt : kLzmaDecodeOk;
}

void CallFilterDecode(unsigned char* code, unsigned size) {
    unsigned i = 0;
    if (size < 5) return;
    while (i < size - 4) {
        if (code[i] == 0xE8 || code[i] == 0xE9) {
            unsigned target = (unsigned)code[i + 1] | ((unsigned)code[i + 2] << 8) | ((unsigned)code[i + 3] << 16) |
                              ((unsigned)code[i + 4] << 24);
            unsigned relative = target - (i + 5);
            code[i + 1] = (unsigned char)relative;
            code[i + 2] = (unsigned char)(relative >> 8);
            code[i + 3] = (unsigned char)(relative >> 16);
            code[i + 4] = (unsigned char)(relative >> 24);
            i += 5;
        } else {
            ++i;
        }
    }
}
