// Compressed extra-field blocks: expanding a block into memory through the
// ordinary inflate, testing the blocks of a member's local extra field, and
// expanding a Kelo VMS attribute block.
#include "pelko.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

// memextract may run while the output sink holds a member's data (a VMS
// text member's first buffer): it works in a record of its own, so that
// the member's decoder state, input and output stay as they are.
static void report(int flags, const char *format, ...) __attribute__((format(printf, 2, 3)));
static void report(int flags, const char *format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(text, sizeof text - 1, format, ap);
    va_end(ap);
    if (n < 0) return;
    if (n > (int)sizeof text - 2) n = (int)sizeof text - 2;
    emit_message((const uch *)text, (unsigned long)n, flags);
}

int memextract(uch *target, uint64_t target_size, const uch *source, uint64_t source_size) {
    if (source_size < 6) return EB_DATA_MISSING;
    unsigned method = makeword(source);
    uint32_t stored_crc = (uint32_t)makelong(source + 2);
    uint64_t data_length = source_size - 6;

    MemberWork nested;
    memset(&nested, 0, sizeof nested);
    nested.in_memory = 1;
    nested.in.ptr = (uch *)source + 6;
    nested.in.count = (int)data_length;
    nested.in.compressed_unread = (zoff_t)data_length;
    nested.out.mem_target = target;
    nested.out.mem_space = target_size;
    nested.out.limit = NO_OUTPUT_LIMIT;

    if (method == 0) {
        // Stored data longer than the target cannot be whole: a damaged block.
        if (data_length > target_size) return RC_ERR;
        memcpy(target, source + 6, data_length);
        nested.out.count = data_length;
    } else if (method == 8 || method == 9) {
        int r = inflate(&nested, method == 9);
        if (r) {
            if (!G.opt_test)
                report(msg_warning, "\n  error:  %s%s\n",
                       r == 3 ? "not enough memory to " : "invalid compressed data to ", "inflate");
            return r == 3 ? RC_MEM3 : RC_ERR;
        }
    } else {
        if (G.opt_test) return eb_unsupported_method(method);
        report(msg_warning, "\nerror:  unsupported extra-field compression type (%u)--skipping\n",
               method);
        return RC_ERR;
    }
    uint64_t produced = nested.out.count < target_size ? nested.out.count : target_size;
    uint32_t crc = crc32(0, target, produced);
    if (crc == stored_crc) return 0;
    if (G.opt_test) return EB_BAD_CRC;
    uch shown_archive[512];
    report(msg_warning, "error [%s]:  bad extra-field CRC %08lx (should be %08lx)\n",
           fnfilter(G.archive_name ? G.archive_name : "", shown_archive, sizeof shown_archive),
           (unsigned long)crc, (unsigned long)stored_crc);
    return RC_ERR;
}

// The most that the data of a compressed data header (method, then n bytes)
// can expand to. Stored data is as long as it is. A Deflate match of 258
// bytes costs at least two bits, a one-bit length code and a one-bit
// distance code, so no Deflate stream yields more than 1032 bytes for each
// of its bytes. Deflate64's longest match, 65538 bytes, costs at least 18
// bits (a one-bit length code, its 16 extra bits and a one-bit distance
// code): 29128 bytes for each byte. Other methods expand nothing here.
uint64_t expansion_bound(unsigned method, uint64_t n) {
    switch (method) {
    case 0: return n;
    case 8: return n * 1032;
    case 9: return n * 29128;
    default: return 0;
    }
}

int test_compressed_block(const uch *block, unsigned length, unsigned header_offset) {
    if (length < 4) return EB_DATA_MISSING;
    const uch *data = block + EF_BLOCK_HEADER_SIZE;
    uint64_t expanded = makelong(data);
    if (expanded && length <= header_offset + 6) return EB_DATA_MISSING;
    if (length < header_offset + 6) return EB_DATA_MISSING;
    // The size claimed is checked against what the block's own data can
    // hold before anything is allocated: a claim beyond it is damaged data,
    // not a reason to run out of memory. A method that cannot be expanded
    // needs no target; memextract reports it.
    unsigned method = makeword(data + header_offset);
    uint64_t bound = expansion_bound(method, length - header_offset - 6);
    if (method == 0 || method == 8 || method == 9) {
        if (expanded > bound) return RC_ERR;
    } else {
        expanded = 0;
    }
    uch *target = (uch *)malloc(expanded ? expanded : 1);
    if (!target) return RC_MEM4;
    int r = memextract(target, expanded, data + header_offset, length - header_offset);
    free(target);
    return r;
}

int check_extra_blocks(const char *name, const uch *extra, unsigned length) {
    ExtraBlocks blocks = extra_blocks(extra, length);
    ExtraBlock b;
    for (int got; (got = next_extra_block(&blocks, &b)) != EXTRA_END;) {
        unsigned tag = b.tag, blen = b.length;
        if (got == EXTRA_OVERRUN) {
            if (G.opt_quiet) message(msg_warning, "%-22s ", shown(name));
            message(msg_warning,
                    "bad extra-field entry:\n      EF block length (%u bytes) exceeds remaining EF "
                    "data (%u bytes)\n",
                    blen, b.available);
            return RC_ERR;
        }
        const uch *data = b.data;
        const uch *block = data - EF_BLOCK_HEADER_SIZE;
        int r = 0;
        unsigned header_offset = 0;
        switch (tag) {
        case EF_OS2:
        case EF_OS2ACL:
            header_offset = 4;
            r = test_compressed_block(block, blen, header_offset);
            break;
        case EF_KELOMAC:
            header_offset = 14;
            if (!(blen > 13 && (makeword(data + 4) & 4) && makelong(data) == blen - 14))
                r = test_compressed_block(block, blen, header_offset);
            break;
        case EF_BEOS:
        case EF_ATHEOS:
            header_offset = 5;
            if (!(blen > 4 && (data[4] & 1) && makelong(data) == blen - 5))
                r = test_compressed_block(block, blen, header_offset);
            break;
        case EF_NTSD:
            header_offset = 5;
            if (blen <= 4) {
                r = EB_DATA_MISSING;
            } else if (data[4] != 0) {
                message(msg_warning, " unsupported NTSD EAs version %d\n", data[4]);
                return RC_WARN;
            } else {
                r = test_compressed_block(block, blen, header_offset);
            }
            break;
        case EF_PKVMS:
            if (blen >= 4 && (uint32_t)makelong(data) != crc32(0, data + 4, blen - 4))
                message(msg_warning, " bad CRC for extended attributes\n");
            break;
        default: break;
        }
        if (r) {
            if (G.opt_quiet) message(msg_warning, "%-22s ", shown(name));
            if (r == EB_DATA_MISSING) {
                if (tag == EF_NTSD)
                    message(msg_warning, " compressed WinNT security data missing (%d bytes)%s",
                            (int)blen - 11, "\n");
                else
                    message(msg_warning, " compressed EA data missing (%d bytes)%s",
                            (int)blen - (int)(header_offset + 6), "\n");
            } else if (r == RC_ERR) {
                message(msg_warning, " invalid compressed data for EAs\n");
            } else if (r == RC_MEM3 || r == RC_MEM4) {
                message(msg_warning, " out of memory while inflating EAs\n");
            } else if ((r & 0xFF) != EB_METHOD_RESULT) {
                message(msg_warning, " unknown error on extended attributes\n");
            } else if (r == EB_BAD_CRC) {
                message(msg_warning, " bad CRC for extended attributes\n");
            } else {
                message(msg_warning, " unknown compression method for EAs (%u)\n",
                        (unsigned)(r / 256));
            }
            return r;
        }
    }
    if (!G.opt_quiet) message(0, " OK\n");
    return 0;
}

uch *extract_kelovms_block(const uch *data, unsigned length, unsigned *expanded_length,
                           const uch *initial, unsigned initial_length) {
    if (length < 12) return nullptr;
    unsigned type = makeword(data + 4) & 7;
    unsigned payload_length = length - 12;
    const uch *payload = data + 12;
    unsigned expanded = type == 0 ? payload_length : makeword(data + 6);
    if (expanded_length) *expanded_length = expanded;
    unsigned alloc = expanded > initial_length ? expanded : initial_length;
    uch *out = (uch *)calloc(alloc ? alloc : 1, 1);
    if (!out) return nullptr;
    if (initial && expanded < initial_length) memcpy(out, initial, expanded);
    switch (type) {
    case 0: memcpy(out, payload, expanded); break;
    case 1: {
        // Bit-packed: one flag bit per byte, a 1 followed by the byte's 8 bits.
        uint64_t bits = 0;
        int spare = 0;
        unsigned in = 0;
        for (unsigned o = 0; o < expanded; o++) {
            if (spare == 0) {
                bits |= in < payload_length ? payload[in++] : 0;
                spare = 7;
            } else {
                spare--;
            }
            int flag = bits & 1;
            bits >>= 1;
            if (flag) {
                bits |= (uint64_t)(in < payload_length ? payload[in++] : 0) << spare;
                out[o] = (uch)bits;
                bits >>= 8;
            } else {
                out[o] = 0;
            }
        }
        break;
    }
    case 2:
        // A size beyond what the payload can inflate to leaves the block out.
        if (payload_length < 6 ||
            expanded > expansion_bound(makeword(payload), payload_length - 6)) {
            free(out);
            return nullptr;
        }
        memextract(out, expanded, payload, payload_length);
        break;
    default: free(out); return nullptr;
    }
    return out;
}
