#include "analysis/Analyze.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "analysis/FeatureCheck.h"
#include "analysis/JpegAnalysis.h"
#include "engine/carrier/Carrier.h"
#include "engine/carrier/CarrierKind.h"

namespace tovi::analysis {
namespace {

int32_t Decode(const uint8_t* p, uint32_t bytes, bool isSigned) {
    if (bytes == 1) return isSigned ? int32_t(int8_t(p[0])) : int32_t(p[0]);
    uint32_t v = 0;
    for (uint32_t i = 0; i < bytes; ++i) v |= uint32_t(p[i]) << (8 * i);
    if (isSigned && bytes < 4 && (v >> (8 * bytes - 1)) & 1) v |= ~uint32_t(0) << (8 * bytes);
    return int32_t(v);
}

// A sound shorter than this tells the estimators too little.
constexpr uint64_t kFewestSamples = 4000;
// Weighted stego on a sound is given while its standard error is below this.
constexpr double kWsWidestError = 0.05;

// The four detectors and the neighbourhoods they are fed.
class Feeder {
public:
    Feeder(const SampleLayout& l, uint64_t total)
        : l_(l), chi_(total, l.bytesPerSample > 2), spa_(l.channels), rs_(l.channels), ws_(l.channels),
          traces_(l.isSound ? l.channels : 0), channels_(l.channels) {}

    bool Colour(uint32_t c) const { return int32_t(c) != l_.alphaChannel; }

    // One row of a picture, width x channels samples, in two halves that
    // touch separate state, so that two threads may run them over the same
    // rows at once.
    void PictureCounts(const std::vector<int32_t>& row) {
        const uint64_t w = l_.width;
        const uint32_t n = l_.channels;
        for (uint64_t x = 0; x < w; ++x)
            for (uint32_t c = 0; c < n; ++c)
                if (Colour(c)) chi_.Add(row[x * n + c]);
        for (uint32_t c = 0; c < n; ++c) {
            if (!Colour(c)) continue;
            for (uint64_t x = 0; x + 1 < w; ++x) spa_[c].Add(row[x * n + c], row[(x + 1) * n + c]);
            for (uint64_t x = 0; x + 3 < w; x += 4) {
                const int32_t g[4] = {row[x * n + c], row[(x + 1) * n + c], row[(x + 2) * n + c], row[(x + 3) * n + c]};
                rs_[c].Add(g);
            }
        }
    }
    void PictureWs(const std::vector<int32_t>& row) {
        // Weighted stego looks at the row before this one, between its neighbours.
        window_[0].swap(window_[1]);
        window_[1].swap(window_[2]);
        window_[2] = row;
        if (++rowsSeen_ >= 3) PredictMiddleRow();
    }

    // One frame of a sound, one sample per channel.
    void SoundFrame(const int32_t* frame) {
        if (history_.empty()) history_.resize(channels_);
        for (uint32_t c = 0; c < channels_; ++c) {
            const int32_t v = frame[c];
            chi_.Add(v);
            History& h = history_[c];
            if (h.count > 0) traces_[c].Add(h.last[4], v);
            if (h.count == 0) h.lowest = h.highest = v;
            h.lowest = std::min(h.lowest, v), h.highest = std::max(h.highest, v);
            h.group[h.inGroup++] = v;
            if (h.inGroup == 4) {
                rs_[c].Add(h.group);
                h.inGroup = 0;
            }
            std::memmove(h.last, h.last + 1, 4 * sizeof(int32_t));
            h.last[4] = v;
            if (++h.count >= 3) {
                // The middle of the last three is predicted as the mean of
                // its two neighbours, weighted by how far apart they lie.
                const int32_t* x = h.last + 2;   // x[1] is the sample predicted
                const double pred = (double(x[0]) + x[2]) / 2, half = (double(x[2]) - x[0]) / 2;
                const double var = half * half;
                const double flip = (FlipDirection(x[0]) + FlipDirection(x[2])) / 2.0;
                ws_[c].Add(x[1], pred, var, flip);
            }
        }
    }

    // The estimates of all samples together.
    Estimates Result() const {
        SamplePairs spa;
        TraceSetPairs traces;
        RsGroups rs;
        WeightedStego ws;
        for (uint32_t c = 0; c < channels_; ++c) {
            spa.Add(spa_[c]);
            rs.Add(rs_[c]);
            ws.Add(ws_[c]);
            if (l_.isSound) traces.Add(traces_[c]);
        }
        Estimates e = Figures(spa, traces, rs, ws, Silent());
        e.chi = chi_.Estimate();
        return e;
    }

    // The estimates of each colour channel on its own (no chi-square).
    std::vector<Estimates> PerChannel() const {
        std::vector<Estimates> out;
        for (uint32_t c = 0; c < channels_; ++c)
            if (Colour(c)) {
                Estimates e = Figures(spa_[c], l_.isSound ? traces_[c] : TraceSetPairs{}, rs_[c], ws_[c],
                                      l_.isSound && history_.size() > c && history_[c].lowest == history_[c].highest);
                e.chiGiven = false;
                out.push_back(e);
            }
        return out;
    }

    // Digital silence: every channel of the sound holds one value throughout.
    bool Silent() const {
        if (!l_.isSound) return false;
        for (const History& h : history_)
            if (h.lowest != h.highest) return false;
        return true;
    }

private:
    void PredictMiddleRow() {
        const std::vector<int32_t>& up = window_[0];
        const std::vector<int32_t>& mid = window_[1];
        const std::vector<int32_t>& down = window_[2];
        const uint32_t n = l_.channels;
        // In integers: the eight neighbours' sum and sum of squares give their
        // variance exactly, (8 Q - S^2) / 64, and the odd ones their flips.
        for (uint64_t x = 1; x + 1 < l_.width; ++x) {
            for (uint32_t c = 0; c < n; ++c) {
                if (!Colour(c)) continue;
                const uint64_t l = (x - 1) * n + c, m = x * n + c, r = (x + 1) * n + c;
                const int64_t cross[4] = {up[m], down[m], mid[l], mid[r]};
                const int64_t corner[4] = {up[l], up[r], down[l], down[r]};
                int64_t sum = 0, cornerSum = 0, squares = 0;
                int crossOdd = 0, cornerOdd = 0;
                for (int i = 0; i < 4; ++i) {
                    sum += cross[i];
                    cornerSum += corner[i];
                    squares += cross[i] * cross[i] + corner[i] * corner[i];
                    crossOdd += int(cross[i] & 1);
                    cornerOdd += int(corner[i] & 1);
                }
                const int64_t all = sum + cornerSum;
                const double var = double(8 * squares - all * all) / 64;
                const int crossFlip = 4 - 2 * crossOdd, cornerFlip = 4 - 2 * cornerOdd;
                ws_[c].Add(mid[m], double(2 * sum - cornerSum) / 4, var, double(2 * crossFlip - cornerFlip) / 4);
            }
        }
    }

    struct History {
        int32_t last[5] = {};
        uint64_t count = 0;
        int32_t group[4] = {};
        int inGroup = 0;
        int32_t lowest = 0, highest = 0;
    };

    // The figures of pairs, groups and predictions, each held within [0, 1]
    // or not given. Sounds take the trace-set form of the pair analysis and
    // give weighted stego only when its standard error is small enough to
    // tell a clean sound from a filled one.
    Estimates Figures(const SamplePairs& spa, const TraceSetPairs& traces, const RsGroups& rs, const WeightedStego& ws,
                      bool silent) const {
        Estimates e;
        auto put = [](double v, double& to, bool& given, bool ok) {
            given = ok && std::isfinite(v);
            to = given ? std::clamp(v, 0.0, 1.0) : 0;
        };
        if (l_.isSound) {
            const std::optional<double> s = traces.Estimate();
            put(s.value_or(0), e.spa, e.spaGiven, s.has_value() && !silent);
            put(rs.Estimate(), e.rs, e.rsGiven, rs.Tells() && !silent && rs.groups * 4 >= kFewestSamples);
            put(ws.Estimate(), e.ws, e.wsGiven, !silent && ws.Settled() && ws.StandardError() <= kWsWidestError);
        } else {
            put(spa.Estimate(), e.spa, e.spaGiven, spa.HasRoot());
            put(rs.Estimate(), e.rs, e.rsGiven, true);
            put(ws.Estimate(), e.ws, e.wsGiven, true);
        }
        return e;
    }

    SampleLayout l_;
    ChiSquareAttack chi_;
    std::vector<SamplePairs> spa_;   // by channel
    std::vector<RsGroups> rs_;
    std::vector<WeightedStego> ws_;
    std::vector<TraceSetPairs> traces_;   // sounds' pairs
    uint32_t channels_;
    std::vector<int32_t> window_[3];
    uint64_t rowsSeen_ = 0;
    std::vector<History> history_;
};

// The tiles of a picture the feature check scores, each colour channel a
// plane of its own, copied from the rows as they pass.
class TileCutter {
public:
    TileCutter(const SampleLayout& l, uint64_t rows) : l_(l) {
        if (l.bytesPerSample != 1) return;
        spots_ = TileSpots(l.width, rows);
        for (size_t i = 0; i < spots_.size(); ++i)
            for (uint32_t c = 0; c < l.channels; ++c)
                if (int32_t(c) != l.alphaChannel) planes_.emplace_back(size_t(kTileSide) * kTileSide), channel_.push_back(c);
    }
    bool Applies() const { return !planes_.empty(); }
    std::string WhyNot() const {
        return l_.bytesPerSample != 1 ? "the feature check is trained on 8-bit samples"
                                      : "the feature check needs a picture of at least 256 x 256 pixels";
    }
    void Row(uint64_t r, const std::vector<int32_t>& row) {
        const uint32_t per = uint32_t(planes_.size() / std::max<size_t>(1, spots_.size()));
        for (size_t s = 0; s < spots_.size(); ++s) {
            const auto [x, y] = spots_[s];
            if (r < y || r >= uint64_t(y) + kTileSide) continue;
            for (uint32_t k = 0; k < per; ++k) {
                const size_t p = s * per + k;
                uint8_t* out = &planes_[p][size_t(r - y) * kTileSide];
                const int32_t* in = &row[size_t(x) * l_.channels + channel_[p]];
                for (uint32_t i = 0; i < kTileSide; ++i) out[i] = uint8_t(in[size_t(i) * l_.channels]);
            }
        }
    }
    const std::vector<std::vector<uint8_t>>& Planes() const { return planes_; }

private:
    SampleLayout l_;
    std::vector<std::pair<uint32_t, uint32_t>> spots_;
    std::vector<std::vector<uint8_t>> planes_;   // spot by spot, its colour channels in order
    std::vector<uint32_t> channel_;
};

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

Analysis AnalyzeFile(const std::string& path) {
    Analysis a;
    const int32_t kind = CarrierKindOf(path);
    std::unique_ptr<Carrier> carrier = MakeCarrier(kind);
    if (!carrier) {
        a.error = "not a BMP, PNG, JPEG or WAV carrier";
        return a;
    }
    Fd f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);   // a FIFO in its place must not block
    struct stat st {};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        a.error = f.fd < 0 ? std::strerror(errno) : "not a regular file";
        return a;
    }
    if (kind == kCarrierJpeg) {
        a = AnalyzeJpeg(f.fd, uint64_t(st.st_size));
        a.featuresNotGiven = "the feature check looks at pixels, not at JPEG coefficients";
        return a;
    }
    if (Outcome o = carrier->ReadHeader(f.fd, uint64_t(st.st_size)); !o) {
        a.error = o.message;
        return a;
    }
    const SampleLayout l = carrier->Samples();
    if (!l.Known()) {
        // A bitmap header that lies, or claims more than a bitmap holds, says
        // so rather than being taken for a layout.
        const Outcome hideable = carrier->CheckHideable();
        a.error = hideable || kind != kCarrierBitmap ? "its data are not plain samples (a packed or coded layout)"
                                                     : hideable.message;
        return a;
    }
    const uint64_t colours = l.channels - (l.alphaChannel >= 0 ? 1 : 0);
    const uint64_t total = l.width * l.rows * colours;
    if (!carrier->HoldsData(uint64_t(st.st_size), l.rowStride * (l.rows - 1) + l.width * l.channels * l.bytesPerSample)) {
        a.error = "the file ends before its samples do";
        return a;
    }
    // Only the first kMostSamples are looked at, whole rows of a picture (at
    // least one) or whole frames of a sound.
    const uint64_t perLine = std::max<uint64_t>(1, (l.isSound ? 1 : l.width) * colours);
    const uint64_t lines = l.isSound ? l.width : l.rows;
    const uint64_t looked = std::min(lines, std::max<uint64_t>(1, kMostSamples / perLine));
    const uint64_t lookedAt = looked * perLine;
    Feeder feed(l, lookedAt);
    const uint64_t frameBytes = uint64_t(l.channels) * l.bytesPerSample;
    if (l.isSound) {
        const uint64_t chunkFrames = 65536;
        std::vector<uint8_t> bytes(chunkFrames * frameBytes);
        std::vector<int32_t> frame(l.channels);
        for (uint64_t at = 0; at < looked; at += chunkFrames) {
            const uint64_t frames = std::min(chunkFrames, looked - at);
            const size_t n = size_t(frames * frameBytes);
            if (carrier->ReadData(f.fd, at * frameBytes, bytes.data(), n) != int64_t(n)) {
                a.error = "the sound could not be read";
                return a;
            }
            for (uint64_t i = 0; i < frames; ++i) {
                for (uint32_t c = 0; c < l.channels; ++c)
                    frame[c] = Decode(&bytes[size_t(i * frameBytes + c * l.bytesPerSample)], l.bytesPerSample, l.isSigned);
                feed.SoundFrame(frame.data());
            }
        }
    } else {
        // Rows are read a band at a time; weighted stego, the dearest of the
        // detectors, goes over each band on a second thread while the others
        // and the tiles go over it on this one.
        const size_t n = size_t(l.width * frameBytes);
        std::vector<uint8_t> bytes(n);
        const uint64_t bandRows = std::max<uint64_t>(1, (uint64_t(1) << 20) / std::max<uint64_t>(1, l.width * l.channels));
        std::vector<std::vector<int32_t>> band(size_t(std::min(bandRows, looked)), std::vector<int32_t>(size_t(l.width * l.channels)));
        TileCutter tiles(l, looked);
        for (uint64_t first = 0; first < looked; first += band.size()) {
            const size_t count = size_t(std::min<uint64_t>(band.size(), looked - first));
            for (size_t k = 0; k < count; ++k) {
                if (carrier->ReadData(f.fd, (first + k) * l.rowStride, bytes.data(), n) != int64_t(n)) {
                    a.error = "the picture could not be read";
                    return a;
                }
                std::vector<int32_t>& row = band[k];
                for (size_t i = 0; i < row.size(); ++i) row[i] = Decode(&bytes[i * l.bytesPerSample], l.bytesPerSample, l.isSigned);
            }
            auto weighted = [&] {
                for (size_t k = 0; k < count; ++k) feed.PictureWs(band[k]);
            };
            std::thread ws;
            try {
                ws = std::thread(weighted);
            } catch (const std::system_error&) {
                weighted();   // no thread to be had: the same work, one after the other
            }
            for (size_t k = 0; k < count; ++k) {
                feed.PictureCounts(band[k]);
                tiles.Row(first + k, band[k]);
            }
            if (ws.joinable()) ws.join();
        }
        if (!tiles.Applies()) {
            a.featuresNotGiven = tiles.WhyNot();
        } else {
            const double score = MeanTileScore(BuiltInDetector(), tiles.Planes());
            a.features = Analysis::Features{score, score > 0 ? kPm1Likely : "clean-looking"};
        }
    }
    if (l.isSound) a.featuresNotGiven = "the feature check is trained on pictures, not sounds";
    a.ok = true;
    a.samples = lookedAt;
    a.of = total;
    a.estimates = feed.Result();
    a.channels = feed.PerChannel();
    const Estimates& e = a.estimates;
    if (feed.Silent()) {
        a.notGiven = "spa, rs and ws: digital silence";
    } else {
        std::vector<std::string> why;
        if (!e.spaGiven) why.push_back("spa: its pairs give no real root, or too few lie close");
        if (!e.rsGiven) why.push_back("rs: flipping low bits hardly changes its groups");
        if (!e.wsGiven) why.push_back("ws: its samples are predicted too far off to tell");
        for (const std::string& w : why) a.notGiven += (a.notGiven.empty() ? "" : "; ") + w;
    }
    return a;
}

namespace {

// The middle of the given figures among spa, rs and ws (the smaller of two,
// the one of one); none when none is given.
std::optional<double> Middle(const Estimates& e) {
    std::vector<double> v;
    if (e.spaGiven) v.push_back(e.spa);
    if (e.rsGiven) v.push_back(e.rs);
    if (e.wsGiven) v.push_back(e.ws);
    if (v.empty()) return std::nullopt;
    std::sort(v.begin(), v.end());
    return v[(v.size() - 1) / 2];
}

}  // namespace

Meaningful MeaningfulFor(int32_t carrierKind) {
    Meaningful m;
    if (carrierKind == kCarrierJpeg)
        m.calibration = m.shape = true;
    else if (carrierKind != kCarrierNone)
        m.spa = m.rs = m.ws = true;
    else
        m.chi = false;
    return m;
}

Judgement Judge(const Analysis& a) {
    // The share is the middle of the estimators given for the whole
    // carrier, so that one of them misled by a carrier's peculiarities does
    // not decide alone. Low bits replaced by this program or any spreading
    // embedder show in every colour channel and sound channel, so each
    // channel must agree, and weighted stego (the most precise of them) with
    // it where it is given: a photograph whose red and blue alone look
    // evened out (as JPEG's smoothed colour can leave them) stays
    // clean-looking. Clean photographs stay below 0.05; replacing 0.2 bits
    // per sample lifts every channel well above it.
    Judgement j;
    if (!a.ok) return j;
    if (a.coefficients) {
        // A JPEG's share is the larger of the spread share (bits laid
        // anywhere) and the chi-square's evened prefix (bits laid from the
        // start). The spread share is the smaller of two estimates that go
        // wrong on different photographs (the calibration on recompressed
        // or finely quantized ones, the shape on unusual histograms), while
        // replacement moves both.
        const Estimates& e = a.estimates;
        const double spread = e.calibrationGiven && e.shapeGiven ? std::min(e.calibration, e.shape) : 0;
        j.share = std::clamp(std::max(spread, e.chi), 0.0, 1.0);
        j.verdict = e.chi >= kJpegPrefixFlag || spread >= kJpegSpreadFlag ? Verdict::LsbReplacementLikely
                                                                     : Verdict::CleanLooking;
        return j;
    }
    const std::optional<double> whole = Middle(a.estimates);
    if (!whole) return j;
    j.share = std::clamp(*whole, 0.0, 1.0);
    bool all = !a.channels.empty();
    for (const Estimates& c : a.channels) {
        const std::optional<double> m = Middle(c);
        all = all && m && *m >= kFlagShare && (!c.wsGiven || c.ws >= kFlagShare);
    }
    j.verdict = all && j.share >= kFlagShare ? Verdict::LsbReplacementLikely : Verdict::CleanLooking;
    return j;
}

}  // namespace tovi::analysis
