// The bounded walk over the blocks of an extra field.
#include "pelko.h"

int next_extra_block(ExtraBlocks *blocks, ExtraBlock *b) {
    if (blocks->left < EF_BLOCK_HEADER_SIZE) return EXTRA_END;
    const uch *p = blocks->p;
    unsigned room = blocks->left - EF_BLOCK_HEADER_SIZE;
    b->tag = makeword(p);
    b->length = makeword(p + 2);
    b->data = p + EF_BLOCK_HEADER_SIZE;
    if (b->length > room) {
        b->available = room;
        blocks->p += blocks->left;
        blocks->left = 0;
        return EXTRA_OVERRUN;
    }
    b->available = b->length;
    blocks->p = b->data + b->length;
    blocks->left = room - b->length;
    return EXTRA_BLOCK;
}
