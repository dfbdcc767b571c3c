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
        G.window = (uch *)calloc(WINDOW_ALLOCATION, 1);
        G.out_buffer = (uch *)calloc(OUT_BUFFER_SIZE + 1, 1);
        G.unshrink_value = G.window + 0x4000;
        G.unshrink_stack = G.window + 0x6000;
        G.opt_quiet = 1;
        G.input_ptr = input.data();
        G.input_count = (int)input.size();
        G.in_memory = 1;
        G.mem_target = output;
        G.mem_space = space;
        G.out_count = 0;
    }
    ~FuzzRun() {
        inflate_free();
        free(G.out_buffer2);
        free(G.window);
        free(G.out_buffer);
        G.out_buffer2 = G.window = G.out_buffer = nullptr;
    }
};
