/*
 * Feeds libjpeg from a descriptor or from memory and turns its failures into a message and a
 * longjmp. InitErrors and InitSourceManager install the callbacks; FillInput and SkipInput then
 * move Source::pos, the offset just past the bytes already handed over. Errors, and the warnings
 * OnMessage singles out, end in Fail, which needs ErrorMgr::jump set by setjmp beforehand.
 */
#include "engine/carrier/JpegIo.h"

#include <jerror.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/PosixIo.h"

namespace tovi::jpegio {
namespace {

[[noreturn]] void OnError(j_common_ptr c) {
    char text[JMSG_LENGTH_MAX];
    (*c->err->format_message)(c, text);
    Fail(c, text);
}

void OnMessage(j_common_ptr c, int level) {
    if (level >= 0) return;   // trace messages
    switch (c->err->msg_code) {
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_TOO_MUCH_DATA:
        // Does not return, so these cases never run on into the next one.
        OnError(c);
    case JWRN_BOGUS_PROGRESSION:
        ErrorsOf(c)->bogusProgression = true;
        break;
    default:   // a marker libjpeg does not understand, stray bytes between segments
        break;
    }
}

void OnOutput(j_common_ptr) {}

void InitSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr d) {
    auto* s = reinterpret_cast<Source*>(d->src);
    if (s->pos >= s->size) Fail(reinterpret_cast<j_common_ptr>(d), "the file ends inside the picture");
    // Memory is handed over in one piece; a descriptor gives at most kBufferBytes a call.
    const size_t n = size_t(std::min<uint64_t>(s->size - s->pos, s->memory ? s->size : kBufferBytes));
    if (s->memory) {
        s->pub.next_input_byte = s->memory + s->pos;
    } else {
        const int64_t got = ReadAt(s->fd, s->buffer, n, s->pos);
        if (got <= 0)
            Fail(reinterpret_cast<j_common_ptr>(d), got < 0 ? std::strerror(errno) : "the file ends inside the picture");
        s->pub.next_input_byte = s->buffer;
        s->pub.bytes_in_buffer = size_t(got);
        s->pos += uint64_t(got);
        return TRUE;
    }
    s->pub.bytes_in_buffer = n;
    s->pos += n;
    return TRUE;
}

void SkipInput(j_decompress_ptr d, long count) {
    if (count <= 0) return;
    auto* s = reinterpret_cast<Source*>(d->src);
    const uint64_t n = uint64_t(count);
    if (n <= s->pub.bytes_in_buffer) {
        s->pub.next_input_byte += n;
        s->pub.bytes_in_buffer -= n;
        return;
    }
    // pos already counts the buffered bytes: skipping 300 with 100 buffered moves it by 200, and
    // the emptied buffer makes libjpeg call FillInput.
    s->pos += n - s->pub.bytes_in_buffer;   // FillInput finds the end if this passed it
    s->pub.bytes_in_buffer = 0;
}

void TermSource(j_decompress_ptr) {}

}  // namespace

// The cast holds because pub is ErrorMgr's first member.
ErrorMgr* ErrorsOf(j_common_ptr c) { return reinterpret_cast<ErrorMgr*>(c->err); }

[[noreturn]] void Fail(j_common_ptr c, const char* text) {
    ErrorMgr* e = ErrorsOf(c);
    // Only the first message is kept.
    if (e->message[0] == '\0') std::snprintf(e->message, sizeof e->message, "%s", text);
    std::longjmp(e->jump, 1);
}

void InitErrors(ErrorMgr& e) {
    // Sets the default callbacks, so the overrides must come after it.
    jpeg_std_error(&e.pub);
    e.pub.error_exit = OnError;
    e.pub.emit_message = OnMessage;
    e.pub.output_message = OnOutput;
    e.message[0] = '\0';
    e.bogusProgression = false;
}

void InitSourceManager(Source& s) {
    s.pub.init_source = InitSource;
    s.pub.fill_input_buffer = FillInput;
    s.pub.skip_input_data = SkipInput;
    s.pub.resync_to_restart = jpeg_resync_to_restart;
    s.pub.term_source = TermSource;
}

}  // namespace tovi::jpegio
