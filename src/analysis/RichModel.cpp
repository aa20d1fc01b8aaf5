// The rich-model subset described in Features.h.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "analysis/Features.h"

namespace tovi::analysis {

namespace {

// Quantized residuals beyond 2 in magnitude share the end values, which keeps the tuples of four
// at 5^4.
constexpr int kT = 2;
constexpr int kValues = 2 * kT + 1;                              // -2..2
constexpr int kTuples = kValues * kValues * kValues * kValues;   // 625
// The third-order kernels reach 2 pixels along a line and the 5x5 one 2 both ways, so with this
// margin no tap leaves the picture.
constexpr long kBorder = 2;                                      // the widest kernel's reach

// One weight of a kernel, at an offset from the pixel being filtered.
struct Tap {
    int dy, dx, coef;
};
using Kernel = std::vector<Tap>;
using Histogram = std::array<double, kTuples>;

// Swapping the offsets turns a filter along rows into the same filter along columns.
Kernel Transposed(Kernel k) {
    for (Tap& t : k) std::swap(t.dy, t.dx);
    return k;
}

// With q = 2, a residual of 3 gives 2 and -3 gives -2. This symmetry about zero is what lets the
// submodels fold tuples by sign.
int Quantize(int r, int q) {
    const int a = std::min((std::abs(r) + q / 2) / q, kT);   // rounds halves away from zero
    return r < 0 ? -a : a;
}

// Index 312 is (0, 0, 0, 0) and 313 is (0, 0, 0, 1).
int Digit(int index, int k) {   // the k-th of the four values, first is most significant
    static constexpr int kPow[4] = {125, 25, 5, 1};
    return index / kPow[k] % kValues - kT;
}

// The inverse of Digit. All four values must lie in -2..2, or the result is another tuple's index
// or outside the table.
int IndexOf(const int v[4]) { return (((v[0] + kT) * kValues + v[1] + kT) * kValues + v[2] + kT) * kValues + v[3] + kT; }

// Works out to 624 - index, so 313 becomes 311.
int Negated(int index) {
    int v[4];
    for (int k = 0; k < 4; ++k) v[k] = -Digit(index, k);
    return IndexOf(v);
}

// Takes (0, 0, 0, 1) to (1, 0, 0, 0), that is 313 to 437.
int Reversed(int index) {
    int v[4];
    for (int k = 0; k < 4; ++k) v[k] = Digit(index, 3 - k);
    return IndexOf(v);
}

// Each tuple's class under reversal (and, with `sign`, negation), numbered
// in the order of their smallest tuple: 169 classes with sign, 325 without.
struct Classes {
    std::array<int, kTuples> of{};
    int count = 0;
};

Classes MakeClasses(bool sign) {
    Classes c;
    c.of.fill(-1);
    for (int i = 0; i < kTuples; ++i) {
        if (c.of[size_t(i)] >= 0) continue;
        // Reversal and negation each undo themselves and can be swapped, so these four are the
        // whole class. For 313 with sign they are 313, 437, 311 and 187, met first at 187.
        // Symmetric tuples repeat an entry, which just writes the same number again.
        const int orbit[4] = {i, Reversed(i), sign ? Negated(i) : i, sign ? Reversed(Negated(i)) : i};
        for (int j : orbit) c.of[size_t(j)] = c.count;
        ++c.count;
    }
    return c;
}

const Classes& SpamClasses() {
    static const Classes c = MakeClasses(true);
    return c;
}
const Classes& MinmaxClasses() {
    static const Classes c = MakeClasses(false);
    return c;
}

// Filters one picture and counts tuples over it. It keeps a reference, so the picture must outlive
// it, and the rows of pixels must follow each other without padding.
class Residuals {
public:
    // The sizes are held as signed numbers, so a picture of 4 or fewer rows or columns gives empty
    // loops and no counts.
    explicit Residuals(const GrayPicture& pic) : pic_(pic), h_(pic.height), w_(pic.width) {}

    // The residual of `kernel` over the picture less its border (0 on the border).
    // The largest, SQUARE 5x5's, is at most 96 * 255 in magnitude.
    std::vector<int16_t> Of(const Kernel& kernel) const {
        std::vector<int16_t> out(size_t(h_) * size_t(w_), 0);
        // The taps are added one at a time over the whole picture. Partial sums stay within the
        // same bound of 24480, so int16_t holds them at every step.
        for (const Tap& t : kernel)
            for (long y = kBorder; y < h_ - kBorder; ++y) {
                int16_t* o = &out[size_t(y * w_)];
                const uint8_t* in = pic_.px + (y + t.dy) * w_ + t.dx;
                for (long x = kBorder; x < w_ - kBorder; ++x) o[x] = int16_t(o[x] + t.coef * in[x]);
            }
        return out;
    }

    // The minimum and the maximum of the residuals, quantized, into `low`
    // and `high` (sized to the picture; the border is left as it is).
    void Quantized(const std::vector<const std::vector<int16_t>*>& residuals, int q, std::vector<int8_t>& low,
                   std::vector<int8_t>& high) const {
        for (long y = kBorder; y < h_ - kBorder; ++y)
            for (long x = kBorder; x < w_ - kBorder; ++x) {
                const size_t i = size_t(y * w_ + x);
                // The list must have at least one residual. With a single one, `low` and `high`
                // come out equal.
                int lo = (*residuals[0])[i], hi = lo;
                for (size_t k = 1; k < residuals.size(); ++k) {
                    const int r = (*residuals[k])[i];
                    lo = std::min(lo, r);
                    hi = std::max(hi, r);
                }
                // Quantizing keeps the order of values, so taking the extremes first gives the
                // same result as quantizing all residuals, with two divisions a pixel.
                low[i] = int8_t(Quantize(lo, q));
                high[i] = int8_t(Quantize(hi, q));
            }
    }

    // Adds the fourth-order co-occurrences of `q` along rows or columns.
    void Cooccur(const std::vector<int8_t>& q, bool vertical, Histogram& hist) const {
        const long sy = vertical ? w_ : 1;
        // A tuple reaches 3 pixels past its start, so the starts end 3 earlier in that direction.
        // In a picture 10 wide they are columns 2 to 4, and the last tuple ends at 7, the last
        // column inside the border.
        const long ylast = vertical ? h_ - kBorder - 3 : h_ - kBorder;
        const long xlast = vertical ? w_ - kBorder : w_ - kBorder - 3;
        for (long y = kBorder; y < ylast; ++y)
            for (long x = kBorder; x < xlast; ++x) {
                const int8_t* p = &q[size_t(y * w_ + x)];
                // The same numbering as IndexOf, taken straight from the picture; the folding
                // tables depend on the two agreeing.
                const int i = (((p[0] + kT) * kValues + p[sy] + kT) * kValues + p[2 * sy] + kT) * kValues + p[3 * sy] + kT;
                hist[size_t(i)] += 1;
            }
    }

private:
    const GrayPicture& pic_;
    long h_, w_;
};

using Set = std::vector<const std::vector<int16_t>*>;

// Scales the classes to sum to 1. A picture too small for any tuple still adds `count` zeros, so
// later submodels keep their places.
void Append(const Histogram& folded, int count, std::vector<double>& out) {
    double total = 0;
    for (int i = 0; i < count; ++i) total += folded[size_t(i)];
    for (int i = 0; i < count; ++i) out.push_back(total > 0 ? folded[size_t(i)] / total : 0.0);
}

// One residual along rows, its transpose along columns; folded by sign and reversal.
void SpamSubmodel(const Residuals& r, const std::vector<int16_t>& rows, const std::vector<int16_t>& columns, int q,
                  std::vector<double>& out) {
    Histogram hist{};
    // With one residual `b` merely repeats `a`, but Quantized needs somewhere to write it. Both
    // are reused for the columns, where the inner pixels are all overwritten.
    std::vector<int8_t> a(rows.size()), b(rows.size());
    r.Quantized({&rows}, q, a, b);
    r.Cooccur(a, false, hist);
    r.Quantized({&columns}, q, a, b);
    r.Cooccur(a, true, hist);
    const Classes& c = SpamClasses();
    Histogram folded{};
    // Rows and columns were counted into one histogram, so the features do not tell the two
    // directions apart.
    for (int i = 0; i < kTuples; ++i) folded[size_t(c.of[size_t(i)])] += hist[size_t(i)];
    Append(folded, c.count, out);
}

// The minimum and the maximum of `rows` along rows and of `columns` along
// columns; the maximum folded onto the minimum by sign, then by reversal.
void MinmaxSubmodel(const Residuals& r, const Set& rows, const Set& columns, int q,
                    std::vector<double>& out) {
    Histogram low{}, high{};
    std::vector<int8_t> a(rows[0]->size()), b(rows[0]->size());
    r.Quantized(rows, q, a, b);
    r.Cooccur(a, false, low);
    r.Cooccur(b, false, high);
    r.Quantized(columns, q, a, b);
    r.Cooccur(a, true, low);
    r.Cooccur(b, true, high);
    const Classes& c = MinmaxClasses();
    Histogram folded{};
    for (int i = 0; i < kTuples; ++i)
        folded[size_t(c.of[size_t(i)])] += low[size_t(i)] + high[size_t(Negated(i))];
    Append(folded, c.count, out);
}

}  // namespace

// Six submodels of 169 classes and five of 325 give 2639 features. The order of the calls below
// fixes each one's place in the vector, so changing it changes what every later index means.
std::vector<double> RichFeatures(const GrayPicture& pic) {
    // The weights of each kernel here add up to 0, so an even area leaves no residual.
    const Kernel right{{0, 0, -1}, {0, 1, 1}}, left{{0, 0, -1}, {0, -1, 1}};
    const Kernel second{{0, -1, 1}, {0, 0, -2}, {0, 1, 1}};
    const Kernel third{{0, -1, 1}, {0, 0, -3}, {0, 1, 3}, {0, 2, -1}};
    const Kernel thirdMirrored{{0, 1, 1}, {0, 0, -3}, {0, -1, 3}, {0, -2, -1}};
    const Kernel square3{{-1, -1, -1}, {-1, 0, 2}, {-1, 1, -1}, {0, -1, 2}, {0, 0, -4},
                         {0, 1, 2},    {1, -1, -1}, {1, 0, 2},  {1, 1, -1}};
    const Kernel edgeUp{{-1, -1, -1}, {-1, 0, 2}, {-1, 1, -1}, {0, -1, 2}, {0, 0, -4}, {0, 1, 2}};
    Kernel edgeDown = edgeUp;
    for (Tap& t : edgeDown) t.dy = -t.dy;
    // Transposing swaps above for left and below for right, so two kernels yield all four edges.
    const Kernel edgeLeft = Transposed(edgeUp), edgeRight = Transposed(edgeDown);
    Kernel square5;
    static constexpr int kSquare5[5][5] = {
        {-1, 2, -2, 2, -1}, {2, -6, 8, -6, 2}, {-2, 8, -12, 8, -2}, {2, -6, 8, -6, 2}, {-1, 2, -2, 2, -1}};
    // Subtracting 2 puts the centre weight, -12, on the pixel itself.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) square5.push_back({y - 2, x - 2, kSquare5[y][x]});
    const Kernel down = Transposed(right), up = Transposed(left);

    const Residuals r(pic);
    // Residuals are computed once and shared between submodels. They need names of their own,
    // because the sets below hold pointers to them.
    const std::vector<int16_t> rRight = r.Of(right), rLeft = r.Of(left), rDown = r.Of(down), rUp = r.Of(up);
    const std::vector<int16_t> r2h = r.Of(second), r2v = r.Of(Transposed(second));
    const std::vector<int16_t> r3h = r.Of(third), r3hm = r.Of(thirdMirrored), r3v = r.Of(Transposed(third)),
                           r3vm = r.Of(Transposed(thirdMirrored));
    const std::vector<int16_t> rSquare3 = r.Of(square3), rSquare5 = r.Of(square5);
    const std::vector<int16_t> rEdgeUp = r.Of(edgeUp), rEdgeDown = r.Of(edgeDown), rEdgeLeft = r.Of(edgeLeft),
                           rEdgeRight = r.Of(edgeRight);
    std::vector<double> out;
    out.reserve(kRichFeatures);
    // The quantization step in each call equals the size of the kernel's centre weight: 1, 2, 3, 4
    // or 12.
    SpamSubmodel(r, rRight, rDown, 1, out);
    SpamSubmodel(r, r2h, r2v, 2, out);
    SpamSubmodel(r, r3h, r3v, 3, out);
    // This kernel and the 5x5 one equal their transposes, so one residual serves for rows and
    // columns.
    SpamSubmodel(r, rSquare3, rSquare3, 4, out);
    SpamSubmodel(r, rEdgeUp, rEdgeLeft, 4, out);
    SpamSubmodel(r, rSquare5, rSquare5, 12, out);
    MinmaxSubmodel(r, {&rRight, &rLeft}, {&rDown, &rUp}, 1, out);
    const Set four{&rRight, &rLeft, &rDown, &rUp};
    // Transposing swaps right with down and left with up, which leaves the set of four unchanged,
    // so it is counted along both directions. The second-order pair and the four edges work the
    // same way.
    MinmaxSubmodel(r, four, four, 1, out);
    MinmaxSubmodel(r, {&r2h, &r2v}, {&r2h, &r2v}, 2, out);
    // Here the row set holds the horizontal filter and its mirror image, and the column set their
    // transposes.
    MinmaxSubmodel(r, {&r3h, &r3hm}, {&r3v, &r3vm}, 3, out);
    const Set edges{&rEdgeUp, &rEdgeDown, &rEdgeLeft, &rEdgeRight};
    MinmaxSubmodel(r, edges, edges, 4, out);
    return out;
}

}  // namespace tovi::analysis
