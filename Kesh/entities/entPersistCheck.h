// Shared by the entity readers and writers: a persist step that fails ends the caller with its
// error text.
#pragma once

#define KP(expr)                                                                                   \
    do {                                                                                           \
        if (Tamb::ErrorText err_ = (expr))                                                         \
            return err_;                                                                           \
    } while (0)
