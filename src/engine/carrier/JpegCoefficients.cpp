#include "engine/carrier/JpegCoefficients.h"

#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/PosixIo.h"
#include "engine/carrier/JpegBlockMasks.h"
#include "engine/carrier/JpegIo.h"

namespace tovi {
using jpegio::ErrorMgr;
using jpegio::ErrorsOf;
using jpegio::Fail;
using jpegio::InitErrors;
using jpegio::kBufferBytes;
using jpegio::Source;

namespace {

// Room for what libjpeg allocates beside the coefficient arrays: tables,
// saved markers (bounded by the file), the entropy decoder.
constexpr uint64_t kMemorySlack = uint64_t(64) << 20;

const char kNotJpeg[] = "The selected file is not a JPEG picture";

}  // namespace

// Where the written picture goes.
struct JpegCoefficients::Sink {
    virtual ~Sink() = default;
    // False when the bytes could not be taken; `error` and `message` say why.
    virtual bool Put(const uint8_t* data, size_t n) noexcept = 0;
    int error = 0;
    char message[256] = {};
};

struct JpegCoefficients::Reader {
    jpeg_decompress_struct d;
    ErrorMgr errors;
    Source source;
    struct Progress {
        jpeg_progress_mgr pub;
        Reader* reader;
    } progress;
    bool created = false;
    jvirt_barray_ptr* arrays = nullptr;
    std::vector<JBLOCKROW> rows[kMaxComponents];
    uint16_t quant[kMaxComponents][DCTSIZE2] = {};   // natural order
    // The scans as the file sends them, to be sent the same way again.
    jpeg_scan_info script[kMaxScans];
    int scans = 0;
    uint64_t trailerAt = 0;   // where the picture's EOI marker ends
    std::string trailer;      // what follows it

    ~Reader() {
        if (created) jpeg_destroy_decompress(&d);
    }
};

namespace {

using Reader = JpegCoefficients::Reader;

// Called before each step of reading: notes a scan that has begun, and stops
// at one scan too many.
void OnProgress(j_common_ptr c) {
    auto* d = reinterpret_cast<j_decompress_ptr>(c);
    Reader* r = reinterpret_cast<Reader::Progress*>(c->progress)->reader;
    if (d->input_scan_number <= r->scans) return;
    if (d->input_scan_number > JpegCoefficients::kMaxScans) {
        char text[128];
        std::snprintf(text, sizeof text, "more than %d scans", JpegCoefficients::kMaxScans);
        Fail(c, text);
    }
    jpeg_scan_info& s = r->script[r->scans++];
    s.comps_in_scan = d->comps_in_scan;
    for (int i = 0; i < d->comps_in_scan; ++i) s.component_index[i] = d->cur_comp_info[i]->component_index;
    s.Ss = d->Ss;
    s.Se = d->Se;
    s.Ah = d->Ah;
    s.Al = d->Al;
}

uint64_t RoundUp(uint64_t v, uint64_t m) { return (v + m - 1) / m * m; }

// Reads the picture in r->source into coefficient arrays; 0, or 1 with the
// reason in r->errors.message. *overLimit tells a picture larger than is
// taken from a damaged one.
int ReadSteps(Reader* r, bool* overLimit) {
    j_decompress_ptr d = &r->d;
    d->err = &r->errors.pub;
    InitErrors(r->errors);
    if (setjmp(r->errors.jump)) return 1;
    jpeg_create_decompress(d);
    r->created = true;
    d->mem->max_memory_to_use = long(JpegCoefficients::kMaxCoefficientBytes + kMemorySlack);
    for (int m = 0; m < 16; ++m) jpeg_save_markers(d, JPEG_APP0 + m, 0xFFFF);
    jpeg_save_markers(d, JPEG_COM, 0xFFFF);
    jpegio::InitSourceManager(r->source);
    r->source.pub.next_input_byte = nullptr;
    r->source.pub.bytes_in_buffer = 0;
    d->src = &r->source.pub;
    jpeg_read_header(d, TRUE);

    // Everything the coefficient arrays will take is known now; nothing of
    // that size is allocated yet.
    char* why = r->errors.message;
    const size_t whyBytes = sizeof r->errors.message;
    *overLimit = true;
    if (d->arith_code) {
        std::snprintf(why, whyBytes, "it is arithmetic-coded, which few programs read");
        return 1;
    }
    if (d->num_components > JpegCoefficients::kMaxComponents) {
        std::snprintf(why, whyBytes, "it has %d colour components; at most %d are taken", d->num_components,
                      JpegCoefficients::kMaxComponents);
        return 1;
    }
    if (d->image_width > JpegCoefficients::kMaxSide || d->image_height > JpegCoefficients::kMaxSide ||
        uint64_t(d->image_width) * d->image_height > JpegCoefficients::kMaxPixels) {
        std::snprintf(why, whyBytes, "%u x %u pixels is more than this program takes", unsigned(d->image_width),
                      unsigned(d->image_height));
        return 1;
    }
    uint64_t blocks = 0, arrayBytes = 0;
    for (int ci = 0; ci < d->num_components; ++ci) {
        const jpeg_component_info& c = d->comp_info[ci];
        blocks += uint64_t(c.width_in_blocks) * c.height_in_blocks;
        arrayBytes += RoundUp(c.width_in_blocks, c.h_samp_factor) * RoundUp(c.height_in_blocks, c.v_samp_factor) *
                      sizeof(JBLOCK);
    }
    if (arrayBytes > JpegCoefficients::kMaxCoefficientBytes) {
        std::snprintf(why, whyBytes, "its coefficients would take %llu MiB", (unsigned long long)(arrayBytes >> 20));
        return 1;
    }
    *overLimit = false;
    if (blocks > JpegCoefficients::kMostBlocksPerByte * r->source.size) {
        std::snprintf(why, whyBytes, "the file is too short for the %u x %u pixels its header claims",
                      unsigned(d->image_width), unsigned(d->image_height));
        return 1;
    }
    *overLimit = true;
    if (arrayBytes > JpegCoefficients::MostCoefficientBytes(r->source.size)) {
        std::snprintf(why, whyBytes,
                      "its %u x %u pixels would take %llu MiB of coefficients, too many for a file of %llu KiB",
                      unsigned(d->image_width), unsigned(d->image_height), (unsigned long long)(arrayBytes >> 20),
                      (unsigned long long)(r->source.size >> 10));
        return 1;
    }
    *overLimit = false;

    r->progress.pub.progress_monitor = OnProgress;
    r->progress.reader = r;
    d->progress = &r->progress.pub;
    r->arrays = jpeg_read_coefficients(d);
    if (!r->arrays) Fail(reinterpret_cast<j_common_ptr>(d), "the file ends inside the picture");
    r->trailerAt = r->source.pos - r->source.pub.bytes_in_buffer;
    for (int ci = 0; ci < d->num_components; ++ci) {
        const jpeg_component_info& c = d->comp_info[ci];
        r->rows[ci].resize(c.height_in_blocks);
        // The table the component's scans used; a component no scan reached
        // holds zeros, whatever its table.
        const JQUANT_TBL* q = c.quant_table;
        if (!q && c.quant_tbl_no >= 0 && c.quant_tbl_no < NUM_QUANT_TBLS) q = d->quant_tbl_ptrs[c.quant_tbl_no];
        for (int k = 0; k < DCTSIZE2; ++k) r->quant[ci][k] = q ? std::max<uint16_t>(q->quantval[k], 1) : 1;
        for (JDIMENSION row = 0; row < c.height_in_blocks; ++row)
            r->rows[ci][row] = (*d->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(d), r->arrays[ci], row,
                                                              1, TRUE)[0];
    }
    return 0;
}

}  // namespace

uint64_t JpegCoefficients::MostCoefficientBytes(uint64_t fileSize) {
    const uint64_t paid = fileSize > kMaxCoefficientBytes / kCoefficientBytesPerFileByte
                              ? kMaxCoefficientBytes
                              : fileSize * kCoefficientBytesPerFileByte;
    return std::min(kMaxCoefficientBytes, kFreeCoefficientBytes + paid);
}

JpegCoefficients::JpegCoefficients() = default;
JpegCoefficients::~JpegCoefficients() = default;

void JpegCoefficients::Clear() {
    reader_.reset();
    usable_ = 0;
}

bool JpegCoefficients::Loaded() const { return reader_ && reader_->arrays; }

Outcome JpegCoefficients::Read(int fd, uint64_t fileSize) {
    Clear();
    uint8_t soi[2] = {};
    const int64_t got = ReadAt(fd, soi, 2, 0);
    if (got < 0) return Outcome::Failed(ErrnoText("Cannot read the selected JPEG picture"));
    if (got < 2 || soi[0] != 0xFF || soi[1] != 0xD8) return Outcome::Failed(kNotJpeg);
    auto r = std::make_unique<Reader>();
    r->source.fd = fd;
    r->source.size = fileSize;
    return Finish(std::move(r));
}

Outcome JpegCoefficients::Read(const uint8_t* data, size_t size) {
    Clear();
    if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) return Outcome::Failed(kNotJpeg);
    auto r = std::make_unique<Reader>();
    r->source.memory = data;
    r->source.size = size;
    return Finish(std::move(r));
}

Outcome JpegCoefficients::Finish(std::unique_ptr<Reader> r) {
    bool overLimit = false;
    if (ReadSteps(r.get(), &overLimit) != 0) {
        const std::string why = r->errors.message;
        return Outcome::Failed(overLimit ? "The selected JPEG picture cannot be taken: " + why
                                         : "The selected JPEG picture is damaged (" + why + ")");
    }
    // Bytes after the end of the picture (a preview, a motion photo's video)
    // go back after it. The source is not read again after this; the bytes
    // it pointed at may go.
    const uint64_t trailerBytes = r->source.size - std::min(r->trailerAt, r->source.size);
    if (trailerBytes > kMaxTrailerBytes)
        return Outcome::Failed("The selected JPEG picture cannot be taken: it is followed by more than " +
                               std::to_string(kMaxTrailerBytes >> 20) + " MiB of other data");
    r->trailer.resize(trailerBytes);
    if (r->source.memory) {
        std::memcpy(r->trailer.data(), r->source.memory + r->trailerAt, trailerBytes);
    } else if (trailerBytes > 0 && ReadAt(r->source.fd, r->trailer.data(), trailerBytes, r->trailerAt) != int64_t(trailerBytes)) {
        return Outcome::Failed(ErrnoText("Cannot read the selected JPEG picture"));
    }
    r->source.memory = nullptr;
    // Coefficients a JPEG cannot code again would make the output fail
    // half-written; damaged data is the only way to get them.
    uint64_t usable = 0;
    for (int ci = 0; ci < r->d.num_components; ++ci) {
        for (JBLOCKROW row : r->rows[ci]) {
            for (JDIMENSION col = 0; col < r->d.comp_info[ci].width_in_blocks; ++col) {
                const JCOEF* b = row[col];
                if (b[0] < -1024 || b[0] > 1023)
                    return Outcome::Failed("The selected JPEG picture is damaged (a DC coefficient out of range)");
                if (jpegmask::Above(b, kMaxMagnitude) & ~uint64_t(1))
                    return Outcome::Failed("The selected JPEG picture is damaged (an AC coefficient out of range)");
                usable += uint64_t(std::popcount(jpegmask::Usable(b) & ~uint64_t(1)));
            }
        }
    }
    reader_ = std::move(r);
    usable_ = usable;
    return {};
}

// ---------------------------------------------------------------- writing

namespace {

struct Writer {
    jpeg_compress_struct c;
    ErrorMgr errors;
    jpeg_destination_mgr dest;
    JpegCoefficients::Sink* sink = nullptr;
    uint64_t flushed = 0;   // bytes the sink took
    bool sinkFailed = false;
    bool created = false;
    JOCTET buffer[kBufferBytes];

    ~Writer() {
        if (created) jpeg_destroy_compress(&c);
    }
};

Writer* WriterOf(j_compress_ptr c) { return static_cast<Writer*>(c->client_data); }

void Flush(j_compress_ptr c, size_t n) {
    Writer* w = WriterOf(c);
    if (n > 0 && !w->sink->Put(w->buffer, n)) {
        w->sinkFailed = true;
        Fail(reinterpret_cast<j_common_ptr>(c), w->sink->message);
    }
    w->flushed += n;
    w->dest.next_output_byte = w->buffer;
    w->dest.free_in_buffer = kBufferBytes;
}

void InitDestination(j_compress_ptr c) {
    Writer* w = WriterOf(c);
    w->dest.next_output_byte = w->buffer;
    w->dest.free_in_buffer = kBufferBytes;
}

boolean EmptyOutput(j_compress_ptr c) {
    Flush(c, kBufferBytes);
    return TRUE;
}

void TermDestination(j_compress_ptr c) { Flush(c, kBufferBytes - WriterOf(c)->dest.free_in_buffer); }

// Whether the file's progression sends every bit of every AC coefficient it
// sends at all. One that stops before the last refinement scan leaves the
// low bits out, and so would the same scans written again.
bool SendsEveryBit(const Reader& r) {
    if (!r.d.progressive_mode || !r.d.coef_bits) return true;
    for (int ci = 0; ci < r.d.num_components; ++ci)
        for (int k = 1; k < DCTSIZE2; ++k)
            if (r.d.coef_bits[ci][k] > 0) return false;
    return true;
}

int BitLength(int m) { return int(std::bit_width(unsigned(m))); }


// The symbols a table codes; false for a table libjpeg reads but will not
// write with (a symbol twice, a DC symbol above 15).
bool SymbolsOf(const JHUFF_TBL* t, bool dc, bool (&has)[256]) {
    if (!t) return false;
    int count = 0;
    for (int len = 1; len <= 16; ++len) count += t->bits[len];
    if (count > 256) return false;
    for (int i = 0; i < count; ++i) {
        const int sym = t->huffval[i];
        if (has[sym] || (dc && sym > 15)) return false;
        has[sym] = true;
    }
    return true;
}

// The largest size up to which an AC table codes every run of 0..15 zeros
// with every size, besides sixteen zeros and the end of a block; 0 when
// there is none. A block whose AC magnitudes all fit that size needs
// nothing the table lacks.
int FullSizes(const bool (&has)[256]) {
    if (!has[0x00] || !has[0xF0]) return 0;
    for (int size = 1; size <= 10; ++size)
        for (int run = 0; run < 16; ++run)
            if (!has[run << 4 | size]) return size - 1;
    return 10;
}

// Whether no coefficient of a component (its DC ones too, which can only
// make this say no) has a magnitude above `limit`. The blocks of a row lie
// side by side, so each row is one run of values.
bool NoneAbove(const std::vector<JBLOCKROW>& rows, JDIMENSION cols, int limit) {
    for (JBLOCKROW row : rows) {
        const JCOEF* v = row[0];
        const size_t n = size_t(cols) * DCTSIZE2;
        int largest = 0;
        for (size_t i = 0; i < n; ++i) largest = std::max(largest, std::abs(int(v[i])));
        if (largest > limit) return false;
    }
    return true;
}

// Whether the tables a sequential scan chose can be written again and have
// a code for every run/size symbol the AC coefficients now need. The DC
// coefficients never change, so the DC tables have the codes they need.
bool TablesCodeEverySymbol(const Reader& r) {
    for (int ci = 0; ci < r.d.num_components; ++ci) {
        const jpeg_component_info& c = r.d.comp_info[ci];
        if (c.dc_tbl_no < 0 || c.dc_tbl_no >= NUM_HUFF_TBLS || c.ac_tbl_no < 0 || c.ac_tbl_no >= NUM_HUFF_TBLS)
            return false;
        bool dcHas[256] = {}, has[256] = {};
        if (!SymbolsOf(r.d.dc_huff_tbl_ptrs[c.dc_tbl_no], true, dcHas) ||
            !SymbolsOf(r.d.ac_huff_tbl_ptrs[c.ac_tbl_no], false, has))
            return false;
        // A table with every size (up to 1023) needs no walk when no coefficient is larger.
        const int full = FullSizes(has);
        if (full == 10 && NoneAbove(r.rows[ci], c.width_in_blocks, JpegCoefficients::kMaxMagnitude)) continue;
        const int fitting = (1 << full) - 1;   // the largest magnitude of that size
        for (JBLOCKROW row : r.rows[ci]) {
            for (JDIMENSION col = 0; col < c.width_in_blocks; ++col) {
                const JCOEF* b = row[col];
                if (full > 0 && (jpegmask::Above(b, fitting) & ~uint64_t(1)) == 0) continue;
                // Only the nonzero coefficients are visited, in coding
                // order; the zeros between them are the runs.
                uint64_t nonzero = jpegmask::ToZigzag(jpegmask::Nonzero(b)) & ~uint64_t(1);
                int last = 0;
                while (nonzero != 0) {
                    const int z = std::countr_zero(nonzero);
                    nonzero &= nonzero - 1;
                    int run = z - last - 1;
                    last = z;
                    if (run > 15) {
                        if (!has[0xF0]) return false;
                        run &= 15;
                    }
                    if (!has[run << 4 | BitLength(std::abs(int(b[jpegmask::kZigzag[z]])))]) return false;
                }
                if (last < DCTSIZE2 - 1 && !has[0x00]) return false;
            }
        }
    }
    return true;
}

JHUFF_TBL* CopyTable(j_compress_ptr c, const JHUFF_TBL* from) {
    if (!from) return nullptr;
    JHUFF_TBL* t = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(c));
    std::memcpy(t->bits, from->bits, sizeof t->bits);
    std::memcpy(t->huffval, from->huffval, sizeof t->huffval);
    t->sent_table = FALSE;
    return t;
}

// Writes the coefficients of `r` through w->sink. With `keepScript` the
// scans are those of the file read; otherwise a progressive picture gets
// libjpeg's usual progression and a sequential one a single scan. With
// `keepTables` the Huffman tables are the ones the file was coded with.
int WriteSteps(Reader* r, Writer* w, bool keepScript, bool keepTables) {
    j_compress_ptr c = &w->c;
    c->err = &w->errors.pub;
    InitErrors(w->errors);
    if (setjmp(w->errors.jump)) return 1;
    jpeg_create_compress(c);
    w->created = true;
    c->client_data = w;
    w->dest.init_destination = InitDestination;
    w->dest.empty_output_buffer = EmptyOutput;
    w->dest.term_destination = TermDestination;
    c->dest = &w->dest;

    jpeg_copy_critical_parameters(&r->d, c);
    c->optimize_coding = TRUE;
    c->restart_interval = r->d.restart_interval;
    // The markers of the file read are written back as they were, JFIF and
    // Adobe ones included, so libjpeg must not add its own.
    c->write_JFIF_header = FALSE;
    c->write_Adobe_marker = FALSE;
    if (keepTables) {
        c->optimize_coding = FALSE;
        for (int i = 0; i < NUM_HUFF_TBLS; ++i) {
            c->dc_huff_tbl_ptrs[i] = CopyTable(c, r->d.dc_huff_tbl_ptrs[i]);
            c->ac_huff_tbl_ptrs[i] = CopyTable(c, r->d.ac_huff_tbl_ptrs[i]);
        }
        for (int ci = 0; ci < c->num_components; ++ci) {
            c->comp_info[ci].dc_tbl_no = r->d.comp_info[ci].dc_tbl_no;
            c->comp_info[ci].ac_tbl_no = r->d.comp_info[ci].ac_tbl_no;
        }
    }
    if (keepScript) {
        c->scan_info = r->script;
        c->num_scans = r->scans;
    } else if (r->d.progressive_mode) {
        jpeg_simple_progression(c);
    }
    jpeg_write_coefficients(c, r->arrays);
    for (jpeg_saved_marker_ptr m = r->d.marker_list; m; m = m->next)
        jpeg_write_marker(c, m->marker, m->data, m->data_length);
    jpeg_finish_compress(c);
    return 0;
}

struct FileSink final : JpegCoefficients::Sink {
    explicit FileSink(OutputFile& o) : out(o) {}
    bool Put(const uint8_t* data, size_t n) noexcept override {
        try {
            const OutputOutcome o = out.Write(data, n);
            if (o) return true;
            error = o.error;
            std::snprintf(message, sizeof message, "%s", o.message.c_str());
        } catch (...) {
            error = ENOMEM;
            std::snprintf(message, sizeof message, "%s", std::strerror(ENOMEM));
        }
        return false;
    }
    OutputFile& out;
};

struct StringSink final : JpegCoefficients::Sink {
    explicit StringSink(std::string& b) : bytes(b) {}
    bool Put(const uint8_t* data, size_t n) noexcept override {
        try {
            bytes.append(reinterpret_cast<const char*>(data), n);
            return true;
        } catch (...) {
            error = ENOMEM;
            std::snprintf(message, sizeof message, "%s", std::strerror(ENOMEM));
            return false;
        }
    }
    std::string& bytes;
};

}  // namespace

OutputOutcome JpegCoefficients::WriteTo(Sink& sink) {
    OutputOutcome result;
    if (!Loaded()) {
        result.ok = false;
        result.error = EINVAL;
        result.message = "No JPEG picture has been read";
        return result;
    }
    Reader* r = reader_.get();
    // A scan order libjpeg read with a warning may be one it refuses to
    // write; that is found before the first byte goes out, and the usual
    // progression takes its place.
    bool keepScript = (r->d.progressive_mode || r->scans > 1) && !r->errors.bogusProgression && SendsEveryBit(*r);
    // A picture of one sequential scan keeps its own Huffman tables when they
    // code every symbol of the coefficients as they are now: a camera's
    // standard tables stay standard, and the file keeps its size to a few
    // bytes, where tables made for the coefficients would shrink it by
    // several per cent. (Low-bit replacement never needs another symbol.)
    const bool keepTables = !r->d.progressive_mode && r->scans == 1 && TablesCodeEverySymbol(*r);
    for (;;) {
        auto w = std::make_unique<Writer>();
        w->sink = &sink;
        if (WriteSteps(r, w.get(), keepScript, keepTables) == 0) {
            if (!r->trailer.empty() &&
                !sink.Put(reinterpret_cast<const uint8_t*>(r->trailer.data()), r->trailer.size())) {
                result.ok = false;
                result.error = sink.error;
                result.message = sink.message;
            }
            return result;
        }
        if (keepScript && !w->sinkFailed && w->flushed == 0) {
            keepScript = false;
            continue;
        }
        result.ok = false;
        result.error = w->sinkFailed ? sink.error : EINVAL;
        result.message = w->sinkFailed ? std::string(sink.message)
                                       : "The JPEG picture could not be written (" + std::string(w->errors.message) + ")";
        return result;
    }
}

OutputOutcome JpegCoefficients::Write(OutputFile& out) {
    FileSink sink(out);
    return WriteTo(sink);
}

OutputOutcome JpegCoefficients::Write(std::string& bytes) {
    StringSink sink(bytes);
    return WriteTo(sink);
}

// ---------------------------------------------------------------- facts

uint32_t JpegCoefficients::Width() const { return Loaded() ? reader_->d.image_width : 0; }
uint32_t JpegCoefficients::Height() const { return Loaded() ? reader_->d.image_height : 0; }
int JpegCoefficients::Components() const { return Loaded() ? reader_->d.num_components : 0; }
bool JpegCoefficients::Progressive() const { return Loaded() && reader_->d.progressive_mode; }
unsigned JpegCoefficients::RestartInterval() const { return Loaded() ? reader_->d.restart_interval : 0; }
int JpegCoefficients::Scans() const { return Loaded() ? reader_->scans : 0; }

uint32_t JpegCoefficients::BlockRows(int component) const { return reader_->d.comp_info[component].height_in_blocks; }
uint32_t JpegCoefficients::BlockCols(int component) const { return reader_->d.comp_info[component].width_in_blocks; }
int16_t* JpegCoefficients::Block(int component, uint32_t row, uint32_t col) const {
    return reader_->rows[component][row][col];
}

std::vector<stealth::JpegPlane> JpegCoefficients::Planes() const {
    std::vector<stealth::JpegPlane> planes;
    if (!Loaded()) return planes;
    for (int ci = 0; ci < reader_->d.num_components; ++ci) {
        stealth::JpegPlane p{BlockRows(ci), BlockCols(ci), {}, reader_->quant[ci]};
        p.rows.reserve(p.blockRows);
        for (uint32_t r = 0; r < p.blockRows; ++r) p.rows.push_back(&reader_->rows[ci][r][0][0]);
        planes.push_back(std::move(p));
    }
    return planes;
}

// ---------------------------------------------------------------- the cursor

bool JpegCoefficients::Cursor::NextRow() {
    if (!owner_->Loaded()) return false;
    const int components = owner_->Components();
    if (!rowStart_) {
        component_ = 0;
        row_ = 0;
    } else {
        rowSlot_ += uint64_t(owner_->BlockCols(component_)) * (DCTSIZE2 - 1);
        ++row_;
    }
    for (; component_ < components; ++component_, row_ = 0) {
        const uint32_t cols = owner_->BlockCols(component_);
        if (row_ >= owner_->BlockRows(component_) || cols == 0) continue;
        rowStart_ = owner_->Block(component_, row_, 0);
        rowEnd_ = rowStart_ + size_t(cols) * DCTSIZE2;
        return true;
    }
    done_ = true;
    return false;
}

bool JpegCoefficients::Cursor::NextBlock() {
    if (done_) return false;
    for (;;) {
        if (block_ && block_ + DCTSIZE2 < rowEnd_) {
            block_ += DCTSIZE2;
        } else {
            if (!NextRow()) return false;
            block_ = rowStart_;
        }
        const uint64_t usable = jpegmask::Usable(block_) & ~uint64_t(1);   // not the DC coefficient
        if (usable != 0) {
            at_ = block_ + std::countr_zero(usable);
            left_ = usable & (usable - 1);
            return true;
        }
    }
}

void JpegCoefficients::Cursor::SetBit(int bit) {
    const int v = *at_;
    const int m = (std::abs(v) & ~1) | (bit & 1);
    *at_ = int16_t(v < 0 ? -m : m);
}

void JpegCoefficients::Cursor::Step(int direction) {
    const int v = *at_;
    const int d = direction > 0 ? 1 : -1;
    int n = v + d;
    if (std::abs(n) < 2 || std::abs(n) > kMaxMagnitude) n = v - d;
    *at_ = int16_t(n);
}

}  // namespace tovi
