#pragma once

#include <cstdio>
#include <cstdlib>

// A property that must hold for every input: when it does not, the input is a
// finding, and libFuzzer keeps it (abort ends the run as a crash).
#define FUZZ_CHECK(pCondition)                                                                     \
    do {                                                                                           \
        if (!(pCondition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #pCondition);    \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
