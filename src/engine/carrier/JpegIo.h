#pragma once
// The libjpeg plumbing the coefficient reader and writer share: an error
// manager that turns libjpeg's errors (and the warnings that mean the
// coefficients are not the file's) into a longjmp with a message, and a
// source that reads a descriptor or bytes in memory a buffer at a time.

#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>

namespace tovi::jpegio {

constexpr size_t kBufferBytes = 64 * 1024;

// Every error, and every warning that means the coefficients are not the ones
// the file was written with, ends in a longjmp back to the setjmp of the step
// that called libjpeg; nothing is printed. The functions that call libjpeg
// hold no object with a destructor, so the jump skips nothing that needs one.
struct ErrorMgr {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[256];
    bool bogusProgression;   // the scans' order broke the rules libjpeg reads by
};

ErrorMgr* ErrorsOf(j_common_ptr c);
[[noreturn]] void Fail(j_common_ptr c, const char* text);
void InitErrors(ErrorMgr& e);

// The file or the bytes in memory libjpeg reads, a buffer at a time.
struct Source {
    jpeg_source_mgr pub;
    int fd = -1;
    const uint8_t* memory = nullptr;
    uint64_t pos = 0, size = 0;
    JOCTET buffer[kBufferBytes];
};

// Points `s`'s callbacks at the reader of its descriptor or memory.
void InitSourceManager(Source& s);

}  // namespace tovi::jpegio
