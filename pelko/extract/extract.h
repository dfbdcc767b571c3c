// Extraction driver, member extraction, output sink, CRC-32, decryption and
// compressed extra-field blocks.
#pragma once
#include "front/globals.h"

int extract_or_test_files();

int open_outfile();
int flush(uch *buf, uint64_t size, int from_unshrink);

const uint32_t *get_crc_table();
void free_crc_table();
uint32_t crc32(uint32_t crc, const uch *buf, uint64_t len);

void init_keys(const char *password);
void update_keys(int plain);
int decrypt_byte();
int decrypt(const char *password);
int PelkoPassword(Globals *g, int *retries, char *buffer, int size,
                  const char *archive, const char *member);

int memextract(uch *target, uint64_t target_size, const uch *source, uint64_t source_size);
int memflush(const uch *bytes, uint64_t count);
