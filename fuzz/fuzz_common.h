// Shared set-up of the decompressor fuzz targets: one in-memory run over the
// fuzz input, output into a bounded buffer.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pelko.h"

struct FuzzRun {
    std::vector<uch> input;  // a copy of its own, so that reads past it are caught
    uch *output;

    FuzzRun(const uint8_t *data, size_t size, size_t space) : input(data, data + size) {
        static std::vector<uch> target;
        if (target.size() < space) target.resize(space);
        output = target.data();
        globalsCtor();
        G.work.dec.window = (uch *)calloc(WINDOW_ALLOCATION, 1);
        G.work.out.buffer = (uch *)calloc(OUT_BUFFER_SIZE + 1, 1);
        G.opt_quiet = 1;
        G.work.in.ptr = input.data();
        G.work.in.count = (int)input.size();
        G.work.in_memory = 1;
        G.work.out.mem_target = output;
        G.work.out.mem_space = space;
        G.work.out.count = 0;
    }
    ~FuzzRun() {
        inflate_free(&G.work);
        unshrink_free(&G.work);
        free(G.work.out.buffer2);
        free(G.work.dec.window);
        free(G.work.out.buffer);
        G.work.out.buffer2 = G.work.dec.window = G.work.out.buffer = nullptr;
    }
};
