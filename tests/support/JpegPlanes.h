#pragma once
// A JPEG picture's quantized coefficients read with libjpeg into plain
// arrays, handed on as stealth::JpegPlane, and gray pixels encoded as JPEG,
// for the JPEG cost tests and the JPEG feature check. Header only, no test
// framework.
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/stealth/JpegCosts.h"
#include "support/Carriers.h"
#include "support/Jpegs.h"

namespace tovi::testing {

struct CoefficientPicture {
    struct Component {
        uint32_t blockRows = 0, blockCols = 0;
        std::vector<int16_t> coefficients;   // blockRows x blockCols blocks of 64, rows top down
        std::array<uint16_t, 64> quant{};
    };
    std::vector<Component> components;

    bool Empty() const { return components.empty(); }
    std::vector<stealth::JpegPlane> Planes() const {
        std::vector<stealth::JpegPlane> out;
        for (const Component& c : components) {
            stealth::JpegPlane p{c.blockRows, c.blockCols, {}, c.quant.data()};
            for (uint32_t r = 0; r < c.blockRows; ++r) p.rows.push_back(&c.coefficients[size_t(r) * c.blockCols * 64]);
            out.push_back(std::move(p));
        }
        return out;
    }
};

namespace detail {
struct PlaneError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};
inline void OnPlaneError(j_common_ptr info) { longjmp(reinterpret_cast<PlaneError*>(info->err)->jump, 1); }
}  // namespace detail

// The coefficients of a JPEG file's bytes; empty when libjpeg cannot read them.
inline CoefficientPicture ReadCoefficients(const Bytes& jpeg) {
    CoefficientPicture out;
    jpeg_decompress_struct d;
    detail::PlaneError err;
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = detail::OnPlaneError;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        return {};
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    jpeg_read_header(&d, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&d);
    for (int ci = 0; ci < d.num_components; ++ci) {
        const jpeg_component_info& info = d.comp_info[ci];
        CoefficientPicture::Component c;
        c.blockRows = info.height_in_blocks;
        c.blockCols = info.width_in_blocks;
        for (int k = 0; k < 64; ++k) c.quant[size_t(k)] = info.quant_table->quantval[k];
        c.coefficients.resize(size_t(c.blockRows) * c.blockCols * 64);
        for (uint32_t r = 0; r < c.blockRows; ++r) {
            JBLOCKARRAY row = (*d.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&d), arrays[ci], r, 1, FALSE);
            for (uint32_t b = 0; b < c.blockCols; ++b)
                for (int k = 0; k < 64; ++k) c.coefficients[(size_t(r) * c.blockCols + b) * 64 + size_t(k)] = row[0][b][k];
        }
        out.components.push_back(std::move(c));
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

}  // namespace tovi::testing
