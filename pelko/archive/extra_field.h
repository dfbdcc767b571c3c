// Extra fields: the block IDs, and one bounded walk over the blocks.
#pragma once
#include "front/globals.h"
#include "archive/input.h"

// Block IDs (the first two bytes of every block).
enum {
    EF_ZIP64 = 0x0001,        // zip64 sizes, offset and disk
    EF_AV = 0x0007,           // PKWARE authenticity
    EF_OS2 = 0x0009,          // OS/2 extended attributes, compressed
    EF_PKWIN32 = 0x000A,      // PKWARE Win32 (NTFS) times
    EF_PKVMS = 0x000C,        // PKWARE VMS attributes, with a CRC-32
    EF_PKUNIX = 0x000D,       // PKWARE Unix times and ids
    EF_KELOMAC_OLD = 0x07C8,  // old Kelo Macintosh
    EF_ZIPIT = 0x2605,        // ZipIt Macintosh
    EF_ZIPIT_SHORT = 0x2705,  // ZipIt Macintosh, short form
    EF_KELOMAC = 0x334D,      // new Kelo Macintosh, compressed
    EF_TANDEM = 0x4154,       // Tandem NSK
    EF_SPARK = 0x4341,        // Acorn SparkFS
    EF_NTSD = 0x4453,         // Windows NT security descriptor, compressed
    EF_VMCMS = 0x4704,        // VM/CMS
    EF_MVS = 0x470F,          // MVS
    EF_MD5 = 0x4B46,          // Tobrin MD5
    EF_OS2ACL = 0x4C41,       // OS/2 access list, compressed
    EF_KELOVMS = 0x4D49,      // Kelo VMS attributes
    EF_SMARTZIP = 0x4D63,     // SmartZip Macintosh
    EF_AOSVS = 0x5356,        // AOS/VS
    EF_TIME = 0x5455,         // universal time stamps
    EF_IZUNIX = 0x5855,       // old Kelo Unix times and ids
    EF_UNICOMMENT = 0x6375,   // UTF-8 entry comment
    EF_BEOS = 0x6542,         // BeOS attributes, compressed
    EF_THEOS = 0x6854,        // Theos
    EF_UNIPATH = 0x7075,      // Unicode Path: version, CRC-32 of the stored name, UTF-8 name
    EF_ATHEOS = 0x7441,       // AtheOS attributes, compressed
    EF_ASIUNIX = 0x756E,      // ASi Unix: CRC-32, mode, ...
    EF_IZUNIX2 = 0x7855,      // Unix 16-bit ids
    EF_IZUNIX3 = 0x7875,      // Unix ids of any size
    EF_SMSQDOS = 0xFB4A,      // SMS/QDOS
};

// Every block: 2-byte ID, 2-byte data length, then the data.
enum { EF_BLOCK_HEADER_SIZE = 4 };

// One block. data points at its first data byte; length is the length the
// block claims, available the bytes that are really there (equal for a whole
// block, fewer for one that runs past the end of the field).
struct ExtraBlock {
    unsigned tag;
    unsigned length;
    unsigned available;
    const uch *data;
};

// The blocks of an extra field, read in order.
struct ExtraBlocks {
    FieldReader field;
};

inline ExtraBlocks extra_blocks(const uch *field, unsigned length) {
    return ExtraBlocks{field_reader(field, field ? length : 0u)};
}

enum { EXTRA_BLOCK = 0, EXTRA_END = 1, EXTRA_OVERRUN = 2 };

// The next block into *b: EXTRA_BLOCK for a whole one; EXTRA_END when fewer
// than EF_BLOCK_HEADER_SIZE bytes are left (*b untouched); EXTRA_OVERRUN for
// a block whose length runs past the end of the field (*b holds its claimed
// length and the bytes available; the walk is at its end afterwards). Never
// reads a byte outside the field; what to do with an overrun is the caller's.
int next_extra_block(ExtraBlocks *blocks, ExtraBlock *b);
