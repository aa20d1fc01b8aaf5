#include "analysis/JpegAnalysis.h"

#include <csetjmp>
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/carrier/JpegCoefficients.h"

namespace tovi::analysis {
namespace {

constexpr int kCrop = 4;   // pixels cut from the top and the left
// Frequencies quantized more finely than this are left out of the
// calibration: the decoded pixels' rounding moves their coefficients by
// about a step, so the calibrated histogram is blurred rather than clean.
constexpr uint16_t kFinestStep = 2;
// What the decoder allocates beside the coefficients: rows, tables, buffers.
constexpr uint64_t kDecoderSlack = uint64_t(32) << 20;

struct Errors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void OnError(j_common_ptr c) {
    Errors* e = reinterpret_cast<Errors*>(c->err);
    (*c->err->format_message)(c, e->message);
    std::longjmp(e->jump, 1);
}
void OnMessage(j_common_ptr, int) {}

// The 8-point DCT of JPEG as a matrix: basis[u][x].
struct Dct {
    double basis[8][8];
    Dct() {
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                basis[u][x] = (u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * x + 1) * u * M_PI / 16);
    }
    // The quantized coefficients of one block of pixels (row-major, natural order).
    void Quantize(const double (&p)[8][8], const uint16_t* quant, int (&out)[64]) const {
        double rows[8][8];
        for (int y = 0; y < 8; ++y)
            for (int u = 0; u < 8; ++u) {
                double s = 0;
                for (int x = 0; x < 8; ++x) s += basis[u][x] * p[y][x];
                rows[y][u] = s;
            }
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) {
                double s = 0;
                for (int y = 0; y < 8; ++y) s += basis[v][y] * rows[y][u];
                out[v * 8 + u] = int(std::lround(s / quant[v * 8 + u]));
            }
    }
};

// The decoding state; no object with a destructor lives across the jumps.
struct Calibration {
    jpeg_decompress_struct d;
    Errors errors;
    FILE* file = nullptr;
    bool created = false;
    uint16_t quant[64] = {};
    uint64_t fileSize = 0;
};

// Decodes the luminance row by row and quantizes the cropped picture's
// blocks into `clean`. False with the reason in c.errors.message.
bool Calibrate(Calibration& c, CoefficientHistogram& clean, std::vector<uint8_t>& strip) {
    c.d.err = jpeg_std_error(&c.errors.pub);
    c.errors.pub.error_exit = OnError;
    c.errors.pub.emit_message = OnMessage;
    if (setjmp(c.errors.jump)) return false;
    jpeg_create_decompress(&c.d);
    c.created = true;
    // The same bound as the coefficient reader's: a progressive picture is
    // decoded from coefficients held whole.
    c.d.mem->max_memory_to_use = long(JpegCoefficients::MostCoefficientBytes(c.fileSize) + kDecoderSlack);
    jpeg_stdio_src(&c.d, c.file);
    jpeg_read_header(&c.d, TRUE);
    if (c.d.num_components != 1 && c.d.jpeg_color_space != JCS_YCbCr) {
        std::snprintf(c.errors.message, sizeof c.errors.message, "its colours are not YCbCr");
        return false;
    }
    const JQUANT_TBL* table = c.d.quant_tbl_ptrs[c.d.comp_info[0].quant_tbl_no];
    if (!table) {
        std::snprintf(c.errors.message, sizeof c.errors.message, "no quantization table");
        return false;
    }
    for (int i = 0; i < 64; ++i) c.quant[i] = table->quantval[i] ? table->quantval[i] : 1;
    c.d.out_color_space = JCS_GRAYSCALE;
    c.d.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&c.d);
    const uint32_t width = c.d.output_width;
    if (width <= kCrop + 8 || c.d.output_height <= kCrop + 8) {
        std::snprintf(c.errors.message, sizeof c.errors.message, "too small to calibrate");
        return false;
    }
    const uint32_t cols = (width - kCrop) / 8;
    strip.assign(size_t(width) * 8, 0);
    static const Dct dct;
    double block[8][8];
    int coefficients[64];
    uint32_t inStrip = 0;
    while (c.d.output_scanline < c.d.output_height) {
        JSAMPROW row = strip.data() + size_t(width) * inStrip;
        jpeg_read_scanlines(&c.d, &row, 1);
        if (c.d.output_scanline <= kCrop) continue;
        if (++inStrip < 8) continue;
        inStrip = 0;
        for (uint32_t bx = 0; bx < cols; ++bx) {
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) block[y][x] = double(strip[size_t(width) * y + kCrop + bx * 8 + x]) - 128;
            dct.Quantize(block, c.quant, coefficients);
            for (int k = 1; k < 64; ++k) {
                if (c.quant[k] < kFinestStep) continue;
                const int m = std::abs(coefficients[k]);
                if (m < kMagnitudes) ++clean[k][m];
            }
        }
    }
    jpeg_finish_decompress(&c.d);
    return true;
}

}  // namespace

std::optional<double> CalibratedShare(const CoefficientHistogram& seen, const CoefficientHistogram& clean) {
    // Replacing the low bit of a share p of the coefficients at random moves
    // each pair's split q between magnitudes 2j and 2j+1 (the pair's count
    // stays) from the clean q0 to q0 + p/2 (1 - 2 q0); p by least squares,
    // each pair weighted by its count.
    constexpr uint64_t kFewest = 20;   // pairs rarer than this say little
    double num = 0, den = 0;
    for (int k = 1; k < 64; ++k) {
        for (int m = 2; m + 1 < kMagnitudes; m += 2) {
            const double s = double(seen[k][m] + seen[k][m + 1]);
            const double s0 = double(clean[k][m] + clean[k][m + 1]);
            if (s < kFewest || s0 < kFewest) continue;
            const double q = double(seen[k][m]) / s, q0 = double(clean[k][m]) / s0;
            const double slope = (1 - 2 * q0) / 2;
            num += s * (q - q0) * slope;
            den += s * slope * slope;
        }
    }
    if (den <= 0) return std::nullopt;
    return num / den;
}

std::optional<double> ShapeShare(const CoefficientHistogram& seen) {
    // The pair counts S1 = h(2) + h(3), S2, S3 follow log h; their slope at
    // the first pair, taken to second order (photographs' histograms fall
    // off more slowly further out), is twice log r. p by least squares as
    // for the calibration.
    constexpr uint64_t kFewest = 20;
    double num = 0, den = 0;
    for (int k = 1; k < 64; ++k) {
        const double s = double(seen[k][2] + seen[k][3]), s2 = double(seen[k][4] + seen[k][5]),
                     s3 = double(seen[k][6] + seen[k][7]);
        if (s < kFewest || s2 < kFewest || s3 < kFewest) continue;
        const double slope = (-3 * std::log(s) + 4 * std::log(s2) - std::log(s3)) / 2;
        const double r = std::exp(std::min(slope, 0.0) / 2);
        const double q0 = 1 / (1 + r), q = double(seen[k][2]) / s;
        const double moved = (1 - 2 * q0) / 2;
        num += s * (q - q0) * moved;
        den += s * moved * moved;
    }
    if (den <= 0) return std::nullopt;
    return num / den;
}

Analysis AnalyzeJpeg(int fd, uint64_t fileSize) {
    Analysis a;
    a.coefficients = true;
    a.estimates.spaGiven = a.estimates.rsGiven = a.estimates.wsGiven = false;
    // The luminance's histogram is gathered on the walk itself and the
    // coefficients are let go before the calibration decodes the picture
    // again: the two never hold their memory at once.
    CoefficientHistogram seen = {};
    {
        // The coefficient reader's limits first: the decoder below then reads
        // a picture already known to be within them.
        JpegCoefficients picture;
        if (Outcome o = picture.Read(fd, fileSize); !o) {
            a.error = o.message;
            return a;
        }
        ChiSquareAttack chi(picture.UsableCount(), false);
        // The luminance is the first component: its slots come first, 63 a block.
        const uint64_t lumaSlots = picture.Blocks(0) * 63;
        for (auto c = picture.Usable(); c.Next();) {
            const int v = c.Value();
            // Negative values apart from positive ones, each magnitude's low bit
            // telling the two values of its pair.
            chi.Add(v > 0 ? v : 2048 - v);
            const int m = std::abs(v);
            if (m < kMagnitudes) {
                const uint64_t slot = c.Slot();
                if (slot < lumaSlots) ++seen[slot % 63 + 1][m];
            }
        }
        a.samples = picture.UsableCount();
        a.estimates.chi = chi.Estimate();
    }

    Calibration cal;
    cal.fileSize = fileSize;
    CoefficientHistogram clean = {};
    std::vector<uint8_t> strip;
    const int copy = ::dup(fd);
    if (copy >= 0) ::lseek(copy, 0, SEEK_SET);
    cal.file = copy >= 0 ? ::fdopen(copy, "rb") : nullptr;
    if (!cal.file) {
        if (copy >= 0) ::close(copy);
        a.ok = true;
        a.notGiven = std::string("calibration: ") + std::strerror(errno);
        return a;
    }
    const bool calibrated = Calibrate(cal, clean, strip);
    if (cal.created) jpeg_destroy_decompress(&cal.d);
    std::fclose(cal.file);
    // Chi-square stands without the calibration.
    a.ok = true;
    if (!calibrated) {
        a.notGiven = std::string("calibration: ") + cal.errors.message;
        return a;
    }
    const std::optional<double> byCalibration = CalibratedShare(seen, clean);
    const std::optional<double> shape = ShapeShare(seen);
    if (byCalibration && shape) {
        a.estimates.calibration = std::clamp(*byCalibration, 0.0, 1.0);
        a.estimates.shape = std::clamp(*shape, 0.0, 1.0);
        a.estimates.calibrationGiven = a.estimates.shapeGiven = true;
    } else {
        a.notGiven = "calibration: the picture is quantized too finely";
    }
    a.ok = true;
    return a;
}

}  // namespace tovi::analysis
