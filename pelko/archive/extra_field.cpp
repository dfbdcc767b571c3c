// The bounded walk over the blocks of an extra field.
#include "pelko.h"

int next_extra_block(ExtraBlocks *blocks, ExtraBlock *b) {
    FieldReader &r = blocks->field;
    if (r.left < EF_BLOCK_HEADER_SIZE) return EXTRA_END;
    b->tag = read_u16(&r);
    b->length = read_u16(&r);
    b->data = r.p;
    if (b->length > r.left) {
        b->available = r.left;
        take_field(&r, r.left);
        return EXTRA_OVERRUN;
    }
    b->available = b->length;
    take_field(&r, b->length);
    return EXTRA_BLOCK;
}
